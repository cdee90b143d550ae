#!/usr/bin/env python3
"""Reference model of one usermaint run, written record by record.

The model is deliberately slow and literal: every screen write goes through
the byte-by-byte writing rules, every record is read from and written to the
real file with pread/pwrite at its own position, and the conference pass
reopens the main user file and scans it from record 1 for every conference
record it searches.  Because the files are really written and re-read, a
conference file that is the main user file (same inode through another path
or a symlink) behaves exactly as the run would.

Usage as a library:

    result = run_board(directory, (1991, 3, 14, 23, 5, 10, 0))
    result.exit_status   # 0, 1 or 2
    result.stdout        # the final 25x80 screen as the binary prints it
                         # when stdout is not a terminal (UTF-8 bytes)
    result.stderr        # empty, or one line after a run-stopping error

The run is carried out IN PLACE in `directory`, which plays the role of the
current directory of the run: every relative path of "config.dat" (the user
files, "maint.log") is resolved against it with openat-style calls, so the
caller must pass a scratch copy of a board.  The model covers the case where
stdout is not a terminal only.

Usage from the command line:

    usermaint_model.py DIR 'YYYY-MM-DD hh:mm:ss[.hh]'

runs the model in DIR, writes the screen to stdout and exits with the run's
exit status.
"""

from __future__ import annotations

import errno
import os
import stat
import struct
import sys
from dataclasses import dataclass
from fractions import Fraction

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)

# ---------------------------------------------------------------------------
# Fixed texts of the program

TITLE_LINE = b"usermaint - BBS user file maintenance, by the usermaint developers"
VERSION_LINE = b"          Version 1.1 - idle purge, level expiry, conference sync"
FAREWELL = b"Thank you for using this program"

NO_CONFIG_1 = b"No configuration file found.  Please run the TALDORIN"
NO_CONFIG_2 = b"program to create a configuration file."
CORRUPT_1 = b"Your configuration file is corrupted,  Please run the"
CORRUPT_2 = b"TALDORIN program to create a new configuration file"

ERROR_TEXT = {
    6: "Overflow",
    7: "Out of memory",
    13: "Type mismatch",
    52: "Bad file name or number",
    53: "File not found",
    57: "Device I/O error",
    61: "Disk full",
    63: "Bad record number",
    64: "Bad file name",
    67: "Too many files",
    70: "Permission denied",
    75: "Path/File access error",
    76: "Path not found",
}

# The most of a config.dat text item that the stop message shows.
SHOWN_ITEM_LIMIT = 1 << 20

LOG_NAME = b"maint.log"
CONFIG_NAME = b"config.dat"

LOG_TITLE = b"       Users Name                      Sec  Last date on"
assert len(LOG_TITLE) == 56

MONTH_OFFSET = (0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334)
MONTH_TEXTS = {b"%02d" % m: m for m in range(1, 13)}

RECORD_LENGTH = 128
# The fields of a user record, by the names the program gives them.
NAME = slice(0, 31)
COPIED_AFTER_NAME = slice(31, 46)  # copied to conference records
SEC_LEVEL = slice(46, 48)
DATE_BLOCK = slice(48, 62)  # holds LEVEL_DATE; the rest is kept
LEVEL_DATE = slice(58, 60)
COPIED_AFTER_DATE_BLOCK = slice(62, 86)  # copied to conference records
KEPT_BEFORE_LAST_ON = slice(86, 105)
LAST_ON = slice(105, 119)
KEPT_AFTER_LAST_ON = slice(119, 128)
EMPTY_NAME = b" " * 31
DELETED_NAME = b" deleted user".ljust(31, b" ")


# ---------------------------------------------------------------------------
# Errors


class RunError(Exception):
    """A numbered run-time error; `file` is the path the stop message names."""

    def __init__(self, number: int, file: bytes | None = None):
        super().__init__(number, file)
        self.number = number
        self.file = file


def errno_to_error(err: int, creating: bool = False, writing: bool = False) -> int:
    """Error number for a failed operation on a user file or the log."""
    if err == errno.ENAMETOOLONG:
        return 64
    if err in (errno.ENOENT, errno.ENOTDIR) and not writing:
        return 76
    if creating and err in (errno.EMFILE, errno.ENFILE, errno.ENOSPC, errno.EDQUOT):
        return 67
    if err in (errno.ENOSPC, errno.EDQUOT):
        return 61
    if err == errno.EIO:
        return 57
    return 75


