#!/usr/bin/env bash
# Times whole maintenance runs on large generated boards against the floor
# (reading every file of the board once and writing each conference record
# back once), and prints the figures with PASS or MISS per target:
#   - a run with standard output redirected takes at most 1.5 x the floor;
#   - its peak resident memory stays under 16 MB;
#   - run time grows linearly with the board (quarter : half : full);
#   - a run on a terminal (tmux, 80x25) takes at most 1.2 x the redirected run.
# The floor is also timed with --named-only (no write of the empty and
# deleted-user records, which a run leaves alone), for information.
#
# Usage: bench/run.sh            (from anywhere; builds in build-bench/)
# Environment:
#   BENCH_ROUNDS=5      rounds of timed runs; each round times every command
#   BENCH_RUNS=3        timed runs per command and round (so 15 in all)
#   BENCH_TERM_RUNS=7   terminal runs (and as many redirected runs beside them)
#   BENCH_SEED=1991     board generator seed
#   BENCH_TMPDIR=/tmp   where the boards and the run copies go
#   BENCH_KEEP=1        keep the boards and results instead of removing them
#   BENCH_PROGRAM=PATH  time this usermaint binary instead of building one
#
# Every timed run works on a fresh copy of the pristine board, synced to the
# disk before the clock starts. The floor and the program both run under
# faketime with the same pinned date, so both carry the same overhead and the
# board's mix of idle and expired users is what the generator intended.
# The script exits 0 whenever it could measure, whether targets are met or
# not; it fails only when the benchmark tools themselves cannot be built.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build-bench"
ROUNDS=${BENCH_ROUNDS:-5}
RUNS=${BENCH_RUNS:-3}
TERM_RUNS=${BENCH_TERM_RUNS:-7}
SEED=${BENCH_SEED:-1991}
FAKE_DATE='2026-12-23 03:00:00'
BOARD_DAY=2026-12-23
# Only the date is pinned: the monotonic clock keeps running, so that a program
# pacing its screen updates by it behaves as it does without faketime (a frozen
# monotonic clock would both stop its frames and route every clock reading
# through the faking code).
export FAKETIME_DONT_FAKE_MONOTONIC=1

for tool in cmake ninja hyperfine faketime tmux python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "run.sh: $tool is required but not installed" >&2
    exit 1
  fi
done

WORK=$(mktemp -d "${BENCH_TMPDIR:-/tmp}/usermaint-bench.XXXXXX")
SOCK="usermaint-bench-$$"
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCK"
  if [[ "${BENCH_KEEP:-0}" == 1 ]]; then
    echo "run.sh: boards and results kept in $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT

# --- Build -------------------------------------------------------------------
echo "== Build (Release) in $BUILD"
GEN="" FLOOR="" UM=""
if cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >"$WORK/configure.log" 2>&1; then
  if ninja -C "$BUILD" bench_gen_board bench_floor >"$WORK/build-bench.log" 2>&1; then
    GEN="$BUILD/bench/gen_board" FLOOR="$BUILD/bench/floor"
  fi
  if [[ -n "${BENCH_PROGRAM:-}" ]]; then
    UM=$(realpath "$BENCH_PROGRAM")
  elif ninja -C "$BUILD" usermaint >"$WORK/build-usermaint.log" 2>&1; then
    UM="$BUILD/usermaint"
  else
    echo "run.sh: usermaint does not build; the runs of the program are skipped:"
    grep -m 5 -E 'error|FAILED' "$WORK/build-usermaint.log" | sed 's/^/    /' || true
  fi
else
  if [[ -n "${BENCH_PROGRAM:-}" ]]; then
    UM=$(realpath "$BENCH_PROGRAM")
  else
    echo "run.sh: the project does not configure; the runs of the program are skipped:"
    grep -m 5 -iE 'error' "$WORK/configure.log" | sed 's/^/    /' || true
  fi
