#!/usr/bin/env bash
# Builds the Debian package as a Debian build would (the flags of dpkg-buildflags, every
# hardening feature on) in its own build tree, then checks it: its files (dpkg-deb -c), its
# control fields, the program installed from it (dpkg -x into a scratch root) on a copy of
# the sample board, its manual page, and lintian's verdict.
#   bash tests/packaging/check-package.sh [BUILD_DIR]     (default build-package/)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-package}"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads no CPPFLAGS: the preprocessor flags go with the compiler's.
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF >/dev/null
ninja -C "$build" usermaint usermaint_install_files >/dev/null
rm -f "$build"/usermaint_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
python3 "$root/tests/packaging/check_package.py" "$build"/usermaint_*.deb "$build/usermaint"
