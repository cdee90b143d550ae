#!/usr/bin/env python3
"""The system crashes during a run: every record on disk has its log line and journal entry.

    crash_test.py BINARY [--seed S] [--rounds N] [--records R]

For each of ext4 and XFS, a file system is made on a loop device and mounted; then, N
times, a board of R main records and two conference files of R records is put on it and
flushed, and a run with the log on and an undo journal is started there. The run is
stopped (SIGSTOP) once the main user file shows its k-th blanked record, for a k drawn at
random, or at a random moment of the conference pass; while it is stopped another program
flushes every user file to the disk (as a backup tool or the board's own programs may), and
the file system is shut down without flushing anything else (EXT4_IOC_SHUTDOWN with
EXT4_GOING_FLAGS_NOLOGFLUSH, which XFS takes as XFS_IOC_GOINGDOWN, as `xfs_io -x -c
'shutdown'` does): what a power failure leaves. The run is killed, the file system mounted
again, and then:

- every record blanked in the main user file has its entry line in maint.log;
- every record of a user file that differs from the board as it was has an entry in the
  undo journal that wrote those bytes.

A run whose log lines and journal entries reach the disk only after the records they tell
of leaves blanked records without either. Needs root, loop devices, mkfs.ext4 and mkfs.xfs
(xfsprogs); exits 77 where they are missing.
"""

from __future__ import annotations

import argparse
import fcntl
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402

RECORD = bl.RECORD
ORDER = ["USERS.DAT", "CONF_1.DAT", "CONF_2.DAT"]
GOING_DOWN = 0x8004587D  # EXT4_IOC_SHUTDOWN, XFS_IOC_GOINGDOWN: _IOR('X', 125, __u32)
NO_LOG_FLUSH = 2  # EXT4_GOING_FLAGS_NOLOGFLUSH, XFS_FSOP_GOING_FLAGS_NOLOGFLUSH
JOURNAL = "nightly.undo"
IMAGE_BYTES = {"ext4": 64 << 20, "xfs": 320 << 20}  # XFS wants 300 MB at least


def sh(*args) -> str:
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), done.stdout.decode(errors="replace")))
    return done.stdout.decode()


class LoopFileSystem:
    """A file system of `kind` on a loop device over a sparse image, mounted at `mount`."""

    def __init__(self, kind: str, root: str):
        self.kind = kind
        self.image = os.path.join(root, kind + ".img")
        self.mount = os.path.join(root, kind)
        os.makedirs(self.mount)
        with open(self.image, "wb") as f:
            f.truncate(IMAGE_BYTES[kind])
        self.device = None
        try:
            self.device = sh("losetup", "--find", "--show", self.image).strip()
            mkfs = ["mkfs.ext4", "-q", "-F"] if kind == "ext4" else ["mkfs.xfs", "-q", "-f"]
            sh(*mkfs, self.device)
            self.attach()
        except (RuntimeError, FileNotFoundError) as error:
            self.close()
            raise bl.Skip("cannot make and mount %s on a loop device: %s" % (kind, error))

    def attach(self) -> None:
        sh("mount", self.device, self.mount)

    def shut_down(self) -> None:
        """Stops the file system at once, nothing more written: a power failure."""
        fd = os.open(self.mount, os.O_RDONLY)
        try:
            fcntl.ioctl(fd, GOING_DOWN, struct.pack("I", NO_LOG_FLUSH))
        finally:
            os.close(fd)

    def remount(self) -> None:
        sh("umount", self.mount)
        self.attach()

    def close(self) -> None:
        if self.device:
            subprocess.run(["umount", self.mount], stderr=subprocess.DEVNULL)
            subprocess.run(["losetup", "--detach", self.device], stderr=subprocess.DEVNULL)
            self.device = None


def journal_entries(data: bytes) -> list:
    """(path, record, after) of every entry of an undo journal that is whole and applied. In
    format 2 the entries lie among the other items (a run's header, a made file, a closing
    mark); format 1 has entries alone, without flags."""
    entries = []
    at = 20
    if data[:16] != b"USERMAINT UNDO\r\n" or data[16:20] not in (b"\x01\0\0\0", b"\x02\0\0\0"):
        return entries
    flagged = data[16] == 2
    while at + 8 <= len(data):
        mark = data[at:at + 4]
        length = struct.unpack_from("<I", data, at + 4)[0]
        if length < 8 or at + length > len(data):
            break  # a torn end
        if mark == b"UMJE":
            flags = struct.unpack_from("<I", data, at + 8)[0] if flagged else 0
            fields = at + (12 if flagged else 8)
            path_length = struct.unpack_from("<I", data, fields)[0]
            path = data[fields + 4:fields + 4 + path_length].decode(errors="replace")
            fixed = fields + 4 + path_length
            record = struct.unpack_from("<Q", data, fixed + 16)[0]
            after = data[fixed + 28 + RECORD:fixed + 28 + 2 * RECORD]
            if not flags & 1:
                entries.append((path, record, after))
        elif not flagged:
            break  # format 1 holds entries alone
        at += length
    return entries


def logged_names(log: bytes, old: bytes) -> set:
    lines = log[len(old):].split(b"\r\n")
    # The label is five characters up to entry 999, and grows by a digit after.
    return {line.split(b":  ", 1)[1][:31] for line in lines if bl.is_entry(line + b"\r\n")}


