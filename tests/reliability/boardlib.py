"""Boards, runs and the consistency checks shared by the reliability tests.

A board is a directory holding config.dat, a main user file, conference user files and
perhaps an old maint.log. The checks compare a board after a stopped run with the same
board before the run and after an uninterrupted run.
"""

from __future__ import annotations

import os
import random
import re
import shutil
import stat
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import boardkit as bk  # noqa: E402
from boardkit import BLANK_RECORD, RECORD, level_date, records  # noqa: E402,F401

# Every board is run on this local date and time, frozen.
RUN_TIME = "1991-03-14 23:05:10"
MAX_IDLE_DAYS = 60
UPPER_LEVEL = 50
LOWER_LEVEL = 5
LEVEL_DAYS = 30
EXPIRED_LEVEL = 20


class Skip(Exception):
    """A test that cannot run on this machine; the message says why."""


def record(name, sec_level: int, last_on=b"01-01-91 00:00", level_date=b"  ", **fields) -> bytes:
    """A user record of the boards here, which call last on 1 January 1991 unless told."""
    return bk.record(name, sec_level, last_on, level_date, **fields)


def config(user_file: str, conferences, log: str = "T") -> bytes:
    items = [str(len(conferences)), str(MAX_IDLE_DAYS), str(UPPER_LEVEL), str(LOWER_LEVEL),
             log, str(LEVEL_DAYS), str(EXPIRED_LEVEL), user_file] + list(conferences)
    return bk.config(*items)


OLD = level_date(1990, 1, 1)
RECENT = level_date(1991, 3, 1)

# A small board whose run purges, demotes, demotes and purges, matches and blanks orphans.
SMALL_MAIN = [
    record("SYSOP", 100, "01-01-90 10:00", RECENT, field02=b"Sysop",
           field05=b"555-0100"),
    record("NEWUSER", 0, "03-13-91 22:10", OLD),
    record("SAMPLE CALLER", 10, "11-02-90 19:45", OLD, field02=b"Sam"),
    record("ACTIVE USER", 10, "03-10-91 08:00", OLD, field02=b"Act",
           field05=b"555-0101"),
    record("EXPIRED ACTIVE", 60, "03-01-91 12:00", OLD, field02=b"Exa"),
    record("EXPIRED IDLE", 70, "10-01-90 09:00", level_date(1989, 6, 1)),
    record("LOW LEVEL", 2, "01-01-89 00:00", OLD),
    record(" " * 31, 10, "01-01-89 00:00", OLD),
    record("GONE AWAY", 30, "12-01-90 18:30", OLD),
    record("MARY JONES", 20, "02-20-91 20:15", OLD, field02=b"Mary",
           field05=b"555-0102"),
    record("NEWUSER 2", 40, "03-14-91 01:00", OLD),
    record("JOHN DOE", 15, "03-01-91 21:40", OLD, field02=b"JD"),
]
SMALL_CONF_A = [
    record("ACTIVE USER", 99, level_date=level_date(1980, 1, 1)),
    record("SAMPLE CALLER", 99, level_date=level_date(1980, 1, 1)),
    record("EXPIRED ACTIVE", 99, level_date=level_date(1980, 1, 1)),
    record(" deleted user", 0),
    record("STRANGER", 30, level_date=level_date(1980, 1, 1)),
    record("MARY JONES", 99, level_date=level_date(1980, 1, 1)),
]
SMALL_CONF_B = [
    record("SYSOP", 255, level_date=level_date(1980, 1, 1)),
    record("EXPIRED IDLE", 99, level_date=level_date(1980, 1, 1)),
    record(" " * 31, 0),
    record("JOHN DOE", 99, level_date=level_date(1980, 1, 1)),
    record("nobody at all", 99, level_date=level_date(1980, 1, 1)),
]
OLD_LOG = b"Maintainance run as of 23:00:00 on 03-13-1991\r\n \r\nNo users were deleted\r\n \r\n"


