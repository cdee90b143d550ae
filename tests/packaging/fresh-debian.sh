#!/usr/bin/env bash
# The package on a fresh Debian 12 system, by hand (not part of CI: it downloads a system
# from the Debian mirror that /etc/apt names and takes minutes). Needs root, debootstrap
# and, for the second step, systemd-nspawn (package systemd-container).
#   bash tests/packaging/fresh-debian.sh PACKAGE.deb [FOLDER]   (default /var/tmp/usermaint-debian)
# 1. A minbase root file system with only the package and what it depends on installed
#    with apt; the sample board copied to /srv/bbs and given to a user of its own; the
#    service's ExecStart= line run there in the board's directory as the unit runs it: as
#    root, with only the unit's capabilities and its UMask=.
# 2. systemd added to that root, which is booted with systemd-nspawn; there the board's
#    timer is enabled as the README says and usermaint@srv-bbs.service started, and its
#    journal shown.
# Each step prints what it saw; the script exits non-zero when a step fails.
set -euo pipefail
deb=$(realpath "$1")
target=${2:-/var/tmp/usermaint-debian}
[[ $(id -u) -eq 0 ]] || { echo "fresh-debian.sh: needs root" >&2; exit 1; }

mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null ||
         true)
[[ -n $mirror ]] || mirror=$(awk '/^deb / { print $2; exit }' /etc/apt/sources.list)
[[ $(realpath -m "$target") != / ]] || { echo "fresh-debian.sh: not on /" >&2; exit 1; }
rm -rf "$target"
debootstrap --variant=minbase bookworm "$target" "$mirror" >/dev/null

# 1. Only the package and its dependencies.
cp "$deb" "$target/tmp/"
chroot "$target" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" | tail -n 3
chroot "$target" sh -ec '
  useradd --system --user-group --no-create-home bbs
  mkdir -p /srv/bbs
  cp /usr/share/doc/usermaint/examples/board/* /srv/bbs/
  chown -R bbs:bbs /srv/bbs
  chmod 700 /srv/bbs
  chmod 600 /srv/bbs/*'
unit="$target/usr/lib/systemd/system/usermaint@.service"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
umask_=$(sed -n 's/^UMask=//p' "$unit")
caps=$(sed -n 's/^CapabilityBoundingSet=//p' "$unit" | tr 'A-Z ' 'a-z,' | sed 's/cap_/+/g')
echo "== $exec_start, in /srv/bbs, as root with $caps only and umask $umask_"
status=0
chroot "$target" setpriv --bounding-set="-all,$caps" --inh-caps=-all --no-new-privs \
  sh -c "cd /srv/bbs && umask $umask_ && exec $exec_start" || status=$?
echo "== exit status $status; the board afterwards:"
ls -ln "$target/srv/bbs"
[[ $status -eq 0 ]] || exit 1

# 2. Booted with systemd: the timer enabled, the service started, then started again while
#    another process holds the board's lock; each run's result and journal.
[[ -x $(command -v systemd-nspawn) ]] || { echo "no systemd-nspawn: step 2 left out"; exit 0; }
chroot "$target" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends systemd systemd-sysv | tail -n 1
# The board again as it was before step 1.
chroot "$target" sh -c 'cp /usr/share/doc/usermaint/examples/board/* /srv/bbs/ &&
                        rm -f /srv/bbs/maint.log && chown -R bbs:bbs /srv/bbs'
cat > "$target/etc/systemd/system/usermaint-probe.service" <<'EOF'
[Unit]
Description=Starts the board's nightly run, records its journal, powers off
After=multi-user.target

[Service]
Type=oneshot
StandardOutput=file:/root/probe.txt
StandardError=inherit
ExecStart=/bin/sh -c 'systemctl enable --now usermaint@$(systemd-escape --path /srv/bbs).timer; \
  systemctl list-timers --all "usermaint@*"; \
  systemctl start usermaint@srv-bbs.service; \
  systemctl show -p Result -p ExecMainStatus usermaint@srv-bbs.service; \
  journalctl -u usermaint@srv-bbs.service -o cat --no-pager; ls -ln /srv/bbs; \
  echo "== again, while another process holds the board"; \
  flock /srv/bbs/.usermaint.lock systemctl start usermaint@srv-bbs.service; \
  systemctl show -p Result -p ExecMainStatus usermaint@srv-bbs.service; \
  journalctl -u usermaint@srv-bbs.service -o cat --no-pager -n 3'
ExecStartPost=/bin/systemctl poweroff

[Install]
WantedBy=multi-user.target
EOF
chroot "$target" systemctl enable usermaint-probe.service
rm -f "$target/root/probe.txt"
# No machined or system bus on the host is needed: nothing is registered.
timeout 300 systemd-nspawn --quiet --register=no --keep-unit -D "$target" --boot \
  --console=pipe >/dev/null 2>&1 </dev/null || true
cat "$target/root/probe.txt"
[[ $(grep -c '^Result=success' "$target/root/probe.txt") -eq 2 ]] &&
  grep -q '^ExecMainStatus=3' "$target/root/probe.txt"