fi
[[ -n "$UM" ]] && echo "Program under test: $UM"
if [[ -z "$GEN" ]]; then
  # The benchmark tools on their own, when the whole project cannot build them.
  if ! { cmake -S "$ROOT/bench" -B "$BUILD/bench-only" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
    ninja -C "$BUILD/bench-only"; } >"$WORK/build-bench-only.log" 2>&1; then
    cat "$WORK/build-bench-only.log" >&2
    echo "run.sh: the benchmark tools do not build" >&2
    exit 1
  fi
  GEN="$BUILD/bench-only/gen_board" FLOOR="$BUILD/bench-only/floor"
fi

# --- Boards ------------------------------------------------------------------
echo "== Boards (seed $SEED, dates relative to $BOARD_DAY) in $WORK"
mkdir -p "$WORK/pristine" "$WORK/run"
"$GEN" "$WORK/pristine/full" 1 "$SEED" "$BOARD_DAY"
"$GEN" "$WORK/pristine/half" 0.5 "$SEED" "$BOARD_DAY"
"$GEN" "$WORK/pristine/quarter" 0.25 "$SEED" "$BOARD_DAY"

# A fresh copy of a pristine board, flushed so that no run pays for the copy.
fresh() { # fresh RUN_NAME BOARD
  rm -rf "$WORK/run/$1" && cp -r "$WORK/pristine/$2" "$WORK/run/$1" && sync "$WORK/run/$1"/*
}
export -f fresh
export WORK
# The faketime library is preloaded directly: the faketime wrapper keeps a semaphore per
# process id in /dev/shm, which runs that end abruptly leave behind.
LIBFT=$(ls /usr/lib/*/faketime/libfaketime.so.1 | head -n 1)
FT="env LD_PRELOAD='$LIBFT' FAKETIME='$FAKE_DATE'"

# --- Timed runs, side by side ------------------------------------------------
# Several short rounds instead of one long one, so that a slow spell of the
# machine falls on the floor and on the program alike.
echo "== Timed runs (hyperfine, $ROUNDS rounds of $RUNS runs per command," \
  "fresh board copy before every run)"
args=(--warmup 1 --runs "$RUNS"
  -n "floor, full board" --prepare "fresh floor full"
  "cd '$WORK/run/floor' && $FT '$FLOOR' >/dev/null"
  -n "floor --named-only, full board" --prepare "fresh floor full"
  "cd '$WORK/run/floor' && $FT '$FLOOR' --named-only >/dev/null")
if [[ -n "$UM" ]]; then
  for board in full half quarter; do
    args+=(-n "usermaint, $board board" --prepare "fresh $board $board"
      "cd '$WORK/run/$board' && $FT '$UM' >/dev/null")
  done
fi
for ((round = 1; round <= ROUNDS; round++)); do
  echo "-- round $round of $ROUNDS"
  hyperfine -S bash --style basic --export-json "$WORK/hyperfine$round.json" "${args[@]}" |
    grep -E '^Benchmark|Time \(mean'
done

