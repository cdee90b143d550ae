"""`cmake --install` of a build tree: exactly the files of an installation, at the prefix and
below DESTDIR; the installed program runs the installed sample board as the built one does;
the installed manual page is found and renders; systemd accepts the installed units.

    test_install.py BUILD_DIR BUILT_BINARY
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of caches
from packaging_support import check_sample_run, check_tree, man_warnings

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

    def test_prefix_gets_exactly_the_installation(self):
        prefix = os.path.join(self.tmp, "usr")
        install(prefix)
        self.assertEqual(check_tree(prefix), [])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["usr"])

    def test_destdir_holds_the_installation_below_the_prefix(self):
        destdir = os.path.join(self.tmp, "stage")
        install("/opt/usermaint", destdir)
        self.assertEqual(check_tree(os.path.join(destdir, "opt", "usermaint")), [])
        self.assertEqual(sorted(os.listdir(destdir)), ["opt"])

    def test_installed_program_runs_the_installed_sample_board(self):
        prefix = os.path.join(self.tmp, "usr")
        install(prefix)
        board = os.path.join(prefix, "share", "doc", "usermaint", "examples", "board")
        self.assertEqual(check_sample_run(os.path.join(prefix, "bin", "usermaint"), board,
                                          BINARY), [])

    def test_installed_manual_page_is_found_and_renders(self):
        prefix = os.path.join(self.tmp, "usr")
        install(prefix)
        env = dict(os.environ, MANPATH=os.path.join(prefix, "share", "man"))
        found = subprocess.run(["man", "-w", "usermaint"], env=env, capture_output=True,
                               text=True, timeout=60)
        page = os.path.join(prefix, "share", "man", "man8", "usermaint.8.gz")
        self.assertEqual(found.stdout.strip(), page, found.stderr)
        self.assertEqual(man_warnings(page), "")

    def test_systemd_accepts_the_installed_units(self):
        if shutil.which("systemd-analyze") is None:
            self.fail("systemd-analyze is not installed (bash tests/install-deps.sh)")
        prefix = os.path.join(self.tmp, "usr")
        install(prefix)
        examples = os.path.join(prefix, "share", "doc", "usermaint", "examples")
        board = os.path.join(self.tmp, "bbs")
        os.mkdir(board)
        units = os.path.join(self.tmp, "units")
        os.mkdir(units)
        # The units as an operator would put them in place for a board outside /bbs and a
        # program outside /usr/bin: only those two paths change.
        for name in ("usermaint.service", "usermaint.timer"):
            with open(os.path.join(examples, name)) as f:
                text = f.read()
            text = text.replace("/usr/bin/usermaint", os.path.join(prefix, "bin", "usermaint"))
            text = text.replace("/bbs", board)
            with open(os.path.join(units, name), "w") as f:
                f.write(text)
        env = dict(os.environ, MANPATH=os.path.join(prefix, "share", "man"))
        proc = subprocess.run(
            ["systemd-analyze", "verify", os.path.join(units, "usermaint.service"),
             os.path.join(units, "usermaint.timer")],
            env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual((proc.returncode, proc.stdout + proc.stderr), (0, ""))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    BUILD, BINARY = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
