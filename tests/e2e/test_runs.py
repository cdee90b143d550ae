#!/usr/bin/env python3
"""Whole runs of usermaint with its output redirected, under a frozen clock.

Usage: test_runs.py PATH-TO-usermaint [unittest options]

Every case runs in a fresh scratch directory with stdin /dev/null. The user
files are compared byte for byte, "maint.log" line for line and the screen
dump row by row with results worked out by hand.
"""

import fcntl
import json
import os
import pwd
import re
import struct
import subprocess
import sys
import zlib

import boards
from e2e_support import (BLANK_RECORD, FAREWELL, LOCK_FILE, NORMAL_SCREEN, TITLE, VERSION,
                         BoardTest, as_snapshot, at, config, entry, log_header, main, read,
                         record, run_in, screen, snapshot)

MARCH_1991 = boards.MARCH_1991
HEADER_1991 = log_header("23:05:10", "03-14-1991")
NO_PURGE_TRAILER = ["No users were deleted", " "]
VERSION_TEXT = (b"usermaint 1.1\n"
                b"Copyright (C) 2026 the usermaint developers.\n"
                b"License MIT: the terms are in the LICENSE file installed with the documentation.\n"
                b"This is free software: you are free to change and redistribute it.\n"
                b"There is NO WARRANTY, to the extent permitted by law.\n")


def standard_config(user_file="USERS.DAT", log="T", idle=30, count=0, paths=()):
    """Count, MaxIdleDays, UpperLevel 100, LowerLevel 5, LogSwitch, LevelDays 30,
    ExpiredLevel 10, UserFile, then conference paths."""
    return config(count, idle, 100, 5, log, 30, 10, user_file, *paths)


def line_feed_warnings_apart(stderr):
    """Standard error without the run's warnings of line ends of a line feed alone, which a
    config.dat holding a line feed in an item gets, and the number of them."""
    lines = stderr.split(b"\n")
    warning = [line for line in lines if line.startswith(b"usermaint: warning: config.dat: ends ")
               and b"with a line feed alone" in line]
    return b"\n".join(line for line in lines if line not in warning), len(warning)


def purged_trailer(count):
    return [" ", "End of maintainance run, " + (" " + str(count)).rjust(4) + ":"
            + " inactive users deleted", ""]


def message_screen(line5, line6):
    return {5: at(5, line5), 6: at(5, line6)}


class SampleCallerTest(BoardTest):
    """A worked example of a log block: a placeholder and SAMPLE CALLER purged at 23:05:10 on
    14 March 1991, next to users who stay."""

    NEWUSER = record(name="NEWUSER", sec_level=0, last_on="03-13-91 22:10")
    SAMPLE = record(name="SAMPLE CALLER", field02="555-0101", sec_level=10,
                    field04=b"ABCDEFGHIJ\x16\x6fKL", field05="SOMEWHERE, USA",
                    last_on="11-02-90 19:45")
    # idle exactly 30 days (day 43 to day 73): stays
    KEEPER = record(name="KEEPER", sec_level=20, last_on="02-12-91 08:00")
    # below LowerLevel: stays however long idle
    LOWLY = record(name="LOWLY", sec_level=4, last_on="01-01-85 00:00")
    # 31 blanks: never purged
    EMPTY = record(sec_level=20, last_on="01-01-85 00:00")

    NINE_LINES = [
        b"Maintainance run as of 23:05:10 on 03-14-1991",
        b" ",
        b"       Users Name                      Sec  Last date on",
        b" ",
        b"   1:  NEWUSER                          0   03-13-91 22:10",
        b"   2:  SAMPLE CALLER                    10   11-02-90 19:45",
        b" ",
        b"End of maintainance run,    2: inactive users deleted",
        b"",
    ]

    def run_board(self, old_log=None):
        files = {"config.dat": standard_config(),
                 "USERS.DAT": self.NEWUSER + self.SAMPLE + self.KEEPER + self.LOWLY + self.EMPTY}
        if old_log is not None:
            files["maint.log"] = old_log
        d = self.fresh_dir(files)
        run = run_in(d, MARCH_1991)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stderr, b"")
        self.assertScreen(run, NORMAL_SCREEN)
        self.assertEqual(read(d, "USERS.DAT"),
                         BLANK_RECORD + BLANK_RECORD + self.KEEPER + self.LOWLY + self.EMPTY)
        return d

    def test_nine_lines_in_a_new_log(self):
        d = self.run_board()
        self.assertLog(d, self.NINE_LINES)

    def test_appending_to_an_earlier_log(self):
        block = b"".join(line + b"\r\n" for line in self.NINE_LINES)
        earlier = b"Maintainance run as of 01:00:00 on 03-13-1991\r\nNo users were deleted\r\n"
        cases = [
            ("plain text", earlier, earlier + block),
            ("ends with 1A", earlier + b"\x1a", earlier + block),
            ("first 1A of the last 128 bytes", earlier + b"\x1aold\x1atail", earlier + block),
            # a 1A further back than the last 128 bytes is not an end mark
            ("1A far back", earlier + b"\x1a" + b"z" * 130 + b"\r\n",
             earlier + b"\x1a" + b"z" * 130 + b"\r\n" + block),
        ]
        for label, old, expected in cases:
            with self.subTest(label):
                d = self.run_board(old)
                self.assertEqual(read(d, "maint.log"), expected)


class LogHeaderTimeTest(BoardTest):
    def test_seconds_are_rounded(self):
        cases = [
            ("1991-03-14 10:15:30.49", "10:15:30", "03-14-1991"),
            ("1991-03-14 10:15:30.50", "10:15:31", "03-14-1991"),
            ("1991-03-14 10:59:59.70", "11:00:00", "03-14-1991"),
            # the hour is not carried into the date
            ("1991-12-31 23:59:59.60", "24:00:00", "12-31-1991"),
            ("2000-01-05 07:08:09", "07:08:09", "01-05-2000"),
            # the year is shown with all four of its digits, also from 2100 on
            ("2100-03-01 12:00:00", "12:00:00", "03-01-2100"),
            ("2199-12-31 12:00:00", "12:00:00", "12-31-2199"),
        ]
        for moment, time_text, date_text in cases:
            with self.subTest(moment):
                d = self.fresh_dir({"config.dat": standard_config()})
                self.assertEqual(run_in(d, moment).status, 0)
                self.assertLog(d, log_header(time_text, date_text) + NO_PURGE_TRAILER)


class PartialRecordTest(BoardTest):
    """A partial last record counts when L/128 rounds up (halves to even); a counted one
    reads with zero bytes and, when purged, is written whole."""

    KEEP = record(name="KEEP ME", sec_level=1, last_on="01-01-85 00:00")
    PART = record(name="NEWUSER PART", field02="F02", sec_level=7, field04="F04",
                  field05="F05", field06="F06", field07="F07", field08="F08", field09="F09", field10="F10",
                  last_on="03-01-91 10:00", field12="F12", field13="13", field14="14", field15="15")
    ZEROS = b"\x00" * 14

    def test_partial_last_records(self):
        # (whole records before it, bytes of the partial record, LastOn the log shows if
        # the partial record counts, else None)
        cases = [
            (0, 127, b"03-01-91 10:00"),
            (2, 65, self.ZEROS),
            (2, 100, self.ZEROS),
            (3, 126, b"03-01-91 10:00"),
            (1, 64, self.ZEROS),  # 1.5 rounds to 2
            (3, 64, self.ZEROS),  # 3.5 rounds to 4
            (0, 64, None),      # 0.5 rounds to 0
            (2, 64, None),      # 2.5 rounds to 2
            (2, 63, None),
            (1, 1, None),
            (0, 1, None),
        ]
        for whole, size, laston in cases:
            with self.subTest(whole=whole, partial=size):
                board = self.KEEP * whole + self.PART[:size]
                d = self.fresh_dir({"config.dat": standard_config(), "USERS.DAT": board})
                run = run_in(d, MARCH_1991)
                self.assertEqual(run.status, 0)
                self.assertScreen(run, NORMAL_SCREEN)
                if laston is None:
                    self.assertEqual(read(d, "USERS.DAT"), board)
                    self.assertLog(d, HEADER_1991 + NO_PURGE_TRAILER)
                else:
                    self.assertEqual(read(d, "USERS.DAT"), self.KEEP * whole + BLANK_RECORD)
                    self.assertLog(d, HEADER_1991 + [entry(1, "NEWUSER PART", 7, laston)]
                                   + purged_trailer(1))

    def test_counted_partial_record_that_stays_is_not_rewritten(self):
        # Its LastOn reads as zero bytes, an unknown month: the user stays, nothing written.
        zed = record(name="ZED", sec_level=50, last_on="01-01-80 00:00")[:100]
        board = self.KEEP + zed
        d = self.fresh_dir({"config.dat": standard_config(), "USERS.DAT": board})
        run = run_in(d, MARCH_1991)
        self.assertEqual(run.status, 0)
        self.assertEqual(read(d, "USERS.DAT"), board)
        self.assertLog(d, HEADER_1991 + NO_PURGE_TRAILER)


class LogSwitchTest(BoardTest):
    """Only a switch that reads as exactly "T" writes maint.log; purges happen either way."""

    PLACEHOLDER = record(name="NEWUSER", sec_level=0, last_on="03-13-91 22:10")
    KEEP = record(name="KEEP ME", sec_level=1, last_on="01-01-85 00:00")

    def test_switch_values(self):
        cases = [
            (b"t", False),
            (b"TX", False),
            (b"", False),
            (b"T\t", False),
            (b"F", False),
            (b'"T"', True),
            (b"T   ", True),
            (b"T", True),
        ]
        for switch, logs in cases:
            with self.subTest(switch=switch):
                d = self.fresh_dir({"config.dat": standard_config(log=switch),
                                    "USERS.DAT": self.PLACEHOLDER + self.KEEP})
                run = run_in(d, MARCH_1991)
                self.assertEqual(run.status, 0)
                self.assertScreen(run, NORMAL_SCREEN)
                self.assertEqual(read(d, "USERS.DAT"), BLANK_RECORD + self.KEEP)
                if logs:
                    self.assertLog(d, HEADER_1991 + [entry(1, "NEWUSER", 0, "03-13-91 22:10")]
                                   + purged_trailer(1))
                else:
                    self.assertEqual(sorted(os.listdir(d)), ["USERS.DAT", "config.dat"])


