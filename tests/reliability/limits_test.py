#!/usr/bin/env python3
"""Signals ignored by whoever started the run, and a file-size limit.

    limits_test.py BINARY

- under nohup, a SIGHUP sent during the run is ignored: the run ends normally, leaving
  every file as an undisturbed run does; likewise SIGTERM after trap '' TERM; an ordinary
  run still stops at SIGTERM (exit 143), so the signal does reach the run;
- a --json run stopped by SIGTERM still writes a whole document, which parses and tells
  of the signal, and `--json | head -c 100` runs to its end (exit 0, every file as an
  undisturbed run leaves it) with one line on standard error for the output refused;
- under a file-size limit (ulimit -f, set with setrlimit) that the log reaches during the
  purge: the run is not killed by SIGXFSZ but stops with error 61 on maint.log; the log
  holds whole lines only, the ones before the limit, and no record is blanked whose line is
  not in the log;
- under a limit that falls inside a record the purge must rewrite: the run stops with error
  61 on the main user file and the record stays whole as it was.
"""

from __future__ import annotations

import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402

LARGE = 32766
HEADER_BYTES = 111   # the four header lines with their CR LF
ENTRY_BYTES = 60     # an entry line of a placeholder at level 0, with its CR LF


def names(directory: str):
    return sorted(os.listdir(directory))


def board_files(directory: str) -> dict:
    return {name: bl.get(directory, name) for name in names(directory)}


