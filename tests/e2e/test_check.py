#!/usr/bin/env python3
"""--check through the built program, and the JSON documents followed back to the files.

Usage: test_check.py PATH-TO-usermaint [unittest options]

A table of boards, one for each finding: --check's exit status and the finding's line, no
entry of the board changed (bytes, size, modification time), and for a stop the real run
on a twin board stopping with the error number and file the check named. Run as root, the
boards of the findings about access belong to the user nobody, whose identity a run as root
takes, with the file concerned root's; otherwise the file's modes refuse the access.

Then a board of hostile names and paths (line feeds, carriage returns, escapes, zero bytes,
bytes 128 to 255, bytes that are no UTF-8): from the run's JSON document and the check's, a
program opens every file named, from the board's directory, and finds every changed
record's bytes before and after the run.
"""

import json
import os
import pwd
import struct
import subprocess
import unittest

import e2e_support
from boardkit import level_date
from e2e_support import BLANK_RECORD, BoardTest, config, main, record

MOMENT = "1991-04-15 10:00:00"
MANUAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", "usermaint.8")
ROOT = os.geteuid() == 0


def board_config(count=2, paths=("CONF1.DAT", "CONF2.DAT"), user_file="USERS.DAT", idle=30,
                 log="T"):
    """Count, MaxIdleDays, UpperLevel 100, LowerLevel 10, LogSwitch, LevelDays 30,
    ExpiredLevel 5, UserFile, then conference paths."""
    return config(count, idle, 100, 10, log, 30, 5, user_file, *paths)


def base_board():
    """A user who stays, one idle for long, one whose raised level ran out; two conference
    files, each with one user found, the first also with one gone."""
    return {
        "config.dat": board_config(),
        "USERS.DAT": record(name="ANN", sec_level=20, last_on="04-10-91 10:00")
        + record(name="IDLE", sec_level=20, last_on="01-01-90 10:00")
        + record(name="RAISED", sec_level=150, last_on="04-10-91 10:00",
                 level_date=level_date(1990, 1, 1)),
        "CONF1.DAT": record(name="ANN", sec_level=3) + record(name="GONE", sec_level=2),
        "CONF2.DAT": record(name="RAISED", sec_level=3),
    }


def unwrapped(text):
    """The lines of --check's text as it makes them, before it breaks them to fit 80 columns:
    a line that begins with four blanks or more goes on with the line before it."""
    lines = []
    for line in text.split("\n"):
        if line.startswith("    ") and lines:
            lines[-1] += " " + line.lstrip(" ")
        else:
            lines.append(line)
    return lines


def run(directory, args, zone="UTC"):
    """The binary in the directory at MOMENT in the time zone, its output captured."""
    environment = dict(os.environ, TZ=zone)
    return e2e_support.Run(subprocess.run(
        e2e_support.faketime_command(MOMENT, args), cwd=directory, stdin=subprocess.DEVNULL,
        capture_output=True, timeout=30, env=environment))


def state(directory):
    """Every entry below the directory: kind, bytes, mode, owner, modification time."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(os.fsencode(directory)):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            st = os.lstat(full)
            data = None
            if os.path.isfile(full) and not os.path.islink(full):
                with open(full, "rb") as f:
                    data = f.read()
            out[os.path.relpath(full, os.fsencode(directory))] = (
                data, st.st_mode, st.st_uid, st.st_size, st.st_mtime_ns)
    return out


def owned_by_nobody(directory, roots=(), root_modes=None):
    """The board becomes nobody's, but for the entries `roots`, which stay root's with the
    modes given; without root's rights, the modes alone refuse the access."""
    root_modes = root_modes or {}
    if ROOT:
        nobody = pwd.getpwnam("nobody")
        os.chmod(directory, 0o755)
        for dirpath, dirnames, filenames in os.walk(directory):
            for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
                if os.path.relpath(name, directory) not in roots:
                    os.lchown(name, nobody.pw_uid, nobody.pw_gid)
    for name, mode in root_modes.items():
        os.chmod(os.path.join(directory, name), mode)


