#!/usr/bin/env python3
"""The benchmark's floors hold to the run they stand beside, on a small generated board.

    bench_test.py USERMAINT TOOLS_DIR

Nothing is timed: these are the checks that make the benchmark's figures mean what they say.
The floor of a traced run writes exactly the records the dry run lists, each read again once,
and makes the run's other writes and its flushes in the run's order, for a plain run, a run
with its user files held open by another process and a run with an undo journal; the
read-only floor reads each user file once and writes nothing; a plan builder given a run that
strays from the list leaves out what is not listed and adds what is; the steady board needs
no change and the nightly board the changes its day of activity promises.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
import plan as planlib  # noqa: E402

USERMAINT = TOOLS = None
SCALE = 0.05  # 1,638 records a file


def plan_events(path):
    """The (operation, descriptor, a) of every event of a plan file."""
    data = open(path, "rb").read()
    head_end = data.index(b"\n", data.index(b"\nevents ") + 1) + 1
    return [struct.unpack_from("<iiqqq", data, at)[:3] for at in range(head_end, len(data), 32)]


class FloorsHoldToTheRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="bench-test.")
        settings = bench.Settings()
        settings.tmpdir = cls.tmp
        cls.b = bench.Bench(USERMAINT, TOOLS, settings)
        cls.b.generate("full", SCALE)
        cls.b.after_one_run("full", "steady")
        shutil.copytree(cls.b.pristine("steady"), cls.b.pristine("nightly"))
        subprocess.run([cls.b.gen, "--activity", cls.b.pristine("nightly"), "7", bench.BOARD_DAY],
                       check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.b.cleanup()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def make(self, case, board, variant):
        self.b.warnings.clear()
        self.b.make_plan(case, board, variant)
        self.assertEqual(self.b.warnings, [])
        return self.b.facts[case]

    def test_the_floor_makes_the_runs_writes_and_flushes(self):
        other_write_bytes = {}
        for case, variant in (("plain", "plain"), ("held", "held"), ("undo", "undo")):
            with self.subTest(variant):
                facts = self.make(case, "full", variant)
                run, floor = facts["run"], facts["floor"]
                self.assertGreater(facts["listed_changes"], 1000)
                self.assertEqual(run["record_writes"], facts["listed_changes"])
                self.assertTrue(facts["same_order"])
                self.assertEqual(floor["order"], run["order"])
                self.assertEqual(floor["record_rereads"], floor["record_writes"])
                self.assertEqual(floor["record_write_calls"], floor["record_writes"])
                # The coalesced floor: the records the run writes, in its order, and a read
                # again and a write for each run of adjacent records, as the run makes them.
                coalesced = facts["coalesced"]
                self.assertEqual(coalesced["order"], run["order"])
                self.assertEqual(coalesced["record_write_calls"], run["record_write_calls"])
                self.assertEqual(coalesced["reread_calls"], run["reread_calls"])
                self.assertLess(run["record_write_calls"], run["record_writes"])
                self.assertEqual(coalesced["flush_order"], run["flush_order"])
                self.assertEqual(coalesced["other_write_bytes"], run["other_write_bytes"])
                self.assertEqual(floor["flush_order"], run["flush_order"])
                self.assertEqual(floor["other_write_bytes"], run["other_write_bytes"])
                flushed = {path for path, _ in run["flush_order"]}
                self.assertIn("users.dat", flushed)
                self.assertIn("maint.log", flushed)
                other_write_bytes[variant] = run["other_write_bytes"]
                if variant == "undo":
                    self.assertIn(bench.JOURNAL, flushed)
                    # The journal's entries, 304 bytes and more each, written a group at a time.
                    self.assertGreater(run["other_write_bytes"] - other_write_bytes["plain"],
                                       304 * run["record_writes"])

    def test_the_read_only_floor_reads_each_user_file_once(self):
        self.make("steady", "steady", "plain")
        d = self.b.fresh("steady", "check")
        before = {p: open(os.path.join(d, p), "rb").read() for p in os.listdir(d)}
        trace = os.path.join(self.tmp, "read-only.trace")
        env = dict(self.b.env, LD_PRELOAD=self.b.tracer + ":" + self.b.faketime,
                   USERMAINT_BENCH_TRACE=trace)
        status, _ = self.b.call([self.b.floor, "--read-only", self.b.plans["steady"]], d, env=env)
        self.assertEqual(status, 0)
        users = self.b.user_files("steady")
        read = {}
        for word, _, path, args in planlib.trace_events(trace):
            self.assertNotIn(word, ("write", "pwrite", "fsync", "fdatasync", "fallocate"))
            if word in ("read", "pread") and path in users:
                read[path] = read.get(path, 0) + args[0]
        self.assertEqual(read, {p: len(before[p]) for p in users})
        self.assertEqual({p: open(os.path.join(d, p), "rb").read() for p in os.listdir(d)},
                         before)

    def test_a_run_that_strays_from_the_list(self):
        d = os.path.join(self.tmp, "stray")
        os.makedirs(d)
        shutil.copy(os.path.join(self.b.pristine("full"), "config.dat"), d)
        listing = os.path.join(d, "list")
        with open(listing, "w") as f:
            f.write('users.dat #2 "NEWUSER": purged\n'
                    'users.dat #3 "A": purged\n'
                    'conf1.dat #7 "B": blanked\n')
        trace = os.path.join(d, "trace")
        with open(trace, "w") as f:
            f.write("open 5 2 users.dat\n"
                    "pread 5 65536 0\n"
                    "pwrite 5 128 128\n"      # record 2: listed
                    "pwrite 5 128 1280\n"     # record 11: not listed
                    "fsync 5\n"
                    "close 5\n"
                    "open 6 2 conf1.dat\n"
                    "pwrite 6 128 768\n"      # record 7: listed, record 3 of users.dat skipped
                    "write 6 40\n"
                    "close 6\n"
                    "end\n")
        facts = planlib.build(d, trace, listing, os.path.join(d, "plan"))
        self.assertEqual(facts["run_writes_not_listed"], 1)
        self.assertEqual(facts["listed_not_written"], 1)
        self.assertFalse(facts["same_order"])
        ops = {v: k for k, v in planlib.OPS.items()}
        self.assertEqual([(ops[op], fd, a) for op, fd, a in plan_events(os.path.join(d, "plan"))],
                         [("open", 5, 0, ), ("record", 5, 2), ("fsync", 5, 0), ("close", 5, 0),
                          ("open", 6, 1), ("record", 6, 7), ("write", 6, 40), ("close", 6, 0),
                          ("open", planlib.SPARE_FD, 0), ("record", planlib.SPARE_FD, 3),
                          ("close", planlib.SPARE_FD, 0)])

    def listed(self, board):
        d = self.b.fresh(board, "list")
        out = subprocess.run([USERMAINT, "--dry-run", "--list"], cwd=d, env=self.b.env,
                             capture_output=True, text=True).stdout
        return [line for line in out.splitlines() if re.match(r"^\S+\.dat #\d+ ", line)]

    def test_the_steady_and_the_nightly_boards(self):
        self.assertEqual(self.listed("steady"), [])
        nightly = self.listed("nightly")
        purged = [line for line in nightly if ": purged (idle" in line]
        updated = [line for line in nightly if ": updated from" in line]
        blanked = [line for line in nightly if ": blanked" in line]
        self.assertEqual(len(purged), round(SCALE * bench.FULL_RECORDS) // 200)
        self.assertEqual(len(purged) + len(updated) + len(blanked), len(nightly))
        self.assertGreater(len(updated), round(SCALE * bench.FULL_RECORDS) // 100)
        self.assertGreater(len(blanked), 0)


if __name__ == "__main__":
    USERMAINT, TOOLS = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    unittest.main(argv=sys.argv[:1])
