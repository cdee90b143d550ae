"""The manual page usermaint(8): it renders without a warning, it documents exactly the
options that `usermaint --help` lists, and its table of the options that combine is the one
the program keeps: every pair of options is tried on the program.

    test_manpage.py renders PAGE
    test_manpage.py options PAGE BINARY
"""

import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of caches
from packaging_support import man_warnings

LONG_OPTION = re.compile(r"--[a-z][a-z0-9-]*")


def plain(roff_line):
    """A roff source line with its font and character escapes taken out."""
    line = roff_line.replace("\\-", "-")
    line = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", line)
    return line.replace("\\%", "").replace("\\&", "")


def page_options(page):
    """(options named in the tags of the OPTIONS section, every long option given to
    usermaint anywhere in the page) of a man(7) source."""
    with open(page, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if not line.startswith('.\\"')]
    tagged, section, after_tp = set(), None, False
    prose, example = [], False
    for line in lines:
        # Examples also show other commands (systemctl --now): only usermaint's lines count.
        example = (example or line.startswith(".EX")) and not line.startswith(".EE")
        if not example or plain(line).lstrip().startswith("usermaint"):
            prose.append(line)
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
        elif section == "OPTIONS" and after_tp:
            tagged |= set(LONG_OPTION.findall(plain(line)))
        after_tp = line.startswith(".TP")
    named = set(LONG_OPTION.findall(plain("\n".join(prose))))
    return tagged, named


def help_options(binary):
    proc = subprocess.run([binary, "--help"], capture_output=True, text=True, timeout=30,
                          stdin=subprocess.DEVNULL)
    if proc.returncode != 0:
        sys.exit("usermaint --help exited with status %d" % proc.returncode)
    return set(LONG_OPTION.findall(proc.stdout))


def check_help_text(binary):
    """--help fits one 80x24 screen."""
    text = subprocess.run([binary, "--help"], capture_output=True, text=True, timeout=30,
                          stdin=subprocess.DEVNULL).stdout
    lines = text.splitlines()
    if len(lines) > 24 or any(len(line) > 79 for line in lines):
        return ["--help does not fit one 80x24 screen"]
    return []


def check_options(page, binary):
    tagged, named = page_options(page)
    listed = help_options(binary)
    problems = []
    if tagged != listed:
        problems.append("OPTIONS of the manual page: %s\nusermaint --help:            %s"
                        % (sorted(tagged), sorted(listed)))
        if listed - tagged:
            problems.append("missing from the manual page: %s" % sorted(listed - tagged))
        if tagged - listed:
            problems.append("not in --help: %s" % sorted(tagged - listed))
    if named - tagged:
        problems.append("named in the manual page but without an entry under OPTIONS: %s"
                        % sorted(named - tagged))
    problems += check_help_text(binary)
    problems += check_combinations(page, binary)
    version = subprocess.run([binary, "--version"], capture_output=True, text=True,
                             timeout=30, stdin=subprocess.DEVNULL).stdout.splitlines()[0]
    with open(page, encoding="utf-8") as f:
        header = next(line for line in f if line.startswith(".TH"))
    if '"%s"' % version not in header:
        problems.append("the page's header %r does not name the version %r"
                        % (header.strip(), version))
    return problems


# A value for each option that takes one, to try it with.
OPTION_VALUES = {"--undo-log": "j.undo", "--undo": "j.undo", "--directory": "board",
                 "--max-blank": "50", "--metrics": "m.prom"}
SHORT_OPTION = re.compile(r"^\s+(-[a-zA-Z]), (--[a-z][a-z0-9-]*)")


def combination_table(page):
    """The table under "Options that combine": {row: {column: combines}}, each row and column
    the long options it names (a row "a run" as None)."""
    with open(page, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f]
    start = next(i for i, line in enumerate(lines) if line == ".SS Options that combine")
    begin = next(i for i in range(start, len(lines)) if lines[i] == ".TS")
    end = next(i for i in range(begin, len(lines)) if lines[i] == ".TE")
    # After .TS: a line of table options (ending in ";") may stand before the format line.
    body = lines[begin + 1:end]
    if body and body[0].endswith(";"):
        body = body[1:]
    rows = [plain(line).split("\t") for line in body[1:] if line != "_"]
    header, rows = rows[0][1:], rows[1:]
    table = {}
    for row in rows:
        names = None if row[0] == "a run" else tuple(n.strip() for n in row[0].split(","))
        table[names] = dict(zip(header, (cell == "yes" for cell in row[1:])))
    return table


def long_names(binary):
    """{short option: long option} from --help."""
    text = subprocess.run([binary, "--help"], capture_output=True, text=True, timeout=30,
                          stdin=subprocess.DEVNULL).stdout
    return dict(m.groups() for m in map(SHORT_OPTION.match, text.splitlines()) if m)


def check_combinations(page, binary):
    """Every pair of the options --help lists, given both ways round in an empty directory:
    refused (status 64, naming both) exactly when the table says they do not combine."""
    table = combination_table(page)
    longs = long_names(binary)
    named = lambda option: longs.get(option, option)  # noqa: E731
    modes = {named(o): names for names in table if names for o in names}
    run_options = {named(column) for column in table[None]}
    everything = sorted(help_options(binary))
    problems = []
    if set(modes) | run_options != set(everything):
        return ["the table names %s, --help %s" % (sorted(set(modes) | run_options), everything)]

    def combine(a, b):
        if a in modes and b in modes:
            return False
        if a in modes or b in modes:
            mode, other = (a, b) if a in modes else (b, a)
            row = table[modes[mode]]
            return any(named(column) == other and yes for column, yes in row.items())
        return True

    with tempfile.TemporaryDirectory(prefix="usermaint-combinations-") as scratch:
        os.mkdir(os.path.join(scratch, "board"))
        for a, b in itertools.permutations(everything, 2):
            args = [a] + ([OPTION_VALUES[a]] if a in OPTION_VALUES else [])
            args += [b] + ([OPTION_VALUES[b]] if b in OPTION_VALUES else [])
            done = subprocess.run([os.path.abspath(binary)] + args, cwd=scratch, capture_output=True, text=True,
                                  timeout=30, stdin=subprocess.DEVNULL)
            refused = "cannot be used with" in done.stderr
            if refused != (not combine(a, b)):
                problems.append("%s: %s, the table says they %s"
                                % (" ".join(args), "refused" if refused else "taken",
                                   "combine" if combine(a, b) else "do not combine"))
            elif refused and (done.returncode != 64 or a not in done.stderr
                              or b not in done.stderr):
                problems.append("%s: status %d, %r" % (" ".join(args), done.returncode,
                                                       done.stderr))
    return problems


def check_renders(page):
    problems = []
    warnings = man_warnings(page)
    if warnings:
        problems.append("MANWIDTH=80 man -l said:\n" + warnings)
    if shutil.which("mandoc") is None:
        problems.append("mandoc is not installed (bash tests/install-deps.sh)")
    else:
        lint = subprocess.run(["mandoc", "-T", "lint", page], capture_output=True, text=True,
                              timeout=60)
        if lint.returncode != 0 or lint.stdout or lint.stderr:
            problems.append("mandoc -T lint said:\n" + lint.stdout + lint.stderr)
    return problems


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "renders":
        problems = check_renders(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "options":
        problems = check_options(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
    for problem in problems:
        print(problem)
    print("manual page %s: %s" % (sys.argv[1], "FAILED" if problems else "ok"))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
