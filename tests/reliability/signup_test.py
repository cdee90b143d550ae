#!/usr/bin/env python3
"""Users sign up and join conferences while a run goes on: none of them is blanked.

    signup_test.py BINARY [--seed S] [--records R] [--runs N]

A board of R main records and three conference files of R records each is run, again and
again stopped (SIGSTOP) at a random moment while this test plays the board: each time a
few users sign up, in a record of the main user file that the purge has blanked (a slot the
board reuses) or in a new record at its end, and join a conference: their conference
record is written over a record of a conference file that the run has not reached yet, or
appended to one it has not opened. Then the run goes on (SIGCONT).

Afterwards no conference record of a user who signed up is blanked: each is either as the
board wrote it (the run had decided on that record before the board's write, and left it)
or took the user's fields from the main user file. Every main record of a user who signed
up is as the board wrote it. A run whose name index does not see the users signed up after
it was read blanks their conference records.
"""

from __future__ import annotations

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402

RECORD = bl.RECORD
CONFERENCES = 3
COPIED = [(31, 46), (46, 48), (58, 60), (62, 86)]  # what a match copies from the main record
TODAY_CALL = b"03-14-91 22:59"


def records_of(data: bytes):
    return [data[i:i + RECORD] for i in range(0, len(data), RECORD)]


def synced(conference: bytes, main: bytes) -> bytes:
    r = bytearray(conference)
    for start, end in COPIED:
        r[start:end] = main[start:end]
    return bytes(r)


def main_record(n: int) -> bytes:
    return bl.record("SIGNUP %d" % n, 10, TODAY_CALL, bl.level_date(1991, 3, 14),
                     field02=b"new %d" % n, field05=b"555-9%03d" % (n % 1000))


def conference_record(n: int) -> bytes:
    return bl.record("SIGNUP %d" % n, 0, TODAY_CALL, bl.level_date(1980, 1, 1),
                     field02=b"joined", field05=b"room new")


def sign_up(work: str, order, rng, n: int, joins: dict, signups: dict, seen_open: set) -> None:
    """One user signs up and joins a conference, as the board would while the run waits."""
    main_path = os.path.join(work, order[0])
    main = records_of(bl.get(work, order[0]))
    blanked = [i for i, r in enumerate(main) if r == bl.BLANK_RECORD and i not in signups]
    data = main_record(n)
    with open(main_path, "r+b") as f:
        if blanked and rng.random() < 0.6:
            i = rng.choice(blanked)
        else:
            i = len(main)
        f.seek(i * RECORD)
        f.write(data)
    signups[i] = data
    # A conference the run has not finished: a record it has not reached (the files are
    # done in order, each record by record), or the end of one it has not opened yet.
    name = rng.choice(order[1:])
    path = os.path.join(work, name)
    records = records_of(bl.get(work, name))
    unopened = name not in seen_open
    if unopened and rng.random() < 0.3:
        r = len(records)
    else:
        r = rng.randrange(len(records) // 2, len(records))
    with open(path, "r+b") as f:
        f.seek(r * RECORD)
        f.write(conference_record(n))
    joins[(name, r)] = n


def opened_files(pid: int, work: str) -> set:
    """The board's files the process has open now."""
    names = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if os.path.dirname(target) == os.path.realpath(work):
                names.add(os.path.basename(target))
    except OSError:
        pass
    return names


def one_run(binary, pristine, work, order, rng, first: int):
    """Runs once, signing users up; returns (status, joins, signups)."""
    bl.copy_board(pristine, work)
    joins, signups = {}, {}
    seen_open = set()
    n = first
    command, env = bl.command(binary)
    process = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        while process.poll() is None:
            time.sleep(rng.uniform(0, 0.004))
            try:
                os.kill(process.pid, signal.SIGSTOP)
                if not bl.wait_stopped(process.pid):
                    continue
                seen_open |= opened_files(process.pid, work)
                for _ in range(rng.randint(1, 2)):
                    n += 1
                    sign_up(work, order, rng, n, joins, signups, seen_open)
            finally:
                os.kill(process.pid, signal.SIGCONT)
        return process.wait(), joins, signups
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--records", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 30)
    rng = random.Random(seed)
    binary = os.path.abspath(args.binary)
    root = tempfile.mkdtemp(prefix="usermaint-signup-")
    try:
        pristine = os.path.join(root, "pristine")
        bl.write_large_board(pristine, seed, args.records, [args.records] * CONFERENCES)
        order = ["USERS.DAT"] + ["CONF_%d.DAT" % (c + 1) for c in range(CONFERENCES)]
        work = os.path.join(root, "work")
        blanked = kept = updated = reused = 0
        for run in range(args.runs):
            status, joins, signups = one_run(binary, pristine, work, order, rng, run * 100000)
            if status != 0:
                print("FAIL: run %d ended with status %r" % (run + 1, status))
                return 1
            main = records_of(bl.get(work, order[0]))
            names = {name: records_of(bl.get(work, name)) for name in order[1:]}
            for i, data in signups.items():
                if main[i] != data:
                    print("FAIL: main record %d of a user who signed up holds %r"
                          % (i + 1, main[i][:40]))
                    return 1
                reused += i < args.records
            by_number = {bytes(rec[:31]): rec for rec in signups.values()}
            for (name, r), n in sorted(joins.items()):
                now = names[name][r]
                wrote = conference_record(n)
                if now == bl.BLANK_RECORD:
                    blanked += 1
                    if blanked <= 3:
                        print("blanked: %s record %d of SIGNUP %d, who is in %s"
                              % (name, r + 1, n, order[0]))
                elif now == wrote:
                    kept += 1
                elif now == synced(wrote, by_number[wrote[:31]]):
                    updated += 1
                else:
                    print("FAIL: %s record %d of SIGNUP %d holds %r" % (name, r + 1, n, now[:48]))
                    return 1
        print("signup: %d users joined a conference during the runs (%d signed up in a reused "
              "slot): %d updated from the main user file, %d left as the board wrote them, "
              "%d blanked; seed %d" % (updated + kept + blanked, reused, updated, kept, blanked,
                                       seed))
        if updated == 0:
            print("FAIL: no user who signed up during a run was looked for by it; seed %d" % seed)
            return 1
        if blanked:
            print("FAIL: %d users in the main user file were blanked; seed %d" % (blanked, seed))
            return 1
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
