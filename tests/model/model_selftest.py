#!/usr/bin/env python3
"""Checks of the reference model against the worked examples and edge cases
of the system's documented behaviour, so that the model can be trusted as the
other side of the differential test."""

import os
import struct
import sys
import tempfile
import unittest
from fractions import Fraction

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import boardkit  # noqa: E402
import usermaint_model as um  # noqa: E402
from boardkit import config  # noqa: E402


def record(name=b"", sec_level=0, last_on=b"01-01-91 00:00", level_date=b"  ", fill=b" "):
    """A user record of these checks, which call last on 1 January 1991 unless told."""
    return boardkit.record(name, sec_level, last_on, level_date, fill=fill)


class Board:
    """A scratch board directory for one model run."""

    def __init__(self, files):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        boardkit.write_files(self.dir, files)

    def run(self, when):
        return um.run_board(self.dir, when)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.lexists(os.path.join(self.dir, name))

    def close(self):
        self.tmp.cleanup()


def screen_rows(result):
    return result.stdout.decode("utf-8").split("\n")[:-1]


class WorkedLogExample(unittest.TestCase):
    def test_log_example_byte_for_byte(self):
        users = record(b"NEWUSER", 0, b"03-13-91 22:10") + record(
            b"SAMPLE CALLER", 10, b"11-02-90 19:45"
        )
        b = Board(
            {"config.dat": config(0, 60, 100, 5, "T", 30, 10, "users.dat"), "users.dat": users}
        )
        try:
            res = b.run((1991, 3, 14, 23, 5, 10, 0))
            self.assertEqual(res.exit_status, 0)
            expected = (
                b"Maintainance run as of 23:05:10 on 03-14-1991\r\n"
                b" \r\n"
                b"       Users Name                      Sec  Last date on\r\n"
                b" \r\n"
                b"   1:  NEWUSER                          0   03-13-91 22:10\r\n"
                b"   2:  SAMPLE CALLER                    10   11-02-90 19:45\r\n"
                b" \r\n"
                b"End of maintainance run,    2: inactive users deleted\r\n"
                b"\r\n"
            )
            self.assertEqual(b.read("maint.log"), expected)
            self.assertEqual(b.read("users.dat"), um.BLANK_RECORD * 2)
            rows = screen_rows(res)
            self.assertEqual(rows[0], um.TITLE_LINE.decode())
            self.assertEqual(rows[1], um.VERSION_LINE.decode())
            self.assertEqual(rows[2], "")
            self.assertEqual(rows[21], "Thank you for using this program")
            self.assertEqual(len(rows), 22)
            self.assertEqual(res.stderr, b"")
        finally:
            b.close()

    def test_no_purge_block_and_append_over_ctrl_z(self):
        old = b"earlier run\r\n" + b"x" * 20 + b"\x1a" + b"y" * 300
        tail_marker = b"A" * 200 + b"\x1aZZ"
        for existing, start in ((old, len(old)), (tail_marker, 200), (b"abc\x1a", 3)):
            b = Board(
                {
                    "config.dat": config(0, 60, 100, 5, "T", 30, 10, "users.dat"),
                    "users.dat": record(b"ACTIVE", 20, b"03-10-91 10:00"),
                    "maint.log": existing,
                }
            )
            try:
                self.assertEqual(b.run((1991, 3, 14, 8, 0, 0, 0)).exit_status, 0)
                block = (
                    b"Maintainance run as of 08:00:00 on 03-14-1991\r\n \r\n"
                    + um.LOG_TITLE
                    + b"\r\n \r\nNo users were deleted\r\n \r\n"
                )
                got = b.read("maint.log")
                self.assertEqual(got[:start], existing[:start])
                self.assertEqual(got[start : start + len(block)], block)
                self.assertEqual(got[start + len(block) :], existing[start + len(block) :])
            finally:
                b.close()

    def test_log_labels(self):
        cases = {
            1: b"   1:",
            9: b"   9:",
            10: b"  10:",
            99: b"  99:",
            100: b" 100:",
            1000: b" 1000:",
            70000: b" 70000:",
        }
        for p, label in cases.items():
            self.assertEqual(um.log_label(p), label)