class MissingUserFileTest(BoardTest):
    def test_created_empty(self):
        for switch in ("T", "F"):
            with self.subTest(switch=switch):
                d = self.fresh_dir({"config.dat": standard_config(log=switch)})
                run = run_in(d, MARCH_1991)
                self.assertEqual(run.status, 0)
                self.assertEqual(run.stderr, b"")
                self.assertScreen(run, NORMAL_SCREEN)
                self.assertEqual(read(d, "USERS.DAT"), b"")
                if switch == "T":
                    self.assertLog(d, HEADER_1991 + NO_PURGE_TRAILER)
                else:
                    self.assertEqual(sorted(os.listdir(d)), ["USERS.DAT", "config.dat"])


class YearTextTest(BoardTest):
    """Seen on 14 March 2026 (day 73, year text 26) with MaxIdleDays 271: a 1998 last call
    counts as last year; future, unreadable and non-digit years leave the user alone."""

    def test_last_calls_of_the_last_century(self):
        records = [
            ("OLD CALLER", "06-15-98 10:00", True),    # (365 - 166) + 73 = 272
            ("EDGE CALLER", "06-16-98 10:00", False),  # (365 - 167) + 73 = 271
            ("EIGHTIES", "01-01-80 10:00", True),      # 1980: (365 - 1) + 73 = 437
            ("BAD MONTH", "13-01-98 10:00", False),    # unknown, whatever came before
            ("SEVENTY-NINE", "01-01-79 10:00", False),  # 2079 lies ahead
            ("FUTURE", "01-01-27 10:00", False),
            ("NOT DIGITS", "06-15-9X 10:00", False),
            ("LAST YEAR", "12-31-25 10:00", False),    # 0 + 73
            ("TODAY", "03-14-26 08:00", False),
        ]
        board = b"".join(record(name=n, sec_level=20, last_on=l) for n, l, _ in records)
        expected = b"".join(BLANK_RECORD if purged else record(name=n, sec_level=20, last_on=l)
                            for n, l, purged in records)
        d = self.fresh_dir({"config.dat": standard_config(idle=271), "USERS.DAT": board})
        run = run_in(d, "2026-03-14 09:30:00")
        self.assertEqual(run.status, 0)
        self.assertScreen(run, NORMAL_SCREEN)
        self.assertEqual(read(d, "USERS.DAT"), expected)
        self.assertLog(d, log_header("09:30:00", "03-14-2026") + [
            entry(1, "OLD CALLER", 20, "06-15-98 10:00"),
            entry(2, "EIGHTIES", 20, "01-01-80 10:00"),
        ] + purged_trailer(2))


class LevelExpiryTest(BoardTest):
    """Raised levels on 15 April 1991 (day 105) with UpperLevel 100, LevelDays 30 and
    ExpiredLevel 10: demoted users go on to the idle test, unreadable dates demote nobody."""

    def test_expiry_then_purge(self):
        old = "01-01-85 00:00"
        rows = [
            # (record, result: "same", "demoted" or "purged")
            (record(name="RAISED OK", sec_level=100, field04=b"ABCDEFGHIJ\x16\x70KL",
                    last_on=old),
             "same"),     # 16 March 1991: 30 days, not more
            (record(name="DEMOTED STAYS", sec_level=100, field04=b"ABCDEFGHIJ\x16\x6fKL",
                    last_on="04-10-91 10:00"), "demoted"),  # 31 days; idle 5
            (record(name="DEMOTED GONE", field02="F02", sec_level=120,
                    field04=b"ABCDEFGHIJ\x14\xc1KL",
                    last_on="01-01-91 10:00"), "purged"),   # 318 days; idle 104
            (record(name="MONTH ZERO", sec_level=100, field04=b"ABCDEFGHIJ\x00\x00KL",
                    last_on=old),
             "same"),
            (record(name="BLANK_RECORD DATE", sec_level=100,
                    last_on=old), "same"),  # 1996: -1721 days
            (record(name="NEAR 2080", sec_level=100, field04=b"ABCDEFGHIJ\xc8\x21KL",
                    last_on=old),
             "same"),     # 89 years ahead still fits
            (record(name="NEWUSER BOSS", sec_level=200, field04=b"ABCDEFGHIJ\x14\xc1KL",
                    last_on=old),
             "purged"),   # no expiry for a placeholder
            (record(sec_level=100, field04=b"ABCDEFGHIJ\x14\xc1KL",
                    last_on=old), "demoted"),  # 31 blanks
            (record(name="LOW IDLE", sec_level=4, last_on=old), "same"),
            (record(name="IDLE", sec_level=50, last_on="03-15-91 10:00"), "purged"),     # 31 days
            (record(name="ONE LESS", sec_level=50, last_on="03-16-91 10:00"), "same"),   # 30 days
        ]
        expected = b""
        for before, result in rows:
            if result == "purged":
                expected += BLANK_RECORD
            elif result == "demoted":
                expected += before[:46] + (10).to_bytes(2, "little") + before[48:]
            else:
                expected += before
        d = self.fresh_dir({"config.dat": standard_config(),
                            "USERS.DAT": b"".join(r for r, _ in rows)})
        run = run_in(d, "1991-04-15 12:00:00")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stderr, b"")
        self.assertScreen(run, NORMAL_SCREEN)
        self.assertEqual(read(d, "USERS.DAT"), expected)
        self.assertLog(d, log_header("12:00:00", "04-15-1991") + [
            entry(1, "DEMOTED GONE", 10, "01-01-91 10:00"),
            entry(2, "NEWUSER BOSS", 200, old),
            entry(3, "IDLE", 50, "03-15-91 10:00"),
        ] + purged_trailer(3))

    def test_record_data_that_stops_the_run(self):
        placeholder = record(name="NEWUSER", sec_level=0, last_on="03-13-91 22:10")
        cases = [
            # a level date in 2107: 116 years ahead of 1991
            ("level date too far", record(name="FAR", sec_level=100,
                                          field04=b"ABCDEFGHIJ\xfe\x21KL",
                                          last_on="04-10-91 10:00"), 6, "Overflow"),
            ("day text .%", record(name="ODD DAY", sec_level=50, last_on="03-.%-91 10:00"), 13,
             "Type mismatch"),
        ]
        for label, bad, number, description in cases:
            with self.subTest(label):
                board = placeholder + bad + placeholder
                d = self.fresh_dir({"config.dat": standard_config(), "USERS.DAT": board})
                run = run_in(d, "1991-04-15 12:00:00")
                self.assertEqual(run.status, 2)
                text = "Run stopped by error %d: %s" % (number, description)
                self.assertScreen(run, message_screen(text, "File: USERS.DAT"))
                self.assertEqual(run.stderr, b"usermaint: run stopped by error %d: %s "
                                 b"(file USERS.DAT)\n" % (number, description.encode()))
                # the record before is done, the one in hand and those after are untouched
                self.assertEqual(read(d, "USERS.DAT"), BLANK_RECORD + bad + placeholder)
                self.assertLog(d, log_header("12:00:00", "04-15-1991") + [
                    entry(1, "NEWUSER", 0, "03-13-91 22:10"), text, "File: USERS.DAT"])


class LogLabelTest(BoardTest):
    def test_labels_grow_with_the_entry_number(self):
        levels = [(-5 if i % 7 == 0 else i) for i in range(1, 101)]
        board = b"".join(record(name="NEWUSER%d" % i, sec_level=lv, last_on="03-13-91 22:10")
                         for i, lv in zip(range(1, 101), levels))
        d = self.fresh_dir({"config.dat": standard_config(), "USERS.DAT": board})
        run = run_in(d, MARCH_1991)
        self.assertEqual(run.status, 0)
        self.assertEqual(read(d, "USERS.DAT"), BLANK_RECORD * 100)
        lines = read(d, "maint.log").split(b"\r\n")
        # label, two blanks, the 31-byte name, a blank, the level with its sign position,
        # three blanks, LastOn
        for index, label, name, level in [(4, b"   1:", b"NEWUSER1", b" 1"),
                                          (10, b"   7:", b"NEWUSER7", b"-5"),
                                          (12, b"   9:", b"NEWUSER9", b" 9"),
                                          (13, b"  10:", b"NEWUSER10", b" 10"),
                                          (102, b"  99:", b"NEWUSER99", b" 99"),
                                          (103, b" 100:", b"NEWUSER100", b" 100")]:
            self.assertEqual(lines[index], label + b"  " + name.ljust(31) + b" " + level
                             + b"   03-13-91 22:10")
        self.assertLog(d, HEADER_1991 + [entry(i, "NEWUSER%d" % i, lv, "03-13-91 22:10")
                                         for i, lv in zip(range(1, 101), levels)]
                       + [" ", "End of maintainance run,  100: inactive users deleted", ""])


class ConfigurationMessageTest(BoardTest):
    """The two configuration messages: alone on a cleared screen, exit status 1, nothing
    created or changed."""

    BOARD = record(name="NEWUSER", sec_level=0, last_on="03-13-91 22:10")

    def check_unchanged_run(self, files, rows, stderr):
        d = self.fresh_dir(files)
        before = snapshot(d)
        run = run_in(d, MARCH_1991)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stderr.decode(), stderr.replace("DIR", os.path.realpath(d)))
        self.assertScreen(run, rows)
        self.assertEqual(snapshot(d), before)

    def test_no_configuration_file(self):
        rows = message_screen("No configuration file found.  Please run the TALDORIN",
                              "program to create a configuration file.")
        for label, files in [("empty directory", {}),
                             ("board without config.dat",
                              {"USERS.DAT": self.BOARD, "maint.log": b"old\r\n"})]:
            with self.subTest(label):
                self.check_unchanged_run(files, rows, "usermaint: no config.dat in DIR\n")

    def test_corrupted_configuration_file(self):
        rows = message_screen("Your configuration file is corrupted,  Please run the",
                              "TALDORIN program to create a new configuration file")
        cases = [
            ("seven items", config(0, 30, 100, 5, "T", 30, 10), "8 (UserFile), line 8"),
            ("empty file", b"", "1 (ConferenceCount), line 1"),
            ("seven items on one line", b"0,30,100,5,T,30,10", "8 (UserFile), line 1"),
            ("Ctrl-Z before the user file",
             config(0, 30, 100, 5, "T", 30, 10) + b"\x1aUSERS.DAT\r\n", "8 (UserFile), line 8"),
        ]
        for label, text, where in cases:
            with self.subTest(label):
                self.check_unchanged_run(
                    {"config.dat": text, "USERS.DAT": self.BOARD}, rows,
                    "usermaint: run stopped by error 62: Input past end of file (file config.dat): "
                    "config.dat ends before item %s (see usermaint --check)\n" % where)


