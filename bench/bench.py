#!/usr/bin/env python3
"""The run benchmark: whole maintenance runs timed side by side with their floors.

Started by bench/run.sh, which builds the program and the tools and passes their paths:

    bench.py PROGRAM TOOLS_DIR

(TOOLS_DIR holds gen_board, floor, io_trace.so and peak.) The settings come from the
environment (see bench/run.sh). Every figure comes from alternating rounds: in each round
every command of a board group runs once, each on a fresh copy of its pristine board flushed
to the disk before the clock starts, the order turned by one place from round to round; a
ratio is the median of the rounds' ratios, each of two commands timed in the same round.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plan as planlib  # noqa: E402

FULL_RECORDS = 32766
FAKE_DATE = "2026-12-23 03:00:00"
BOARD_DAY = "2026-12-23"
JOURNAL = "nightly.undo"
MB = 1024  # ru_maxrss is in KiB


def env_int(name, default):
    return int(os.environ.get(name, default))


class Settings:
    def __init__(self):
        self.rounds = env_int("BENCH_ROUNDS", 11)
        self.rounds_4x = max(1, (self.rounds + 1) // 2)
        self.rounds_16x = max(5, (self.rounds + 3) // 4)  # at least 5 on the 16x board
        self.term_runs = env_int("BENCH_TERM_RUNS", 7)
        self.seed = env_int("BENCH_SEED", 1991)
        self.skip_16x = os.environ.get("BENCH_SKIP_16X") == "1"
        self.skip_32x = os.environ.get("BENCH_SKIP_32X") == "1"
        self.keep = os.environ.get("BENCH_KEEP") == "1"
        self.tmpdir = os.environ.get("BENCH_TMPDIR", tempfile.gettempdir())


def faketime_library():
    for root in ("/usr/lib", "/usr/lib64"):
        for dirpath, _, files in os.walk(root):
            if "libfaketime.so.1" in files and dirpath.endswith("faketime"):
                return os.path.join(dirpath, "libfaketime.so.1")
    sys.exit("bench.py: libfaketime.so.1 not found (apt-get install faketime)")


class Bench:
    def __init__(self, program, tools, settings):
        self.um = program
        self.gen = os.path.join(tools, "gen_board")
        self.floor = os.path.join(tools, "floor")
        self.tracer = os.path.join(tools, "io_trace.so")
        self.peak_tool = os.path.join(tools, "peak")
        self.s = settings
        self.work = tempfile.mkdtemp(prefix="usermaint-bench.", dir=settings.tmpdir)
        for sub in ("pristine", "plans", "run"):
            os.mkdir(os.path.join(self.work, sub))
        # Only the date is pinned: the monotonic clock keeps running, so that a program pacing
        # its screen updates by it behaves as it does without faketime.
        self.faketime = faketime_library()
        self.env = dict(os.environ, LD_PRELOAD=self.faketime, FAKETIME=FAKE_DATE,
                        FAKETIME_DONT_FAKE_MONOTONIC="1")
        self.plans = {}     # case -> plan path
        self.facts = {}     # case -> what the plan builder found
        self.times = {}     # command key -> wall times
        self.failed = {}    # command key -> runs that did not end with status 0
        self.warnings = []
        self.rss = {}       # board -> peak KiB
        self.ir = {}        # the steady run's instructions: records, whole run, conference pass

    # --- boards ---------------------------------------------------------------------------
    def pristine(self, board):
        return os.path.join(self.work, "pristine", board)

    def fresh(self, board, slot):
        """A fresh copy of a pristine board, flushed to the disk so that no run pays for it."""
        dest = os.path.join(self.work, "run", slot)
        shutil.rmtree(dest, ignore_errors=True)
        subprocess.run(["cp", "-r", self.pristine(board), dest], check=True)
        for name in os.listdir(dest):
            fd = os.open(os.path.join(dest, name), os.O_RDONLY)
            os.fsync(fd)
            os.close(fd)
        fd = os.open(dest, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
        return dest

    def user_files(self, board):
        return planlib.user_files(self.pristine(board))

    def generate(self, board, scale):
        subprocess.run([self.gen, self.pristine(board), str(scale), str(self.s.seed), BOARD_DAY],
                       check=True)

    def after_one_run(self, source, board):
        shutil.copytree(self.pristine(source), self.pristine(board))
        self.call([self.um], self.pristine(board))
        os.remove(os.path.join(self.pristine(board), "maint.log"))
        print(f"{self.pristine(board)}: the {source} board after one run")

    def call(self, argv, cwd, env=None, stdout=subprocess.DEVNULL):
        """Runs argv in cwd; returns (exit status, wall seconds)."""
        start = time.perf_counter()
        status = subprocess.run(argv, cwd=cwd, env=env or self.env, stdout=stdout,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL).returncode
        return status, time.perf_counter() - start

    # --- the holder of a live board's files ----------------------------------------------
    def hold(self, directory, board):
        """Another process that keeps every user file open for reading and writing until
        it is let go, as the board's own programs do on a live board."""
        paths = [os.path.join(directory, p) for p in self.user_files(board)]
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import os, sys\n"
             "fds = [os.open(p, os.O_RDWR) for p in sys.argv[1:]]\n"
             "print('held', flush=True)\n"
             "sys.stdin.read()\n", *paths],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if holder.stdout.readline().strip() != "held":
            sys.exit("bench.py: the holder of the user files did not start")
        return holder

    @staticmethod
    def let_go(holder):
        if holder is not None:
            holder.stdin.close()
            holder.wait()

    # --- plans ----------------------------------------------------------------------------
    def make_plan(self, case, board, variant):
        """Traces one real run of the case and takes one dry run's list of its board."""
        base = os.path.join(self.work, "plans", case)
        listing = os.path.join(self.work, "plans", board + ".list")
        if not os.path.exists(listing):
            d = self.fresh(board, "plan")
            with open(listing, "w") as out:
                status, _ = self.call([self.um, "--dry-run", "--list"], d, stdout=out)
            if status != 0:
                self.warnings.append(f"{board}: the dry run ended with status {status}")
        d = self.fresh(board, "plan")
        holder = self.hold(d, board) if variant == "held" else None
        env = dict(self.env, LD_PRELOAD=self.tracer + ":" + self.faketime,
                   USERMAINT_BENCH_TRACE=base + ".trace")
        status, _ = self.call(self.run_argv(variant), d, env=env)
        self.let_go(holder)
        if status != 0:
            self.warnings.append(f"{case}: the traced run ended with status {status}")
        facts = planlib.build(self.pristine(board), base + ".trace", listing, base + ".plan")
        os.remove(base + ".trace")
        run = facts["run"]
        if not run["ended"]:
            self.warnings.append(f"{case}: the traced run did not end through exit; its plan "
                                 "may lack its last operations")
        if facts["run_writes_not_listed"] or facts["listed_not_written"]:
            self.warnings.append(
                f"{case}: the run wrote {facts['run_writes_not_listed']} records the dry run "
                f"does not list and left {facts['listed_not_written']} listed ones unwritten")
        # Each floor traced in turn: it must make the run's writes and flushes.
        for key, argv in (("floor", [self.floor]), ("coalesced", [self.floor, "--coalesced"])):
            d = self.fresh(board, "plan")
            holder = self.hold(d, board) if variant == "held" else None
            env = dict(env, USERMAINT_BENCH_TRACE=base + ".floor-trace")
            status, _ = self.call(argv + [base + ".plan"], d, env=env)
            self.let_go(holder)
            if status != 0:
                self.warnings.append(f"{case}: the traced {key} floor ended with status {status}")
            floor = planlib.tally(base + ".floor-trace", self.user_files(board))
            os.remove(base + ".floor-trace")
            facts[key] = floor
            for difference in planlib.differences(run, floor, facts["planned_order"]):
                self.warnings.append(f"{case}: the {key} floor departs from the run: {difference}")
        floor, coalesced = facts["floor"], facts["coalesced"]
        self.plans[case] = base + ".plan"
        self.facts[case] = facts
        print(f"{case}: the run wrote {run['record_writes']:,} records "
              f"({facts['listed_changes']:,} listed by the dry run, "
              f"{'in' if facts['same_order'] else 'not in'} its order) and read "
              f"{run['record_rereads']:,} again; the floor wrote {floor['record_writes']:,} "
              f"and read {floor['record_rereads']:,} again; the run wrote them in "
              f"{run['record_write_calls']:,} writes after {run['reread_calls']:,} reads again, "
              f"the coalesced floor in {coalesced['record_write_calls']:,} after "
              f"{coalesced['reread_calls']:,}; "
              f"{sum(sum(f.values()) for f in run['flushes'].values())} flushes each")

    def run_argv(self, variant):
        return [self.um] + (["--undo-log", JOURNAL] if variant == "undo" else [])

    # --- timed rounds ---------------------------------------------------------------------
    def command(self, case, board, variant, kind):
        """A timed command: (key, board, variant, argv)."""
        argv = {"run": lambda: self.run_argv(variant),
                "floor": lambda: [self.floor, self.plans[case]],
                "coalesced floor": lambda: [self.floor, "--coalesced", self.plans[case]],
                "floor without re-reads": lambda: [self.floor, "--no-reread", self.plans[case]],
                "read-only floor": lambda: [self.floor, "--read-only", self.plans[case]]}[kind]()
        return (f"{case}: {kind}", board, variant, argv)

    def rounds(self, name, rounds, commands):
        for r in range(rounds):
            print(f"-- {name}: round {r + 1} of {rounds}", flush=True)
            turn = r % len(commands)
            for key, board, variant, argv in commands[turn:] + commands[:turn]:
                d = self.fresh(board, "timed")
                holder = self.hold(d, board) if variant == "held" else None
                status, wall = self.call(argv, d)
                self.let_go(holder)
                self.times.setdefault(key, []).append(wall)
                if status != 0:
                    self.failed[key] = self.failed.get(key, 0) + 1

    def median(self, key):
        times = self.times.get(key)
        return statistics.median(times) if times else None

    # --- memory and the terminal ----------------------------------------------------------
    def peak(self, board, runs):
        """The largest peak resident memory of `runs` runs, each on a fresh copy."""
        peaks = []
        out = os.path.join(self.work, "peak.txt")
        for _ in range(runs):
            d = self.fresh(board, "rss")
            status, _ = self.call([self.peak_tool, out, self.um], d)
            if status == 0:
                peaks.append(int(open(out).read()))
            else:
                self.warnings.append(f"{board}: a run for its peak memory ended with status {status}")
        self.rss[board] = max(peaks) if peaks else None

    def terminal(self):
        """Runs on an 80x25 tmux terminal beside redirected runs, alternating."""
        sock = f"usermaint-bench-{os.getpid()}"
        pane = os.path.join(self.work, "pane.sh")
        with open(pane, "w") as f:
            f.write('# pane.sh DIR RESULT CMD...: runs CMD in DIR, writes "start end status size".\n'
                    'dir=$1 out=$2\nshift 2\ncd "$dir" || exit 1\n'
                    'size=$(stty size 2>/dev/null || echo none)\nstart=$EPOCHREALTIME\n"$@"\n'
                    'rc=$?\nend=$EPOCHREALTIME\n'
                    'echo "$start $end $rc ${size// /x}" >"$out.part" && mv "$out.part" "$out"\n'
                    '# In the terminal, keep the pane open so that its final screen can be read.\n'
                    'if [[ -t 1 ]]; then exec sleep 3600; fi\n')
        conf = os.path.join(self.work, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\n")
        tmux = ["tmux", "-L", sock, "-f", conf]
        um = (f"env LD_PRELOAD='{self.faketime}' FAKETIME='{FAKE_DATE}' "
              f"FAKETIME_DONT_FAKE_MONOTONIC=1 '{self.um}'")
        term, redir, sizes, bad, screen = [], [], set(), 0, ""
        try:
            for i in range(self.s.term_runs):
                d = self.fresh("full", "term")
                result = os.path.join(self.work, f"term{i}.txt")
                subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "25", "-s", f"run{i}",
                                       f"bash '{pane}' '{d}' '{result}' {um}"], check=True)
                deadline = time.monotonic() + 600
                while not os.path.exists(result) and time.monotonic() < deadline:
                    if subprocess.run(tmux + ["has-session", "-t", f"run{i}"],
                                      stderr=subprocess.DEVNULL).returncode != 0:
                        break
                    time.sleep(0.1)
                time.sleep(0.5)  # let the terminal take in the last of the output
                screen = subprocess.run(tmux + ["capture-pane", "-p", "-t", f"run{i}"],
                                        capture_output=True, text=True).stdout
                subprocess.run(tmux + ["kill-session", "-t", f"run{i}"], stderr=subprocess.DEVNULL)
                if os.path.exists(result):
                    start, end, rc, size = open(result).read().split()
                    term.append(float(end) - float(start))
                    sizes.add(size)
                    bad += rc != "0"

                d = self.fresh("full", "redir")
                result = os.path.join(self.work, f"redir{i}.txt")
                subprocess.run(["bash", pane, d, result, "env", f"LD_PRELOAD={self.faketime}",
                                f"FAKETIME={FAKE_DATE}", "FAKETIME_DONT_FAKE_MONOTONIC=1", self.um],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL)
                start, end, rc, _ = open(result).read().split()
                redir.append(float(end) - float(start))
                bad += rc != "0"
        finally:
            subprocess.run(tmux + ["kill-server"], stderr=subprocess.DEVNULL)
        print("Final screen of the last terminal run:")
        for line in screen.splitlines():
            print("    |" + line)
        if bad:
            self.warnings.append(f"{bad} terminal or redirected runs ended with a non-zero status")
        return term, redir, sizes

    # --- system calls, counted by the kernel's own tracer ---------------------------------
    def syscall_counts(self, case, board):
        if shutil.which("strace") is None:
            print("strace is not installed: the run's and the floor's system calls are not "
                  "compared")
            return None
        calls = "pread64,pwrite64,write,fsync,fdatasync,openat,fallocate"
        counts = {}
        for kind, argv in (("run", [self.um]), ("floor", [self.floor, self.plans[case]])):
            d = self.fresh(board, "strace")
            out = os.path.join(self.work, f"strace-{kind}.txt")
            self.call(["strace", "-f", "-c", "-o", out, "-e", f"trace={calls}"] + argv, d)
            counts[kind] = {}
            for line in open(out):
                fields = line.split()
                if len(fields) >= 5 and fields[-1] in calls.split(","):
                    counts[kind][fields[-1]] = int(fields[3])
        return counts

    # --- instructions, counted by valgrind ------------------------------------------------
    def instructions(self, board):
        """The instructions of one run on the board (callgrind's total Ir, the same count as
        cachegrind's) and those of its conference pass (the inclusive cost of
        usermaint::ConferencePass), beside the board's conference records."""
        if shutil.which("valgrind") is None or shutil.which("callgrind_annotate") is None:
            print("valgrind is not installed: the run's instructions are not counted")
            return
        d = self.fresh(board, "callgrind")
        out = os.path.join(self.work, "callgrind.out")
        status, _ = self.call(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                               self.um], d)
        if status != 0:
            self.warnings.append(f"{board}: the run under callgrind ended with status {status}")
            return
        report = subprocess.run(["callgrind_annotate", "--inclusive=yes", out],
                                capture_output=True, text=True).stdout
        self.ir = {"records": sum(os.path.getsize(os.path.join(d, p))
                                  for p in self.user_files(board)[1:]) // 128}
        for line in report.splitlines():
            count = re.match(r"\s*([\d,]+)\s", line)
            if count and "PROGRAM TOTALS" in line:
                self.ir["whole run"] = int(count.group(1).replace(",", ""))
            elif (count and "usermaint::ConferencePass(" in line
                  and "conference pass" not in self.ir):
                self.ir["conference pass"] = int(count.group(1).replace(",", ""))
        os.remove(out)

    def cleanup(self):
        if self.s.keep:
            print(f"bench.py: boards and plans kept in {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)


CASE_NAMES = {"full": "full, first run", "full-held": "full, first run, held open",
              "full-undo": "full, first run, --undo-log", "steady": "steady",
              "nightly": "nightly", "x4": "4×, first run", "x4-held": "4×, first run, held open",
              "x16": "16×, first run", "x16-held": "16×, first run, held open",
              "steady16": "16× steady"}


def machine(where):
    """The machine the figures come from, and the file system of the boards."""
    fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", where],
                        capture_output=True, text=True).stdout.strip() or "unknown"
    return f"{os.cpu_count()} cores, Linux {os.uname().release}, boards on {fs}"


def ratio_row(b, board, measure, run_key, floor_key, limit):
    """The median of the ratios of one round (the two commands timed side by side in it),
    beside the medians of the two commands' times."""
    run, floor = b.median(run_key), b.median(floor_key)
    if run is None or floor is None:
        return (board, measure, "not measured", "", f"<= {limit}" if limit else "-", None)
    ratio = statistics.median(r / f for r, f in zip(b.times[run_key], b.times[floor_key]))
    shown = f"{ratio:.2f}"
    if limit and (float(shown) <= limit) != (ratio <= limit):
        shown = f"{ratio:.3f}"  # so close to the target that two places would hide the verdict
    return (board, measure, shown, f"{run:.3f} s / {floor:.3f} s",
            f"<= {limit}" if limit else "-", ratio <= limit if limit else None)


def summary(b, term, redir, sizes, counts):
    s = b.s
    rows = []
    boards = [("full", "full", 1)] + [("x4", "4x", 4)] + ([] if s.skip_16x else [("x16", "16x", 16)])
    for case, label, scale in boards:
        limit = 3 if scale == 16 else 2
        rows.append(ratio_row(b, f"{label}, first run", "run / coalesced floor",
                              f"{case}: run", f"{case}: coalesced floor", limit))
        rows.append(ratio_row(b, f"{label}, first run, user files held open",
                              "run / coalesced floor", f"{case}-held: run",
                              f"{case}-held: coalesced floor", limit))
        rows.append(ratio_row(b, f"{label}, first run", "run / fresh-read floor",
                              f"{case}: run", f"{case}: floor", None))
    rows.append(ratio_row(b, "full, first run with --undo-log", "run / fresh-read floor",
                          "full-undo: run", "full-undo: floor", None))
    rows.append(ratio_row(b, "full, first run", "fresh-read floor / floor without re-reads",
                          "full: floor", "full: floor without re-reads", None))
    rows.append(ratio_row(b, "steady (full after one run)", "run / read-only floor",
                          "steady: run", "steady: read-only floor", 4))
    rows.append(ratio_row(b, "steady (full after one run)", "run / fresh-read floor",
                          "steady: run", "steady: floor", None))
    if not s.skip_16x:
        rows.append(ratio_row(b, "16x steady (16x after one run)", "run / read-only floor",
                              "steady16: run", "steady16: read-only floor", 13))
    rows.append(ratio_row(b, "nightly (steady after a day)", "run / same-writes floor",
                          "nightly: run", "nightly: floor", 1.5))
    rows.append(ratio_row(b, "nightly (steady after a day)", "run / read-only floor",
                          "nightly: run", "nightly: read-only floor", None))
    if b.ir:
        records = b.ir["records"]
        for part, limit in (("whole run", 400), ("conference pass", 300)):
            ir = b.ir.get(part)
            rows.append(("steady (full after one run)",
                         f"instructions a conference record, {part}",
                         f"{ir / records:,.0f}" if ir else "not measured",
                         f"{ir:,} / {records:,}" if ir else "", f"<= {limit}",
                         ir / records <= limit if ir else None))
    for board, label, limit in (("full", "full", 8), ("x32", "32x (1,048,512 users)", 80)):
        if board == "x32" and s.skip_32x:
            continue
        kib = b.rss.get(board)
        rows.append((label, "peak resident memory", f"{kib / MB:.1f} MB" if kib else "not measured",
                     "", f"<= {limit} MB", kib / MB <= limit if kib else None))
    if term and redir:
        t, r = statistics.median(term), statistics.median(redir)
        # Each terminal run beside the redirected run after it (when every run gave its time).
        ratio = (statistics.median(x / y for x, y in zip(term, redir))
                 if len(term) == len(redir) else t / r)
        shown = "/".join(sorted("x".join(reversed(size.split("x"))) for size in sizes))
        rows.append((f"full, {shown} tmux terminal", "terminal / redirected",
                     f"{ratio:.2f}", f"{t:.3f} s / {r:.3f} s", "<= 1.1", ratio <= 1.1))
    else:
        rows.append(("full, tmux terminal", "terminal / redirected", "not measured", "", "<= 1.1",
                     None))

    print()
    print("== Every command (seconds, wall time)")
    for key, times in b.times.items():
        failed = f"  {b.failed[key]} FAILED" if key in b.failed else ""
        print(f"  {key:42} median {statistics.median(times):7.3f}  min {min(times):7.3f}  "
              f"max {max(times):7.3f}  runs {len(times)}{failed}")

    print()
    print("== What each run and its floor did to the files (traced)")
    for case, facts in b.facts.items():
        for who in ("run", "floor"):
            f = facts[who]
            flushes = ", ".join(f"{path} {'+'.join(f'{n} {op}' for op, n in ops.items())}"
                                for path, ops in f["flushes"].items()) or "none"
            print(f"  {case + ' ' + who:15} {f['record_writes']:>9,} records written, "
                  f"{f['record_rereads']:>9,} read again, {f['block_reads']:>6,} reads of "
                  f"{f['block'] // 1024} KiB blocks, {f['other_writes']:>7,} other writes; "
                  f"flushes: {flushes}")
    if counts:
        print()
        print("== System calls of one run and one floor on the full board (strace -f -c)")
        names = sorted(set(counts["run"]) | set(counts["floor"]))
        print("  " + " ".join(f"{n:>10}" for n in ["", *names]))
        for kind in ("run", "floor"):
            print("  " + f"{kind:>10} " + " ".join(f"{counts[kind].get(n, 0):>10,}" for n in names))

    steps = [(label, b.median(f"{case}: run")) for case, label, _ in boards]
    steps = [(label, t) for label, t in steps if t]
    if len(steps) > 1:
        base = steps[0][1]
        print()
        print(f"first run, {' : '.join(label for label, _ in steps)}:  "
              + " : ".join(f"{t / base:.2f}" for _, t in steps)
              + f"   (the boards grow {' : '.join(str(n) for _, _, n in boards[:len(steps)])})")

    print()
    print(f"== Summary: medians of the ratios of alternating rounds ({s.rounds} on the full "
          f"board and its steady and nightly forms, {s.rounds_4x} on 4x"
          + ("" if s.skip_16x else f", {s.rounds_16x} on 16x") + f"; {s.term_runs} terminal runs)")
    print(f"   {machine(b.work)}; program {b.um}"
          + (f" (commit {os.environ['BENCH_COMMIT']})" if os.environ.get("BENCH_COMMIT") else ""))
    header = ("board", "measure", "figure", "run / floor", "target")
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(5)]
    print("  " + "  ".join(h.ljust(w) for h, w in zip(header, widths)) + "  verdict")
    for row in rows:
        verdict = "PASS" if row[5] else ("MISS" if row[5] is not None else "-")
        print("  " + "  ".join(str(c).ljust(w) for c, w in zip(row[:5], widths)) + "  " + verdict)

    print()
    print("== The same as Markdown rows (doc/performance.md)")
    print("| board | measure | figure | run / floor | target | verdict |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        verdict = "PASS" if row[5] else ("MISS" if row[5] is not None else "")
        target = row[4].replace("<=", "≤") if row[4] != "-" else ""
        board = re.sub(r"(\d+)x\b", "\\1×", row[0])
        print(f"| {board} | {row[1]} | {row[2]} | {row[3]} | {target} | {verdict} |")

    print()
    print("| board | records written | read again by the run | by the floor | other writes "
          "(log, journal) | flushes |")
    print("|---|---|---|---|---|---|")
    for case, facts in b.facts.items():
        run, floor = facts["run"], facts["floor"]
        flushes = {}
        for ops in run["flushes"].values():
            for op, n in ops.items():
                flushes[op] = flushes.get(op, 0) + n
        files = len(run["flushes"])
        print(f"| {CASE_NAMES.get(case, case)} | {run['record_writes']:,} | "
              f"{run['record_rereads']:,} | {floor['record_rereads']:,} | "
              f"{run['other_writes']:,} | "
              + ", ".join(f"{n} {op}" for op, n in flushes.items())
              + f" of {files} file{'s' if files != 1 else ''} |")

    for w in b.warnings:
        print("WARNING: " + w)
    for key, n in b.failed.items():
        print(f"WARNING: {n} timed runs of {key} ended with a non-zero status")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: bench.py PROGRAM TOOLS_DIR")
    for tool in ("faketime", "tmux", "cp"):
        if shutil.which(tool) is None:
            sys.exit(f"bench.py: {tool} is required but not installed")
    s = Settings()
    b = Bench(os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2]), s)
    try:
        print(f"== Boards (seed {s.seed}, dates relative to {BOARD_DAY}) in {b.work}")
        b.generate("full", 1)
        b.generate("x4", 4)
        if not s.skip_16x:
            b.generate("x16", 16)
        b.after_one_run("full", "steady")
        shutil.copytree(b.pristine("steady"), b.pristine("nightly"))
        subprocess.run([b.gen, "--activity", b.pristine("nightly"), str(s.seed), BOARD_DAY],
                       check=True)
        if not s.skip_16x:
            b.after_one_run("x16", "steady16")

        print("== Plans: one traced run and one dry run's list of each board")
        cases = [("full", "full", "plain"), ("full-held", "full", "held"),
                 ("full-undo", "full", "undo"), ("steady", "steady", "plain"),
                 ("nightly", "nightly", "plain"), ("x4", "x4", "plain"),
                 ("x4-held", "x4", "held")]
        if not s.skip_16x:
            cases += [("x16", "x16", "plain"), ("x16-held", "x16", "held"),
                      ("steady16", "steady16", "plain")]
        for case, board, variant in cases:
            b.make_plan(case, board, variant)

        print("== Timed runs, each on a fresh copy of its board")
        c = b.command
        b.rounds("full board, its steady and nightly forms", s.rounds, [
            c("full", "full", "plain", "run"), c("full", "full", "plain", "floor"),
            c("full", "full", "plain", "coalesced floor"),
            c("full", "full", "plain", "floor without re-reads"),
            c("full-held", "full", "held", "run"), c("full-held", "full", "held", "floor"),
            c("full-held", "full", "held", "coalesced floor"),
            c("full-undo", "full", "undo", "run"), c("full-undo", "full", "undo", "floor"),
            c("steady", "steady", "plain", "run"),
            c("steady", "steady", "plain", "read-only floor"),
            c("steady", "steady", "plain", "floor"),
            c("nightly", "nightly", "plain", "run"), c("nightly", "nightly", "plain", "floor"),
            c("nightly", "nightly", "plain", "read-only floor")])
        b.rounds("4x board", s.rounds_4x, [
            c("x4", "x4", "plain", "run"), c("x4", "x4", "plain", "floor"),
            c("x4", "x4", "plain", "coalesced floor"),
            c("x4-held", "x4", "held", "run"), c("x4-held", "x4", "held", "floor"),
            c("x4-held", "x4", "held", "coalesced floor")])
        if not s.skip_16x:
            b.rounds("16x board and its steady form", s.rounds_16x, [
                c("x16", "x16", "plain", "run"), c("x16", "x16", "plain", "floor"),
                c("x16", "x16", "plain", "coalesced floor"),
                c("x16-held", "x16", "held", "run"), c("x16-held", "x16", "held", "floor"),
                c("x16-held", "x16", "held", "coalesced floor"),
                c("steady16", "steady16", "plain", "run"),
                c("steady16", "steady16", "plain", "read-only floor")])
        for board in ("x4", "x16"):
            shutil.rmtree(b.pristine(board), ignore_errors=True)

        counts = b.syscall_counts("full", "full")
        print("== Instructions of one steady run on the full board (callgrind)")
        b.instructions("steady")

        print("== Peak resident memory (3 runs on the full board, 1 on the 32x board)")
        b.peak("full", 3)
        if not s.skip_32x:
            b.generate("x32", 32)
            b.peak("x32", 1)
            shutil.rmtree(b.pristine("x32"), ignore_errors=True)

        print(f"== Terminal runs (tmux 80x25) beside redirected runs, {s.term_runs} each, "
              "alternating")
        term, redir, sizes = b.terminal()
        summary(b, term, redir, sizes, counts)
    finally:
        b.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
