#!/usr/bin/env python3
"""The Windows release zip: lists its contents and checks that it holds what it must, and
nothing else, in the folder usermaint/: usermaint.exe (a 64-bit Windows program that needs
no DLL beyond those Windows ships, stripped, loadable at any address and with data
execution prevention), the project's README (which tells where to unzip the folder and how
to import the task) and LICENSE, the manual page as HTML, the sample board in board/, and
the Task Scheduler job (UTF-16 XML): its action runs, in the board's directory,
cmd /c "usermaint.exe --list --max-blank=50 --undo-log=nightly.undo >> usermaint.trace 2>&1"
with the program where the README unzips it, under a named account with a stored password
(so whether or not it is logged on).

    check_zip.py ZIP

With WINEPREFIX set (tests/windows/run.sh), the zip is also unzipped where the README says
into that Wine prefix and the task's action run through Wine's cmd in a copy of the sample
board: the trace must hold the run's change list and the journal must exist.

Ends with "zip: N passed, N failed".
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

# The DLLs every Windows has: the system's own and the C runtime that comes with it.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll"}
TASK = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TOP = "usermaint"
BOARD_FILES = ("config.dat", "USERS.DAT", "CONF_A.DAT", "CONF_B.DAT")
# Where the README has the zip unzipped, and so the program the task runs.
UNZIP_TO = "C:\\Program Files"
PROGRAM = UNZIP_TO + "\\" + TOP + "\\usermaint.exe"
ACTION = ('/c ""%s" --list --max-blank=50 --undo-log=nightly.undo >> usermaint.trace 2>&1"'
          % PROGRAM)


def source_bytes(path):
    with open(os.path.join(SOURCE, path), "rb") as f:
        return f.read()


def task_checks(task):
    """Checks of the Task Scheduler job's bytes."""
    if not task.startswith(b"\xff\xfe"):
        return [("the Task Scheduler job", False, "not UTF-16 with a byte order mark")], ""
    tree = ET.fromstring(task.decode("utf-16").encode("utf-8").replace(
        b'encoding="UTF-16"', b'encoding="UTF-8"'))
    command = tree.findtext(".//%sExec/%sCommand" % (TASK, TASK)) or ""
    arguments = tree.findtext(".//%sExec/%sArguments" % (TASK, TASK)) or ""
    directory = tree.findtext(".//%sExec/%sWorkingDirectory" % (TASK, TASK)) or ""
    actions = tree.find("%sActions" % TASK)
    principal = tree.find("%sPrincipals/%sPrincipal" % (TASK, TASK))
    checks = [("the task's action", command.lower().endswith("\\cmd.exe") and arguments == ACTION,
               "runs %r %r, expected cmd.exe %r" % (command, arguments, ACTION)),
              ("the task runs in the board's directory", bool(directory),
               "no WorkingDirectory")]
    if principal is None or actions is None:
        checks.append(("the task's account", False, "no <Principals><Principal>"))
    else:
        user = principal.findtext("%sUserId" % TASK) or ""
        logon = principal.findtext("%sLogonType" % TASK) or ""
        checks.append(("the task's account, logged on or not",
                       bool(user) and logon == "Password"
                       and actions.get("Context") == principal.get("id"),
                       "UserId %r, LogonType %r, the actions' context %r for the principal %r"
                       % (user, logon, actions.get("Context"), principal.get("id"))))
    return checks, directory


def readme_checks(readme):
    """The README tells where to unzip the folder and how to import the task."""
    text = readme.decode("utf-8")
    unzip = "`%s`" % UNZIP_TO in text and "`%s`" % PROGRAM in text
    schtasks = re.search(r"schtasks /Create [^`]*/XML usermaint-task\.xml[^`]*/RU [^`]*/RP", text)
    return [("the README's install of the zip", unzip and bool(schtasks),
             "no unzipping into %s (giving %s) or no schtasks /Create ... /XML "
             "usermaint-task.xml ... /RU ... /RP" % (UNZIP_TO, PROGRAM))]


