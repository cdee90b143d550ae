#!/usr/bin/env python3
"""usermaint.exe as a whole, through Wine: the option table, the board's lock, dry runs, a
full disk, a file another program holds, the undo of an interrupted run, and the live
screen and Ctrl-C on a console.

    test_windows.py USERMAINT_WINE HOLD_FILE_EXE

USERMAINT_WINE runs usermaint.exe through Wine by one path (the build's usermaint-wine);
HOLD_FILE_EXE is the test program that holds a file letting others only read it. Wine's
prefix and its one wineserver are those of the environment (tests/windows/run.sh). The
clock is fixed as on Linux, by libfaketime preloaded into Wine, whose local time the
program reads through GetLocalTime. Ends with "windows: N passed, N failed, N skipped".
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "reliability"))

import boardlib as bl  # noqa: E402
import real_faults  # noqa: E402

LOCK_FILE = ".usermaint.lock"


class Suite:
    def __init__(self, usermaint: str, hold_file: str):
        self.usermaint = usermaint
        self.hold_file = hold_file
        self.root = tempfile.mkdtemp(prefix="usermaint-windows-")
        os.chmod(self.root, 0o755)  # for the case run as another user

    def board(self, name: str, writer=bl.write_small_board) -> str:
        d = os.path.join(self.root, name)
        os.makedirs(d)
        writer(d)
        return d

    def large_board(self, name: str, seed: int = 1) -> str:
        return self.board(name, lambda d: bl.write_large_board(d, seed, 60000, [30000, 30000]))

    def run(self, d: str, *args, timeout: float = 120):
        return bl.run(self.usermaint, d, args=list(args), timeout=timeout)

    def start(self, d: str, *args):
        command, env = bl.command(self.usermaint, args=list(args))
        return subprocess.Popen(command, cwd=d, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def user_files(d: str) -> dict:
    names = sorted(n for n in os.listdir(d) if n.endswith(".DAT"))
    return {n: bl.get(d, n) for n in names}


def without_lock(state: dict) -> dict:
    return {k: v for k, v in state.items() if k != LOCK_FILE}


# -------------------------------------------------------------------------- the cases

def case_option_table(s: Suite):
    """--help tells that a board's owner is not looked at on Windows; --version; refused
    options give the usage error, exit 64, reading nothing."""
    d = s.board("options")
    status, out, err = s.run(d, "--help")
    text = out.decode()
    if status != 0 or "Usage: usermaint [OPTION]..." not in text or err:
        raise AssertionError("--help: %r %r %r" % (status, text[:80], err))
    if "On Windows" not in text or "takes that user's identity" in text:
        raise AssertionError("--help does not say that no owner's identity is taken:\n" + text)
    for option in ("--dry-run", "--list", "--json", "--check", "--wait", "--undo-log FILE",
                   "--undo FILE"):
        if option not in text:
            raise AssertionError("--help lacks " + option)
    status, out, _ = s.run(d, "-V")
    if status != 0 or not out.startswith(b"usermaint "):
        raise AssertionError("-V: %r %r" % (status, out))
    before = bl.tree_state(d)
    for args, line in ((["--dryrun"], b"usermaint: unrecognised option '--dryrun'"),
                       (["--version=x"], b"usermaint: unrecognised option '--version=x'"),
                       (["-nX"], b"usermaint: unrecognised option '-X'"),
                       (["--undo-log"], b"usermaint: option '--undo-log' requires an argument")):
        status, out, err = s.run(d, *args)
        want = line + b"\nTry 'usermaint --help' for more information.\n"
        if status != 64 or out or err != want:
            raise AssertionError("%s: %r %r %r" % (args, status, out, err))
    if bl.tree_state(d) != before:
        raise AssertionError("a refused command line changed the board")
    return "help, version and 4 refusals"


def case_sample_run_and_its_date(s: Suite):
    """A run on the sample board: exit 0, the farewell, the log header dated by the fixed
    clock, and the board's lock file left beside config.dat."""
    d = s.board("sample")
    status, out, err = s.run(d)
    if status != 0 or err or b"Thank you for using this program" not in out:
        raise AssertionError("run: %r %r %r" % (status, out[-200:], err))
    header = bl.get(d, "maint.log")[len(bl.OLD_LOG):].split(b"\r\n")[0]
    if header != b"Maintainance run as of 23:05:10 on 03-14-1991":
        raise AssertionError("log header %r" % header)
    if not os.path.isfile(os.path.join(d, LOCK_FILE)):
        raise AssertionError("no lock file")
    return header.decode()