class UserFilePathTest(BoardTest):
    def test_path_item_forms(self):
        cases = [
            (b"A,B.DAT", b"A"),            # a comma ends the item
            (b'"A,B.DAT"', b"A,B.DAT"),    # unless the item is quoted
            (b"   LEAD.DAT", b"LEAD.DAT"),  # leading blanks are skipped
            (b'"  LEAD.DAT"', b"  LEAD.DAT"),
            (b"TRAIL.DAT   ", b"TRAIL.DAT"),
        ]
        for line, created in cases:
            with self.subTest(line=line):
                d = self.fresh_dir({"config.dat": standard_config(user_file=line, log="F")})
                run = run_in(d, MARCH_1991)
                self.assertEqual(run.status, 0)
                self.assertEqual(sorted(os.listdir(os.fsencode(d))),
                                 sorted([b"config.dat", created]))
                self.assertEqual(read(d, created), b"")


class ConfigItemReadingTest(BoardTest):
    """How config.dat items read, through whole runs: blanks after a first tab, line feed or
    zero byte, items longer than the reader keeps, numbers with many digits."""

    PLACEHOLDER = record(name="NEWUSER", sec_level=0, last_on="03-13-91 22:10")
    KEEP = record(name="KEEP ME", sec_level=1, last_on="01-01-85 00:00")
    LONG = 1 << 20  # the longest text item kept

    def run_switch(self, switch):
        d = self.fresh_dir({"config.dat": standard_config(log=switch),
                            "USERS.DAT": self.PLACEHOLDER + self.KEEP})
        run = run_in(d, MARCH_1991)
        self.assertEqual(run.status, 0)
        self.assertEqual(line_feed_warnings_apart(run.stderr), (b"", int(b"\n" in switch)))
        self.assertScreen(run, NORMAL_SCREEN)
        self.assertEqual(read(d, "USERS.DAT"), BLANK_RECORD + self.KEEP)
        return os.path.exists(os.path.join(d, "maint.log"))

    def test_a_blank_after_a_first_tab_line_feed_or_zero_byte_stays(self):
        cases = [
            (b"\t T", False),   # the text " T"
            (b"\n T", False),
            (b"\n\r T", False),
            (b"\x00 T", False),
            (b" \t T", False),
            (b"\tT", True),     # leading tabs go, and dropped bytes leave nothing
            (b"\n\x00\tT ", True),
        ]
        for switch, logs in cases:
            with self.subTest(switch=switch):
                self.assertEqual(self.run_switch(switch), logs)

    def test_a_path_after_a_tab_and_a_blank_keeps_the_blank(self):
        users = self.PLACEHOLDER + self.KEEP
        for line in (b"\t USERS.DAT", b"\x00 USERS.DAT", b"\n USERS.DAT"):
            with self.subTest(line=line):
                d = self.fresh_dir({"config.dat": standard_config(user_file=line, log="F"),
                                    "USERS.DAT": users})
                run = run_in(d, MARCH_1991)
                self.assertEqual(run.status, 0)
                self.assertEqual(read(d, "USERS.DAT"), users)
                self.assertEqual(read(d, " USERS.DAT"), b"")  # the file named, created empty

    def test_long_log_switches_read_as_written(self):
        cases = [
            (b"T" + b" " * self.LONG + b"X", False),
            (b"T" + b" " * (self.LONG - 1) + b"T", False),
            (b"T" + b" " * (2 * self.LONG), True),
            (b"\t" * (2 * self.LONG) + b"T", True),
        ]
        for switch, logs in cases:
            with self.subTest(length=len(switch), last=switch[-1:]):
                self.assertEqual(self.run_switch(switch), logs)

    def test_a_long_path_is_too_long_a_name(self):
        path = b"USERS.DAT" + b" " * self.LONG + b"X"
        shown = path[:self.LONG]  # what the stop message shows of it
        users = self.PLACEHOLDER + self.KEEP
        d = self.fresh_dir({"config.dat": standard_config(user_file=path), "USERS.DAT": users})
        run = run_in(d, MARCH_1991)
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stderr, b"usermaint: run stopped by error 64: Bad file name (file "
                         + shown + b")\n")
        self.assertEqual(read(d, "USERS.DAT"), users)  # nothing purged
        self.assertLog(d, HEADER_1991 + ["Run stopped by error 64: Bad file name",
                                         b"File: " + shown])
        self.assertEqual(sorted(os.listdir(d)), ["USERS.DAT", "config.dat", "maint.log"])

    def test_trailing_blanks_beyond_the_limit_still_go(self):
        users = self.PLACEHOLDER + self.KEEP
        d = self.fresh_dir({"config.dat": standard_config(user_file=b"USERS.DAT"
                                                          + b" " * (2 * self.LONG)),
                            "USERS.DAT": users})
        run = run_in(d, MARCH_1991)
        self.assertEqual(run.status, 0)
        self.assertEqual(read(d, "USERS.DAT"), BLANK_RECORD + self.KEEP)

    def test_numbers_are_rounded_on_their_exact_value(self):
        # A user idle 31 days (02-11-91 to 03-14-91) goes when MaxIdleDays reads 30 or less.
        idle = record(name="IDLE", sec_level=20, last_on="02-11-91 10:00")
        cases = [
            (b"30.5", True),                      # a half: to the even 30
            (b"30.50000000000000000001", False),  # just above: 31
            (b"31.4999999999999999999", False),   # 31
            (b"30.4999999999999999999", True),    # 30
            (b"305" + b"0" * 3000 + b"1E-3002", False),  # 30.5000...01: 31
            (b"32767.49999999999999999", False),  # 32767, no overflow
        ]
        for item, purged in cases:
            with self.subTest(item=item[:30]):
                d = self.fresh_dir({"config.dat": standard_config(idle=item, log="F"),
                                    "USERS.DAT": idle})
                run = run_in(d, MARCH_1991)
                self.assertEqual(run.status, 0)
                self.assertEqual(run.stderr, b"")
                self.assertEqual(read(d, "USERS.DAT"), BLANK_RECORD if purged else idle)

    def test_a_number_just_above_the_range_is_overflow(self):
        for item in (b"32767.50000000000000000001", b"-32768.5000000000000000000001"):
            with self.subTest(item=item):
                d = self.fresh_dir({"config.dat": standard_config(idle=item)})
                run = run_in(d, MARCH_1991)
                self.assertEqual(run.status, 2)
                self.assertEqual(run.stderr, b"usermaint: run stopped by error 6: Overflow "
                                 b"(file config.dat): config.dat item 2 (MaxIdleDays), line 2, "
                                 b'holds "' + item + b'" (see usermaint --check)\n')
                self.assertEqual(os.listdir(d), ["config.dat"])


class ConferenceCountTest(BoardTest):
    def test_paths_after_the_header_are_not_read(self):
        keep = record(name="KEEP ME", sec_level=20, last_on="03-10-91 12:00")
        ghost = record(name="GHOST", sec_level=20, last_on="03-10-91 12:00")
        for count in (0, -1):
            with self.subTest(count=count):
                d = self.fresh_dir({
                    "config.dat": standard_config(count=count,
                                                  paths=("nodir/CONF.DAT", "CONF.DAT")),
                    "USERS.DAT": keep, "CONF.DAT": ghost})
                run = run_in(d, MARCH_1991)
                self.assertEqual(run.status, 0)
                self.assertEqual(run.stderr, b"")
                self.assertScreen(run, NORMAL_SCREEN)
                self.assertEqual(sorted(os.listdir(d)),
                                 ["CONF.DAT", "USERS.DAT", "config.dat", "maint.log"])
                self.assertEqual(read(d, "CONF.DAT"), ghost)
                self.assertEqual(read(d, "USERS.DAT"), keep)
                self.assertLog(d, HEADER_1991 + NO_PURGE_TRAILER)


class RunStopTest(BoardTest):
    """Run-time errors stop the run: message on rows 5 and 6, exit status 2, one line on
    stderr, the two lines at the end of maint.log when it is open."""

    def check_stop(self, d, number, description, path, cause="", before=""):
        run = run_in(d, MARCH_1991)
        self.assertEqual(run.status, 2)
        self.assertScreen(run, message_screen(
            "Run stopped by error %d: %s" % (number, description), ("File: " + path).rstrip()))
        self.assertEqual(run.stderr.decode(), before + "usermaint: run stopped by error %d: %s "
                         "(file %s)%s\n" % (number, description, path, cause))
        return run

    def test_overflow_in_configuration(self):
        lf_only = b"0\n30\n100\n5\nT\n30\n10\nUSERS.DAT\n"
        lf_text = r"0\n30\n100\n5\nT\n30\n10\nUSERS.DAT"
        cases = [
            ("MaxIdleDays 99999", config(0, 99999, 100, 5, "T", 30, 10, "USERS.DAT"),
             'config.dat item 2 (MaxIdleDays), line 2, holds "99999"', ""),
            # a line feed alone ends no item: the first integer reads 0301005...
            ("line feeds only", lf_only,
             'config.dat item 1 (ConferenceCount), line 1, holds "%s"' % lf_text,
             "usermaint: warning: config.dat: ends 8 lines with a line feed alone, which ends "
             "no item, so the reader takes other items than its lines; save config.dat with "
             "CR LF line ends; item 1 (ConferenceCount) takes lines 1 to 8: \"%s\"; "
             "%s (see usermaint --check)\n" % (lf_text, LF_FIX_JOINED)),
        ]
        for label, text, cause, warning in cases:
            with self.subTest(label):
                d = self.fresh_dir({"config.dat": text})
                self.check_stop(d, 6, "Overflow", "config.dat",
                                ": " + cause + " (see usermaint --check)", warning)
                self.assertEqual(os.listdir(d), ["config.dat"])

    def test_log_cannot_be_opened(self):
        d = self.fresh_dir({"config.dat": standard_config(), "maint.log": None,
                            "USERS.DAT": record(name="NEWUSER", sec_level=0)})
        before = snapshot(d)
        self.check_stop(d, 75, "Path/File access error", "maint.log")
        self.assertEqual(snapshot(d), before)

    def test_user_file_errors(self):
        cases = [
            ("directory", "USERS.DAT", {"USERS.DAT": None}, 75, "Path/File access error"),
            ("missing directory", "nodir/USERS.DAT", {}, 76, "Path not found"),
            ("empty path", "", {}, 52, "Bad file name or number"),
        ]
        for label, path, extra, number, description in cases:
            with self.subTest(label):
                d = self.fresh_dir(dict({"config.dat": standard_config(user_file=path)}, **extra))
                before = snapshot(d)
                self.check_stop(d, number, description, path)
                self.assertLog(d, HEADER_1991 + [
                    "Run stopped by error %d: %s" % (number, description), "File: " + path])
                after = snapshot(d)
                del after[b"maint.log"]
                self.assertEqual(after, before)


