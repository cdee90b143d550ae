"""`cmake --install` of a build tree: exactly the files of an installation, at the prefix and
below DESTDIR; the installed program runs the installed sample board as the built one does;
the installed manual page is found and renders; systemd accepts the installed template
units instantiated for a board, rates the service's hardening, and the service's command,
run as the unit runs it, lists the changes it made.

    test_install.py BUILD_DIR BUILT_BINARY
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of caches
from packaging_support import (RUN_MOMENT, SERVICE, SOURCE, cached_setting, check_sample_run,
                               check_tree, instantiate_units, man_warnings, run_board,
                               unit_settings)
from boardkit import clock_env  # packaging_support puts tests/ on the path

BUILD = BINARY = None

# Debian's logrotate.service is rated 6.5 by systemd-analyze security; the service must be
# rated at most that, and is held at what it reaches now.
EXPOSURE_BOUND = "65"
EXPOSURE_REACHED = 2.0


def install(prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir is not None:
        env["DESTDIR"] = destdir
    proc = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], env=env,
                          capture_output=True, text=True, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("cmake --install failed:\n" + proc.stdout + proc.stderr)


def run_as_unit(settings, extra_env):
    """Runs the service's ExecStart= in its WorkingDirectory= the way systemd would start it
    as root: with its UMask=, no new privileges and only the capabilities of its
    CapabilityBoundingSet= (setpriv(1)). Returns the finished process."""
    [command] = settings["ExecStart"]
    [directory] = settings["WorkingDirectory"]
    [umask] = settings["UMask"]
    caps = [cap.lower().replace("cap_", "+", 1)
            for line in settings["CapabilityBoundingSet"] for cap in line.split()]
    wrapper = ["setpriv", "--bounding-set=-all," + ",".join(caps), "--inh-caps=-all",
               "--no-new-privs", "sh", "-c", 'umask "$0" && exec "$@"', umask]
    return subprocess.run(wrapper + shlex.split(command), cwd=directory, env=extra_env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="usermaint-install-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.maintainer = cached_setting(BUILD, "USERMAINT_MAINTAINER")

    def installed(self):
        prefix = os.path.join(self.tmp, "usr")
        install(prefix)
        return prefix

    def test_prefix_gets_exactly_the_installation(self):
        prefix = self.installed()
        self.assertEqual(check_tree(prefix, self.maintainer), [])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["usr"])

    def test_destdir_holds_the_installation_below_the_prefix(self):
        destdir = os.path.join(self.tmp, "stage")
        install("/opt/usermaint", destdir)
        self.assertEqual(check_tree(os.path.join(destdir, "opt", "usermaint"), self.maintainer,
                                    installed_prefix="/opt/usermaint"), [])
        self.assertEqual(sorted(os.listdir(destdir)), ["opt"])

    def test_installed_program_runs_the_installed_sample_board(self):
        prefix = self.installed()
        board = os.path.join(prefix, "share", "doc", "usermaint", "examples", "board")
        self.assertEqual(check_sample_run(os.path.join(prefix, "sbin", "usermaint"), board,
                                          BINARY), [])

    def test_installed_manual_page_is_found_and_renders(self):
        prefix = self.installed()
        env = dict(os.environ, MANPATH=os.path.join(prefix, "share", "man"))
        found = subprocess.run(["man", "-w", "usermaint"], env=env, capture_output=True,
                               text=True, timeout=60)
        page = os.path.join(prefix, "share", "man", "man8", "usermaint.8.gz")
        self.assertEqual(found.stdout.strip(), page, found.stderr)
        self.assertEqual(man_warnings(page), "")

    def instance(self):
        """The installed units instantiated for a scratch board: (prefix, board, folder of
        the units, service name, timer name)."""
        if shutil.which("systemd-analyze") is None:
            self.fail("systemd-analyze is not installed (bash tests/install-deps.sh)")
        prefix = self.installed()
        board = os.path.join(self.tmp, "srv", "bbs board")
        shutil.copytree(os.path.join(SOURCE, "examples", "board"), board)
        units = os.path.join(self.tmp, "units")
        service, timer = instantiate_units(prefix, board, units)
        return prefix, board, units, service, timer

    def test_systemd_accepts_the_installed_units_for_a_board(self):
        prefix, _board, units, service, timer = self.instance()
        env = dict(os.environ, MANPATH=os.path.join(prefix, "share", "man"))
        proc = subprocess.run(
            ["systemd-analyze", "verify", os.path.join(units, service),
             os.path.join(units, timer)],
            env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual((proc.returncode, proc.stdout + proc.stderr), (0, ""))

    def test_service_is_hardened_and_may_write_only_the_board(self):
        _prefix, board, units, service, _timer = self.instance()
        proc = subprocess.run(
            ["systemd-analyze", "security", "--offline=yes", "--threshold=" + EXPOSURE_BOUND,
             os.path.join(units, service)],
            capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        level = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", proc.stdout)
        self.assertIsNotNone(level, proc.stdout)
        self.assertLessEqual(float(level.group(1)), EXPOSURE_REACHED, proc.stdout)
        settings = unit_settings(os.path.join(units, "usermaint@.service"), board)
        self.assertEqual(settings["ProtectSystem"], ["strict"])
        self.assertEqual(settings["ReadWritePaths"], [board])
        self.assertEqual(settings["WorkingDirectory"], [board])

    def test_service_command_lists_the_changes_it_made(self):
        prefix, board, _units, _service, _timer = self.instance()
        settings = unit_settings(os.path.join(prefix, SERVICE), board)
        [command] = settings["ExecStart"]
        self.assertEqual(shlex.split(command),
                         [os.path.join(prefix, "sbin", "usermaint"), "--list"])
        # As root, the board is another user's and readable by that user alone, so that the
        # unit's few capabilities must be enough to take that user's identity.
        as_root = os.geteuid() == 0
        if as_root:
            for name in [""] + os.listdir(board):
                os.chown(os.path.join(board, name), 65534, 65534)
                os.chmod(os.path.join(board, name), 0o700 if name == "" else 0o600)
        env = clock_env(RUN_MOMENT, FAKETIME_DONT_FAKE_MONOTONIC="1", TERM="dumb")
        proc = run_as_unit(settings, env)
        want = run_board(BINARY, os.path.join(SOURCE, "examples", "board"), ["--list"])
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(proc.stdout, want[1])
        self.assertRegex(proc.stdout.decode().splitlines()[-1], r"^purged \d+, demoted \d+, ")
        if as_root:
            log = os.stat(os.path.join(board, "maint.log"))
            self.assertEqual((log.st_uid, log.st_gid, log.st_mode & 0o777),
                             (65534, 65534, 0o640))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    BUILD, BINARY = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
