#!/usr/bin/env python3
"""The main user file is cut short while the conference pass goes on: --max-blank holds.

    main_cut_test.py BINARY CUT_LIBRARY

A board of 20,000 main records and two conference files, CONF_A.DAT of three groups of
records (4,096 each) with one member gone from the main user file in its second group, and
CONF_B.DAT of one group. The run is given --max-blank=50 and, preloaded, CUT_LIBRARY
(cut_on_write.cc), which cuts USERS.DAT to its first record right after the run's first
write to CONF_A.DAT: a save of the main user file that failed half-way, at the same point of
every run. The second look at the blanks of CONF_A.DAT's second group finds the main user
file holding fewer records than when it was indexed: the run stops there with error 90
naming USERS.DAT (screen, standard error, the log's two stop lines, exit 2). CONF_A.DAT's
first group is brought in line with the main user file as it was indexed, every later
record is as it was, CONF_B.DAT is untouched, and no record is blanked. A run that indexed
the cut file blanks every record of a user it no longer finds, and exits 0.

Beside it: the same board undisturbed runs to its end, blanking the one member gone, and
the same cut made before the run stops it with error 90 on CONF_A.DAT, changing no
conference record.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402

RECORD = bl.RECORD
GROUP = 4096  # records of a group of changes: 512 KiB of records
MAIN_RECORDS = 20_000
STOP = "Too many records to blank"


def user(k: int) -> bytes:
    return bl.record("USER %d" % k, 10, "03-10-91 10:00", bl.RECENT, field02=b"P%d" % k,
                     field05=b"555-%04d" % (k % 10000))


def member(name: str) -> bytes:
    return bl.record(name, 7, "01-01-91 00:00", bl.OLD, field02=b"member")


def synced(conference: bytes, main: bytes) -> bytes:
    """A conference record with the fields its user's main record carries."""
    r = bytearray(conference)
    for start, end in [(31, 46), (46, 48), (58, 60), (62, 86)]:
        r[start:end] = main[start:end]
    return bytes(r)


MAIN = [user(k) for k in range(MAIN_RECORDS)]
# Member r (from 0) of CONF_A.DAT is user 7r mod 20,000; the first of its second group is gone.
CONF_A = [member("GONE") if r == GROUP else member("USER %d" % (7 * r % MAIN_RECORDS))
          for r in range(3 * GROUP)]
CONF_B = [member("USER %d" % (3 * r % MAIN_RECORDS)) for r in range(GROUP)]


def put_board(d: str, main) -> None:
    os.makedirs(d)
    bl.put(d, "USERS.DAT", b"".join(main))
    bl.put(d, "CONF_A.DAT", b"".join(CONF_A))
    bl.put(d, "CONF_B.DAT", b"".join(CONF_B))
    bl.put(d, "config.dat", bl.config("USERS.DAT", ["CONF_A.DAT", "CONF_B.DAT"]))
    bl.put(d, "maint.log", bl.OLD_LOG)


def run(binary: str, d: str, preload=None):
    command, env = bl.command(binary, args=["--max-blank=50"])
    if preload:
        env["LD_PRELOAD"] = (env.get("LD_PRELOAD", "") + " " + preload).strip()
        env["USERMAINT_CUT_AFTER_WRITING"] = os.path.join(d, "CONF_A.DAT")
        env["USERMAINT_CUT_FILE"] = os.path.join(d, "USERS.DAT")
    done = subprocess.run(command, cwd=d, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return done.returncode, done.stdout, done.stderr


def check_stop_lines(d: str, path: str) -> None:
    lines = bl.log_lines(bl.get(d, "maint.log"), len(bl.OLD_LOG))
    want = [b"Run stopped by error 90: %s\r\n" % STOP.encode(), b"File: %s\r\n" % path.encode()]
    if lines[-2:] != want:
        raise AssertionError("the log's last lines: %r" % lines[-2:])


class Cases:
    def __init__(self, binary: str, library: str, root: str):
        self.binary = binary
        self.library = library
        self.root = root

    def undisturbed(self):
        d = os.path.join(self.root, "undisturbed")
        put_board(d, MAIN)
        status, _, err = run(self.binary, d)
        if status != 0:
            raise AssertionError("exit status %r; stderr %r" % (status, err))
        a = bl.records(bl.get(d, "CONF_A.DAT"))
        if sum(r == bl.BLANK_RECORD for r in a) != 1 or a[GROUP] != bl.BLANK_RECORD:
            raise AssertionError("the undisturbed run did not blank exactly the one gone")
        return "exit 0, the one member gone blanked"

    def cut_before_the_run(self):
        d = os.path.join(self.root, "before")
        put_board(d, MAIN[:1])
        status, out, err = run(self.binary, d)
        bl.check_stop_report(status, out, err, 90, STOP, "CONF_A.DAT",
                             cause="would blank 12,287 of 12,288 named records (99%, rounded "
                                   "down), the limit is 50%")
        check_stop_lines(d, "CONF_A.DAT")
        if (bl.get(d, "CONF_A.DAT") != b"".join(CONF_A)
                or bl.get(d, "CONF_B.DAT") != b"".join(CONF_B)):
            raise AssertionError("a conference file changed")
        return "error 90 on CONF_A.DAT, nothing changed"

    def cut_during_the_pass(self):
        d = os.path.join(self.root, "during")
        put_board(d, MAIN)
        status, out, err = run(self.binary, d, preload=self.library)
        if bl.get(d, "USERS.DAT") != MAIN[0]:
            raise AssertionError("the main user file was not cut (exit status %r)" % status)
        a = bl.records(bl.get(d, "CONF_A.DAT"))
        blanked = sum(r == bl.BLANK_RECORD for r in a)
        blanked += sum(r == bl.BLANK_RECORD for r in bl.records(bl.get(d, "CONF_B.DAT")))
        if blanked:
            raise AssertionError("%d conference records blanked; exit status %r; stderr %r"
                                 % (blanked, status, err))
        bl.check_stop_report(status, out, err, 90, STOP, "USERS.DAT",
                             cause="USERS.DAT holds 1 record, fewer than the 20,000 it held when "
                                   "the run read it: cut short, it blanks no one while the limit "
                                   "is 50%")
        check_stop_lines(d, "USERS.DAT")
        want = [synced(CONF_A[r], MAIN[7 * r % MAIN_RECORDS]) for r in range(GROUP)]
        if a[:GROUP] != want:
            raise AssertionError("CONF_A.DAT's first group is not in line with the main file")
        if a[GROUP:] != CONF_A[GROUP:] or bl.get(d, "CONF_B.DAT") != b"".join(CONF_B):
            raise AssertionError("a record after the first group changed")
        return "error 90 on USERS.DAT before the second group; the first group's writes kept"


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__)
        return 64
    binary = os.path.abspath(sys.argv[1])
    library = os.path.abspath(sys.argv[2])
    root = tempfile.mkdtemp(prefix="usermaint-main-cut-")
    try:
        cases = Cases(binary, library, root)
        return bl.run_cases([
            ("the board undisturbed", cases.undisturbed),
            ("the main user file cut before the run", cases.cut_before_the_run),
            ("the main user file cut after the pass's first write", cases.cut_during_the_pass),
        ], "main_cut_test")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
