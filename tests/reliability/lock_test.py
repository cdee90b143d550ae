#!/usr/bin/env python3
"""One run at a time on a board, a board that others work on, and a log that other programs
may append to.

    lock_test.py BINARY

- a run (also --dry-run, --check, --list, --json) on a board whose lock file another
  process holds (flock, as flock(1) does) exits 3 with one line on standard error, draws
  nothing and changes, creates or reads nothing; a run that holds it is named by its
  process number; with --wait the run says once that it waits and then runs as usual;
  with --wait=SECONDS it gives up, exit 3, once they have passed;
- a config.dat put in place of the one a run holding the board read (a rename over it, as
  editors and sed -i do) does not let a second run in;
- the lock file ".usermaint.lock" is made by a real run only, empty, mode 0600, and left in
  place; without config.dat, and for a dry run or a check, nothing is created;
- a lock file that is a link, a directory, a pipe or another user's stops the run before
  anything else (error 75 naming it, exit 2, nothing drawn or made); a dry run goes on;
- a user who may only read the board cannot hold it (as root, with the user nobody);
- two runs started together on a large board: exactly one of them exits 3, and every file
  of the board, maint.log included, is byte for byte what one run alone leaves;
- a user file that another program saves whole (a copy renamed over it) during the run
  stops the run with error 75 naming it, exit 2, instead of a report of work not in place;
- a line that another program appends to maint.log while a run writes to it stays whole
  and in place, with every line of the run around it;
- a user file on which another program holds a lease (as a file server does for its
  clients) is opened once that program has given the lease up, and the run goes on as usual.
"""

from __future__ import annotations

import fcntl
import os
import pwd
import re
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

F_SETLEASE = 1024  # fcntl.F_SETLEASE, named in Python only from 3.12 on

HELD_LINE = b"usermaint: another run holds this board\n"
WAITING_LINE = b"usermaint: waiting for the run holding this board\n"
LARGE = 32766  # main records, and records of each of the three conference files


def held_by(pid: int) -> bytes:
    return b"usermaint: another run holds this board (process %d)\n" % pid


def snapshot(directory: str) -> dict:
    return {name: bl.get(directory, name) for name in sorted(os.listdir(directory))}


class HeldLock:
    """The board's lock file locked by this test process, as flock(1) holds it."""

    def __init__(self, directory: str):
        self.fd = os.open(os.path.join(directory, bl.LOCK_FILE), os.O_RDONLY | os.O_CREAT, 0o600)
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


def as_nobody():
    """The prefix that runs a command as the user nobody, or Skip."""
    if os.geteuid() != 0:
        raise bl.Skip("not run as root: no other user to try")
    try:
        pwd.getpwnam("nobody")
    except KeyError:
        raise bl.Skip("there is no user 'nobody'")
    if not shutil.which("setpriv") or not shutil.which("flock"):
        raise bl.Skip("setpriv or flock is missing")
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]