def case_dry_run(s: Suite):
    """A dry run shows what the real run then shows and changes nothing at all: no byte, no
    modification time, no lock file."""
    d = s.board("dry")
    twin = s.board("dry-twin")
    before = bl.tree_state(d)
    dry = s.run(d, "--dry-run", "--list")
    after = bl.tree_state(d)
    real = s.run(twin, "--list")
    bl.check_dry_run(dry, real, before, after)
    if user_files(twin) == user_files(d):
        raise AssertionError("the real run changed nothing: no test")
    return "%d list lines" % real[1].count(b".DAT #")


def hold_lock(s: Suite, d: str):
    """A run on a large board, stopped (SIGSTOP) once it holds the board's lock."""
    holder = s.start(d)
    lock = os.path.join(d, LOCK_FILE)
    deadline = time.time() + 30
    while time.time() < deadline:
        # The holder writes its (Windows) process number into the lock file once it holds it.
        if os.path.exists(lock) and bl.get(d, LOCK_FILE).strip().isdigit():
            holder.send_signal(signal.SIGSTOP)
            return holder
        if holder.poll() is not None:
            break
        time.sleep(0.001)
    holder.kill()
    raise AssertionError("the first run never held the lock")


def case_lock(s: Suite):
    """While one run holds the board, a second run and a dry run exit 3 at once with the
    line naming the holder, having drawn and changed nothing; with --wait a run says once
    that it waits, waits and goes on when the first ends."""
    d = s.large_board("lock")
    holder = hold_lock(s, d)
    files_during = user_files(d)
    # The holder is named by the (Windows) process number it wrote into the lock file.
    held_line = b"usermaint: another run holds this board (process %d)\n" % int(
        bl.get(d, LOCK_FILE).strip())
    try:
        for args in ([], ["--dry-run"], ["--check"]):
            status, out, err = s.run(d, *args)
            if (status, out, err) != (3, b"", held_line):
                raise AssertionError("%r while held: %r %r %r" % (args, status, out[:80], err))
        if user_files(d) != files_during:
            raise AssertionError("a refused run changed a user file")
        waiting = s.start(d, "--wait", "--list")
        time.sleep(1.0)
        if waiting.poll() is not None:
            raise AssertionError("--wait did not wait: %r" % (waiting.communicate(),))
    finally:
        holder.send_signal(signal.SIGCONT)
    first = holder.wait(120)
    out, err = waiting.communicate(timeout=120)
    if first != 0 or waiting.returncode != 0:
        raise AssertionError("exit statuses %r and %r: %r" % (first, waiting.returncode, err))
    if err != b"usermaint: waiting for the run holding this board\n":
        raise AssertionError("the waiting run said %r" % err)
    if not out.rstrip().endswith(b"left as they were"):
        raise AssertionError("the waiting run did not find the board done: %r" % out[-200:])
    return "held, refused 3 times, waited"


def case_full_disk(s: Suite):
    """The log's next line, then a record in a hole, on a full small file system: error 61,
    whole lines and records, as on Linux (the reliability suite's own cases)."""
    fx = real_faults.Fixture(s.usermaint)
    try:
        notes = [real_faults.case_log_on_full_fs(fx), real_faults.case_user_file_on_full_fs(fx)]
    finally:
        fx.close()
    return "; ".join(notes)


