#!/usr/bin/env python3
"""Random and hand-made boards for the differential test.

`generate(seed, directory)` writes one random board (config.dat, a main user
file, conference files, maybe an old maint.log) into an empty directory and
returns the local date-time to run it at.  The same seed always gives the
same board.  Boards are small (at most 60 records per file) and full of the
edge cases of the configuration reader, the purge rules, the level expiry,
the log and the conference pass.

`FIXED_BOARDS` lists hand-made boards: name -> (builder, date-time).

Command line: gen_board.py SEED DIR  (prints the date-time to use).
"""

from __future__ import annotations

import datetime
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from boardkit import BLANK_RECORD, DELETED_NAME, EMPTY_NAME, level_date, record  # noqa: E402
from boardkit import config as _cfg, write_files as _files  # noqa: E402
CONTROLS = [0, 7, 9, 10, 11, 12, 13, 28, 29, 30, 31, 1, 27]
LONG_ITEM = 1 << 20  # the longest text item usermaint keeps

FIRST = [b"JOHN", b"MARY", b"SYSOP", b"Alice", b"BOB", b"ZED", b"KARL", b"EVE", b"NEWUSE",
         b"SAMPLE", b"Dark", b"LORD", b"THE", b"Mike", b"PAT", b"Ann-Marie", b"O'NEIL"]
LAST = [b"SMITH", b"JONES", b"CALLER", b"Knight", b"VADER", b"BROWN", b"X", b"the Great",
        b"DOE", b"WILLIAMS", b"", b"MC DONALD", b"O'HARA"]


def last_on_text(d: datetime.date, rng) -> bytes:
    return b"%02d-%02d-%02d %02d:%02d" % (
        d.month, d.day, d.year % 100, rng.randint(0, 23), rng.randint(0, 59))


