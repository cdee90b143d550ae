"""What an installation of usermaint holds, and a run of the sample board, shared by the
tests of `cmake --install` and of the Debian package."""

import gzip
import os
import re
import shlex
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
# The rotation of the cron script's trace: in the system configuration folder, /etc for an
# installation to /usr (the package's), PREFIX/etc for any other prefix.
TRACE_ROTATION = "etc/logrotate.d/usermaint"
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
    "share/doc/usermaint/examples/usermaint.logrotate": "examples/usermaint.logrotate",
    TRACE_ROTATION: "packaging/usermaint.logrotate",
    **{"share/doc/usermaint/examples/board/" + name: "examples/board/" + name
       for name in BOARD_FILES},
}

# Debian's logrotate.service is rated 6.5 by systemd-analyze security; the service must be
# rated at most that, and is held at what it reaches now (1.4).
EXPOSURE_BOUND = 6.5
EXPOSURE_REACHED = 2.0

# The user and group nobody (nogroup), who own the scratch boards of runs as root.
NOBODY = 65534

# The run of the sample board happens at this frozen moment, so two runs leave the same
# bytes (the log holds the time of the run).
RUN_MOMENT = "2026-06-15 03:00:00"


def package_path(path):
    """The absolute path of an installed file (a key of INSTALLED) in the package, whose
    prefix is /usr and whose system configuration is in /etc."""
    return "/" + path if path.startswith("etc/") else "/usr/" + path


def is_stripped(program):
    """Whether an ELF program holds neither a symbol table nor debugging sections."""
    sections = subprocess.run(["readelf", "-S", "-W", program], capture_output=True, text=True,
                              check=True, timeout=60).stdout
    return not re.search(r"\s\.(symtab|debug_\w+)\s", sections)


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


def check_tree(prefix, maintainer, installed_prefix=None, system_root=None):
    """Problems with an installed tree at prefix: files missing or extra, contents that are
    not those of the source tree, modes, a program not stripped. The templates must name the
    program in installed_prefix (the prefix the installation was made for, when it was
    staged below another folder) and maintainer. The system configuration (etc/) is looked
    for below system_root when given (a package unpacked there), else below prefix. An
    empty list when all is right."""
    program = os.path.join(installed_prefix or prefix, "sbin", "usermaint")
    problems = []
    found = files_below(prefix)
    if system_root is not None:
        found += ["etc/" + path for path in files_below(os.path.join(system_root, "etc"))]
    if sorted(found) != sorted(INSTALLED):
        problems.append("installed files %s, expected %s" % (sorted(found), sorted(INSTALLED)))
    for path, source in INSTALLED.items():
        full = os.path.join(system_root if system_root is not None and path.startswith("etc/")
                            else prefix, path)
        if not os.path.isfile(full):
            continue
        mode = os.stat(full).st_mode & 0o7777
        want_mode = 0o755 if source is None else 0o644
        if mode != want_mode:
            problems.append("%s has mode %o, expected %o" % (path, mode, want_mode))
        if source is None:
            if not is_stripped(full):
                problems.append("%s is not stripped" % path)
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


def unit_instances(board):
    """The names of the template units' instance for the board's directory: the path in
    systemd's escaping (systemd-escape --path)."""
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


def check_units_verify(prefix, board):
    """Problems systemd-analyze verify finds in the installed template units at prefix
    instantiated for the board (the manual page they name looked up below prefix too)."""
    if shutil.which("systemd-analyze") is None:
        return ["systemd-analyze is not installed (bash tests/install-deps.sh)"]
    units = [os.path.join(prefix, os.path.dirname(SERVICE), name)
             for name in unit_instances(board)]
    env = dict(os.environ, MANPATH=os.path.join(prefix, "share", "man") + ":")
    proc = subprocess.run(["systemd-analyze", "verify", *units], env=env,
                          capture_output=True, text=True, timeout=120)
    if proc.returncode != 0 or proc.stdout or proc.stderr:
        return ["systemd-analyze verify %s: status %d\n%s"
                % (" ".join(units), proc.returncode, proc.stdout + proc.stderr)]
    return []


