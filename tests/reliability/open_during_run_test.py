#!/usr/bin/env python3
"""Another program opens the user files while a run goes on: every open returns at once.

    open_during_run_test.py BINARY [--seed S] [--records R] [--runs N]

A board's programs open a user file whenever a caller logs on, and a nightly run must
never hold them up: neither while it works nor while it is stopped (SIGSTOP, as a debugger
or an operator leaves it). On a board of R main records and three conference files of R
records each, the run is made N times while this test, as the board's program, again and
again opens every user file for reading and writing and closes it again: at random while the
run goes on or while it is stopped, and always with the run stopped when it has opened a user
file since the last round, so that the first other open of each file the run opens meets the
run stopped. Each open must return within LIMIT (100 ms); an open
is made in a thread of its own, so that one held up is seen within HELD_UP, and the run is
then let go on. The slowest open is reported.

The rounds count only while the run has a user file open: at least MIN_ROUNDS rounds of
each kind must have found the run holding one (from /proc/PID/fd), or they prove nothing.
The opens change nothing: every file must end as an uninterrupted run leaves it.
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
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402

LIMIT = 0.1  # seconds an open may take
HELD_UP = 2.0  # seconds after which an open that has not returned is held up
MIN_ROUNDS = 10  # rounds of each kind, in all runs, that met a user file the run had open
CONFERENCES = 3


def snapshot(directory: str) -> dict:
    return {name: bl.get(directory, name) for name in sorted(os.listdir(directory))}


def user_files_open(pid: int, paths) -> set:
    """The descriptors of process pid open on one of the files, as (number, path)."""
    found = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            path = os.readlink(os.path.join("/proc/%d/fd" % pid, fd))
            if path in paths:
                found.add((fd, path))
    except OSError:
        pass
    return found


def open_all(paths):
    """Opens each file for reading and writing and closes it, each in a thread of its own;
    returns the seconds each took (None for one not back within HELD_UP) and the threads
    still waiting."""
    took = {}

    def open_one(path):
        start = time.monotonic()
        fd = os.open(path, os.O_RDWR)
        took[path] = time.monotonic() - start
        os.close(fd)

    threads = [threading.Thread(target=open_one, args=(path,), daemon=True) for path in paths]
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + HELD_UP
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))
    return [took.get(path) for path in paths], [t for t in threads if t.is_alive()]


class Tally:
    def __init__(self):
        self.slowest = 0.0
        self.held_up = 0  # opens not back within HELD_UP
        self.rounds = {"running": 0, "stopped": 0}  # that met a user file the run had open

    def add(self, kind, times, counts):
        for took in times:
            if took is None:
                self.held_up += 1
            else:
                self.slowest = max(self.slowest, took)
        if counts:
            self.rounds[kind] += 1


def one_run(binary, pristine, work, paths, rng, tally):
    """Runs once while the files are opened again and again; returns the exit status."""
    bl.copy_board(pristine, work)
    command, env = bl.command(binary)
    # In a session of its own, so that nothing done to this test's group reaches it, not even
    # the hang-up the kernel sends to an orphaned group with stopped members.
    process = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    seen = set()  # the run's descriptors on user files at the last round
    try:
        while process.poll() is None:
            time.sleep(rng.uniform(0, 0.003))
            held = user_files_open(process.pid, paths)
            # A file the run has opened since the last round is first opened here with the run
            # stopped: that open is the first to meet whatever the run holds on the file.
            opened_anew = bool(held - seen)
            seen = held
            if not opened_anew and rng.random() < 0.5:
                times, waiting = open_all(paths)
                # Counted only when the run still had a file open after the opens, too.
                tally.add("running", times, held and user_files_open(process.pid, paths))
            else:
                os.kill(process.pid, signal.SIGSTOP)
                try:
                    if not bl.wait_stopped(process.pid):
                        continue
                    seen = user_files_open(process.pid, paths)
                    times, waiting = open_all(paths)
                    tally.add("stopped", times, bool(seen))
                finally:
                    os.kill(process.pid, signal.SIGCONT)
            for thread in waiting:  # let go once the run goes on, or it holds them for good
                thread.join(120)
        return process.wait()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--records", type=int, default=30000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 30)
    rng = random.Random(args.seed)
    binary = os.path.abspath(args.binary)
    root = tempfile.mkdtemp(prefix="usermaint-open-during-run-")
    try:
        pristine = os.path.join(root, "pristine")
        bl.write_large_board(pristine, args.seed, args.records, [args.records] * CONFERENCES)
        names = ["USERS.DAT"] + ["CONF_%d.DAT" % (c + 1) for c in range(CONFERENCES)]
        alone = os.path.join(root, "alone")
        bl.copy_board(pristine, alone)
        status, _, err = bl.run(binary, alone, timeout=600)
        if status != 0:
            print("FAIL: the uninterrupted run ended with %r: %r" % (status, err))
            return 1
        finished = snapshot(alone)
        work = os.path.join(root, "work")
        paths = [os.path.join(work, name) for name in names]
        tally = Tally()
        for n in range(args.runs):
            status = one_run(binary, pristine, work, paths, rng, tally)
            if status != 0:
                print("FAIL: run %d ended with status %r" % (n + 1, status))
                return 1
            if snapshot(work) != finished:
                print("FAIL: run %d left other files than an uninterrupted run" % (n + 1))
                return 1
        print("open_during_run: %d rounds while the run went on, %d while it was stopped, "
              "with a user file open in the run; slowest open %.1f ms, %d held up"
              % (tally.rounds["running"], tally.rounds["stopped"], tally.slowest * 1000,
                 tally.held_up))
        if tally.held_up or tally.slowest > LIMIT:
            print("FAIL: an open of a user file waited for the run; seed %d" % args.seed)
            return 1
        if min(tally.rounds.values()) < MIN_ROUNDS:
            print("FAIL: too few rounds met a user file the run had open; seed %d" % args.seed)
            return 1
        print("open_during_run: every open returned at once in %d runs; seed %d"
              % (args.runs, args.seed))
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