class Gen:
    def __init__(self, seed: int):
        self.rng = random.Random(seed)
        self.seed = seed

    # -- small building blocks -------------------------------------------
    def chance(self, p: float) -> bool:
        return self.rng.random() < p

    def text(self, n: int, printable: bool = True) -> bytes:
        r = self.rng
        if printable:
            return bytes(r.randint(32, 126) for _ in range(n))
        return bytes(r.randint(0, 255) for _ in range(n))

    def choose_date(self):
        r = self.rng
        x = r.random()
        if x < 0.08:
            d = datetime.date(2000, 1, 5)
        elif x < 0.25:
            d = datetime.date(2026, 1, 1) + datetime.timedelta(days=r.randint(0, 364))
        elif x < 0.30:
            d = datetime.date(1991, 3, 14)
        elif x < 0.34:
            d = datetime.date(r.randint(1991, 2030), 12, 31)
        elif x < 0.38:
            d = datetime.date(r.choice([1992, 1996, 2000, 2004, 2024, 2028]), 2, 29)
        else:
            d = datetime.date(r.randint(1991, 2030), 1, 1) + datetime.timedelta(
                days=r.randint(0, 364))
        t = (r.randint(0, 23), r.randint(0, 59), r.randint(0, 59))
        if self.chance(0.05):
            t = (23, 59, 59)
        if self.chance(0.03):
            t = (r.randint(0, 23), 59, 59)
        # Hundredths well away from the rounding edge of 50, since faketime
        # hands the fraction on as a binary fraction of a second.
        hundredths = r.choice([0] * 8 + [10, 45, 55, 95])
        self.today = d
        return (d.year, d.month, d.day) + t + (hundredths,)

    # -- configuration items ----------------------------------------------
    def int_item(self, v: int) -> bytes:
        r = self.rng
        if self.chance(0.03):
            return self.long_digit_item(v)
        if self.chance(0.005):
            # a blank after a first tab, line feed or zero byte ends the integer item: it
            # reads 0, and the number becomes the next item
            return r.choice([b"\t ", b"\n ", b"\x00 "]) + b"%d" % v
        if not self.chance(0.15):
            return b"%d" % v
        form = r.randint(0, 13)
        if form == 0:
            return b"%d.5" % v  # halves go to the even neighbour
        if form == 12:
            return r.choice([b"abc", b"T", b"t", b"x5", b"-"])  # no number: 0
        if form == 1:
            return b"+%d" % v if v >= 0 else b"%d" % v
        if form == 2:
            return b"%d  " % v  # blanks end an integer item
        if form == 3:
            return b"&H%X" % v if v >= 0 else b"%d" % v
        if form == 4:
            return b"%d%%" % v
        if form == 5:
            return b"%d!" % v
        if form == 6:
            return b"%dE0" % v
        if form == 7:
            return b"   %d" % v
        if form == 8:
            return (b"%d" % v)[:1] + b"\x00" + (b"%d" % v)[1:]
        if form == 9:
            return b"%d.0#" % v
        if form == 10:
            return b"\t%d" % v
        return b"%d" % v

    def long_digit_item(self, v: int) -> bytes:
        """v written with more digits than a double holds: read on its exact value, some
        of these give v and some a neighbour of v."""
        r = self.rng
        if self.chance(0.15):
            near_limits = [b"32767.49999999999999999", b"-32768.5" + b"0" * 30,
                           b"-32768.49999999999999999999", b"32766.50000000000000000"]
            if self.allow_errors:
                near_limits += [b"32767.5000000000000000001", b"-32768.50000000000000000001"]
            return r.choice(near_limits)
        k = r.choice([14, 15, 16, 17, 18, 20, 25, 60, 799, 800, 801, 2500])
        s = b"%d" % v
        form = r.randint(0, 8)
        if form == 0:
            return s + b".5" + b"0" * k + b"1"  # just above the half
        if form == 1:
            return s + b".5" + b"0" * k  # the half itself: to the even neighbour
        if form == 2:
            return s + b".4" + b"9" * k  # just below the half
        if form == 3:
            return s + b"0" * k + b"E-%d" % k
        if form == 4:
            return s + b"5" + b"0" * k + b"1E-%d" % (k + 2)  # more digits than are kept
        if form == 5:
            return b"0" * k + s
        if form == 6:
            return s + b"." + b"0" * k + b"1"
        if form == 7:
            return s + b"E-" + b"9" * r.choice([20, 25, 40])  # 0
        return s + b".49" + b"9" * k + b"E0"

    def text_item(self, t: bytes) -> bytes:
        r = self.rng
        if not self.chance(0.15) or b"\r" in t:
            return t
        if self.chance(0.3):
            # blanks after a first tab (removed), line feed or zero byte (dropped) stay
            return r.choice([b"\t ", b"\n ", b"\x00 ", b"\n\r  ", b" \t ", b"\t\t \t"]) + t
        form = r.randint(0, 4)
        if form == 0:
            return b'"' + t + b'"'
        if form == 1:
            return b"   " + t
        if form == 2:
            return t + b"   "
        if form == 3:
            return b"\t" + t
        return b'  "' + t + b'"  '

    # -- records -----------------------------------------------------------
    def stress_text(self, n: int) -> bytes:
        """Bytes rich in the screen's control bytes, for names and paths."""
        r = self.rng
        alphabet = [7, 9, 10, 11, 12, 13, 28, 29, 30, 31, 1, 27, 127, 128, 255, 32, 65, 66]
        return bytes(r.choice(alphabet) for _ in range(n))

    def name(self) -> bytes:
        r = self.rng
        if self.stress and self.chance(0.5):
            return self.stress_text(31)
        n = r.choice(FIRST)
        last = r.choice(LAST)
        if last:
            n += b" " + last
        if self.chance(0.1):
            n += b" %d" % r.randint(1, 99)
        if self.chance(0.03):
            pos = r.randint(0, min(len(n), 30))
            n = n[:pos] + bytes([r.choice(CONTROLS)]) + n[pos:]
        if self.chance(0.02):
            n += bytes([r.randint(128, 255)])
        if self.chance(0.01):
            n = self.text(31, printable=False)
        return n[:31].ljust(31, b" ")

    def last_on(self) -> bytes:
        r = self.rng
        today = self.today
        x = r.random()
        if x < 0.25:
            delta = r.randint(0, 60)
        elif x < 0.45:
            delta = r.choice([self.max_idle, self.max_idle + 1, self.max_idle - 1])
        elif x < 0.7:
            delta = r.randint(0, 800)
        elif x < 0.8:
            delta = -r.randint(1, 200)
        elif x < 0.9:
            delta = r.randint(800, 16000)
        else:
            delta = None
        if delta is not None:
            try:
                d = today - datetime.timedelta(days=delta)
                if d.year < 1900:
                    raise OverflowError
            except OverflowError:
                d = today
            text = bytearray(last_on_text(d, r))
        else:
            year = r.choice([r.randint(1980, 1999), r.randint(2000, 2040)])
            text = bytearray(last_on_text(datetime.date(year, r.randint(1, 12), r.randint(1, 28)), r))
        if self.chance(0.08):
            text[0:2] = r.choice([b"13", b"00", b"ab", b" 1", b"1-", b"\x00\x00", b"14", b"99"])
        if self.chance(0.08):
            text[3:5] = r.choice([b" 7", b"7 ", b"\x00\x00", b"ab", b".5", b"2.", b"99",
                                  b"-1", b"&H", b"1E", b"  ", b"1\x00", b"+3", b"00"])
        if self.chance(0.004 if self.allow_errors else 0):
            text[3:5] = r.choice([b".%", b".&"])
        if self.chance(0.05):
            text[6:8] = r.choice([b"ab", b"9 ", b"  ", b"\x00\x00", b"0a", b"~~", b"80", b"79",
                                  b"00", b"99"])
        if self.chance(0.03):
            text[8:14] = self.text(6, printable=False)
        return bytes(text)

    def level_date(self) -> bytes:
        r = self.rng
        x = r.random()
        today = self.today
        if x < 0.6:
            delta = r.choice([self.level_days, self.level_days + 1, self.level_days - 1,
                              r.randint(-400, 1200), r.randint(0, 90)])
            try:
                d = today - datetime.timedelta(days=delta)
            except OverflowError:
                d = today
            if d.year < 1980:
                d = datetime.date(1980, 1, 1)
            return level_date(d.year, d.month, d.day)
        if x < 0.72:
            return level_date(r.randint(1980, 2040), r.choice([0, 13, 14, 15]),
                                   r.randint(0, 31))
        if x < 0.8:
            return b"  "
        if x < 0.85:
            return b"\x00\x00"
        if x < 0.87 and self.allow_errors and today.year <= 2017 and self.chance(0.3):
            return level_date(today.year + 90 + r.randint(0, 3), 6, 1)
        return bytes([r.randint(0, 255), r.randint(0, 255)])

    def level(self) -> int:
        r = self.rng
        return r.choice([
            self.upper, self.upper - 1, self.upper + 1, self.lower, self.lower - 1,
            self.lower + 1, r.randint(-10, 300), r.randint(0, 100), self.expired, -32000,
            32767, -32768, 0, 10, 255,
        ])

    def record(self, name: bytes | None = None) -> bytes:
        r = self.rng
        rec = bytearray(self.text(128, printable=not self.chance(0.15)))
        if self.chance(0.3):
            rec = bytearray(b" " * 128)
        rec[0:31] = name if name is not None else self.name()
        struct.pack_into("<h", rec, 46, self.level())
        rec[58:60] = self.level_date()
        rec[105:119] = self.last_on()
        return bytes(rec)

    def main_record(self, names: list[bytes]) -> bytes:
        r = self.rng
        x = r.random()
        if x < 0.08:
            n = (b"NEWUSER" + r.choice([b"", b"", b" 1", b"S", b"\x00", b"X" * 20]))[:31]
            return self.record(n.ljust(31))
        if x < 0.13:
            return self.record(EMPTY_NAME)
        if x < 0.19:
            return BLANK_RECORD
        if x < 0.21:
            return self.record(DELETED_NAME)
        if x < 0.23:
            return self.record(r.choice([b" NEWUSER", b"newuser", b"XNEWUSER", b"NEWUSE"]).ljust(31))
        if x < 0.33 and names:
            return self.record(r.choice(names))  # a duplicate name
        return self.record()

    def partial(self, data: bytes) -> bytes:
        r = self.rng
        if self.chance(0.25):
            length = r.choice([1, 63, 64, 65, 100, 127, r.randint(1, 127)])
            data += self.record()[:length]
        return data

    # -- the board -------------------------------------------------------------
    def build(self, directory: str):
        r = self.rng
        root = os.fsencode(directory)
        when = self.choose_date()
        self.allow_errors = self.chance(0.25)
        self.stress = self.chance(0.05)

        def path_of(rel: bytes) -> bytes:
            return os.path.join(root, rel)

        def write(rel: bytes, data: bytes):
            p = path_of(rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)

        self.max_idle = r.choice([0, 1, 30, 60, 90, 180, 365, 400, r.randint(0, 500), -5])
        self.upper = r.choice([50, 100, 200, 10, r.randint(-5, 300)])
        self.lower = r.choice([5, 10, 20, 0, -32000, -31999, self.upper, self.upper + 10,
                               r.randint(-5, 100)])
        self.level_days = r.choice([0, 30, 60, 365, 730, r.randint(0, 1000), -1])
        self.expired = r.choice([10, 20, self.lower - 1, self.upper, self.upper + 5,
                                 r.randint(-10, 200)])
        log_switch = r.choice([b"T"] * 12 + [b"t", b"F", b'"T"', b"T  ", b"", b"TT", b"  T"])

        # main user file path
        x = r.random()
        user_missing = False
        if x < 0.55:
            user_file = b"users.dat"
        elif x < 0.62:
            user_file = b"USERS"
        elif x < 0.70:
            user_file = b"data/users.dat"
        elif x < 0.78:
            user_file = b"bbs/users_with_long_name.dat"  # 28 bytes: row 13 for purges
        elif x < 0.86:
            user_file = b"bbs/main/user_file_with_quite_a_long_name.dat"
        elif x < 0.88:
            parts = [b"d%03d_" % i + b"x" * r.randint(40, 200) for i in range(r.randint(2, 8))]
            user_file = b"/".join(parts) + b"/users.dat"
        elif x < 0.90:
            user_file = b"us" + bytes([r.choice([7, 9, 11, 12, 28, 29, 30, 31, 27])]) + b"ers.dat"
        elif x < 0.93:
            user_file = b"users.dat"
            user_missing = True
        elif x < 0.935:
            user_file = b"maint.log"  # the log and the main user file in one
        elif x < 0.95 and self.allow_errors:
            user_file = r.choice([b"nodir/users.dat", b"adir", b"", b"n" * 300])
        else:
            user_file = b"users.dat"
        if self.stress and self.chance(0.6):
            # a path full of control bytes; always written in quotes
            user_file = b"p" + self.stress_text(r.choice([5, 19, 20, 21, 31, 32, 33, 60, 150]))
        # Items longer than the reader keeps: they read as the whole item would.
        raw_items = {}  # index among the paths -> the item as written
        if self.chance(0.012):
            n = r.choice([LONG_ITEM - 10, LONG_ITEM - 9, LONG_ITEM - 1, LONG_ITEM, LONG_ITEM + 7,
                          2 * LONG_ITEM])
            plain = user_file and all(33 <= b < 127 and b not in b',"' for b in user_file)
            kind = r.randint(0, 6 if self.allow_errors else 4)
            if kind == 0:
                log_switch = b"T" + b" " * n + r.choice([b"X", b"T"])  # never "T"
            elif kind == 1:
                log_switch = b"T" + b" " * n  # "T"
            elif kind == 2:
                log_switch = b"\t" * n + b"T"  # "T"
            elif kind == 3 and plain:
                raw_items[0] = user_file + b" " * n
            elif kind == 4 and plain:
                raw_items[0] = b"\t" * n + user_file
            elif kind == 5:
                user_file = b"users.dat" + b" " * n + b"X"  # too long a name: error 64
                raw_items[0] = user_file
            elif kind == 6:
                user_file = b"x" * n
                raw_items[0] = b'"' + user_file + b'"'
        if user_file == b"adir":
            os.mkdir(path_of(b"adir"))

        # main records
        n_main = r.choice([0, 1, 2, 3, r.randint(0, 10), r.randint(0, 30), r.randint(0, 60)])
        names: list[bytes] = []
        main = bytearray()
        for _ in range(n_main):
            rec = self.main_record(names)
            names.append(rec[0:31])
            main += rec
        main = self.partial(bytes(main))
        main_writable = (user_file not in (b"nodir/users.dat", b"adir", b"", b"n" * 300)
                         and len(user_file) < 4096)
        if main_writable and not user_missing:
            write(user_file, main)

        # conferences
        n_conf = r.choice([0, 0, 1, 1, 2, 2, 3, 4])
        conf_paths: list[bytes] = []
        for i in range(n_conf):
            y = r.random()
            if y < 0.55:
                p = r.choice([b"conf%d.dat" % i, b"CONF%d" % i, b"conf/c%d.usr" % i,
                              b"conference_number_%d_users.dat" % i])
                if self.stress and self.chance(0.5):
                    p = b"q%d" % i + self.stress_text(r.choice([5, 31, 32, 33, 70, 150]))
                write(p, self.conference(names))
            elif y < 0.62:
                p = b"missing%d.dat" % i
            elif y < 0.68:
                p = user_file
            elif y < 0.74 and main_writable:
                p = b"link%d.dat" % i
                target = os.path.relpath(path_of(user_file), root)
                if not os.path.lexists(path_of(p)):
                    os.symlink(target, path_of(p))
            elif y < 0.78 and main_writable and b"/" not in user_file:
                p = b"./" + user_file
            elif y < 0.84 and conf_paths:
                p = r.choice(conf_paths)
            elif y < 0.86 and self.allow_errors:
                p = r.choice([b"nodir/c.dat", b"cdir", b"", b"c" * 300])
                if p == b"cdir":
                    os.makedirs(path_of(b"cdir"), exist_ok=True)
            elif y < 0.87:
                p = b"maint.log"
            elif y < 0.9:
                p = b"conf_with_a_rather_long_path_name_%d.dat" % i
                write(p, self.conference(names))
            else:
                p = b"c,%d.dat" % i  # a comma: needs quotes
                write(p, self.conference(names))
            conf_paths.append(p)

        if conf_paths and self.chance(0.01):
            i = r.randrange(len(conf_paths))
            n = r.choice([LONG_ITEM - 1, LONG_ITEM, LONG_ITEM + 3])
            p = conf_paths[i]
            if self.allow_errors and self.chance(0.5):
                raw_items[1 + i] = b"c" * n  # too long a name: error 64 in the conference pass
            elif p and all(33 <= b < 127 and b not in b',"' for b in p):
                raw_items[1 + i] = p + b" " * n

        count = n_conf
        c = r.random()
        if c < 0.05 and self.allow_errors:
            count = n_conf + 1  # one path too few: corrupted at the end
        elif c < 0.1 and n_conf:
            count = n_conf - 1
        elif c < 0.13:
            count = r.choice([0, -1, -3])

        # old log
        lx = r.random()
        if os.path.lexists(path_of(b"maint.log")):
            pass  # the log is also a user file of this board
        elif lx < 0.12:
            write(b"maint.log", b"Old run\r\n" + self.text(r.randint(0, 300)) + b"\r\n\x1a")
        elif lx < 0.2:
            write(b"maint.log", self.text(r.randint(0, 200)) + b"\x1a" + self.text(r.randint(0, 127)))
        elif lx < 0.25:
            write(b"maint.log", b"x\x1a" + self.text(r.randint(128, 300)))
        elif lx < 0.35:
            write(b"maint.log", b"Maintainance run as of ...\r\n" + self.text(r.randint(0, 200)))
        elif lx < 0.36 and self.allow_errors:
            os.makedirs(path_of(b"maint.log"), exist_ok=True)

        # config.dat
        items = [
            b"%d" % count if not self.chance(0.1) else self.int_item(count),
            self.int_item(self.max_idle),
            self.int_item(self.upper),
            self.int_item(self.lower),
            self.text_item(log_switch) if log_switch in (b"T", b"t", b"F", b"TT") else log_switch,
            self.int_item(self.level_days),
            self.int_item(self.expired),
        ]
        paths = [user_file] + conf_paths
        for i, p in enumerate(paths):
            if i in raw_items:
                items.append(raw_items[i])
            elif (b"," in p or p == b"" or p[:1] in (b" ", b"\t") or p[-1:] == b" "
                    or b"\r" in p or b"\n" in p):
                items.append(b'"' + p + b'"')
            else:
                items.append(self.text_item(p))
        if self.chance(0.1):
            items.append(b"extra_path.dat")
        data = bytearray()
        for item in items:
            data += item
            sep = b"\r\n"
            if self.chance(0.08):
                sep = b","
            data += sep
        if self.chance(0.02):
            # one line ended by a line feed alone: two items run together
            k = r.randint(1, max(1, data.count(b"\r\n")))
            parts = data.split(b"\r\n")
            if k < len(parts):
                data = bytearray(b"\r\n".join(parts[:k]) + b"\n" + b"\r\n".join(parts[k:]))
        if self.chance(0.05) and self.allow_errors:
            # odd damage somewhere in the file
            kind = r.randint(0, 5)
            pos = r.randint(0, len(data))
            if kind == 0:
                data[pos:pos] = b"\x1a"
            elif kind == 1:
                data = bytearray(data.replace(b"\r\n", b"\n", 1))
            elif kind == 2:
                data[0:0] = b"\r\n"
            elif kind == 3:
                data = bytearray(data.replace(b"%d\r\n" % self.max_idle, b"99999\r\n", 1))
            elif kind == 4:
                data = bytearray(data.replace(b"\r\n", b" word\r\n", 2))
            else:
                data[pos:pos] = b"\x00"
        if self.chance(0.1):
            data += b"\x1a" + self.text(r.randint(0, 40))
        if not (self.allow_errors and self.chance(0.02)):
            write(b"config.dat", bytes(data))
        return when

    def conference(self, names: list[bytes]) -> bytes:
        r = self.rng
        out = bytearray()
        for _ in range(r.choice([0, 1, 2, r.randint(0, 10), r.randint(0, 40)])):
            x = r.random()
            if x < 0.45 and names:
                n = r.choice(names)
            elif x < 0.55:
                n = EMPTY_NAME
            elif x < 0.62:
                n = DELETED_NAME
            elif x < 0.68:
                n = BLANK_RECORD[:31]
            elif x < 0.76 and names:
                n = bytearray(r.choice(names))
                k = r.randint(0, 30)
                if self.chance(0.5):
                    n[k] = n[k] ^ 0x20 if chr(n[k]).isalpha() else n[k]
                    n[30] = 0x21 if n[30] == 0x20 else 0x20
                else:
                    n[30] = 0x20 if n[30] != 0x20 else 0x00
                n = bytes(n)
            else:
                n = self.name()
            out += self.record(n)
        return self.partial(bytes(out))