def manual_findings():
    """(finding, status) of every row of the manual page's table of findings."""
    with open(MANUAL, encoding="utf-8") as f:
        page = f.read()
    section = page[page.index(".SH CHECKING A BOARD\n"):]
    table = section[section.index(".TS\n"):section.index(".TE\n")]
    rows = set()
    for line in table.split("\n"):
        cells = line.split("\t")
        if len(cells) == 3 and cells[1] in ("stop", "warning"):
            rows.add((cells[0].replace("\\-", "-"), cells[1]))
    return rows


def no_change(board):
    return board


def change(**files):
    def apply(board):
        board.update(files)
        return board
    return apply


class CheckTableTest(BoardTest):
    """One board per finding."""

    CASES = [
        # label, board change, setup of the directory, status, finding, line
        ("nothing to find", no_change, None, 0, None,
         "check: no warnings; a run would start cleanly"),
        ("config.dat missing", lambda b: {k: v for k, v in b.items() if k != "config.dat"},
         None, 2, "config-missing",
         "check: no warnings; a run would end at its start, changing nothing, with the message "
         "\"No configuration file found.  Please run the TALDORIN\" \"program to create a "
         "configuration file.\""),
        ("config.dat of five items", change(**{"config.dat": config(1, 30, 100, 5, "T")}), None,
         2, "config-short",
         "stop: config.dat ends before item 6 (LevelDays): a run shows the message \"Your "
         "configuration file is corrupted,  Please run the\" \"TALDORIN program to create a "
         "new configuration file\" and ends at its start, changing nothing"),
        ("a number out of range", change(**{"config.dat": config(0, 99999)}), None, 2,
         "config-number", "config.dat item 2 (MaxIdleDays): error 6 (Overflow)"),
        ("line feeds without carriage returns",
         change(**{"config.dat": board_config().replace(b"\r\n", b"\n")}), None, 2,
         "line-feeds-alone",
         "warning: config.dat ends 10 lines with a line feed alone, which ends no item, so the "
         "reader takes other items than its lines; save config.dat with CR LF line ends"),
        ("a UTF-8 byte-order mark", change(**{"config.dat": b"\xef\xbb\xbf" + board_config()}),
         None, 1, "byte-order-mark", "ConferenceCount  0: no conference file is read"),
        # The items after it move by one: the main user file is "5", missing, beside conference
        # records.
        ("a word after a number",
         change(**{"config.dat": board_config().replace(b"\r\n30\r\n", b"\r\n30 days\r\n", 1)}),
         None, 2, "split-item",
         "warning: item 2 (MaxIdleDays) \"30\" is followed on its line by \"days\", which the "
         "reader takes as item 3 (UpperLevel): every item after it moves by one"),
        ("a path with a tab kept",
         change(**{"config.dat": board_config(paths=("CONF1.DAT\t", "CONF2.DAT"))}), None, 1,
         "blanks-after-path",
         "warning: ConferenceFile 1 \"CONF1.DAT\\t\" ends in blanks or tabs that the run keeps "
         "as part of the path, so it opens (or creates) a file of that name; remove them, or "
         "put the path in double quotes if they are meant"),
        ("more conferences than paths",
         change(**{"config.dat": board_config(count=3)}), None, 2, "too-few-paths",
         "check: no warnings; a run would end after the purge and conference files 1 to 2 with "
         "the message \"Your configuration file is corrupted,  Please run the\" \"TALDORIN "
         "program to create a new configuration file\""),
        ("a conference file in a missing directory",
         change(**{"config.dat": board_config(paths=("CONF1.DAT", "nodir/C.DAT"))}), None, 2,
         "path-unusable",
         "stop: ConferenceFile 2 \"nodir/C.DAT\": its directory is missing: a run stops with "
         "error 76 (Path not found) after the purge and conference files 1 to 1"),
        ("an empty main user file path", change(**{"config.dat": board_config(user_file="")}),
         None, 2, "path-unusable",
         "check: no warnings; a run would stop with error 52 (Bad file name or number), file "
         "\"\""),
        ("a directory as a conference file",
         change(**{"config.dat": board_config(paths=("CONF1.DAT", "SUB")), "SUB": None}), None,
         2, "not-a-file",
         "stop: ConferenceFile 2 \"SUB\": a directory, a device or a pipe, not a regular file: a "
         "run stops with error 75 (Path/File access error) after the purge and conference "
         "files 1 to 1"),
        ("a device as the main user file",
         change(**{"config.dat": board_config(user_file="/dev/null")}), None, 2, "not-a-file",
         "check: no warnings; a run would stop with error 75 (Path/File access error), file "
         "\"/dev/null\""),
        ("a conference file that cannot be read", no_change,
         lambda d: owned_by_nobody(d, roots=("CONF1.DAT",), root_modes={"CONF1.DAT": 0o600}),
         2, "cannot-read",
         "check: no warnings; a run would stop with error 75 (Path/File access error), file "
         "\"CONF1.DAT\""),
        ("a conference file with a change that cannot be written", no_change,
         lambda d: owned_by_nobody(d, roots=("CONF2.DAT",), root_modes={"CONF2.DAT": 0o444}),
         2, "cannot-write",
         "check: no warnings; a run would stop with error 75 (Path/File access error), file "
         "\"CONF2.DAT\""),
        ("a read-only conference file already in line",
         change(**{"CONF2.DAT": record(name="ANN", sec_level=20)}),
         lambda d: owned_by_nobody(d, roots=("CONF2.DAT",), root_modes={"CONF2.DAT": 0o444}),
         1, "access-not-met", "check: 1 warning; a run would start cleanly"),
        ("a conference file that cannot be created",
         change(**{"config.dat": board_config(paths=("CONF1.DAT", "RO/NEW.DAT")), "RO": None}),
         lambda d: owned_by_nobody(d, roots=("RO",), root_modes={"RO": 0o555}), 2,
         "cannot-create",
         "check: no warnings; a run would stop with error 75 (Path/File access error), file "
         "\"RO/NEW.DAT\""),
        ("a misspelt main user file", change(**{"config.dat": board_config(user_file="USRS.DAT")}),
         None, 2, "main-file-empty",
         "stop: UserFile \"USRS.DAT\" holds no records while ConferenceFile 1 \"CONF1.DAT\" "
         "holds named records: a run stops with error 53 (File not found) at the first of them, "
         "after the purge, before it blanks any"),
        ("a level date 90 years from today",
         lambda b: dict(b, **{"USERS.DAT": b["USERS.DAT"] + record(
             name="FAR", sec_level=150, last_on="04-10-91 10:00",
             level_date=level_date(2090, 1, 1))}),
         None, 2, "run-error",
         "check: no warnings; a run would stop with error 6 (Overflow), file \"USERS.DAT\""),
        ("most of a conference file blanked",
         change(**{"CONF1.DAT": record(name="GONE") + record(name="LOST")}), None, 1,
         "blank-share",
         "warning: ConferenceFile 1 \"CONF1.DAT\": a run blanks 2 of its 2 named records, more "
         "than half, as their users are not in the main user file: is UserFile \"USERS.DAT\" "
         "the board's main user file?"),
        ("a missing main user file, no conference",
         change(**{"config.dat": board_config(count=0, user_file="NEW.DAT")}), None, 1,
         "main-file-missing",
         "warning: UserFile \"NEW.DAT\" is missing: the run creates it empty and purges no one; "
         "is the UserFile item of config.dat the board's main user file?"),
        ("a partial last record",
         change(**{"CONF2.DAT": record(name="RAISED", sec_level=3) + b"x" * 70}), None, 1,
         "partial-record",
         "warning: ConferenceFile 2 \"CONF2.DAT\" is not a whole number of records: the last 70 "
         "bytes count as record 2, read with zero bytes after them; a change to it makes the "
         "file whole"),
        ("two paths to one file", change(**{"config.dat": board_config(paths=("CONF1.DAT",
                                                                              "./CONF1.DAT"))}),
         None, 1, "same-file",
         "warning: ConferenceFile 2 \"./CONF1.DAT\" is the same file as ConferenceFile 1 "
         "\"CONF1.DAT\""),
        ("a switch meant as T", change(**{"config.dat": board_config(log="yes")}), None, 1,
         "log-switch-not-t", "warning: LogSwitch \"yes\" is not exactly \"T\": nothing is logged"),
    ]

    def test_each_finding(self):
        seen = set()
        for label, change_board, setup, status, finding, line in self.CASES:
            with self.subTest(label):
                files = change_board(base_board())
                d, twin = self.fresh_dir(files), self.fresh_dir(files)
                for directory in (d, twin):
                    if setup:
                        setup(directory)
                before = state(d)
                text = run(d, ["--check"])
                document = run(d, ["--check", "--json"])
                self.assertEqual(state(d), before, "the check changed the board")
                self.assertEqual(text.status, status, text.stdout.decode())
                self.assertEqual(text.stderr, b"")
                self.assertEqual(document.status, status)
                lines = unwrapped(text.stdout.decode())
                self.assertIn(line, lines, text.stdout.decode())
                doc = json.loads(document.stdout)
                ids = [f["id"] for f in doc["findings"]]
                seen |= {(f["id"], f["status"]) for f in doc["findings"]}
                if finding is None:
                    self.assertEqual(ids, [])
                else:
                    self.assertIn(finding, ids)
                if setup and ROOT:
                    self.assertIn("Run as root, usermaint takes the identity of the board "
                                  "directory's owner, user nobody (%d): every access below is "
                                  "that user's"
                                  % pwd.getpwnam("nobody").pw_uid, lines)
                # The real run on the twin board stops as foretold, or goes through.
                real = run(twin, ["--json"])
                error = json.loads(real.stdout)["outcome"]["error"]
                stop = doc["verdict"]["stop"]
                if stop is None:
                    self.assertEqual(real.status, 0, real.stderr)
                else:
                    self.assertNotEqual(real.status, 0)
                    self.assertEqual((stop["number"], stop["file_hex"]),
                                     (error["number"], error["file_hex"]))

        # Every finding met is in the manual page's table with its status, and every row of
        # the table is a finding the check's sources make.
        self.assertEqual(seen - manual_findings(), set())
        sources = ""
        check_room = os.path.join(os.path.dirname(MANUAL), "..", "src", "check")
        for name in sorted(os.listdir(check_room)):
            if name.endswith(".cc") and not name.endswith("_test.cc"):
                with open(os.path.join(check_room, name)) as f:
                    sources += f.read()
        for finding, _ in manual_findings():
            self.assertIn('"%s"' % finding, sources)

    def test_the_misspelt_main_user_file_the_check_foretells_is_made_by_the_run_alone(self):
        files = dict(base_board(), **{"config.dat": board_config(user_file="USRS.DAT")})
        d = self.fresh_dir(files)
        run(d, ["--check"])
        self.assertFalse(os.path.exists(os.path.join(d, "USRS.DAT")))
        self.assertEqual(run(d, []).status, 2)
        self.assertTrue(os.path.exists(os.path.join(d, "USRS.DAT")))