# ---------------------------------------------------------------------------
# Integers and value texts


def wrap16(v: int) -> int:
    """Signed 16-bit wrap-around of integer addition and subtraction."""
    return ((v + 0x8000) & 0xFFFF) - 0x8000


def to_int16(x) -> int:
    """Integer conversion: nearest integer, halves to even; error 6 outside int16."""
    r = round(Fraction(x))  # Fraction rounds exact halves to the even neighbour
    if r < -32768 or r > 32767:
        raise RunError(6)
    return r


def number_text(n: int) -> bytes:
    """Sign position (blank or '-') followed by the digits, no trailing blank."""
    return (b" %d" % n) if n >= 0 else (b"-%d" % -n)


def trim_left(t: bytes) -> bytes:
    return t.lstrip(b" ")


def compare_text(a: bytes, b: bytes) -> int:
    """-1, 0 or 1: byte-wise unsigned comparison, the shorter text less."""
    return (a > b) - (a < b)  # Python bytes compare exactly this way


_WS_START = b" \t\n"
_WS_ANY = b" \t\n\r"
_DIGITS = b"0123456789"


def text_value(t: bytes) -> Fraction:
    """Numeric value of a text, read from its start.  Raises RunError(13)."""
    n = len(t)
    i = 0
    while i < n and t[i] in _WS_START:
        i += 1
    if i < n and t[i] == 0x26:  # '&': hexadecimal or octal, no blanks skipped
        i += 1
        base = 8
        if i < n and t[i] in b"Hh":
            base = 16
            i += 1
        elif i < n and t[i] in b"Oo":
            i += 1
        digits = "0123456789abcdef"[:base]
        v = 0
        while i < n and t[i] < 128 and chr(t[i]).lower() in digits:
            v = v * base + digits.index(chr(t[i]).lower())
            i += 1
        value = Fraction(v)
        plain = True
    else:

        def skip(j):
            while j < n and t[j] in _WS_ANY:
                j += 1
            return j

        i = skip(i)
        negative = False
        if i < n and t[i] in b"+-":
            negative = t[i] == 0x2D
            i += 1
        int_digits = bytearray()
        frac_digits = bytearray()
        exp_digits = bytearray()
        exp_negative = False
        has_point = False
        has_exp = False
        while True:
            i = skip(i)
            if i < n and t[i] in _DIGITS:
                int_digits.append(t[i])
                i += 1
            else:
                break
        if i < n and t[i] == 0x2E:
            has_point = True
            i += 1
            while True:
                i = skip(i)
                if i < n and t[i] in _DIGITS:
                    frac_digits.append(t[i])
                    i += 1
                else:
                    break
        if i < n and t[i] in b"EeDd":
            has_exp = True
            i += 1
            i = skip(i)
            if i < n and t[i] in b"+-":
                exp_negative = t[i] == 0x2D
                i += 1
            while True:
                i = skip(i)
                if i < n and t[i] in _DIGITS:
                    exp_digits.append(t[i])
                    i += 1
                else:
                    break
        value = _decimal_value(
            negative, bytes(int_digits), bytes(frac_digits), exp_negative, bytes(exp_digits)
        )
        plain = not has_point and not has_exp
    if i < n:
        mark = t[i]
        if mark == 0x25:  # '%'
            if not plain or value < -32768 or value > 32767:
                raise RunError(13)
        elif mark == 0x26:  # '&'
            if not plain:
                raise RunError(13)
    return value


def _decimal_value(neg, int_digits, frac_digits, exp_neg, exp_digits) -> Fraction:
    mantissa = int((int_digits + frac_digits) or b"0")
    if mantissa == 0:
        return Fraction(0)
    exp_text = exp_digits.lstrip(b"0")
    if len(exp_text) > 9:
        exp = 10**9
    else:
        exp = int(exp_text or b"0")
    if exp_neg:
        exp = -exp
    scale = exp - len(frac_digits)
    magnitude = len(str(mantissa)) + scale  # value < 10**magnitude
    if magnitude > 30:
        v = Fraction(10**30)  # far outside every range the system uses
    elif magnitude < -5:
        v = Fraction(1, 10**6)  # far below one half: converts to 0
    else:
        v = Fraction(mantissa) * Fraction(10) ** scale
    return -v if neg else v


