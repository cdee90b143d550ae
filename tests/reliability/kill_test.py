#!/usr/bin/env python3
"""Kills a run of a large board with SIGKILL at random moments and checks what it leaves.

    kill_test.py BINARY [--kills N] [--seed S] [--records R] [--undo]

A board of R main records and three conference files of R records each is run once without
interruption. Then, N times, a fresh copy of the board is run and killed after a random
delay spread over the whole length of a run. After each kill:

- every user file is, record by record, the uninterrupted run's result up to some record
  and the original after it, with at most the record in hand in a state the run writes on
  its way (a demotion written before the purge of the same record); no record is torn;
- a user file is changed only when every file the run works on before it is finished;
- maint.log is the old text followed by a prefix of the uninterrupted run's lines, every
  line whole, and every record blanked so far has its entry line (the lines of the block
  in hand are written, and flushed, before its blanks). The one exception is the kernel's: a write the kill
  catches between two pages of the file stops there, so the line in hand may be cut, but
  only exactly at a page boundary (see boardlib.check_log); such kills are counted.

With --undo every run appends to an undo journal (--undo-log) and, after its kill (or its
end), `usermaint --undo` of that journal, started outside the board, must give back every
user file exactly as it was before the run. The journal is kept for runs at a time, so that
each undo takes the newest of several runs (killed ones among them, their journal's end
torn or not) and leaves the ones before it, which undos gave back already, alone.

Kills that come after the run has ended are not counted; the test goes on until N kills
have landed inside a run. The last line gives the figures.
"""

from __future__ import annotations

import argparse
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402

CONFERENCES = 3


def read_board(d: str, names) -> dict:
    return {name: bl.get(d, name) for name in names}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--kills", type=int, default=int(os.environ.get("USERMAINT_KILLS", 150)))
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--records", type=int, default=30000)
    parser.add_argument("--undo", action="store_true",
                        help="journal every run and undo it after the kill")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 30)
    rng = random.Random(seed)
    print("kill_test: seed %d, %d kills wanted, %d records per file%s" % (
        seed, args.kills, args.records, ", each run undone" if args.undo else ""))
    binary = os.path.abspath(args.binary)
    root = tempfile.mkdtemp(prefix="usermaint-kills-")
    try:
        pristine = os.path.join(root, "pristine")
        bl.write_large_board(pristine, seed, args.records, [args.records] * CONFERENCES)
        order = ["USERS.DAT"] + ["CONF_%d.DAT" % (c + 1) for c in range(CONFERENCES)]
        names = order + ["maint.log"]
        original = read_board(pristine, names)

        work = os.path.join(root, "work")
        journal = os.path.join(root, "undo.jnl")
        journal_args = ["--undo-log", journal] if args.undo else []

        undone = [0]

        def undo_and_check(what: str) -> None:
            """Undoes the run just ended and checks that every user file is as before. A run
            killed before it appended its header has changed nothing: there is no run left
            to give back then. Every fourth undo starts a new journal."""
            if os.path.exists(journal):
                status, out, err = bl.run(binary, root, args=["--undo", journal], timeout=600)
                headless = status == 2 and b"no run in it is left to give back" in err
                if (status != 0 and not headless) or b"\nleft alone: " in b"\n" + out:
                    raise AssertionError("the undo after %s failed: %r %r"
                                         % (what, out[-300:], err))
                undone[0] += 1
                if undone[0] % 4 == 0:
                    os.remove(journal)
            now = read_board(work, order)
            for name in order:
                if now[name] != original[name]:
                    raise AssertionError("after %s and its undo, %s is not as it was (first "
                                         "difference at record %d)" % (
                                             what, name,
                                             bl.first_difference(now[name], original[name]) + 1))

        bl.copy_board(pristine, work)
        started = time.monotonic()
        status, _, err = bl.run(binary, work, args=journal_args, timeout=600)
        duration = time.monotonic() - started
        if status != 0:
            print("the uninterrupted run failed: %r %r" % (status, err))
            return 1
        finished = read_board(work, names)
        if finished["USERS.DAT"] == original["USERS.DAT"]:
            print("the uninterrupted run changed nothing; the board is no test")
            return 1
        print("kill_test: the uninterrupted run takes %.3f s" % duration)
        if args.undo:
            try:
                undo_and_check("the uninterrupted run")
            except AssertionError as error:
                print("FAIL: %s" % error)
                return 1

        args_env = bl.command(binary)
        args_env = (args_env[0] + journal_args, args_env[1])
        kills = late = demoted_in_hand = cut_at_page = 0
        phases = {name: 0 for name in order}
        phases["after the last record"] = 0
        attempts = 0
        while kills < args.kills:
            attempts += 1
            if attempts > 4 * args.kills + 50:
                print("FAIL: too many kills came after the run ended")
                return 1
            bl.copy_board(pristine, work)
            delay = rng.uniform(0, duration * 1.05)
            started_at = time.monotonic()
            process = subprocess.Popen(args_env[0], cwd=work, env=args_env[1],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            # Waits for the delay or the end of the run, whichever comes first, then kills.
            pidfd = os.pidfd_open(process.pid)
            ended, _, _ = select.select([pidfd], [], [], delay)
            os.close(pidfd)
            if ended:
                # The run is quicker now than when it was timed (the machine was busier then):
                # later kills are drawn within the length it took.
                duration = min(duration, time.monotonic() - started_at)
            process.send_signal(signal.SIGKILL)
            status = process.wait()
            now = read_board(work, names)
            if status == 0:
                late += 1
                if now != finished:
                    print("FAIL: a run that ended normally left other files than the first one")
                    return 1
                if args.undo:
                    try:
                        undo_and_check("a run that ended normally")
                    except AssertionError as error:
                        print("FAIL: %s" % error)
                        return 1
                continue
            if status != -signal.SIGKILL:
                print("FAIL: the run ended with status %r" % status)
                return 1
            kills += 1
            try:
                bl.check_files_in_order(now, original, finished, order)
                bl.check_log(now["maint.log"], original["maint.log"], finished["maint.log"],
                             now["USERS.DAT"], original["USERS.DAT"], killed_in_write=True)
                if args.undo:
                    bl.copy_board(work, os.path.join(root, "killed"))
                    undo_and_check("kill %d" % (kills + 1))
            except AssertionError as error:
                keep = os.path.join(tempfile.gettempdir(), "usermaint-kill-failure-%d" % seed)
                bl.copy_board(os.path.join(root, "killed") if args.undo else work, keep)
                print("FAIL after kill %d at %.4f s: %s (board kept in %s)" % (
                    kills, delay, error, keep))
                return 1
            if bl.in_hand_state(now["USERS.DAT"], original["USERS.DAT"], finished["USERS.DAT"]):
                demoted_in_hand += 1
            if not now["maint.log"].endswith(b"\r\n"):
                cut_at_page += 1
            unfinished = [name for name in order if now[name] != finished[name]]
            phases[unfinished[0] if unfinished else "after the last record"] += 1
        print("kill_test: where the kills landed: " + ", ".join(
            "%s %d" % (k, v) for k, v in phases.items()))
        print("kill_test: %d kills survived (every file consistent%s), %d with a demotion in "
              "hand, %d with the log line in hand cut by the kernel at a page boundary, %d "
              "more runs ended before their kill (kills drawn at last within %.3f s); seed %d"
              % (kills, ", and given back exactly by the undo" if args.undo else "",
                 demoted_in_hand, cut_at_page, late, duration * 1.05, seed))
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
