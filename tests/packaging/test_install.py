"""`cmake --install` of a build tree: exactly the files of an installation, at the prefix and
below DESTDIR; the installed program runs the installed sample board as the built one does;
the installed manual page is found and renders; systemd accepts the installed template
units instantiated for a board, rates the service's hardening, and the service's command,
run as the unit runs it, lists the changes it made.

    test_install.py BUILD_DIR BUILT_BINARY
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of caches
from packaging_support import (SOURCE, cached_setting, check_sample_run, check_service_hardening,
                               check_service_run, check_tree, check_units_verify, man_warnings)

BUILD = BINARY = None


def install(prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir is not None:
        env["DESTDIR"] = destdir
    proc = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], env=env,
                          capture_output=True, text=True, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("cmake --install failed:\n" + proc.stdout + proc.stderr)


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

    def installed_with_board(self):
        """An installation and a scratch copy of the sample board, in a directory whose name
        systemd must escape: (prefix, board)."""
        prefix = self.installed()
        board = os.path.join(self.tmp, "srv", "bbs board")
        shutil.copytree(os.path.join(SOURCE, "examples", "board"), board)
        return prefix, board

    def test_systemd_accepts_the_installed_units_for_a_board(self):
        self.assertEqual(check_units_verify(*self.installed_with_board()), [])

    def test_service_is_hardened_and_may_write_only_the_board(self):
        self.assertEqual(check_service_hardening(*self.installed_with_board()), [])

    def test_service_command_lists_the_changes_it_made(self):
        self.assertEqual(check_service_run(*self.installed_with_board(), BINARY), [])


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    BUILD, BINARY = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
