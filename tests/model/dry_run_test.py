#!/usr/bin/env python3
"""Dry run, change list and JSON over random boards (the model's generator).

For every board (the hand-made ones and N seeded random ones) four copies are run under
faketime at the board's frozen moment:

  - `--dry-run --list` and then `--dry-run --json` on one copy, which must keep every
    entry below it as it was: kind, bytes, size, modification time and link target;
  - `--list` and `--json` each on a copy of its own, for real.

Then: the dry runs' exit status and standard error are the real runs'; the dry run's
standard output is the real one followed by "Dry run: no file was changed."; its JSON
document is the real one but for "dry_run"; both documents are accepted by
`python3 -m json.tool`; the list lines are the document's changes, one for one, and its
summary line its counts; the two real runs leave the same files; and those files differ
from the originals in exactly the records the changes name (a record named twice may have
been changed back), maint.log apart, which the log's lines change too.

`--check --json` runs on the dry runs' copy too, which must again keep every entry as it
was. Its verdict is the real run's: a stop with the real run's error number and file when
that run stopped, none when it went through. Its dry run's counts are the real run's, its
chart of last calls holds every record of the main user file once, and when the real run
went through, the purge's counts of the board at a glance (placeholders, idle users at the
configured MaxIdleDays, users demoted) and the conference files' updated and blanked
records are the real run's.

    python3 tests/model/dry_run_test.py --binary build/usermaint --count 300

The last line is "dry_run_test: P passed, F failed"; failing boards are kept under
--keep-dir.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)

import diff_test  # noqa: E402
import gen_board  # noqa: E402

DRY_LINE = b"Dry run: no file was changed.\n"
RECORD = 128

# The glyph of each byte, as usermaint shows it (bytes 0 to 31 and 127 by their PC glyphs).
LOW = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
GLYPHS = [LOW[b] if b < 32 else "⌂" if b == 127 else chr(b) if b < 127
          else bytes([b]).decode("cp437") for b in range(256)]


def shown(data: bytes) -> str:
    return "".join(GLYPHS[b] for b in data)


def path_bytes(change: dict, key: str = "file") -> bytes:
    """A path of the document: its bytes, given in hex; the text beside them is those bytes
    when they are UTF-8, and null otherwise."""
    data = bytes.fromhex(change[key + "_hex"])
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    if change[key] != text:
        raise ValueError("%s %r does not match its bytes %r" % (key, change[key], data))
    return data


ESCAPES = {10: "\\n", 13: "\\r", 9: "\\t", 92: "\\\\"}


def escaped(data: bytes) -> str:
    """A path as a line meant for people shows it: printable UTF-8 as it is; \\n, \\r, \\t,
    \\\\ and \\xHH for every other control byte, C1 control and byte outside valid UTF-8."""
    out, i = [], 0
    while i < len(data):
        b = data[i]
        n = 2 if 0xC2 <= b <= 0xDF else 3 if 0xE0 <= b <= 0xEF else 4 if 0xF0 <= b <= 0xF4 else 1
        try:
            ch = data[i:i + n].decode("utf-8") if n > 1 else None
        except UnicodeDecodeError:
            ch = None
        if ch is not None and len(ch) == 1 and ord(ch) > 0x9F:
            out.append(ch)
            i += n
            continue
        out.append(ESCAPES.get(b) or (chr(b) if 32 <= b < 127 else "\\x%02X" % b))
        i += 1
    return "".join(out)


def tree_state(root: str) -> dict:
    out = {}
    broot = os.fsencode(root)
    for dirpath, dirnames, filenames in os.walk(broot):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            st = os.lstat(full)
            rel = os.path.relpath(full, broot)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(full), st.st_mtime_ns)
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir", None, st.st_mtime_ns)
            else:
                with open(full, "rb") as f:
                    out[rel] = ("file", f.read(), st.st_size, st.st_mtime_ns)
    return out


def contents(root: str) -> dict:
    """Every entry's kind and bytes (a link's target), without the times."""
    return {rel: entry[:2] for rel, entry in tree_state(root).items()}


def file_bytes(root: str) -> dict:
    return {rel: entry[1] for rel, entry in tree_state(root).items() if entry[0] == "file"}


def strict_json(data: bytes):
    def refuse(name):
        raise ValueError("not JSON: " + name)
    return json.loads(data.decode("utf-8"), parse_constant=refuse)


def json_tool_accepts(data: bytes) -> bool:
    done = subprocess.run([sys.executable, "-m", "json.tool"], input=data,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return done.returncode == 0


def grouped(n: int) -> str:
    return "{:,}".format(n)


def summary_of(counts: dict) -> str:
    changed = counts["purged"] + counts["demoted"] + counts["updated"] + counts["blanked"]
    if changed == 0:
        line = "no record changed"
    else:
        files = counts["files_changed"]
        line = "purged %s, demoted %s, conference records updated %s and blanked %s, in %s %s" % (
            grouped(counts["purged"]), grouped(counts["demoted"]), grouped(counts["updated"]),
            grouped(counts["blanked"]), grouped(files), "file" if files == 1 else "files")
    unchanged = counts["left_unchanged"]
    if unchanged:
        line += "; %s %s" % (grouped(unchanged), "record left as it was" if unchanged == 1
                                 else "records left as they were")
    return line


def changed_records(before: bytes, after: bytes) -> set:
    before, after = before or b"", after or b""
    n = (max(len(before), len(after)) + RECORD - 1) // RECORD
    return {r + 1 for r in range(n)
            if before[r * RECORD:(r + 1) * RECORD] != after[r * RECORD:(r + 1) * RECORD]}


def check_records(src: str, real: str, changes: list) -> list:
    """The files of the real run differ from the originals exactly in the named records."""
    problems = []
    broot = os.path.realpath(os.fsencode(real))

    def rel_file(path: bytes):
        full = os.path.realpath(os.path.join(broot, path))
        return os.path.relpath(full, broot)

    log = rel_file(b"maint.log")
    named = {}
    for change in changes:
        key = (rel_file(path_bytes(change)), change["record"])
        named[key] = named.get(key, 0) + 1
    before, after = file_bytes(src), file_bytes(real)
    for rel in sorted(set(before) | set(after)):
        if rel == log:
            continue
        for r in sorted(changed_records(before.get(rel), after.get(rel))):
            if (rel, r) not in named:
                problems.append("  %r record %d changed but not listed" % (rel, r))
    for (rel, r), times in sorted(named.items()):
        if rel == log:
            continue
        if r not in changed_records(before.get(rel), after.get(rel)) and times < 2:
            problems.append("  %r record %d listed but unchanged" % (rel, r))
    return problems


def check_list(stdout: bytes, document: dict) -> list:
    changes = document["changes"]
    lines = stdout.decode("utf-8").split("\n")
    if lines[-1] != "":
        return ["  the list does not end with a line end"]
    listed = lines[-2 - len(changes):-1]
    problems = []
    if len(listed) != len(changes) + 1:
        return ["  %d list lines for %d changes" % (len(listed) - 1, len(changes))]
    for line, change in zip(listed, changes):
        head = '%s #%d "%s": ' % (escaped(path_bytes(change)), change["record"], change["name"])
        if not line.startswith(head) or not line.endswith("(" + change["reason"] + ")"):
            problems.append("  list line %r does not tell of %r" % (line, head))
    if listed[-1] != summary_of(document["counts"]):
        problems.append("  summary %r, counts %r" % (listed[-1], document["counts"]))
    return problems


def record_count(size: int) -> int:
    """The records a pass visits in a file of `size` bytes: size / 128, halves to even."""
    whole, rest = divmod(size, RECORD)
    return whole + (1 if rest > RECORD // 2 or (rest == RECORD // 2 and whole % 2 == 1) else 0)


def check_against(check, real_doc: dict, real_status, src: str) -> list:
    """--check's document against the real run on a copy of the same board."""
    status, out, err = check
    try:
        doc = strict_json(out)
    except ValueError as e:
        return ["  --check: not a JSON document: %s" % e]
    problems = []
    verdict = doc["verdict"]
    if verdict["exit_status"] != status:
        problems.append("  --check: verdict %r, exit status %r" % (verdict["exit_status"], status))
    error = real_doc["outcome"]["error"]
    if real_status == 0:
        if status not in (0, 1) or verdict["stop"] is not None:
            problems.append("  --check foretold a stop %r, the run went through" % verdict["stop"])
    elif status != 2 or verdict["stop"] is None:
        problems.append("  --check: status %r, the run stopped with %r" % (status, error))
    elif (verdict["stop"]["number"], verdict["stop"]["file_hex"]) != (error["number"],
                                                                     error["file_hex"]):
        problems.append("  --check foretold %r, the run stopped with %r" % (verdict["stop"], error))
    if doc["dry_run"] is not None and doc["dry_run"]["counts"] != real_doc["counts"]:
        problems.append("  --check counted %r, the run %r" % (doc["dry_run"]["counts"],
                                                              real_doc["counts"]))
    glance = doc["glance"]
    if glance is not None:
        main = os.path.join(os.fsencode(src), path_bytes(glance))
        records = record_count(os.path.getsize(main)) if os.path.isfile(main) else 0
        if glance["records"] != records or sum(r["records"] for r in glance["last_call"]) != records:
            problems.append("  --check's chart holds %r records of %d" % (glance["last_call"], records))
    if real_status == 0 and glance is not None and not shares_main_file(real_doc):
        counts = real_doc["counts"]
        seen = (glance["placeholders"], glance["purged_idle"], glance["raised"]["demoted_now"])
        if seen != (counts["purged_placeholders"], counts["purged_idle"], counts["demoted"]):
            problems.append("  --check's glance: placeholders, idle, demoted %r; the run %r" % (
                seen, counts))
    if real_status == 0:
        conferences = doc["conferences"]
        seen = (sum(c.get("updated", 0) for c in conferences),
                sum(c.get("blanked", 0) for c in conferences))
        if seen != (real_doc["counts"]["updated"], real_doc["counts"]["blanked"]):
            problems.append("  --check's conference files: updated, blanked %r; the run %r" % (
                seen, real_doc["counts"]))
    return problems