class Calendar(unittest.TestCase):
    def run_at(self, date_text):
        m, d, y = (int(x) for x in date_text.split("-"))
        r = um.Run(".", (y, m, d, 12, 0, 0, 0))
        r.read_today()
        return r

    def test_today(self):
        for text, doy, yt in (
            ("01-10-1992", 10, b"92"),
            ("03-15-1992", 74, b"92"),
            ("07-15-1991", 196, b"91"),
            ("12-31-1991", 365, b"91"),
            ("02-29-1992", 60, b"92"),
            ("03-01-1992", 60, b"92"),
            ("01-05-2000", 5, b"00"),
        ):
            r = self.run_at(text)
            self.assertEqual((r.today_doy, r.today_year_text), (doy, yt), text)

    def test_idle_days(self):
        cases = [
            ("03-15-1992", b"01-20-92 14:05", 54),
            ("03-15-1992", b"03-15-92 08:00", 0),
            ("03-15-1992", b"04-01-92 08:00", -17),
            ("03-15-1992", b"11-30-91 09:00", 105),
            ("03-15-1992", b"11-30-88 09:00", 105),
            ("01-10-1992", b"12-31-91 23:59", 10),
            ("01-10-1992", b"12-31-89 23:59", 10),
            # year texts that compare below today's: the 1980-2079 reading
            ("01-05-2000", b"12-31-99 10:00", 5),
            ("06-01-2026", b"06-01-98 10:00", 365),
            ("06-01-2026", b"01-01-27 10:00", None),
            ("06-01-2026", b"01-01-79 10:00", None),
            ("06-01-2026", b"01-01-9a 10:00", None),
            ("06-01-2026", b"01-01-25 10:00", 516),
            # a month text that is no month: unknown
            ("06-01-2026", b"13-01-25 10:00", None),
            ("06-01-2026", b"1-01-25 10:00", None),
            ("06-01-2026", b"00-01-26 10:00", None),
            # odd day texts are read by their value
            ("06-01-2026", b"06- 7-26 10:00", 152 - 158),
            ("06-01-2026", b"06-7 -26 10:00", 152 - 158),
            ("06-01-2026", b"06-\x00\x00-26 10:00", 152 - 151),
            ("06-01-2026", b"06-.5-26 10:00", 1),
            ("06-01-2026", b"06-2.-26 10:00", -1),
        ]
        for today, last_on, idle in cases:
            self.assertEqual(self.run_at(today).idle_days(last_on), idle, (today, last_on))

    def test_idle_days_type_mismatch_only_when_evaluated(self):
        r = self.run_at("06-01-2026")
        with self.assertRaises(um.RunError) as cm:
            r.idle_days(b"06-.%-26 10:00")
        self.assertEqual(cm.exception.number, 13)
        self.assertIsNone(r.idle_days(b"13-.%-26 10:00"))
        self.assertIsNone(r.idle_days(b"06-.%-27 10:00"))

    def test_level_dates(self):
        self.assertEqual(um.decode_level_date(0x16, 0x6F), (1991, 3, 15))
        self.assertEqual(um.decode_level_date(0x17, 0x94), (1991, 12, 20))
        self.assertEqual(um.decode_level_date(0x14, 0xC1), (1990, 6, 1))
        self.assertEqual(um.decode_level_date(0, 0), (1980, 0, 0))
        self.assertEqual(um.decode_level_date(0x20, 0x20), (1996, 1, 0))

    def test_elapsed_days(self):
        for ld, today, elapsed in (
            ((0x16, 0x6F), "04-14-1991", 30),
            ((0x16, 0x6F), "04-15-1991", 31),
            ((0x17, 0x94), "01-10-1992", 21),
            ((0x14, 0xC1), "06-01-1992", 730),
            ((0x14, 0xC1), "06-01-1993", 1096),
            ((0x14, 0xC1), "06-01-1989", -365),
            ((0x14, 0xC1), "06-01-1996", 2192),
        ):
            self.assertEqual(self.run_at(today).elapsed_days(*ld), elapsed, (ld, today))
        for month_byte in ((0x14, 0x01), (0x15, 0xA1), (0x15, 0xE1)):
            self.assertIsNone(self.run_at("06-01-1992").elapsed_days(*month_byte))

    def test_elapsed_days_overflow_at_ninety_years(self):
        r = self.run_at("06-01-1991")
        year_2080 = (2080 - 1980) * 2
        self.assertIsInstance(r.elapsed_days(year_2080, 0x21), int)  # 89 years
        with self.assertRaises(um.RunError) as cm:
            r.elapsed_days(year_2080 + 2, 0x21)  # 90 years
        self.assertEqual(cm.exception.number, 6)