def write_small_board(directory: str, log: bool = True) -> None:
    os.makedirs(directory, exist_ok=True)
    put(directory, "config.dat", config("USERS.DAT", ["CONF_A.DAT", "CONF_B.DAT"]))
    put(directory, "USERS.DAT", b"".join(SMALL_MAIN))
    put(directory, "CONF_A.DAT", b"".join(SMALL_CONF_A))
    put(directory, "CONF_B.DAT", b"".join(SMALL_CONF_B))
    if log:
        put(directory, "maint.log", OLD_LOG)


LOCK_FILE = ".usermaint.lock"


def put_lock_file(directory: str, owner=None) -> None:
    """The board's lock file as an earlier run left it (empty, mode 0600), for a board that
    the run could not add it to (a full or read-only file system, a directory closed to
    it); given to `owner` (uid, gid) when named."""
    path = os.path.join(directory, LOCK_FILE)
    os.close(os.open(path, os.O_RDONLY | os.O_CREAT, 0o600))
    if owner is not None:
        os.chown(path, *owner)


def put(directory: str, name: str, data: bytes) -> None:
    bk.write_files(directory, {name: data})


def get(directory: str, name: str):
    """The bytes of a regular file; None for anything else (missing, a directory, a pipe)."""
    path = os.path.join(directory, name)
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return None
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, NotADirectoryError):
        return None


NAMES_FIRST = ["JOHN", "MARY", "KARL", "EVE", "ANN", "BOB", "ZED", "PAT", "LORD", "Mike",
               "SAM", "KIM", "LEE", "RAY", "TOM", "SUE", "DON", "JAN", "ROY", "AMY"]
NAMES_LAST = ["SMITH", "JONES", "CALLER", "KNIGHT", "BROWN", "DOE", "WHITE", "GREEN",
              "O'HARA", "MC DONALD", "X", "VADER", "STONE", "FROST", "HILL", "WOOD"]


def write_large_board(directory: str, seed: int, main_records: int, conference_records) -> None:
    """A board of realistic size: a main user file and one conference file per entry of
    conference_records, with purges, demotions, placeholders, matches and orphans."""
    rng = random.Random(seed)
    os.makedirs(directory, exist_ok=True)
    names = []
    main = bytearray()
    for k in range(main_records):
        name = "%s %s %d" % (rng.choice(NAMES_FIRST), rng.choice(NAMES_LAST), k)
        roll = rng.random()
        if roll < 0.05:
            name = "NEWUSER%d" % k
        names.append(name)
        level = rng.choice([0, 2, 10, 10, 20, 30, 40, 60, 80, 100])
        ldate = level_date(rng.choice([1989, 1990, 1991]), rng.randint(1, 12), rng.randint(1, 28))
        if level >= UPPER_LEVEL and rng.random() < 0.5:
            ldate = RECENT  # a raised level still running
        if rng.random() < 0.5:  # idle long enough to go
            last_on = "%02d-%02d-90 %02d:%02d" % (rng.randint(1, 12), rng.randint(1, 28),
                                                  rng.randint(0, 23), rng.randint(0, 59))
        else:
            last_on = "%02d-%02d-91 %02d:%02d" % (rng.randint(1, 3), rng.randint(1, 13),
                                                  rng.randint(0, 23), rng.randint(0, 59))
        if rng.random() < 0.02:
            name = " " * 31
        main += record(name, level, last_on, ldate, field02=b"alias%d" % k,
                       field05=b"555-%04d" % (k % 10000))
    put(directory, "USERS.DAT", bytes(main))
    conferences = []
    for c, count in enumerate(conference_records):
        data = bytearray()
        for r in range(count):
            roll = rng.random()
            if roll < 0.03:
                name = " deleted user"
            elif roll < 0.05:
                name = " " * 31
            elif roll < 0.15:
                name = "STRANGER %d %d" % (c, r)
            else:
                name = rng.choice(names)
            data += record(name, rng.randint(0, 255), "01-01-91 00:00", level_date(1980, 1, 1),
                           field02=b"conf%d" % c, field05=b"room %d" % r)
        path = "CONF_%d.DAT" % (c + 1)
        put(directory, path, bytes(data))
        conferences.append(path)
    put(directory, "config.dat", config("USERS.DAT", conferences))
    put(directory, "maint.log", OLD_LOG)


