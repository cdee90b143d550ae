#!/usr/bin/env python3
"""The board writes records while a run goes on: no update it makes is written over.

    board_updates_test.py BINARY [--seed S] [--records R] [--runs N] [--not-held-open]

A board of R main records and three conference files of R records each is run once
without interruption, to know which records a run changes. Then the run is made again on
a fresh copy while this test plays the board: again and again it stops the run (SIGSTOP)
at a random moment, finds from the files how far the run has come in the file it is
working on, and rewrites a few records just ahead of it that the run would change, within
the group of 512 KiB of records the run is working on (deciding on it as read, or writing
what it decided) but before the run's write of them; then it lets the run go on (SIGCONT).
The rewrites are what a busy board does:

- in the main user file, a user who would be purged or demoted logs on: the last call
  becomes today, a raised level is renewed, and bytes of the record the run never reads
  get a mark;
- in a conference file, the board notes a call: the conference record's own last call
  and a mark in bytes the run never copies.

The board opens its files once before the run starts and holds them open throughout, as a
live board's programs do. With --not-held-open it opens them only for each round of
rewrites, while the run is stopped, and closes them before the run goes on, so that while
the run works no other program has its files open. Afterwards each record rewritten must
hold what the board wrote: the user who logged on is neither purged nor demoted, and the
conference record keeps its own fields, with the user's fields copied over them when the
run read the record after the board's write, or as the board wrote it when the run had
decided on it before (the run's list then says "left as the board changed it"). A user who
logged on is in maint.log only as a purge the list says was left so: the line was on disk
before the run found the record changed. A run that writes a record back from the bytes it
read before loses the board's update.
"""

from __future__ import annotations

import argparse
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402

RECORD = bl.RECORD
BLOCK = (512 << 10) // RECORD  # records a run decides on before it writes them
CONFERENCES = 3
TODAY_CALL = b"03-14-91 22:59"  # a call on the day of the run (boardlib.RUN_TIME)
COPIED = [(31, 46), (46, 48), (58, 60), (62, 86)]  # what a match copies from the main record


def records_of(data: bytes):
    return [data[i:i + RECORD] for i in range(0, len(data), RECORD)]


def logged_on(record: bytes, mark: int) -> bytes:
    r = bytearray(record)
    r[105:119] = TODAY_CALL
    r[89:93] = struct.pack("<I", mark)
    if struct.unpack("<h", r[46:48])[0] >= bl.UPPER_LEVEL:
        r[58:60] = bl.level_date(1991, 3, 14)  # the raised level renewed today
    return bytes(r)


def called_in_conference(record: bytes, mark: int) -> bytes:
    r = bytearray(record)
    r[105:119] = TODAY_CALL
    r[89:93] = struct.pack("<I", mark)
    return bytes(r)


def synced(conference: bytes, finished: bytes) -> bytes:
    r = bytearray(conference)
    for start, end in COPIED:
        r[start:end] = finished[start:end]
    return bytes(r)