class RecordRules(unittest.TestCase):
    def test_record_count(self):
        for length, count in (
            (0, 0),
            (64, 0),
            (65, 1),
            (127, 1),
            (128, 1),
            (192, 2),
            (320, 2),
            (448, 4),
            (128 * 70000 + 64, 70000),
        ):
            self.assertEqual(um.record_count(length), count, length)

    def test_blank_record(self):
        b = um.BLANK_RECORD
        self.assertEqual(len(b), 128)
        self.assertEqual(b[0], 0)
        self.assertEqual(b[46:48], b"\x00\x83")
        self.assertEqual(um.sec_level(b), -32000)
        self.assertEqual(b[105:119], b"01-01-80 00:00")
        rest = b[1:46] + b[48:105] + b[119:]
        self.assertEqual(rest, b" " * len(rest))

    def test_partial_record_read_and_write(self):
        b = Board({"u": b"X" * 100})
        try:
            fd = os.open(b.dir, os.O_RDONLY)
            f = um.RecordFile(fd, b"u")
            self.assertEqual(f.record_count(), 1)
            self.assertEqual(bytes(f.read_next()), b"X" * 100 + b"\x00" * 28)
            self.assertEqual(bytes(f.read_next()), b"\x00" * 128)
            f.write_at(1, um.BLANK_RECORD)
            self.assertEqual(f.next_record, 2)
            f.close()
            os.close(fd)
            self.assertEqual(b.read("u"), um.BLANK_RECORD)
        finally:
            b.close()


class ScreenRules(unittest.TestCase):
    def test_fit_rule_at_column_ten(self):
        s = um.Screen()
        s.locate(10, 10)
        s.print_line(b"a" * 72)
        self.assertEqual(s.row_bytes(10), b" " * 80)
        self.assertEqual(s.row_bytes(11), b"a" * 72 + b" " * 8)
        self.assertEqual((s.row, s.col), (12, 1))
        s = um.Screen()
        s.locate(10, 10)
        s.print_line(b"b" * 71)
        self.assertEqual(s.row_bytes(10), b" " * 9 + b"b" * 71)
        self.assertEqual((s.row, s.col), (11, 1))

    def test_long_text_from_column_one_wraps(self):
        s = um.Screen()
        s.locate(3, 1)
        s.print_text(b"c" * 85)
        self.assertEqual(s.row_bytes(3), b"c" * 80)
        self.assertEqual(s.row_bytes(4)[:6], b"ccccc ")
        self.assertEqual((s.row, s.col), (4, 6))

    def test_number_line(self):
        s = um.Screen()
        s.locate(10, 25)
        s.print_number_line(0)
        self.assertEqual(s.row_bytes(10)[24:27], b" 0 ")
        self.assertEqual((s.row, s.col), (11, 1))
        self.assertEqual(um.number_text(-5), b"-5")
        self.assertEqual(um.number_text(5), b" 5")
        self.assertEqual(um.number_text(32767), b" 32767")
        self.assertEqual(um.number_text(-32768), b"-32768")
        # the fit rule counts the trailing blank: 2 digits + 2 at column 78
        s.locate(5, 78)
        s.print_number_line(10)
        self.assertEqual(s.row_bytes(5), b" " * 80)
        self.assertEqual(s.row_bytes(6)[:4], b" 10 ")

    def test_scrolling(self):
        s = um.Screen()
        s.locate(1, 1)
        s.print_line(b"top")
        s.locate(24, 1)
        s.print_line(b"bottom")
        self.assertEqual(s.row_bytes(1)[:3], b"   ")
        self.assertEqual(s.row_bytes(23)[:6], b"bottom")
        self.assertEqual(s.row_bytes(24), b" " * 80)
        self.assertEqual((s.row, s.col), (24, 1))

    def test_control_bytes(self):
        s = um.Screen()
        s.locate(3, 3)
        s.print_text(b"a\tb\x07c\x00d")
        self.assertEqual(s.row_bytes(3)[:14], b"  a     bc\x00d  ")
        s.print_text(b"\x0b")
        self.assertEqual((s.row, s.col), (1, 1))
        s.print_text(b"\x1d\x1e")
        self.assertEqual((s.row, s.col), (1, 1))
        s.locate(24, 80)
        s.print_text(b"\x1c")
        s.print_text(b"\x1f")
        self.assertEqual((s.row, s.col), (24, 80))
        # the fit rule counts control bytes too: two bytes at column 80
        s.locate(24, 80)
        s.print_text(b"\x1c\x1f")
        self.assertEqual((s.row, s.col), (24, 2))
        s.locate(5, 80)
        s.print_text(b"\x1c")
        self.assertEqual((s.row, s.col), (6, 1))
        s.print_text(b"\x1d")
        self.assertEqual((s.row, s.col), (5, 80))
        s.locate(5, 1)
        s.print_text(b"xy\x0c")
        self.assertEqual(s.row_bytes(5), b" " * 80)
        self.assertEqual((s.row, s.col), (1, 1))

    def test_text_ending_in_column_80_then_line_end(self):
        s = um.Screen()
        s.locate(7, 71)
        s.print_line(b"0123456789")
        self.assertEqual((s.row, s.col), (8, 1))
        s.locate(7, 71)
        s.print_text(b"0123456789")
        self.assertEqual(s.col, 81)
        s.print_text(b"Z")
        self.assertEqual(s.row_bytes(8)[:1], b"Z")

    def test_dump(self):
        s = um.Screen()
        self.assertEqual(s.dump(), b"")
        s.locate(2, 3)
        s.print_text(b"\x00\x01\x7f\xff\xb0  \x00")
        self.assertEqual(s.dump(), "\n   \u263a\u2302\u00a0\u2591\n".encode())
        s.locate(2, 1)
        s.print_text(b"\x00")
        self.assertEqual(s.dump().decode()[1:3], "  ")