def generate(seed: int, directory: str):
    """Write random board `seed` into `directory`; return its local date-time
    (year, month, day, hour, minute, second, hundredths)."""
    return Gen(seed).build(directory)


# ---------------------------------------------------------------------------
# Hand-made boards


def _rec(name=b"", sec_level=0, last_on=b"01-01-91 00:00", level_date=b"  "):
    """A user record of the hand-made boards, which call last on 1 January 1991 unless told."""
    return record(name, sec_level, last_on, level_date)


def board_log_example(d):
    _files(d, {
        b"config.dat": _cfg(0, 60, 100, 5, "T", 30, 10, "users.dat"),
        b"users.dat": _rec(b"NEWUSER", 0, b"03-13-91 22:10")
        + _rec(b"SAMPLE CALLER", 10, b"11-02-90 19:45"),
    })


def board_partial_records(d):
    main = (_rec(b"ANN", 20, b"03-01-91 10:00") + _rec(b"OLD", 20, b"01-01-90 10:00")
            + _rec(b"NEWUSER", 0, b"03-01-91 10:00")[:100])
    conf = _rec(b"ANN", 1) + _rec(b"OLD", 1) + _rec(b"ANN", 2)[:64]
    conf2 = _rec(b"ANN", 1)[:64]
    _files(d, {
        b"config.dat": _cfg(2, 60, 100, 5, "T", 30, 10, "users.dat", "conf.dat", "conf2.dat"),
        b"users.dat": main, b"conf.dat": conf, b"conf2.dat": conf2,
    })


