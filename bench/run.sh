#!/usr/bin/env bash
# Times whole maintenance runs on large generated boards side by side with their floors and
# prints every figure beside its floor and its target, with PASS or MISS:
#
#   board                     measure                              target
#   full, first run           run / write floor                    <= 1.2
#   4x and 16x, first run     run / write floor                    <= 1.25
#   full, steady state        run / read-only floor                <= 3
#   full                      peak resident memory                 <= 8 MB
#   32x (about a million)     peak resident memory                 <= 70 MB
#   full, 80x25 tmux terminal terminal / redirected                <= 1.1
#
# The boards: "full" is a main user file and 8 conference files of 32,766 records each; 4x,
# 16x and 32x are the same mix with 4, 16 and 32 times the records (32x: 1,048,512 users);
# "steady" is the full board after one run, as the next night's run finds it. The write floor
# (bench/floor.cc) reads every file once, writes every conference record back with one
# 128-byte write and flushes each file; the read-only floor only reads every file once.
# Every timed run works on a fresh copy of its pristine board, flushed to the disk before the
# clock starts. Runs and floors alternate in short rounds, so that a slow spell of the
# machine falls on both alike; the figures are medians over all rounds.
#
# Usage: bench/run.sh            (from anywhere; builds in build-bench/)
# Environment:
#   BENCH_ROUNDS=5       rounds for the full and steady boards (4x: 3, 16x: 2 at the default)
#   BENCH_RUNS=3         timed runs per command and round on the full and steady boards
#   BENCH_TERM_RUNS=7    terminal runs (and as many redirected runs beside them)
#   BENCH_SKIP_16X=1     leave out the 16x board (about 600 MB, a few minutes)
#   BENCH_SKIP_32X=1     leave out the 32x board (about 1.2 GB; its memory is measured once)
#   BENCH_SEED=1991      board generator seed
#   BENCH_TMPDIR=/tmp    where the boards and the run copies go
#   BENCH_KEEP=1         keep the boards and results instead of removing them
#   BENCH_PROGRAM=PATH   time this usermaint binary instead of building one
#
# The floors and the program all run under faketime with the same pinned date, so all carry
# the same overhead and the board's mix of idle and expired users is what the generator
# intended. The script exits 0 whenever it could measure, whether targets are met or not; it
# fails only when the benchmark tools themselves cannot be built.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build-bench"
ROUNDS=${BENCH_ROUNDS:-5}
RUNS=${BENCH_RUNS:-3}
TERM_RUNS=${BENCH_TERM_RUNS:-7}
SEED=${BENCH_SEED:-1991}
SKIP_16X=${BENCH_SKIP_16X:-0}
SKIP_32X=${BENCH_SKIP_32X:-0}
# The large boards take seconds a run: fewer rounds, one or two runs each.
ROUNDS_4X=$(((ROUNDS + 1) / 2))
RUNS_4X=$(((RUNS + 1) / 2))
ROUNDS_16X=$(((ROUNDS + 2) / 3))
RUNS_16X=1
FAKE_DATE='2026-12-23 03:00:00'
BOARD_DAY=2026-12-23
# Only the date is pinned: the monotonic clock keeps running, so that a program pacing its
# screen updates by it behaves as it does without faketime (a frozen monotonic clock would
# both stop its frames and route every clock reading through the faking code).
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

