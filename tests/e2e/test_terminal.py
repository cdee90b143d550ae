#!/usr/bin/env python3
"""Whole runs of usermaint on a real terminal: an 80x25 tmux pane.

Usage: test_terminal.py PATH-TO-usermaint [unittest options]

Each test starts its own tmux server on a private socket, waits in the pane
until told to go, reads the terminal's state, runs the program under a frozen
clock, and then compares the visible pane with the screen dump that the same
board gives with the output redirected, and the terminal's state with the
state before the run. Nothing needs a terminal of its own: all goes through
tmux's pty.
"""

import fcntl
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import time

import boards
import e2e_support
from e2e_support import (FAREWELL, BoardTest, at, config, main, read, record, run_in, screen,
                         snapshot)

# Terminal state that a run must leave as it found it.
STATE_FORMATS = [
    "pane_title", "cursor_flag", "insert_flag", "keypad_cursor_flag", "keypad_flag",
    "mouse_any_flag", "mouse_standard_flag", "mouse_button_flag", "mouse_all_flag",
    "mouse_sgr_flag", "mouse_utf8_flag", "alternate_on", "origin_flag", "wrap_flag",
    "scroll_region_upper", "scroll_region_lower", "pane_width", "pane_height",
]


class Pane:
    """A detached tmux session of 80x25 whose shell waits for a go file, then runs a command."""

    def __init__(self, base, directory, command, stderr_to_terminal=False):
        self.ctl = os.path.join(base, "ctl")
        os.makedirs(self.ctl)
        self.socket = os.path.join(base, "sock")
        self.env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
        self.env.pop("TMUX", None)
        go = shlex.quote(os.path.join(self.ctl, "go"))
        status = shlex.quote(os.path.join(self.ctl, "status"))
        err = shlex.quote(os.path.join(self.ctl, "stderr"))
        script = ("cd %s || exit 1; while [ ! -e %s ]; do sleep 0.01; done; %s%s; "
                  "echo $? >%s.new; mv %s.new %s; sleep 60"
                  % (shlex.quote(directory), go, command,
                     "" if stderr_to_terminal else " 2>" + err, status, status, status))
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-s", "e2e",
                  "sh -c " + shlex.quote(script))
        self.tmux("set-option", "-g", "status", "off")
        # Everything the pane's programs write to the terminal, as raw bytes.
        self.stream_path = os.path.join(self.ctl, "stream")
        self.tmux("pipe-pane", "-t", "e2e", "-o", "cat >" + shlex.quote(self.stream_path))

    def tmux(self, *args):
        return subprocess.run(["tmux", "-u", "-S", self.socket, *args], env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=True, timeout=10).stdout

    def display(self, fmt):
        return self.tmux("display-message", "-p", "-t", "e2e", fmt).decode("utf-8").rstrip("\n")

    def state(self):
        values = self.display("\x1f".join("#{%s}" % f for f in STATE_FORMATS)).split("\x1f")
        return dict(zip(STATE_FORMATS, values))

    def cursor(self):
        y, x = self.display("#{cursor_y} #{cursor_x}").split()
        return int(y), int(x)

    def capture(self, escapes=False):
        args = ["capture-pane", "-p", "-t", "e2e"] + (["-e"] if escapes else [])
        return self.tmux(*args).decode("utf-8")

    def rows(self):
        """The visible rows, trailing blanks and trailing empty rows dropped."""
        lines = self.capture().split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        lines = [line.rstrip(" ") for line in lines]
        while lines and lines[-1] == "":
            lines.pop()
        return lines

    def go(self):
        open(os.path.join(self.ctl, "go"), "w").close()

    def wait_status(self, seconds=15):
        path = os.path.join(self.ctl, "status")
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path) as handle:
                    return int(handle.read())
            time.sleep(0.02)
        raise AssertionError("the run in the pane did not finish")

    def stream(self):
        with open(self.stream_path, "rb") as handle:
            return handle.read()

    def stderr(self):
        with open(os.path.join(self.ctl, "stderr"), "rb") as handle:
            return handle.read()

    def kill(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10)


# The only escape sequences the program itself sends: home, erase, cursor moves.
OWN_SEQUENCE = re.compile(rb"\x1b\[(?:H|2J|[0-9]{1,2};[0-9]{1,2}H)")


def foreign_controls(raw):
    """Control codes in a terminal stream other than the program's own sequences and BEL."""
    rest = OWN_SEQUENCE.sub(b"", raw)
    found = [bytes([b]) for b in rest if b < 32 and b != 7 or b == 127]
    found += [ch for ch in rest.decode("utf-8") if 0x80 <= ord(ch) < 0xA0]
    return found