RSS_FILES=()
TERM_FILES=()
REDIR_FILES=()
if [[ -n "$UM" ]]; then
  # What one full run changed, so that a run that does nothing shows up.
  fresh check full
  (cd "$WORK/run/check" && env LD_PRELOAD="$LIBFT" FAKETIME="$FAKE_DATE" "$UM" >/dev/null 2>&1) || true

  # --- Peak resident memory ----------------------------------------------------
  echo "== Peak resident memory (3 full runs)"
  for i in 1 2 3; do
    fresh rss full
    if [[ -x /usr/bin/time ]]; then
      (cd "$WORK/run/rss" &&
        env LD_PRELOAD="$LIBFT" FAKETIME="$FAKE_DATE" /usr/bin/time -v -o "$WORK/rss$i.txt" "$UM" >/dev/null 2>&1) || true
    else
      # Without GNU time (package "time"): the children's peak from getrusage.
      (cd "$WORK/run/rss" && python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("Maximum resident set size (kbytes):", resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
 ' env LD_PRELOAD="$LIBFT" FAKETIME="$FAKE_DATE" "$UM" >"$WORK/rss$i.txt") || true
    fi
    RSS_FILES+=("$WORK/rss$i.txt")
  done

  # --- Terminal against redirected ---------------------------------------------
  echo "== Terminal runs (tmux 80x25) beside redirected runs, $TERM_RUNS each, alternating"
  cat >"$WORK/pane.sh" <<'EOF'
# pane.sh DIR RESULT CMD...: runs CMD in DIR and writes "start end status size".
dir=$1 out=$2
shift 2
cd "$dir" || exit 1
size=$(stty size 2>/dev/null || echo none)
start=$EPOCHREALTIME
"$@"
rc=$?
end=$EPOCHREALTIME
echo "$start $end $rc ${size// /x}" >"$out.part" && mv "$out.part" "$out"
# In the terminal, keep the pane open so that its final screen can be read.
if [[ -t 1 ]]; then exec sleep 3600; fi
EOF
  printf 'set -g status off\n' >"$WORK/tmux.conf"
  for ((i = 1; i <= TERM_RUNS; i++)); do
    fresh term full
    tmux -L "$SOCK" -f "$WORK/tmux.conf" new-session -d -x 80 -y 25 -s "run$i" \
      "bash '$WORK/pane.sh' '$WORK/run/term' '$WORK/term$i.txt' env LD_PRELOAD='$LIBFT' FAKETIME='$FAKE_DATE' '$UM'"
    for ((t = 0; t < 6000; t++)); do # up to 10 minutes
      [[ -f "$WORK/term$i.txt" ]] && break
      tmux -L "$SOCK" has-session -t "run$i" 2>/dev/null || break
      sleep 0.1
    done
    sleep 0.5 # let the terminal take in the last of the output
    tmux -L "$SOCK" capture-pane -p -t "run$i" >"$WORK/screen$i.txt" 2>/dev/null || true
    tmux -L "$SOCK" kill-session -t "run$i" 2>/dev/null || true
    [[ -f "$WORK/term$i.txt" ]] && TERM_FILES+=("$WORK/term$i.txt")

    fresh redir full
    bash "$WORK/pane.sh" "$WORK/run/redir" "$WORK/redir$i.txt" \
      env LD_PRELOAD="$LIBFT" FAKETIME="$FAKE_DATE" "$UM" >/dev/null 2>&1 </dev/null
    REDIR_FILES+=("$WORK/redir$i.txt")
  done
  echo "Final screen of the last terminal run:"
  sed 's/^/    |/' "$WORK/screen$TERM_RUNS.txt" 2>/dev/null || true
fi

# --- Summary -------------------------------------------------------------------
python3 - "$WORK" "$ROUNDS" "${UM:+yes}" "${#RSS_FILES[@]}" "${RSS_FILES[@]}" \
  "${#TERM_FILES[@]}" "${TERM_FILES[@]}" "${#REDIR_FILES[@]}" "${REDIR_FILES[@]}" <<'EOF'
import json, os, re, statistics, sys

work, rounds, have_um = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "yes"
rest = sys.argv[4:]
groups = []
while rest:
    n = int(rest[0])
    groups.append(rest[1:1 + n])
    rest = rest[1 + n:]
rss_files, term_files, redir_files = (groups + [[], [], []])[:3]

def verdict(ok):
    return "PASS" if ok else "MISS"

# Every timed run of every round, per command.
runs = {}
for r in range(1, rounds + 1):
    for result in json.load(open(os.path.join(work, f"hyperfine{r}.json")))["results"]:
        runs.setdefault(result["command"], []).extend(result["times"])
med = {name: statistics.median(times) for name, times in runs.items()}
print()
print("== Summary (medians over all rounds; times in seconds)")
for name, times in runs.items():
    print(f"  {name:32} median {statistics.median(times):.3f}  min {min(times):.3f}  "
          f"max {max(times):.3f}  runs {len(times)}")
floor = med["floor, full board"]
named_floor = med["floor --named-only, full board"]
print(f"floor, full board:            {floor:.3f}")
print(f"floor --named-only:           {named_floor:.3f}   (no write of empty and deleted-user records)")
if not have_um:
    print("usermaint: not built, so no run was timed; only the floor is shown.")
    sys.exit(0)
full, half, quarter = (med[f"usermaint, {b} board"] for b in ("full", "half", "quarter"))
print(f"usermaint, full board:        {full:.3f}")
print(f"usermaint, half board:        {half:.3f}")
print(f"usermaint, quarter board:     {quarter:.3f}")

# What one full run changed against the pristine board.
def changed(a, b):
    x, y = open(a, "rb").read(), open(b, "rb").read()
    n = max(len(x), len(y))
    x, y = x.ljust(n, b"\0"), y.ljust(n, b"\0")
    return sum(x[i:i + 128] != y[i:i + 128] for i in range(0, n, 128))
pristine, check = os.path.join(work, "pristine", "full"), os.path.join(work, "run", "check")
main_changed = changed(os.path.join(pristine, "users.dat"), os.path.join(check, "users.dat"))
conf_changed = sum(changed(os.path.join(pristine, f"conf{c}.dat"), os.path.join(check, f"conf{c}.dat"))
                   for c in range(1, 9))
log = os.path.join(check, "maint.log")
log_lines = open(log, "rb").read().count(b"\n") if os.path.exists(log) else 0
print(f"one full run changed {main_changed} main records and {conf_changed} conference records, "
      f"and wrote {log_lines} log lines")
if main_changed == 0 or conf_changed == 0:
    print("WARNING: the run changed nothing in the main or the conference files; its times mean nothing")

ratio = full / floor
print(f"run / floor:                  {ratio:.2f}   target <= 1.5   {verdict(ratio <= 1.5)}")
print(f"run / floor --named-only:     {full / named_floor:.2f}   (for information)")

peaks = []
for f in rss_files:
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(f).read())
    if m:
        peaks.append(int(m.group(1)))
if peaks:
    peak = max(peaks)
    print(f"peak resident memory:         {peak} kB ({peak / 1024:.1f} MB)   target < 16 MB   "
          f"{verdict(peak < 16 * 1024)}")
else:
    print("peak resident memory:         not measured")

step1, step2 = half / quarter, full / half
print(f"quarter : half : full:        1 : {step1:.2f} : {full / quarter:.2f}   expect ~1 : 2 : 4; "
      f"each doubling <= 2.5x   {verdict(step1 <= 2.5 and step2 <= 2.5)}")

def times(files):
    out, sizes, bad = [], set(), 0
    for f in files:
        start, end, rc, size = open(f).read().split()
        out.append(float(end) - float(start))
        sizes.add(size)
        bad += rc != "0"
    return out, sizes, bad
term, term_sizes, term_bad = times(term_files)
redir, _, redir_bad = times(redir_files)
if term and redir:
    t, r = statistics.median(term), statistics.median(redir)
    print(f"terminal (tmux, pane {'/'.join(sorted(term_sizes))} rows x cols): {t:.3f}   "
          f"redirected beside it: {r:.3f}   ({len(term)} runs each)")
    print(f"terminal / redirected:        {t / r:.2f}   target <= 1.2   {verdict(t / r <= 1.2)}"
          f"   (against the hyperfine median: {t / full:.2f})")
    if term_bad or redir_bad:
        print(f"WARNING: {term_bad} terminal and {redir_bad} redirected runs ended with a non-zero status")
else:
    print("terminal / redirected:        not measured (no terminal run finished)")
EOF
