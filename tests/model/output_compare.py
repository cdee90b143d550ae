#!/usr/bin/env python3
"""What a run shows after its end, against another build of usermaint.

Every board (the hand-made ones and N seeded random ones) is run under faketime by both
binaries, each in turn on a fresh copy at the same path, with each of the modes below; the
standard output, the standard error, the exit status and every file the run leaves must be
the same byte for byte. Meant for a change of how the output is made that must not change
what it is: build the other binary from the commit before it.

    python3 tests/model/output_compare.py --binary build/usermaint \\
        --reference /tmp/before/build/usermaint --count 300

The last line is "output_compare: P passed, F failed".
"""

from __future__ import annotations

import argparse
import concurrent.futures
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)

import diff_test  # noqa: E402
import gen_board  # noqa: E402

MODES = (
    ["--json"],
    ["--list"],
    ["--dry-run", "--list"],
    ["--dry-run", "--json"],
    ["--check"],
    ["--check", "--json"],
)


def run_both(label, opts):
    kind, key = label.split(" ", 1)
    if kind == "fixed":
        builder, when = gen_board.FIXED_BOARDS[key]
    else:
        builder, when = diff_test.random_builder(int(key)), None
    work = tempfile.mkdtemp(prefix="umout_")
    try:
        src = os.path.join(work, "source")
        os.mkdir(src)
        built = builder(src)
        when = built if when is None else when
        problems = []
        for mode in MODES:
            results = []
            for binary in (opts.reference, opts.binary):
                board = os.path.join(work, "board")
                shutil.rmtree(board, ignore_errors=True)
                shutil.copytree(src, board, symlinks=True)
                status, out, err = diff_test.run_binary(binary, board, when, opts.timeout, args=mode)
                results.append((status, out, err, diff_test.snapshot(board)))
            for name, i in (("exit status", 0), ("stdout", 1), ("stderr", 2), ("files", 3)):
                if results[0][i] != results[1][i]:
                    problems.append("  %s: %s differs" % (" ".join(mode), name))
        return label, problems
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", required=True)
    ap.add_argument("--reference", required=True, help="the other build, to compare with")
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    ap.add_argument("--timeout", type=float, default=30.0)
    opts = ap.parse_args(argv)
    opts.binary = os.path.abspath(opts.binary)
    opts.reference = os.path.abspath(opts.reference)
    labels = ["fixed " + name for name in gen_board.FIXED_BOARDS]
    labels += ["seed %d" % s for s in range(opts.seed, opts.seed + opts.count)]
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
        for label, problems in pool.map(lambda l: run_both(l, opts), labels):
            if problems:
                failed += 1
                print("FAIL %s\n%s" % (label, "\n".join(problems)))
            else:
                passed += 1
    print("output_compare: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