def shares_main_file(real_doc: dict) -> bool:
    """Whether the main user file is also maint.log or config.dat, whose lines the run writes
    or reads through another handle: its records are then not the ones the check looked at."""
    config = real_doc["config"] or {}
    main = config.get("UserFile_hex")
    return main is not None and any(bytes.fromhex(main).endswith(name)
                                    for name in (b"maint.log", b"config.dat"))


def run(opts, directory, when, args):
    status, out, err = diff_test.run_binary(opts["binary"], directory, when, opts["timeout"],
                                            args=args)
    # Standard error may name the board's directory ("no config.dat in DIR"), which is
    # another copy in each run.
    return status, out, err.replace(os.fsencode(os.path.realpath(directory)), b"BOARD")


def check_board(task):
    label, opts = task
    kind, key = label.split(" ", 1)
    work = tempfile.mkdtemp(prefix="umdry_")
    problems = []
    try:
        src = os.path.join(work, "board")
        os.mkdir(src)
        if kind == "fixed":
            builder, when = gen_board.FIXED_BOARDS[key]
            builder(src)
        else:
            when = gen_board.generate(int(key), src)
        copies = {}
        for name in ("dry", "list", "json"):
            copies[name] = os.path.join(work, name, "board")
            shutil.copytree(src, copies[name], symlinks=True)
        before = tree_state(copies["dry"])
        dry_list = run(opts, copies["dry"], when, ["--dry-run", "--list"])
        dry_json = run(opts, copies["dry"], when, ["--dry-run", "--json"])
        check = run(opts, copies["dry"], when, ["--check", "--json"])
        after = tree_state(copies["dry"])
        real_list = run(opts, copies["list"], when, ["--list"])
        real_json = run(opts, copies["json"], when, ["--json"])

        if after != before:
            changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
            problems.append("  the dry runs or the check changed %r" % changed)
        for what, dry, real in (("--list", dry_list, real_list), ("--json", dry_json, real_json)):
            if dry[0] != real[0]:
                problems.append("  %s: exit status dry %r, real %r" % (what, dry[0], real[0]))
            if dry[2] != real[2]:
                problems.append("  %s: stderr dry %r, real %r" % (what, dry[2], real[2]))
        if dry_list[1] != real_list[1] + DRY_LINE:
            problems.append("  dry run output differs:\n" + diff_test.screen_diff(
                dry_list[1], real_list[1] + DRY_LINE))
        if real_list[0] != real_json[0] or real_list[2] != real_json[2]:
            problems.append("  --list and --json runs ended differently")
        for name, doc in (("dry", dry_json[1]), ("real", real_json[1])):
            if not json_tool_accepts(doc):
                problems.append("  json.tool refused the %s document" % name)
        try:
            dry_doc, real_doc = strict_json(dry_json[1]), strict_json(real_json[1])
        except ValueError as e:
            problems.append("  not a JSON document: %s" % e)
            return label, when, problems, keep(work, label, opts, problems)
        if dry_doc.pop("dry_run") is not True or real_doc.pop("dry_run") is not False:
            problems.append("  dry_run fields wrong")
        for name, doc in (("dry", dry_doc), ("json", real_doc)):
            board = os.path.realpath(copies[name])
            if doc.pop("board") != board or doc.pop("board_hex") != os.fsencode(board).hex():
                problems.append("  the %s document names another board than %r" % (name, board))
        if dry_doc != real_doc:
            problems.append("  the dry run's document differs from the real one's")
        if real_doc["outcome"]["exit_status"] != real_json[0]:
            problems.append("  outcome.exit_status %r, exit status %r" % (
                real_doc["outcome"]["exit_status"], real_json[0]))
        if contents(copies["list"]) != contents(copies["json"]):
            problems.append("  the two real runs left different files")
        problems += check_list(real_list[1], real_doc)
        problems += check_against(check, real_doc, real_json[0], src)
        problems += check_records(src, copies["list"], real_doc["changes"])
        return label, when, problems, keep(work, label, opts, problems)
    except Exception:
        problems.append("  raised:\n" + traceback.format_exc())
        return label, None, problems, keep(work, label, opts, problems)
    finally:
        if os.path.isdir(work):
            shutil.rmtree(work, ignore_errors=True)