def board_logswitch_lower_t(d):
    _files(d, {
        b"config.dat": _cfg(0, 60, 100, 5, "t", 30, 10, "users.dat"),
        b"users.dat": _rec(b"NEWUSER", 0, b"03-13-91 22:10") + _rec(b"IDLE", 10, b"01-01-89 10:00"),
    })


def board_missing_main(d):
    _files(d, {b"config.dat": _cfg(1, 60, 100, 5, "T", 30, 10, "users.dat", "conf.dat"),
               b"conf.dat": _rec(b"ANN", 1) + _rec(b"", 1)})


def board_1998_in_2026(d):
    _files(d, {
        b"config.dat": _cfg(0, 30, 100, 5, "T", 30, 10, "users.dat"),
        b"users.dat": _rec(b"NINETIES", 20, b"07-04-98 12:00") + _rec(b"FUTURE", 20, b"07-04-27 12:00")
        + _rec(b"RECENT", 20, b"05-20-26 12:00") + _rec(b"LASTYEAR", 20, b"12-31-25 12:00"),
    })


def board_no_config(d):
    _files(d, {b"users.dat": _rec(b"NEWUSER", 0)})


def board_seven_items(d):
    _files(d, {b"config.dat": _cfg(0, 60, 100, 5, "T", 30, 10), b"users.dat": _rec(b"NEWUSER", 0)})