@unittest.skipUnless(ROOT, "the owner rule applies to a run as root")
class OwnerNamedTest(BoardTest):
    def test_the_owner_named_is_the_one_whose_identity_the_run_takes(self):
        nobody = pwd.getpwnam("nobody")
        # The directory first: a board directory of nobody's with a config.dat of root's.
        d = self.fresh_dir({"config.dat": board_config(count=0), "USERS.DAT": b""})
        os.lchown(d, nobody.pw_uid, nobody.pw_gid)
        for name in os.listdir(d):
            os.lchown(os.path.join(d, name), nobody.pw_uid, nobody.pw_gid)
        os.lchown(os.path.join(d, "config.dat"), 0, 0)
        lines = unwrapped(run(d, ["--check"]).stdout.decode())
        self.assertEqual(lines[0], "Run as root, usermaint takes the identity of the board "
                         "directory's owner, user nobody (%d): every access below is that "
                         "user's" % nobody.pw_uid)
        # Then config.dat: a directory of root's, not open to others, with a config.dat of
        # nobody's.
        d = self.fresh_dir({"config.dat": board_config(count=0), "USERS.DAT": b""})
        os.chmod(d, 0o755)
        for name in os.listdir(d):
            os.lchown(os.path.join(d, name), nobody.pw_uid, nobody.pw_gid)
        lines = unwrapped(run(d, ["--check"]).stdout.decode())
        self.assertEqual(lines[0], "Run as root, usermaint takes the identity of config.dat's "
                         "owner, user nobody (%d): every access below is that user's"
                         % nobody.pw_uid)