def copy_board(source: str, target: str) -> None:
    if os.path.exists(target):
        shutil.rmtree(target)
    shutil.copytree(source, target, symlinks=True)


def fixed_time_env(extra=None) -> dict:
    """The environment that freezes the clock at RUN_TIME for the program alone."""
    try:
        env = bk.clock_env(RUN_TIME, FAKETIME_DONT_FAKE_MONOTONIC="1", FAKETIME_NO_CACHE="1")
    except bk.NoFakeClock as missing:
        raise Skip(str(missing))
    env.update({
        "TZ": "UTC",
        "TERM": "dumb",
        # A sanitizer runtime wants to come first among the loaded libraries; the clock
        # library before it is harmless.
        "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""),
    })
    if extra:
        env.update(extra)
    return env


def command(binary: str, prefix=(), args=()):
    """The command line and environment that run the program at RUN_TIME. A prefix (such as
    a change of user) runs first without the clock library, which goes to the program alone
    through env."""
    env = fixed_time_env()
    if not prefix:
        return [binary, *args], env
    clock = ["%s=%s" % (k, env.pop(k)) for k in ("LD_PRELOAD", "FAKETIME",
                                               "FAKETIME_DONT_FAKE_MONOTONIC",
                                               "FAKETIME_NO_CACHE")]
    return list(prefix) + ["env"] + clock + [binary, *args], env