def board_same_inode(d):
    main = (_rec(b"ANN", 20, b"03-01-91 10:00", b"\x16\x21") + _rec(b"ANN", 30) + _rec(b"NEWUSER")
            + _rec(b"BOB", 120, b"03-01-91 10:00", b"\x14\x21") + b"Z" * 70)
    _files(d, {
        b"config.dat": _cfg(3, 60, 100, 5, "T", 30, 10, "users.dat", "link.dat", "./users.dat"),
        b"users.dat": main,
    }, links=[(b"link.dat", b"users.dat")])


def board_error_missing_dir_conference(d):
    _files(d, {
        b"config.dat": _cfg(2, 60, 100, 5, "T", 30, 10, "users.dat", "conf.dat", "nodir/c.dat"),
        b"users.dat": _rec(b"NEWUSER") + _rec(b"ANN", 20, b"03-01-91 10:00"),
        b"conf.dat": _rec(b"ANN", 1) + _rec(b"GONE", 1),
    })


def board_error_directory_main(d):
    _files(d, {b"config.dat": _cfg(0, 60, 100, 5, "T", 30, 10, "adir"), b"adir": None})


def board_error_empty_path(d):
    _files(d, {b"config.dat": _cfg(0, 60, 100, 5, "T", 30, 10, b'""')})