class CommandLineTest(BoardTest):
    def board(self):
        return {"config.dat": standard_config(count=1, paths=("CONF.DAT",)),
                "USERS.DAT": record(name="NEWUSER", sec_level=0, last_on="03-13-91 22:10"),
                "CONF.DAT": record(name="GHOST", sec_level=1)}

    def test_help_and_version_touch_nothing(self):
        for args, wanted in [(["--help"], b"Usage"), (["-h"], b"Usage"),
                             (["--version"], VERSION_TEXT), (["-V"], VERSION_TEXT)]:
            with self.subTest(args=args):
                d = self.fresh_dir(self.board())
                before = snapshot(d)
                run = run_in(d, MARCH_1991, args)
                self.assertEqual(run.status, 0)
                self.assertEqual(run.stderr, b"")
                self.assertIn(wanted, run.stdout)
                self.assertNotIn(TITLE.encode(), run.stdout)
                self.assertEqual(snapshot(d), before)
                if wanted == VERSION_TEXT:
                    self.assertEqual(run.stdout, VERSION_TEXT)

    def test_plain_words_and_combinations_are_refused_opening_nothing(self):
        """Refused before the board is entered: with the board's lock file held, as by a run
        in progress, the status is 64, not the 3 of a held board."""
        cases = [
            (["dry-run"], "extra operand 'dry-run'"),
            (["--", "--dry-run"], "extra operand '--dry-run'"),
            (["/other/board"], "extra operand '/other/board'"),
            (["-n", "now", "nightly"], "extra operand 'now'"),
            (["--wait", "30"], "extra operand '30'"),
            (["--list", "bad\x1b[31m\r\nname"], "extra operand 'bad\\x1B[31m\\r\\nname'"),
            (["--undo", "x.undo", "--undo-log", "y.undo"],
             "option '--undo-log' cannot be used with '--undo'"),
            (["--check", "--dry-run"], "option '--dry-run' cannot be used with '--check'"),
            (["--check", "--list"], "option '--list' cannot be used with '--check'"),
            (["--undo=x.undo", "--max-blank=50"],
             "option '--max-blank' cannot be used with '--undo'"),
            (["--max-blank=101"],
             "invalid argument '101' for '--max-blank': a whole number from 0 to 100 is needed"),
            (["--undo-log=a.undo", "--undo-log=b.undo"], "option '--undo-log' given twice"),
        ]
        for args, first_line in cases:
            with self.subTest(args=args):
                d = self.fresh_dir(self.board())
                held = os.open(os.path.join(d, LOCK_FILE), os.O_RDONLY | os.O_CREAT, 0o600)
                before = snapshot(d)
                try:
                    fcntl.flock(held, fcntl.LOCK_EX)
                    run = run_in(d, MARCH_1991, args)
                finally:
                    os.close(held)
                self.assertEqual(run.status, 64)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr.decode().split("\n"), [
                    "usermaint: " + first_line,
                    "Try 'usermaint --help' for more information.", ""])
                self.assertEqual(snapshot(d), before)

    def test_directory_option_runs_as_if_started_there(self):
        """-C from elsewhere leaves the board, the screen and the log as a run started in
        the board does; a relative --undo-log path is the board's too."""
        for label, option in [("-C", ["-C"]), ("--directory", ["--directory"])]:
            with self.subTest(label):
                started_there = self.fresh_dir(self.board())
                there = run_in(started_there, MARCH_1991, ["--list", "--undo-log", "j.undo"])
                elsewhere = self.fresh_dir()
                board = self.fresh_dir(self.board())
                path = board if label == "-C" else os.path.relpath(board, elsewhere)
                args = (option + [path] if label == "-C" else ["--directory=" + path])
                run = run_in(elsewhere, MARCH_1991, args + ["--list", "--undo-log", "j.undo"])
                self.assertEqual((run.status, run.stdout, run.stderr),
                                 (there.status, there.stdout, there.stderr))
                # The journals differ only in the files' inode numbers.
                files, files_there = snapshot(board), snapshot(started_there)
                self.assertEqual(len(files.pop(b"j.undo")), len(files_there.pop(b"j.undo")))
                self.assertEqual(files, files_there)
                self.assertEqual(snapshot(elsewhere), {})

    def test_directory_that_cannot_be_entered(self):
        d = self.fresh_dir({"FILE": b"x"})
        cases = [("missing", "nodir", "No such file or directory"),
                 ("a file", "FILE", "Not a directory"),
                 ("empty", "", "No such file or directory"),
                 ("hostile", "no\x1b[2Jdir\n", "No such file or directory")]
        for label, path, reason in cases:
            with self.subTest(label):
                run = run_in(d, MARCH_1991, ["-C", path])
                self.assertEqual(run.status, 64)
                self.assertEqual(run.stdout, b"")
                shown = path.replace("\x1b", "\\x1B").replace("\n", "\\n")
                self.assertEqual(run.stderr.decode(),
                                 "usermaint: cannot enter '%s': %s\n" % (shown, reason))
                self.assertEqual(snapshot(d), {b"FILE": b"x"})

    def test_near_misses_are_refused_touching_nothing(self):
        for args, named in [(["--dryrun"], "--dryrun"), (["-x"], "-x"),
                            (["--version=x"], "--version=x"), (["--list=3"], "--list=3"),
                            (["-nX"], "-X"), (["--dry-run", "--bogus"], "--bogus")]:
            with self.subTest(args=args):
                d = self.fresh_dir(self.board())
                before = snapshot(d)
                run = run_in(d, MARCH_1991, args)
                self.assertEqual(run.status, 64)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr.decode().splitlines(), [
                    f"usermaint: unrecognised option '{named}'",
                    "Try 'usermaint --help' for more information."])
                self.assertEqual(snapshot(d), before)


class ConferencePassTest(BoardTest):
    def test_conference_board(self):
        files, moment, expected = boards.conference_board()
        d = self.fresh_dir(files)
        run = run_in(d, moment)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stderr, b"")
        self.assertScreen(run, expected["screen"])
        self.assertLog(d, expected["log"])
        after = snapshot(d)
        del after[b"maint.log"]
        for name, data in as_snapshot(expected["files"]).items():
            self.assertEqual(after.get(name), data, name)
        self.assertEqual(after, as_snapshot(expected["files"]))

    def test_main_user_file_missing_under_its_name(self):
        """config.dat names users.dat, the board's file is USERS.DAT (as after a move): the
        purge finds no one, and the first conference record that would be blanked stops
        the run with error 53 before any conference record is changed."""
        main_file = record(name="ALICE", sec_level=20, last_on="03-10-91 12:00")
        conference = (record(name=" deleted user") + record(name="ALICE", sec_level=1)
                      + record(name="BOB", sec_level=2))
        files = {"config.dat": standard_config(user_file="users.dat", count=2,
                                               paths=["CONF_A.DAT", "CONF_B.DAT"]),
                 "USERS.DAT": main_file, "CONF_A.DAT": conference, "CONF_B.DAT": conference}
        d = self.fresh_dir(files)
        run = run_in(d, MARCH_1991)
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stderr, b"usermaint: run stopped by error 53: File not found "
                                     b"(file users.dat): users.dat not found "
                                     b"(see usermaint --check)\n")
        self.assertScreen(run, message_screen("Run stopped by error 53: File not found",
                                              "File: users.dat"))
        self.assertLog(d, HEADER_1991 + NO_PURGE_TRAILER
                       + ["Run stopped by error 53: File not found", "File: users.dat"])
        after = snapshot(d)
        del after[b"maint.log"]
        self.assertEqual(after, as_snapshot(dict(files, **{"users.dat": b""})))

    def test_conference_file_is_the_main_user_file(self):
        alice1 = record(name="ALICE", field02="A1-F02", sec_level=20,
                        field04=b"1111111111\x16\x6f11", field05="A1-FIVE",
                        field06="a1", last_on="03-10-91 12:00")
        alice2 = record(name="ALICE", field02="A2-F02", sec_level=40,
                        field04=b"2222222222\x14\xc122", field05="A2-FIVE",
                        field06="a2", last_on="03-11-91 12:00")
        # a partial last record: counted, its LastOn is zero bytes (the user stays)
        bob = record(name="BOB", field02="B-F02", sec_level=20,
                     field05="B-FIVE")[:100]
        # ALICE 2 takes the fields of ALICE 1; BOB finds itself and is written whole
        alice2_after = record(name="ALICE", field02="A1-F02", sec_level=20,
                              field04=b"2222222222\x16\x6f22", field05="A1-FIVE",
                              field06="a2", last_on="03-11-91 12:00")
        expected = alice1 + alice2_after + bob + b"\x00" * 28
        for label, path, link in [("same path", "USERS.DAT", None),
                                  ("another path", "./USERS.DAT", None),
                                  ("symbolic link", "LINK.DAT", os.symlink),
                                  ("hard link", "LINK.DAT", os.link)]:
            with self.subTest(label):
                d = self.fresh_dir({
                    "config.dat": standard_config(log="F", count=1, paths=(path,)),
                    "USERS.DAT": alice1 + alice2 + bob})
                if link:
                    link("USERS.DAT" if link is os.symlink else os.path.join(d, "USERS.DAT"),
                         os.path.join(d, path))
                run = run_in(d, MARCH_1991)
                self.assertEqual(run.status, 0)
                self.assertScreen(run, {
                    1: TITLE, 2: VERSION,
                    10: at(10, "Processing record 3    of 3    in file " + path),
                    12: at(10, "Processing record 3    of 3    in file USERS.DAT"),
                    14: at(10, "Searching for: BOB"),
                    16: at(10, "Last user updated: BOB"),
                    22: FAREWELL})
                self.assertEqual(read(d, "USERS.DAT"), expected)

    # A small board for the ways a conference pass can stop.
    BOB = record(name="BOB", field02="B-F02", sec_level=30,
                 field04=b"bbbbbbbbbb\x17\x94bb", field05="BOB-FIVE",
                 last_on="03-01-91 09:00")
    PLACEHOLDER = record(name="NEWUSER-7", sec_level=0, last_on="03-13-91 22:10")
    CONF = (record(name="BOB", field02="k1-f02", sec_level=1,
                   field04=b"1111111111zz11", field05="k1-five")
            + record(name="CAROL", sec_level=9))
    CONF_AFTER = (record(name="BOB", field02="B-F02", sec_level=30,
                         field04=b"1111111111\x17\x9411",
                         field05="BOB-FIVE") + BLANK_RECORD)
    BLOCK = HEADER_1991 + [entry(1, "NEWUSER-7", 0, "03-13-91 22:10")] + purged_trailer(1)[:-1]

    def stop_board(self, second_path, extra=None):
        paths = ("CONF.DAT",) if second_path is None else ("CONF.DAT", second_path)
        files = {"config.dat": standard_config(count=2, paths=paths),
                 "USERS.DAT": self.PLACEHOLDER + self.BOB, "CONF.DAT": self.CONF}
        files.update(extra or {})
        return self.fresh_dir(files)

    def test_fewer_paths_than_conferences(self):
        d = self.stop_board(None)
        run = run_in(d, MARCH_1991)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stderr, b"usermaint: run stopped by error 62: Input past end of "
                                     b"file (file config.dat): config.dat ends before item 10 "
                                     b"(ConferenceFile 2), line 10 (see usermaint --check)\n")
        self.assertScreen(run, message_screen(
            "Your configuration file is corrupted,  Please run the",
            "TALDORIN program to create a new configuration file"))
        self.assertEqual(read(d, "USERS.DAT"), BLANK_RECORD + self.BOB)
        self.assertEqual(read(d, "CONF.DAT"), self.CONF_AFTER)
        self.assertLog(d, self.BLOCK + [""])

    def test_second_conference_cannot_be_opened(self):
        cases = [("missing directory", "nodir/X.DAT", {}, 76, "Path not found"),
                 ("directory", "SUBDIR", {"SUBDIR": None}, 75, "Path/File access error")]
        for label, path, extra, number, description in cases:
            with self.subTest(label):
                d = self.stop_board(path, extra)
                run = run_in(d, MARCH_1991)
                self.assertEqual(run.status, 2)
                text = "Run stopped by error %d: %s" % (number, description)
                self.assertScreen(run, message_screen(text, "File: " + path))
                self.assertEqual(run.stderr, ("usermaint: run stopped by error %d: %s (file %s)\n"
                                              % (number, description, path)).encode())
                self.assertEqual(read(d, "USERS.DAT"), BLANK_RECORD + self.BOB)
                self.assertEqual(read(d, "CONF.DAT"), self.CONF_AFTER)
                self.assertLog(d, self.BLOCK + ["", text, "File: " + path])
                self.assertFalse(os.path.exists(os.path.join(d, "nodir")))