# The faketime library is preloaded directly: the faketime wrapper keeps a semaphore per
# process id in /dev/shm, which runs that end abruptly leave behind.
LIBFT=$(ls /usr/lib/*/faketime/libfaketime.so.1 | head -n 1)
FT="env LD_PRELOAD='$LIBFT' FAKETIME='$FAKE_DATE'"
run_um() { # run_um DIR [CMD...]: a run in DIR under the pinned date, output thrown away
  local dir=$1
  shift
  (cd "$dir" && env LD_PRELOAD="$LIBFT" FAKETIME="$FAKE_DATE" "$@" >/dev/null 2>&1) || true
}

# --- Boards ------------------------------------------------------------------
echo "== Boards (seed $SEED, dates relative to $BOARD_DAY) in $WORK"
mkdir -p "$WORK/pristine" "$WORK/run"
BOARDS=(full x4)
[[ "$SKIP_16X" == 1 ]] || BOARDS+=(x16)
[[ "$SKIP_32X" == 1 ]] || BOARDS+=(x32)
declare -A SCALE=([full]=1 [x4]=4 [x16]=16 [x32]=32)
for board in "${BOARDS[@]}"; do
  "$GEN" "$WORK/pristine/$board" "${SCALE[$board]}" "$SEED" "$BOARD_DAY"
done
if [[ -n "$UM" ]]; then
  # The steady state: the full board after one run, as the next night's run finds it.
  cp -r "$WORK/pristine/full" "$WORK/pristine/steady"
  run_um "$WORK/pristine/steady" "$UM"
  rm -f "$WORK/pristine/steady/maint.log"
  echo "$WORK/pristine/steady: the full board after one run"
fi
sync

# A fresh copy of a pristine board, flushed so that no run pays for the copy.
fresh() { # fresh RUN_NAME BOARD
  rm -rf "$WORK/run/$1" && cp -r "$WORK/pristine/$2" "$WORK/run/$1" && sync "$WORK/run/$1"/*
}
export -f fresh
export WORK

# --- Timed runs, side by side ------------------------------------------------
# timed NAME ROUNDS RUNS (LABEL BOARD COMMAND)...: ROUNDS rounds of hyperfine, each timing
# every command RUNS times on fresh copies of its board; results in $WORK/NAME<round>.json.
timed() {
  local name=$1 rounds=$2 runs=$3
  shift 3
  local args=(--runs "$runs")
  ((runs > 1)) && args+=(--warmup 1)
  local i=0
  while (($#)); do
    args+=(-n "$1" --prepare "fresh c$i $2" "cd '$WORK/run/c$i' && $3 >/dev/null")
    shift 3
    i=$((i + 1))
  done
  for ((round = 1; round <= rounds; round++)); do
    echo "-- $name: round $round of $rounds"
    hyperfine -S bash --style basic --export-json "$WORK/$name$round.json" "${args[@]}" |
      grep -E '^Benchmark|Time \(mean'
  done
}

echo "== Timed runs (hyperfine, fresh board copy before every run)"
full_cmds=("write floor, full" full "$FT '$FLOOR'")
[[ -n "$UM" ]] && full_cmds+=("usermaint, full" full "$FT '$UM'"
  "read-only floor, steady" steady "$FT '$FLOOR' --read-only"
  "usermaint, steady" steady "$FT '$UM'")
timed full "$ROUNDS" "$RUNS" "${full_cmds[@]}"
x4_cmds=("write floor, 4x" x4 "$FT '$FLOOR'")
[[ -n "$UM" ]] && x4_cmds+=("usermaint, 4x" x4 "$FT '$UM'")
timed x4 "$ROUNDS_4X" "$RUNS_4X" "${x4_cmds[@]}"
if [[ "$SKIP_16X" != 1 ]]; then
  x16_cmds=("write floor, 16x" x16 "$FT '$FLOOR'")
  [[ -n "$UM" ]] && x16_cmds+=("usermaint, 16x" x16 "$FT '$UM'")
  timed x16 "$ROUNDS_16X" "$RUNS_16X" "${x16_cmds[@]}"
fi

RSS_FULL=() RSS_32X=() TERM_FILES=() REDIR_FILES=()
peak() { # peak BOARD OUT: one run on a fresh copy of BOARD, its peak memory into OUT
  fresh rss "$1"
  if [[ -x /usr/bin/time ]]; then
    run_um "$WORK/run/rss" /usr/bin/time -v -o "$2" "$UM"
  else
    # Without GNU time (package "time"): the children's peak from getrusage.
    (cd "$WORK/run/rss" && python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("Maximum resident set size (kbytes):", resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
 ' env LD_PRELOAD="$LIBFT" FAKETIME="$FAKE_DATE" "$UM" >"$2") || true
  fi
}
if [[ -n "$UM" ]]; then
  # What one run changed on the full and the steady board, so that a run that does nothing
  # (or too much) shows up.
  for board in full steady; do
    fresh "check-$board" "$board"
    run_um "$WORK/run/check-$board" "$UM"
  done

  # --- Peak resident memory --------------------------------------------------
  echo "== Peak resident memory (3 runs on the full board, 1 on the 32x board)"
  for i in 1 2 3; do
    peak full "$WORK/rss-full$i.txt"
    RSS_FULL+=("$WORK/rss-full$i.txt")
  done
  if [[ "$SKIP_32X" != 1 ]]; then
    peak x32 "$WORK/rss-x32.txt"
    RSS_32X+=("$WORK/rss-x32.txt")
    rm -rf "$WORK/run/rss"
  fi

  # --- Terminal against redirected -------------------------------------------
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
python3 - "$WORK" "${UM:+yes}" "$ROUNDS" "$ROUNDS_4X" "$([[ $SKIP_16X == 1 ]] && echo 0 || echo "$ROUNDS_16X")" \
  "${#RSS_FULL[@]}" "${RSS_FULL[@]}" "${#RSS_32X[@]}" "${RSS_32X[@]}" \
  "${#TERM_FILES[@]}" "${TERM_FILES[@]}" "${#REDIR_FILES[@]}" "${REDIR_FILES[@]}" <<'EOF'
import json, os, re, statistics, sys

work, have_um = sys.argv[1], sys.argv[2] == "yes"
rounds = {"full": int(sys.argv[3]), "x4": int(sys.argv[4]), "x16": int(sys.argv[5])}
rest = sys.argv[6:]
groups = []
while rest:
    n = int(rest[0])
    groups.append(rest[1:1 + n])
    rest = rest[1 + n:]
rss_full, rss_32x, term_files, redir_files = (groups + [[], [], [], []])[:4]

# Every timed run of every round, per command.
runs = {}
for name, count in rounds.items():
    for r in range(1, count + 1):
        path = os.path.join(work, f"{name}{r}.json")
        if os.path.exists(path):
            for result in json.load(open(path))["results"]:
                runs.setdefault(result["command"], []).extend(result["times"])
med = {name: statistics.median(times) for name, times in runs.items()}
print()
print("== Every command (seconds)")
for name, times in runs.items():
    print(f"  {name:26} median {statistics.median(times):7.3f}  min {min(times):7.3f}  "
          f"max {max(times):7.3f}  runs {len(times)}")

def changed(a, b):
    x, y = open(a, "rb").read(), open(b, "rb").read()
    n = max(len(x), len(y))
    x, y = x.ljust(n, b"\0"), y.ljust(n, b"\0")
    return sum(x[i:i + 128] != y[i:i + 128] for i in range(0, n, 128))

def board_changes(board):
    pristine, check = os.path.join(work, "pristine", board), os.path.join(work, "run", "check-" + board)
    main = changed(os.path.join(pristine, "users.dat"), os.path.join(check, "users.dat"))
    conf = sum(changed(os.path.join(pristine, f"conf{c}.dat"), os.path.join(check, f"conf{c}.dat"))
               for c in range(1, 9))
    return main, conf

def peak_kb(files):
    peaks = []
    for f in files:
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(f).read())
        if m:
            peaks.append(int(m.group(1)))
    return max(peaks) if peaks else None

rows = []  # board, measure, figure, floor or comparison, target, ok
def ratio_row(board, measure, run_name, floor_name, limit):
    if run_name in med and floor_name in med:
        ratio = med[run_name] / med[floor_name]
        rows.append((board, measure, f"{ratio:.2f}",
                     f"{med[run_name]:.3f} s / {med[floor_name]:.3f} s", f"<= {limit}", ratio <= limit))
    else:
        rows.append((board, measure, "not measured", "", f"<= {limit}", None))

if have_um:
    ratio_row("full, first run", "run / write floor", "usermaint, full", "write floor, full", 1.2)
    ratio_row("4x, first run", "run / write floor", "usermaint, 4x", "write floor, 4x", 1.25)
    if rounds["x16"]:
        ratio_row("16x, first run", "run / write floor", "usermaint, 16x", "write floor, 16x", 1.25)
    ratio_row("full, steady state", "run / read-only floor", "usermaint, steady",
              "read-only floor, steady", 3)
    peak = peak_kb(rss_full)
    rows.append(("full", "peak resident memory", f"{peak / 1024:.1f} MB" if peak else "not measured",
                 "", "<= 8 MB", peak <= 8 * 1024 if peak else None))
    if rss_32x:
        peak = peak_kb(rss_32x)
        rows.append(("32x (1,048,512 users)", "peak resident memory",
                     f"{peak / 1024:.1f} MB" if peak else "not measured", "", "<= 70 MB",
                     peak <= 70 * 1024 if peak else None))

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
        rows.append((f"full, {'/'.join(sorted(term_sizes))} tmux terminal", "terminal / redirected",
                     f"{t / r:.2f}", f"{t:.3f} s / {r:.3f} s", "<= 1.1", t / r <= 1.1))
        if term_bad or redir_bad:
            print(f"WARNING: {term_bad} terminal and {redir_bad} redirected runs ended with a non-zero status")
    else:
        rows.append(("full, tmux terminal", "terminal / redirected", "not measured", "", "<= 1.1", None))

print()
print("== Summary (medians of side-by-side runs on fresh copies)")
if not have_um:
    print("usermaint: not built, so no run was timed; only the floors are shown above.")
    sys.exit(0)
widths = [max(len(str(row[i])) for row in rows + [("board", "measure", "figure", "beside", "target")])
          for i in range(5)]
header = ("board", "measure", "figure", "run / floor", "target")
print("  " + "  ".join(h.ljust(w) for h, w in zip(header, widths)) + "  verdict")
for row in rows:
    verdict = "PASS" if row[5] else ("MISS" if row[5] is not None else "-")
    print("  " + "  ".join(str(c).ljust(w) for c, w in zip(row[:5], widths)) + "  " + verdict)

print()
main, conf = board_changes("full")
print(f"one run on the full board changed {main} main and {conf} conference records")
if main == 0 or conf == 0:
    print("WARNING: the first run changed nothing in the main or the conference files; its times mean nothing")
main, conf = board_changes("steady")
print(f"one run on the steady board changed {main} main and {conf} conference records (0 expected)")
steps = [(b, med.get(f"usermaint, {b}")) for b in ("full", "4x", "16x")]
steps = [(b, t) for b, t in steps if t]
if len(steps) > 1:
    base = steps[0][1]
    print(f"first run, {' : '.join(b for b, _ in steps)}:  " +
          " : ".join(f"{t / base:.2f}" for _, t in steps) +
          f"   (the boards grow {' : '.join(str({'full': 1, '4x': 4, '16x': 16}[b]) for b, _ in steps)})")
EOF