class ValueText(unittest.TestCase):
    def test_examples(self):
        for text, value in (
            (b"07", 7),
            (b" 7", 7),
            (b"7 ", 7),
            (b"  ", 0),
            (b"\x00\x00", 0),
            (b"1\x00", 1),
            (b"", 0),
            (b"-1", -1),
            (b".5", Fraction(1, 2)),
            (b"1E", 1),
            (b"1.", 1),
            (b"2.5", Fraction(5, 2)),
            (b"&H1F", 31),
            (b"&h1f", 31),
            (b"&O17", 15),
            (b"&17", 15),
            (b"&H 5", 0),
            (b"1E2", 100),
            (b"1d-1", Fraction(1, 10)),
            (b"1 2", 12),
            (b"\r\n5", 5),
            (b"12%", 12),
            (b"12&", 12),
            (b"1.5!", Fraction(3, 2)),
            (b"1.5#", Fraction(3, 2)),
            (b"abc", 0),
            (b"60x", 60),
        ):
            self.assertEqual(um.text_value(text), value, text)

    def test_type_mismatch(self):
        for text in (b".%", b"1.5%", b"1E2%", b"40000%", b"1.5&", b"&H8000%"):
            with self.assertRaises(um.RunError) as cm:
                um.text_value(text)
            self.assertEqual(cm.exception.number, 13, text)

    def test_exact_values(self):
        zeros = b"0" * 3000
        for text, v in ((b"2.50000000000000000001", 3), (b"0.50000000000000001", 1),
                        (b"1.4999999999999999999", 1), (b"32767.49999999999999999", 32767),
                        (b"-32768.5" + zeros, -32768), (b"25" + zeros + b"1E-3002", 3),
                        (b"0." + zeros + b"1E3005", 10000), (b"1E-99999999999999999999", 0)):
            self.assertEqual(um.to_int16(um.text_value(text)), v, text[:40])
        for text in (b"32767.5000000000000000001", b"-32768.50000000000000001", b"1" + zeros):
            with self.assertRaises(um.RunError) as cm:
                um.to_int16(um.text_value(text))
            self.assertEqual(cm.exception.number, 6)

    def test_integer_conversion(self):
        for x, v in ((0.5, 0), (1.5, 2), (2.5, 2), (-2.5, -2), (3.5, 4), (32767, 32767)):
            self.assertEqual(um.to_int16(Fraction(x)), v)
        self.assertEqual(um.to_int16(Fraction(-65537, 2)), -32768)
        for x in (32767.5, -32768.6, 10**20):
            with self.assertRaises(um.RunError) as cm:
                um.to_int16(Fraction(x))
            self.assertEqual(cm.exception.number, 6)
        self.assertEqual(um.to_int16(Fraction(-32768)), -32768)

    def test_time_text(self):
        self.assertEqual(um.Clock((1991, 1, 1, 10, 15, 30, 50)).time_text(), b"10:15:31")
        self.assertEqual(um.Clock((1991, 1, 1, 10, 59, 59, 70)).time_text(), b"11:00:00")
        self.assertEqual(um.Clock((1991, 1, 1, 23, 59, 59, 50)).time_text(), b"24:00:00")
        self.assertEqual(um.Clock((1991, 1, 1, 23, 59, 59, 49)).time_text(), b"23:59:59")
        self.assertEqual(um.Clock((1992, 3, 5, 0, 0, 0, 0)).date_text(), b"03-05-1992")

    def test_compare_and_trim(self):
        self.assertNotEqual(um.compare_text(b"T", b"t"), 0)
        self.assertEqual(um.compare_text(b"0", b"00"), -1)
        self.assertEqual(um.compare_text(bytes([200]), bytes([50])), 1)
        self.assertEqual(um.trim_left(b"   7"), b"7")
        self.assertEqual(um.trim_left(b"   "), b"")