def board_error_too_long(d):
    _files(d, {b"config.dat": _cfg(0, 60, 100, 5, "T", 30, 10, "n" * 300)})


def board_error_config_overflow(d):
    _files(d, {b"config.dat": _cfg(0, 99999, 100, 5, "T", 30, 10, "users.dat")})


def board_log_is_directory(d):
    _files(d, {b"config.dat": _cfg(0, 60, 100, 5, "T", 30, 10, "users.dat"), b"maint.log": None})


def board_type_mismatch_day(d):
    _files(d, {
        b"config.dat": _cfg(0, 60, 100, 5, "T", 30, 10, "users.dat"),
        b"users.dat": _rec(b"NEWUSER") + _rec(b"ANN", 20, b"03-.%-91 10:00") + _rec(b"NEWUSER"),
    })


def board_level_overflow(d):
    _files(d, {
        b"config.dat": _cfg(0, 60, 100, 5, "T", 30, 10, "users.dat"),
        b"users.dat": _rec(b"NEWUSER") + _rec(b"HIGH", 150, b"03-01-91 10:00", level_date(2081, 6, 1)),
    })


def board_three_count_two_paths(d):
    _files(d, {
        b"config.dat": _cfg(3, 60, 100, 5, "T", 30, 10, "users.dat", "c1.dat", "c2.dat"),
        b"users.dat": _rec(b"NEWUSER") + _rec(b"ANN", 20, b"03-01-91 10:00"),
        b"c1.dat": _rec(b"ANN", 1) + _rec(b"NEWUSER", 1),
    })


