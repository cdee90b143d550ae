"""The cron script, as an installation holds it: it runs `usermaint --list` in the board's
directory, prints the screen, the change list and any error line (which cron mails), keeps
them in the trace file (made with mode 0640), and reports every non-zero exit status through
`logger -t usermaint`, status 3 (the board in use by another run) as a notice and a line of
its own that are no failure, but a board held by a process that is not a run as an error.

    test_cron.py BUILD_DIR BINARY
"""

import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of caches
from packaging_support import CRON_SCRIPT, RUN_MOMENT, SOURCE, run_board
from boardkit import clock_env, config  # packaging_support puts tests/ on the path

BUILD = BINARY = None

# Stands in for logger(1): records its arguments, one per line, a blank line after each call.
FAKE_LOGGER = """#!/bin/sh
for arg in "$@"; do printf '%s\\n' "$arg"; done >> "$LOGGER_CALLS"
echo >> "$LOGGER_CALLS"
"""


class CronScriptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="usermaint-cron-")
        self.addCleanup(shutil.rmtree, self.tmp)
        prefix = os.path.join(self.tmp, "usr")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                       capture_output=True, timeout=120)
        self.script = os.path.join(prefix, CRON_SCRIPT)
        self.board = os.path.join(self.tmp, "bbs")
        shutil.copytree(os.path.join(SOURCE, "examples", "board"), self.board)
        bin_dir = os.path.join(self.tmp, "bin")
        os.mkdir(bin_dir)
        self.write_program(os.path.join(bin_dir, "logger"), FAKE_LOGGER)
        self.trace = os.path.join(self.tmp, "usermaint.trace")
        self.calls = os.path.join(self.tmp, "logger.calls")
        # The script finds the installed program by itself.
        self.env = clock_env(RUN_MOMENT, FAKETIME_DONT_FAKE_MONOTONIC="1",
                             PATH=bin_dir + ":/usr/bin:/bin", BOARD=self.board,
                             TRACE=self.trace, LOGGER_CALLS=self.calls, TERM="dumb")
        self.env.pop("USERMAINT", None)

    @staticmethod
    def write_program(path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def run_script(self):
        """Runs the script as cron would; returns its exit status and keeps its standard
        output and error, which cron mails, in self.mail and self.mail_errors."""
        proc = subprocess.run(["sh", self.script], env=self.env, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=60)
        self.mail, self.mail_errors = proc.stdout, proc.stderr
        return proc.returncode

    def logger_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return [call.split("\n") for call in f.read().split("\n\n") if call]

    def read_trace(self):
        with open(self.trace, encoding="utf-8") as f:
            return f.read()

    def test_normal_run_mails_and_keeps_the_screen_and_the_change_list(self):
        self.assertEqual(self.run_script(), 0)
        _status, listed, _errors, _files = run_board(
            BINARY, os.path.join(SOURCE, "examples", "board"), ["--list", "--max-blank=50"])
        self.assertEqual(self.mail, listed.decode())
        self.assertRegex(self.mail.splitlines()[-1], r"^purged 3, demoted 2, ")
        self.assertEqual(self.mail_errors, "")
        trace = self.read_trace()
        self.assertIn("usermaint in %s\n%s== exit status 0\n" % (self.board, self.mail), trace)
        self.assertTrue(os.path.exists(os.path.join(self.board, "maint.log")))
        self.assertEqual(self.logger_calls(), [])

    def test_each_run_is_appended_to_the_trace(self):
        self.run_script()
        self.run_script()
        self.assertIn("no record changed", self.mail)
        trace = self.read_trace()
        self.assertEqual(trace.count("Thank you for using this program"), 2)
        self.assertTrue(trace.endswith(self.mail + "== exit status 0\n"), trace)

    def test_missing_configuration_is_reported_with_its_status(self):
        os.remove(os.path.join(self.board, "config.dat"))
        self.assertEqual(self.run_script(), 1)
        self.assertIn("No configuration file found.", self.mail)
        self.assertIn("No configuration file found.", self.read_trace())
        self.assertEqual(self.logger_calls(), [
            ["-t", "usermaint", "-p", "user.err",
             "run in %s ended with exit status 1: usermaint: no config.dat in %s"
             % (self.board, os.path.realpath(self.board))]])

    def test_stopped_run_is_reported_with_its_error_line(self):
        with open(os.path.join(self.board, "config.dat"), "wb") as f:
            f.write(config(0, 365, 50, 5, "T", 30, 20, "missing/USERS.DAT"))
        self.assertEqual(self.run_script(), 2)
        self.assertIn("Run stopped by error 76: Path not found", self.mail)
        self.assertTrue(self.mail_errors.startswith("usermaint: run stopped by error 76"),
                        self.mail_errors)
        [call] = self.logger_calls()
        self.assertEqual(call[:4], ["-t", "usermaint", "-p", "user.err"])
        self.assertTrue(call[4].startswith(
            "run in %s ended with exit status 2: usermaint: run stopped by error 76"
            % self.board), call[4])
        trace = self.read_trace()
        self.assertIn("Run stopped by error 76: Path not found", trace)
        self.assertIn("usermaint: run stopped by error 76", trace)

    def test_a_main_user_file_cut_short_stops_before_the_conferences(self):
        """The script keeps the blank limit of 50%: a main user file cut to its first record
        would blank nearly every conference record."""
        users = os.path.join(self.board, "USERS.DAT")
        with open(users, "r+b") as f:
            f.truncate(128)
        conferences = {}
        for name in ("CONF_A.DAT", "CONF_B.DAT"):
            with open(os.path.join(self.board, name), "rb") as f:
                conferences[name] = f.read()
        self.assertEqual(self.run_script(), 2)
        [call] = self.logger_calls()
        self.assertEqual(call[4], "run in %s ended with exit status 2: usermaint: run stopped by "
                                  "error 90: Too many records to blank (file CONF_A.DAT): would "
                                  "blank 4 of 4 named records (100%%, rounded down), the limit "
                                  "is 50%%" % self.board)
        for name, data in conferences.items():
            with open(os.path.join(self.board, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_board_in_use_is_said_and_no_failure(self):
        busy = os.path.join(self.tmp, "busy")
        held = "usermaint: another run holds this board (process 4242)"
        self.write_program(busy, "#!/bin/sh\necho '%s' >&2\nexit 3\n" % held)
        self.env["USERMAINT"] = busy
        self.assertEqual(self.run_script(), 0)
        self.assertEqual(self.mail, "usermaint.cron: the board in %s was held by another run, "
                                    "which does the work; this run changed nothing\n"
                         % self.board)
        self.assertEqual(self.mail_errors, held + "\n")
        self.assertEqual(self.logger_calls(), [
            ["-t", "usermaint", "-p", "user.notice",
             "skipped in %s: %s" % (self.board, held)]])
        self.assertIn("== exit status 3", self.read_trace())

    def test_trace_is_made_for_root_and_its_group(self):
        self.assertEqual(self.run_script(), 0)
        self.assertEqual(os.stat(self.trace).st_mode & 0o777, 0o640)

    def test_board_held_by_a_process_that_is_not_a_run_is_an_error(self):
        """flock(1) or any program holding the lock file: the real program names no
        process, and no run does the night's work."""
        lock = os.open(os.path.join(self.board, ".usermaint.lock"),
                       os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        self.assertEqual(self.run_script(), 3)
        held = "usermaint: another run holds this board"
        self.assertEqual(self.mail_errors.splitlines()[0], held)
        self.assertIn("is held by a process that is not a usermaint run", self.mail_errors)
        self.assertEqual(self.logger_calls(), [
            ["-t", "usermaint", "-p", "user.err",
             "held in %s by a process that is not a run; no run did this night's work: %s"
             % (self.board, held)]])
        self.assertIn("== exit status 3", self.read_trace())

    def test_missing_board_directory_is_reported(self):
        shutil.rmtree(self.board)
        self.assertEqual(self.run_script(), 1)
        self.assertIn("usermaint.cron: cannot enter the board's directory " + self.board,
                      self.mail_errors)
        self.assertEqual(self.logger_calls(), [
            ["-t", "usermaint", "-p", "user.err",
             "cannot enter the board's directory " + self.board]])


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    BUILD, BINARY = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
