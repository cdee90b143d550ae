#!/usr/bin/env bash
# Runs a command as root in a throwaway copy of this machine's system: in a mount namespace
# of its own, /usr, /etc, /var and /opt are overlays whose changes are kept in memory and
# dropped when the command ends. The command may install packages and files there (apt,
# cmake --install) without changing the machine; everything else, /tmp included, is the
# machine's own.
#   scratch-system.sh COMMAND [ARG]...
# Exits with the command's status, or 77 when not run as root.
set -euo pipefail

if [[ ${1:-} == --inside ]]; then
  layers=$2
  shift 2
  mount -t tmpfs -o mode=0700 usermaint-scratch "$layers"
  for dir in usr etc var opt; do
    [[ -d /$dir ]] || continue
    mkdir "$layers/$dir" "$layers/$dir.work"
    mount -t overlay usermaint-scratch \
      -o "lowerdir=/$dir,upperdir=$layers/$dir,workdir=$layers/$dir.work" "/$dir"
  done
  exec "$@"
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "scratch-system.sh: needs root" >&2
  exit 77
fi
# A plain chroot or a container without the right to mount cannot make the namespace.
if ! unshare --mount --propagation private true; then
  echo "scratch-system.sh: cannot make a mount namespace of its own here (unshare failed" \
       "above: a plain chroot, or a container that may not mount), so nothing was installed" >&2
  exit 1
fi
layers=$(mktemp -d)
status=0
unshare --mount --propagation private "$BASH" "${BASH_SOURCE[0]}" --inside "$layers" "$@" || status=$?
rmdir "$layers"
exit "$status"