def board_long_paths_scroll(d):
    deep = b"/".join(b"level%02d_" % i + b"y" * 120 for i in range(12)) + b"/users.dat"
    main = b"".join(_rec(b"NEWUSER") if i % 3 == 0 else _rec(b"U%d" % i, 20, b"03-01-91 10:00")
                    for i in range(8))
    _files(d, {
        b"config.dat": _cfg(1, 60, 100, 5, "T", 30, 10, deep, b"conf_\x07\x0c_\x1e.dat"),
        deep: main,
        b"conf_\x07\x0c_\x1e.dat": _rec(b"U1", 1) + _rec(b"GONE", 1) + _rec(b"U2\x0a\x0dX", 1),
    })


def board_odd_config(d):
    data = (b"\"1\"\r\n  60  \r\n2.5,100\r\n\"T\"  ,  30\r\n10\r\n   users.dat   \r\n"
            b"\" conf,1.dat\"\r\n\x1a2\r\n")
    _files(d, {b"config.dat": data,
               b"users.dat": _rec(b"NEWUSER") + _rec(b"ANN", 20, b"03-01-91 10:00"),
               b" conf,1.dat": _rec(b"ANN", 1)})


def board_ctrl_z_log(d):
    _files(d, {
        b"config.dat": _cfg(0, 60, 100, 5, "T", 30, 10, "users.dat"),
        b"users.dat": _rec(b"NEWUSER"),
        b"maint.log": b"Earlier block\r\n" * 20 + b"tail\x1aafter the marker",
    })


def board_dangling_link_main(d):
    # the main user file is a symbolic link whose target does not exist yet
    _files(d, {b"config.dat": _cfg(0, 60, 100, 5, "T", 30, 10, "link.dat")},
           links=[(b"link.dat", b"users.dat")])