class WrappedTextTest(BoardTest):
    def test_every_line_fits_80_columns_and_the_json_keeps_them_whole(self):
        # Line ends of a line feed alone, a long path, a word after a number: long findings
        # and details, and a conference row with a long path.
        long_path = "conferences/" + "the-conference-of-the-week-" * 3 + "A.DAT"
        boards = [
            board_config().replace(b"\r\n", b"\n"),
            board_config(paths=(long_path, "CONF2.DAT")).replace(b"\r\n30\r\n", b"\r\n30 days\r\n", 1),
        ]
        for text in boards:
            with self.subTest(text=text):
                b = base_board()
                b["config.dat"] = text
                d = self.fresh_dir(b)
                shown = run(d, ["--check"]).stdout.decode()
                lines = shown.split("\n")[:-1]
                self.assertTrue(any(line.startswith("    ") for line in lines), shown)
                for line in lines:
                    # a single word longer than the room stays whole
                    self.assertTrue(len(line) <= 80 or " " not in line.strip(), line)
                whole = unwrapped(shown)
                doc = json.loads(run(d, ["--check", "--json"]).stdout)
                for finding in doc["findings"]:
                    self.assertIn(finding["status"] + ": " + finding["text"], whole)
                    for detail in finding.get("details", []):
                        self.assertIn("  " + detail, whole)


