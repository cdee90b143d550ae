#!/usr/bin/env python3
"""Memory: the name index grows with the names it holds, and running out stops the run.

    memory_test.py BINARY

- a sparse main user file of 4 GiB (one record written 1 MiB past the end of a hole of
  4 GiB of zero bytes) under an address-space limit of 256 MiB (setrlimit RLIMIT_AS, as
  ulimit -v sets it): the run ends normally, the user of the far record is found for a
  conference, no byte is written into the hole, and the run's peak resident memory stays
  small, as its names are few;
- a main user file of 400,000 distinct names under a limit 16 MiB above what a run on a
  small board needs: the run stops with error 7 ("Out of memory") on the main user file,
  exit 2, the stop message on the screen and the two stop lines in maint.log, the purge
  complete and the conference file untouched;
- a dry run whose purges (400,000 placeholders, kept in memory) outgrow the same limit: it
  stops with error 7 naming the main user file, exit 2, and changes nothing on disk;
- an undo journal of nightly runs larger than the same limit: a run that appends to it,
  --check --undo-log (its line: the journal's bytes, runs and newest run) and --undo
  --dry-run all end normally under the limit, as the journal is read a block at a time;
  one damaged byte near its end refuses the undo whole, changing nothing.

Under a sanitizer, which reserves far more address space than any limit here, the limits
are left out: the sparse file is still run, the second case is skipped.
"""

from __future__ import annotations

import os
import resource
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402

MIB = 1 << 20
SPARSE_HOLE = 4 << 30
SPARSE_LIMIT = 256 * MIB
MANY_NAMES = 400_000
NAMES_LIMIT_ROOM = 16 * MIB
# Users who called a few days before the run and stay: the purge writes nothing.
STAYS = dict(sec_level=10, last_on="03-10-91 10:00")


def run_limited(binary: str, directory: str, limit, timeout: float = 300, args=()):
    """Runs the program in the board's directory under an address-space limit (None: no
    limit); returns (status, stdout, stderr)."""
    command, env = bl.command(binary, args=args)

    def set_limit():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    done = subprocess.run(command, cwd=directory, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                          preexec_fn=set_limit)
    return done.returncode, done.stdout, done.stderr


def carried(rec: bytes) -> bytes:
    """The fields a conference record takes from its user's main record: Field02, the
    level, the level date and Field05."""
    return rec[31:48] + rec[58:60] + rec[62:86]


