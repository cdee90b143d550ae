"""Installs the Debian package with apt in a throwaway copy of the system
(scratch-system.sh) and checks it where it lands: dpkg lists exactly the files of an
installation under /usr; root finds the program in /usr/sbin; systemd-analyze verifies the
installed units instantiated for a scratch board and rates the service; the service's
command, run as the unit runs it, and the cron script, installed in /etc/cron.daily as the
script itself says, leave the change list in their output; and `systemctl enable` of the
board's timer, as an operator types it, enables it.

    scratch-system.sh python3 check_installed.py PACKAGE.deb BUILT_BINARY
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of caches
from packaging_support import (CRON_SCRIPT, INSTALLED, RUN_MOMENT, SOURCE, TIMER, package_path,
                               check_service_hardening, check_service_run, check_units_verify,
                               run_board, unit_instances)
from boardkit import clock_env  # packaging_support puts tests/ on the path


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)


def install(deb):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    proc = run("apt-get", "install", "-y", "-q", "--reinstall", "--no-install-recommends",
               os.path.abspath(deb), env=env)
    if proc.returncode != 0:
        return ["apt-get install failed:\n" + proc.stdout + proc.stderr]
    return []


def check_file_list():
    listed = run("dpkg", "-L", "usermaint").stdout.splitlines()
    files = sorted(path for path in listed if not os.path.isdir(path))
    expected = sorted(package_path(path) for path in INSTALLED)
    if files != expected:
        return ["dpkg -L usermaint lists %s\nexpected %s" % (files, expected)]
    return []


def check_program_on_roots_path():
    found = shutil.which("usermaint", path="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin")
    if found != "/usr/sbin/usermaint":
        return ["root's PATH finds usermaint at %s" % found]
    first = run(found, "--version").stdout.splitlines()[:1]
    return [] if first == ["usermaint 1.1"] else ["usermaint --version began %s" % first]


def check_cron_script(scratch, reference):
    """The script installed with the line its own comment gives, then run as cron runs
    it, with BOARD set: it finds the program by itself and prints the change list."""
    board = os.path.join(scratch, "cron-board")
    shutil.copytree(os.path.join(SOURCE, "examples", "board"), board)
    installed = "/etc/cron.daily/usermaint"
    proc = run("install", "-m", "755", os.path.join("/usr", CRON_SCRIPT), installed)
    if proc.returncode != 0:
        return ["install of the cron script failed: " + proc.stderr]
    problems = []
    parts = run("run-parts", "--test", "/etc/cron.daily").stdout.split()
    if installed not in parts:
        problems.append("run-parts --test /etc/cron.daily does not list %s" % installed)
    env = clock_env(RUN_MOMENT, FAKETIME_DONT_FAKE_MONOTONIC="1", BOARD=board,
                    TRACE=os.path.join(scratch, "usermaint.trace"), TERM="dumb")
    env.pop("USERMAINT", None)
    mail = run(installed, env=env, stdin=subprocess.DEVNULL)
    want = run_board(reference, os.path.join(SOURCE, "examples", "board"),
                     ["--list", "--max-blank=50"])[1]
    if (mail.returncode, mail.stdout, mail.stderr) != (0, want.decode(), ""):
        problems.append("the cron script ended with status %d and printed\n%s%s\nnot\n%s"
                        % (mail.returncode, mail.stdout, mail.stderr, want.decode()))
    return problems


def check_timer_enables(board):
    """`systemctl enable` of the board's timer, the operator's command but for --now
    (systemd need not be running), links the installed template for the instance."""
    timer = unit_instances(board)[1]
    proc = run("systemctl", "enable", timer)
    if proc.returncode != 0:
        return ["systemctl enable %s failed:\n%s" % (timer, proc.stdout + proc.stderr)]
    link = os.path.join("/etc/systemd/system/timers.target.wants", timer)
    # The link may name /lib/systemd/system, the same folder on a merged /usr.
    if not os.path.islink(link) or os.path.realpath(link) != os.path.realpath("/usr/" + TIMER):
        return ["systemctl enable %s made no link %s to /usr/%s" % (timer, link, TIMER)]
    state = run("systemctl", "is-enabled", timer).stdout.strip()
    return [] if state == "enabled" else ["systemctl is-enabled %s says %r" % (timer, state)]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    deb, reference = sys.argv[1], os.path.abspath(sys.argv[2])
    problems = install(deb)
    if not problems:
        problems += check_file_list() + check_program_on_roots_path()
        with tempfile.TemporaryDirectory(prefix="usermaint-installed-") as scratch:
            board = os.path.join(scratch, "srv", "bbs")
            shutil.copytree(os.path.join(SOURCE, "examples", "board"), board)
            problems += check_units_verify("/usr", board)
            problems += check_service_hardening("/usr", board)
            problems += check_service_run("/usr", board, reference)
            problems += check_timer_enables(board)
            problems += check_cron_script(scratch, reference)
    for problem in problems:
        print(problem)
    print("installed package %s: %s" % (os.path.basename(deb),
                                        "FAILED" if problems else "ok"))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