class ChartTest(BoardTest):
    def test_the_bars_hold_every_record_and_the_cut_is_marked(self):
        users = b"".join(record(name="U%d" % i, sec_level=20, last_on=day)
                         for i, day in enumerate(["04-14-91 10:00", "04-01-91 10:00",
                                                  "01-01-91 10:00", "01-01-90 10:00",
                                                  "01-01-88 10:00", "01-01-80 10:00",
                                                  "99-99-99 99:99"]))
        d = self.fresh_dir({"config.dat": board_config(count=0), "USERS.DAT": users})
        out = unwrapped(run(d, ["--check"]).stdout.decode())
        start = out.index("Last calls in \"USERS.DAT\", 7 records, by idle days on 04-15-1991:")
        rows = out[start + 1:start + 11]
        cut = [r for r in rows if r.startswith("  -- MaxIdleDays 30: a run purges ")]
        self.assertEqual(len(cut), 1)
        self.assertTrue(all(len(r) <= 80 for r in rows), rows)
        counts = [int(r[18:27].replace(",", "")) for r in rows if r not in cut]
        self.assertEqual(sum(counts), 7)
        # The cut lies between 8-30 days and 31-90 days.
        self.assertTrue(rows[rows.index(cut[0]) - 1].startswith("  8-30 days"))
        self.assertTrue(rows[rows.index(cut[0]) + 1].startswith("  31-90 days"))
        document = json.loads(run(d, ["--check", "--json"]).stdout)
        glance = document["glance"]
        self.assertEqual(sum(r["records"] for r in glance["last_call"]), 7)
        # By the run's own count every earlier year's call is 469 days old on day 105.
        self.assertEqual([r["records"] for r in glance["last_call"]],
                         [1, 1, 0, 1, 0, 3, 0, 1, 0])
        self.assertEqual(out[start + 11], "  A call of an earlier year counts the rest of "
                         "that year and this year's days.")