def board_dangling_link_conference(d):
    _files(d, {b"config.dat": _cfg(1, 60, 100, 5, "T", 30, 10, "users.dat", "link.dat"),
               b"users.dat": _rec(b"ANN", 20, b"03-01-91 10:00")},
           links=[(b"link.dat", b"c.dat")])


def board_log_is_main_file(d):
    # With logging on, the header lines make a second, partial record; the
    # purge of record 1 appends its log line, which record 2 then reaches into.
    # LevelDays -32768 demotes record 2, so it is written back as read.
    _files(d, {b"config.dat": _cfg(0, 60, 100, 5, "T", -32768, 10, "maint.log"),
               b"maint.log": _rec(b"NEWUSER")})


def board_big_counts(d):
    # more than 32767 records and more than 999 log entries
    main = b"".join(_rec(b"NEWUSER") if i % 25 == 0 or i > 32760 else BLANK_RECORD
                    for i in range(33000))
    _files(d, {b"config.dat": _cfg(1, 60, 100, 5, "T", 30, 10, "users.dat", "conf.dat"),
               b"users.dat": main, b"conf.dat": _rec(b"NOBODY") + _rec(b"NEWUSER")})


def board_lone_lf_config(d):
    _files(d, {b"config.dat": b"0\n60\r\n100\r\n5\r\nT\r\n30\r\n10\r\nusers.dat\r\nmore\r\n",
               b"users.dat": _rec(b"NEWUSER")})


FIXED_BOARDS = {
    "log_example": (board_log_example, (1991, 3, 14, 23, 5, 10)),
    "partial_records": (board_partial_records, (1991, 3, 14, 12, 0, 0)),
    "logswitch_t": (board_logswitch_lower_t, (1991, 3, 14, 12, 0, 0)),
    "missing_main": (board_missing_main, (1991, 3, 14, 12, 0, 0)),
    "1998_in_2026": (board_1998_in_2026, (2026, 6, 1, 9, 30, 0)),
    "no_config": (board_no_config, (1991, 3, 14, 12, 0, 0)),
    "seven_items": (board_seven_items, (1991, 3, 14, 12, 0, 0)),
    "same_inode": (board_same_inode, (1991, 3, 14, 12, 0, 0)),
    "conference_missing_dir": (board_error_missing_dir_conference, (1991, 3, 14, 12, 0, 0)),
    "main_is_directory": (board_error_directory_main, (1991, 3, 14, 12, 0, 0)),
    "empty_path": (board_error_empty_path, (1991, 3, 14, 12, 0, 0)),
    "name_too_long": (board_error_too_long, (1991, 3, 14, 12, 0, 0)),
    "config_overflow": (board_error_config_overflow, (1991, 3, 14, 12, 0, 0)),
    "log_is_directory": (board_log_is_directory, (1991, 3, 14, 12, 0, 0)),
    "day_type_mismatch": (board_type_mismatch_day, (1991, 3, 14, 12, 0, 0)),
    "level_date_overflow": (board_level_overflow, (1991, 3, 14, 12, 0, 0)),
    "count_three_two_paths": (board_three_count_two_paths, (1991, 3, 14, 12, 0, 0)),
    "long_paths_scroll": (board_long_paths_scroll, (1991, 3, 14, 12, 0, 0)),
    "odd_config": (board_odd_config, (1991, 3, 14, 12, 0, 0)),
    "ctrl_z_log": (board_ctrl_z_log, (2000, 1, 5, 0, 0, 1)),
    "time_rounds_to_hour_24": (board_log_example, (1991, 3, 14, 23, 59, 59, 55)),
    "time_rounds_up": (board_log_example, (1991, 3, 14, 10, 59, 59, 95)),
    "time_keeps_second": (board_log_example, (1991, 3, 14, 10, 59, 59, 45)),
    "lone_lf_config": (board_lone_lf_config, (1991, 3, 14, 12, 0, 0)),
    "dangling_link_main": (board_dangling_link_main, (1991, 3, 14, 12, 0, 0)),
    "dangling_link_conference": (board_dangling_link_conference, (1991, 3, 14, 12, 0, 0)),
    "log_is_main_file": (board_log_is_main_file, (1991, 3, 14, 12, 0, 0)),
    "big_counts": (board_big_counts, (1991, 3, 14, 12, 0, 0)),
}


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.stderr.write("usage: gen_board.py SEED DIR\n")
        sys.exit(64)
    w = generate(int(sys.argv[1]), sys.argv[2])
    print("%04d-%02d-%02d %02d:%02d:%02d.%02d" % w)