class Cases:
    def __init__(self, binary: str, root: str):
        self.binary = binary
        self.root = root
        os.chmod(root, 0o755)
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

    def stopped_in_purge(self, name: str):
        """A copy of the large board and a run on it stopped (SIGSTOP) during its purge, once
        it has read config.dat and logged a few purges: (directory, process). Skip when every
        try ended before it could be stopped."""
        old_log = len(bl.get(self.large, "maint.log"))
        for _ in range(10):
            d = self.board(name, self.large)
            process = start(self.binary, d)
            deadline = time.monotonic() + 30
            while os.path.getsize(os.path.join(d, "maint.log")) < old_log + 2000:
                if time.monotonic() > deadline or process.poll() is not None:
                    break
                time.sleep(0.0005)
            process.send_signal(signal.SIGSTOP)
            if process.poll() is None and b"End of maintainance run" not in bl.get(
                    d, "maint.log")[old_log:]:
                return d, process
            process.send_signal(signal.SIGCONT)
            process.communicate()
            shutil.rmtree(d)
        raise bl.Skip("every run ended its purge before it could be stopped")

    @staticmethod
    def go_on(process) -> tuple:
        process.send_signal(signal.SIGCONT)
        out, err = process.communicate(timeout=300)
        return process.returncode, out, err

    def held_lock_refuses_every_mode(self):
        d = self.board("held")
        os.remove(os.path.join(d, "maint.log"))  # a run would create it
        lock = HeldLock(d)
        before = snapshot(d)
        try:
            for args in ([], ["--dry-run"], ["--check"], ["--list"], ["--json"], ["-n", "-l"]):
                status, out, err = bl.run(self.binary, d, args=args)
                if (status, out, err) != (3, b"", HELD_LINE):
                    raise AssertionError("%s: status %r, stdout %r, stderr %r"
                                         % (args, status, out[:200], err))
                if snapshot(d) != before:
                    raise AssertionError("%s: the board changed" % args)
        finally:
            lock.release()
        return "exit 3, one line, nothing drawn or changed, in 6 modes"

    def a_run_holding_the_board_is_named(self):
        d, first = self.stopped_in_purge("named")
        try:
            for args in ([], ["--dry-run"], ["--check"]):
                status, out, err = bl.run(self.binary, d, args=args)
                if (status, out, err) != (3, b"", held_by(first.pid)):
                    raise AssertionError("%s: status %r, stdout %r, stderr %r"
                                         % (args, status, out[:200], err))
        finally:
            status, _, err = self.go_on(first)
        if status != 0:
            raise AssertionError("the holding run: status %r, %r" % (status, err))
        return "process %d named to a run, a dry run and a check" % first.pid

    def a_replaced_config_lets_no_second_run_in(self):
        d, first = self.stopped_in_purge("config-replaced")
        try:
            # An editor's safe save: a new file renamed over config.dat.
            bl.put(d, "config.dat.new", bl.get(self.large, "config.dat"))
            os.replace(os.path.join(d, "config.dat.new"), os.path.join(d, "config.dat"))
            status, out, err = bl.run(self.binary, d, timeout=120)
            if (status, out, err) != (3, b"", held_by(first.pid)):
                raise AssertionError("the second run: status %r, stdout %r, stderr %r"
                                     % (status, out[:200], err))
        finally:
            status, _, err = self.go_on(first)
        if status != 0:
            raise AssertionError("the first run: status %r, %r" % (status, err))
        if snapshot(d) != self.finished:
            raise AssertionError("the board is not what one run alone leaves")
        return "the second run exited 3; the first one finished as alone"

    def wait_runs_once_the_lock_is_free(self):
        d = self.board("wait")
        alone = self.board("wait-alone")
        bl.run(self.binary, alone)
        lock = HeldLock(d)
        before = snapshot(d)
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
        if process.returncode != 0 or err != WAITING_LINE:
            raise AssertionError("after the wait: status %r, %r" % (process.returncode, err))
        if snapshot(d) != snapshot(alone):
            raise AssertionError("the run after the wait left other files than a run alone")
        return "said it waited, waited 0.5 s, then ran as a run alone does"

    def wait_seconds_gives_up(self):
        d = self.board("wait-seconds")
        lock = HeldLock(d)
        before = snapshot(d)
        try:
            began = time.monotonic()
            status, out, err = bl.run(self.binary, d, args=["--wait=1"])
            took = time.monotonic() - began
        finally:
            lock.release()
        if (status, out, err) != (3, b"", WAITING_LINE + HELD_LINE):
            raise AssertionError("status %r, stdout %r, stderr %r" % (status, out[:200], err))
        if not 1 <= took < 5:
            raise AssertionError("gave up after %.2f s, not after 1" % took)
        if snapshot(d) != before:
            raise AssertionError("the board changed")
        return "exit 3 after %.2f s, the waiting line and the held line" % took

    def the_lock_file_is_made_by_a_real_run_alone(self):
        d = self.board("made")
        lock_path = os.path.join(d, bl.LOCK_FILE)
        for args in (["--dry-run"], ["--check"], ["--dry-run", "--undo", "none.undo"]):
            before = bl.tree_state(d)
            bl.run(self.binary, d, args=args)
            if bl.tree_state(d) != before:
                raise AssertionError("%s changed or made a file" % args)
        status, _, err = bl.run(self.binary, d)
        if status != 0:
            raise AssertionError("the run: status %r, %r" % (status, err))
        st = os.lstat(lock_path)
        if not stat.S_ISREG(st.st_mode) or stat.S_IMODE(st.st_mode) != 0o600 or st.st_size != 0 \
                or st.st_uid != os.geteuid():
            raise AssertionError("the lock file: %r" % (st,))
        bl.run(self.binary, d)
        again = os.lstat(lock_path)
        if (again.st_ino, again.st_size) != (st.st_ino, 0):
            raise AssertionError("the next run did not keep the lock file as it was")
        return "none for a dry run or a check; the run's: empty, mode 0600, kept"

    def no_config_shows_the_message_and_creates_nothing(self):
        d = os.path.join(self.root, "empty")
        os.makedirs(d)
        for args in ([], ["--undo", "none.undo"], ["--dry-run"]):
            status, out, err = bl.run(self.binary, d, args=args)
            if os.listdir(d):
                raise AssertionError("%s: files appeared: %r" % (args, os.listdir(d)))
        status, out, err = bl.run(self.binary, d)
        rows = bl.screen_rows(out)
        said = b"usermaint: no config.dat in %s\n" % os.fsencode(os.path.realpath(d))
        if status != 1 or "No configuration file found." not in rows[4] or err != said:
            raise AssertionError("status %r, screen %r, stderr %r" % (status, rows, err))
        return "exit 1 with the message; the directory stays empty"

    def a_lock_file_not_the_runs_own_stops_the_run(self):
        outside = os.path.join(self.root, "outside")
        os.makedirs(outside, exist_ok=True)
        target = os.path.join(outside, "target")

        def link_to_a_file(path):
            bl.put(outside, "target", b"not the board's\n")
            os.symlink(target, path)

        cases = [("a link to a file", link_to_a_file, "a symbolic link"),
                 ("a link to nothing", lambda path: os.symlink(target, path), "a symbolic link"),
                 ("a directory", os.mkdir, "not a regular file"),
                 ("a pipe", os.mkfifo, "not a regular file")]
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")

            def of_another_user(path):
                os.close(os.open(path, os.O_RDONLY | os.O_CREAT, 0o600))
                os.chown(path, nobody.pw_uid, nobody.pw_gid)

            cases.append(("another user's", of_another_user,
                          "owned by user nobody, not by user root"))
        for name, make, why in cases:
            if os.path.lexists(target):
                os.remove(target)
            d = self.board("unusable")
            os.remove(os.path.join(d, "maint.log"))  # a run would create it
            make(os.path.join(d, bl.LOCK_FILE))
            before, outside_before = bl.tree_state(d), bl.tree_state(outside)
            status, out, err = bl.run(self.binary, d, timeout=20)
            line = ("usermaint: run stopped by error 75: Path/File access error (file %s: %s)\n"
                    % (bl.LOCK_FILE, why)).encode()
            if (status, out, err) != (2, b"", line):
                raise AssertionError("%s: status %r, stdout %r, stderr %r"
                                     % (name, status, out[:200], err))
            if bl.tree_state(d) != before or bl.tree_state(outside) != outside_before:
                raise AssertionError("%s: a file was changed or made" % name)
            status, out, err = bl.run(self.binary, d, args=["--dry-run"], timeout=20)
            if status != 0 or err or bl.tree_state(d) != before:
                raise AssertionError("%s: the dry run: status %r, %r" % (name, status, err))
            shutil.rmtree(d)
        return "%d kinds: error 75 before anything else, nothing made; a dry run goes on" % len(
            cases)

    def a_reader_of_the_board_cannot_hold_it(self):
        prefix = as_nobody()
        d = self.board("readers")
        os.chmod(d, 0o755)
        for name in os.listdir(d):
            os.chmod(os.path.join(d, name), 0o644)  # every user may read the board
        status, _, err = bl.run(self.binary, d)  # makes the lock file
        if status != 0:
            raise AssertionError("the first run: status %r, %r" % (status, err))
        alone = self.board("readers-alone")
        bl.run(self.binary, alone)
        bl.run(self.binary, alone)
        tried = []
        holders = []
        try:
            for name in ("config.dat", bl.LOCK_FILE):
                holder = subprocess.Popen(prefix + ["flock", "-n", name, "sleep", "60"], cwd=d,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, start_new_session=True)
                holders.append(holder)
            time.sleep(0.3)
            for name, holder in zip(("config.dat", bl.LOCK_FILE), holders):
                tried.append("%s: %s" % (name, "held" if holder.poll() is None else "refused"))
            status, out, err = bl.run(self.binary, d)
        finally:
            for holder in holders:
                if holder.poll() is None:
                    os.killpg(holder.pid, signal.SIGKILL)  # flock and the sleep it started
                holder.wait()
        if holders[1].returncode in (0, -signal.SIGKILL):
            raise AssertionError("the user nobody held the lock file")
        if status != 0 or err:
            raise AssertionError("the run beside the user nobody: status %r, %r" % (status, err))
        if snapshot(d) != snapshot(alone):
            raise AssertionError("the run left other files than a run alone")
        return "; ".join(tried) + "; the run went on"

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
            if statuses != [0, 3]:
                raise AssertionError("statuses %r; stderr %r" % ([r[0] for r in results],
                                                                  [r[2] for r in results]))
            locked = results.index(next(r for r in results if r[0] == 3))
            other = (first, second)[1 - locked].pid
            # The holder is named, unless asked in the moment between its lock and its mark.
            if results[locked][1:] not in ((b"", held_by(other)), (b"", HELD_LINE)):
                raise AssertionError("the run that exited 3 said %r" % (results[locked][1:],))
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

    def a_user_file_saved_whole_during_the_run_is_reported(self):
        d, process = self.stopped_in_purge("replaced")
        # The board's copy, written beside and renamed over the file the run has open.
        saved = bl.get(self.large, "USERS.DAT")
        bl.put(d, "USERS.DAT.new", saved)
        os.replace(os.path.join(d, "USERS.DAT.new"), os.path.join(d, "USERS.DAT"))
        status, out, err = self.go_on(process)
        bl.check_stop_report(status, out, err, 75, "Path/File access error", "USERS.DAT")
        if bl.get(d, "USERS.DAT") != saved:
            raise AssertionError("the saved file was changed")
        log = bl.get(d, "maint.log")
        if not log.endswith(b"Run stopped by error 75: Path/File access error\r\n"
                            b"File: USERS.DAT\r\n"):
            raise AssertionError("the log does not end with the stop lines: %r" % log[-200:])
        for name in ("CONF_A.DAT", "CONF_B.DAT", "CONF_C.DAT"):
            if bl.get(d, name) != bl.get(self.large, name):
                raise AssertionError("%s was changed" % name)
        return "error 75 on USERS.DAT at its close, exit 2; the conference files untouched"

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
            ("a run holding the board is named", cases.a_run_holding_the_board_is_named),
            ("a config.dat put in place lets no second run in",
             cases.a_replaced_config_lets_no_second_run_in),
            ("--wait runs once the lock is free", cases.wait_runs_once_the_lock_is_free),
            ("--wait=1 gives up after a second", cases.wait_seconds_gives_up),
            ("the lock file is made by a real run alone",
             cases.the_lock_file_is_made_by_a_real_run_alone),
            ("no config.dat: the message, nothing created",
             cases.no_config_shows_the_message_and_creates_nothing),
            ("a lock file not the run's own stops the run",
             cases.a_lock_file_not_the_runs_own_stops_the_run),
            ("a reader of the board cannot hold it", cases.a_reader_of_the_board_cannot_hold_it),
            ("two runs at once", cases.two_runs_at_once),
            ("a user file saved whole during the run is reported",
             cases.a_user_file_saved_whole_during_the_run_is_reported),
            ("a line another program appends during a run stays",
             cases.a_line_appended_meanwhile_stays),
            ("a lease another program holds is waited for",
             cases.a_lease_another_program_holds_is_waited_for),
        ], "lock_test")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
