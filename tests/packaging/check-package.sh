#!/usr/bin/env bash
# Builds the Debian package as a Debian build would (the flags of dpkg-buildflags, every
# hardening feature on) in its own build tree, and as the README builds it (the default
# build, no flags given) in another, then checks each: its files (dpkg-deb -c), its
# control fields, the program installed from it (dpkg -x into a scratch root) on a copy of
# the sample board, its manual page, and lintian's verdict. As root, in a throwaway copy of
# the system (scratch-system.sh), it also installs the package with apt and checks it where
# it lands (the units verified, rated and run, the cron script run, a board's timer
# enabled), and runs the README's install lines on a fresh clone of the checkout's HEAD.
#   bash tests/packaging/check-package.sh [BUILD_DIR]     (default build-package/; the
#                                                          default build in BUILD_DIR-default)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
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
deb=$(echo "$build"/usermaint_*.deb)
python3 "$here/check_package.py" "$deb" "$build/usermaint"

# The package as the README makes it (cd build && cpack -G DEB): the default build, given
# no flags, hardened by the project's own (cmake/hardening.cmake), so that lintian finds
# no hardening missing there either.
plain="$build-default"
env -u CXXFLAGS -u LDFLAGS -u DEB_BUILD_MAINT_OPTIONS \
  cmake -S "$root" -B "$plain" -G Ninja -DBUILD_TESTING=OFF >/dev/null
ninja -C "$plain" usermaint usermaint_install_files >/dev/null
rm -f "$plain"/usermaint_*.deb
(cd "$plain" && cpack -G DEB >/dev/null)
python3 "$here/check_package.py" "$(echo "$plain"/usermaint_*.deb)" "$plain/usermaint"

if [[ $(id -u) -ne 0 ]]; then
  echo "check-package.sh: not run as root, so the package was not installed and the" \
       "README's install lines were not tried" >&2
  exit 0
fi
bash "$here/scratch-system.sh" python3 "$here/check_installed.py" "$deb" "$build/usermaint"
if [[ -n $(git -C "$root" status --porcelain --untracked-files=no) ]]; then
  echo "check-package.sh: the checkout has changes that are not committed; the fresh" \
       "clone holds HEAD without them" >&2
fi
bash "$here/scratch-system.sh" python3 "$here/test_readme_install.py"
