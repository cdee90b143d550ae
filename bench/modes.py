#!/usr/bin/env python3
"""The modes beside the plain run: peak memory and wall time of --json, --list,
--dry-run --list and --check, on the full and 16x boards, first run and steady.

Started by `bench/run.sh modes`, which builds the program and the tools and passes their
paths:

    modes.py PROGRAM TOOLS_DIR

Each round runs every command of a board once, each on a fresh copy of its pristine board
flushed to the disk, the order turned by one place from round to round; --json and --list
write to a file beside the board. Peak resident memory is taken by bench/peak (the largest
over the rounds); times are wall times. A ratio is the median of the ratios of one round,
its two commands measured side by side. Settings: BENCH_MODES_ROUNDS (5 on the full board;
the 16x board takes at least 3), BENCH_SKIP_16X, BENCH_SEED, BENCH_TMPDIR, BENCH_KEEP.
"""

import os
import re
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
import plan as planlib  # noqa: E402

MODES = {"plain": [], "--json": ["--json"], "--list": ["--list"],
         "--dry-run --list": ["--dry-run", "--list"], "--check": ["--check"]}
SLACK_KIB = 16 * 1024  # the fixed room above the plain run's peak
PER_CHANGE_BYTES = 160  # and, for the dry run and the check, per changed record


def changed_records(b, board):
    """The records a run of the board changes: those its dry run's list names."""
    d = b.fresh(board, "count")
    listing = os.path.join(b.work, "count.list")
    with open(listing, "w") as out:
        b.call([b.um, "--dry-run", "--list"], d, stdout=out)
    paths = planlib.user_files(b.pristine(board))
    pattern = re.compile(r"^(%s) #\d+ \"" % "|".join(re.escape(p) for p in paths))
    with open(listing, encoding="utf-8", errors="replace") as f:
        count = sum(1 for line in f if pattern.match(line))
    os.remove(listing)
    return count


def measure(b, board, rounds):
    """{mode: [(seconds, peak KiB, status)]} over interleaved rounds."""
    results = {mode: [] for mode in MODES}
    names = list(MODES)
    out = os.path.join(b.work, "peak.txt")
    for r in range(rounds):
        print(f"-- {board}: round {r + 1} of {rounds}", flush=True)
        turn = r % len(names)
        for mode in names[turn:] + names[:turn]:
            d = b.fresh(board, "mode")
            output = os.path.join(b.work, "mode-output.txt")
            with open(output, "w") as sink:
                status, wall = b.call([b.peak_tool, out, b.um] + MODES[mode], d, stdout=sink)
            results[mode].append((wall, int(open(out).read()), status))
            os.remove(output)
    return results


def report(label, results, changes, rows):
    plain_peak = max(p for _, p, _ in results["plain"])
    for mode, runs in results.items():
        wall = statistics.median(t for t, _, _ in runs)
        peak = max(p for _, p, _ in runs)
        bad = sum(1 for _, _, s in runs if s not in (0,))
        limit = None
        if mode in ("--json", "--list"):
            limit = plain_peak + SLACK_KIB
        elif mode in ("--dry-run --list", "--check"):
            limit = plain_peak + SLACK_KIB + changes * PER_CHANGE_BYTES // 1024
        per_round = [t / p for (t, _, _), (p, _, _) in zip(runs, results["plain"])]
        rows.append((label, mode, f"{peak / 1024:.1f} MB", f"{wall:.3f} s",
                     f"{statistics.median(per_round):.2f}",
                     f"<= {limit / 1024:.1f} MB" if limit else "",
                     None if limit is None else peak <= limit, bad))
    ratio = statistics.median(j / lst for (j, _, _), (lst, _, _)
                              in zip(results["--json"], results["--list"]))
    rows.append((label, "--json / --list time", "", "", f"{ratio:.2f}", "<= 2", ratio <= 2, 0))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: modes.py PROGRAM TOOLS_DIR")
    s = bench.Settings()
    rounds = bench.env_int("BENCH_MODES_ROUNDS", 5)
    b = bench.Bench(os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2]), s)
    rows = []
    boards = [("full", 1, rounds)] + ([] if s.skip_16x else [("x16", 16, max(3, rounds // 2))])
    try:
        for board, scale, n in boards:
            b.generate(board, scale)
            b.after_one_run(board, board + "-steady")
            name = "full" if scale == 1 else f"{scale}x"
            for pristine, label in ((board, f"{name}, first run"),
                                    (board + "-steady", f"{name}, steady")):
                changes = changed_records(b, pristine)
                print(f"{label}: {changes:,} records changed", flush=True)
                report(f"{label} ({changes:,} changed)", measure(b, pristine, n), changes, rows)
            for pristine in (board, board + "-steady"):
                bench.shutil.rmtree(b.pristine(pristine), ignore_errors=True)
    finally:
        b.cleanup()
    print()
    print(f"== Modes: peak memory (largest of the rounds), median wall time, median of the "
          f"per-round ratios to the plain run ({rounds} rounds on the full board)")
    print(f"   {bench.machine(b.s.tmpdir)}; program {b.um}"
          + (f" (commit {os.environ['BENCH_COMMIT']})" if os.environ.get("BENCH_COMMIT") else ""))
    print("| board | command | peak memory | time | time / plain run | target | verdict |")
    print("|---|---|---|---|---|---|---|")
    for label, mode, peak, wall, ratio, target, ok, bad in rows:
        verdict = "" if ok is None else ("PASS" if ok else "MISS")
        failed = f" ({bad} runs failed)" if bad else ""
        print(f"| {label} | `{mode}` | {peak} | {wall} | {ratio} | {target.replace('<=', '≤')} "
              f"| {verdict}{failed} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
