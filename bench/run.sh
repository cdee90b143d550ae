#!/usr/bin/env bash
# Times whole maintenance runs on large generated boards side by side with their floors and
# prints every figure beside its floor and its target, with PASS or MISS, then the same
# figures as the Markdown rows of doc/performance.md:
#
#   board                                  measure                          target
#   full and 4x, first run                 run / coalesced floor            <= 2
#   16x, first run                         run / coalesced floor            <= 3
#     (each also with every user file held open by another process)
#   steady (full after one run)            run / read-only floor            <= 4
#   16x steady (16x after one run)         run / read-only floor            <= 13
#   nightly (steady after a day)           run / same-writes floor          <= 1.5
#   steady, instructions a conference record, whole run                     <= 400
#   steady, instructions a conference record, conference pass               <= 300
#   full                                   peak resident memory             <= 8 MB
#   32x (about a million users)            peak resident memory             <= 80 MB
#   full, 80x25 tmux terminal              terminal / redirected            <= 1.1
#
# and, without a target: the first runs against the fresh-read floor, the first run with
# --undo-log and what the re-reads cost the floor. doc/performance.md tells what each board
# and each floor is. In short: the fresh-read floor (bench/floor.cc) makes, on the same
# board, exactly the file operations of one real run of it (traced by bench/io_trace.so)
# but reads each user file only once, and writes only the records that a dry run's list
# names, each read again with one pread and written with one 128-byte pwrite (on the
# nightly board, whose changed records stand alone, it is the same-writes floor); the
# coalesced floor reads again and writes each run of adjacent listed records with one pread
# and one pwrite; the read-only floor only reads each user file once, in 64 KiB blocks. The
# floors decide nothing. The instructions are callgrind's total Ir of one steady run (the
# count cachegrind gives) and the inclusive Ir of its conference pass, each divided by the
# board's conference records; without valgrind they are left out.
#
# `bench/run.sh modes` measures instead the modes beside the plain run (bench/modes.py):
# peak resident memory and wall time of --json, --list, --dry-run --list and --check on the
# full and 16x boards, first run and steady, against their targets:
#
#   --json, --list                         peak memory    <= the plain run's + 16 MB
#   --dry-run --list, --check              peak memory    <= the plain run's + 16 MB
#                                                            + 160 bytes a changed record
#   --json to a file                       time           <= 2x --list to a file
#
# Usage: bench/run.sh [modes]    (from anywhere; builds in build-bench/)
# Environment:
#   BENCH_ROUNDS=11      alternating rounds on the full board and its steady and nightly
#                        forms (4x: half as many, 16x: a quarter, at least five)
#   BENCH_MODES_ROUNDS=5 rounds of `run.sh modes` on the full board (16x: half, at least 3)
#   BENCH_TERM_RUNS=7    terminal runs (and as many redirected runs beside them)
#   BENCH_SKIP_16X=1     leave out the 16x board (about 600 MB, a few minutes)
#   BENCH_SKIP_32X=1     leave out the 32x board (about 1.2 GB; its memory is measured once)
#   BENCH_SEED=1991      board generator seed
#   BENCH_TMPDIR=/tmp    where the boards, plans and run copies go (removed afterwards)
#   BENCH_KEEP=1         keep them instead
#   BENCH_PROGRAM=PATH   time this usermaint binary instead of building one
#   BENCH_JOBS=N         build with N parallel jobs (default: ninja's choice)
#
# Needs faketime, tmux and python3; strace, when installed, counts the system calls of one
# run and one floor on the full board, and valgrind the instructions of one steady run. The
# programs all run under faketime with the same pinned date, so all carry the same overhead
# and the board's mix of idle and expired users is what the generator intended. The script exits 0 whenever it could measure, whether the
# targets are met or not; it fails only when the program or the tools cannot be built.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build-bench"
JOBS=()
[[ -n "${BENCH_JOBS:-}" ]] && JOBS=(-j "$BENCH_JOBS")

for tool in cmake ninja faketime tmux python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "run.sh: $tool is required but not installed" >&2
    exit 1
  fi
done

LOGS=$(mktemp -d "${BENCH_TMPDIR:-/tmp}/usermaint-bench-build.XXXXXX")
trap 'rm -rf "$LOGS"' EXIT

echo "== Build (Release) in $BUILD"
TOOLS="" UM=""
if cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  >"$LOGS/configure.log" 2>&1; then
  if ninja -C "$BUILD" "${JOBS[@]}" bench_gen_board bench_floor bench_io_trace bench_peak >"$LOGS/build-bench.log" 2>&1; then
    TOOLS="$BUILD/bench"
  fi
  if [[ -z "${BENCH_PROGRAM:-}" ]] && ninja -C "$BUILD" "${JOBS[@]}" usermaint >"$LOGS/build-usermaint.log" 2>&1; then
    UM="$BUILD/usermaint"
  fi
fi
[[ -n "${BENCH_PROGRAM:-}" ]] && UM=$(realpath "$BENCH_PROGRAM")
if [[ -z "$UM" ]]; then
  echo "run.sh: usermaint does not build, and the floors are made from its runs:" >&2
  grep -h -m 5 -iE 'error|FAILED' "$LOGS"/*.log | sed 's/^/    /' >&2 || true
  exit 1
fi
if [[ -z "$TOOLS" ]]; then
  # The benchmark tools on their own, when the whole project cannot build them.
  if ! { cmake -S "$ROOT/bench" -B "$BUILD/bench-only" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
    ninja -C "$BUILD/bench-only" "${JOBS[@]}"; } >"$LOGS/build-bench-only.log" 2>&1; then
    cat "$LOGS/build-bench-only.log" >&2
    echo "run.sh: the benchmark tools do not build" >&2
    exit 1
  fi
  TOOLS="$BUILD/bench-only"
fi
echo "Program under test: $UM"
if [[ -z "${BENCH_PROGRAM:-}" ]] && git -C "$ROOT" rev-parse --git-dir >/dev/null 2>&1; then
  BENCH_COMMIT=$(git -C "$ROOT" describe --always --dirty)
  export BENCH_COMMIT
fi

rm -rf "$LOGS"
trap - EXIT
if [[ "${1:-}" == modes ]]; then
  exec python3 "$ROOT/bench/modes.py" "$UM" "$TOOLS"
fi
exec python3 "$ROOT/bench/bench.py" "$UM" "$TOOLS"
