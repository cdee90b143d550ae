#!/usr/bin/env python3
"""Real file faults, without any seam: full and inode-less file systems, files the run may
not write or read, and paths that name the wrong kind of thing or lead nowhere.

    real_faults.py full_fs|access|paths BINARY

Each case runs the program on a small board and checks that the run stops with the right
error number and file on the screen and on standard error, exit status 2, that every user
file is finished, untouched, or (the one that failed) finished up to some record and
untouched after it, and that the log holds this run's lines so far, each whole, and the two
stop lines when it could take them.

Each case of the groups access and paths, and the read-only file system, first runs a dry
run (--dry-run) on a twin of the board spoilt the same way: it must meet the same error,
show the same screen followed by the dry-run line, and change nothing, not even a file's
modification time.

full_fs mounts small tmpfs file systems and needs root (or CAP_SYS_ADMIN); access runs the
program as a user other than root (nobody, through setpriv or runuser) when started as
root. A group that cannot run here exits 77, which CTest reports as skipped.
"""

from __future__ import annotations

import errno
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402

ORDER = ["USERS.DAT", "CONF_A.DAT", "CONF_B.DAT"]
DESCRIPTIONS = {52: "Bad file name or number", 61: "Disk full", 64: "Bad file name",
                67: "Too many files", 75: "Path/File access error", 76: "Path not found"}


class Fixture:
    def __init__(self, binary: str):
        self.binary = binary
        self.root = tempfile.mkdtemp(prefix="usermaint-faults-")
        os.chmod(self.root, 0o755)
        self.reference = {}  # board name -> files after an uninterrupted run

    def board_dir(self, name: str) -> str:
        path = os.path.join(self.root, name)
        os.makedirs(path)
        return path

    def finished(self, name: str, writer) -> dict:
        """The files of a board after an uninterrupted run, from a run on a scratch copy."""
        if name not in self.reference:
            d = self.board_dir("reference-" + name)
            writer(d)
            status, out, err = bl.run(self.binary, d)
            if status != 0:
                raise AssertionError("the uninterrupted run failed: %r %r" % (status, err))
            self.reference[name] = {f: bl.get(d, f) for f in ORDER + ["maint.log"]}
        return self.reference[name]

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def snapshot(d: str) -> dict:
    return {f: bl.get(d, f) for f in ORDER + ["maint.log"]}


def check_stopped(fx: Fixture, d: str, before: dict, finished: dict, status, out, err, *,
                  number: int, path: str, done=(), failing=None, log_open=True,
                  log_failed=False, prefix=None):
    """The checks every stopped run must pass (see the module text)."""
    bl.check_stop_report(status, out, err, number, DESCRIPTIONS[number], path)
    now = snapshot(d)
    for name in ORDER:
        if name in done:
            if now[name] != finished[name]:
                raise AssertionError("%s is not finished" % name)
        elif name == failing:
            bl.prefix_cut(now[name], before[name], finished[name], name == ORDER[0])
        elif now[name] != before[name]:
            raise AssertionError("%s was changed" % name)
    bl.check_files_in_order(now, before, finished, ORDER)
    if not log_open:
        if now["maint.log"] != before["maint.log"]:
            raise AssertionError("maint.log was changed although it was never open")
        return None
    stop = ["Run stopped by error %d: %s" % (number, DESCRIPTIONS[number]), "File: " + path]
    return bl.check_log(now["maint.log"], before["maint.log"] or b"", finished["maint.log"],
                        now["USERS.DAT"], before["USERS.DAT"], stop_lines=stop,
                        stop_lines_optional=log_failed)


# ---------------------------------------------------------------------------- full_fs

def mount_tmpfs(directory: str, options: str) -> None:
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", directory],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise bl.Skip("cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN): %s"
                      % done.stdout.decode(errors="replace").strip())