def journal_item(mark, fields):
    """One item of an undo journal: mark, length, fields, checksum."""
    body = mark + struct.pack("<I", len(fields) + 12) + fields
    return body + struct.pack("<I", zlib.crc32(body))


def journal_text(text):
    return struct.pack("<I", len(text)) + text


def crafted_journal(board, entries):
    """A journal of one run of `board` whose entries are (path, device, inode, record,
    before, after), as anyone who can read a file could write one."""
    data = b"USERMAINT UNDO\r\n" + struct.pack("<I", 2)
    data += journal_item(b"UMJR", struct.pack("<HBBBBBB", 2026, 6, 1, 3, 0, 0, 0)
                         + journal_text(b"1.1") + journal_text(os.fsencode(board)))
    for path, device, inode, number, before, after in entries:
        data += journal_item(b"UMJE", struct.pack("<I", 0) + journal_text(path)
                             + struct.pack("<QQQI", device, inode, number, 128) + before + after)
    return data + journal_item(b"UMJC", struct.pack("<Q", len(entries)))


class UndoTest(BoardTest):
    """--undo-log FILE journals every run and what it changes; --undo FILE gives back the
    newest run not given back yet."""

    def journalled(self):
        files, moment, expected = boards.conference_board()
        d = self.fresh_dir(files)
        journal = os.path.join(self.fresh_dir(), "undo.jnl")
        run = run_in(d, moment, ["--undo-log", journal])
        self.assertEqual(run.status, 0, run.stderr)
        self.assertScreen(run, expected["screen"])
        self.assertLog(d, expected["log"])
        return files, moment, d, journal

    def test_undo_gives_back_every_user_file_and_removes_the_one_the_run_made(self):
        files, moment, d, journal = self.journalled()
        self.assertTrue(read(os.path.dirname(journal), "undo.jnl").startswith(
            b"USERMAINT UNDO\r\n\x02\x00\x00\x00UMJR"))
        self.assertEqual(os.stat(journal).st_mode & 0o777, 0o600)
        self.assertEqual(read(d, "NEW.DAT"), b"", "the run made a missing conference file")
        log = read(d, "maint.log")
        # Started anywhere: the journal names the board.
        run = run_in(self.fresh_dir(), moment, ["--undo", journal])
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stderr, b"")
        self.assertRegex(run.stdout.decode(),
                         r"^usermaint: --undo .*undo.jnl: the run of 1991-03-14 23:05:10: "
                         r"\d+ records given back, 0 left alone, 0 as before, 1 file removed\n$")
        after = snapshot(d)
        for name, data in as_snapshot(files).items():
            if name != b"maint.log":
                self.assertEqual(after[name], data, name)
        self.assertEqual(after[b"maint.log"], log, "the undo adds nothing to maint.log")
        self.assertNotIn(b"NEW.DAT", after)
        again = run_in(d, moment, ["--undo", journal])
        self.assertEqual(again.status, 2)
        self.assertEqual(again.stderr.decode(), "usermaint: --undo %s: no run in it is left to "
                                                "give back; nothing was changed\n" % journal)
        self.assertEqual(snapshot(d), after)

    def test_three_nights_given_back_one_at_a_time(self):
        files, _moment, _expected = boards.conference_board()
        d = self.fresh_dir(files)
        journal = os.path.join(self.fresh_dir(), "nightly.undo")
        nights = ["1991-03-14 23:05:10", "1991-05-02 23:05:10", "1992-08-30 23:05:10"]
        states = [snapshot(d)]
        for night in nights:
            run = run_in(d, night, ["--undo-log", journal])
            self.assertEqual(run.status, 0, run.stderr)
            states.append(snapshot(d))
        self.assertNotEqual(states[2], states[1])
        self.assertNotEqual(states[3], states[2])
        for night in (3, 2, 1):
            with self.subTest(night=night):
                run = run_in(d, nights[-1], ["--undo", journal, "--list"])
                self.assertEqual(run.status, 0, run.stderr)
                last = run.stdout.decode().splitlines()[-1]
                self.assertIn("the run of %s:" % nights[night - 1], last)
                now = snapshot(d)
                want = dict(states[night - 1])
                # maint.log keeps every night's lines.
                want[b"maint.log"] = now[b"maint.log"]
                self.assertEqual(now, want)
        lines = run.stdout.decode().splitlines()
        self.assertIn("removed:    NEW.DAT (made by the run, still empty)", lines)
        self.assertIn("given back: CONF2.DAT record 2", lines, "the record made whole, cut back")
        self.assertEqual(read(d, "CONF2.DAT"), files["CONF2.DAT"])

    def test_list_and_dry_run(self):
        files, moment, d, journal = self.journalled()
        with open(os.path.join(d, "CONF2.DAT"), "r+b") as f:
            f.write(b"BOB, rewritten by the board")
        before = snapshot(d)
        journal_before = read(os.path.dirname(journal), "undo.jnl")
        dry = run_in(d, moment, ["--undo", journal, "--dry-run", "--list"])
        self.assertEqual(dry.status, 0, dry.stderr)
        self.assertEqual(snapshot(d), before, "a dry run writes nothing")
        self.assertEqual(read(os.path.dirname(journal), "undo.jnl"), journal_before)
        lines = dry.stdout.decode().splitlines()
        self.assertIn("left alone: CONF2.DAT record 1 (changed since the run)", lines)
        self.assertIn("removed:    NEW.DAT (made by the run, still empty)", lines)
        self.assertTrue(lines[-1].endswith(", 1 file to remove; nothing was written (dry run)"),
                        lines[-1])
        given = [line for line in lines if line.startswith("given back: ")]
        self.assertGreater(len(given), 3)
        self.assertIn("given back: USERS.DAT record 2", given)
        plain = run_in(d, moment, ["--undo", journal])
        self.assertEqual(plain.status, 0)
        self.assertEqual(plain.stdout.decode().splitlines()[:-1],
                         ["left alone: CONF2.DAT record 1 (changed since the run)"])
        self.assertEqual(read(d, "USERS.DAT"), files["USERS.DAT"])
        self.assertTrue(read(d, "CONF2.DAT").startswith(b"BOB, rewritten by the board"))

    def test_a_crafted_journal_writes_nothing_outside_its_board(self):
        files, moment, _expected = boards.conference_board()
        d = self.fresh_dir(files)
        victim = os.path.join(self.fresh_dir(), "passwd")
        line = b"root:x:0:0:root:/root:/bin/bash\n".ljust(128, b"#")
        with open(victim, "wb") as f:
            f.write(line)
        st = os.stat(victim)
        os.symlink(victim, os.path.join(d, "link.dat"))
        forged = b"root::0:0:root:/root:/bin/bash\n".ljust(128, b"#")
        users = os.stat(os.path.join(d, "USERS.DAT"))
        inside = (b"USERS.DAT", users.st_dev, users.st_ino, 1, BLANK_RECORD,
                  files["USERS.DAT"][:128])
        for label, path in [("up and out", os.fsencode(os.path.relpath(victim, d))),
                            ("absolute", os.fsencode(victim)),
                            ("by a link", b"link.dat")]:
            with self.subTest(label):
                journal = os.path.join(self.fresh_dir(), "crafted.undo")
                with open(journal, "wb") as f:
                    f.write(crafted_journal(d, [inside, (path, st.st_dev, st.st_ino, 1, forged,
                                                         line)]))
                before = snapshot(d)
                run = run_in(d, moment, ["--undo", journal])
                self.assertEqual(run.status, 2)
                self.assertRegex(run.stderr.decode(),
                                 r"^usermaint: --undo .*: the entry at byte \d+ names .*, which "
                                 r"lies outside the board's directory .*; nothing was changed\n$")
                self.assertEqual(read(os.path.dirname(victim), "passwd"), line)
                self.assertEqual(snapshot(d), before, "nothing inside either")

    def test_a_journal_of_another_user_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to give the journal to another user")
        files, moment, d, journal = self.journalled()
        before = snapshot(d)
        for label, owner, mode, why in [
                ("another user's", 65534, 0o600,
                 "it belongs to user 65534, who is neither root nor the board's owner"),
                ("one others may write", 0, 0o622, "its group or other users may write to it")]:
            with self.subTest(label):
                os.chown(journal, owner, -1)
                os.chmod(journal, mode)
                run = run_in(d, moment, ["--undo", journal])
                self.assertEqual(run.status, 2)
                self.assertEqual(run.stderr.decode(), "usermaint: --undo %s: %s; nothing was "
                                                      "changed\n" % (journal, why))
                self.assertEqual(snapshot(d), before)

    def test_as_root_the_undo_takes_the_identity_a_run_in_its_board_takes(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody")
        files, moment, _expected = boards.conference_board()
        d = self.fresh_dir(files)
        journal_dir = self.fresh_dir()
        for path in [d, journal_dir] + [os.path.join(d, name) for name in os.listdir(d)]:
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
        journal = os.path.join(journal_dir, "undo.jnl")
        run = run_in(d, moment, ["--undo-log", journal])
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(os.stat(journal).st_uid, nobody.pw_uid, "written as the board's owner")
        # A user file the board's owner may not write, which root could.
        users = os.path.join(d, "USERS.DAT")
        os.chown(users, 0, 0)
        os.chmod(users, 0o644)
        after_run = read(d, "USERS.DAT")
        undo = run_in(self.fresh_dir(), moment, ["--undo", journal])
        self.assertEqual(undo.status, 2, undo.stdout)
        self.assertIn(b"error 75: Path/File access error (file USERS.DAT)", undo.stderr)
        self.assertEqual(read(d, "USERS.DAT"), after_run)
        # The conference files, newer in the journal and the owner's, were given back first.
        self.assertEqual(read(d, "CONF2.DAT"), files["CONF2.DAT"])
        self.assertIn(b"not given back: USERS.DAT record 2 (the undo stopped first)\n",
                      undo.stdout)

    def test_a_board_directory_that_leads_elsewhere_now_is_refused(self):
        files, moment, d, journal = self.journalled()
        moved = d + ".moved"
        os.rename(d, moved)
        self._dirs.append(moved)
        other = self.fresh_dir(files)
        os.symlink(other, d)
        before = snapshot(other)
        run = run_in(moved, moment, ["--undo", journal])
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stderr.decode(),
                         "usermaint: --undo %s: cannot enter the board's directory %s: it leads "
                         "to %s now; nothing was changed\n" % (journal, d, other))
        self.assertEqual(snapshot(other), before)
        os.remove(d)

    def test_refusals_change_nothing(self):
        files, moment, _expected = boards.conference_board()
        format_one = b"USERMAINT UNDO\r\n\x01\x00\x00\x00" + b"UMJE" + b"\x00" * 300
        for args, extra, message in [
                (["--undo-log", "config.dat"], {},
                 "usermaint: --undo-log config.dat: not an undo journal; nothing was changed"),
                (["--undo-log", "no/such/dir/undo.jnl"], {},
                 "usermaint: --undo-log no/such/dir/undo.jnl: error 76: Path not found; "
                 "nothing was changed"),
                (["--undo-log", "old.undo"], {"old.undo": format_one},
                 "usermaint: --undo-log old.undo: an undo journal in format 1, which does not "
                 "name its runs; this usermaint reads format 2 alone: start a new journal; "
                 "nothing was changed"),
                (["--undo", "old.undo"], {"old.undo": format_one},
                 "usermaint: --undo old.undo: an undo journal in format 1, which does not "
                 "name its runs; this usermaint reads format 2 alone: start a new journal; "
                 "nothing was changed"),
                (["--undo", "missing.jnl"], {},
                 "usermaint: --undo missing.jnl: error 53: File not found (file missing.jnl); "
                 "nothing was changed"),
                (["--undo", "USERS.DAT"], {},
                 "usermaint: --undo USERS.DAT: not an undo journal; nothing was changed")]:
            with self.subTest(args=args):
                d = self.fresh_dir(dict(files, **extra))
                before = snapshot(d)
                run = run_in(d, moment, args)
                self.assertEqual(run.status, 2)
                self.assertEqual(run.stderr.decode(), message + "\n")
                self.assertEqual(snapshot(d), before)