class Cases:
    def __init__(self, binary: str, root: str):
        self.binary = binary
        self.root = root
        self.limits = not bl.sanitized(binary)
        self.least = None  # least_limit(), once found

    def sparse_main_user_file(self):
        d = os.path.join(self.root, "sparse")
        os.makedirs(d)
        far = bl.record("FAR AWAY", 42, "03-12-91 08:00", bl.RECENT, field02=b"far",
                        field05=b"past the hole")
        near = [bl.record("NEAR BY %d" % k, **STAYS) for k in range(10)]
        main = os.path.join(d, "USERS.DAT")
        with open(main, "wb") as f:
            f.write(b"".join(near))
            f.truncate(SPARSE_HOLE)
            f.seek(SPARSE_HOLE + MIB)
            f.write(far)
        far_number = (SPARSE_HOLE + MIB) // bl.RECORD + 1
        conference = [bl.record("FAR AWAY", 7), bl.record("NEAR BY 3", 7),
                      bl.record("NOWHERE", 7)]
        bl.put(d, "CONF_A.DAT", b"".join(conference))
        bl.put(d, "config.dat", bl.config("USERS.DAT", ["CONF_A.DAT"]))
        size = os.path.getsize(main)
        blocks = os.stat(main).st_blocks
        status, out, err = run_limited(self.binary, d, SPARSE_LIMIT if self.limits else None)
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
        if status != 0:
            raise AssertionError("exit status %r; stderr %r; screen %r"
                                 % (status, err[-300:], bl.screen_rows(out)[-8:]))
        if bl.screen_rows(out)[21] != "Thank you for using this program":
            raise AssertionError("the run did not end normally: %r" % bl.screen_rows(out))
        conf = bl.records(bl.get(d, "CONF_A.DAT"))
        if carried(conf[0]) != carried(far):
            raise AssertionError("the user of record %d was not found" % far_number)
        if carried(conf[1]) != carried(near[3]) or conf[2] != bl.BLANK_RECORD:
            raise AssertionError("the other conference records are wrong")
        if os.path.getsize(main) != size or os.stat(main).st_blocks != blocks:
            raise AssertionError("the main user file was written to")
        if peak > 64 * MIB:
            raise AssertionError("peak resident memory %d MiB" % (peak // MIB))
        return "a main user file of %d records (%.1f GiB) run %s; peak resident memory %d MiB" % (
            size // bl.RECORD, size / (1 << 30),
            "under a limit of %d MiB" % (SPARSE_LIMIT // MIB) if self.limits else "without a limit",
            peak // MIB)

    def least_limit(self) -> int:
        """The smallest address-space limit, in whole MiB, under which a run on a small
        board ends normally (found once)."""
        if self.least is not None:
            return self.least
        d = os.path.join(self.root, "probe")
        low, high = 1, 256  # a run fails under `low` MiB and succeeds under `high`
        while high - low > 1:
            middle = (low + high) // 2
            bl.write_small_board(d)
            status, _, _ = run_limited(self.binary, d, middle * MIB, timeout=60)
            if status == 0:
                high = middle
            else:
                low = middle
            shutil.rmtree(d)
        bl.write_small_board(d)
        status, _, err = run_limited(self.binary, d, high * MIB, timeout=60)
        if status != 0:
            raise AssertionError("a small board does not run under %d MiB: %r" % (high, err))
        self.least = high * MIB
        return self.least

    def names_beyond_the_limit(self):
        if not self.limits:
            raise bl.Skip("a sanitizer's address space allows no such limit")
        limit = self.least_limit() + NAMES_LIMIT_ROOM
        d = os.path.join(self.root, "names")
        os.makedirs(d)
        # Names, Field02 and Field05 that fill their fields: each name costs the index about
        # 90 bytes, 36 MB in all, twice the room the limit leaves.
        main = b"".join(
            bl.record("USER %026d" % k, field02=b"P%014d" % k, field05=b"C%023d" % k, **STAYS)
            for k in range(MANY_NAMES))
        bl.put(d, "USERS.DAT", main)
        conference = b"".join([bl.record("USER %026d" % 5, 7), bl.record("NOWHERE", 7)])
        bl.put(d, "CONF_A.DAT", conference)
        bl.put(d, "config.dat", bl.config("USERS.DAT", ["CONF_A.DAT"]))
        bl.put(d, "maint.log", bl.OLD_LOG)
        status, out, err = run_limited(self.binary, d, limit)
        if status < 0:
            raise AssertionError("the run was ended by signal %d; stderr %r" % (-status, err))
        bl.check_stop_report(status, out, err, 7, "Out of memory", "USERS.DAT")
        log = bl.get(d, "maint.log")
        lines = bl.log_lines(log, len(bl.OLD_LOG))
        stop = [b"Run stopped by error 7: Out of memory\r\n", b"File: USERS.DAT\r\n"]
        if lines[-2:] != stop or b"No users were deleted\r\n" not in lines:
            raise AssertionError("the log's new lines: %r" % lines)
        if bl.get(d, "USERS.DAT") != main or bl.get(d, "CONF_A.DAT") != conference:
            raise AssertionError("a user file changed")
        return "%d names under a limit of %d MiB: error 7, exit 2, the log's stop lines" % (
            MANY_NAMES, limit // MIB)

    def dry_run_purge_beyond_the_limit(self):
        if not self.limits:
            raise bl.Skip("a sanitizer's address space allows no such limit")
        limit = self.least_limit() + NAMES_LIMIT_ROOM
        d = os.path.join(self.root, "dry")
        os.makedirs(d)
        # 400,000 placeholders the purge blanks: a dry run keeps every byte it writes in
        # memory, 51 MB of them, three times the room the limit leaves. Logging is off, so
        # that the main user file's bytes are the only ones it keeps.
        main = bl.record("STAYS", **STAYS) + bl.record("NEWUSER", 0) * MANY_NAMES
        bl.put(d, "USERS.DAT", main)
        bl.put(d, "CONF_A.DAT", bl.record("STAYS", 7))
        bl.put(d, "config.dat", bl.config("USERS.DAT", ["CONF_A.DAT"], log="F"))
        bl.put(d, "maint.log", bl.OLD_LOG)
        before = bl.tree_state(d)
        command, env = bl.command(self.binary, args=["--dry-run"])

        def set_limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        done = subprocess.run(command, cwd=d, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300,
                              preexec_fn=set_limit)
        if done.returncode < 0:
            raise AssertionError("the run was ended by signal %d; stderr %r"
                                 % (-done.returncode, done.stderr))
        out = done.stdout
        if out.endswith(bl.DRY_RUN_LINE):
            out = out[:-len(bl.DRY_RUN_LINE)]
        bl.check_stop_report(done.returncode, out, done.stderr, 7, "Out of memory", "USERS.DAT")
        if bl.tree_state(d) != before:
            raise AssertionError("the dry run changed the board")
        return "%d purges in memory under a limit of %d MiB: error 7 on USERS.DAT" % (
            MANY_NAMES, limit // MIB)


    def journal_beyond_the_limit(self):
        if not self.limits:
            raise bl.Skip("a sanitizer's address space allows no such limit")
        limit = self.least_limit() + NAMES_LIMIT_ROOM
        d = os.path.join(self.root, "journal")
        bl.write_small_board(d)
        journal = os.path.join(self.root, "nightly.undo")
        status, _, err = run_limited(self.binary, d, None, args=["--undo-log", journal])
        if status != 0:
            raise AssertionError("the first run: exit %r, %r" % (status, err))
        # The same night's run over and over: every copy is a whole run of its own.
        data = bl.get(self.root, "nightly.undo")
        header, night = data[:20], data[20:]
        copies = (limit + 16 * MIB) // len(night) + 1
        with open(journal, "wb") as f:
            f.write(header + night * copies)
        size = os.path.getsize(journal)
        status, out, err = run_limited(self.binary, d, limit, args=["--check", "--undo-log",
                                                                     journal])
        line = ("Undo journal \"%s\": %s bytes, %s runs, newest not given back: the run of "
                % (journal, format(size, ","), format(copies, ","))).encode()
        # The check's text lines are wrapped at 80 columns: a line that goes on is indented.
        if status not in (0, 1) or line not in out.replace(b"\n    ", b" "):
            raise AssertionError("--check: exit %r, %r, %r" % (status, out[-400:], err))
        status, out, err = run_limited(self.binary, d, limit,
                                       args=["--undo", journal, "--dry-run"])
        if status != 0 or b"records to give back" not in out:
            raise AssertionError("--undo --dry-run: exit %r, %r, %r" % (status, out[-300:], err))
        status, out, err = run_limited(self.binary, d, limit, args=["--undo-log", journal])
        if status != 0:
            raise AssertionError("a run with the journal: exit %r, %r" % (status, err))
        # A byte of the last whole night's entries damaged: refused whole.
        size = os.path.getsize(journal)
        at = 20 + (copies - 1) * len(night) + len(night) // 2
        with open(journal, "r+b") as f:
            f.seek(at)
            byte = f.read(1)
            f.seek(at)
            f.write(bytes([byte[0] ^ 0x5A]))
        before = bl.tree_state(d)
        status, out, err = run_limited(self.binary, d, limit, args=["--undo", journal])
        if status != 2 or b"damaged entry at byte" not in err or b"nothing was changed" not in err:
            raise AssertionError("a damaged journal: exit %r, %r" % (status, err))
        if bl.tree_state(d) != before or os.path.getsize(journal) != size:
            raise AssertionError("the refused undo changed something")
        return "a journal of %d MiB (%d runs) under a limit of %d MiB" % (
            size // MIB, copies + 1, limit // MIB)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__)
        return 64
    binary = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="usermaint-memory-")
    try:
        cases = Cases(binary, root)
        return bl.run_cases([
            ("a sparse main user file of 4 GiB", cases.sparse_main_user_file),
            ("more names than memory for them", cases.names_beyond_the_limit),
            ("a dry run's purges beyond memory", cases.dry_run_purge_beyond_the_limit),
            ("an undo journal beyond memory", cases.journal_beyond_the_limit),
        ], "memory_test")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