def check_service_hardening(prefix, board):
    """Problems with the hardening of the installed service instantiated for the board: its
    rating by systemd-analyze security above EXPOSURE_BOUND or EXPOSURE_REACHED, a file
    system that is not read-only but for the board's directory."""
    if shutil.which("systemd-analyze") is None:
        return ["systemd-analyze is not installed (bash tests/install-deps.sh)"]
    service = os.path.join(prefix, os.path.dirname(SERVICE), unit_instances(board)[0])
    proc = subprocess.run(["systemd-analyze", "security", "--offline=yes",
                           "--threshold=%d" % round(EXPOSURE_BOUND * 10), service],
                          capture_output=True, text=True, timeout=120)
    problems = []
    if proc.returncode != 0:
        problems.append("systemd-analyze security --threshold: status %d\n%s"
                        % (proc.returncode, proc.stdout + proc.stderr))
    level = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", proc.stdout)
    if not level or float(level.group(1)) > EXPOSURE_REACHED:
        problems.append("the service is rated above %.1f:\n%s" % (EXPOSURE_REACHED, proc.stdout))
    settings = unit_settings(os.path.join(prefix, SERVICE), board)
    for key, want in (("ProtectSystem", ["strict"]), ("ReadWritePaths", [board]),
                      ("WorkingDirectory", [board])):
        if settings.get(key) != want:
            problems.append("the service's %s= is %s, expected %s" % (key, settings.get(key), want))
    return problems


def run_as_unit(settings, env):
    """Runs the service's ExecStart= in its WorkingDirectory= the way systemd starts it as
    root: with its UMask=, no new privileges and only the capabilities of its
    CapabilityBoundingSet= (setpriv(1)). Returns the finished process."""
    [command] = settings["ExecStart"]
    [directory] = settings["WorkingDirectory"]
    [umask] = settings["UMask"]
    caps = [cap.lower().replace("cap_", "+", 1)
            for line in settings["CapabilityBoundingSet"] for cap in line.split()]
    wrapper = ["setpriv", "--bounding-set=-all," + ",".join(caps), "--inh-caps=-all",
               "--no-new-privs", "sh", "-c", 'umask "$0" && exec "$@"', umask]
    return subprocess.run(wrapper + shlex.split(command), cwd=directory, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def check_service_run(prefix, board, reference_binary):
    """Problems with the installed service's command, run as the unit runs it on the board
    (a copy of the sample board): it must be the installed program with --list and the blank
    limit --max-blank=50, and leave on standard output what the reference program's run with
    those options leaves. As root, the
    board first becomes the user nobody's, readable by that user alone, so that the unit's
    few capabilities must be enough to take that user's identity."""
    settings = unit_settings(os.path.join(prefix, SERVICE), board)
    command = shlex.split(settings["ExecStart"][0])
    if command != [os.path.join(prefix, "sbin", "usermaint"), "--list", "--max-blank=50"]:
        return ["the service's command is %s" % command]
    as_root = os.geteuid() == 0
    if as_root:
        for name in [""] + os.listdir(board):
            os.chown(os.path.join(board, name), NOBODY, NOBODY)
            os.chmod(os.path.join(board, name), 0o700 if name == "" else 0o600)
    try:
        env = clock_env(RUN_MOMENT, FAKETIME_DONT_FAKE_MONOTONIC="1", TERM="dumb")
    except NoFakeClock as missing:
        return [str(missing)]
    proc = run_as_unit(settings, env)
    want = run_board(reference_binary, os.path.join(SOURCE, "examples", "board"),
                     ["--list", "--max-blank=50"])
    problems = []
    if (proc.returncode, proc.stderr) != (0, b""):
        problems.append("the service's command ended with status %d: %s"
                        % (proc.returncode, proc.stderr.decode(errors="replace")))
    if proc.stdout != want[1]:
        problems.append("the service's command printed\n%s\nnot what usermaint --list "
                        "--max-blank=50 prints:"
                        "\n%s" % (proc.stdout.decode(errors="replace"), want[1].decode()))
    lines = proc.stdout.decode(errors="replace").splitlines()
    if not lines or not re.match(r"purged \d+, demoted \d+, ", lines[-1]):
        problems.append("the service's command printed no summary line last")
    if as_root and not os.path.exists(os.path.join(board, "maint.log")):
        problems.append("the service's command made no maint.log")
    elif as_root:
        log = os.stat(os.path.join(board, "maint.log"))
        if (log.st_uid, log.st_gid, log.st_mode & 0o777) != (NOBODY, NOBODY, 0o640):
            problems.append("maint.log was made by user %d group %d with mode %o, not by the "
                            "board's owner with the unit's UMask=" % (
                                log.st_uid, log.st_gid, log.st_mode & 0o777))
    return problems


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
