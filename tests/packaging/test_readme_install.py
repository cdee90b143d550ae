"""The README's install lines, exactly as written, on a fresh clone: the checkout's HEAD is
cloned into a scratch folder, the quick start's first command is run there, then each
command block of the "Installing" section (the root form) from the clone's top folder.
Run as root in a throwaway copy of the system, which the installs change alone:

    scratch-system.sh python3 test_readme_install.py

Afterwards the package is installed (the program in /usr/sbin, the units naming it) and so
is the installation in /usr/local, whose units systemd-analyze verifies for a board; each
sudo form the section names is its root form with sudo before the command that installs.
"""

import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of caches
from packaging_support import SERVICE, SOURCE, check_units_verify, unit_settings


def section(readme, title):
    match = re.search(r"^## %s\n(.*?)(?=^## )" % re.escape(title), readme, re.S | re.M)
    if not match:
        sys.exit("the README has no section %r" % title)
    return match.group(1)


def command_blocks(text):
    """The ```sh blocks of text, each as its list of command lines (comments left out)."""
    blocks = re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M)
    return [[line for line in block.splitlines() if line.strip() and not line.startswith("#")]
            for block in blocks]


def shell(lines, cwd):
    """Runs command lines of the README with sh, as a reader pastes them; returns problems."""
    for line in lines:
        print("$ " + line, flush=True)
    proc = subprocess.run(["sh", "-e", "-c", "\n".join(lines)], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=1800,
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    if proc.returncode != 0:
        return ["%r ended with status %d:\n%s" % (lines, proc.returncode,
                                                  proc.stdout[-3000:] + proc.stderr[-3000:])]
    return []


def check_sudo_forms(installing, root_lines):
    """Each `...sudo ...` code span of the section, without its sudo, is a root-form line."""
    problems = []
    for span in re.findall(r"`([^`]*\bsudo [^`]*)`", installing):
        if span.replace("sudo ", "", 1) not in root_lines:
            problems.append("the sudo form %r is not a root-form line with sudo" % span)
    return problems


def installed_command(prefix):
    settings = unit_settings(os.path.join(prefix, SERVICE), "/srv/bbs")
    return settings.get("ExecStart")


def check_installations(scratch):
    problems = []
    status = subprocess.run(["dpkg-query", "-W", "-f", "${Status} ${Version}", "usermaint"],
                            capture_output=True, text=True).stdout
    if status != "install ok installed 1.1":
        problems.append("dpkg-query says the package is %r" % status)
    for prefix in ("/usr", "/usr/local"):
        program = os.path.join(prefix, "sbin", "usermaint")
        if not os.access(program, os.X_OK):
            problems.append("no program %s" % program)
            continue
        if installed_command(prefix) != [program + " --list --max-blank=50"]:
            problems.append("%s/%s runs %s" % (prefix, SERVICE, installed_command(prefix)))
    board = os.path.join(scratch, "srv", "bbs")
    os.makedirs(board)
    problems += check_units_verify("/usr/local", board)
    return problems


def main():
    if os.geteuid() != 0:
        sys.exit("test_readme_install.py: run it as root in a throwaway system "
                 "(scratch-system.sh), since it installs")
    problems = []
    with tempfile.TemporaryDirectory(prefix="usermaint-clone-") as scratch:
        clone = os.path.join(scratch, "usermaint")
        subprocess.run(["git", "clone", "--quiet", SOURCE, clone], check=True, timeout=300)
        with open(os.path.join(clone, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        quick_start = command_blocks(section(readme, "Quick start"))[0][0]
        problems += shell([quick_start], clone)
        installing = section(readme, "Installing")
        # The blocks up to the one that enables a board's timer, which needs systemd running.
        blocks = [block for block in command_blocks(installing)
                  if not any("systemctl" in line for line in block)]
        root_lines = [line for block in blocks for line in block]
        for block in blocks:
            if not problems:
                problems += shell(block, clone)
        problems += check_sudo_forms(installing, root_lines)
        if not problems:
            problems += check_installations(scratch)
    for problem in problems:
        print(problem)
    print("README install lines on a fresh clone: %s" % ("FAILED" if problems else "ok"))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
