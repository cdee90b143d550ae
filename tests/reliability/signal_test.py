#!/usr/bin/env python3
"""Stops runs on a real terminal with Ctrl-C, SIGTERM and SIGHUP and checks what they leave.

    signal_test.py BINARY [--records R] [--seed S]

The program runs in a shell inside tmux, drawing its screen live, on a board of R main
records and three conference files of R records. Each stop signal is sent at a random moment
of the purge and of the conference pass (Ctrl-C is typed into the terminal, the others are
sent to the process). Each time:

- the run ends with exit status 128 + the signal number, between two records: every user
  file is the uninterrupted result up to some record and the original after it, with no
  record in an intermediate state, and no file is changed before the one ahead of it is
  finished;
- maint.log is the old text and a prefix of the uninterrupted run's lines, each whole, with
  exactly one entry line per record blanked;
- the terminal is usable: the shell answers a command, its terminal settings (stty) and the
  pane's modes (cursor shown, no alternate screen, no insert or keypad or mouse mode, line
  wrap on, title) are as before the run.
"""

from __future__ import annotations

import argparse
import os
import random
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402

CONFERENCES = 3
PANE_STATE = "#{cursor_flag} #{alternate_on} #{insert_flag} #{keypad_cursor_flag} " \
             "#{keypad_flag} #{mouse_any_flag} #{wrap_flag} #{origin_flag} [#{pane_title}]"


