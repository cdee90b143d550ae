#!/usr/bin/env python3
"""Writes the sample board in examples/board: a main user file, two conference user files
and config.dat. The dates are chosen so that a run in any year from 2000 to 2059 shows
purges, demotions and kept users."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "board")


def level_date(year, month, day):
    word = ((year - 1980) << 9) | (month << 5) | day
    return bytes([word >> 8, word & 0xFF])


def record(name, sec_level, level_date, last_on, copied_after_name=b"", copied_after_date_block=b""):
    r = bytearray(b" " * 128)
    r[0:31] = name.encode("cp437").ljust(31)[:31]
    r[31:46] = copied_after_name.ljust(15)[:15]
    r[46:48] = struct.pack("<h", sec_level)
    r[58:60] = level_date
    r[62:86] = copied_after_date_block.ljust(24)[:24]
    r[105:119] = last_on.encode("ascii")
    return bytes(r)


MAIN = [
    record("SYSOP", 100, level_date(2060, 1, 1), "12-31-78 23:59", b"Sysop", b"555-0100"),
    record("NEWUSER", 0, level_date(1991, 1, 1), "03-13-91 22:10"),
    record("SAMPLE CALLER", 10, level_date(1990, 1, 1), "11-02-90 19:45", b"Sam", b"555-0101"),
    record("MARY JONES", 20, level_date(1990, 1, 1), "12-31-78 20:15", b"Mary", b"555-0102"),
    record("CO SYSOP", 80, level_date(1993, 6, 1), "12-31-78 08:30", b"Cosy", b"555-0103"),
    record("OLD TIMER", 60, level_date(1994, 2, 14), "07-04-95 12:00", b"Timer", b"555-0104"),
    record("NEWUSER 2", 5, level_date(1991, 1, 1), "12-31-78 09:00"),
    record("GUEST", 1, level_date(1990, 1, 1), "01-15-92 18:00", b"Guest"),
    record(" " * 31, 0, b"  ", "01-01-80 00:00"),
    record("JOHN DOE", 15, level_date(1990, 1, 1), "05-20-97 21:40", b"JD", b"555-0105"),
]

CONF_A = [
    record("SAMPLE CALLER", 30, level_date(1980, 1, 1), "11-02-90 19:45"),
    record("MARY JONES", 30, level_date(1980, 1, 1), "12-31-78 20:15"),
    record("CO SYSOP", 99, level_date(1980, 1, 1), "12-31-78 08:30"),
    record(" deleted user", 0, b"  ", "01-01-80 00:00"),
    record("FORMER MEMBER", 30, level_date(1980, 1, 1), "02-02-89 10:10"),
]

CONF_B = [
    record("SYSOP", 255, level_date(1980, 1, 1), "12-31-78 23:59"),
    record(" " * 31, 0, b"  ", "01-01-80 00:00"),
    record("OLD TIMER", 60, level_date(1980, 1, 1), "07-04-95 12:00"),
    record("JOHN DOE", 40, level_date(1980, 1, 1), "05-20-97 21:40"),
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
