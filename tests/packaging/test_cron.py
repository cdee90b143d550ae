"""The cron script of examples/: it runs usermaint in the board's directory, keeps the
screen in the trace file, and reports every non-zero exit status through
`logger -t usermaint`, status 3 (the board in use by another run) as a notice that is no
failure.

    test_cron.py CRON_SCRIPT BINARY
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of caches
from packaging_support import SOURCE
from boardkit import config  # packaging_support puts tests/ on the path

SCRIPT = BINARY = None

# Stands in for logger(1): records its arguments, one per line, a blank line after each call.
FAKE_LOGGER = """#!/bin/sh
for arg in "$@"; do printf '%s\\n' "$arg"; done >> "$LOGGER_CALLS"
echo >> "$LOGGER_CALLS"
"""


class CronScriptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="usermaint-cron-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.board = os.path.join(self.tmp, "bbs")
        shutil.copytree(os.path.join(SOURCE, "examples", "board"), self.board)
        bin_dir = os.path.join(self.tmp, "bin")
        os.mkdir(bin_dir)
        self.write_program(os.path.join(bin_dir, "logger"), FAKE_LOGGER)
        self.trace = os.path.join(self.tmp, "usermaint.trace")
        self.calls = os.path.join(self.tmp, "logger.calls")
        self.env = {"PATH": bin_dir + ":/usr/bin:/bin", "BOARD": self.board,
                    "TRACE": self.trace, "USERMAINT": BINARY, "LOGGER_CALLS": self.calls,
                    "TERM": "dumb"}

    @staticmethod
    def write_program(path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def run_script(self):
        proc = subprocess.run(["sh", SCRIPT], env=self.env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        return proc.returncode

    def logger_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return [call.split("\n") for call in f.read().split("\n\n") if call]

    def read_trace(self):
        with open(self.trace, encoding="utf-8") as f:
            return f.read()

    def test_normal_run_keeps_the_screen_and_reports_nothing(self):
        self.assertEqual(self.run_script(), 0)
        trace = self.read_trace()
        self.assertIn("usermaint in " + self.board, trace)
        self.assertIn("Thank you for using this program", trace)
        self.assertTrue(trace.endswith("== exit status 0\n"), trace)
        self.assertTrue(os.path.exists(os.path.join(self.board, "maint.log")))
        self.assertEqual(self.logger_calls(), [])

    def test_each_run_is_appended_to_the_trace(self):
        self.run_script()
        self.run_script()
        self.assertEqual(self.read_trace().count("Thank you for using this program"), 2)

    def test_missing_configuration_is_reported_with_its_status(self):
        os.remove(os.path.join(self.board, "config.dat"))
        self.assertEqual(self.run_script(), 1)
        self.assertIn("No configuration file found.", self.read_trace())
        self.assertEqual(self.logger_calls(), [
            ["-t", "usermaint", "-p", "user.err",
             "run in %s ended with exit status 1" % self.board]])

    def test_stopped_run_is_reported_with_its_error_line(self):
        with open(os.path.join(self.board, "config.dat"), "wb") as f:
            f.write(config(0, 365, 50, 5, "T", 30, 20, "missing/USERS.DAT"))
        self.assertEqual(self.run_script(), 2)
        [call] = self.logger_calls()
        self.assertEqual(call[:4], ["-t", "usermaint", "-p", "user.err"])
        self.assertTrue(call[4].startswith(
            "run in %s ended with exit status 2: usermaint: run stopped by error 76"
            % self.board), call[4])
        trace = self.read_trace()
        self.assertIn("Run stopped by error 76: Path not found", trace)
        self.assertIn("usermaint: run stopped by error 76", trace)

    def test_board_in_use_is_a_notice_and_no_failure(self):
        busy = os.path.join(self.tmp, "busy")
        self.write_program(busy, "#!/bin/sh\necho 'usermaint: another run is using this "
                                 "board (config.dat is locked)' >&2\nexit 3\n")
        self.env["USERMAINT"] = busy
        self.assertEqual(self.run_script(), 0)
        self.assertEqual(self.logger_calls(), [
            ["-t", "usermaint", "-p", "user.notice",
             "skipped in %s: another run is using this board" % self.board]])
        self.assertIn("== exit status 3", self.read_trace())

    def test_missing_board_directory_is_reported(self):
        shutil.rmtree(self.board)
        self.assertEqual(self.run_script(), 1)
        self.assertEqual(self.logger_calls(), [
            ["-t", "usermaint", "-p", "user.err",
             "cannot enter the board's directory " + self.board]])


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    SCRIPT, BINARY = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