class UndoJournalTest(BoardTest):
    """--check --undo-log=FILE: the journal a run would append to, in one line and the
    member `journal`, read and never changed; one a run would refuse is the first stop."""

    def test_the_journal_line_and_member(self):
        d = self.fresh_dir(base_board())
        journal = os.path.join(self.fresh_dir(), "nightly.undo")
        text = unwrapped(run(d, ["--check", "--undo-log", journal]).stdout.decode())
        self.assertIn('Undo journal "%s": none yet; a run makes it' % journal, text)
        self.assertFalse(os.path.exists(journal), "the check made the journal")
        for _ in range(2):
            self.assertEqual(run(d, ["--undo-log", journal]).status, 0)
        size = os.path.getsize(journal)
        before = state(os.path.dirname(journal))
        done = run(d, ["--check", "--undo-log", journal])
        self.assertIn('Undo journal "%s": %s bytes, 2 runs, newest not given back: the run of '
                      "1991-04-15 10:00:00" % (journal, format(size, ",")),
                      unwrapped(done.stdout.decode()))
        doc = json.loads(run(d, ["--check", "--json", "--undo-log", journal]).stdout)
        self.assertEqual(doc["journal"], {
            "path": journal, "path_hex": journal.encode().hex(), "exists": True,
            "bytes": size, "runs": 2, "newest_not_given_back": doc["journal"]
            ["newest_not_given_back"], "problem": None})
        self.assertTrue(doc["journal"]["newest_not_given_back"].startswith("1991-04-15T10:00:00"))
        self.assertEqual(state(os.path.dirname(journal)), before, "the check changed the journal")
        self.assertNotIn("journal", json.loads(run(d, ["--check", "--json"]).stdout))

        # Both nights given back: none is left.
        for _ in range(2):
            self.assertEqual(run(d, ["--undo", journal]).status, 0)
        self.assertIn(", 2 runs, newest not given back: none",
                      "\n".join(unwrapped(run(d, ["--check", "--undo-log", journal]).stdout.decode())))

        # A damaged byte late in the journal: the first stop, as the run refuses it.
        with open(journal, "r+b") as f:
            f.seek(size - 200)
            byte = f.read(1)
            f.seek(size - 200)
            f.write(bytes([byte[0] ^ 0x5A]))
        done = run(d, ["--check", "--undo-log", journal])
        self.assertEqual(done.status, 2)
        lines = unwrapped(done.stdout.decode())
        damage = [line for line in lines if line.startswith('Undo journal "%s": damaged entry at '
                                                            "byte " % journal)]
        self.assertEqual(len(damage), 1, lines)
        self.assertIn("check: no warnings; a run with this undo journal would end at its start, "
                      "changing nothing", lines)
        doc = json.loads(run(d, ["--check", "--json", "--undo-log", journal]).stdout)
        self.assertEqual(doc["verdict"]["stop"]["id"], "undo-journal")
        self.assertIsNone(doc["verdict"]["stop"]["number"])
        self.assertTrue(doc["journal"]["problem"].startswith("damaged entry at byte "))
        real = run(d, ["--undo-log", journal])
        self.assertEqual(real.status, 2)
        self.assertIn(b"damaged entry at byte", real.stderr)


def hostile_board():
    """Paths with line feeds, carriage returns, escapes, bytes 128 to 255 and bytes that are
    no UTF-8; names with zero bytes besides."""
    user_path = b"U\n\r\x1b[31m\xe9\xff.DAT"        # no UTF-8
    conference_path = "C\u00e9\n\r\x1b]0;x\x07.DAT".encode()  # UTF-8
    second_path = b"D\x80\x9b2J.DAT"                # no UTF-8
    names = [b"NEWUSER\n\x00\x1b[2J", b"\x00ZERO\rFIRST", b"HIGH\xe9\xff\x80\x9b",
             b"RAISED\x1b]0;t\x07", b"PLAIN"]
    main_file = (record(name=names[0], sec_level=0, last_on="04-13-91 22:10")
                 + record(name=names[1], sec_level=20, last_on="01-01-90 10:00")
                 + record(name=names[2], sec_level=20, last_on="04-10-91 10:00",
                          field02="F02\x1b", field05="F05\n")
                 + record(name=names[3], sec_level=150, last_on="04-10-91 10:00",
                          level_date=level_date(1990, 1, 1))
                 + record(name=names[4], sec_level=20, last_on="04-10-91 10:00"))
    files = {
        "config.dat": config(2, 30, 100, 10, "T", 30, 5, b'"' + user_path + b'"',
                             b'"' + conference_path + b'"', b'"' + second_path + b'"'),
        user_path: main_file,
        conference_path: record(name=names[2], sec_level=1) + record(name=names[1], sec_level=1)
        + record(name=names[3], sec_level=1) + record(name=b"GONE\x00\xff", sec_level=1),
        second_path: record(name=names[4], sec_level=1) + record(name=names[0], sec_level=1),
    }
    return files