def run(binary: str, directory: str, prefix=(), timeout: float = 60, args=()):
    """Runs the program in the board's directory; returns (status, stdout, stderr)."""
    args, env = command(binary, prefix, args)
    done = subprocess.run(args, cwd=directory, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def wait_stopped(pid: int) -> bool:
    """Waits (up to about a second) for process pid to be stopped; False if it ends first."""
    for _ in range(10000):
        try:
            with open("/proc/%d/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return False
        if state in ("T", "t"):
            return True
        if state in ("Z", "X"):
            return False
        time.sleep(0.0001)
    return False


def demoted(original: bytes) -> bytes:
    if len(original) != RECORD or struct.unpack("<h", original[46:48])[0] < UPPER_LEVEL:
        return None
    return bk.with_level(original, EXPIRED_LEVEL)


def first_difference(a: bytes, b: bytes) -> int:
    """The number of whole records at the start of a and b that are alike."""
    if a == b:
        return (len(a) + RECORD - 1) // RECORD
    chunk = 512 * RECORD
    start = 0
    while a[start:start + chunk] == b[start:start + chunk]:
        start += chunk
    r = start // RECORD
    while a[r * RECORD:(r + 1) * RECORD] == b[r * RECORD:(r + 1) * RECORD]:
        r += 1
    return r


def prefix_cut(now, original, finished, main_file: bool, in_hand_may_be_demoted: bool = True):
    """Checks that `now` is, record by record, `finished` up to some record and `original`
    after it, with at most the record in hand in a state the run writes on its way (for the
    main user file, a demotion before the purge of the same record). Returns the number of
    finished records before the cut; raises AssertionError naming the first bad record."""
    now, original, finished = now or b"", original or b"", finished or b""
    slots = (max(len(now), len(original), len(finished)) + RECORD - 1) // RECORD

    def at(data, i):
        return data[i * RECORD:(i + 1) * RECORD]

    cut = first_difference(now, finished)
    if cut >= slots:
        return slots
    if now[(cut + 1) * RECORD:] != original[(cut + 1) * RECORD:]:
        bad = cut + 1 + first_difference(now[(cut + 1) * RECORD:], original[(cut + 1) * RECORD:])
        raise AssertionError("record %d changed although record %d is not finished"
                             % (bad + 1, cut + 1))
    in_hand = at(now, cut)
    if in_hand == at(original, cut):
        return cut
    if main_file and in_hand_may_be_demoted and in_hand == demoted(at(original, cut)) \
            and at(finished, cut) == BLANK_RECORD:
        return cut
    raise AssertionError("record %d is neither original, finished nor a demotion in hand: %r"
                         % (cut + 1, in_hand))


def in_hand_state(now, original, finished) -> str:
    """After prefix_cut passed: "demoted" when the record in hand holds a demotion that its
    purge has not yet overwritten, else ""."""
    now, original, finished = now or b"", original or b"", finished or b""
    cut = first_difference(now, finished)
    in_hand = now[cut * RECORD:(cut + 1) * RECORD]
    return "demoted" if in_hand and in_hand != original[cut * RECORD:(cut + 1) * RECORD] else ""


def check_files_in_order(board_now: dict, board_orig: dict, board_fin: dict, order,
                         in_hand_may_be_demoted=True) -> dict:
    """Checks each user file with prefix_cut, and that a file is changed only when every
    file before it in the run's order is finished. Returns name -> finished records."""
    cuts = {}
    for name in order:
        cuts[name] = prefix_cut(board_now[name], board_orig[name], board_fin[name],
                                name == order[0], in_hand_may_be_demoted)
    for i, name in enumerate(order):
        if board_now[name] != board_orig[name]:
            for earlier in order[:i]:
                if board_now[earlier] != board_fin[earlier]:
                    raise AssertionError("%s changed before %s was finished" % (name, earlier))
    return cuts


def log_lines(log: bytes, start: int):
    """The lines of the log from byte `start`, each whole (ended by CR LF)."""
    text = log[start:]
    if text and not text.endswith(b"\r\n"):
        raise AssertionError("the log ends inside a line: %r" % text[-80:])
    return [line + b"\r\n" for line in text.split(b"\r\n")[:-1]] if text else []


ENTRY = re.compile(rb" *[0-9]+:  ")


def is_entry(line: bytes) -> bool:
    """An entry line: the label (the number right-aligned in four places or wider), a colon
    and two blanks."""
    return ENTRY.match(line) is not None


def blanked_count(now, original) -> int:
    """Records that are BlankRecord now and were not before."""
    before = records(original)
    return sum(1 for i, r in enumerate(records(now))
               if r == BLANK_RECORD and (i >= len(before) or before[i] != BLANK_RECORD))


PAGE = 4096


def check_log(now, old: bytes, clean, main_now, main_orig, stop_lines=None,
              stop_lines_optional=False, purged_in_hand_logged=True,
              killed_in_write=False) -> list:
    """Checks a stopped run's log: the old text unchanged, then a prefix of the clean run's
    new lines, every line whole, then the two stop lines when given; and every record the
    run has blanked has its entry line. The lines of a block's purges are written ahead of
    its blanks, so a run killed or failing in the middle of a block has lines for purges it
    did not make yet; with purged_in_hand_logged=False (a run stopped by a signal, which
    makes what it decided before it stops) there is exactly one line a blank. Returns this
    run's lines before the stop lines.

    killed_in_write: the run was killed with SIGKILL. The kernel copies a write into the
    file page by page and gives up between two pages when the process is being killed, so
    the one line whose write was under way when the kill came may end exactly at a page
    boundary of the file, cut there. That cut, and only that, is allowed then."""
    now = now or b""
    if not now.startswith(old):
        raise AssertionError("the old log text has changed")
    cut_line = b""
    if killed_in_write and not now.endswith(b"\r\n") and len(now) % PAGE == 0:
        whole = max(now.rfind(b"\r\n") + 2, len(old))
        now, cut_line = now[:whole], now[whole:]
    lines = log_lines(now, len(old))
    clean_lines = log_lines(clean, len(old))
    if stop_lines:
        tail = [line.encode("latin-1") + b"\r\n" for line in stop_lines]
        if lines[-2:] == tail:
            lines = lines[:-2]
        elif not stop_lines_optional:
            raise AssertionError("the log does not end with the stop lines %r: %r"
                                 % (stop_lines, lines[-3:]))
    if lines != clean_lines[:len(lines)]:
        raise AssertionError("the log is no prefix of the uninterrupted run's log")
    if cut_line and not (len(lines) < len(clean_lines)
                         and clean_lines[len(lines)].startswith(cut_line)):
        raise AssertionError("the log ends in a line that is not the next one: %r" % cut_line)
    entries = sum(1 for line in lines if is_entry(line))
    blanked = blanked_count(main_now, main_orig)
    if entries < blanked or (entries != blanked and not purged_in_hand_logged):
        raise AssertionError("%d log entries for %d records blanked" % (entries, blanked))
    return lines


def screen_rows(stdout: bytes):
    return stdout.decode("utf-8", "replace").split("\n")[:-1]


def check_stop_report(status, stdout, stderr, number: int, description: str, path: str,
                      as_user: str = "", cause: str = ""):
    """A run stopped by error `number` on `path`: the screen's two lines, the line on standard
    error (with the cause in the run's figures, when it gives one, and as which user the run
    tried when it took the board owner's identity) and exit status 2."""
    if status != 2:
        raise AssertionError("exit status %r, not 2; stderr %r" % (status, stderr))
    rows = screen_rows(stdout)
    want = ["", "", "", "", "    Run stopped by error %d: %s" % (number, description),
            ("    File: " + path).rstrip(" ")]
    if len(want[5]) > 80:
        # Too long for its row: the fit rule starts it on the row below, and it wraps on.
        text = ("File: " + path).encode("utf-8")
        shown = "".join(row.ljust(80) for row in rows[6:]).rstrip(" ").encode("utf-8")
        if rows[:6] == want[:5] + [""] and shown == text:
            rows = want
    if rows != want:
        raise AssertionError("screen %r, expected %r" % (rows, want))
    line = "usermaint: run stopped by error %d: %s (file %s)%s%s\n" % (
        number, description, path, ": " + cause if cause else "",
        " (as user %s)" % as_user if as_user else "")
    if stderr.decode("utf-8", "replace") != line:
        raise AssertionError("stderr %r, expected %r" % (stderr, line))


DRY_RUN_LINE = b"Dry run: no file was changed.\n"


def tree_state(directory: str) -> dict:
    """Every entry below the directory: its kind, bytes, size and modification time."""
    state = {}
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            full = os.path.join(root, name)
            st = os.lstat(full)
            data = None
            if stat.S_ISREG(st.st_mode):
                with open(full, "rb") as f:
                    data = f.read()
            state[os.path.relpath(full, directory)] = (stat.S_IFMT(st.st_mode), data,
                                                       st.st_size, st.st_mtime_ns)
    return state


def check_dry_run(dry, real, before: dict, after: dict):
    """A dry run (status, stdout, stderr) met what the real run met, its screen followed by
    the dry-run line, and changed nothing below its board's directory."""
    status, out, err = dry
    if status != real[0]:
        raise AssertionError("dry run exit status %r, the real run's %r" % (status, real[0]))
    if out != real[1] + DRY_RUN_LINE:
        raise AssertionError("dry run screen %r, the real run's %r" % (out, real[1]))
    if err != real[2]:
        raise AssertionError("dry run stderr %r, the real run's %r" % (err, real[2]))
    if after != before:
        changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
        raise AssertionError("the dry run changed %r" % changed)


def run_cases(cases, title: str) -> int:
    """Runs (name, function) pairs; prints one line per case. Exit status for CTest: 0 when
    all passed, 1 when one failed, 77 when every case was skipped."""
    failed = skipped = 0
    for name, case in cases:
        try:
            note = case()
            print("PASS  %s%s" % (name, ": " + note if note else ""))
        except Skip as skip:
            skipped += 1
            print("SKIP  %s: %s" % (name, skip))
        except Exception as error:  # noqa: BLE001 - report every kind of failure
            failed += 1
            print("FAIL  %s: %s: %s" % (name, type(error).__name__, error))
    print("%s: %d passed, %d failed, %d skipped" % (
        title, len(cases) - failed - skipped, failed, skipped))
    sys.stdout.flush()
    if failed:
        return 1
    return 77 if skipped == len(cases) else 0


def sanitized(binary: str) -> bool:
    """Whether the program was built with the address sanitizer, whose runtime wants more of
    the process's limits (address space, files) than a plain build."""
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()