# ---------------------------------------------------------------------------
# The screen


# CP437 glyphs of bytes 1..31 and 127; 0 shows as a blank, 255 as U+00A0.
_LOW_GLYPHS = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
assert len(_LOW_GLYPHS) == 31
GLYPHS = [" "] + list(_LOW_GLYPHS) + [chr(c) for c in range(32, 127)] + ["⌂"]
GLYPHS += [bytes([c]).decode("cp437") for c in range(128, 255)] + ["\u00a0"]
assert len(GLYPHS) == 256

CONTROL_BYTES = frozenset((7, 9, 10, 11, 12, 13, 28, 29, 30, 31))


class Screen:
    """25 rows of 80 byte cells and a cursor; column 81 means past column 80."""

    ROWS = 25
    COLS = 80

    def __init__(self):
        self.clear()

    def clear(self):
        self.cells = [bytearray(b" " * self.COLS) for _ in range(self.ROWS)]
        self.row = 1
        self.col = 1

    def locate(self, row: int, col: int):
        self.row = row
        self.col = col

    def _line_end(self):
        if self.row >= 24:
            del self.cells[0]
            self.cells.insert(23, bytearray(b" " * self.COLS))
            self.row = 24
        else:
            self.row += 1
        self.col = 1

    def _show(self, b: int):
        if self.col > self.COLS:
            self._line_end()
        self.cells[self.row - 1][self.col - 1] = b
        self.col += 1

    def _control(self, b: int):
        if b == 7:
            return  # the bell: nothing shown
        if b == 9:
            self._show(32)
            while (self.col - 1) % 8 != 0:
                self._show(32)
        elif b in (10, 13):
            self._line_end()
        elif b == 11:
            self.row, self.col = 1, 1
        elif b == 12:
            for r in range(24):
                self.cells[r] = bytearray(b" " * self.COLS)
            self.row, self.col = 1, 1
        elif b == 28:
            if self.col >= self.COLS:
                if self.row != 24:
                    self.row += 1
                    self.col = 1
            else:
                self.col += 1
        elif b == 29:
            if self.col <= 1:
                if self.row != 1:
                    self.row -= 1
                    self.col = self.COLS
            else:
                self.col = min(self.col, self.COLS + 1) - 1
        elif b == 30:
            if self.row != 1:
                self.row -= 1
        elif b == 31:
            if self.row != 24:
                self.row += 1

    def print_text(self, text: bytes, fit_length: int | None = None):
        length = len(text) if fit_length is None else fit_length
        room = 0 if self.col > self.COLS else self.COLS - self.col + 1
        if length > room and self.col != 1:
            self._line_end()
        i = 0
        n = len(text)
        while i < n:
            b = text[i]
            if b in CONTROL_BYTES:
                self._control(b)
                i += 1
                continue
            if self.col > self.COLS:
                self._line_end()
            # A run of shown bytes that stays within the current row.
            j = i
            stop = min(n, i + self.COLS + 1 - self.col)
            while j < stop and text[j] not in CONTROL_BYTES:
                j += 1
            self.cells[self.row - 1][self.col - 1 : self.col - 1 + (j - i)] = text[i:j]
            self.col += j - i
            i = j

    def print_line(self, text: bytes):
        self.print_text(text)
        self._line_end()

    def print_number_line(self, n: int):
        t = number_text(n)
        self.print_text(t + b" ", fit_length=len(t) + 1)
        self._line_end()

    def row_bytes(self, row: int) -> bytes:
        return bytes(self.cells[row - 1])

    def dump(self) -> bytes:
        """The final screen as written to a stdout that is not a terminal."""
        rows = [bytes(r).rstrip(b" \x00") for r in self.cells]
        last = 0
        for idx, r in enumerate(rows):
            if r:
                last = idx + 1
        out = []
        for r in rows[:last]:
            out.append("".join(GLYPHS[b] for b in r))
            out.append("\n")
        return "".join(out).encode("utf-8")