def unmount(directory: str) -> None:
    subprocess.run(["umount", directory], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def fill_space(directory: str) -> None:
    """Takes every free page of the file system, down to the last byte."""
    with open(os.path.join(directory, "filler"), "wb", buffering=0) as f:
        for size in (65536, 4096, 1):
            while True:
                try:
                    f.write(b"\xff" * size)
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    break
    if os.statvfs(directory).f_bavail != 0:
        raise AssertionError("the file system still has room")


def fill_inodes(directory: str) -> None:
    """Takes every free inode of the file system."""
    for i in range(100000):
        try:
            open(os.path.join(directory, "empty%d" % i), "wb").close()
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
            return
    raise AssertionError("the file system never ran out of inodes")


def on_tmpfs(fx: Fixture, name: str, options: str, body):
    d = fx.board_dir(name)
    mount_tmpfs(d, options)
    try:
        return body(d)
    finally:
        unmount(d)


def case_log_on_full_fs(fx: Fixture):
    """The log's next line needs a page the file system no longer has."""
    finished = fx.finished("small", bl.write_small_board)
    new_lines = bl.log_lines(finished["maint.log"], len(bl.OLD_LOG))
    # The old log is sized so the header and two entries fit in its last page and the third
    # entry (a user demoted, then purged) would cross into the next page.
    before_third = sum(len(line) for line in new_lines[:6])
    size = 4096 - before_third - len(new_lines[6]) // 2
    old_log = bl.OLD_LOG + b"x" * (size - len(bl.OLD_LOG) - 2) + b"\r\n"

    def body(d):
        bl.write_small_board(d)
        bl.put(d, "maint.log", old_log)
        fill_space(d)
        before = snapshot(d)
        status, out, err = bl.run(fx.binary, d)
        lines = check_stopped(fx, d, before, dict(finished, **{"maint.log": old_log + b"".join(
            new_lines)}), status, out, err, number=61, path="maint.log", failing="USERS.DAT",
            log_failed=True)
        if len(lines) != 6:
            raise AssertionError("%d lines of this run in the log, expected 6" % len(lines))
        # The block's lines come before any of its records: none is demoted or purged.
        if bl.get(d, "USERS.DAT") != before["USERS.DAT"]:
            raise AssertionError("a record was written although its block's lines were not")
        return "stopped at the third log entry, no record of its block written"
    return on_tmpfs(fx, "log-full", "size=64k,mode=0755", body)


def case_read_only_file_system(fx: Fixture):
    """A board on a file system mounted read-only: every file opens for reading alone, and
    the first write, the log's header, fails; a dry run meets the same."""

    def body(d):
        bl.write_small_board(d)
        bl.put_lock_file(d)  # a board run before: nothing could make it now
        done = subprocess.run(["mount", "-o", "remount,ro", d], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise bl.Skip("cannot remount read-only: %s" % done.stdout.decode(errors="replace"))
        before = bl.tree_state(d)
        dry = bl.run(fx.binary, d, args=["--dry-run"])
        status, out, err = bl.run(fx.binary, d)
        bl.check_stop_report(status, out, err, 75, DESCRIPTIONS[75], "maint.log")
        bl.check_dry_run(dry, (status, out, err), before, bl.tree_state(d))
        return None
    return on_tmpfs(fx, "read-only-fs", "size=256k,mode=0755", body)


def holed_conference() -> tuple:
    """Conference A with one page of records, a hole of one page (zero records, which the
    run blanks as users gone) and a last page of records."""
    first = (bl.SMALL_CONF_A * 6)[:32]
    last = bl.SMALL_CONF_A[:5]
    return b"".join(first), b"".join(last)


def write_holed_board(d: str, sparse: bool) -> None:
    bl.write_small_board(d)
    first, last = holed_conference()
    with open(os.path.join(d, "CONF_A.DAT"), "wb") as f:
        f.write(first)
        if sparse:
            f.seek(8192)
        else:
            f.write(b"\x00" * 4096)
        f.write(last)


def case_user_file_on_full_fs(fx: Fixture):
    """Rewriting records in place needs no room; the first record written into a hole does."""
    finished = fx.finished("holed", lambda d: write_holed_board(d, sparse=False))

    def body(d):
        write_holed_board(d, sparse=True)
        fill_space(d)
        before = snapshot(d)
        status, out, err = bl.run(fx.binary, d)
        check_stopped(fx, d, before, finished, status, out, err, number=61, path="CONF_A.DAT",
                      done=["USERS.DAT"], failing="CONF_A.DAT")
        cut = bl.prefix_cut(bl.get(d, "CONF_A.DAT"), before["CONF_A.DAT"],
                            finished["CONF_A.DAT"], False)
        if cut != 32:
            raise AssertionError("conference A finished up to record %d, expected 32" % cut)
        return "main user file finished in place, conference A stopped at record 33"
    return on_tmpfs(fx, "user-file-full", "size=64k,mode=0755", body)


def case_create_without_inodes(fx: Fixture):
    """A missing conference file cannot be created: no inode is left."""
    finished = fx.finished("small", bl.write_small_board)

    def body(d):
        bl.write_small_board(d)
        bl.put_lock_file(d)
        os.remove(os.path.join(d, "CONF_B.DAT"))
        fill_inodes(d)
        before = snapshot(d)
        status, out, err = bl.run(fx.binary, d)
        check_stopped(fx, d, before, dict(finished, **{"CONF_B.DAT": None}), status, out, err,
                      number=67, path="CONF_B.DAT", done=["USERS.DAT", "CONF_A.DAT"])
        if os.path.exists(os.path.join(d, "CONF_B.DAT")):
            raise AssertionError("CONF_B.DAT exists")
        return None
    return on_tmpfs(fx, "no-inodes", "size=256k,nr_inodes=32,mode=0755", body)


def case_log_created_without_inodes(fx: Fixture):
    finished = fx.finished("small", bl.write_small_board)

    def body(d):
        bl.write_small_board(d, log=False)
        bl.put_lock_file(d)
        fill_inodes(d)
        before = snapshot(d)
        status, out, err = bl.run(fx.binary, d)
        check_stopped(fx, d, before, finished, status, out, err, number=67, path="maint.log",
                      log_open=False)
        return None
    return on_tmpfs(fx, "no-inodes-log", "size=256k,nr_inodes=32,mode=0755", body)


# ---------------------------------------------------------------------------- access

def other_user_prefix() -> list:
    """How to run the program as a user without root's disregard for permission bits."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv"):
        probe = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
    elif shutil.which("runuser"):
        probe = ["runuser", "-u", "nobody", "--"]
    else:
        raise bl.Skip("running as root and neither setpriv nor runuser is there")
    if subprocess.run(probe + ["true"]).returncode != 0:
        raise bl.Skip("cannot switch to the user nobody")
    return probe


def other_user_ids() -> tuple:
    user = pwd.getpwnam("nobody")
    return user.pw_uid, user.pw_gid


def access_case(fx: Fixture, name: str, spoil, *, number, path, done=(), failing=None,
                log_open=True, log_failed=False, note=None):
    finished = fx.finished("small", bl.write_small_board)
    prefix = other_user_prefix()
    # The program is copied where the other user can reach it.
    binary = os.path.join(fx.root, "usermaint")
    if not os.path.exists(binary):
        shutil.copy2(fx.binary, binary)
        os.chmod(binary, 0o755)

    def prepare(d):
        bl.write_small_board(d)
        for f in os.listdir(d):
            os.chmod(os.path.join(d, f), 0o666)
        os.chmod(d, 0o777)
        # The lock file of a board run before by the user, which a directory closed to the
        # user (conference_not_creatable) keeps from being made now.
        bl.put_lock_file(d, other_user_ids() if prefix else None)
        spoil(d)

    twin = fx.board_dir(name + "-dry")
    prepare(twin)
    twin_before = bl.tree_state(twin)
    dry = bl.run(binary, twin, prefix=prefix, args=["--dry-run"])
    twin_after = bl.tree_state(twin)
    os.chmod(twin, 0o777)
    d = fx.board_dir(name)
    prepare(d)
    before = snapshot(d)
    status, out, err = bl.run(binary, d, prefix=prefix)
    os.chmod(d, 0o777)
    check_stopped(fx, d, before, finished, status, out, err, number=number, path=path, done=done,
                  failing=failing, log_open=log_open, log_failed=log_failed)
    bl.check_dry_run(dry, (status, out, err), twin_before, twin_after)
    return note


def chmod(name: str, mode: int):
    return lambda d: os.chmod(os.path.join(d, name), mode)


ACCESS_CASES = [
    # name, what is spoilt, the error, the file, finished files, the file stopped in
    ("read_only_conference", chmod("CONF_B.DAT", 0o444), 75, "CONF_B.DAT",
     ["USERS.DAT", "CONF_A.DAT"], None, {}),
    ("read_only_main_user_file", chmod("USERS.DAT", 0o444), 75, "USERS.DAT", [], None, {}),
    ("write_only_main_user_file", chmod("USERS.DAT", 0o222), 75, "USERS.DAT", [], None, {}),
    ("read_only_log", chmod("maint.log", 0o444), 75, "maint.log", [], None,
     {"log_failed": True}),
    ("unreadable_config", chmod("config.dat", 0o000), 75, "config.dat", [], None,
     {"log_open": False}),
    ("conference_not_creatable", lambda d: (os.remove(os.path.join(d, "CONF_B.DAT")),
                                            os.chmod(d, 0o555)),
     75, "CONF_B.DAT", ["USERS.DAT", "CONF_A.DAT"], None, {}),
]


# ---------------------------------------------------------------------------- paths

def make_dir(name: str):
    def spoil(d):
        os.remove(os.path.join(d, name)) if os.path.exists(os.path.join(d, name)) else None
        os.mkdir(os.path.join(d, name))
    return spoil


def with_conference_b(path: str):
    def spoil(d):
        bl.put(d, "config.dat", bl.config("USERS.DAT", ["CONF_A.DAT", path]))
    return spoil


def with_user_file(path: str):
    def spoil(d):
        bl.put(d, "config.dat", bl.config(path, ["CONF_A.DAT", "CONF_B.DAT"]))
    return spoil


def fifo_conference(d):
    os.mkfifo(os.path.join(d, "PIPE.DAT"))
    with_conference_b("PIPE.DAT")(d)


def make_fifo(name: str):
    def spoil(d):
        os.remove(os.path.join(d, name)) if os.path.exists(os.path.join(d, name)) else None
        os.mkfifo(os.path.join(d, name))
    return spoil


LONG_NAME = "N" * 300 + ".DAT"

PATH_CASES = [
    ("main_user_file_is_a_directory", make_dir("USERS.DAT"), 75, "USERS.DAT", [], {}),
    ("conference_is_a_directory", make_dir("CONF_B.DAT"), 75, "CONF_B.DAT",
     ["USERS.DAT", "CONF_A.DAT"], {}),
    ("log_is_a_directory", make_dir("maint.log"), 75, "maint.log", [], {"log_open": False}),
    ("config_is_a_directory", make_dir("config.dat"), 75, "config.dat", [], {"log_open": False}),
    # A named pipe must neither hang the run nor pass as an empty file.
    ("conference_is_a_fifo", fifo_conference, 75, "PIPE.DAT", ["USERS.DAT", "CONF_A.DAT"], {}),
    ("config_is_a_fifo", make_fifo("config.dat"), 75, "config.dat", [], {"log_open": False}),
    ("log_is_a_fifo", make_fifo("maint.log"), 75, "maint.log", [], {"log_open": False}),
    ("conference_is_a_device", with_conference_b("/dev/zero"), 75, "/dev/zero",
     ["USERS.DAT", "CONF_A.DAT"], {}),
    ("conference_in_missing_directory", with_conference_b("NODIR/CONF_B.DAT"), 76,
     "NODIR/CONF_B.DAT", ["USERS.DAT", "CONF_A.DAT"], {}),
    ("main_user_file_in_missing_directory", with_user_file("NODIR/USERS.DAT"), 76,
     "NODIR/USERS.DAT", [], {}),
    ("conference_under_a_file", with_conference_b("CONF_A.DAT/CONF_B.DAT"), 76,
     "CONF_A.DAT/CONF_B.DAT", ["USERS.DAT", "CONF_A.DAT"], {}),
    ("conference_name_too_long", with_conference_b(LONG_NAME), 64, LONG_NAME,
     ["USERS.DAT", "CONF_A.DAT"], {}),
    ("empty_conference_path", with_conference_b(""), 52, "", ["USERS.DAT", "CONF_A.DAT"], {}),
]


def path_case(fx: Fixture, name, spoil, number, path, done, options):
    finished = fx.finished("small", bl.write_small_board)
    twin = fx.board_dir(name + "-dry")
    bl.write_small_board(twin)
    spoil(twin)
    twin_before = bl.tree_state(twin)
    dry = bl.run(fx.binary, twin, timeout=30, args=["--dry-run"])
    twin_after = bl.tree_state(twin)
    d = fx.board_dir(name)
    bl.write_small_board(d)
    spoil(d)
    before = snapshot(d)
    # The board's lock file is the one file the run adds, beside a config.dat it found.
    entries = sorted(os.listdir(d) + ([bl.LOCK_FILE] if os.path.isfile(
        os.path.join(d, "config.dat")) else []))
    status, out, err = bl.run(fx.binary, d, timeout=30)
    check_stopped(fx, d, before, finished, status, out, err, number=number, path=path, done=done,
                  **options)
    if sorted(os.listdir(d)) != entries:
        raise AssertionError("the run left %r, expected %r" % (sorted(os.listdir(d)), entries))
    bl.check_dry_run(dry, (status, out, err), twin_before, twin_after)
    return None


def main(argv) -> int:
    if len(argv) != 3 or argv[1] not in ("full_fs", "access", "paths"):
        print(__doc__)
        return 2
    fx = Fixture(os.path.abspath(argv[2]))
    try:
        if argv[1] == "full_fs":
            cases = [("log_on_full_file_system", lambda: case_log_on_full_fs(fx)),
                     ("user_file_on_full_file_system", lambda: case_user_file_on_full_fs(fx)),
                     ("conference_created_without_inodes", lambda: case_create_without_inodes(fx)),
                     ("log_created_without_inodes", lambda: case_log_created_without_inodes(fx)),
                     ("read_only_file_system", lambda: case_read_only_file_system(fx))]
        elif argv[1] == "access":
            cases = [(name, (lambda n=name, s=spoil, num=num, p=path, dn=done, f=failing, o=opts:
                             access_case(fx, n, s, number=num, path=p, done=dn, failing=f, **o)))
                     for name, spoil, num, path, done, failing, opts in ACCESS_CASES]
        else:
            cases = [(name, (lambda n=name, s=spoil, num=num, p=path, dn=done, o=opts:
                             path_case(fx, n, s, num, p, dn, o)))
                     for name, spoil, num, path, done, opts in PATH_CASES]
        return bl.run_cases(cases, "real faults (%s)" % argv[1])
    finally:
        fx.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
