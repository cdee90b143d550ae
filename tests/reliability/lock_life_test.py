#!/usr/bin/env python3
"""The board's lock file for as long as a run holds it, and one run at a time on an undo
journal.

    lock_life_test.py BINARY

- a lock file removed by hand while a run holds the board lets a second run in on a new
  one; the first run stops at its next group with error 75 naming ".usermaint.lock";
- a lock file whose mode lets other users open it (a "chmod -R a+rX") is replaced by one of
  mode 0600, said once on standard error: one who opened the old one (and holds a shared
  lock on it) no longer holds the board, and a run that held the old one stops at its next
  check;
- a lock file that cannot be opened for too many open files (an undo, which holds its
  journal open, given one file beside the standard three) is error 67, not 75, on standard
  error alone;
- a run whose undo journal another run holds (a second board given the same journal)
  waits at most --wait=SECONDS and stops before its first write: exit 2 and "another run
  holds the undo journal FILE (process N)"; the holder's journal stays readable and gives
  its run back; an undo meets the held journal the same way;
- two boards with one journal started at the same moment both end normally, one after the
  other; --undo then gives back the newest run, and the next night's run appends;
- a journal of the run's own user that others may read is set back to mode 0600, said on
  standard error.
"""

from __future__ import annotations

import fcntl
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402

RECORDS = 16000  # main records, and records of each of the two conference files
LOCK_GONE = (b"usermaint: run stopped by error 75: Path/File access error "
             b"(file .usermaint.lock)\n")
REPLACED = (b"usermaint: .usermaint.lock could be opened by other users; replaced by one of "
            b"mode 0600\n")