class Progress:
    """How far the run has come in one file: the records it changes (finished differs from
    the original) that are not targets, in order, and how many of them are done."""

    def __init__(self, original: list, finished: list):
        self.original, self.finished = original, finished
        self.changed = [i for i in range(len(finished))
                        if i >= len(original) or finished[i] != original[i]]
        self.done = 0  # changed[:done] are written as the finished run has them
        self.targets = set()

    def advance(self, now: list) -> None:
        while self.done < len(self.changed):
            i = self.changed[self.done]
            if i in self.targets or (i < len(now) and now[i] == self.finished[i]):
                self.done += 1
            else:
                return

    def finished_all(self) -> bool:
        return self.done >= len(self.changed)

    def window(self):
        """Records within the block of the first changed record not yet written, after the
        run of adjacent changed records it begins: the run is deciding on that block or
        writing what it decided, and has not written them. The run of adjacent changed
        records is the one the run may hold in hand, read again in one read and about to be
        written in one write: a record the board changed before that read is left as the
        board made it; one changed between that read and the write is the same moment as
        a single record's between its own read and write, which no program that shares
        files without locking them can close."""
        at = self.done
        while at + 1 < len(self.changed) and self.changed[at + 1] == self.changed[at] + 1:
            at += 1
        next_change = self.changed[self.done]
        block_end = (next_change // BLOCK + 1) * BLOCK
        return range(self.changed[at] + 1, min(block_end, len(self.finished)))


class BoardOpens:
    """The board's handles on its files: opened once for the whole run, or, with
    `per_round`, only for each round of rewrites and closed at its end."""

    def __init__(self, work, order, per_round):
        self.work, self.order, self.per_round = work, order, per_round
        self.handles = {} if per_round else self.open_all()

    def open_all(self):
        return {name: os.open(os.path.join(self.work, name), os.O_RDWR) for name in self.order}

    def begin_round(self):
        if self.per_round:
            self.handles = self.open_all()

    def end_round(self):
        if self.per_round:
            self.close()

    def close(self):
        for fd in self.handles.values():
            os.close(fd)
        self.handles = {}


def one_run(binary, pristine, work, order, original, finished, eligible, rng, marks,
            per_round):
    """Runs once, playing the board; returns (status, targets): targets maps (file, index)
    to the bytes the record must end with."""
    bl.copy_board(pristine, work)
    progress = {name: Progress(records_of(original[name]), records_of(finished[name]))
                for name in order}
    opens = BoardOpens(work, order, per_round)
    targets = {}
    command, env = bl.command(binary, args=["--list"])
    listing = open(os.path.join(os.path.dirname(work), "list.txt"), "w+b")
    # In a session of its own, so that nothing done to this test's group reaches it, not even
    # the hang-up the kernel sends to an orphaned group with stopped members.
    process = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                               stdout=listing, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        while process.poll() is None:
            time.sleep(rng.uniform(0, 0.003))
            try:
                os.kill(process.pid, signal.SIGSTOP)
                if not bl.wait_stopped(process.pid):
                    continue
                opens.begin_round()
                for name in order:
                    p = progress[name]
                    if p.finished_all():
                        continue
                    p.advance(records_of(bl.get(work, name)))
                    if p.finished_all():
                        continue
                    choices = [i for i in p.window() if i in eligible[name] and i not in p.targets]
                    for i in rng.sample(choices, min(2, len(choices))):
                        marks[0] += 1
                        rewrite = logged_on if name == order[0] else called_in_conference
                        data = rewrite(p.original[i], marks[0])
                        os.pwrite(opens.handles[name], data, i * RECORD)
                        p.targets.add(i)
                        targets[(name, i)] = (data,) if name == order[0] else (
                            synced(data, p.finished[i]), data)
                    break  # only the file the run is working on
            finally:
                opens.end_round()
                os.kill(process.pid, signal.SIGCONT)
        status = process.wait()
        listing.seek(0)
        return status, targets, left_as_changed(listing.read())
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        listing.close()
        opens.close()


def left_as_changed(listing: bytes) -> set:
    """(file, index) of every record the run's list says it left as the board changed it."""
    left = set()
    for line in listing.decode("utf-8", "replace").splitlines():
        m = re.match(r'(\S+) #(\d+) ".*": not .*left as the board changed it\)$', line)
        if m:
            left.add((m.group(1), int(m.group(2)) - 1))
    return left


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--records", type=int, default=30000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--not-held-open", action="store_true")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 30)
    rng = random.Random(seed)
    binary = os.path.abspath(args.binary)
    root = tempfile.mkdtemp(prefix="usermaint-board-updates-")
    try:
        pristine = os.path.join(root, "pristine")
        bl.write_large_board(pristine, seed, args.records, [args.records] * CONFERENCES)
        order = ["USERS.DAT"] + ["CONF_%d.DAT" % (c + 1) for c in range(CONFERENCES)]
        original = {name: bl.get(pristine, name) for name in order}
        work = os.path.join(root, "work")
        bl.copy_board(pristine, work)
        status, _, err = bl.run(binary, work, timeout=600)
        if status != 0:
            print("FAIL: the uninterrupted run ended with %r: %r" % (status, err))
            return 1
        finished = {name: bl.get(work, name) for name in order}

        # A user who logs on is one the run would purge or demote; one whose name is in no
        # conference file, so that keeping the user changes nothing in the conference pass.
        conference_names = {r[:31] for name in order[1:] for r in records_of(original[name])}
        main_orig, main_fin = records_of(original[order[0]]), records_of(finished[order[0]])
        eligible = {order[0]: {i for i in range(len(main_orig))
                               if main_fin[i] != main_orig[i]
                               and not main_orig[i].startswith(b"NEWUSER")
                               and main_orig[i][:31] not in conference_names}}
        for name in order[1:]:
            orig, fin = records_of(original[name]), records_of(finished[name])
            eligible[name] = {i for i in range(len(fin))
                              if fin[i] != orig[i] and fin[i] != bl.BLANK_RECORD}

        marks = [0]
        lost = {name: 0 for name in order}
        made = {name: 0 for name in order}
        stray = 0
        left_counted = 0
        for n in range(args.runs):
            status, targets, left = one_run(binary, pristine, work, order, original, finished,
                                            eligible, rng, marks, args.not_held_open)
            # A stop signal from elsewhere (another test signalling a process number that has
            # been given to this run since) ends the run early: that run is made again.
            while status in (128 + signal.SIGHUP, 128 + signal.SIGINT, 128 + signal.SIGTERM) \
                    and stray < 3:
                stray += 1
                print("board_updates: run %d ended by signal %d from elsewhere; run again"
                      % (n + 1, status - 128))
                status, targets, left = one_run(binary, pristine, work, order, original,
                                                finished, eligible, rng, marks,
                                                args.not_held_open)
            if status != 0:
                print("FAIL: run %d ended with status %r" % (n + 1, status))
                return 1
            now = {name: records_of(bl.get(work, name)) for name in order}
            log = bl.get(work, "maint.log")
            left_counted += len(left)
            for (name, i), expected in sorted(targets.items()):
                made[name] += 1
                if now[name][i] not in expected:
                    lost[name] += 1
                    if lost[name] <= 3:
                        print("lost: %s record %d, written by the board during run %d, holds "
                              "%r" % (name, i + 1, n + 1, now[name][i][:48]))
                elif name == order[0] and b"  " + now[name][i][:31] + b" " in log \
                        and (name, i) not in left:
                    lost[name] += 1
                    print("logged: %s record %d, a user who logged on, is in maint.log, and "
                          "the run's list does not say it left the record" % (name, i + 1))
                elif name != order[0] and now[name][i] == expected[1] \
                        and expected[1] != expected[0] and (name, i) not in left:
                    lost[name] += 1
                    print("unsaid: %s record %d is as the board wrote it, and the run's list "
                          "does not say it left the record" % (name, i + 1))
        print("board_updates: %s; %d records left as the board changed them" % (", ".join(
            "%s %d rewritten, %d lost" % (name, made[name], lost[name]) for name in order),
            left_counted))
        if sum(made.values()) < 20 or made[order[0]] == 0 or sum(made[n] for n in order[1:]) == 0:
            print("FAIL: too few records were rewritten during the runs to tell; seed %d" % seed)
            return 1
        if sum(lost.values()):
            print("FAIL: %d updates of the board were lost; seed %d" % (sum(lost.values()), seed))
            return 1
        print("board_updates: every update kept in %d runs; seed %d" % (args.runs, seed))
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
