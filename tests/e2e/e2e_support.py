"""Shared pieces of the end-to-end tests of the usermaint binary.

Boards are built from field values with tests/boardkit.py; every expected file, log line
and screen row is written out by hand in the tests themselves.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from boardkit import (BLANK_RECORD, NoFakeClock, as_bytes, clock_vars, config,  # noqa: E402,F401
                      log_lines, record, write_files)

# Set by main() from the command line: the usermaint binary under test.
BINARY = None

TITLE = "usermaint - BBS user file maintenance, by the usermaint developers"
VERSION = "          Version 1.1 - idle purge, level expiry, conference sync"
FAREWELL = "Thank you for using this program"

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


def faketime_command(moment, args=(), binary=None):
    """The command that runs the binary with its clock at `moment` (frozen unless the moment
    starts with @, as faketime takes it)."""
    return (["env"] + ["%s=%s" % item for item in clock_vars(moment).items()]
            + [binary or BINARY, *args])


class Run:
    def __init__(self, proc):
        self.status = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr

    @property
    def screen(self):
        return self.stdout.decode("utf-8")


LOCK_FILE = ".usermaint.lock"
# Options after which a run changes and creates nothing, not even the board's lock file.
CHANGES_NOTHING = {"-n", "--dry-run", "--check", "-h", "--help", "-V", "--version"}


def makes_lock_file(args, status):
    """Whether a run with these arguments that ended with this status makes the board's lock
    file beside a config.dat it found: True for a run, False for a dry run, a check, --help,
    --version and a refused command line, None for an undo, which makes it only once its
    journal has named a board it may enter."""
    if status == 64:
        return False
    undo = False
    for arg in args:
        if arg == "--":
            break
        if arg in CHANGES_NOTHING:
            return False
        if arg[:1] == "-" and arg[1:2] != "-" and set(arg[1:]) & set("nhV"):  # as -nl
            return False
        undo = undo or arg == "--undo" or arg.startswith("--undo=")
    return None if undo else True


def lock_file_owner(directory):
    """The user a run in the board would be, by which it makes the lock file: the runner, or
    for root the owner of the board's directory, else of its config.dat entry."""
    if os.geteuid() != 0:
        return os.geteuid()
    owner = os.lstat(directory).st_uid
    config_dat = os.path.join(directory, "config.dat")
    if owner == 0 and os.path.lexists(config_dat):
        owner = os.lstat(config_dat).st_uid
    return owner


def lock_file_problem(directory, args, status, config_there, lock_there):
    """What is wrong with the board's lock file after a run, or an empty text: it is made,
    empty, mode 0600 and by the user the run is, exactly when a run or an undo found
    config.dat."""
    path = os.path.join(directory, LOCK_FILE)
    if lock_there:
        return "" if os.path.lexists(path) else "the lock file was removed"
    makes = makes_lock_file(args, status)
    want = config_there and makes is not False
    if not os.path.lexists(path):
        return "no lock file, though the run found config.dat" if want and makes else ""
    if not want:
        return "a lock file was made by %s%s" % (
            " ".join(args) or "a run", "" if config_there else " without config.dat")
    st = os.lstat(path)
    if not (stat.S_ISREG(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o600 and st.st_size == 0
            and st.st_uid == lock_file_owner(directory)):
        return "the lock file is not an empty file of mode 0600 of the run's user: %r" % (st,)
    return ""


def board_of(directory, args):
    """The board's directory of a run started in `directory`: the one -C or --directory
    names, if any, else `directory` itself."""
    args = list(args)
    for i, arg in enumerate(args):
        if arg == "--":
            break
        if arg in ("-C", "--directory") and i + 1 < len(args):
            return os.path.join(directory, args[i + 1])
        if arg.startswith("--directory="):
            return os.path.join(directory, arg[len("--directory="):])
    return directory


def run_in(directory, moment, args=()):
    """Runs the binary in a directory under a frozen clock, stdin /dev/null, output captured.
    The board's lock file is checked (see lock_file_problem) and taken away again when the
    run made it, so that the board holds what the test put there and what the run made of
    it."""
    board = board_of(directory, args)
    lock = os.path.join(board, LOCK_FILE)
    config_there = os.path.exists(os.path.join(board, "config.dat"))
    lock_there = os.path.lexists(lock)
    proc = subprocess.run(faketime_command(moment, args), cwd=directory,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=20)
    problem = lock_file_problem(board, list(args), proc.returncode, config_there, lock_there)
    if problem:
        raise AssertionError("usermaint %s: %s" % (" ".join(args), problem))
    if not lock_there and os.path.lexists(lock):
        os.remove(lock)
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
        self.assertEqual(data, log_lines(lines))

    def assertScreen(self, run, rows):
        self.assertEqual(run.screen.split("\n"), screen(rows).split("\n"), "screen dump")


def main():
    global BINARY
    if len(sys.argv) < 2:
        sys.exit("usage: %s PATH-TO-usermaint [unittest options]" % sys.argv[0])
    BINARY = os.path.abspath(sys.argv.pop(1))
    if not os.access(BINARY, os.X_OK):
        sys.exit("not an executable: " + BINARY)
    try:
        clock_vars("")
    except NoFakeClock as missing:
        sys.exit(str(missing))
    unittest.main(module="__main__", verbosity=2)
