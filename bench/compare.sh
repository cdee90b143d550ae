#!/usr/bin/env bash
# Times two usermaint binaries side by side on one board of bench/gen_board.cc, as the board
# has it (the log on) and with an undo journal as well, and prints the median of each and the
# ratio of the second binary's to the first's:
#
#   bench/compare.sh OLD NEW [SCALE]     (SCALE 1: run.sh's full board, the default; 16: 16x)
#
# Every timed run works on a fresh copy of the pristine board, flushed to the disk before the
# clock starts, under faketime's pinned date as in run.sh. The four commands are timed in
# rounds, one after the other in each, so that a slow spell of the machine falls on all.
# Environment: BENCH_ROUNDS=5 and BENCH_RUNS=3 (runs per command and round), BENCH_SEED=1991,
# BENCH_TMPDIR=/tmp.
set -euo pipefail

[[ $# -ge 2 ]] || { echo "usage: bench/compare.sh OLD NEW [SCALE]" >&2; exit 64; }
OLD=$(realpath "$1")
NEW=$(realpath "$2")
SCALE=${3:-1}
ROUNDS=${BENCH_ROUNDS:-5}
RUNS=${BENCH_RUNS:-3}
SEED=${BENCH_SEED:-1991}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build-bench/bench-only"
FAKE_DATE='2026-12-23 03:00:00'
export FAKETIME_DONT_FAKE_MONOTONIC=1

for tool in cmake ninja hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is required" >&2; exit 1; }
done
cmake -S "$ROOT/bench" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" >/dev/null

WORK=$(mktemp -d "${BENCH_TMPDIR:-/tmp}/usermaint-compare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$BUILD/gen_board" "$WORK/pristine" "$SCALE" "$SEED" 2026-12-23 >/dev/null
LIBFT=$(ls /usr/lib/*/faketime/libfaketime.so.1 | head -n 1)
echo "board: scale $SCALE (seed $SEED), $(du -sh "$WORK/pristine" | cut -f1); $ROUNDS rounds of $RUNS runs"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

fresh="rm -rf '$WORK/run' && cp -r '$WORK/pristine' '$WORK/run' && sync '$WORK/run'/*"
run() { # run BINARY ARGS...: the command line hyperfine times
  echo "cd '$WORK/run' && LD_PRELOAD='$LIBFT' FAKETIME='$FAKE_DATE' '$1' ${*:2} >/dev/null 2>&1"
}
for round in $(seq "$ROUNDS"); do
  hyperfine -S bash --style none --runs "$RUNS" --prepare "$fresh" \
    --export-json "$WORK/round$round.json" \
    -n "old" "$(run "$OLD")" -n "new" "$(run "$NEW")" \
    -n "old --undo-log" "$(run "$OLD" --undo-log nightly.undo)" \
    -n "new --undo-log" "$(run "$NEW" --undo-log nightly.undo)" >/dev/null
done

python3 - "$WORK" "$ROUNDS" <<'EOF'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
times = {}
for r in range(1, rounds + 1):
    for result in json.load(open("%s/round%d.json" % (work, r)))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
median = {name: statistics.median(values) for name, values in times.items()}
for mode in ("", " --undo-log"):
    old, new = median["old" + mode], median["new" + mode]
    print("%-16s old %7.1f ms  new %7.1f ms  new/old %.3f  (%d runs each)"
          % (("log on" + mode), old * 1000, new * 1000, new / old, len(times["new" + mode])))
EOF