def start(binary: str, directory: str, args=()):
    command, env = bl.command(binary, args=args)
    return subprocess.Popen(command, cwd=directory, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def journal_held(path: str, pid=None) -> bytes:
    line = b"usermaint: another run holds the undo journal " + path.encode()
    return line + (b" (process %d)" % pid if pid else b"") + b"\n"


def user_files(directory: str) -> dict:
    """The bytes of the board's files but for its log and lock file."""
    return {k: v[1] for k, v in bl.tree_state(directory).items()
            if k not in ("maint.log", bl.LOCK_FILE)}


def but_the_lock_file(directory: str) -> dict:
    return {k: v for k, v in bl.tree_state(directory).items() if k != bl.LOCK_FILE}


def inode(path: str) -> int:
    return os.lstat(path).st_ino


class Cases:
    def __init__(self, binary: str, root: str):
        self.binary = binary
        self.root = root
        os.chmod(root, 0o755)
        self.source = os.path.join(root, "source")
        bl.write_large_board(self.source, 27, RECORDS, [RECORDS] * 2)
        self.count = 0

    def board(self, small: bool = False) -> str:
        self.count += 1
        d = os.path.join(self.root, "board%d" % self.count)
        if small:
            bl.write_small_board(d)
        else:
            bl.copy_board(self.source, d)
        return d

    def stopped(self, args=()):
        """A copy of the large board and a run on it stopped (SIGSTOP) once it has logged a
        few purges and before its log's closing lines: (directory, process)."""
        old_log = len(bl.get(self.source, "maint.log"))
        for _ in range(10):
            d = self.board()
            process = start(self.binary, d, args)
            deadline = time.monotonic() + 30
            while os.path.getsize(os.path.join(d, "maint.log")) < old_log + 2000:
                if time.monotonic() > deadline or process.poll() is not None:
                    break
                time.sleep(0.0005)
            process.send_signal(signal.SIGSTOP)
            if bl.wait_stopped(process.pid) and b"End of maintainance run" not in bl.get(
                    d, "maint.log")[old_log:]:
                return d, process
            process.send_signal(signal.SIGCONT)
            process.communicate()
        raise bl.Skip("every run ended its purge before it could be stopped")

    @staticmethod
    def go_on(process) -> tuple:
        process.send_signal(signal.SIGCONT)
        out, err = process.communicate(timeout=120)
        return process.returncode, out, err

    def a_removed_lock_file_stops_its_run(self):
        d, first = self.stopped()
        try:
            os.remove(os.path.join(d, bl.LOCK_FILE))  # "stale", as an operator took it
            status, _, err = bl.run(self.binary, d)
            if status != 0:
                raise AssertionError("the second run: status %r, %r" % (status, err))
        finally:
            status, _, err = self.go_on(first)
        if (status, err) != (2, LOCK_GONE):
            raise AssertionError("the first run: status %r, stderr %r" % (status, err))
        return "the run that lost its lock file stopped with error 75"

    def a_widened_lock_file_is_replaced(self):
        d = self.board(small=True)
        lock = os.path.join(d, bl.LOCK_FILE)
        bl.put_lock_file(d)
        os.chmod(lock, 0o644)  # as a chmod -R a+rX leaves it
        old = inode(lock)
        # One who opened it while its mode let them, and holds it shared, as flock -s would.
        reader = os.open(lock, os.O_RDONLY)
        try:
            fcntl.flock(reader, fcntl.LOCK_SH)
            status, _, err = bl.run(self.binary, d)
        finally:
            os.close(reader)
        if (status, err) != (0, REPLACED):
            raise AssertionError("status %r, stderr %r" % (status, err))
        st = os.lstat(lock)
        if stat.S_IMODE(st.st_mode) != 0o600 or st.st_ino == old or st.st_uid != os.geteuid():
            raise AssertionError("lock file mode %o, inode %d (was %d)"
                                 % (st.st_mode, st.st_ino, old))
        if os.path.exists(lock + ".new"):
            raise AssertionError(".usermaint.lock.new was left")
        status, _, err = bl.run(self.binary, d)
        if (status, err) != (0, b""):
            raise AssertionError("the next run: status %r, stderr %r" % (status, err))
        return "replaced (mode 0600, a new file), said once; the next run says nothing"

    def a_run_on_the_widened_lock_file_stops(self):
        d, first = self.stopped()
        try:
            os.chmod(os.path.join(d, bl.LOCK_FILE), 0o644)
            status, _, err = bl.run(self.binary, d)
            if (status, err) != (0, REPLACED):
                raise AssertionError("the second run: status %r, %r" % (status, err))
        finally:
            status, _, err = self.go_on(first)
        if (status, err) != (2, LOCK_GONE):
            raise AssertionError("the first run: status %r, stderr %r" % (status, err))
        return "the run that held the widened file stopped with error 75"

    def too_many_open_files_is_error_67(self):
        # An undo holds its journal open from before it takes the board's lock: with one file
        # left to open beside the standard three, the lock file is the one too many (the
        # program's libraries are loaded and closed again before).
        if bl.sanitized(self.binary):
            raise bl.Skip("a sanitizer's runtime needs files of its own under so low a limit")
        d = self.board(small=True)
        journal = os.path.join(self.root, "files.jnl")
        status, _, err = bl.run(self.binary, d, args=["--undo-log", journal])
        if status != 0:
            raise AssertionError("the run: status %r, %r" % (status, err))
        before = bl.tree_state(d)
        # Without the clock library, which keeps a file of its own open.
        command = [self.binary, "--undo", journal]
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

        def four_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))

        done = subprocess.run(command, cwd=d, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              preexec_fn=four_files, timeout=60)
        want = (b"usermaint: run stopped by error 67: Too many files (file .usermaint.lock: "
                b"Too many open files)\n")
        if (done.returncode, done.stdout, done.stderr) != (2, b"", want):
            raise AssertionError("status %r, stdout %r, stderr %r"
                                 % (done.returncode, done.stdout[:200], done.stderr))
        if bl.tree_state(d) != before:
            raise AssertionError("the board changed")
        return "error 67 on standard error alone, nothing drawn or changed"

    def a_held_journal_stops_a_second_board(self):
        journal = os.path.join(self.root, "held.jnl")
        d, first = self.stopped(["--undo-log", journal])
        other = self.board(small=True)
        try:
            before = but_the_lock_file(other)
            held = bl.get(self.root, "held.jnl")
            status, out, err = bl.run(self.binary, other, args=["--undo-log", journal,
                                                                  "--wait=1"])
            if (status, out, err) != (2, b"", journal_held(journal, first.pid)):
                raise AssertionError("the second board: status %r, stdout %r, stderr %r"
                                     % (status, out[:200], err))
            if but_the_lock_file(other) != before or bl.get(self.root, "held.jnl") != held:
                raise AssertionError("the second board's run wrote")
            status, out, err = bl.run(self.binary, other, args=["--undo", journal, "--wait=1"])
            if (status, out, err) != (2, b"", journal_held(journal, first.pid)):
                raise AssertionError("an undo: status %r, stdout %r, stderr %r"
                                     % (status, out[:200], err))
        finally:
            status, _, err = self.go_on(first)
        if status != 0:
            raise AssertionError("the first run: status %r, %r" % (status, err))
        status, _, err = bl.run(self.binary, d, args=["--undo", journal])
        if status != 0 or user_files(d) != user_files(self.source):
            raise AssertionError("the undo of the holder's run: status %r, %r" % (status, err))
        return "exit 2 naming process %d, nothing written; the holder's run given back" % (
            first.pid)

    def two_boards_with_one_journal_at_once(self):
        journal = os.path.join(self.root, "shared.jnl")
        boards = [self.board(), self.board()]
        runs = [start(self.binary, b, ["--undo-log", journal]) for b in boards]
        results = [(p.wait(timeout=120), p.stdout.read(), p.stderr.read()) for p in runs]
        for p in runs:
            p.stdout.close()
            p.stderr.close()
        if [r[0] for r in results] != [0, 0] or any(r[2] for r in results):
            raise AssertionError("the runs: %r" % [(r[0], r[2]) for r in results])
        done = {b: bl.tree_state(b) for b in boards}
        status, out, err = bl.run(self.binary, boards[0], args=["--undo", journal])
        if status != 0:
            raise AssertionError("the undo: status %r, %r" % (status, err))
        # The newest run is one board's: that board is as before its run, the other as done.
        given = [b for b in boards if user_files(b) == user_files(self.source)]
        kept = [b for b in boards if bl.tree_state(b) == done[b]]
        if len(given) != 1 or len(kept) != 1:
            raise AssertionError("given back %r, left as done %r" % (given, kept))
        size = os.path.getsize(journal)
        status, _, err = bl.run(self.binary, given[0], args=["--undo-log", journal])
        if status != 0 or os.path.getsize(journal) <= size:
            raise AssertionError("the next night's run: status %r, %r" % (status, err))
        return "both ran, one after the other; the newest given back; the next run appended"

    def a_journal_others_may_read_is_set_back(self):
        d = self.board(small=True)
        journal = os.path.join(self.root, "readable.jnl")
        os.close(os.open(journal, os.O_WRONLY | os.O_CREAT, 0o600))
        os.chmod(journal, 0o644)
        status, _, err = bl.run(self.binary, d, args=["--undo-log", journal])
        want = (b"usermaint: the undo journal " + journal.encode() +
                b" could be read by other users; set back to mode 0600\n")
        if (status, err) != (0, want):
            raise AssertionError("status %r, stderr %r" % (status, err))
        if stat.S_IMODE(os.stat(journal).st_mode) != 0o600:
            raise AssertionError("mode %o" % os.stat(journal).st_mode)
        return "mode 0600, said on standard error"


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__)
        return 64
    binary = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="usermaint-lock-life-")
    try:
        cases = Cases(binary, root)
        return bl.run_cases([
            ("a removed lock file stops the run that held it",
             cases.a_removed_lock_file_stops_its_run),
            ("a lock file others could open is replaced", cases.a_widened_lock_file_is_replaced),
            ("a run on the widened lock file stops", cases.a_run_on_the_widened_lock_file_stops),
            ("too many open files is error 67", cases.too_many_open_files_is_error_67),
            ("a held journal stops a second board", cases.a_held_journal_stops_a_second_board),
            ("two boards with one journal at once", cases.two_boards_with_one_journal_at_once),
            ("a journal others may read is set back", cases.a_journal_others_may_read_is_set_back),
        ], "lock_life_test")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
