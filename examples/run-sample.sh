#!/usr/bin/env bash
# Builds usermaint and what an installation of it needs, runs it on a copy of the sample
# board, then shows what it left.
# Installs first whatever of the build tools the machine lacks (tests/install-deps.sh --build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tests/install-deps.sh" --build
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
# The program, and what an installation holds besides (cmake --install, cpack).
ninja -C "$root/build" usermaint usermaint_install_files >/dev/null
scratch="$(mktemp -d)"
cp -p "$root"/examples/board/* "$scratch"/
cd "$scratch"
status=0
"$root/build/usermaint" || status=$?
echo
echo "== exit status $status; the run happened in $scratch"
echo "== maint.log:"
tr -d '\r' < maint.log
