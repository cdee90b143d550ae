#!/usr/bin/env python3
"""Undo round trip: two nights with --undo-log, then --undo twice, give back every user file.

For every board (the hand-made boards of gen_board and N seeded random ones) the binary
runs under faketime at the board's date with `--undo-log` naming a journal outside the
board, and again on the same journal a year and a half later (when more users are idle);
then `usermaint --undo` of that journal twice, started outside the board. After the first
undo every file of the board must be as the first night left it, after the second as it
was before the first, links and directories alike; the only files allowed to differ are
"maint.log" (to which the runs appended and the undo adds nothing) and whatever file is the
log under another name; a file a run made must be gone again. Each undo must leave no
record alone (but in a user file that is the log, where a later night's log lines stay) and
end with status 0, whatever way the run ended, and a third has no run left to give back.

    python3 tests/model/undo_roundtrip.py --binary build/usermaint --count 200

The last line is "undo_roundtrip: P passed, F failed"; a failing board is kept under
--keep-dir.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)

import gen_board  # noqa: E402
from diff_test import full_when, snapshot, timestamp  # noqa: E402

# The lock file a run or an undo may leave in a board.
LOCK_FILE = b".usermaint.lock"


def run(binary: str, directory: str, when, args, timeout: float):
    libs = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    if not libs:
        raise RuntimeError("libfaketime is not installed (apt-get install faketime)")
    env = dict(os.environ)
    env.update({"LD_PRELOAD": libs[0], "FAKETIME": timestamp(when), "TERM": "dumb"})
    done = subprocess.run([binary] + list(args), cwd=directory, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def log_aliases(directory: str, tree: dict) -> set:
    """Entries of the tree that are maint.log itself, by any name."""
    log = os.path.join(directory, "maint.log")
    if not os.path.isfile(log):
        return {b"maint.log"}
    identity = os.stat(log)
    out = {b"maint.log"}
    for rel in tree:
        try:
            st = os.stat(os.path.join(os.fsencode(directory), rel))
        except OSError:
            continue
        if (st.st_dev, st.st_ino) == (identity.st_dev, identity.st_ino):
            out.add(rel)
    return out


def compare(board: str, before: dict, after: dict, undo_status, undo_out, undo_err) -> list:
    """What is wrong with the board after an undo that should have left it as `before`."""
    problems = []
    if undo_status != 0:
        problems.append("undo exit status %r: %r" % (undo_status, undo_err[:300]))
    logs = log_aliases(board, after)
    # Only a record of a user file that is the log may be left alone: the log lines a later
    # night appended to it stay.
    left = re.findall(rb"^left alone: (.*) record \d+ \(", undo_out, re.M)
    if any(os.path.normpath(path) not in logs for path in left):
        problems.append("undo left records alone: %r" % undo_out[:300])
    for rel, entry in before.items():
        if rel in logs:
            continue
        if after.get(rel) != entry:
            have = after.get(rel)
            problems.append("%r: was %s of %d bytes, is %s" % (
                rel, entry[0], len(entry[1]),
                "missing" if have is None else "%s of %d bytes" % (have[0], len(have[1]))))
    for rel in after:
        if rel not in before and rel not in logs and rel != LOCK_FILE:
            problems.append("%r: made by the run and not removed by the undo" % rel)
    return problems


def check_board(task):
    label, opts = task
    kind, key = label.split(" ", 1)
    work = tempfile.mkdtemp(prefix="umundo_")
    try:
        board = os.path.join(work, "board")
        os.mkdir(board)
        if kind == "fixed":
            builder, when = gen_board.FIXED_BOARDS[key]
            builder(board)
        else:
            when = gen_board.generate(int(key), board)
        when = full_when(when)
        months = when[0] * 12 + when[1] - 1 + 18
        later = (months // 12, months % 12 + 1, min(when[2], 28)) + when[3:]
        journal = os.path.join(work, "undo.jnl")
        states = [snapshot(board)]
        status = None
        run_err = b""
        for night in (when, later):
            status, _, err = run(opts["binary"], board, night, ["--undo-log", journal],
                                 opts["timeout"])
            run_err = run_err or err
            states.append(snapshot(board))
        problems = []
        given_back = 0
        for undo in (2, 1):
            undo_status, undo_out, undo_err = run(opts["binary"], work, later,
                                                  ["--undo", journal], opts["timeout"])
            after = snapshot(board)
            problems += ["night %d: %s" % (undo, p)
                         for p in compare(board, states[undo - 1], after, undo_status,
                                          undo_out, undo_err)]
            given = re.search(rb": (\d+) records given back", undo_out)
            given_back += int(given.group(1)) if given else 0
        undo_status, _, undo_err = run(opts["binary"], work, later, ["--undo", journal],
                                       opts["timeout"])
        if undo_status != 2 or b"no run in it is left to give back" not in undo_err:
            problems.append("a third undo: status %r, %r" % (undo_status, undo_err[:300]))
        if problems:
            with open(os.path.join(work, "report.txt"), "w") as f:
                f.write("board %s at %s, run status %r, stderr %r\n" % (
                    label, timestamp(when), status, run_err[:300]))
                f.write("\n".join(problems) + "\n")
            return label, problems, keep(work, label, opts), (0, status)
        return label, [], None, (given_back, status)
    except Exception:  # noqa: BLE001 - report any failure with its board
        return label, [traceback.format_exc()], keep(work, label, opts), (0, None)
    finally:
        if os.path.isdir(work):
            shutil.rmtree(work, ignore_errors=True)


def keep(work: str, label: str, opts) -> str:
    dest = os.path.join(opts["keep_dir"], label.replace(" ", "_"))
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(opts["keep_dir"], exist_ok=True)
    shutil.copytree(work, dest, symlinks=True)
    return dest


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", required=True)
    ap.add_argument("--count", type=int, default=200, help="number of random boards")
    ap.add_argument("--seed", type=int, default=1, help="first seed of the random boards")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--timeout", type=float, default=30.0)
    ap.add_argument("--keep-dir",
                    default=os.path.join(tempfile.gettempdir(), "usermaint_undo_failures"))
    args = ap.parse_args(argv)
    opts = {"binary": os.path.abspath(args.binary), "timeout": args.timeout,
            "keep_dir": os.path.abspath(args.keep_dir)}
    tasks = [("fixed " + name, opts) for name in gen_board.FIXED_BOARDS]
    tasks += [("seed %d" % s, opts) for s in range(args.seed, args.seed + args.count)]
    passed = failed = given_back = stopped = 0
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for label, problems, kept, (given, status) in pool.map(check_board, tasks, chunksize=4):
            given_back += given
            stopped += status not in (0, None)
            if not problems:
                passed += 1
                continue
            failed += 1
            print("MISMATCH %s, kept in %s" % (label, kept))
            for p in problems[:8]:
                print("  " + p)
    print("undo_roundtrip: %d records given back in all; %d runs had ended with a non-zero "
          "status" % (given_back, stopped))
    print("undo_roundtrip: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