def action_checks(zip_file, scratch):
    """The task's action run through Wine's cmd as the Task Scheduler starts it, with the
    zip unzipped where the README says, in a copy of the zip's sample board."""
    drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    zip_file.extractall(os.path.join(drive_c, "Program Files"))
    board = os.path.join(scratch, "run-board")
    shutil.copytree(os.path.join(scratch, TOP, "board"), board)
    # cmd reads the command line from its input: Command, a blank, Arguments, which is the
    # line CreateProcess gets from the Task Scheduler.
    proc = subprocess.run(["wine", "cmd.exe"], cwd=board, input=("cmd.exe " + ACTION
                                                                  + "\r\nexit\r\n").encode(),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    trace_path = os.path.join(board, "usermaint.trace")
    trace = b""
    if os.path.exists(trace_path):
        with open(trace_path, "rb") as f:
            trace = f.read()
    ran = (b"Thank you for using this program" in trace
           and re.search(rb"purged \d+, demoted \d+", trace) is not None
           and os.path.isfile(os.path.join(board, "nightly.undo")))
    return [("the task's action, run through Wine", ran,
             "the trace holds %r; cmd said %r; the board holds %r"
             % (trace[-400:], proc.stdout[-400:], sorted(os.listdir(board))))]


def main(argv) -> int:
    if len(argv) != 2:
        print(__doc__)
        return 64
    path = argv[1]
    top = TOP
    checks = []
    with zipfile.ZipFile(path) as z:
        names = sorted(n for n in z.namelist() if not n.endswith("/"))
        print("%s:" % os.path.basename(path))
        for info in sorted(z.infolist(), key=lambda i: i.filename):
            print("  %10d  %s" % (info.file_size, info.filename))
        want = sorted([top + "/" + n for n in ("README.md", "LICENSE", "usermaint-task.xml",
                                               "usermaint.8.html", "usermaint.exe")]
                      + [top + "/board/" + n for n in BOARD_FILES])
        checks.append(("the files", names == want, "holds %r, expected %r" % (names, want)))
        with tempfile.TemporaryDirectory() as scratch:
            z.extractall(scratch)
            root = os.path.join(scratch, top)
            exe = os.path.join(root, "usermaint.exe")
            dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], check=True,
                                  stdout=subprocess.PIPE).stdout.decode()
            dlls = {line.split("DLL Name:")[1].strip().lower()
                    for line in dump.splitlines() if "DLL Name:" in line}
            checks.append(("a Windows x86-64 program", "file format pei-x86-64" in dump,
                           "not a PE32+ x86-64 file"))
            checks.append(("no DLL but Windows' own", dlls <= WINDOWS_DLLS,
                           "needs %r" % sorted(dlls - WINDOWS_DLLS)))
            checks.append(("stripped", ".debug_info" not in subprocess.run(
                ["x86_64-w64-mingw32-objdump", "-h", exe], check=True,
                stdout=subprocess.PIPE).stdout.decode(), "debug sections left in"))
            characteristics = set(dump.split())
            checks.append(("loadable anywhere, data not executable",
                           {"DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA"} <= characteristics,
                           "DllCharacteristics lack DYNAMIC_BASE, NX_COMPAT or HIGH_ENTROPY_VA"))
            with open(os.path.join(root, "README.md"), "rb") as f:
                readme = f.read()
            checks.append(("the README", readme == source_bytes("README.md"),
                           "not the project's README"))
            checks += readme_checks(readme)
            with open(os.path.join(root, "LICENSE"), "rb") as f:
                checks.append(("the LICENSE", f.read() == source_bytes("LICENSE"),
                               "not the project's LICENSE"))
            for name in BOARD_FILES:
                with open(os.path.join(root, "board", name), "rb") as f:
                    checks.append(("the sample board's " + name,
                                   f.read() == source_bytes("examples/board/" + name),
                                   "not examples/board/" + name))
            with open(os.path.join(root, "usermaint.8.html"), "rb") as f:
                page = f.read().decode("utf-8")
            checks.append(("the manual page", "<html" in page and "usermaint" in page
                           and "--undo-log" in page.replace("&#x2010;", "-").replace("\\-", "-"),
                           "not the rendered manual page"))
            with open(os.path.join(root, "usermaint-task.xml"), "rb") as f:
                found, _directory = task_checks(f.read())
            checks += found
            if os.environ.get("WINEPREFIX"):
                checks += action_checks(z, scratch)
    failed = 0
    for name, ok, why in checks:
        print("%s  %s%s" % ("PASS" if ok else "FAIL", name, "" if ok else ": " + why))
        failed += not ok
    print("zip: %d passed, %d failed" % (len(checks) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