class Tmux:
    def __init__(self, root: str):
        self.socket = "usermaint-signals-%d" % os.getpid()
        self.root = root
        shell = "env PS1='$ ' HOME=%s HISTFILE= bash --norc --noprofile -i" % root
        self.call("-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", "100", "-y", "30",
                  shell)
        self.wait_for(lambda: self.capture().rstrip().endswith("$"), "the shell prompt")

    def call(self, *args, check=True) -> str:
        done = subprocess.run(["tmux", "-L", self.socket] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        if check and done.returncode != 0:
            raise AssertionError("tmux %s: %s" % (args, done.stderr.decode(errors="replace")))
        return done.stdout.decode("utf-8", "replace")

    def type(self, text: str) -> None:
        self.call("send-keys", "-t", "t", "-l", text)
        self.call("send-keys", "-t", "t", "Enter")

    def capture(self) -> str:
        return self.call("capture-pane", "-p", "-t", "t")

    def state(self) -> str:
        return self.call("display-message", "-p", "-t", "t", PANE_STATE).strip()

    def wait_for(self, test, what: str, timeout: float = 60) -> None:
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if test():
                return
            time.sleep(0.02)
        raise AssertionError("timed out waiting for %s; the pane shows:\n%s"
                             % (what, self.capture()))

    def close(self) -> None:
        self.call("kill-server", check=False)


def write_runner(root: str, binary: str) -> str:
    """A script that runs the program in the foreground of the terminal, with its process id
    in the file pid, and writes its exit status to the file status. The script itself waits
    through the signals meant for the program, which starts with the default handling."""
    env = bl.fixed_time_env()
    clock = " ".join(shlex.quote("%s=%s" % (k, env[k])) for k in (
        "LD_PRELOAD", "FAKETIME", "FAKETIME_DONT_FAKE_MONOTONIC", "FAKETIME_NO_CACHE",
        "ASAN_OPTIONS", "TZ"))
    start = os.path.join(root, "start.sh")
    with open(start, "w") as f:
        f.write("echo $$ > pid.tmp && mv pid.tmp pid\n"
                "exec env %s %s\n" % (clock, shlex.quote(binary)))
    path = os.path.join(root, "run.sh")
    with open(path, "w") as f:
        f.write("trap : INT TERM HUP\n"
                "sh %s\n"
                "echo $? > status.tmp && mv status.tmp status\n" % shlex.quote(start))
    return path


def run_on_terminal(tmux: Tmux, board: str, runner: str, stop, delay: float) -> int:
    """Runs the board on the terminal; `stop(pid)` is called `delay` seconds after the
    program started. Returns the exit status."""
    for name in ("pid", "status"):
        if os.path.exists(os.path.join(board, name)):
            os.remove(os.path.join(board, name))
    tmux.type("cd %s && sh %s" % (board, runner))
    pid_file = os.path.join(board, "pid")
    tmux.wait_for(lambda: os.path.exists(pid_file), "the program to start")
    with open(pid_file) as f:
        pid = int(f.read())
    if stop:
        time.sleep(delay)
        stop(pid)
    status_file = os.path.join(board, "status")
    tmux.wait_for(lambda: os.path.exists(status_file), "the run to end")
    with open(status_file) as f:
        return int(f.read())


def terminal_answers(tmux: Tmux, token: int) -> None:
    tmux.type("echo ANSWER$((%d+1))" % token)
    tmux.wait_for(lambda: ("ANSWER%d" % (token + 1)) in tmux.capture(), "the shell to answer")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--records", type=int, default=30000)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    if not shutil.which("tmux"):
        print("SKIP: tmux is not installed")
        return 77
    try:
        bl.fixed_time_env()
    except bl.Skip as skip:
        print("SKIP: %s" % skip)
        return 77
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 30)
    rng = random.Random(seed)
    binary = os.path.abspath(args.binary)
    root = tempfile.mkdtemp(prefix="usermaint-signals-")
    tmux = None
    try:
        pristine = os.path.join(root, "pristine")
        bl.write_large_board(pristine, seed, args.records, [args.records] * CONFERENCES)
        order = ["USERS.DAT"] + ["CONF_%d.DAT" % (c + 1) for c in range(CONFERENCES)]
        names = order + ["maint.log"]
        original = {n: bl.get(pristine, n) for n in names}
        reference = os.path.join(root, "reference")
        bl.copy_board(pristine, reference)
        status, _, err = bl.run(binary, reference, timeout=600)
        if status != 0:
            print("FAIL: the uninterrupted run failed: %r %r" % (status, err))
            return 1
        finished = {n: bl.get(reference, n) for n in names}

        tmux = Tmux(root)
        runner = write_runner(root, binary)
        board = os.path.join(root, "board")
        tmux.type("stty -g > %s/stty.before" % root)
        tmux.wait_for(lambda: os.path.exists(os.path.join(root, "stty.before")), "stty")
        time.sleep(0.1)
        state_before = tmux.state()

        # One whole run on the terminal, for its length and its result.
        bl.copy_board(pristine, board)
        started = time.monotonic()
        status = run_on_terminal(tmux, board, runner, None, 0)
        duration = time.monotonic() - started
        if status != 0 or {n: bl.get(board, n) for n in names} != finished:
            print("FAIL: the run on the terminal differs from the uninterrupted run (%r)" % status)
            return 1
        print("signal_test: seed %d; a run on the terminal takes %.3f s" % (seed, duration))

        def typed_ctrl_c(pid):
            tmux.call("send-keys", "-t", "t", "C-c")

        def sent(number):
            def send(pid):
                try:
                    os.kill(pid, number)
                except ProcessLookupError:
                    pass  # the run ended first; it is checked as a run that ended normally
            return send

        stops = [("Ctrl-C", signal.SIGINT, typed_ctrl_c),
                 ("SIGTERM", signal.SIGTERM, sent(signal.SIGTERM)),
                 ("SIGHUP", signal.SIGHUP, sent(signal.SIGHUP))]
        failures = 0
        stopped = 0
        token = 0
        for label, number, stop in stops:
            for lo, hi in ((0.02, 0.2), (0.4, 0.8)):  # in the purge, in the conferences
                for attempt in range(6):
                    bl.copy_board(pristine, board)
                    delay = duration * rng.uniform(lo, hi) / (attempt + 1)
                    status = run_on_terminal(tmux, board, runner, stop, delay)
                    if status != 0:
                        break
                    if {n: bl.get(board, n) for n in names} != finished:
                        print("FAIL  %s: a run that ended normally differs" % label)
                        failures += 1
                now = {n: bl.get(board, n) for n in names}
                token += 1
                try:
                    if status != 128 + number:
                        raise AssertionError("exit status %d, not %d" % (status, 128 + number))
                    cuts = bl.check_files_in_order(now, original, finished, order,
                                                   in_hand_may_be_demoted=False)
                    bl.check_log(now["maint.log"], original["maint.log"], finished["maint.log"],
                                 now["USERS.DAT"], original["USERS.DAT"],
                                 purged_in_hand_logged=False)
                    terminal_answers(tmux, token)
                    tmux.type("stty -g > %s/stty.after" % root)
                    tmux.wait_for(lambda: os.path.exists(os.path.join(root, "stty.after")),
                                  "stty")
                    time.sleep(0.1)
                    with open(os.path.join(root, "stty.before")) as f1, \
                            open(os.path.join(root, "stty.after")) as f2:
                        if f1.read() != f2.read():
                            raise AssertionError("the terminal settings changed")
                    os.remove(os.path.join(root, "stty.after"))
                    if tmux.state() != state_before:
                        raise AssertionError("the pane's modes changed: %r, before %r"
                                             % (tmux.state(), state_before))
                    unfinished = [n for n in order if now[n] != finished[n]]
                    where = ("%s at record %d" % (unfinished[0], cuts[unfinished[0]] + 1)
                             if unfinished else "after the last record")
                    print("PASS  %s after %.3f s: stopped in %s, exit status %d"
                          % (label, delay, where, status))
                    stopped += 1
                except AssertionError as error:
                    print("FAIL  %s after %.3f s: %s" % (label, delay, error))
                    failures += 1
        print("signal_test: %d stops checked, %d failed; seed %d" % (stopped, failures, seed))
        return 1 if failures else 0
    finally:
        if tmux:
            tmux.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