# ---------------------------------------------------------------------------
# The configuration reader


class CorruptConfig(Exception):
    """Error 62: input past end of "config.dat"."""


class ConfigReader:
    def __init__(self, data: bytes):
        cut = data.find(b"\x1a")
        self.data = data if cut < 0 else data[:cut]
        self.pos = 0

    def _item(self, integer: bool):
        d = self.data
        n = len(d)
        p = self.pos
        while p < n and d[p] == 32:
            p += 1
        if p >= n:
            self.pos = p
            raise CorruptConfig()
        out = bytearray()
        if not integer and d[p] == 0x22:
            p += 1
            while p < n and d[p] != 0x22:
                if d[p] != 0:
                    out.append(d[p])
                p += 1
            if p < n:  # the closing quote
                p += 1
                p = self._after_quote_or_blank(p)
            self.pos = p
            return bytes(out), True
        prev = -1
        ender = None
        while p < n:
            b = d[p]
            if b == 0x2C:
                ender = "comma"
                break
            if b == 13 and prev != 10:
                ender = "cr"
                break
            if integer and b == 32:
                ender = "blank"
                break
            if b == 0 or b == 10 or b == 13:
                pass  # zero byte, line feed, CR right after a line feed: dropped
            else:
                out.append(b)
            prev = b
            p += 1
        if ender == "comma":
            p += 1
        elif ender == "cr":
            p += 1
            if p < n and d[p] == 10:
                p += 1
        elif ender == "blank":
            p = self._after_quote_or_blank(p)
        self.pos = p
        return bytes(out), False

    def _after_quote_or_blank(self, p: int) -> int:
        d = self.data
        n = len(d)
        while p < n and d[p] == 32:
            p += 1
        if p < n and d[p] == 0x2C:
            p += 1
        elif p < n and d[p] == 13:
            p += 1
            if p < n and d[p] == 10:
                p += 1
        return p

    def read_text(self) -> bytes:
        raw, quoted = self._item(integer=False)
        if quoted:
            return raw
        # Blanks were skipped only before the first other byte: a blank after
        # a leading tab, or after a dropped zero byte or line feed, stays.
        return raw.lstrip(b"\t\n").rstrip(b" ")

    def read_integer(self) -> int:
        raw, _ = self._item(integer=True)
        return to_int16(text_value(raw))


@dataclass
class RunConfig:
    conference_count: int
    max_idle_days: int
    upper_level: int
    lower_level: int
    log_switch: bytes
    level_days: int
    expired_level: int
    user_file: bytes


# ---------------------------------------------------------------------------
# User records and record files


def blank_record() -> bytes:
    rec = bytearray()
    rec += (b"\x00" + b" " * 31)[:31]  # NAME: SetField of a 32-byte text
    rec += b" " * 15  # COPIED_AFTER_NAME
    rec += struct.pack("<h", -32000)  # SEC_LEVEL
    rec += b" " * 14  # DATE_BLOCK (13 blanks filled out to 14)
    rec += b" " * 24  # COPIED_AFTER_DATE_BLOCK
    rec += b" " * 19  # KEPT_BEFORE_LAST_ON
    rec += b"01-01-80 00:00"  # LAST_ON
    rec += b" " * 9  # KEPT_AFTER_LAST_ON
    assert len(rec) == RECORD_LENGTH
    return bytes(rec)


BLANK_RECORD = blank_record()


def record_count(length: int) -> int:
    """length / 128 rounded to the nearest integer, halves to even."""
    q, r = divmod(length, RECORD_LENGTH)
    if r > 64 or (r == 64 and q % 2 == 1):
        q += 1
    return q


def sec_level(rec) -> int:
    return struct.unpack_from("<h", rec, SEC_LEVEL.start)[0]


def set_sec_level(rec: bytearray, level: int):
    struct.pack_into("<h", rec, SEC_LEVEL.start, wrap16(level))