def keep(work, label, opts, problems):
    if not problems:
        return None
    dest = os.path.join(opts["keep_dir"], label.replace(" ", "_"))
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(opts["keep_dir"], exist_ok=True)
    shutil.move(work, dest)
    return dest


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", required=True)
    ap.add_argument("--count", type=int, default=300, help="number of random boards")
    ap.add_argument("--seed", type=int, default=1, help="first seed of the random boards")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--keep-dir",
                    default=os.path.join(tempfile.gettempdir(), "usermaint_dry_run_failures"))
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--no-fixed", action="store_true", help="skip the hand-made boards")
    args = ap.parse_args(argv)
    opts = {"binary": os.path.abspath(args.binary), "timeout": args.timeout, "keep_dir": os.path.abspath(args.keep_dir)}
    tasks = [] if args.no_fixed else [("fixed " + name, opts) for name in gen_board.FIXED_BOARDS]
    tasks += [("seed %d" % s, opts) for s in range(args.seed, args.seed + args.count)]
    passed = failed = 0
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for label, when, problems, kept in pool.map(check_board, tasks, chunksize=2):
            if not problems:
                passed += 1
                continue
            failed += 1
            print("MISMATCH %s (date %s), kept in %s" % (
                label, diff_test.timestamp(when) if when else "?", kept))
            for p in problems[:20]:
                print(p)
    print("dry_run_test: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
