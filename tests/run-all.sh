#!/usr/bin/env bash
# Builds the program and runs every test, in five stages one after the other. Each stage's
# name is said when it starts and when it ends; a stage that fails stops the script, which
# then names it and shows its last lines. The closing lines name every test that was
# skipped, and why (tests/skipped_tests.py reads CTest's reports), then count the stages.
set -euo pipefail
cd "$(dirname "$0")/.."
# The boards the suites make as root must not be writable by their group or by others: a
# run as root refuses such a board.
umask 022

STAGES=5
LAST_LINES=30
logs=$(mktemp -d "${TMPDIR:-/tmp}/usermaint-run-all.XXXXXX")
passed=0

say() { echo "run-all.sh: $*"; }

# The tests skipped so far, then the count of the stages; with a failed stage, its name.
closing() {
  local failed=$1 skipped
  skipped=$(python3 tests/skipped_tests.py "$logs"/*.xml)
  if [[ -n $skipped ]]; then
    say "skipped tests:"
    sed 's/^/  /' <<<"$skipped"
  else
    say "no test was skipped"
  fi
  echo "test stages: $passed passed, $failed failed, $((STAGES - passed - failed)) not run${2:+ ($2 failed)}"
}

# stage N NAME COMMAND [ARG]...: runs one stage, its output shown as it comes and kept.
stage() {
  local number=$1 name=$2 status=0 started=$SECONDS
  shift 2
  say "stage $number of $STAGES, $name: started"
  "$@" 2>&1 | tee "$logs/stage-$number.log" || status=${PIPESTATUS[0]}
  if ((status != 0)); then
    say "stage $number of $STAGES, $name: FAILED with exit status $status after" \
        "$((SECONDS - started)) s; its last lines:"
    tail -n "$LAST_LINES" "$logs/stage-$number.log" | sed 's/^/  | /'
    closing 1 "$name"
    exit 1
  fi
  passed=$((passed + 1))
  say "stage $number of $STAGES, $name: passed in $((SECONDS - started)) s"
}

# Each stage is one command, or commands joined by &&, so that the first failure ends it.
build_and_test() {
  bash tests/install-deps.sh &&  # what is missing of the build and test tools
    cmake -S . -B build -G Ninja &&
    ninja -C build &&
    ctest --test-dir build --output-on-failure -j"$(nproc)" --output-junit "$logs/build.xml"
}

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer. The
# clock library that tests preload for a fixed date loads before the sanitizer runtime,
# which is harmless; the runtime is told not to refuse that order.
sanitized() {
  cmake -S . -B build-asan -G Ninja -DUSERMAINT_SANITIZE=ON &&
    ninja -C build-asan &&
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=0 \
      UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --output-junit "$logs/asan.xml"
}

# Each fuzzer for a minute from a copy of its seed corpus (fuzz/run-fuzzers.sh runs them
# longer); any crash, sanitizer report, slow input or memory blow-up fails.
fuzzers() {
  if ! command -v clang++ >/dev/null; then
    echo "run-all.sh: clang++ not found, the fuzzers cannot run (bash tests/install-deps.sh)" >&2
    return 1
  fi
  bash fuzz/run-fuzzers.sh 60
}

stage 1 "build and tests (build/)" build_and_test
# The Debian package, built as Debian builds do and as the README does, then listed,
# unpacked into a scratch root, run on the sample board and linted.
stage 2 "the Debian package (tests/packaging/check-package.sh)" \
  bash tests/packaging/check-package.sh
stage 3 "the tests under the sanitizers (build-asan/)" sanitized
stage 4 "the fuzzers (fuzz/run-fuzzers.sh)" fuzzers
# The Windows program, cross-built with MinGW-w64, its tests run through Wine, and its zip.
stage 5 "Windows through Wine (tests/windows/run.sh)" \
  env USERMAINT_JUNIT="$logs/windows.xml" bash tests/windows/run.sh

closing 0
rm -rf "$logs"