class RecordFile:
    """One user file opened read-write in 128-byte records."""

    def __init__(self, dir_fd: int, path: bytes):
        self.path = path
        self.next_record = 1
        if path == b"":
            raise RunError(52, path)
        try:
            try:
                fd = os.open(path, os.O_RDWR, dir_fd=dir_fd)
            except FileNotFoundError:
                fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o666, dir_fd=dir_fd)
        except OSError as e:
            raise RunError(errno_to_error(e.errno, creating=True), path)
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            os.close(fd)
            raise RunError(75, path)
        self.fd = fd

    def record_count(self) -> int:
        return record_count(os.fstat(self.fd).st_size)

    def read_next(self) -> bytearray:
        data = os.pread(self.fd, RECORD_LENGTH, (self.next_record - 1) * RECORD_LENGTH)
        self.next_record += 1
        return bytearray(data.ljust(RECORD_LENGTH, b"\x00"))

    def write_at(self, n: int, rec):
        if n < 1:
            raise RunError(63, self.path)
        self.next_record = n
        try:
            written = os.pwrite(self.fd, bytes(rec), (n - 1) * RECORD_LENGTH)
        except OSError as e:
            raise RunError(errno_to_error(e.errno, writing=True), self.path)
        if written != RECORD_LENGTH:
            raise RunError(61, self.path)
        self.next_record = n + 1

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


# ---------------------------------------------------------------------------
# The clock


class Clock:
    def __init__(self, when):
        (self.year, self.month, self.day, self.hour, self.minute, self.second, self.hundredths) = (
            tuple(when) + (0,) * (7 - len(when))
        )

    def date_text(self) -> bytes:
        return b"%02d-%02d-%04d" % (self.month, self.day, self.year)

    def time_text(self) -> bytes:
        h, m, s = self.hour, self.minute, self.second
        if self.hundredths >= 50:
            s += 1
            if s == 60:
                s = 0
                m += 1
                if m == 60:
                    m = 0
                    h += 1
        return b"%02d:%02d:%02d" % (h, m, s)


# ---------------------------------------------------------------------------
# Calendar arithmetic


def day_of_year(text: bytes) -> int | None:
    """MonthOffset + day for a text with the month at 1-2 and the day at 4-5."""
    month = MONTH_TEXTS.get(bytes(text[0:2]))
    if month is None:
        return None
    return wrap16(MONTH_OFFSET[month - 1] + to_int16(text_value(bytes(text[3:5]))))


def decode_level_date(b1: int, b2: int):
    year = 1980 + (b1 & 0xFE) // 2
    month = 8 * (b1 & 1) + b2 // 32
    day = b2 % 32
    return year, month, day


# ---------------------------------------------------------------------------
# The log


class MaintLog:
    def __init__(self, dir_fd: int):
        try:
            fd = os.open(LOG_NAME, os.O_RDWR | os.O_CREAT, 0o666, dir_fd=dir_fd)
        except OSError as e:
            raise RunError(errno_to_error(e.errno, creating=True), LOG_NAME)
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            os.close(fd)
            raise RunError(75, LOG_NAME)
        size = st.st_size
        tail_start = max(0, size - 128)
        tail = os.pread(fd, size - tail_start, tail_start)
        k = tail.find(b"\x1a")
        self.pos = size if k < 0 else tail_start + k
        self.end = size
        self.fd = fd

    def line(self, text: bytes):
        """Over an end mark and the bytes after it, in place; past the end the file had when
        it was opened, at its end as it is at each line (appending, O_APPEND), whoever else
        has written to the file since: the run itself, when the log is also a user file."""
        data = text + b"\r\n"
        in_place = self.pos < self.end and (
            self.pos + len(data) <= self.end or os.fstat(self.fd).st_size == self.end)
        if not in_place:
            self.pos = os.fstat(self.fd).st_size
        try:
            written = os.pwrite(self.fd, data, self.pos)
        except OSError as e:
            raise RunError(errno_to_error(e.errno, writing=True), LOG_NAME)
        if written != len(data):
            raise RunError(61, LOG_NAME)
        self.pos += written

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def log_label(p: int) -> bytes:
    if p < 10:
        return b"  " + number_text(p) + b":"
    if p < 100:
        return b" " + number_text(p) + b":"
    return number_text(p) + b":"


# ---------------------------------------------------------------------------
# One run


@dataclass
class RunResult:
    exit_status: int
    stdout: bytes
    stderr: bytes
    screen: Screen


