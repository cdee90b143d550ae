#!/usr/bin/env bash
# Builds the program and runs every test.
set -euo pipefail
# Each stage stops the script on a failure, so reaching the end means all five passed.
cd "$(dirname "$0")/.."
# The boards the suites make as root must not be writable by their group or by others: a
# run as root refuses such a board.
umask 022
bash tests/install-deps.sh  # what is missing of the build and test tools
cmake -S . -B build -G Ninja
ninja -C build
ctest --test-dir build --output-on-failure -j"$(nproc)"

# The Debian package, built as Debian builds do, then listed, unpacked into a scratch root,
# run on the sample board and linted.
bash tests/packaging/check-package.sh

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer. The
# clock library that tests preload for a fixed date loads before the sanitizer runtime,
# which is harmless; the runtime is told not to refuse that order.
cmake -S . -B build-asan -G Ninja -DUSERMAINT_SANITIZE=ON
ninja -C build-asan
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

# Each fuzzer for a minute from a copy of its seed corpus (fuzz/run-fuzzers.sh runs them
# longer); any crash, sanitizer report, slow input or memory blow-up fails.
if command -v clang++ >/dev/null; then
  bash fuzz/run-fuzzers.sh 60
else
  echo "run-all.sh: clang++ not found, the fuzzers did not run" >&2
  exit 1
fi

# The Windows program, cross-built with MinGW-w64, its tests run through Wine, and its zip.
bash tests/windows/run.sh

echo "test stages: 5 passed, 0 failed"
