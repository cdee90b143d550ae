#!/usr/bin/env python3
"""Differential test: the usermaint binary against the reference model.

Every board (the hand-made ones and N seeded random ones) is copied into two
scratch directories.  The binary runs in one under faketime with stdin from
/dev/null and stdout and stderr redirected to files; the model runs in the
other at the same local date-time.  Then the two are compared byte for byte:
every file of the directory tree (names, kinds, contents, symlink targets,
created empty files included), the stdout screen dump and the exit status;
stderr must be non-empty exactly when the run stopped with exit status 2, but
for the warnings of config.dat's bytes that any run may give, each one line
"usermaint: warning: config.dat: ... (see usermaint --check)".
The board's lock file (--lock-file), which the model does not make, must be in
the binary's tree exactly when the board has a config.dat, and is then left
out of the comparison.

    python3 tests/model/diff_test.py --binary build/usermaint --count 300

A failing board is kept (the original board, both result trees and a report)
under --keep-dir, and its seed or name is printed with a short diff.  The
last line is always "diff_test: P passed, F failed"; the exit status is 1
when any board differs.  --model-only checks the model alone (it runs every
board twice and requires identical results) when no binary is at hand.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))

import boardkit  # noqa: E402
import gen_board  # noqa: E402
import usermaint_model  # noqa: E402

MAX_DETAILED = 8


def timestamp(when) -> str:
    text = "%04d-%02d-%02d %02d:%02d:%02d" % tuple(when[:6])
    if len(when) > 6 and when[6]:
        text += ".%02d" % when[6]  # faketime takes a fraction of a second
    return text


def full_when(when):
    """(year, month, day, hour, minute, second, hundredths)."""
    return tuple(when) + (0,) * (7 - len(when))


def snapshot(root: str) -> dict:
    """Every entry under root: relative path -> (kind, content)."""
    out = {}
    broot = os.fsencode(root)
    for dirpath, dirnames, filenames in os.walk(broot, followlinks=False):
        rel_dir = os.path.relpath(dirpath, broot)
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.normpath(os.path.join(rel_dir, name))
            if os.path.islink(full):
                out[rel] = ("link", os.readlink(full))
            elif os.path.isdir(full):
                out[rel] = ("dir", b"")
            else:
                with open(full, "rb") as f:
                    out[rel] = ("file", f.read())
    return out


def describe_difference(rel: bytes, a: bytes, b: bytes) -> str:
    n = min(len(a), len(b))
    off = next((i for i in range(n) if a[i] != b[i]), n)
    lines = [
        "  file %r: binary %d bytes, model %d bytes; first difference at offset %d "
        "(record %d, byte %d of the record)" % (rel, len(a), len(b), off, off // 128 + 1, off % 128)
    ]
    lo = max(0, off - 8)
    lines.append("    binary: %r" % a[lo : off + 24])
    lines.append("    model : %r" % b[lo : off + 24])
    if rel.endswith(b"maint.log"):
        la, lb = a.split(b"\r\n"), b.split(b"\r\n")
        for i in range(max(len(la), len(lb))):
            x = la[i] if i < len(la) else None
            y = lb[i] if i < len(lb) else None
            if x != y:
                lines.append("    log line %d: binary %r" % (i + 1, x))
                lines.append("    log line %d: model  %r" % (i + 1, y))
                break
    return "\n".join(lines)


WARNING = re.compile(rb"usermaint: warning: config\.dat: [^\n]* \(see usermaint --check\)\n")


def compare(bin_res, model_res, bin_tree, model_tree) -> list[str]:
    problems = []
    b_status, b_out, b_err = bin_res
    # The warnings come first, before any line of a stop.
    b_err = re.sub(rb"\A(" + WARNING.pattern + rb")+", b"", b_err)
    if b_status != model_res.exit_status:
        problems.append("  exit status: binary %s, model %d" % (b_status, model_res.exit_status))
    if model_res.exit_status == 2 and not b_err:
        problems.append("  stderr: empty, but the run stopped with an error")
    if model_res.exit_status == 0 and b_err:
        problems.append("  stderr after a normal run: %r" % b_err[:200])
    for rel in sorted(set(bin_tree) | set(model_tree)):
        x = bin_tree.get(rel)
        y = model_tree.get(rel)
        if x == y:
            continue
        if x is None:
            problems.append("  %r: only in the model's directory (%s)" % (rel, y[0]))
        elif y is None:
            problems.append("  %r: only in the binary's directory (%s)" % (rel, x[0]))
        elif x[0] != y[0]:
            problems.append("  %r: binary has a %s, model a %s" % (rel, x[0], y[0]))
        else:
            problems.append(describe_difference(rel, x[1], y[1]))
    if b_out != model_res.stdout:
        problems.append("  screen dump differs:")
        problems.append(screen_diff(b_out, model_res.stdout))
    return problems


def screen_diff(a: bytes, b: bytes) -> str:
    ra = a.decode("utf-8", "replace").split("\n")
    rb = b.decode("utf-8", "replace").split("\n")
    out = []
    ra = ra[:-1] if ra[-1:] == [""] else ra
    rb = rb[:-1] if rb[-1:] == [""] else rb
    out.append("   (binary %d rows, model %d rows; differing rows marked !!)" % (len(ra), len(rb)))
    for i in range(max(len(ra), len(rb))):
        x = ra[i] if i < len(ra) else ""
        y = rb[i] if i < len(rb) else ""
        mark = "  " if x == y else "!!"
        out.append("   %s row %2d binary |%s" % (mark, i + 1, x))
        if x != y:
            out.append("   %s row %2d model  |%s" % (mark, i + 1, y))
    return "\n".join(out)


def run_binary(binary: str, directory: str, when, timeout: float, args=(), runner=()):
    out_path = os.path.join(os.path.dirname(directory), "binary.stdout")
    err_path = os.path.join(os.path.dirname(directory), "binary.stderr")
    env = boardkit.clock_env(timestamp(when))
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        try:
            status = subprocess.run([*runner, binary, *args], cwd=directory, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, timeout=timeout, env=env).returncode
        except subprocess.TimeoutExpired:
            status = "timeout"
    with open(out_path, "rb") as f:
        stdout = f.read()
    with open(err_path, "rb") as f:
        stderr = f.read()
    return status, stdout, stderr


def check_board(task):
    """Build one board, run both sides, compare.  Returns (label, problems, kept)."""
    label, opts = task
    kind, key = label.split(" ", 1)
    if kind == "fixed":
        builder, when = gen_board.FIXED_BOARDS[key]
    else:
        builder, when = random_builder(int(key)), None
    work = tempfile.mkdtemp(prefix="umdiff_")
    try:
        src = os.path.join(work, "board")
        os.mkdir(src)
        try:
            if when is None:
                when = builder(src)
            else:
                builder(src)
        except Exception:
            return label, (0, 0, 0, 0, 0, 0), ["  board builder raised:\n" + traceback.format_exc()], keep(
                work, label, opts
            )
        bin_dir = os.path.join(work, "binary")
        model_dir = os.path.join(work, "model")
        shutil.copytree(src, bin_dir, symlinks=True)
        shutil.copytree(src, model_dir, symlinks=True)
        try:
            model_res = usermaint_model.run_board(model_dir, full_when(when))
        except Exception:
            return label, when, ["  model raised:\n" + traceback.format_exc()], keep(work, label, opts)
        if opts["windows"]:
            reason = unnameable_on_windows(snapshot(src), snapshot(model_dir),
                                           {p: None for p in config_paths(src)})
            if reason:
                return label, when, [reason], SKIPPED
        if opts["model_only"]:
            bin_res_obj = usermaint_model.run_board(bin_dir, full_when(when))
            bin_res = (bin_res_obj.exit_status, bin_res_obj.stdout, bin_res_obj.stderr)
        else:
            bin_res = run_binary(opts["binary"], bin_dir, when, opts["timeout"],
                                 runner=opts["runner"])
        bin_tree = snapshot(bin_dir)
        problems = lock_file_problems(bin_tree, src, "" if opts["model_only"] else opts["lock_file"])
        problems += compare(bin_res, model_res, bin_tree, snapshot(model_dir))
        if problems:
            with open(os.path.join(work, "model.stdout"), "wb") as f:
                f.write(model_res.stdout)
            with open(os.path.join(work, "report.txt"), "w") as f:
                f.write("board %s at %s\n" % (label, timestamp(when)))
                f.write("\n".join(problems) + "\n")
            return label, when, problems, keep(work, label, opts)
        return label, when, [], None
    finally:
        if os.path.isdir(work):
            shutil.rmtree(work, ignore_errors=True)


SKIPPED = "skipped"

# What a name on Windows cannot hold: control bytes, the characters that the file calls
# take for wildcards, streams, devices and separators, and bytes beyond ASCII, which the
# OEM code page turns into characters that the Linux side of Wine stores as other bytes.
WINDOWS_REFUSES = set(range(32)) | set(b'"*:<>?\\|') | set(range(128, 256))


def unnameable_on_windows(*trees) -> str:
    """Why a board cannot be the same on Windows (its files, or those the model's run made,
    named with what a Windows name cannot hold, ending in a blank or a dot, which Windows
    drops, or two in a folder alike but for case), or an empty text."""
    for tree in trees:
        folded = {}
        for rel in tree:
            for part in rel.split(b"/"):
                if part in (b".", b".."):
                    continue
                if WINDOWS_REFUSES.intersection(part) or part.endswith((b" ", b".")):
                    return "  a name Windows cannot hold: %r" % rel
            key = rel.lower()
            if folded.setdefault(key, rel) != rel:
                return "  two names alike but for case: %r, %r" % (folded[key], rel)
    return ""


def config_paths(board: str) -> list[bytes]:
    """The texts after the first seven items of the board's config.dat, as the model reads
    them: the paths a run may name (and perhaps a few more)."""
    try:
        with open(os.path.join(board, "config.dat"), "rb") as f:
            reader = usermaint_model.ConfigReader(f.read())
    except OSError:
        return []
    paths = []
    try:
        for integer in (True, True, True, True, False, True, True):
            reader.read_integer() if integer else reader.read_text()
        while len(paths) < 64:
            paths.append(reader.read_text())
    except Exception:  # the end of the file, or an item the run stops at
        pass
    return paths


def lock_file_problems(bin_tree: dict, board: str, lock_file: str) -> list[str]:
    """The board's lock file, which the binary adds to a board whose config.dat it found
    (and to no other), taken out of its tree: the model makes none."""
    if not lock_file:
        return []
    name = os.fsencode(lock_file)
    made = bin_tree.pop(name, None)
    has_config = os.path.isfile(os.path.join(board, "config.dat"))
    if has_config and made is None:
        return ["  %r: not made, though config.dat is there" % name]
    if not has_config and made is not None:
        return ["  %r: made without a config.dat" % name]
    return []


def keep(work: str, label: str, opts) -> str:
    dest = os.path.join(opts["keep_dir"], label.replace("/", "_").replace(" ", "_"))
    if os.path.exists(dest):
        shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(opts["keep_dir"], exist_ok=True)
    shutil.move(work, dest)
    return dest


def random_builder(seed):
    def build(directory):
        return gen_board.generate(seed, directory)

    return build


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default=os.environ.get(
        "USERMAINT", os.path.join(HERE, "..", "..", "build", "usermaint")))
    ap.add_argument("--count", type=int, default=300, help="number of random boards")
    ap.add_argument("--seed", type=int, default=1, help="first seed of the random boards")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--keep-dir", default=os.path.join(tempfile.gettempdir(), "usermaint_diff_failures"))
    ap.add_argument("--timeout", type=float, default=30.0)
    ap.add_argument("--no-fixed", action="store_true", help="skip the hand-made boards")
    ap.add_argument("--only", action="append", default=[], help="run only this fixed board or seed (repeatable)")
    ap.add_argument("--model-only", action="store_true", help="compare the model with itself")
    ap.add_argument("--runner", default="", help="a command to run the binary with, as 'wine'")
    ap.add_argument("--windows", action="store_true",
                    help="leave out boards whose file names Windows cannot hold")
    ap.add_argument("--lock-file", default=".usermaint.lock",
                    help="the board's lock file the binary makes beside config.dat")
    args = ap.parse_args(argv)

    binary = os.path.abspath(args.binary)
    if not args.model_only:
        if not os.access(binary, os.X_OK):
            print("diff_test: no executable binary at %s" % binary)
            print("diff_test: 0 passed, 1 failed")
            return 2
        try:
            boardkit.libfaketime()
        except boardkit.NoFakeClock as missing:
            print("diff_test: %s" % missing)
            print("diff_test: 0 passed, 1 failed")
            return 2
    opts = {
        "binary": binary,
        "timeout": args.timeout,
        "keep_dir": os.path.abspath(args.keep_dir),
        "model_only": args.model_only,
        "runner": shlex.split(args.runner),
        "lock_file": args.lock_file,
        "windows": args.windows,
    }
    tasks = []
    if not args.no_fixed:
        for name in gen_board.FIXED_BOARDS:
            tasks.append(("fixed " + name, opts))
    for seed in range(args.seed, args.seed + args.count):
        tasks.append(("seed %d" % seed, opts))
    if args.only:
        wanted = set(args.only)
        tasks = [t for t in tasks if t[0].split(" ", 1)[1] in wanted]

    passed = failed = 0
    details = 0
    failures = []
    skipped = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for label, when, problems, kept in pool.map(check_board, tasks, chunksize=4):
            if kept == SKIPPED:
                skipped.append("%s (%s)" % (label, problems[0].strip()))
                continue
            if not problems:
                passed += 1
                continue
            failed += 1
            failures.append(label)
            if details < MAX_DETAILED:
                details += 1
                print("MISMATCH %s (date %s), kept in %s" % (label, timestamp(when), kept))
                for p in problems:
                    print(p)
                print()
            else:
                print("MISMATCH %s (date %s), kept in %s" % (label, timestamp(when), kept))
    if failures:
        print("failing boards: " + ", ".join(failures))
    if skipped:
        print("left out: " + "; ".join(skipped))
        print("diff_test: %d passed, %d failed, %d skipped" % (passed, failed, len(skipped)))
    else:
        print("diff_test: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
