#!/usr/bin/env python3
"""Every example in README.md, doc/*.md and doc/usermaint.8 against what usermaint prints,
so that none goes stale.

Usage: test_examples.py PATH-TO-usermaint [unittest options]

An example is marked by a comment just before its block, naming the board it runs on and the
date that the text around it states:

    <!-- example board=examples/board date="2026-06-01 03:00:00" -->    before a ``` fence
    .\\" example board=examples/board date="2026-06-01 03:00:00"         before .EX

Each line of the block that begins with "$ " is a command, followed by what it prints
(standard output and standard error together). The commands run through /bin/sh one after
the other, in one copy of the board in a scratch directory, with `usermaint` the program under
test and the clock fixed at the date, in UTC. A JSON document names the board's directory as
/bbs, the directory the text runs its examples in, where the program names the scratch copy. A line "..." stands for any number of lines, none
included, so that an example may leave out what its text does not show.

More words in a marker:
  command="..."    the block is what this one command prints (a block that holds only the
                   output, such as a JSON document)
  abridged=MEMBER  the block is a JSON document whose list MEMBER holds some of the
                   program's items, in their order; everything else must be equal
  wrapped          a line that begins with four blanks continues the line before it, after
                   one blank (for a manual page, whose lines must fit the page)
  file=PATH        the block is the content of PATH in the checkout (CR LF shown as LF); no
                   command is run

A block that shows a command ("$ ...") or a JSON document without a marker fails the test too.
"""

import difflib
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

import e2e_support
from e2e_support import clock_vars, main

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

MARKDOWN_MARK = re.compile(r"^<!-- example (.*) -->$")
ROFF_MARK = re.compile(r'^\.\\" example (.*)$')
# The character escapes that the manual page's examples use, as the page shows them.
ROFF_ESCAPES = {"\\-": "-", "\\e": "\\", "\\&": "", '\\(dq': '"', "\\(aq": "'"}


class Example:
    def __init__(self, where, marker, lines, kind):
        self.where = where
        self.lines = lines
        self.kind = kind  # "json" or "text"
        self.words = {}
        for word in shlex.split(marker):
            key, _, value = word.partition("=")
            self.words[key] = value
        unknown = set(self.words) - {"board", "date", "command", "abridged", "wrapped", "file"}
        if unknown:
            raise ValueError("%s: unknown words in the marker: %s" % (where, sorted(unknown)))
        if "wrapped" in self.words:
            joined = []
            for line in self.lines:
                if line.startswith("    ") and joined:
                    joined[-1] += " " + line.lstrip()
                else:
                    joined.append(line)
            self.lines = joined


def markdown_examples(path):
    """(examples, blocks without a marker that should have one) of a Markdown file."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    examples, unmarked = [], []
    i = 0
    while i < len(lines):
        fence = re.match(r"^(```+)(\S*)$", lines[i])
        if not fence:
            i += 1
            continue
        # A block ends at a fence of as many backticks, so a longer fence can show a short one.
        end = lines.index(fence.group(1), i + 1)
        block = lines[i + 1:end]
        where = "%s:%d" % (os.path.relpath(path, ROOT), i + 1)
        mark = MARKDOWN_MARK.match(lines[i - 1]) if i > 0 else None
        kind = "json" if fence.group(2) == "json" else "text"
        if mark:
            examples.append(Example(where, mark.group(1), block, kind))
        elif len(fence.group(1)) > 3:
            pass  # Markdown source shown as such (how an example is marked), not an example
        elif kind == "json" or any(line.startswith("$ ") for line in block):
            unmarked.append(where)
        i = end + 1
    return examples, unmarked


def roff_text(line, where):
    """A line of an .EX block as the page shows it."""

    def character(escape):
        if escape.group(0) not in ROFF_ESCAPES:
            raise ValueError("%s: an escape the example reader does not know: %r"
                             % (where, escape.group(0)))
        return ROFF_ESCAPES[escape.group(0)]

    return re.sub(r"\\(\(..|.)", character, line)


def roff_examples(path):
    """(examples, .EX blocks that show a command without a marker) of a man(7) page."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    examples, unmarked = [], []
    marker, marker_line = None, 0
    i = 0
    while i < len(lines):
        line = lines[i]
        mark = ROFF_MARK.match(line)
        if mark:
            marker, marker_line = mark.group(1), i + 1
        elif line == ".EX":
            end = lines.index(".EE", i + 1)
            where = "%s:%d" % (os.path.relpath(path, ROOT), i + 1)
            raw = lines[i + 1:end]
            if marker is not None:
                block = [roff_text(text, where) for text in raw]
                examples.append(Example(where, marker, block, "text"))
            elif any(text.startswith("$ ") for text in raw):
                unmarked.append(where)
            marker = None
            i = end
        elif marker is not None and not line.startswith("."):
            raise ValueError("%s:%d: text between an example's marker and its .EX"
                             % (os.path.relpath(path, ROOT), marker_line))
        i += 1
    return examples, unmarked


