#!/usr/bin/env python3
"""Writes the sample board in examples/board: a main user file, two conference user files
and config.dat. The dates are chosen so that a run in any year from 2000 to 2059 shows
purges, demotions and kept users."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HERE = os.path.join(ROOT, "examples", "board")
sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.join(ROOT, "tests"))

from boardkit import level_date, record  # noqa: E402


MAIN = [
    record("SYSOP", 100, "12-31-78 23:59", level_date(2060, 1, 1), field02=b"Sysop",
           field05=b"555-0100"),
    record("NEWUSER", 0, "03-13-91 22:10", level_date(1991, 1, 1)),
    record("SAMPLE CALLER", 10, "11-02-90 19:45", level_date(1990, 1, 1), field02=b"Sam",
           field05=b"555-0101"),
    record("MARY JONES", 20, "12-31-78 20:15", level_date(1990, 1, 1), field02=b"Mary",
           field05=b"555-0102"),
    record("CO SYSOP", 80, "12-31-78 08:30", level_date(1993, 6, 1), field02=b"Cosy",
           field05=b"555-0103"),
    record("OLD TIMER", 60, "07-04-95 12:00", level_date(1994, 2, 14), field02=b"Timer",
           field05=b"555-0104"),
    record("NEWUSER 2", 5, "12-31-78 09:00", level_date(1991, 1, 1)),
    record("GUEST", 1, "01-15-92 18:00", level_date(1990, 1, 1), field02=b"Guest"),
    record(" " * 31, 0, "01-01-80 00:00"),
    record("JOHN DOE", 15, "05-20-97 21:40", level_date(1990, 1, 1), field02=b"JD",
           field05=b"555-0105"),
]

CONF_A = [
    record("SAMPLE CALLER", 30, "11-02-90 19:45", level_date(1980, 1, 1)),
    record("MARY JONES", 30, "12-31-78 20:15", level_date(1980, 1, 1)),
    record("CO SYSOP", 99, "12-31-78 08:30", level_date(1980, 1, 1)),
    record(" deleted user", 0, "01-01-80 00:00"),
    record("FORMER MEMBER", 30, "02-02-89 10:10", level_date(1980, 1, 1)),
]

CONF_B = [
    record("SYSOP", 255, "12-31-78 23:59", level_date(1980, 1, 1)),
    record(" " * 31, 0, "01-01-80 00:00"),
    record("OLD TIMER", 60, "07-04-95 12:00", level_date(1980, 1, 1)),
    record("JOHN DOE", 40, "05-20-97 21:40", level_date(1980, 1, 1)),
]

CONFIG = b"\r\n".join([
    b"2",           # conference files listed after the header
    b"365",         # a user idle for more days than this is purged
    b"50",          # at or above this level the level expiry runs
    b"5",           # below this level nobody is purged
    b"T",           # write maint.log
    b"30",          # days a raised level lasts
    b"20",          # level given when it has run out
    b"USERS.DAT",   # the main user file
    b"CONF_A.DAT",
    b"CONF_B.DAT",
]) + b"\r\n"


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, records in (("USERS.DAT", MAIN), ("CONF_A.DAT", CONF_A), ("CONF_B.DAT", CONF_B)):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(b"".join(records))
    with open(os.path.join(HERE, "config.dat"), "wb") as f:
        f.write(CONFIG)


if __name__ == "__main__":
    main()
