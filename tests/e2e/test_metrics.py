"""--metrics=FILE read back by Debian's prometheus-node-exporter: the exporter started on
127.0.0.1 with its textfile collector alone, scraped over HTTP after a normal run, a run
stopped by an error and a run that finds the board held by another (exit status 3).

Exits 77 (skipped) when the exporter is not installed or does not start.
"""

import fcntl
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import config, faketime_command, record, write_files  # noqa: E402

EXPORTER = "prometheus-node-exporter"
# 2026-06-01 03:00:00 UTC
MOMENT = "2026-06-01 03:00:00"
START = 1780282800


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Exporter:
    """The node exporter on 127.0.0.1, reading the textfile directory `directory`."""

    def __init__(self, directory):
        self.url = None
        self.proc = None
        self.directory = directory
        self.why_not = ""

    def start(self):
        path = shutil.which(EXPORTER)
        if not path:
            self.why_not = EXPORTER + " is not installed (apt-get install " + EXPORTER + ")"
            return False
        for _ in range(3):  # a port taken between the look and the start: another one
            port = free_port()
            self.proc = subprocess.Popen(
                [path, "--web.listen-address=127.0.0.1:%d" % port, "--collector.disable-defaults",
                 "--collector.textfile", "--collector.textfile.directory=" + self.directory],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.url = "http://127.0.0.1:%d/metrics" % port
            for _ in range(100):
                if self.proc.poll() is not None:
                    break
                try:
                    self.scrape()
                    return True
                except OSError:
                    time.sleep(0.05)
            self.stop()
        self.why_not = EXPORTER + " did not answer on 127.0.0.1"
        return False

    def scrape(self):
        with urllib.request.urlopen(self.url, timeout=5) as answer:
            return answer.read().decode("utf-8")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        if self.proc and self.proc.stderr:
            self.proc.stderr.close()


def samples(text, name):
    """{frozenset of (label, value): value} of every sample of the metric `name`."""
    found = {}
    for line in text.splitlines():
        if not line.startswith(name + "{"):
            continue
        labels, value = line[len(name) + 1:].rsplit("} ", 1)
        pairs = []
        for part in labels.split('",'):
            key, _, val = part.partition('="')
            pairs.append((key, val.rstrip('"')))
        found[frozenset(pairs)] = float(value)
    return found


class MetricsScrapeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="usermaint-metrics-")
        cls.textfiles = os.path.join(cls.scratch, "textfiles")
        os.mkdir(cls.textfiles)
        cls.exporter = Exporter(cls.textfiles)
        if not cls.exporter.start():
            shutil.rmtree(cls.scratch, ignore_errors=True)
            raise unittest.SkipTest(cls.exporter.why_not)

    @classmethod
    def tearDownClass(cls):
        cls.exporter.stop()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def board(self, name, files):
        d = os.path.join(self.scratch, name)
        os.mkdir(d)
        write_files(d, files)
        return d

    def run_board(self, board, prom):
        env = dict(os.environ, TZ="UTC")
        return subprocess.run(faketime_command(MOMENT, ["--metrics=" + prom]), cwd=board, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=20)

    def scraped(self, board, name):
        """The scrape's samples of metric `name` for the board."""
        text = self.exporter.scrape()
        self.assertIn("\nnode_textfile_scrape_error 0\n", text, "the exporter read every file")
        return {tuple(sorted((k, v) for k, v in labels if k != "board")): value
                for labels, value in samples(text, name).items()
                if ("board", board) in labels}

    def assertRun(self, board, status, error):
        self.assertEqual(self.scraped(board, "usermaint_run_exit_status"), {(): status})
        self.assertEqual(self.scraped(board, "usermaint_run_error_number"), {(): error})
        self.assertEqual(self.scraped(board, "usermaint_run_start_time_seconds"), {(): START})
        (duration,) = self.scraped(board, "usermaint_run_duration_seconds").values()
        self.assertGreaterEqual(duration, 0)

    def test_a_normal_run(self):
        board = self.board("normal", {
            "config.dat": config(1, 30, 100, 5, "F", 30, 10, "USERS.DAT", "CONF.DAT"),
            "USERS.DAT": record(name="NEWUSER", sec_level=0, last_on="05-30-26 22:10")
            + record(name="SAMPLE CALLER", sec_level=20, last_on="05-30-26 22:10"),
            "CONF.DAT": record(name="SAMPLE CALLER", sec_level=5)
            + record(name="GHOST", sec_level=1) + record(name="GONE", sec_level=1)})
        run = self.run_board(board, os.path.join(self.textfiles, "usermaint-normal.prom"))
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertRun(board, 0, 0)
        self.assertEqual(self.scraped(board, "usermaint_records_read"),
                         {(("file", "USERS.DAT"),): 2, (("file", "CONF.DAT"),): 3})
        changed = self.scraped(board, "usermaint_records_changed")
        self.assertEqual(changed, {
            (("change", "purged"), ("file", "USERS.DAT")): 1,
            (("change", "demoted"), ("file", "USERS.DAT")): 0,
            (("change", "updated"), ("file", "USERS.DAT")): 0,
            (("change", "blanked"), ("file", "USERS.DAT")): 0,
            (("change", "purged"), ("file", "CONF.DAT")): 0,
            (("change", "demoted"), ("file", "CONF.DAT")): 0,
            (("change", "updated"), ("file", "CONF.DAT")): 1,
            (("change", "blanked"), ("file", "CONF.DAT")): 2})
        self.assertEqual(os.stat(os.path.join(self.textfiles, "usermaint-normal.prom")).st_mode
                         & 0o777, 0o644)
        self.assertEqual(sorted(os.listdir(self.textfiles)).count("usermaint-normal.prom"), 1)
        self.assertFalse([n for n in os.listdir(self.textfiles) if ".tmp" in n])

    def test_a_run_stopped_by_an_error(self):
        board = self.board("stopped", {
            "config.dat": config(1, 30, 100, 5, "F", 30, 10, "USERS.DAT", "nodir/CONF.DAT"),
            "USERS.DAT": record(name="SAMPLE CALLER", sec_level=20, last_on="05-30-26 22:10")})
        prom = os.path.join(self.textfiles, "usermaint-stopped.prom")
        with open(prom, "w") as f:
            f.write("# an earlier night's figures\n")
        run = self.run_board(board, prom)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertRun(board, 2, 76)
        self.assertEqual(self.scraped(board, "usermaint_records_read"),
                         {(("file", "USERS.DAT"),): 1})

    def test_a_board_held_by_another_run(self):
        board = self.board("held", {
            "config.dat": config(0, 30, 100, 5, "F", 30, 10, "USERS.DAT"),
            "USERS.DAT": record(name="SAMPLE CALLER", sec_level=20, last_on="05-30-26 22:10")})
        # A lock file of the run's own mode: one that others could open is replaced.
        lock = os.open(os.path.join(board, e2e.LOCK_FILE), os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX)
            run = self.run_board(board, os.path.join(self.textfiles, "usermaint-held.prom"))
        finally:
            os.close(lock)
        self.assertEqual(run.returncode, 3)
        self.assertIn(b"another run holds this board", run.stderr)
        self.assertRun(board, 3, 0)
        self.assertEqual(self.scraped(board, "usermaint_records_read"), {})


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: %s PATH-TO-usermaint [unittest options]" % sys.argv[0])
    e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    result = unittest.main(module="__main__", verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped and result.testsRun <= len(result.skipped):
        print("test_metrics skipped: " + result.skipped[0][1])
        sys.exit(77)


if __name__ == "__main__":
    main()