def documents():
    return ([os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "doc", "*.md")))
            + [os.path.join(ROOT, "doc", "usermaint.8")])


def all_examples():
    examples, unmarked = [], []
    for path in documents():
        found, missing = (roff_examples if path.endswith(".8") else markdown_examples)(path)
        examples += found
        unmarked += missing
    return examples, unmarked


def commands_of(example):
    """[(command, lines it prints)] of an example."""
    if "command" in example.words:
        return [(example.words["command"], example.lines)]
    steps = []
    for line in example.lines:
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif not steps:
            raise ValueError("%s: output before the first command" % example.where)
        else:
            steps[-1][1].append(line)
    return steps


def lines_match(expected, actual):
    """Whether the lines `actual` are `expected`, a line "..." standing for any lines."""
    pattern = "".join(r"(?:.*\n)*?" if line == "..." else re.escape(line) + r"\n"
                      for line in expected)
    return re.fullmatch(pattern, "".join(line + "\n" for line in actual)) is not None


def abridged(document, member, shown):
    """The document with its list `member` cut to the items shown, when they are items of it
    in their order; otherwise the document as it is, so that the comparison fails."""
    items, kept = document.get(member), []
    if not isinstance(items, list):
        return document
    rest = iter(items)
    for item in shown.get(member, []):
        if any(item == candidate for candidate in rest):
            kept.append(item)
        else:
            return document
    return dict(document, **{member: kept})


def as_run_in_bbs(document, board):
    """The document with the board's directory named /bbs, when it names the scratch copy the
    command ran in; otherwise as it is, so that the comparison fails."""
    real = os.fsencode(os.path.realpath(board))
    if document.get("board") != os.fsdecode(real) or document.get("board_hex") != real.hex():
        return document
    return dict(document, board="/bbs", board_hex=b"/bbs".hex())


class ExamplesTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="usermaint-examples-")
        self.bin = os.path.join(self.scratch, "bin")
        os.mkdir(self.bin)
        os.symlink(e2e_support.BINARY, os.path.join(self.bin, "usermaint"))

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def board(self, example):
        board = os.path.join(self.scratch, "board-" + re.sub(r"\W", "_", example.where))
        shutil.copytree(os.path.join(ROOT, example.words["board"]), board)
        # Closed to the group and others whatever the checkout's mode: as root, a board that
        # others can change is refused.
        os.chmod(board, 0o755)
        return board

    def run_command(self, board, example, command):
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""),
                   TZ="UTC", **clock_vars(example.words["date"]))
        env.pop("TERM", None)
        proc = subprocess.run(["sh", "-c", command], cwd=board, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
        return proc.stdout.decode("utf-8")

    def check(self, example):
        if "file" in example.words:
            with open(os.path.join(ROOT, example.words["file"]), "rb") as f:
                content = f.read().decode("utf-8").replace("\r\n", "\n")
            self.assertEqual(example.lines, content.split("\n")[:-1], "the file as shown")
            return
        for key in ("board", "date"):
            self.assertIn(key, example.words, "the marker names no %s" % key)
        board = self.board(example)
        for command, shown in commands_of(example):
            printed = self.run_command(board, example, command)
            if example.kind == "json":
                shown_document = json.loads("\n".join(shown))
                document = as_run_in_bbs(json.loads(printed), board)
                if "abridged" in example.words:
                    document = abridged(document, example.words["abridged"], shown_document)
                self.assertEqual(shown_document, document, "what `%s` prints" % command)
                continue
            actual = printed.split("\n")
            if actual[-1] == "":
                actual.pop()
            if not lines_match(shown, actual):
                self.fail("`%s` prints otherwise than shown (- shown, + printed):\n%s"
                          % (command, "\n".join(difflib.unified_diff(shown, actual, lineterm=""))))

    def test_every_example_is_what_the_program_prints(self):
        examples, _ = all_examples()
        for example in examples:
            with self.subTest(example.where):
                self.check(example)

    def test_every_shown_command_is_marked_as_an_example(self):
        _, unmarked = all_examples()
        self.assertEqual(unmarked, [], "blocks that show a command or a document, unchecked")

    def test_the_three_dots_stand_for_any_lines_and_nothing_else(self):
        cases = [
            (["a", "...", "d"], ["a", "b", "c", "d"], True),
            (["a", "...", "b"], ["a", "b"], True),
            (["...", "c"], ["a", "b", "c"], True),
            (["a", "...", "d"], ["a", "b", "c"], False),
            (["a", "c"], ["a", "b", "c"], False),
            (["a", "b"], ["a", "b", "c"], False),
            (["a.b"], ["axb"], False),
        ]
        for expected, actual, result in cases:
            with self.subTest(expected=expected, actual=actual):
                self.assertEqual(lines_match(expected, actual), result)


if __name__ == "__main__":
    main()
