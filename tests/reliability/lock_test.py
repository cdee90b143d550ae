#!/usr/bin/env python3
"""One run at a time on a board, and a log that other programs may append to.

    lock_test.py BINARY

- a run (also --dry-run, --check, --list, --json) on a board whose config.dat another
  process holds locked (flock) exits 3 with one line on standard error, draws nothing and
  changes, creates or reads nothing; with --wait it waits and then runs as usual;
- without config.dat the run shows its message as ever and creates no config.dat;
- two runs started together on a large board: exactly one of them exits 3, and every file
  of the board, maint.log included, is byte for byte what one run alone leaves;
- a line that another program appends to maint.log while a run writes to it stays whole
  and in place, with every line of the run around it;
- a user file on which another program holds a lease (as a file server does for its
  clients) is opened once that program has given the lease up, and the run goes on as usual.
"""

from __future__ import annotations

import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402

F_SETLEASE = 1024  # fcntl.F_SETLEASE, named in Python only from 3.12 on

LOCKED_LINE = b"usermaint: another run is using this board (config.dat is locked)\n"
LARGE = 32766  # main records, and records of each of the three conference files


def snapshot(directory: str) -> dict:
    return {name: bl.get(directory, name) for name in sorted(os.listdir(directory))}


class HeldLock:
    """config.dat locked by this test process, as another run would hold it."""

    def __init__(self, directory: str):
        self.fd = os.open(os.path.join(directory, "config.dat"), os.O_RDONLY)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def start(binary: str, directory: str, args=()):
    command, env = bl.command(binary)
    return subprocess.Popen(command + list(args), cwd=directory, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


class Cases:
    def __init__(self, binary: str, root: str):
        self.binary = binary
        self.root = root
        self.large = os.path.join(root, "large")
        bl.write_large_board(self.large, 11, LARGE, [LARGE] * 3)
        # What one run alone leaves on the large board.
        self.large_alone = os.path.join(root, "large-alone")
        bl.copy_board(self.large, self.large_alone)
        status, _, err = bl.run(binary, self.large_alone)
        if status != 0:
            raise AssertionError("a run alone on the large board failed: %r %r" % (status, err))
        self.finished = snapshot(self.large_alone)

    def board(self, name: str, source=None) -> str:
        d = os.path.join(self.root, name)
        if source:
            bl.copy_board(source, d)
        else:
            bl.write_small_board(d)
        return d

    def held_lock_refuses_every_mode(self):
        d = self.board("held")
        os.remove(os.path.join(d, "maint.log"))  # a run would create it
        before = snapshot(d)
        lock = HeldLock(d)
        try:
            for args in ([], ["--dry-run"], ["--check"], ["--list"], ["--json"], ["-n", "-l"]):
                status, out, err = bl.run(self.binary, d, args=args)
                if (status, out, err) != (3, b"", LOCKED_LINE):
                    raise AssertionError("%s: status %r, stdout %r, stderr %r"
                                         % (args, status, out[:200], err))
                if snapshot(d) != before:
                    raise AssertionError("%s: the board changed" % args)
        finally:
            lock.release()
        return "exit 3, one line, nothing drawn or changed, in 6 modes"

    def wait_runs_once_the_lock_is_free(self):
        d = self.board("wait")
        alone = self.board("wait-alone")
        bl.run(self.binary, alone)
        before = snapshot(d)
        lock = HeldLock(d)
        try:
            process = start(self.binary, d, ["--wait"])
            time.sleep(0.5)
            if process.poll() is not None:
                raise AssertionError("--wait did not wait: status %r" % process.returncode)
            if snapshot(d) != before:
                raise AssertionError("the board changed while the run waited")
        finally:
            lock.release()
        out, err = process.communicate(timeout=60)
        if process.returncode != 0 or err:
            raise AssertionError("after the wait: status %r, %r" % (process.returncode, err))
        if snapshot(d) != snapshot(alone):
            raise AssertionError("the run after the wait left other files than a run alone")
        return "waited 0.5 s, then ran as a run alone does"

    def no_config_shows_the_message_and_creates_nothing(self):
        d = os.path.join(self.root, "empty")
        os.makedirs(d)
        status, out, err = bl.run(self.binary, d)
        rows = bl.screen_rows(out)
        if status != 1 or "No configuration file found." not in rows[4] or err:
            raise AssertionError("status %r, screen %r, stderr %r" % (status, rows, err))
        if os.listdir(d):
            raise AssertionError("files appeared: %r" % os.listdir(d))
        return "exit 1 with the message; the directory stays empty"

    def two_runs_at_once(self):
        tries = 0
        while True:
            tries += 1
            d = self.board("together", self.large)
            first = start(self.binary, d)
            second = start(self.binary, d)
            results = [(p.wait(timeout=300), p.stdout.read(), p.stderr.read())
                       for p in (first, second)]
            for p in (first, second):
                p.stdout.close()
                p.stderr.close()
            statuses = sorted(r[0] for r in results)
            locked = [r for r in results if r[0] == 3]
            if statuses != [0, 3] or locked[0][1:] != (b"", LOCKED_LINE):
                raise AssertionError("statuses %r; stderr %r" % ([r[0] for r in results],
                                                                  [r[2] for r in results]))
            now = snapshot(d)
            for name, data in self.finished.items():
                if now.get(name) != data:
                    raise AssertionError("%s is not what one run alone leaves" % name)
            if now.keys() != self.finished.keys():
                raise AssertionError("other files: %r" % sorted(now))
            shutil.rmtree(d)
            if tries == 3:
                return ("3 times: one run exited 3, the board (log included) is one run's, "
                        "byte for byte")

    def a_line_appended_meanwhile_stays(self):
        line = b"LINE FROM ANOTHER PROGRAM\r\n"
        old_log = bl.get(self.large, "maint.log")
        for attempt in range(1, 11):
            d = self.board("appended", self.large)
            process = start(self.binary, d)
            # Once the run has written its header and a few entries, stop it, append a line
            # as another program would, and let it go on.
            deadline = time.monotonic() + 30
            while os.path.getsize(os.path.join(d, "maint.log")) < len(old_log) + 2000:
                if time.monotonic() > deadline or process.poll() is not None:
                    break
                time.sleep(0.0005)
            process.send_signal(signal.SIGSTOP)
            if process.poll() is not None:
                process.communicate()
                shutil.rmtree(d)
                continue  # the run had ended already: try again
            with open(os.path.join(d, "maint.log"), "ab") as other:
                other.write(line)
            at = os.path.getsize(os.path.join(d, "maint.log")) - len(line)
            process.send_signal(signal.SIGCONT)
            out, err = process.communicate(timeout=300)
            if process.returncode != 0:
                raise AssertionError("status %r, %r" % (process.returncode, err))
            log = bl.get(d, "maint.log")
            if log[at:at + len(line)] != line:
                raise AssertionError("the appended line is not where it was put: %r"
                                     % log[at - 40:at + len(line) + 40])
            if log[:at] + log[at + len(line):] != self.finished["maint.log"]:
                raise AssertionError("around the appended line the log is not one run's")
            shutil.rmtree(d)
            return "the line stayed whole at byte %d; the run's lines around it (attempt %d)" % (
                at, attempt)
        raise bl.Skip("every run ended before the line could be appended")

    def a_lease_another_program_holds_is_waited_for(self):
        d = self.board("leased")
        alone = self.board("leased-alone")
        status, _, err = bl.run(self.binary, alone)
        if status != 0:
            raise AssertionError("a run alone failed: %r %r" % (status, err))
        fd = os.open(os.path.join(d, "USERS.DAT"), os.O_RDWR)
        try:
            fcntl.fcntl(fd, F_SETLEASE, fcntl.F_WRLCK)
        except OSError as e:
            os.close(fd)
            raise bl.Skip("no lease on this file system: %s" % e)
        broken = []

        def give_up(signum, frame):  # the lease's holder is told, and lets go a little later
            broken.append(time.monotonic())
            time.sleep(0.3)
            fcntl.fcntl(fd, F_SETLEASE, fcntl.F_UNLCK)

        before = signal.signal(signal.SIGIO, give_up)
        try:
            start_time = time.monotonic()
            status, out, err = bl.run(self.binary, d)
            took = time.monotonic() - start_time
        finally:
            signal.signal(signal.SIGIO, before)
            os.close(fd)
        if status != 0:
            raise AssertionError("status %r, stderr %r" % (status, err))
        if not broken:
            raise AssertionError("the run never asked for the lease")
        if snapshot(d) != snapshot(alone):
            raise AssertionError("the board is not what a run alone leaves")
        return "the run waited %.2f s for the lease, then ran as alone" % took


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__)
        return 64
    binary = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="usermaint-lock-")
    try:
        cases = Cases(binary, root)
        return bl.run_cases([
            ("a held lock refuses every mode", cases.held_lock_refuses_every_mode),
            ("--wait runs once the lock is free", cases.wait_runs_once_the_lock_is_free),
            ("no config.dat: the message, nothing created",
             cases.no_config_shows_the_message_and_creates_nothing),
            ("two runs at once", cases.two_runs_at_once),
            ("a line another program appends during a run stays",
             cases.a_line_appended_meanwhile_stays),
            ("a lease another program holds is waited for",
             cases.a_lease_another_program_holds_is_waited_for),
        ], "lock_test")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
