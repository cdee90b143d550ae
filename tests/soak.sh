#!/usr/bin/env bash
# Runs the tests that draw their cases at random (kills, board updates, stop signals on a
# terminal, and the model comparison, dry runs and undo round trips on random boards) with a
# fresh random seed each round, round after round, for DURATION. CI runs the same tests with
# fixed seeds; this is for finding what those seeds do not.
#
#   bash tests/soak.sh DURATION [BINARY]
#
# DURATION is a number of seconds, or a number followed by m, h or d (30m, 8h, 2d); a round
# that has begun is finished. BINARY is the program under test (default build/usermaint,
# built first when missing). Before each test the seed and the command that replays it are
# printed; the first failure stops the soak with that command, exit status 1. What each test
# printed is kept in a scratch directory, named at the start, until the soak passes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: bash tests/soak.sh DURATION [BINARY]   (DURATION: 600, 30m, 8h, 2d)" >&2
  exit 64
}
[[ $# -ge 1 && $# -le 2 && "$1" =~ ^([0-9]+)([smhd]?)$ ]] || usage
case "${BASH_REMATCH[2]}" in
  m) seconds=$((10#${BASH_REMATCH[1]} * 60)) ;;
  h) seconds=$((10#${BASH_REMATCH[1]} * 3600)) ;;
  d) seconds=$((10#${BASH_REMATCH[1]} * 86400)) ;;
  *) seconds=$((10#${BASH_REMATCH[1]})) ;;
esac

binary="${2:-$root/build/usermaint}"
if [[ $# -lt 2 && ! -x "$binary" ]]; then
  cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
  ninja -C "$root/build" usermaint >/dev/null
fi
[[ -x "$binary" ]] || { echo "soak: not an executable: $binary" >&2; exit 64; }
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

logs="$(mktemp -d "${TMPDIR:-/tmp}/usermaint-soak-XXXXXX")"
echo "soak: $seconds s of rounds on $binary; what the tests print goes to $logs"

fresh_seed() { echo $(($(od -An -N4 -tu4 /dev/urandom) % 2147483647 + 1)); }

q() { printf '%q' "$1"; }
rel="$(q "$root/tests/reliability")"
model="$(q "$root/tests/model")"
program="$(q "$binary")"
# One entry a test: its name and its command, to which the seed is added at the end.
tests=(
  "kills|python3 $rel/kill_test.py $program --kills 150 --seed"
  "kills_undone|python3 $rel/kill_test.py $program --kills 100 --undo --records 10000 --seed"
  "board_updates|python3 $rel/board_updates_test.py $program --seed"
  "board_updates_not_held_open|python3 $rel/board_updates_test.py $program --not-held-open --seed"
  "signups|python3 $rel/signup_test.py $program --seed"
  "crash|python3 $rel/crash_test.py $program --seed"
  "open_during_run|python3 $rel/open_during_run_test.py $program --seed"
  "signals_on_terminal|python3 $rel/signal_test.py $program --seed"
  "model_diff|python3 $model/diff_test.py --binary $program --no-fixed --count 500 --seed"
  "dry_run_property|python3 $model/dry_run_test.py --binary $program --no-fixed --count 100 --seed"
  "model_undo_roundtrip|python3 $model/undo_roundtrip.py --binary $program --count 100 --seed"
)

end=$((SECONDS + seconds))
rounds=0
runs=0
while ((SECONDS < end)) || ((rounds == 0)); do
  rounds=$((rounds + 1))
  for entry in "${tests[@]}"; do
    name="${entry%%|*}"
    seed="$(fresh_seed)"
    command="${entry#*|} $seed"
    log="$logs/$name-$seed.log"
    echo "soak: round $rounds, $name, seed $seed: $command"
    status=0
    eval "$command" >"$log" 2>&1 || status=$?
    if ((status == 77)); then
      echo "soak:   skipped (the machine cannot run it: $(tail -n 1 "$log"))"
    elif ((status != 0)); then
      tail -n 30 "$log"
      echo "soak: FAILED in round $rounds after $runs passing tests; replay with:"
      echo "  $command"
      echo "soak: every test's output is in $logs"
      exit 1
    else
      runs=$((runs + 1))
    fi
  done
done
rm -rf "$logs"
echo "soak: $rounds rounds, $runs tests passed, none failed"