class Run:
    def __init__(self, directory, when):
        self.directory = directory
        self.clock = Clock(when)
        self.screen = Screen()
        self.log: MaintLog | None = None
        self.open_files: list[RecordFile] = []
        self.config_reader: ConfigReader | None = None
        self.cfg: RunConfig | None = None
        self.purge_number = 1
        self.any_purged = b"F"
        self.log_label_text = b""
        self.expiry_outcome = b""
        self.today_doy = 0
        self.today_year_text = b""

    # -- files ---------------------------------------------------------
    def open_record_file(self, path: bytes) -> RecordFile:
        f = RecordFile(self.dir_fd, path)
        self.open_files.append(f)
        return f

    def close_record_file(self, f: RecordFile | None):
        if f is not None:
            f.close()

    def close_all(self):
        for f in self.open_files:
            f.close()
        self.open_files = []
        if self.log is not None:
            self.log.close()
            self.log = None

    # -- driver --------------------------------------------------------
    def execute(self) -> RunResult:
        self.dir_fd = os.open(self.directory, os.O_RDONLY | os.O_DIRECTORY)
        scr = self.screen
        stderr = b""
        try:
            try:
                scr.clear()
                scr.print_line(TITLE_LINE)
                scr.print_line(VERSION_LINE)
                self.load_config()
                self.purge_number = 1
                self.any_purged = b"F"
                if self.cfg.log_switch == b"T":
                    self.write_log_header()
                self.purge_scan()
                scr.print_line(TITLE_LINE)
                scr.print_line(VERSION_LINE)
                scr.print_line(b"")
                if self.cfg.conference_count != 0:
                    self.conference_pass()
                self.close_all()
                scr.locate(22, 1)
                scr.print_line(FAREWELL)
                status = 0
            except CorruptConfig:
                scr.clear()
                scr.locate(5, 5)
                scr.print_line(CORRUPT_1)
                scr.locate(6, 5)
                scr.print_line(CORRUPT_2)
                scr.locate(22, 1)
                self.close_all()
                status = 1
            except RunError as e:
                # 53 before config.dat is read is its absence; once it is read, 53 is the
                # main user file without records (below), a stop like any other.
                if e.number == 53 and self.config_reader is None:
                    scr.clear()
                    scr.locate(5, 5)
                    scr.print_line(NO_CONFIG_1)
                    scr.locate(6, 5)
                    scr.print_line(NO_CONFIG_2)
                    scr.locate(22, 1)
                    scr.print_line(b" ")
                    self.close_all()
                    status = 1
                else:
                    status = 2
                    stderr = self.stop(e)
        finally:
            self.close_all()
            os.close(self.dir_fd)
        return RunResult(status, scr.dump(), stderr, scr)

    def stop(self, e: RunError) -> bytes:
        for f in self.open_files:
            f.close()
        # A text item of config.dat is shown to its first MiB at most (usermaint(8), CONFIGURATION).
        file = e.file[:SHOWN_ITEM_LIMIT] if e.file is not None else b"?"
        first = b"Run stopped by error %d: " % e.number + ERROR_TEXT[e.number].encode()
        second = b"File: " + file
        scr = self.screen
        scr.clear()
        scr.locate(5, 5)
        scr.print_line(first)
        scr.locate(6, 5)
        scr.print_line(second)
        scr.locate(22, 1)
        if self.log is not None:
            try:
                self.log.line(first)
                self.log.line(second)
            except RunError:
                pass
        self.close_all()
        return b"usermaint: run stopped by error %d: %s (file %s)\n" % (
            e.number,
            ERROR_TEXT[e.number].encode(),
            file,
        )

    # -- configuration -------------------------------------------------
    def load_config(self):
        try:
            fd = os.open(CONFIG_NAME, os.O_RDONLY, dir_fd=self.dir_fd)
        except FileNotFoundError:
            raise RunError(53, CONFIG_NAME)
        except OSError as e:
            raise RunError(75 if e.errno != errno.ENOTDIR else 53, CONFIG_NAME)
        try:
            chunks = []
            while True:
                c = os.read(fd, 65536)
                if not c:
                    break
                chunks.append(c)
        except OSError:
            raise RunError(75, CONFIG_NAME)
        finally:
            os.close(fd)
        self.config_reader = r = ConfigReader(b"".join(chunks))
        try:
            self.cfg = RunConfig(
                conference_count=r.read_integer(),
                max_idle_days=r.read_integer(),
                upper_level=r.read_integer(),
                lower_level=r.read_integer(),
                log_switch=r.read_text(),
                level_days=r.read_integer(),
                expired_level=r.read_integer(),
                user_file=r.read_text(),
            )
        except RunError as e:
            e.file = CONFIG_NAME
            raise

    # -- log -------------------------------------------------------------
    def write_log_header(self):
        self.log = MaintLog(self.dir_fd)
        self.log.line(
            b"Maintainance run as of "
            + self.clock.time_text()
            + b" on "
            + self.clock.date_text()
        )
        self.log.line(b" ")
        self.log.line(LOG_TITLE)
        self.log.line(b" ")

    def write_log_entry(self, rec):
        self.log_label_text = log_label(self.purge_number)
        self.log.line(
            self.log_label_text
            + b"  "
            + bytes(rec[NAME])
            + b" "
            + number_text(sec_level(rec))
            + b"   "
            + bytes(rec[LAST_ON])
        )
        self.purge_number += 1

    def write_log_trailer(self):
        if self.any_purged == b"F":
            self.log.line(b"No users were deleted")
            self.log.line(b" ")
        else:
            self.log.line(b" ")
            self.log.line(
                b"End of maintainance run, " + self.log_label_text + b" inactive users deleted"
            )
            self.log.line(b"")

    # -- calendar ------------------------------------------------------
    def read_today(self):
        dt = self.clock.date_text()
        self.today_doy = day_of_year(dt)
        self.today_year_text = dt[8:10]

    def idle_days(self, last_on) -> int | None:
        """Days since the last call, or None when unknown (the user stays)."""
        last_on = bytes(last_on)
        if last_on[0:2] not in MONTH_TEXTS:
            return None
        y = last_on[6:8]
        c = compare_text(self.today_year_text, y)
        earlier = c > 0
        if c < 0:
            if len(y) == 2 and all(48 <= b <= 57 for b in y):
                yy = int(y)
                year = 1900 + yy if yy >= 80 else 2000 + yy
                earlier = year < self.clock.year
                if not earlier:
                    return None
            else:
                return None
        doy = day_of_year(last_on)
        if earlier:
            return wrap16(wrap16(365 - doy) + self.today_doy)
        return wrap16(self.today_doy - doy)

    def elapsed_days(self, b1: int, b2: int) -> int | None:
        current_year = to_int16(text_value(self.clock.date_text()[6:10]))
        year, month, day = decode_level_date(b1, b2)
        if month < 1 or month > 12:
            return None
        product = to_int16(Fraction(wrap16(current_year - year)) * Fraction(1461, 4))
        return wrap16(product + self.today_doy - day - MONTH_OFFSET[month - 1])

    def expiry_check(self, users: RecordFile, k: int, rec: bytearray):
        try:
            elapsed = self.elapsed_days(rec[LEVEL_DATE.start], rec[LEVEL_DATE.start + 1])
        except RunError as e:
            e.file = self.cfg.user_file
            raise
        if elapsed is not None and self.cfg.level_days < elapsed:
            set_sec_level(rec, self.cfg.expired_level)
            users.write_at(k, rec)
            self.expiry_outcome = b"T"
        else:
            self.expiry_outcome = b"F"

    # -- purge ---------------------------------------------------------
    def purge_scan(self):
        cfg = self.cfg
        scr = self.screen
        self.read_today()
        users = self.open_record_file(cfg.user_file)
        n = users.record_count()
        label = b"Scanning record       of       in file " + cfg.user_file
        for k in range(1, n + 1):
            scr.locate(10, 10)
            scr.print_line(label)
            scr.locate(10, 25)
            scr.print_number_line(k)
            scr.locate(10, 34)
            scr.print_number_line(n)
            rec = users.read_next()
            if self.purge_decision(users, k, rec):
                self.any_purged = b"T"
                if cfg.log_switch == b"T":
                    self.write_log_entry(rec)
                scr.locate(12, 10)
                scr.print_line(b"Deleting " + bytes(rec[NAME]) + b" from file " + cfg.user_file)
                rec[:] = BLANK_RECORD
                users.write_at(k, rec)
        self.close_record_file(users)
        if cfg.log_switch == b"T":
            self.write_log_trailer()
        scr.clear()

    def purge_decision(self, users: RecordFile, k: int, rec: bytearray) -> bool:
        cfg = self.cfg
        name = bytes(rec[NAME])
        if name[0:7] == b"NEWUSER":
            return True
        level = sec_level(rec)
        if level >= cfg.upper_level:
            self.expiry_check(users, k, rec)
            if self.expiry_outcome != b"T":
                return False
        elif level < cfg.lower_level:
            return False
        if name == EMPTY_NAME:
            return False
        try:
            idle = self.idle_days(rec[LAST_ON])
        except RunError as e:
            e.file = cfg.user_file
            raise
        return idle is not None and idle > cfg.max_idle_days

    # -- conferences ---------------------------------------------------
    def conference_pass(self):
        cfg = self.cfg
        scr = self.screen
        count = cfg.conference_count
        main_label = b"Processing record      of      in file " + cfg.user_file
        for _ in range(1, count + 1):
            conference_file = self.config_reader.read_text()
            conf = self.open_record_file(conference_file)
            n = conf.record_count()
            conf_label = b"Processing record      of      in file " + conference_file
            main = None
            for r in range(1, n + 1):
                scr.locate(10, 10)
                scr.print_line(b" " * 69)
                scr.locate(10, 10)
                scr.print_line(conf_label)
                scr.locate(10, 27)
                scr.print_number_line(r)
                scr.locate(10, 35)
                scr.print_number_line(n)
                rec = conf.read_next()
                name = bytes(rec[NAME])
                if name != EMPTY_NAME and name != DELETED_NAME:
                    scr.locate(14, 10)
                    scr.print_line(b"Searching for: " + name)
                    main = self.open_record_file(cfg.user_file)
                    m_count = main.record_count()
                    if m_count == 0:
                        # This record would be blanked, as every one of the board would:
                        # the main user file is taken to be missing, and the run stops.
                        raise RunError(53, cfg.user_file)
                    found = False
                    for m in range(1, m_count + 1):
                        scr.locate(12, 10)
                        scr.print_line(main_label)
                        scr.locate(12, 27)
                        scr.print_number_line(m)
                        scr.locate(12, 35)
                        scr.print_number_line(m_count)
                        mrec = main.read_next()
                        if bytes(mrec[NAME]) == name:
                            scr.locate(16, 10)
                            scr.print_line(b"Last user updated: " + name)
                            rec[COPIED_AFTER_NAME] = mrec[COPIED_AFTER_NAME]
                            rec[SEC_LEVEL] = mrec[SEC_LEVEL]
                            rec[LEVEL_DATE] = mrec[LEVEL_DATE]
                            rec[COPIED_AFTER_DATE_BLOCK] = mrec[COPIED_AFTER_DATE_BLOCK]
                            conf.write_at(r, rec)
                            found = True
                            break
                    if not found:
                        rec[:] = BLANK_RECORD
                        conf.write_at(r, rec)
                self.close_record_file(main)
            self.close_record_file(conf)
            self.close_record_file(main)
            self.open_files = [f for f in self.open_files if f.fd is not None]


def run_board(directory, when) -> RunResult:
    """Run the model in place in `directory` at the local date-time `when`:
    (year, month, day, hour, minute, second[, hundredths])."""
    return Run(directory, when).execute()


def parse_when(text: str):
    date, _, time = text.strip().partition(" ")
    y, mo, d = (int(x) for x in date.split("-"))
    hund = 0
    if "." in time:
        time, frac = time.split(".")
        hund = int((frac + "00")[:2])
    h, mi, s = (int(x) for x in time.split(":")) if time else (0, 0, 0)
    return (y, mo, d, h, mi, s, hund)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: usermaint_model.py DIR 'YYYY-MM-DD hh:mm:ss'\n")
        return 64
    result = run_board(argv[1], parse_when(argv[2]))
    sys.stdout.buffer.write(result.stdout)
    sys.stderr.buffer.write(result.stderr)
    return result.exit_status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
