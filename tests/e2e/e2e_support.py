"""Shared pieces of the end-to-end tests of the usermaint binary.

Boards are built here from field values; every expected file, log line and
screen row is written out by hand in the tests themselves.
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# Set by main() from the command line: the usermaint binary under test.
BINARY = None

TITLE = "usermaint - BBS user file maintenance, by the usermaint developers"
VERSION = "          Version 1.1 - idle purge, level expiry, conference sync"
FAREWELL = "Thank you for using this program"

# Field widths of the 128-byte user record, in record order.
WIDTHS = [
    ("name", 31), ("copied_after_name", 15), ("sec_level", 2), ("date_block", 14),
    ("copied_after_date_block", 24), ("kept_before_last_on", 19), ("last_on", 14),
    ("kept_after_last_on", 9),
]

# The record written over a purged or orphaned user, spelled out byte by byte.
BLANK = (b"\x00" + b" " * 30      # name: NUL then 30 blanks
         + b" " * 15              # copied_after_name
         + b"\x00\x83"            # sec_level -32000
         + b" " * 14              # date_block
         + b" " * 24              # copied_after_date_block
         + b" " * 19              # kept_before_last_on
         + b"01-01-80 00:00"      # last_on
         + b" " * 9)              # kept_after_last_on
assert len(BLANK) == 128

# Glyphs of bytes 0 to 31 and 127; bytes 128 to 255 follow code page 437.
LOW_GLYPHS = (" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼")
assert len(LOW_GLYPHS) == 32


def glyphs(data):
    """The screen characters of a byte string whose bytes are all shown as glyphs."""
    out = []
    for byte in data:
        if byte < 32:
            out.append(LOW_GLYPHS[byte])
        elif byte == 127:
            out.append("⌂")
        elif byte < 127:
            out.append(chr(byte))
        else:
            out.append(bytes([byte]).decode("cp437"))
    return "".join(out)


def as_bytes(value):
    if isinstance(value, int):
        return str(value).encode()
    return value.encode("latin-1") if isinstance(value, str) else bytes(value)


def rec(**fields):
    """A 128-byte user record; text fields are padded with blanks, sec_level is an int."""
    out = b""
    for key, width in WIDTHS:
        if key == "sec_level":
            out += int(fields.get("sec_level", 0)).to_bytes(2, "little", signed=True)
            continue
        value = as_bytes(fields.get(key, b""))
        assert len(value) <= width, (key, value)
        out += value + b" " * (width - len(value))
    assert len(out) == 128
    unknown = set(fields) - {k for k, _ in WIDTHS}
    assert not unknown, unknown
    return out


def config(*items):
    """config.dat with one item per CR LF line."""
    return b"".join(as_bytes(item) + b"\r\n" for item in items)


def at(column, text):
    """Text that starts in the given 1-based column of a screen row."""
    return " " * (column - 1) + text


def screen(rows):
    """The redirected screen dump for {row number: row text as shown, trailing blanks trimmed}."""
    if not rows:
        return ""
    last = max(rows)
    return "".join(rows.get(r, "") + "\n" for r in range(1, last + 1))


NORMAL_SCREEN = {1: TITLE, 2: VERSION, 22: FAREWELL}


def log_bytes(lines):
    return b"".join(as_bytes(line) + b"\r\n" for line in lines)


def log_header(time_text, date_text):
    return [
        "Maintainance run as of " + time_text + " on " + date_text,
        " ",
        "       Users Name                      Sec  Last date on",
        " ",
    ]


def entry(number, name, sec_level, last_on):
    """One log entry line for a label below 1000."""
    label = (" " + str(number)).rjust(4) + ":"
    name = as_bytes(name)
    number_text = ("-" if sec_level < 0 else " ") + str(abs(sec_level))
    return (label.encode() + b"  " + name + b" " * (31 - len(name)) + b" "
            + number_text.encode() + b"   " + as_bytes(last_on))


def write_files(directory, files):
    """Creates files from {name: contents}; None makes a directory."""
    for name, data in files.items():
        path = os.path.join(os.fsencode(directory), as_bytes(name))
        if data is None:
            os.makedirs(path, exist_ok=True)
        else:
            with open(path, "wb") as handle:
                handle.write(data)


def snapshot(directory):
    """Every entry below a directory: file contents, or None for a directory."""
    result = {}
    for root, dirs, files in os.walk(os.fsencode(directory)):
        rel = os.path.relpath(root, os.fsencode(directory))
        for d in dirs:
            result[os.path.normpath(os.path.join(rel, d))] = None
        for f in files:
            with open(os.path.join(root, f), "rb") as handle:
                result[os.path.normpath(os.path.join(rel, f))] = handle.read()
    return result


def as_snapshot(files):
    """{name: contents} in the form snapshot() gives."""
    return {as_bytes(name): data for name, data in files.items()}


def read(directory, name):
    with open(os.path.join(os.fsencode(directory), as_bytes(name)), "rb") as handle:
        return handle.read()


def libfaketime():
    """The faketime library, preloaded directly: the faketime wrapper keeps a semaphore per
    process id in /dev/shm, and one left behind by a killed run makes a later run that
    happens to get the same id fail to start."""
    libs = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1")
                  + glob.glob("/usr/lib/faketime/libfaketime.so.1"))
    if not libs:
        sys.exit("libfaketime is required by these tests (apt-get install faketime)")
    return libs[0]


def faketime_command(moment, args=(), binary=None):
    """The command that runs the binary with its clock at `moment` (frozen unless the moment
    starts with @, as faketime takes it)."""
    return ["env", "LD_PRELOAD=" + libfaketime(), "FAKETIME=" + moment, binary or BINARY, *args]


class Run:
    def __init__(self, proc):
        self.status = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr

    @property
    def screen(self):
        return self.stdout.decode("utf-8")


def run_in(directory, moment, args=()):
    """Runs the binary in a directory under a frozen clock, stdin /dev/null, output captured."""
    proc = subprocess.run(faketime_command(moment, args), cwd=directory,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=20)
    return Run(proc)


class BoardTest(unittest.TestCase):
    """Gives every test (and every sub-case through fresh_dir) its own scratch directory."""

    def setUp(self):
        self._dirs = []

    def tearDown(self):
        for d in self._dirs:
            shutil.rmtree(d, ignore_errors=True)

    def fresh_dir(self, files=None, parent=None):
        d = tempfile.mkdtemp(prefix="usermaint-e2e-", dir=parent)
        self._dirs.append(d)
        if files:
            write_files(d, files)
        return d

    def assertLog(self, directory, lines):
        data = read(directory, "maint.log")
        self.assertEqual(data.split(b"\r\n"), [as_bytes(l) for l in lines] + [b""],
                         "maint.log, line by line")
        self.assertEqual(data, log_bytes(lines))

    def assertScreen(self, run, rows):
        self.assertEqual(run.screen.split("\n"), screen(rows).split("\n"), "screen dump")


def main():
    global BINARY
    if len(sys.argv) < 2:
        sys.exit("usage: %s PATH-TO-usermaint [unittest options]" % sys.argv[0])
    BINARY = os.path.abspath(sys.argv.pop(1))
    if not os.access(BINARY, os.X_OK):
        sys.exit("not an executable: " + BINARY)
    if shutil.which("faketime") is None:
        sys.exit("faketime is required by these tests")
    unittest.main(module="__main__", verbosity=2)