class SteadyStateTest(BoardTest):
    """A record that already holds the bytes a run would write is not written."""

    def test_a_board_brought_in_line_is_left_as_it_is(self):
        files, moment, _expected = boards.conference_board()
        d = self.fresh_dir(files)
        self.assertEqual(run_in(d, moment).status, 0)
        partial = files["CONF2.DAT"]
        self.assertNotEqual(len(partial) % 128, 0)
        self.assertEqual(len(read(d, "CONF2.DAT")), len(partial) + 128 - len(partial) % 128,
                         "the partial last record was written whole")
        before = snapshot(d)
        user_files = [name for name in before if name != b"maint.log" and name != b"config.dat"]
        self.assertGreater(len(user_files), 3)
        old = 978307200 * 10**9  # 1 January 2001
        for name in user_files:
            os.utime(os.path.join(os.fsencode(d), name), ns=(old, old))
        run = run_in(d, moment)
        self.assertEqual(run.status, 0)
        after = snapshot(d)
        for name in user_files:
            self.assertEqual(after[name], before[name], name)
            self.assertEqual(os.stat(os.path.join(os.fsencode(d), name)).st_mtime_ns, old,
                             b"modification time of " + name)


class ScreenGlyphTest(BoardTest):
    """The final screen shows every byte by its glyph, carries out the control bytes of
    the screen table and never lets an escape byte through."""

    def check(self, board):
        files, moment, expected = board
        d = self.fresh_dir(files)
        run = run_in(d, moment)
        self.assertEqual(run.status, expected["status"])
        self.assertEqual(line_feed_warnings_apart(run.stderr)[0], b"")
        if "screen" in expected:
            self.assertScreen(run, expected["screen"])
        for ch in run.screen:
            self.assertFalse(ord(ch) < 32 and ch != "\n" or 0x7F <= ord(ch) < 0xA0,
                             "control character %r in the screen dump" % ch)

    def test_low_bytes_and_control_bytes(self):
        self.check(boards.low_glyph_board())

    def test_bytes_128_to_255(self):
        self.check(boards.high_glyph_board())

    def test_escape_sequences(self):
        self.check(boards.hostile_board())

    def test_line_ends_scroll_the_screen(self):
        self.check(boards.scrolling_board())

    def test_every_search_label_scrolls(self):
        self.check(boards.label_scroll_board())


def timed_snapshot(directory):
    """Every entry below a directory: kind, bytes or link target, size and modification time."""
    result = {}
    base = os.fsencode(directory)
    for root, dirs, files in os.walk(base):
        for name in dirs + files:
            full = os.path.join(root, name)
            st = os.lstat(full)
            if os.path.islink(full):
                data = os.readlink(full)
            elif os.path.isdir(full):
                data = None
            else:
                with open(full, "rb") as handle:
                    data = handle.read()
            result[os.path.relpath(full, base)] = (data, st.st_size, st.st_mtime_ns)
    return result


DRY_LINE = "Dry run: no file was changed."

# The mend that --check and a run suggest for line ends of a line feed alone, as a run joins
# it into its warning line; awk and cat alone, and config.dat keeps its owner and mode.
LF_FIX = ["fix: awk '{sub(/\\r$/,\"\");printf \"%s\\r\\n\",$0}' config.dat >config.new",
          "then: cat config.new >config.dat && rm config.new"]
LF_FIX_JOINED = "; ".join(LF_FIX)


def accepted_by_json_tool(data):
    return subprocess.run([sys.executable, "-m", "json.tool"], input=data,
                          stdout=subprocess.DEVNULL).returncode == 0


def no_control_characters(test, text):
    for ch in text:
        test.assertFalse(ord(ch) < 32 and ch != "\n" or 0x7F <= ord(ch) < 0xA0,
                         "control character %r in the output" % ch)


class DryRunTest(BoardTest):
    def test_the_whole_run_shown_and_nothing_changed(self):
        files, moment, expected = boards.conference_board()
        for args in (["-n"], ["--dry-run"]):
            with self.subTest(args=args):
                d = self.fresh_dir(files)
                before = timed_snapshot(d)
                run = run_in(d, moment, args)
                self.assertEqual(run.status, 0)
                self.assertEqual(run.stderr, b"")
                self.assertEqual(run.screen, screen(expected["screen"]) + DRY_LINE + "\n")
                self.assertEqual(timed_snapshot(d), before)
                self.assertFalse(os.path.exists(os.path.join(d, "maint.log")))
                self.assertFalse(os.path.exists(os.path.join(d, "NEW.DAT")))

    def test_a_run_that_would_stop_meets_the_same_error(self):
        d = self.fresh_dir({"config.dat": standard_config(count=2, paths=("CONF.DAT", "nodir/X")),
                            "USERS.DAT": record(name="NEWUSER", sec_level=0),
                            "CONF.DAT": record(name="GONE", sec_level=1)})
        before = timed_snapshot(d)
        run = run_in(d, MARCH_1991, ["-n"])
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stderr, b"usermaint: run stopped by error 76: Path not found "
                                     b"(file nodir/X)\n")
        self.assertEqual(run.screen, screen(message_screen(
            "Run stopped by error 76: Path not found", "File: nodir/X")) + DRY_LINE + "\n")
        self.assertEqual(timed_snapshot(d), before)