class ConfigReading(unittest.TestCase):
    def items(self, data, kinds):
        r = um.ConfigReader(data)
        return [r.read_integer() if k == "i" else r.read_text() for k in kinds]

    def test_rules(self):
        self.assertEqual(self.items(b"1,2\r\n3\r\n", "iii"), [1, 2, 3])
        self.assertEqual(self.items(b"\r\n5\r\n", "ii"), [0, 5])
        self.assertEqual(self.items(b"T   \r\n\"T\"\r\nt\r\n", "ttt"), [b"T", b"T", b"t"])
        self.assertEqual(self.items(b"   a,b\r\n\" a,b \"\r\n", "ttt"), [b"a", b"b", b" a,b "])
        self.assertEqual(self.items(b"60 word\r\n", "it"), [60, b"word"])
        self.assertEqual(self.items(b"2.5\r\n3.5\r\nabc\r\n", "iii"), [2, 4, 0])
        self.assertEqual(self.items(b"2\n90\r\n7\r\n", "ii"), [290, 7])
        # a CR right after a lone LF is dropped and does not end the item
        self.assertEqual(self.items(b"2\n90\n\r\n7\r\n5\r\n", "ii"), [2907, 5])
        self.assertEqual(self.items(b"\"x\"  ,y\r\n", "tt"), [b"x", b"y"])
        self.assertEqual(self.items(b"\"x\" z\r\n", "tt"), [b"x", b"z"])
        self.assertEqual(self.items(b"1\x002\r\n\ta b  \r\n", "it"), [12, b"a b"])
        self.assertEqual(self.items(b"\"a\r\nb", "t"), [b"a\r\nb"])
        self.assertEqual(self.items(b"\"5\"\r\n", "i"), [0])
        # blanks are skipped only before the first other byte: after a leading
        # tab (removed) or a zero byte or line feed (dropped) a blank stays
        self.assertEqual(self.items(b"\x00 T\r\n\t T\r\n\n \tT \r\nT\t\r\n", "tttt"),
                         [b" T", b" T", b" \tT", b"T\t"])
        self.assertEqual(self.items(b"\t\tT\r\n\n\r USERS\r\n \t \r\n\x00\tU  \r\n", "tttt"),
                         [b"T", b" USERS", b"", b"U"])
        # an integer item ends at that blank, and what follows is the next item
        self.assertEqual(self.items(b"\t 5,7\r\n", "iii"), [0, 5, 7])
        # a lone line feed before the end of the file still starts an item
        self.assertEqual(self.items(b"a\r\n\n", "tt"), [b"a", b""])
        with self.assertRaises(um.CorruptConfig):
            self.items(b"1\r\n2\x1a3\r\n", "iii")
        with self.assertRaises(um.CorruptConfig):
            self.items(b"1\r\n   ", "ii")
        with self.assertRaises(um.RunError) as cm:
            self.items(b"99999\r\n", "i")
        self.assertEqual(cm.exception.number, 6)