def lease_breaking(inode):
    """Whether a lease on the file of this inode is being broken: another open of it waits."""
    with open("/proc/locks") as f:
        return any(row.split()[1:3] == ["LEASE", "BREAKING"]
                   and row.split()[5].endswith(":%d" % inode) for row in f)


def usermaint_command(moment, args=()):
    return " ".join(shlex.quote(a) for a in e2e_support.faketime_command(moment, args))


class TerminalTest(BoardTest):
    def setUp(self):
        super().setUp()
        if shutil.which("tmux") is None:
            self.fail("tmux is required by these tests")
        self._panes = []

    def tearDown(self):
        for pane in self._panes:
            pane.kill()
        super().tearDown()

    def start_pane(self, directory, command, stderr_to_terminal=False):
        # a short directory of its own: the socket path must stay within the limit of 108
        pane = Pane(self.fresh_dir(parent="/tmp"), directory, command, stderr_to_terminal)
        self._panes.append(pane)
        deadline = time.monotonic() + 10
        while True:  # the pane's shell is up once tmux reports its process
            try:
                if pane.display("#{pane_pid}"):
                    break
            except subprocess.CalledProcessError:
                pass
            if time.monotonic() > deadline:
                self.fail("tmux pane did not start")
            time.sleep(0.02)
        return pane

    def settle(self, pane, expected_rows, seconds=5):
        """The pane's rows once they equal the expected ones, or the last rows seen."""
        deadline = time.monotonic() + seconds
        rows = pane.rows()
        while rows != expected_rows and time.monotonic() < deadline:
            time.sleep(0.05)
            rows = pane.rows()
        return rows

    def run_on_terminal(self, board):
        files, moment, expected = board
        # The screen the program itself dumps for the same board, output redirected.
        elsewhere = self.fresh_dir(files)
        redirected = run_in(elsewhere, moment)
        self.assertEqual(redirected.status, expected["status"])
        dump_rows = redirected.screen.split("\n")[:-1] if redirected.screen else []
        if "screen" in expected:
            self.assertEqual(redirected.screen, screen(expected["screen"]))

        d = self.fresh_dir(files)
        pane = self.start_pane(d, usermaint_command(moment))
        before = pane.state()
        self.assertEqual((before["pane_width"], before["pane_height"]), ("80", "25"))
        pane.go()
        status = pane.wait_status()
        rows = self.settle(pane, dump_rows)
        self.assertEqual(status, expected["status"])
        self.assertEqual(rows, dump_rows, "visible pane against the redirected dump")
        self.assertEqual(pane.state(), before, "terminal state changed by the run")
        self.assertEqual(pane.cursor(), expected["cursor"], "cursor (0-based y, x)")
        self.assertNotIn("\x1b", pane.capture(escapes=True),
                         "the run left attributes or colours on the screen")
        # the same lines, but that a missing config.dat's names the board's directory
        self.assertEqual(pane.stderr().replace(os.fsencode(os.path.realpath(d)), b"DIR"),
                         redirected.stderr.replace(os.fsencode(os.path.realpath(elsewhere)),
                                                   b"DIR"))
        self.assertEqual(foreign_controls(self.stream_of(pane)), [])
        return pane

    def stream_of(self, pane):
        """The raw output of the run, once the pipe has caught up with the pane."""
        deadline = time.monotonic() + 5
        raw = pane.stream()
        while time.monotonic() < deadline:
            time.sleep(0.05)
            again = pane.stream()
            if again == raw and raw:
                break
            raw = again
        return raw

    def test_harness_sees_terminal_changes(self):
        # The checks below can fail: raw escape sequences do change what they look at.
        d = self.fresh_dir()
        pane = self.start_pane(d, "printf '\\033]0;changed\\007\\033[?25l\\033[4hX'")
        before = pane.state()
        pane.go()
        pane.wait_status()
        deadline = time.monotonic() + 5
        while pane.state() == before and time.monotonic() < deadline:
            time.sleep(0.05)
        after = pane.state()
        self.assertEqual(after["pane_title"], "changed")
        self.assertEqual((before["cursor_flag"], after["cursor_flag"]), ("1", "0"))
        self.assertEqual((before["insert_flag"], after["insert_flag"]), ("0", "1"))
        self.assertEqual(foreign_controls(self.stream_of(pane)), [b"\x1b"] * 3)

    def test_conference_board(self):
        self.run_on_terminal(boards.conference_board())

    def test_low_bytes_and_control_bytes(self):
        self.run_on_terminal(boards.low_glyph_board())

    def test_bytes_128_to_255(self):
        self.run_on_terminal(boards.high_glyph_board())

    def test_escape_sequences_in_names_and_paths(self):
        self.run_on_terminal(boards.hostile_board())

    def test_scrolling(self):
        for label, board in [("line ends in a name", boards.scrolling_board()),
                             ("line ends in the user file path", boards.label_scroll_board())]:
            with self.subTest(label):
                self.run_on_terminal(board)

    def test_dumb_terminal_gets_the_dump(self):
        files, moment, expected = boards.conference_board()
        d = self.fresh_dir(files)
        pane = self.start_pane(d, "TERM=dumb " + usermaint_command(moment))
        before = pane.state()
        pane.go()
        self.assertEqual(pane.wait_status(), 0)
        dump_rows = screen(expected["screen"]).split("\n")[:-1]
        self.assertEqual(self.settle(pane, dump_rows), dump_rows)
        self.assertEqual(pane.state(), before)
        self.assertNotIn(b"\x1b", self.stream_of(pane))

    def test_configuration_messages(self):
        missing = ({}, boards.MARCH_1991, {
            "status": 1, "cursor": (22, 0),
            "screen": {5: at(5, "No configuration file found.  Please run the TALDORIN"),
                       6: at(5, "program to create a configuration file.")}})
        corrupted = ({"config.dat": config(0, 30, 100, 5, "T", 30, 10)}, boards.MARCH_1991, {
            "status": 1, "cursor": (21, 0),
            "screen": {5: at(5, "Your configuration file is corrupted,  Please run the"),
                       6: at(5, "TALDORIN program to create a new configuration file")}})
        for label, board in [("missing", missing), ("corrupted", corrupted)]:
            with self.subTest(label):
                self.run_on_terminal(board)

    def test_run_stopped_by_error(self):
        board = ({"config.dat": config(0, 30, 100, 5, "T", 30, 10, "nodir/USERS.DAT")},
                 boards.MARCH_1991, {
                     "status": 2, "cursor": (21, 0),
                     "screen": {5: at(5, "Run stopped by error 76: Path not found"),
                                6: at(5, "File: nodir/USERS.DAT")}})
        self.run_on_terminal(board)

    def test_frames_drawn_while_running(self):
        # The clock runs ten thousand times too fast, so the throttled redraws happen at
        # nearly every record: the hostile names of the purged users reach the terminal.
        names = [b"NEWUSER\x1b]0;t%d\x07\x1b[?25l" % i for i in range(600)]
        main_file = b"".join(record(name=n, sec_level=0, last_on="03-13-91 22:10") for n in names)
        main_file += record(name="STAYS", sec_level=1, last_on="03-10-91 12:00") * 400
        files = {"config.dat": config(1, 30, 100, 5, "T", 30, 10, "USERS.DAT", "CONF.DAT"),
                 "USERS.DAT": main_file,
                 "CONF.DAT": record(name="GHOST\x1b[?1000h", sec_level=1) * 30}
        d = self.fresh_dir(files)
        pane = self.start_pane(d, " ".join(
            shlex.quote(a) for a in e2e_support.faketime_command("@1991-03-14 23:05:10 x10000")))
        before = pane.state()
        pane.go()
        self.assertEqual(pane.wait_status(30), 0)
        expected = screen({
            1: e2e_support.TITLE, 2: e2e_support.VERSION,
            10: at(10, "Processing record 30   of 30   in file CONF.DAT"),
            12: at(10, "Processing record 1000 of 1000 in file USERS.DAT"),
            14: at(10, "Searching for: GHOST←[?1000h"),
            22: FAREWELL}).split("\n")[:-1]
        rows = self.settle(pane, expected)
        self.assertEqual(rows, expected)
        self.assertEqual(pane.state(), before)
        self.assertEqual(pane.cursor(), (22, 0))
        raw = self.stream_of(pane)
        self.assertEqual(foreign_controls(raw), [])
        self.assertIn("Deleting NEWUSER←]0;t".encode(), raw)
        self.assertIn(b"Scanning record", raw)

    def test_list_and_dry_run_line_below_the_screen(self):
        files, moment, _ = boards.conference_board()
        redirected = run_in(self.fresh_dir(files), moment, ["-n", "-l"])
        lines = redirected.screen.split("\n")[:-1]
        d = self.fresh_dir(files)
        before_files = snapshot(d)
        pane = self.start_pane(d, usermaint_command(moment, ["-n", "-l"]))
        before = pane.state()
        pane.go()
        self.assertEqual(pane.wait_status(), 0)
        # The screen's 22 rows, then the lines from row 23 on, each wrapped at column 80,
        # scrolling the terminal as they come; the cursor ends on the row after the last.
        rows = [line[i:i + 80] for line in lines for i in range(0, max(len(line), 1), 80)]
        visible = rows[max(0, len(rows) + 1 - 25):]
        self.assertEqual(self.settle(pane, visible), visible)
        self.assertEqual(visible[-1], "Dry run: no file was changed.")
        self.assertEqual(pane.state(), before)
        self.assertEqual(snapshot(d), before_files)
        # Line ends of the lines below the screen, and nothing else.
        self.assertEqual(foreign_controls(self.stream_of(pane).replace(b"\r\n", b"")), [])

    def test_a_stopped_run_writes_its_message_on_rows_of_its_own(self):
        """Ctrl-C while the run waits to open the second conference file, which the test holds
        with a lease: the message on standard error, on the terminal, stands alone on rows of
        its own below the live screen, which shows the first conference file done."""
        users = b"".join(record(name="USER %d" % i, sec_level=20, last_on="03-10-91 12:00")
                         for i in range(300))
        # The first file ends with a user gone, so that its last output is the search's row 12
        # and leaves the cursor on row 13, above rows that show text.
        conference = b"".join(record(name="USER %d" % i, sec_level=1) for i in range(0, 300, 3))
        conference += record(name="GONE", sec_level=1)
        files = {"config.dat": config(2, 30, 100, 5, "T", 30, 10, "USERS.DAT", "CONF_A.DAT",
                                      "CONF_B.DAT"),
                 "USERS.DAT": users, "CONF_A.DAT": conference,
                 "CONF_B.DAT": record(name="USER 1", sec_level=1)}
        # The screen as the first conference file leaves it: a run whose second one is empty.
        shown = run_in(self.fresh_dir(dict(files, **{"CONF_B.DAT": b""})), boards.MARCH_1991)
        rows_done = shown.screen.split("\n")[:-1]
        self.assertEqual(rows_done[-1], FAREWELL)
        rows_done = rows_done[:-1]
        while rows_done[-1] == "":
            rows_done.pop()
        message = ("usermaint: stopped by signal 2; every record before the one in hand is done, "
                   "the rest untouched")

        d = self.fresh_dir(files)
        held_path = os.path.join(d, "CONF_B.DAT")
        inode = os.stat(held_path).st_ino
        io_before = signal.signal(signal.SIGIO, signal.SIG_IGN)  # the lease's break notice
        held = os.open(held_path, os.O_RDONLY)
        try:
            fcntl.fcntl(held, fcntl.F_SETLEASE, fcntl.F_RDLCK)
            pane = self.start_pane(d, "trap : INT; " + usermaint_command(boards.MARCH_1991),
                                   stderr_to_terminal=True)
            pane.go()
            deadline = time.monotonic() + 15
            while not lease_breaking(inode):
                self.assertLess(time.monotonic(), deadline, "the run never opened CONF_B.DAT")
                time.sleep(0.01)
            pane.tmux("send-keys", "-t", "e2e", "C-c")
            time.sleep(0.2)
        finally:
            os.close(held)
            signal.signal(signal.SIGIO, io_before)
        self.assertEqual(pane.wait_status(), 130)
        self.assertEqual((len(rows_done), rows_done[-1]),
                         (16, at(10, "Last user updated: USER 297")))
        expected = rows_done + [message[:80], message[80:]]
        self.assertEqual(self.settle(pane, expected), expected)
        self.assertEqual(read(d, "CONF_B.DAT"), files["CONF_B.DAT"])

    def test_json_follows_the_live_screen(self):
        files, moment, _ = boards.conference_board()
        redirected_dir = self.fresh_dir(files)
        redirected = run_in(redirected_dir, moment, ["--json"])
        live_dir = self.fresh_dir(files)
        pane = self.start_pane(live_dir, usermaint_command(moment, ["--json"]))
        pane.go()
        self.assertEqual(pane.wait_status(), 0)
        raw = self.stream_of(pane)
        live, move, document = raw.rpartition(b"\x1b[23;1H")
        self.assertEqual(move, b"\x1b[23;1H")
        self.assertIn(FAREWELL.encode(), live)
        # The same document but for the board each run names, its own directory.
        live_doc = json.loads(document.replace(b"\r\n", b"\n"))
        redirected_doc = json.loads(redirected.stdout)
        for doc, d in ((live_doc, live_dir), (redirected_doc, redirected_dir)):
            self.assertEqual(doc.pop("board"), os.path.realpath(d))
            self.assertEqual(doc.pop("board_hex"), os.fsencode(os.path.realpath(d)).hex())
        self.assertEqual(live_doc, redirected_doc)


if __name__ == "__main__":
    main()