def assert_plain_lines(test, data):
    """Text for people: whole lines, no byte below 32 but their line ends, no byte 127, no
    C1 control."""
    test.assertTrue(data.endswith(b"\n"), data)
    test.assertEqual([b for b in data[:-1] if b < 32 and b != 10 or b == 127], [], data)
    no_control_characters(test, data.decode("utf-8"))


class HostileTextTest(BoardTest):
    """Paths full of line ends, escape sequences and bytes that are no UTF-8 reach standard
    error and the lists escaped; the log keeps their bytes."""

    HOSTILE_DIR = b"no\ndir\r\x1b[31m\x7f\\\xe9\xc2\x9b\t\xe2\x82\xac"
    SHOWN_DIR = "no\\ndir\\r\\x1B[31m\\x7F\\\\\\xE9\\xC2\\x9B\\t\u20ac"

    def test_a_stopped_run_tells_of_the_path_in_one_line(self):
        path = self.HOSTILE_DIR + b"/U.DAT"
        d = self.fresh_dir({"config.dat": config(0, 30, 100, 5, "T", 30, 10, b'"' + path + b'"')})
        run = run_in(d, MARCH_1991)
        self.assertEqual(run.status, 2)
        # the line feed in the path is one of a line alone, as --check warns too
        stop, warnings = line_feed_warnings_apart(run.stderr)
        self.assertEqual(warnings, 1)
        self.assertEqual(stop.decode("utf-8"), "usermaint: run stopped by error 76: Path not "
                         "found (file %s/U.DAT)\n" % self.SHOWN_DIR)
        self.assertEqual(run.stderr.count(b"\n"), 2)
        assert_plain_lines(self, run.stderr)
        self.assertLog(d, HEADER_1991 + ["Run stopped by error 76: Path not found",
                                         b"File: " + path])

    def test_list_and_undo_lines_show_the_paths_escaped(self):
        conference = b"C\x1b[2J\r\n\xff\xc3\xa9.DAT"
        main_path = b"U\x1b]0;t\x07.DAT"
        files = {"config.dat": config(1, 30, 100, 5, "F", 30, 10, b'"' + main_path + b'"',
                                      b'"' + conference + b'"'),
                 main_path: record(name="NEWUSER", sec_level=0, last_on="03-13-91 22:10")
                 + record(name="ANN", sec_level=20, last_on="03-10-91 12:00"),
                 conference: record(name="ANN", sec_level=1) + record(name="GONE", sec_level=1)}
        d = self.fresh_dir(files)
        run = run_in(d, MARCH_1991, ["--list", "--undo-log", "j.undo"])
        self.assertEqual((run.status, run.stderr), (0, b""))
        lines = run.screen.split("\n")[-5:]
        shown_main, shown_conference = "U\\x1B]0;t\\x07.DAT", "C\\x1B[2J\\r\\n\\xFF\u00e9.DAT"
        self.assertEqual(lines[0], shown_main + ' #1 "NEWUSER": purged (a NEWUSER placeholder)')
        self.assertTrue(lines[1].startswith(shown_conference + ' #1 "ANN": updated from '
                                            + shown_main + " #2 ("), lines[1])
        self.assertEqual(lines[2], shown_conference + ' #2 "GONE": blanked (no such user in '
                         + shown_main + ")")
        assert_plain_lines(self, run.stdout)
        undo = run_in(d, MARCH_1991, ["--list", "--undo", "j.undo"])
        self.assertEqual((undo.status, undo.stderr), (0, b""))
        self.assertEqual(undo.screen.split("\n")[:3], [
            "given back: %s record 2" % shown_conference,
            "given back: %s record 1" % shown_conference,
            "given back: %s record 1" % shown_main])
        assert_plain_lines(self, undo.stdout)
        self.assertEqual(snapshot(d), {**as_snapshot(files), b"j.undo": read(d, "j.undo")})


class BlankLimitTest(BoardTest):
    """A main user file cut to one record beside conference files of thousands of names."""

    def board(self):
        users = [record(name="USER %05d" % i, sec_level=20, last_on="03-10-91 12:00",
                        field02="u%d" % i) for i in range(6000)]
        members = [record(name="USER %05d" % i, sec_level=1, field05="conf %d" % i)
                   for i in range(6000)]
        files = {"config.dat": standard_config(count=2, paths=("CONF_A.DAT", "CONF_B.DAT")),
                 "USERS.DAT": users[0],  # a save that failed after the first record
                 "CONF_A.DAT": b"".join(members),
                 "CONF_B.DAT": b"".join(members[:3000:2])}
        return files

    def test_the_limit_stops_the_run_before_any_conference_record_changes(self):
        files = self.board()
        for args, limit in ((["--max-blank=50"], 50), (["--max-blank=50", "--dry-run"], 50),
                            (["--max-blank", "99"], 99)):
            with self.subTest(args=args):
                d = self.fresh_dir(files)
                run = run_in(d, MARCH_1991, args)
                self.assertEqual(run.status, 2)
                # 5,999 of 6,000 is 99.98%: rounded down it reads as the limit 99%, yet above it
                self.assertEqual(run.stderr.decode(),
                                 "usermaint: run stopped by error 90: Too many records to blank "
                                 "(file CONF_A.DAT): would blank 5,999 of 6,000 named records "
                                 "(99%%, rounded down), the limit is %d%%\n" % limit)
                stop = message_screen("Run stopped by error 90: Too many records to blank",
                                      "File: CONF_A.DAT")
                dry = "--dry-run" in args
                self.assertEqual(run.screen, screen(stop) + (DRY_LINE + "\n" if dry else ""))
                after = snapshot(d)
                for name in ("USERS.DAT", "CONF_A.DAT", "CONF_B.DAT"):
                    self.assertEqual(after[name.encode()], files[name], name)
                if dry:
                    self.assertNotIn(b"maint.log", after)
                else:
                    self.assertLog(d, HEADER_1991 + NO_PURGE_TRAILER + [
                        "Run stopped by error 90: Too many records to blank",
                        "File: CONF_A.DAT"])

    def test_without_the_limit_the_run_blanks_them_as_before(self):
        files = self.board()
        for args in ([], ["--max-blank=100"]):
            with self.subTest(args=args):
                d = self.fresh_dir(files)
                run = run_in(d, MARCH_1991, args)
                self.assertEqual((run.status, run.stderr), (0, b""))
                # The one user left keeps its conference records, with its fields.
                kept = bytearray(files["CONF_A.DAT"][:128])
                for offset, width in ((31, 15), (46, 2), (58, 2), (62, 24)):
                    kept[offset:offset + width] = files["USERS.DAT"][offset:offset + width]
                kept = bytes(kept)
                self.assertEqual(read(d, "CONF_A.DAT"), kept + BLANK_RECORD * 5999)
                self.assertEqual(read(d, "CONF_B.DAT"), kept + BLANK_RECORD * 1499)


class ChangeListTest(BoardTest):
    # The conference board's changes, worked out by hand from its records.
    LINES = [
        'USERS.DAT #2 "NEWUSER-7": purged (a NEWUSER placeholder)',
        'CONF2.DAT #1 "BOB": updated from USERS.DAT #3 (level 1 -> 30, level date 03-26-2041'
        ' -> 12-20-1991, new Field02, new Field05)',
        'CONF2.DAT #2 "BOB": updated from USERS.DAT #3 (level 2 -> 30, level date 08-02-1980'
        ' -> 12-20-1991, new Field02, new Field05; partial record made whole)',
        'CONF.DAT #1 "BOB": updated from USERS.DAT #3 (level 1 -> 30, level date 03-26-2041'
        ' -> 12-20-1991, new Field02, new Field05)',
        'CONF.DAT #3 " ": updated from USERS.DAT #2 (level 77 -> -32000, level date 08-06-1982'
        ' -> 01-00-1996, new Field02, new Field05)',
        'CONF.DAT #5 "alice": blanked (no such user in USERS.DAT)',
        'CONF.DAT #6 "ALICE": updated from USERS.DAT #1 (level 4 -> 20, level date 09-25-2008'
        ' -> 03-15-1991, new Field02, new Field05)',
        'CONF.DAT #7 "NEWUSER-7": blanked (no such user in USERS.DAT)',
        'CONF.DAT #8 "ALICE                         !": blanked (no such user in USERS.DAT)',
        'CONF.DAT #9 "CAROL": blanked (no such user in USERS.DAT)',
        "purged 1, demoted 0, conference records updated 5 and blanked 4, in 3 files",
    ]

    def test_every_changed_record_after_the_screen(self):
        files, moment, expected = boards.conference_board()
        d = self.fresh_dir(files)
        run = run_in(d, moment, ["--list"])
        self.assertEqual(run.status, 0)
        self.assertEqual(run.screen, screen(expected["screen"]) + "".join(
            line + "\n" for line in self.LINES))
        self.assertEqual(read(d, "CONF.DAT"), expected["files"]["CONF.DAT"])

    def test_a_dry_run_lists_the_same_and_says_nothing_changed(self):
        files, moment, expected = boards.conference_board()
        d = self.fresh_dir(files)
        run = run_in(d, moment, ["-n", "-l"])
        self.assertEqual(run.screen, screen(expected["screen"]) + "".join(
            line + "\n" for line in self.LINES + [DRY_LINE]))
        self.assertEqual(read(d, "CONF.DAT"), files["CONF.DAT"])

    def test_hostile_names_reach_the_list_as_glyphs(self):
        for board in (boards.hostile_board(), boards.low_glyph_board(), boards.high_glyph_board()):
            files, moment, _ = board
            run = run_in(self.fresh_dir(files), moment, ["--list"])
            no_control_characters(self, run.screen)
            self.assertRegex(run.screen.split("\n")[-2], r"^(purged|no record changed)")