class WholeRuns(unittest.TestCase):
    when = (1991, 3, 14, 12, 0, 0, 0)

    def test_no_config(self):
        b = Board({})
        try:
            res = b.run(self.when)
            self.assertEqual(res.exit_status, 1)
            self.assertEqual(
                screen_rows(res),
                ["", "", "", "", "    " + um.NO_CONFIG_1.decode(), "    " + um.NO_CONFIG_2.decode()],
            )
            self.assertEqual(os.listdir(b.dir), [])
        finally:
            b.close()

    def test_seven_items(self):
        b = Board({"config.dat": config(0, 60, 100, 5, "T", 30, 10)})
        try:
            res = b.run(self.when)
            self.assertEqual(res.exit_status, 1)
            rows = screen_rows(res)
            self.assertEqual(rows[4], "    " + um.CORRUPT_1.decode())
            self.assertEqual(rows[5], "    " + um.CORRUPT_2.decode())
            self.assertEqual(len(rows), 6)
            self.assertEqual(sorted(os.listdir(b.dir)), ["config.dat"])
        finally:
            b.close()

    def test_config_overflow_stops(self):
        b = Board({"config.dat": config(0, 99999, 100, 5, "T", 30, 10, "users.dat")})
        try:
            res = b.run(self.when)
            self.assertEqual(res.exit_status, 2)
            rows = screen_rows(res)
            self.assertEqual(rows[4], "    Run stopped by error 6: Overflow")
            self.assertEqual(rows[5], "    File: config.dat")
            self.assertEqual(sorted(os.listdir(b.dir)), ["config.dat"])
            self.assertNotEqual(res.stderr, b"")
        finally:
            b.close()

    def test_file_errors(self):
        os.makedirs("/tmp", exist_ok=True)
        for user_file, number in (
            (b"nodir/users.dat", 76),
            (b"adir", 75),
            (b'""', 52),
            (b"x" * 300, 64),
        ):
            b = Board({"config.dat": config(0, 60, 100, 5, "T", 30, 10, user_file)})
            os.mkdir(os.path.join(b.dir, "adir"))
            try:
                res = b.run(self.when)
                self.assertEqual(res.exit_status, 2, user_file)
                rows = screen_rows(res)
                desc = um.ERROR_TEXT[number]
                self.assertEqual(rows[4], "    Run stopped by error %d: %s" % (number, desc))
                log = b.read("maint.log")
                shown = b"" if user_file == b'""' else user_file
                self.assertTrue(
                    log.endswith(
                        b"\r\n \r\nRun stopped by error %d: %s\r\nFile: %s\r\n"
                        % (number, desc.encode(), shown)
                    ),
                    log,
                )
            finally:
                b.close()

    def test_long_items_read_as_written(self):
        cap = um.SHOWN_ITEM_LIMIT
        users = record(b"NEWUSER", 0, b"03-13-91 22:10")
        long_path = b"users.dat" + b" " * cap + b"X"
        # (LogSwitch, UserFile, exit status, log written, users.dat purged)
        cases = (
            (b"T" + b" " * cap + b"X", b"users.dat", 0, False, True),
            (b"T" + b" " * (2 * cap), b"users.dat", 0, True, True),
            (b"\t" * cap + b"T", b"\t" * cap + b"users.dat", 0, True, True),
            (b"F", long_path, 2, False, False),
        )
        for switch, path, status, logs, purged in cases:
            b = Board({"config.dat": config(0, 60, 100, 5, switch, 30, 10, path),
                       "users.dat": users})
            try:
                res = b.run(self.when)
                self.assertEqual(res.exit_status, status)
                self.assertEqual(b.exists("maint.log"), logs)
                self.assertEqual(b.read("users.dat"), um.BLANK_RECORD if purged else users)
                if status == 2:
                    self.assertEqual(res.stderr, b"usermaint: run stopped by error 64: Bad file "
                                     b"name (file " + long_path[:cap] + b")\n")
            finally:
                b.close()

    def test_purge_rules_table(self):
        # MaxIdleDays 30, UpperLevel 50, LowerLevel 10, LevelDays 30, ExpiredLevel 20;
        # today 03-14-1991, day of year 73.
        old = b"01-01-91 10:00"  # 72 days idle
        fresh = b"03-01-91 10:00"  # 13 days idle
        expired = bytes([0x16, 0x21])  # 1991-01-01: 72 days elapsed
        current = bytes([0x16, 0x6E])  # 1991-03-14: 0 days elapsed
        rows = [
            (record(b"NEWUSER2", 99, fresh, expired), "purged"),
            (record(b"HIGH", 60, old, current), "kept"),
            (record(b"HIGH EXPIRED IDLE", 60, old, expired), "demoted+purged"),
            (record(b"HIGH EXPIRED FRESH", 60, fresh, expired), "demoted"),
            (record(b"LOW", 5, old), "kept"),
            (record(b"", 20, old), "kept"),
            (record(b"", 60, old, expired), "demoted"),
            (record(b"MID IDLE", 20, old), "purged"),
            (record(b"MID FRESH", 20, fresh), "kept"),
            (record(b"HIGH BAD MONTH", 60, old, bytes([0x15, 0xA1])), "kept"),
            (record(b" NEWUSER", 20, fresh), "kept"),
            (record(b"newuser", 20, fresh), "kept"),
            (um.BLANK_RECORD, "kept"),
        ]
        data = b"".join(r for r, _ in rows)
        b = Board(
            {
                "config.dat": config(0, 30, 50, 10, "T", 30, 20, "users.dat"),
                "users.dat": data,
            }
        )
        try:
            self.assertEqual(b.run(self.when).exit_status, 0)
            out = b.read("users.dat")
            for i, (rec, outcome) in enumerate(rows):
                got = out[i * 128 : (i + 1) * 128]
                if outcome in ("purged", "demoted+purged"):
                    self.assertEqual(got, um.BLANK_RECORD, i)
                elif outcome == "demoted":
                    want = bytearray(rec)
                    struct.pack_into("<h", want, 46, 20)
                    self.assertEqual(got, bytes(want), i)
                else:
                    self.assertEqual(got, rec, i)
            log = b.read("maint.log").split(b"\r\n")
            self.assertEqual(log[4][7:15], b"NEWUSER2")
            self.assertEqual(log[5][7:24] + log[5][38:42], b"HIGH EXPIRED IDLE" + b"  20")
            self.assertEqual(log[6][7:15], b"MID IDLE")
            self.assertEqual(log[8], b"End of maintainance run,    3: inactive users deleted")
        finally:
            b.close()

    def test_conference_pass(self):
        main = (
            record(b"ALICE", 30, b"03-10-91 10:00", b"\x16\x6e", fill=b"a")
            + record(b"ALICE", 40, b"03-10-91 10:00", b"\x16\x6f", fill=b"b")
            + record(b"NEWUSER", 0, b"03-10-91 10:00")
        )
        conf = (
            record(b"ALICE", 1, b"xx", b"zz", fill=b"c")
            + record(b"alice", 1, fill=b"c")
            + record(b"", 1, fill=b"c")
            + record(b" deleted user", 1, fill=b"c")
            + um.BLANK_RECORD
            + record(b"NEWUSER", 1, fill=b"c")
        )
        b = Board(
            {
                "config.dat": config(2, 60, 100, 5, "F", 30, 10, "users.dat", "conf.dat", "nope.dat"),
                "users.dat": main,
                "conf.dat": conf + b"c" * 70,
            }
        )
        try:
            res = b.run(self.when)
            self.assertEqual(res.exit_status, 0)
            out = b.read("conf.dat")
            self.assertEqual(len(out), 7 * 128)
            r1 = bytearray(conf[0:128])
            for lo, hi in ((31, 48), (58, 60), (62, 86)):
                r1[lo:hi] = main[lo:hi]
            self.assertEqual(out[0:128], bytes(r1))
            self.assertEqual(out[128:256], um.BLANK_RECORD)
            self.assertEqual(out[256:512], conf[256:512])
            # the blanked main record matches the blank conference record
            self.assertEqual(out[512:640], um.BLANK_RECORD)
            self.assertEqual(out[640:768], um.BLANK_RECORD)
            self.assertEqual(out[768:], um.BLANK_RECORD)
            self.assertEqual(b.read("nope.dat"), b"")
            rows = screen_rows(res)
            self.assertEqual(rows[2], "")
            # conference nope.dat has no records: row 10 stays as conf.dat left it
            self.assertTrue(rows[9].startswith(" " * 9 + "Processing record 7    of 7    in file conf.dat"), rows[9])
            self.assertTrue(rows[11].startswith(" " * 9 + "Processing record 3    of 3    in file users.dat"), rows[11])
            self.assertEqual(rows[13], " " * 9 + "Searching for: " + "c" * 31)
            # the last match was the blank record: its zero byte shows as a blank
            self.assertEqual(rows[15], " " * 9 + "Last user updated:")
        finally:
            b.close()

    def test_missing_conference_path_is_corrupt(self):
        b = Board(
            {
                "config.dat": config(3, 60, 100, 5, "T", 30, 10, "users.dat", "c1", "c2"),
                "users.dat": record(b"BOB", 20, b"03-10-91 10:00"),
            }
        )
        try:
            res = b.run(self.when)
            self.assertEqual(res.exit_status, 1)
            self.assertEqual(b.read("c1"), b"")
            self.assertEqual(b.read("c2"), b"")
            self.assertTrue(b.read("maint.log").endswith(b"No users were deleted\r\n \r\n"))
        finally:
            b.close()

    def test_main_file_without_records_stops_before_a_blanking(self):
        # users.dat is missing (the board's file is USERS.DAT): the purge creates it empty,
        # and the first conference record that would be blanked stops the run with 53
        conf = record(b"", 1) + record(b"ANN", 1) + record(b"BOB", 2)
        b = Board(
            {
                "config.dat": config(2, 60, 100, 5, "T", 30, 10, "users.dat", "c1", "c2"),
                "USERS.DAT": record(b"ANN", 20, b"03-10-91 10:00"),
                "c1": record(b"", 1) + record(b" deleted user", 1),
                "c2": conf,
            }
        )
        try:
            res = b.run(self.when)
            self.assertEqual(res.exit_status, 2)
            self.assertEqual(b.read("users.dat"), b"")
            self.assertEqual(b.read("c1"), record(b"", 1) + record(b" deleted user", 1))
            self.assertEqual(b.read("c2"), conf)
            self.assertEqual(screen_rows(res)[4:6], ["    Run stopped by error 53: File not found",
                                                     "    File: users.dat"])
            self.assertTrue(b.read("maint.log").endswith(
                b"No users were deleted\r\n \r\nRun stopped by error 53: File not found\r\n"
                b"File: users.dat\r\n"))
            self.assertEqual(res.stderr,
                             b"usermaint: run stopped by error 53: File not found (file users.dat)\n")
        finally:
            b.close()

    def test_conference_is_main_file_via_symlink(self):
        # conference records are written through the link; the searches see them
        main = record(b"ZED", 20, b"03-10-91 10:00") + record(b"GONE", 20, b"03-10-91 10:00")
        b = Board(
            {
                "config.dat": config(1, 60, 100, 5, "F", 30, 10, "users.dat", "link.dat"),
                "users.dat": main + b"q" * 100,
            }
        )
        os.symlink("users.dat", os.path.join(b.dir, "link.dat"))
        try:
            self.assertEqual(b.run(self.when).exit_status, 0)
            out = b.read("users.dat")
            # record 3, the partial one, matches itself and is written whole
            self.assertEqual(out, main + b"q" * 100 + b"\x00" * 28)
        finally:
            b.close()

    def test_long_user_file_path_moves_rows(self):
        path = "d" * 40 + "/users.dat"
        b = Board(
            {
                "config.dat": config(0, 60, 100, 5, "F", 30, 10, path),
                path: record(b"NEWUSER", 0, b"03-10-91 10:00"),
            }
        )
        try:
            run = um.Run(b.dir, self.when)
            run.screen.clear = lambda: None  # keep the purge's screen
            run.execute()
            s = run.screen
            self.assertTrue(s.row_bytes(11).startswith(b"Scanning record       of       in file d"))
            self.assertEqual(s.row_bytes(10)[24:40], b" 1" + b" " * 8 + b"1" + b" " * 5)
            self.assertTrue(s.row_bytes(13).startswith(b"Deleting NEWUSER"))
        finally:
            b.close()


