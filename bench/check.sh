#!/usr/bin/env bash
# Times --check side by side with --dry-run on a generated board and prints both medians and
# their ratio beside the target:
#
#   board   measure                  target
#   16x     --check / --dry-run      <= 1.0
#
# Neither command changes the board, so both run on one copy of it, in alternating order
# (dry run first in odd rounds, check first in even ones) so that a slow spell of the machine
# falls on both alike; the figures are medians over all runs.
#
# Usage: bench/check.sh            (from anywhere; builds in build-bench/)
# Environment:
#   CHECK_BOARD=16       the board's scale (gen_board's FRACTION: 1 full, 4, 16, 32)
#   CHECK_ROUNDS=7       rounds, each one run of each command
#   BENCH_SEED=1991      board generator seed
#   BENCH_TMPDIR=/tmp    where the board goes
#   BENCH_PROGRAM=PATH   time this usermaint binary instead of building one
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build-bench"
SCALE=${CHECK_BOARD:-16}
ROUNDS=${CHECK_ROUNDS:-7}
SEED=${BENCH_SEED:-1991}
FAKE_DATE='2026-12-23 03:00:00'
export FAKETIME_DONT_FAKE_MONOTONIC=1

for tool in cmake ninja faketime python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "check.sh: $tool is required but not installed" >&2
    exit 1
  fi
done

WORK=$(mktemp -d "${BENCH_TMPDIR:-/tmp}/usermaint-check-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "== Build (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  >"$WORK/configure.log"
ninja -C "$BUILD" bench_gen_board usermaint >"$WORK/build.log"
UM=${BENCH_PROGRAM:+$(realpath "$BENCH_PROGRAM")}
UM=${UM:-$BUILD/usermaint}
echo "Program under test: $UM"

"$BUILD/bench/gen_board" "$WORK/board" "$SCALE" "$SEED" 2026-12-23
sync

LIBFT=$(ls /usr/lib/*/faketime/libfaketime.so.1 | head -n 1)
python3 - "$WORK/board" "$UM" "$LIBFT" "$FAKE_DATE" "$ROUNDS" "$SCALE" <<'EOF'
import os, statistics, subprocess, sys, time

board, program, libft, moment, rounds, scale = sys.argv[1:]
env = dict(os.environ, LD_PRELOAD=libft, FAKETIME=moment)
commands = {"--dry-run": [program, "--dry-run"], "--check": [program, "--check"]}
times = {name: [] for name in commands}
statuses = {}
# One run of each first, untimed: the board's files in the page cache for both alike.
for name, command in commands.items():
    subprocess.run(command, cwd=board, env=env, stdout=subprocess.DEVNULL)
for r in range(int(rounds)):
    order = list(commands) if r % 2 == 0 else list(reversed(commands))
    for name in order:
        start = time.perf_counter()
        done = subprocess.run(commands[name], cwd=board, env=env, stdout=subprocess.DEVNULL)
        times[name].append(time.perf_counter() - start)
        statuses.setdefault(name, set()).add(done.returncode)
board_name = "full" if scale == "1" else scale + "x"
for name in commands:
    print(f"{board_name} board, usermaint {name}: median {statistics.median(times[name]):.3f} s"
          f" over {rounds} runs (exit status {sorted(statuses[name])})")
ratio = statistics.median(times["--check"]) / statistics.median(times["--dry-run"])
verdict = "PASS" if ratio <= 1.0 else "MISS"
print(f"{board_name} board, --check / --dry-run: {ratio:.3f} (target <= 1.0) {verdict}")
EOF
