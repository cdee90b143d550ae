#!/usr/bin/env bash
# Installs with apt-get the Debian packages that are missing: with --build only those that
# building the program needs (the sample run), otherwise everything that building, testing
# and packaging need. Does nothing when all are there; needs root (or sudo) otherwise.
set -euo pipefail

# Configuring the project also looks for GoogleTest and Python, so both are part of a build;
# cpack's Debian package needs dpkg-shlibdeps (dpkg-dev) and file.
build_packages=(cmake ninja-build g++ libgtest-dev nlohmann-json3-dev zlib1g-dev python3 dpkg-dev file)
test_packages=(clang libclang-rt-14-dev faketime tmux util-linux man-db mandoc lintian systemd
               git g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine xfsprogs strace logrotate
               prometheus-node-exporter)

case "${1:-}" in
  --build) packages=("${build_packages[@]}") ;;
  "") packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: install-deps.sh [--build]" >&2; exit 64 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "install-deps.sh: installing ${missing[*]}"
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps.sh: run as root to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
