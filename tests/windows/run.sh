#!/usr/bin/env bash
# The Windows stage: cross-builds usermaint.exe, its tests and the release zip with
# MinGW-w64, then runs the tests through Wine (unit tests, the model comparison on random
# boards, the end-to-end cases) and checks the zip. Wine gets a prefix of its own in a
# scratch directory and one wineserver, started here and kept for the whole stage.
#   bash tests/windows/run.sh [BUILD_DIR]     (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-windows}

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
ninja -C "$build"

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/usermaint-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
# The OEM code page 437 and English messages, whatever the machine's locale.
export LC_ALL=C.UTF-8
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# One wineserver for the stage, then the prefix, made once with the real clock: the tests'
# fixed dates must not make Wine think it out of date and remake it at every run. Wine's
# own services start here, away from the output of any test, and stay for the stage.
wineserver -p
wineboot --init </dev/null >/dev/null 2>&1
echo disable >"$WINEPREFIX/.update-timestamp"

# A test is tried once more when it fails: Wine now and then fails to start a process at
# once, printing nothing, when many start together (seen once in 0.01 s); a fault of the
# program fails both tries.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --repeat until-pass:2 \
  ${USERMAINT_JUNIT:+--output-junit "$USERMAINT_JUNIT"}

(cd "$build" && cpack -G ZIP >/dev/null)
python3 tests/windows/check_zip.py "$build"/usermaint-*-windows-x86_64.zip
