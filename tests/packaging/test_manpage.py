"""The manual page usermaint(8): it renders without a warning, and it documents exactly the
options that `usermaint --help` lists.

    test_manpage.py renders PAGE
    test_manpage.py options PAGE BINARY
"""

import re
import shutil
import subprocess
import sys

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
    version = subprocess.run([binary, "--version"], capture_output=True, text=True,
                             timeout=30, stdin=subprocess.DEVNULL).stdout.splitlines()[0]
    with open(page, encoding="utf-8") as f:
        header = next(line for line in f if line.startswith(".TH"))
    if '"%s"' % version not in header:
        problems.append("the page's header %r does not name the version %r"
                        % (header.strip(), version))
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