def case_file_held_against_writing(s: Suite):
    """A main user file that another program holds, letting others only read it, is read
    and refuses the run's first write: error 75 naming it, the rest untouched; a dry run on
    a twin held the same way meets the same."""
    results = []
    for name in ("held", "held-dry"):
        d = s.board(name)
        holder = subprocess.Popen(["wine", s.hold_file, "USERS.DAT"], cwd=d,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            if holder.stdout.readline().strip() != b"held":
                raise AssertionError("the holder did not hold USERS.DAT")
            before = bl.tree_state(d)
            result = s.run(d, *(["--dry-run"] if name == "held-dry" else []))
            results.append((result, before, bl.tree_state(d)))
        finally:
            holder.stdin.close()
            holder.wait(30)
    (real, before, after), (dry, dry_before, dry_after) = results
    bl.check_stop_report(*real, 75, "Path/File access error", "USERS.DAT")
    if after["USERS.DAT"] != before["USERS.DAT"]:
        raise AssertionError("the held file changed")
    bl.check_dry_run(dry, real, dry_before, dry_after)
    return "error 75, the dry run alike"


def case_read_only_file(s: Suite):
    """A conference file the run's user may only read (as another user than root, for whom
    Wine lifts the read-only mode): it opens for reading and refuses the first write, error
    75 naming it, the main user file finished; a dry run on a twin meets the same."""
    prefix, stop = [], None
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            raise bl.Skip("setpriv is not installed")
        home = os.path.join(s.root, "nobody")
        os.makedirs(os.path.join(home, "prefix"))
        shutil.chown(home, 65534, 65534)
        shutil.chown(os.path.join(home, "prefix"), 65534, 65534)
        prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                  "HOME=" + home, "WINEPREFIX=" + os.path.join(home, "prefix")]
        stop = prefix + ["wineserver", "-k"]
        subprocess.run(prefix + ["sh", "-c", "wineserver -p && wineboot --init && "
                                 "echo disable > \"$WINEPREFIX/.update-timestamp\""],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, cwd=home)
    try:
        results = []
        for name in ("read-only", "read-only-dry"):
            d = s.board(name)
            os.chmod(d, 0o777)
            for f in os.listdir(d):
                os.chmod(os.path.join(d, f), 0o666)
            os.chmod(os.path.join(d, "CONF_A.DAT"), 0o444)
            before = bl.tree_state(d)
            args = ["--dry-run"] if name.endswith("dry") else []
            results.append((bl.run(s.usermaint, d, prefix=prefix, args=args), before,
                            bl.tree_state(d), d))
    finally:
        if stop:
            subprocess.run(stop, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    (real, before, after, d), (dry, dry_before, dry_after, _) = results
    bl.check_stop_report(*real, 75, "Path/File access error", "CONF_A.DAT")
    if after["CONF_A.DAT"] != before["CONF_A.DAT"]:
        raise AssertionError("the read-only file changed")
    if after["USERS.DAT"] == before["USERS.DAT"]:
        raise AssertionError("the purge before it did not run")
    bl.check_dry_run(dry, real, dry_before, dry_after)
    return "error 75%s, the dry run alike" % (" as nobody" if prefix else "")


def case_undo_after_kill(s: Suite):
    """A run with an undo journal killed at a moment in the middle (kill -9 of the Wine
    process), then --undo: every user file holds its bytes from before the run."""
    notes = []
    for n, after_bytes in enumerate((1, 200_000, 2_000_000)):
        d = s.large_board("undo-%d" % n, seed=n + 2)
        before = user_files(d)
        run = s.start(d, "--undo-log", "night.undo")
        journal = os.path.join(d, "night.undo")
        deadline = time.time() + 60
        while run.poll() is None and time.time() < deadline:
            if os.path.exists(journal) and os.path.getsize(journal) >= after_bytes:
                break
            time.sleep(0.0005)
        run.kill()
        run.wait(30)
        changed = sum(before[k] != v for k, v in user_files(d).items())
        status, out, err = s.run(d, "--undo", "night.undo")
        if status != 0:
            raise AssertionError("--undo: %r %r" % (status, err))
        if user_files(d) != before:
            raise AssertionError("after --undo the user files differ from before the run")
        notes.append("%s at %d journal bytes, %d files changed" % (
            "killed" if run.returncode == -signal.SIGKILL else "ended (%r)" % run.returncode,
            os.path.getsize(journal), changed))
    return "; ".join(notes)


# ------------------------------------------------- what the Windows seams give, as on Linux

def windows_path(path: str) -> str:
    """A path of the machine as the program under Wine names it (drive Z: is the root)."""
    return "Z:" + path.replace("/", "\\")


def case_undo_removes_a_file_the_run_made(s: Suite):
    """A conference file that config.dat names but the board lacks is made by the run, and
    --undo removes it again, still empty, as the manual page says: the open tells that it
    made the file."""
    d = s.board("made")
    bl.put(d, "config.dat", bl.config("USERS.DAT", ["CONF_A.DAT", "CONF_B.DAT", "NEW.DAT"]))
    before = user_files(d)
    status, _, err = s.run(d, "--undo-log", "night.undo")
    if status != 0 or not os.path.exists(os.path.join(d, "NEW.DAT")):
        raise AssertionError("run: %r %r" % (status, err))
    status, out, err = s.run(d, "--undo", "night.undo")
    if status != 0 or not out.rstrip().endswith(b"1 file removed"):
        raise AssertionError("--undo: %r %r %r" % (status, out, err))
    if os.path.exists(os.path.join(d, "NEW.DAT")) or user_files(d) != before:
        raise AssertionError("the board is not as before the run: %r" % sorted(user_files(d)))
    return out.decode().strip().split(": ")[-1]


def bytes_read(s: Suite, d: str, name: str) -> int:
    """The bytes a run on board `d` reads from its file `name`, counted by strace."""
    if shutil.which("strace") is None:
        raise bl.Skip("strace is not installed")
    command, env = bl.command(s.usermaint)
    # The faketime library would give every file time read through the C library (as Wine
    # reads them) as its fixed moment, so that no write could be told by its times.
    env["NO_FAKE_STAT"] = "1"
    trace = os.path.join(s.root, "reads.trace")
    path = os.path.join(d, name)
    run = subprocess.run(["strace", "-f", "-qq", "-e", "trace=read,pread64", "-P", path,
                          "-o", trace, *command], cwd=d, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
    if not os.path.exists(trace):
        raise bl.Skip("strace cannot trace here: %r" % run.stderr[-200:])
    if run.returncode != 0:
        raise AssertionError("the traced run: %r %r" % (run.returncode, run.stderr[-300:]))
    total = 0
    with open(trace) as f:
        for line in f:
            got = re.search(r"= (\d+)$", line.strip())
            if got:
                total += int(got.group(1))
    return total


def case_main_user_file_read_once_for_all_blanks(s: Suite):
    """On a board of 20,000 records, every group of a conference file with a blank takes a
    second look at the main user file: its stamp (length, last write and change time) tells
    that nothing wrote to it, so it is not indexed again. The run reads it as often as on
    Linux, under 3.5 times its length in all; without a stamp, once more for every such
    group (8.5 times here)."""
    d = s.board("reads", lambda d: bl.write_large_board(d, 3, 20000, [10000, 10000]))
    size = os.path.getsize(os.path.join(d, "USERS.DAT"))
    passes = bytes_read(s, d, "USERS.DAT") / size
    if passes > 3.5:
        raise AssertionError("the main user file was read %.2f times" % passes)
    return "read %.2f times its length" % passes


def case_files_made_for_the_run_alone(s: Suite):
    """The lock file and an undo journal are made with a security descriptor for their maker
    and the Administrators group alone: Wine, which keeps no access lists, gives such a file
    no access for other users (the Unix mode's last three bits)."""
    d = s.board("private")
    status, _, err = s.run(d, "--undo-log", "night.undo")
    if status != 0:
        raise AssertionError("run: %r %r" % (status, err))
    modes = {name: stat.S_IMODE(os.stat(os.path.join(d, name)).st_mode)
             for name in (LOCK_FILE, "night.undo")}
    for name, mode in modes.items():
        if mode & 0o007:
            raise AssertionError("%s has mode %o" % (name, mode))
    return ", ".join("%s %o" % kv for kv in sorted(modes.items()))


def undo_journal(board: str, entries) -> bytes:
    """A journal of one run of `board` whose entries are (path, device, inode, record,
    before, after), as anyone who can read a file could write one."""
    def item(mark, fields):
        body = mark + struct.pack("<I", len(fields) + 12) + fields
        return body + struct.pack("<I", zlib.crc32(body))

    def text(t):
        return struct.pack("<I", len(t)) + t
    data = b"USERMAINT UNDO\r\n" + struct.pack("<I", 2)
    data += item(b"UMJR", struct.pack("<HBBBBBB", 1991, 3, 14, 23, 0, 0, 0) + text(b"1.1")
                 + text(board.encode()))
    for path, device, inode, number, before, after in entries:
        data += item(b"UMJE", struct.pack("<I", 0) + text(path)
                     + struct.pack("<QQQI", device, inode, number, 128) + before + after)
    return data + item(b"UMJC", struct.pack("<Q", len(entries)))


def first_entry_device(journal: bytes) -> int:
    """The device (the volume's serial number) of the first entry of a journal."""
    at = journal.index(b"UMJE") + 12
    (length,) = struct.unpack_from("<I", journal, at)
    (device,) = struct.unpack_from("<Q", journal, at + 4 + length)
    return device


def case_undo_stays_in_its_board(s: Suite):
    """--undo gives back nothing outside the journal's board: an entry that climbs out by
    ".." and an absolute path elsewhere are refused before anything is written, though they
    name the file outside by its own identity; and a journal that other users may write to
    is refused (as its access list tells: Wine builds it from the Unix mode). Wine shows a
    Unix symbolic link as the file it names, not as a reparse point, so the refusal of a
    link is not tried here (the manual page's WINDOWS section says so)."""
    d = s.board("confined")
    status, _, err = s.run(d, "--undo-log", "night.undo")
    if status != 0:
        raise AssertionError("run: %r %r" % (status, err))
    device = first_entry_device(bl.get(d, "night.undo"))
    outside = os.path.join(s.root, "outside")
    os.makedirs(outside)
    line = b"outside record".ljust(128, b".")
    bl.put(outside, "VICTIM.DAT", line)
    inode = os.stat(os.path.join(outside, "VICTIM.DAT")).st_ino
    board = windows_path(d)
    forged = b"forged".ljust(128, b"#")
    notes = []
    for label, path in (("up and out", b"..\\outside\\VICTIM.DAT"),
                        ("absolute", windows_path(outside).encode() + b"\\VICTIM.DAT")):
        journal = os.path.join(s.root, "crafted.undo")
        with open(journal, "wb") as f:
            f.write(undo_journal(board, [(path, device, inode, 1, forged, line)]))
        before = without_lock(bl.tree_state(d))
        status, out, err = s.run(d, "--undo", windows_path(journal))
        if bl.get(outside, "VICTIM.DAT") != line:
            raise AssertionError("%s: the file outside was written" % label)
        if status != 2 or b"lies outside the board's directory" not in err:
            raise AssertionError("%s: %r %r %r" % (label, status, out, err))
        if without_lock(bl.tree_state(d)) != before:
            raise AssertionError("%s: the board changed" % label)
        notes.append(label)
    os.chmod(os.path.join(d, "night.undo"), 0o666)
    status, out, err = s.run(d, "--undo", "night.undo")
    if status != 2 or not err.endswith(b": its group or other users may write to it; nothing "
                                       b"was changed\n"):
        raise AssertionError("a journal others may write: %r %r %r" % (status, out, err))
    notes.append("a journal others may write")
    if os.geteuid() == 0:
        os.chmod(os.path.join(d, "night.undo"), 0o600)
        os.chown(os.path.join(d, "night.undo"), 65534, -1)
        status, out, err = s.run(d, "--undo", "night.undo")
        if status != 2 or b"who is neither root nor the board's owner" not in err:
            raise AssertionError("another user's journal: %r %r %r" % (status, out, err))
        notes.append("another user's journal")
    return "refused: " + ", ".join(notes)


# ------------------------------------------------------------- on a console (tmux)

def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", "usermaint-windows", *args], check=check,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def console_run(s: Suite, d: str, stop_at_bytes=None):
    """Runs usermaint.exe in a tmux window of 80x25, as on a console; with stop_at_bytes,
    Ctrl-C is typed once maint.log has grown by that much. Returns (exit status, the pane's
    rows)."""
    if shutil.which("tmux") is None:
        raise bl.Skip("tmux is not installed")
    command, env = bl.command(s.usermaint)
    status_file = os.path.join(d, "..", os.path.basename(d) + ".status")
    settings = " ".join("%s='%s'" % (k, env[k]) for k in
                        ("LD_PRELOAD", "FAKETIME", "FAKETIME_DONT_FAKE_MONOTONIC",
                         "FAKETIME_NO_CACHE", "WINEPREFIX", "WINEDEBUG") if k in env)
    shell = "cd '%s' && env %s TERM=xterm '%s'; echo $? > '%s'; sleep 600" % (
        d, settings, command[0], status_file)
    tmux("kill-server", check=False)
    tmux("new-session", "-d", "-x", "80", "-y", "25", shell)
    try:
        log_start = len(bl.get(d, "maint.log") or b"")
        deadline = time.time() + 120
        typed = False
        while not os.path.exists(status_file) and time.time() < deadline:
            if stop_at_bytes is not None and not typed:
                log = bl.get(d, "maint.log") or b""
                if len(log) - log_start >= stop_at_bytes:
                    tmux("send-keys", "C-c")
                    typed = True
            time.sleep(0.002)
        time.sleep(0.3)
        rows = tmux("capture-pane", "-p").stdout.decode("utf-8", "replace").split("\n")
        with open(status_file) as f:
            return int(f.read()), rows
    finally:
        tmux("kill-server", check=False)


def case_live_screen_on_a_console(s: Suite):
    """On a console the screen is drawn live through the console's terminal mode: at the
    end the pane shows the banner on rows 1-2, the last user updated on row 16 and the
    farewell on row 22, each in its place."""
    d = s.board("console")
    status, rows = console_run(s, d)
    if status != 0:
        raise AssertionError("exit status %r; pane %r" % (status, rows))
    if not rows[0].startswith("usermaint - BBS user file maintenance"):
        raise AssertionError("row 1 %r" % rows[0])
    if not rows[15].strip().startswith("Last user updated:"):
        raise AssertionError("row 16 %r" % rows[15])
    if rows[21].rstrip() != "Thank you for using this program":
        raise AssertionError("row 22 %r" % rows[21])
    return "rows 1, 16 and 22 in place"


def case_ctrl_c_on_a_console(s: Suite):
    """Ctrl-C typed during the purge stops the run at a record boundary: exit 130, every
    record before the one in hand done and the rest untouched, the log's lines whole."""
    d = s.large_board("ctrl-c", seed=9)
    reference = s.large_board("ctrl-c-reference", seed=9)
    before = user_files(d)
    old_log = bl.get(d, "maint.log")
    if s.run(reference)[0] != 0:
        raise AssertionError("the uninterrupted run failed")
    finished = user_files(reference)
    status, rows = console_run(s, d, stop_at_bytes=4000)
    if status != 130:
        raise AssertionError("exit status %r, not 130; pane %r" % (status, rows[-6:]))
    now = user_files(d)
    cut = bl.prefix_cut(now["USERS.DAT"], before["USERS.DAT"], finished["USERS.DAT"], True)
    if cut >= len(before["USERS.DAT"]) // bl.RECORD:
        raise AssertionError("the run was not stopped in the purge")
    for name in ("CONF_1.DAT", "CONF_2.DAT"):
        if now[name] != before[name]:
            raise AssertionError("%s changed after a stop in the purge" % name)
    log = bl.get(d, "maint.log")
    if not log.startswith(old_log) or not log.endswith(b"\r\n"):
        raise AssertionError("the log was not left in whole lines")
    status, out, err = s.run(d, "--check")
    if status != 0:
        raise AssertionError("the board is not sound after the stop: %r" % out[-300:])
    return "stopped after record %d of %d" % (cut, len(before["USERS.DAT"]) // bl.RECORD)


CASES = [
    case_option_table,
    case_sample_run_and_its_date,
    case_dry_run,
    case_lock,
    case_full_disk,
    case_file_held_against_writing,
    case_read_only_file,
    case_undo_after_kill,
    case_undo_removes_a_file_the_run_made,
    case_main_user_file_read_once_for_all_blanks,
    case_files_made_for_the_run_alone,
    case_undo_stays_in_its_board,
    case_live_screen_on_a_console,
    case_ctrl_c_on_a_console,
]


def main(argv) -> int:
    if len(argv) != 3:
        print(__doc__)
        return 64
    s = Suite(os.path.abspath(argv[1]), os.path.abspath(argv[2]))
    try:
        cases = [(c.__name__[len("case_"):], lambda c=c: c(s)) for c in CASES]
        return bl.run_cases(cases, "windows")
    finally:
        shutil.rmtree(s.root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