class HarnessComparison(unittest.TestCase):
    """The differential harness must notice every kind of difference."""

    def test_compare_flags_differences(self):
        import diff_test

        res = um.RunResult(0, b"screen\n", b"", None)
        tree = {b"users.dat": ("file", b"A" * 256), b"c": ("link", b"users.dat")}
        self.assertEqual(diff_test.compare((0, b"screen\n", b""), res, tree, dict(tree)), [])
        changed = dict(tree)
        changed[b"users.dat"] = ("file", b"A" * 130 + b"B" + b"A" * 125)
        probs = diff_test.compare((0, b"screen\n", b""), res, changed, tree)
        self.assertEqual(len(probs), 1)
        self.assertIn("offset 130 (record 2, byte 2", probs[0])
        extra = dict(tree)
        extra[b"new.dat"] = ("file", b"")
        self.assertEqual(len(diff_test.compare((0, b"screen\n", b""), res, extra, tree)), 1)
        self.assertEqual(len(diff_test.compare((2, b"screen\n", b"x"), res, tree, tree)), 2)
        self.assertEqual(len(diff_test.compare((0, b"other\n", b""), res, tree, tree)), 2)

    def test_snapshot_sees_empty_files_dirs_and_links(self):
        import diff_test

        b = Board({"a/empty": b"", "f": b"x"})
        try:
            os.symlink("f", os.path.join(b.dir, "l"))
            snap = diff_test.snapshot(b.dir)
            self.assertEqual(
                snap,
                {b"a": ("dir", b""), b"a/empty": ("file", b""), b"f": ("file", b"x"), b"l": ("link", b"f")},
            )
        finally:
            b.close()


if __name__ == "__main__":
    unittest.main()