class JsonTest(BoardTest):
    def test_one_document_in_place_of_the_screen(self):
        files, moment, _ = boards.conference_board()
        d = self.fresh_dir(files)
        run = run_in(d, moment, ["--json", "--list"])
        self.assertEqual(run.status, 0)
        self.assertTrue(accepted_by_json_tool(run.stdout))
        document = json.loads(run.stdout)
        self.assertEqual(document["dry_run"], False)
        self.assertEqual(document["config"]["UserFile"], "USERS.DAT")
        self.assertEqual(document["config"]["ConferenceFiles"],
                         ["CONF2.DAT", "CONF.DAT", "NEW.DAT"])
        changes = document["changes"]
        self.assertEqual([(c["file"], c["record"], c["kind"]) for c in changes], [
            ("USERS.DAT", 2, "purged_placeholder"), ("CONF2.DAT", 1, "updated"),
            ("CONF2.DAT", 2, "updated"), ("CONF.DAT", 1, "updated"), ("CONF.DAT", 3, "updated"),
            ("CONF.DAT", 5, "blanked"), ("CONF.DAT", 6, "updated"), ("CONF.DAT", 7, "blanked"),
            ("CONF.DAT", 8, "blanked"), ("CONF.DAT", 9, "blanked")])
        self.assertEqual(changes[1]["before"], {"Field02": "c2-f02         ", "SecLevel": 1,
                                                "Field04": "cccccccccczzcc",
                                                "Field05": "c2-five                 ",
                                                "LevelDate": "03-26-2041"})
        self.assertEqual(changes[1]["main_record"], 3)
        self.assertEqual(changes[2]["made_whole"], True)
        self.assertEqual(document["counts"]["files_changed"], 3)
        self.assertEqual(document["outcome"], {"exit_status": 0, "error": None, "signal": None})

    def test_a_failed_run_tells_its_error(self):
        d = self.fresh_dir({"config.dat": standard_config(user_file="nodir/U.DAT")})
        run = run_in(d, MARCH_1991, ["--json", "--dry-run"])
        self.assertEqual(run.status, 2)
        document = json.loads(run.stdout)
        self.assertEqual(document["dry_run"], True)
        self.assertEqual(document["outcome"]["error"],
                         {"number": 76, "description": "Path not found", "file": "nodir/U.DAT",
                          "file_hex": b"nodir/U.DAT".hex()})
        self.assertNotIn(DRY_LINE.encode(), run.stdout)

    def test_hostile_names_make_valid_documents(self):
        for board in (boards.hostile_board(), boards.low_glyph_board(), boards.high_glyph_board()):
            files, moment, _ = board
            run = run_in(self.fresh_dir(files), moment, ["--json"])
            self.assertTrue(accepted_by_json_tool(run.stdout))
            no_control_characters(self, run.stdout.decode("utf-8"))
            self.assertGreater(len(json.loads(run.stdout)["changes"]), 0)


class CheckTest(BoardTest):
    BOARD = {"USERS.DAT": record(name="ANN", sec_level=20) * 3, "CONF.DAT": record(name="ANN")}

    def test_a_table_of_configurations(self):
        cases = [
            ("clean", standard_config(count=1, paths=("CONF.DAT",)), {}, 0,
             ["UserFile \"USERS.DAT\": 3 records (384 bytes), can be read and written",
              "Log \"maint.log\": missing; the run creates it empty",
              "check: no warnings; a run would start cleanly"]),
            ("missing", None, {}, 2,
             ["config.dat: missing"]),
            ("corrupted", config(1, 30, 100, 5, "T"), {}, 2,
             ["config.dat ends before item 6 (LevelDays)"]),
            ("likely mistakes", config(-2, 0, 100, 200, "t", 30, 10, "USERS.DAT"), {}, 1,
             ["warning: MaxIdleDays 0 is below 1: every user whose last call was before today "
              "is purged",
              "warning: LowerLevel 200 is above UpperLevel 100: only NEWUSER placeholders and "
              "users just demoted can be purged",
              "warning: LogSwitch \"t\" is not exactly \"T\": nothing is logged",
              "warning: ConferenceCount -2 is negative: no conference file is read",
              "check: 4 warnings; a run would start cleanly"]),
            ("too few paths", standard_config(count=2, paths=("CONF.DAT",)), {}, 2,
             ["stop: ConferenceCount 2 is more than the 1 paths config.dat holds: a run does "
              "the purge and conference files 1 to 1, then ends with the message \"Your "
              "configuration file is corrupted,  Please run the\" \"TALDORIN program to create "
              "a new configuration file\""]),
            ("missing directory", standard_config(count=1, paths=("nodir/C.DAT",)), {}, 2,
             ["ConferenceFile 1 \"nodir/C.DAT\": error 76 (Path not found), it cannot be "
              "created",
              "check: no warnings; a run would stop with error 76 (Path not found), file "
              "\"nodir/C.DAT\""]),
            ("directory", standard_config(count=1, paths=("SUB",)), {"SUB": None}, 2,
             ["ConferenceFile 1 \"SUB\": not a regular file: error 75 (Path/File access error)"]),
            ("aliases", standard_config(count=2, paths=("LINK.DAT", "./CONF.DAT")),
             {"CONF.DAT": record(name="ANN") + b"x" * 70}, 1,
             ["warning: ConferenceFile 1 \"LINK.DAT\" is the same file as UserFile "
              "\"USERS.DAT\"",
              "warning: ConferenceFile 2 \"./CONF.DAT\" is not a whole number of records: the "
              "last 70 bytes count as record 2, read with zero bytes after them; a change to "
              "it makes the file whole"]),
        ]
        for label, config_text, extra, status, lines in cases:
            with self.subTest(label):
                files = dict(self.BOARD, **extra)
                if config_text is not None:
                    files["config.dat"] = config_text
                d = self.fresh_dir(files)
                os.symlink("USERS.DAT", os.path.join(d, "LINK.DAT"))
                before = timed_snapshot(d)
                run = run_in(d, MARCH_1991, ["--check"])
                self.assertEqual(run.status, status, run.screen)
                self.assertEqual(run.stderr, b"")
                for line in lines:
                    # --check's lines as made, before they are broken to fit 80 columns
                    whole = re.sub(r"\n {4,}", " ", run.screen).split("\n")
                    self.assertIn(line, whole)
                self.assertEqual(timed_snapshot(d), before)


class PlainWordsTest(BoardTest):
    """A run tells on standard error what it can see wrong in config.dat's bytes, after its
    screen, and words each stop in its own figures; the screen, the files, the log and the
    exit status are those of the run without them."""

    USER = record(name="ALICE", sec_level=20, last_on="03-10-91 12:00")
    CONF = record(name="ALICE", sec_level=1)

    def warned_run(self, text, args=()):
        d = self.fresh_dir({"config.dat": text, "USERS.DAT": self.USER, "CONF.DAT": self.CONF})
        run = run_in(d, MARCH_1991, args)
        return d, run

    def test_the_mistakes_in_config_dat_are_said_after_the_screen(self):
        crlf = standard_config(log="F", count=1, paths=("CONF.DAT",))
        cases = [
            ("byte-order mark", b"\xef\xbb\xbf" + crlf,
             "begins with a UTF-8 byte-order mark (bytes EF BB BF), which the reader takes as "
             "part of item 1 (ConferenceCount), which then holds no number and reads as 0: no "
             "conference file is brought in line; save config.dat as plain text, without the "
             "mark"),
            ("a text for a number", config(1, "thirty", 100, 5, "F", 30, 10, "USERS.DAT",
                                           "CONF.DAT"),
             'item 2 (MaxIdleDays) holds "thirty", a text where a number is expected: it reads '
             "as 0; an item above it may be missing, or split by a blank or a comma"),
            ("a tab after the path",
             standard_config(log="F").replace(b"USERS.DAT", b"USERS.DAT\t"),
             'UserFile "USERS.DAT\\t" ends in blanks or tabs that the run keeps as part of the '
             "path, so it opens (or creates) a file of that name; remove them, or put the path "
             "in double quotes if they are meant"),
        ]
        for label, text, warning in cases:
            for args in ([], ["--dry-run"], ["--list"]):
                with self.subTest(label, args=args):
                    d, run = self.warned_run(text, args)
                    self.assertEqual(run.status, 0)
                    self.assertEqual(run.stderr.decode(), "usermaint: warning: config.dat: "
                                     + warning + " (see usermaint --check)\n")
                    # the screen is the run's own: the farewell, then --list's or the dry
                    # run's lines; nothing of the warning on standard output
                    self.assertIn(FAREWELL + "\n", run.screen)
                    self.assertNotIn("warning", run.screen)

    def test_a_clean_config_dat_says_nothing(self):
        d, run = self.warned_run(standard_config(log="F", count=1, paths=("CONF.DAT",)))
        self.assertEqual((run.status, run.stderr), (0, b""))

    def test_a_main_user_file_without_records(self):
        d = self.fresh_dir({"config.dat": standard_config(log="F", count=1, paths=("CONF.DAT",)),
                            "USERS.DAT": b"", "CONF.DAT": self.CONF})
        run = run_in(d, MARCH_1991)
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stderr, b"usermaint: run stopped by error 53: File not found "
                                     b"(file USERS.DAT): USERS.DAT holds no records "
                                     b"(see usermaint --check)\n")
        self.assertScreen(run, message_screen("Run stopped by error 53: File not found",
                                              "File: USERS.DAT"))

    def test_the_suggested_mend_of_line_ends_needs_only_awk_and_cat(self):
        text = standard_config(log="F", count=1, paths=("CONF.DAT",))
        d, run = self.warned_run(text.replace(b"\r\n", b"\n"))
        os.chmod(os.path.join(d, "config.dat"), 0o640)
        inode = os.stat(os.path.join(d, "config.dat")).st_ino
        check = run_in(d, MARCH_1991, ["--check"])
        mend = [line.split(": ", 1)[1] for line in check.screen.split("\n")
                if line.startswith(("  fix: ", "  then: "))]
        self.assertEqual(mend, [line.split(": ", 1)[1] for line in LF_FIX])
        subprocess.run(["sh", "-c", " && ".join(mend)], cwd=d, check=True,
                       env={"PATH": "/usr/bin:/bin"})
        config_dat = os.path.join(d, "config.dat")
        self.assertEqual(read(d, "config.dat"), text)
        self.assertEqual((os.stat(config_dat).st_ino, os.stat(config_dat).st_mode & 0o777),
                         (inode, 0o640))
        self.assertFalse(os.path.exists(os.path.join(d, "config.new")))
        self.assertEqual((run_in(d, MARCH_1991).stderr), b"")

if __name__ == "__main__":
    main()
