#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers: fuzz/corpus/config (config.dat texts) and
fuzz/corpus/run (whole boards in the run fuzzer's input layout, see run_fuzzer.cc)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from boardkit import level_date, record  # noqa: E402

SEP = b"|||\n"
CALLED = b"01-01-91 00:00"  # the last call of a conference record


def crlf(*items):
    return b"".join(i + b"\r\n" for i in items)


CONFIGS = {
    "plain": crlf(b"2", b"365", b"50", b"5", b"T", b"30", b"20", b"USERS.DAT", b"CONF_A.DAT",
                  b"CONF_B.DAT"),
    "commas": b"1,60,50,5,T,30,20,USERS.DAT,CONF.DAT\r\n",
    "quoted": crlf(b"1", b" 60 ", b"&H32", b"&O5", b"\"T\"", b"3E1", b"20.5", b"\"  U,1\"",
                   b"\"C\r\nX\""),
    "marks": crlf(b"0", b"60%", b"50!", b"5#", b"T", b"1D2", b"-20", b"U") + b"\x1aignored",
    "lf_alone": b"0\n1\r\n60\r\n50\r\n5\r\nT\n\r\n30\r\n20\r\nU\x00SER\r\n",
    "overflow": crlf(b"0", b"99999", b"50", b"5", b"T", b"30", b"20", b"U"),
    "type_mismatch": crlf(b"0", b"1.5%", b"50", b"5", b"T", b"30", b"20", b"U"),
    "short": crlf(b"2", b"365", b"50", b"5", b"T", b"30", b"20"),
    "empty_items": b"\r\n\r\n,,\r\n\r\n\r\n\r\n\r\n\r\n",
    # Blanks after a first tab, line feed or zero byte stay part of a text item.
    "lead_blanks": crlf(b"1", b"\t 60", b"50", b"5", b"\t T", b"30", b"20", b"\n USERS.DAT",
                        b"\x00 CONF.DAT"),
    # Numbers with more digits than a double holds, read on their exact value.
    "long_digits": crlf(b"0.50000000000000001", b"2.5" + b"0" * 900 + b"1",
                        b"32767.49999999999999999", b"1.4999999999999999999", b"T",
                        b"25" + b"0" * 1000 + b"1E-1002", b"&H" + b"F" * 40, b"U"),
}

OLD = level_date(1990, 1, 1)
MAIN = [
    record(b"SYSOP", 100, b"01-01-90 10:00", level_date(1991, 3, 1), field02=b"Sysop"),
    record(b"NEWUSER", 0, b"03-13-91 22:10", OLD),
    record(b"SAMPLE CALLER", 10, b"11-02-90 19:45", OLD),
    record(b"EXPIRED ACTIVE", 60, b"03-01-91 12:00", OLD),
    record(b"EXPIRED IDLE", 70, b"10-01-90 09:00", level_date(1989, 6, 1)),
    record(b"LOW LEVEL", 2, b"01-01-89 00:00", OLD),
    record(b" " * 31, 10, b"01-01-89 00:00", OLD),
    record(b"BAD DAY", 10, b"03-.%-90 10:00", OLD),
    record(b"MONTH 13", 10, b"13-01-90 10:00", OLD),
    record(b"NINETIES", 10, b"05-20-97 21:40", OLD),
]
CONF_A = [record(b"SYSOP", 255, CALLED), record(b"SAMPLE CALLER", 99,
                 CALLED), record(b" deleted user", 0, CALLED),
          record(b"STRANGER", 30, CALLED), record(b"EXPIRED ACTIVE", 99, CALLED)]
CONF_B = [record(b"EXPIRED IDLE", 99, CALLED), record(b" " * 31, 0, CALLED), record(b"sysop", 5,
                 CALLED)]
LOG = b"Maintainance run as of 23:00:00 on 03-13-1991\r\n \r\nNo users were deleted\r\n \r\n\x1a"


def header(year=11, month=2, day=13, fault=(0, 0), stop=(0, 0)):
    return bytes([year, month, day, 23, 5, 10, 0, fault[0], fault[1], stop[0], stop[1]])


def board(h, config, parts):
    return h + SEP.join([config] + parts)


RUNS = {
    "sample": board(header(), CONFIGS["plain"], [b"".join(MAIN), b"".join(CONF_A),
                                                 b"".join(CONF_B), b"", LOG]),
    "partial_records": board(header(), CONFIGS["plain"], [b"".join(MAIN)[:-30],
                                                          b"".join(CONF_A)[:600], b"x" * 64]),
    "same_file_twice": board(header(year=46), crlf(b"2", b"60", b"50", b"5", b"T", b"30", b"20",
                                                    b"U", b"U", b"maint.log"),
                             [b"".join(MAIN), b"", b"", b"", LOG]),
    "fault_in_conference": board(header(fault=(200, 20)), CONFIGS["plain"],
                                 [b"".join(MAIN), b"".join(CONF_A), b"".join(CONF_B)]),
    "stop_signal": board(header(stop=(250, 7)), CONFIGS["plain"],
                         [b"".join(MAIN), b"".join(CONF_A), b"".join(CONF_B), b"", LOG]),
    "logging_off": board(header(year=20), crlf(b"1", b"0", b"50", b"5", b"t", b"30", b"20",
                                               b"USERS.DAT", b"C"), [b"".join(MAIN), b"".join(CONF_B)]),
}


def main():
    for name, corpus in (("config", CONFIGS), ("run", RUNS)):
        d = os.path.join(HERE, "corpus", name)
        os.makedirs(d, exist_ok=True)
        for seed, data in corpus.items():
            with open(os.path.join(d, seed), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