def check(board: str, original: dict) -> tuple:
    """The checks after the crash; returns (blanked, changed) counts."""
    now = {name: bl.get(board, name) or b"" for name in ORDER}
    log = bl.get(board, "maint.log") or b""
    if not log.startswith(bl.OLD_LOG):
        raise AssertionError("the old text of maint.log is gone")
    names = logged_names(log, bl.OLD_LOG)
    journal = journal_entries(bl.get(board, JOURNAL) or b"")
    written = {(path, record, after) for path, record, after in journal}
    blanked = changed = 0
    unjournalled, unlogged = [], []
    for name in ORDER:
        before, after = bl.records(original[name]), bl.records(now[name])
        for i, rec in enumerate(after):
            if i < len(before) and rec == before[i]:
                continue
            changed += 1
            if (name, i + 1, rec) not in written:
                unjournalled.append("%s #%d" % (name, i + 1))
            if name == ORDER[0] and rec == bl.BLANK_RECORD:
                blanked += 1
                if before[i][:31] not in names:
                    unlogged.append("%s #%d" % (name, i + 1))
    if unjournalled or unlogged:
        raise AssertionError("of %d records changed on disk, %d have no journal entry (%s), "
                             "and of %d blanked, %d no log line (%s)" % (
                                 changed, len(unjournalled), ", ".join(unjournalled[:3]),
                                 blanked, len(unlogged), ", ".join(unlogged[:3])))
    return blanked, changed


def blanks(path: str, original: list) -> int:
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return 0
    return sum(1 for i, r in enumerate(bl.records(data))
               if r == bl.BLANK_RECORD and i < len(original) and original[i] != bl.BLANK_RECORD)


def one_round(binary: str, fs: LoopFileSystem, pristine: str, rng, purges: int, n: int) -> str:
    board = os.path.join(fs.mount, "board%d" % n)
    bl.copy_board(pristine, board)
    os.sync()
    original = {name: bl.get(board, name) for name in ORDER}
    main_records = bl.records(original[ORDER[0]])
    in_purge = rng.random() < 0.7
    wanted = rng.randint(1, purges)
    command, env = bl.command(binary, args=["--undo-log", JOURNAL])
    process = subprocess.Popen(command, cwd=board, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        started = time.monotonic()
        if in_purge:
            while process.poll() is None and blanks(os.path.join(board, ORDER[0]),
                                                    main_records) < wanted:
                time.sleep(0.0005)
        else:
            while process.poll() is None and bl.get(board, ORDER[1]) == original[ORDER[1]]:
                time.sleep(0.0005)
            time.sleep(rng.uniform(0, 0.02))
        os.kill(process.pid, signal.SIGSTOP)
        bl.wait_stopped(process.pid)
        stopped_after = time.monotonic() - started
        # Another program flushes the user files; nothing else reaches the disk.
        for name in ORDER:
            fd = os.open(os.path.join(board, name), os.O_RDONLY)
            os.fsync(fd)
            os.close(fd)
        fs.shut_down()
    finally:
        process.kill()
        process.wait()
    fs.remount()
    blanked, changed = check(board, original)
    shutil.rmtree(board, ignore_errors=True)
    os.sync()
    return "%s round %d: stopped %s after %.3f s; %d records changed on disk, %d blanked" % (
        fs.kind, n + 1, "in the purge (at blank %d)" % wanted if in_purge else
        "in the conference pass", stopped_after, changed, blanked)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--records", type=int, default=20000)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 30)
    rng = random.Random(seed)
    binary = os.path.abspath(args.binary)
    if os.geteuid() != 0:
        print("crash_test: skipped: needs root to make and mount file systems")
        return 77
    for tool in ("losetup", "mkfs.ext4", "mkfs.xfs", "mount", "umount"):
        if not shutil.which(tool):
            print("crash_test: skipped: %s is not installed" % tool)
            return 77
    root = tempfile.mkdtemp(prefix="usermaint-crash-")
    failures = 0
    try:
        pristine = os.path.join(root, "pristine")
        bl.write_large_board(pristine, seed, args.records, [args.records] * 2)
        reference = os.path.join(root, "reference")
        bl.copy_board(pristine, reference)
        status, _, err = bl.run(binary, reference, timeout=300)
        if status != 0:
            print("FAIL: the uninterrupted run ended with %r: %r" % (status, err))
            return 1
        purges = blanks(os.path.join(reference, ORDER[0]),
                        bl.records(bl.get(pristine, ORDER[0])))
        for kind in ("ext4", "xfs"):
            try:
                fs = LoopFileSystem(kind, root)
            except bl.Skip as skip:
                print("crash_test: skipped: %s" % skip)
                return 77
            try:
                for n in range(args.rounds):
                    try:
                        print(one_round(binary, fs, pristine, rng, purges, n))
                    except AssertionError as error:
                        failures += 1
                        print("FAIL  %s round %d: %s" % (kind, n + 1, error))
            finally:
                fs.close()
        print("crash_test: %d rounds on each of ext4 and XFS, %d failed; seed %d"
              % (args.rounds, failures, seed))
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
