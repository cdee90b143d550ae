#!/usr/bin/env bash
# Runs each fuzzer for SECONDS (default 60) from a copy of its seed corpus, so the repository
# is never changed. Fails when a fuzzer finds a crash, a sanitizer report, an input that takes
# over 10 s, or a run over 2 GiB of memory; the input is kept under build-fuzz/artifacts/.
#
#   bash fuzz/run-fuzzers.sh [SECONDS [WORK_DIR]]
#
# With WORK_DIR the grown corpora are kept there (WORK_DIR/config, WORK_DIR/run) and a later
# run goes on from them; without it they go to a temporary directory that is removed.
# The fuzzers are built first, with clang, in build-fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
work="${2:-}"

CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DUSERMAINT_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
ninja -C build-fuzz config_fuzzer run_fuzzer

if [[ -z "$work" ]]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
artifacts="$PWD/build-fuzz/artifacts"
mkdir -p "$artifacts"

status=0
for name in config run; do
  mkdir -p "$work/$name"
  for seed in fuzz/corpus/"$name"/*; do
    [[ -e "$work/$name/${seed##*/}" ]] || cp "$seed" "$work/$name/"
  done
  log="$work/$name.log"
  if build-fuzz/fuzz/"${name}"_fuzzer -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/${name}-" "$work/$name" >"$log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "${name}_fuzzer: ${runs:-?} inputs tried in ${seconds} s, no failure" \
      "($(ls "$work/$name" | wc -l) in the corpus)"
  else
    status=1
    echo "${name}_fuzzer FAILED; the input is under $artifacts. Its report:"
    grep -v -e '^#[0-9]' -e '^INFO:' "$log" | tail -n 60
  fi
done
exit "$status"