class Cases:
    def __init__(self, binary: str, root: str):
        self.binary = binary
        self.root = root
        self.large = os.path.join(root, "large")
        bl.write_large_board(self.large, 23, LARGE, [LARGE] * 3)
        alone = os.path.join(root, "large-alone")
        bl.copy_board(self.large, alone)
        status, _, err = bl.run(binary, alone)
        if status != 0:
            raise AssertionError("a run alone failed: %r %r" % (status, err))
        self.finished = board_files(alone)

    def signal_during_run(self, name: str, prefix, signal_number: int, args=(), output=None):
        """Starts the run (with `args`) on a copy of the large board under `prefix`, sends the
        signal once the log shows the run at work, and returns (status, files) of a run that
        was still at work when the signal was sent; its standard output goes to the file
        `output`, when given."""
        d = os.path.join(self.root, name)
        for _ in range(10):
            bl.copy_board(self.large, d)
            command, env = bl.command(self.binary, prefix, args)
            out = open(output, "wb") if output else subprocess.DEVNULL
            process = subprocess.Popen(command, cwd=d, env=env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.PIPE)
            log = os.path.join(d, "maint.log")
            start = os.path.getsize(log)
            deadline = time.monotonic() + 30
            while os.path.getsize(log) < start + 2000 and process.poll() is None:
                if time.monotonic() > deadline:
                    break
                time.sleep(0.0005)
            running = process.poll() is None
            if running:
                process.send_signal(signal_number)
            process.communicate(timeout=300)
            if output:
                out.close()
            if running:
                return process.returncode, board_files(d)
        raise bl.Skip("every run ended before the signal could be sent")

    def check_undisturbed(self, status, files):
        if status != 0:
            raise AssertionError("the run ended with status %r" % status)
        if files != self.finished:
            bad = [n for n in set(files) | set(self.finished)
                   if files.get(n) != self.finished.get(n)]
            raise AssertionError("files differ from an undisturbed run: %r" % sorted(bad))

    def nohup(self):
        status, files = self.signal_during_run("nohup", ["nohup"], signal.SIGHUP)
        self.check_undisturbed(status, files)
        return "SIGHUP during the run ignored; exit 0, every file as an undisturbed run leaves it"

    def trap_term(self):
        shell = ["bash", "-c", "trap '' TERM; exec \"$0\" \"$@\""]
        status, files = self.signal_during_run("trap", shell, signal.SIGTERM)
        self.check_undisturbed(status, files)
        return "SIGTERM during the run ignored; exit 0, every file as an undisturbed run leaves it"

    def term_still_stops_an_ordinary_run(self):
        status, _ = self.signal_during_run("term", [], signal.SIGTERM)
        if status != 128 + signal.SIGTERM:
            raise AssertionError("status %r, not 143" % status)
        return "exit 143"

    def stopped_json_document_parses(self):
        output = os.path.join(self.root, "stopped.json")
        status, _ = self.signal_during_run("json", [], signal.SIGTERM, ["--json"], output)
        with open(output, "rb") as f:
            document = json.loads(f.read())  # raises on a document cut short
        outcome = document["outcome"]
        if status != 143 or outcome["exit_status"] != 143 or outcome["signal"] != 15:
            raise AssertionError("status %r, outcome %r" % (status, outcome))
        counts = document["counts"]
        told = (counts["purged"] + counts["demoted"] + counts["updated"] + counts["blanked"] +
                counts["left_as_board_changed"])
        if not document["changes"] or len(document["changes"]) != told:
            raise AssertionError("%d changes, the counts tell of %d" % (len(document["changes"]), told))
        return "exit 143; the document parses, its outcome signal 15, %d changes as counted" % told

    def json_into_head(self):
        d = os.path.join(self.root, "head")
        bl.copy_board(self.large, d)
        command, env = bl.command(self.binary, args=["--json"])
        script = '"$@" | head -c 100 >/dev/null; exit "${PIPESTATUS[0]}"'
        done = subprocess.run(["bash", "-c", script, "bash", *command], cwd=d, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=300)
        lines = done.stderr.decode(errors="replace").splitlines()
        if done.returncode != 0:
            raise AssertionError("status %r, stderr %r" % (done.returncode, lines))
        if len(lines) != 1 or not lines[0].startswith("usermaint: standard output: "):
            raise AssertionError("stderr %r, not one line about standard output" % lines)
        self.check_undisturbed(done.returncode, board_files(d))
        return "exit 0, one line on stderr, every file as an undisturbed run leaves it"

    def limited(self, d: str, limit: int):
        command, env = bl.command(self.binary)

        def set_limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        # subprocess gives the child SIGXFSZ's default action, which ends a process that
        # writes past the limit, as a shell's ulimit -f leaves it.
        done = subprocess.run(command, cwd=d, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                              preexec_fn=set_limit)
        return done.returncode, done.stdout, done.stderr

    def placeholder_board(self, name: str, old_log: bytes, log: str = "T") -> str:
        """A main user file of 700 records, the first 20 of them placeholders at level 0 (an
        entry line of 60 bytes each), the others users who stay."""
        d = os.path.join(self.root, name)
        os.makedirs(d)
        main = [bl.record("NEWUSER %02d" % k, 0, last_on="03-14-91 01:00") for k in range(20)]
        main += [bl.record("STAYS %d" % k, 10, last_on="03-10-91 10:00") for k in range(680)]
        bl.put(d, "USERS.DAT", b"".join(main))
        bl.put(d, "CONF_A.DAT", b"".join(bl.SMALL_CONF_A))
        bl.put(d, "config.dat", bl.config("USERS.DAT", ["CONF_A.DAT"], log=log))
        bl.put(d, "maint.log", old_log)
        return d

    def ulimit_reached_by_the_log(self):
        old_log = b"an earlier night\r\n" * 5000  # 90,000 bytes: the log is the first to pass
        d = self.placeholder_board("limit-log", old_log)
        original = board_files(d)
        # Room for the header and five entries and 20 bytes more: too little for a sixth
        # entry or for the first stop line (36 bytes).
        limit = len(old_log) + HEADER_BYTES + 5 * ENTRY_BYTES + 20
        status, out, err = self.limited(d, limit)
        if status < 0:
            raise AssertionError("the run was ended by signal %d" % -status)
        bl.check_stop_report(status, out, err, 61, "Disk full", "maint.log")
        log = bl.get(d, "maint.log")
        if not log.startswith(old_log) or len(log) > limit:
            raise AssertionError("the log's old text changed or it passed the limit")
        lines = bl.log_lines(log, len(old_log))  # raises when the last line is cut short
        entries = [line for line in lines if bl.is_entry(line)]
        if len(lines) != 9 or len(entries) != 5:
            raise AssertionError("%d lines, %d entries: %r" % (len(lines), len(entries), lines))
        # The lines of a block's purges are all written before any of its records: the sixth
        # was refused, so none of the five is blanked.
        if bl.get(d, "USERS.DAT") != original["USERS.DAT"]:
            raise AssertionError("the main user file changed, its block's lines not all written")
        if bl.get(d, "CONF_A.DAT") != original["CONF_A.DAT"]:
            raise AssertionError("the conference file changed")
        return "error 61 on maint.log: the header and 5 whole entries, no record blanked"

    def ulimit_inside_a_record(self):
        # The log off: its lines, written ahead of the records, would pass the limit first.
        d = self.placeholder_board("limit-record", b"", log="F")
        original = board_files(d)
        # The limit falls in the middle of record 3, the third placeholder to blank.
        limit = 2 * bl.RECORD + 64
        status, out, err = self.limited(d, limit)
        if status < 0:
            raise AssertionError("the run was ended by signal %d" % -status)
        bl.check_stop_report(status, out, err, 61, "Disk full", "USERS.DAT")
        main = bl.get(d, "USERS.DAT")
        if main != bl.BLANK_RECORD * 2 + original["USERS.DAT"][2 * bl.RECORD:]:
            raise AssertionError("record 3 is not whole as it was, or others changed")
        return "error 61 on USERS.DAT; records 1-2 blanked, record 3 whole as it was"


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__)
        return 64
    binary = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="usermaint-limits-")
    try:
        cases = Cases(binary, root)
        return bl.run_cases([
            ("nohup: SIGHUP stays ignored", cases.nohup),
            ("trap '' TERM: SIGTERM stays ignored", cases.trap_term),
            ("SIGTERM still stops an ordinary run", cases.term_still_stops_an_ordinary_run),
            ("a --json run stopped by SIGTERM gives a whole document",
             cases.stopped_json_document_parses),
            ("--json into head -c 100: the run goes on", cases.json_into_head),
            ("ulimit -f reached by the log", cases.ulimit_reached_by_the_log),
            ("ulimit -f inside a record", cases.ulimit_inside_a_record),
        ], "limits_test")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
