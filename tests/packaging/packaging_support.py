"""What an installation of usermaint holds, and a run of the sample board, shared by the
tests of `cmake --install` and of the Debian package."""

import gzip
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.join(SOURCE, "tests"))

from boardkit import NoFakeClock, clock_env  # noqa: E402

# Every file an installation holds, below the prefix, and where each comes from in the
# source tree (None: the built program). The manual page and the changelog are installed
# compressed; the templates (.in) name the installed program and the package's maintainer.
BOARD_FILES = ["config.dat", "USERS.DAT", "CONF_A.DAT", "CONF_B.DAT"]
SERVICE = "lib/systemd/system/usermaint@.service"
TIMER = "lib/systemd/system/usermaint@.timer"
CRON_SCRIPT = "share/doc/usermaint/examples/usermaint.cron"
INSTALLED = {
    "sbin/usermaint": None,
    SERVICE: "packaging/usermaint@.service.in",
    TIMER: "packaging/usermaint@.timer",
    "share/man/man8/usermaint.8.gz": "doc/usermaint.8",
    "share/doc/usermaint/README.md": "README.md",
    "share/doc/usermaint/LICENSE": "LICENSE",
    "share/doc/usermaint/copyright": "packaging/copyright",
    "share/doc/usermaint/changelog.gz": "packaging/changelog.in",
    CRON_SCRIPT: "packaging/usermaint.cron.in",
    **{"share/doc/usermaint/examples/board/" + name: "examples/board/" + name
       for name in BOARD_FILES},
}

# The run of the sample board happens at this frozen moment, so two runs leave the same
# bytes (the log holds the time of the run).
RUN_MOMENT = "2026-06-15 03:00:00"


def files_below(root):
    """Every file and link below root, as paths relative to it, sorted."""
    found = []
    for directory, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


def cached_setting(build, name):
    """The value of a setting in the CMake cache of the build tree."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    raise KeyError(name)


def check_tree(prefix, maintainer, installed_prefix=None):
    """Problems with an installed tree at prefix: files missing or extra, contents that are
    not those of the source tree, modes. The templates must name the program in
    installed_prefix (the prefix the installation was made for, when it was staged below
    another folder) and maintainer. An empty list when all is right."""
    program = os.path.join(installed_prefix or prefix, "sbin", "usermaint")
    problems = []
    found = files_below(prefix)
    if found != sorted(INSTALLED):
        problems.append("installed files %s, expected %s" % (found, sorted(INSTALLED)))
    for path, source in INSTALLED.items():
        full = os.path.join(prefix, path)
        if not os.path.isfile(full):
            continue
        mode = os.stat(full).st_mode & 0o7777
        want_mode = 0o755 if source is None else 0o644
        if mode != want_mode:
            problems.append("%s has mode %o, expected %o" % (path, mode, want_mode))
        if source is None:
            continue
        with open(os.path.join(SOURCE, source), "rb") as f:
            want = f.read()
        if source.endswith(".in"):
            want = want.replace(b"@USERMAINT_PROGRAM@", program.encode())
            want = want.replace(b"@USERMAINT_MAINTAINER@", maintainer.encode())
        with open(full, "rb") as f:
            got = f.read()
        if path.endswith(".gz"):
            got = gzip.decompress(got)
        if got != want:
            problems.append("%s differs from %s" % (path, source))
    return problems


def instantiate_units(prefix, board, units):
    """The installed template units copied into the folder units, and the names of their
    instance for the board's directory (systemd-escape --path)."""
    os.makedirs(units, exist_ok=True)
    for path in (SERVICE, TIMER):
        shutil.copy(os.path.join(prefix, path), units)
    instance = subprocess.run(["systemd-escape", "--path", board], capture_output=True,
                              text=True, check=True, timeout=30).stdout.strip()
    return ("usermaint@%s.service" % instance, "usermaint@%s.timer" % instance)


def unit_settings(path, board):
    """{key: [values]} of a unit file, with %f (the instance as a path) given as board."""
    settings = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith(("#", ";", "[")):
                key, _, value = line.partition("=")
                settings.setdefault(key, []).append(value.replace("%f", board))
    return settings


def run_board(binary, board, args=()):
    """Runs binary with args in a copy of the board directory at RUN_MOMENT with standard
    output not a terminal. Returns (exit status, standard output, standard error, {name: bytes} of
    every file the run left)."""
    with tempfile.TemporaryDirectory(prefix="usermaint-board-") as scratch:
        for name in os.listdir(board):
            shutil.copy2(os.path.join(board, name), scratch)
        try:
            env = clock_env(RUN_MOMENT, FAKETIME_DONT_FAKE_MONOTONIC="1", TERM="dumb")
        except NoFakeClock as missing:
            sys.exit(str(missing))
        proc = subprocess.run([binary, *args], cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        files = {}
        for name in sorted(os.listdir(scratch)):
            with open(os.path.join(scratch, name), "rb") as f:
                files[name] = f.read()
        return proc.returncode, proc.stdout, proc.stderr, files


def check_sample_run(binary, board, reference_binary):
    """Problems with a run of binary on a copy of board, measured against the same run of
    reference_binary on a copy of the sample board of the source tree."""
    got = run_board(binary, board)
    want = run_board(reference_binary, os.path.join(SOURCE, "examples", "board"))
    problems = []
    if got[0] != 0:
        problems.append("the run ended with exit status %d: %s" % (got[0], got[2].decode()))
    if b"Thank you for using this program" not in got[1]:
        problems.append("the run's screen has no farewell line:\n" + got[1].decode())
    if "maint.log" not in got[3] or b"Maintainance run as of" not in got[3]["maint.log"]:
        problems.append("the run wrote no maint.log")
    for what, index in (("exit status", 0), ("screen", 1), ("standard error", 2),
                        ("files", 3)):
        if got[index] != want[index]:
            problems.append("the run's %s differs from the built program's" % what)
    return problems


def man_warnings(page):
    """What `man -l` says on standard error while it renders page at 80 columns."""
    env = dict(os.environ, MANWIDTH="80")
    env.pop("MANPAGER", None)
    env.pop("PAGER", None)
    proc = subprocess.run(["man", "-l", page], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
    return proc.stderr.decode(errors="replace") + (
        "" if proc.returncode == 0 else "man -l exited with status %d" % proc.returncode)