def record_at(path, number):
    with open(path, "rb") as f:
        f.seek((number - 1) * 128)
        return f.read(128)


def utf8_or_none(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


def path_of(item, key="file"):
    """A path of a document, by its bytes; the text beside them is those bytes when they are
    UTF-8, null otherwise."""
    data = bytes.fromhex(item[key + "_hex"])
    assert item[key] == utf8_or_none(data), (item[key], data)
    return data


class FollowTheDocumentTest(BoardTest):
    """A program that reads the documents finds every file and record they name."""

    def test_the_run_document_leads_to_every_record_before_and_after(self):
        files = hostile_board()
        before = self.fresh_dir(files)
        d = self.fresh_dir(files)
        done = run(d, ["--json"])
        self.assertEqual(done.status, 0, done.stderr)
        doc = json.loads(done.stdout)
        self.assertEqual(doc["usermaint"], "1.1")
        board = path_of(doc, "board")
        self.assertEqual(board, os.fsencode(os.path.realpath(d)))
        self.assertEqual(doc["started"], "1991-04-15T10:00:00+00:00")
        self.assertEqual(len(doc["changes"]), 9)
        for change in doc["changes"]:
            path = path_of(change)
            old = record_at(os.path.join(os.fsencode(before), path), change["record"])
            new = record_at(os.path.join(board, path), change["record"])
            self.assertEqual(change["name_hex"], old[:31].hex())
            self.assertNotEqual(old, new)
            if change["kind"] in ("purged_placeholder", "purged_idle", "blanked"):
                self.assertEqual(new, BLANK_RECORD)
            elif change["kind"] == "demoted":
                self.assertEqual(struct.unpack("<h", new[46:48])[0], change["after"]["SecLevel"])
                self.assertEqual(new[:46] + new[48:], old[:46] + old[48:])
            else:  # updated from the main record it names
                main = record_at(os.path.join(board, path_of(change, "main_file")),
                                 change["main_record"])
                self.assertEqual(new[:31], main[:31])
                for start, end in ((31, 48), (58, 60), (62, 86)):
                    self.assertEqual(new[start:end], main[start:end])
        config_doc = doc["config"]
        for path in [path_of(config_doc, "UserFile")] + [
                bytes.fromhex(h) for h in config_doc["ConferenceFiles_hex"]]:
            self.assertTrue(os.path.isfile(os.path.join(board, path)), path)
        self.assertEqual(config_doc["ConferenceFiles"],
                         [utf8_or_none(bytes.fromhex(h)) for h in config_doc["ConferenceFiles_hex"]])
        self.assertEqual(config_doc["ConferenceFiles"][0], files and
                         "C\u00e9\n\r\x1b]0;x\x07.DAT")
        self.assertIsNone(config_doc["UserFile"])

    def test_the_check_document_leads_to_every_path(self):
        d = self.fresh_dir(hostile_board())
        done = run(d, ["--check", "--json"])
        doc = json.loads(done.stdout)
        board = path_of(doc, "board")
        self.assertEqual(board, os.fsencode(os.path.realpath(d)))
        self.assertEqual(doc["check"], True)
        roles = [p["role"] for p in doc["paths"]]
        self.assertEqual(roles, ["Log", "UserFile", "ConferenceFile", "ConferenceFile"])
        for item in doc["paths"]:
            path = os.path.join(board, path_of(item))
            self.assertEqual(os.path.isfile(path), item["exists"], path)
        for conference in doc["conferences"]:
            self.assertTrue(os.path.isfile(os.path.join(board, path_of(conference))))
        self.assertEqual(path_of(doc["glance"]), path_of(doc["config"], "UserFile"))

    def test_started_carries_the_offset_of_the_local_time(self):
        d = self.fresh_dir(base_board())
        for zone, offset in (("UTC", "+00:00"), ("Asia/Kolkata", "+05:30"),
                             ("America/St_Johns", "-02:30")):
            for args in (["--json", "--dry-run"], ["--check", "--json"]):
                doc = json.loads(run(d, args, zone).stdout)
                self.assertEqual(doc["started"], "1991-04-15T10:00:00" + offset, (zone, args))


if __name__ == "__main__":
    main()
