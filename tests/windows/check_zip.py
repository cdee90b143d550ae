#!/usr/bin/env python3
"""The Windows release zip: lists its contents and checks that it holds what it must, and
nothing else: usermaint.exe (a 64-bit Windows program that needs no DLL beyond those
Windows ships, stripped), README.md, the manual page as HTML and the Task Scheduler example
(UTF-16 XML whose action runs usermaint.exe in the board's directory).

    check_zip.py ZIP

Ends with "zip: N passed, N failed".
"""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

# The DLLs every Windows has: the system's own and the C runtime that comes with it.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll"}
TASK = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"


def main(argv) -> int:
    if len(argv) != 2:
        print(__doc__)
        return 64
    path = argv[1]
    top = os.path.basename(path)[:-len(".zip")]
    checks = []
    with zipfile.ZipFile(path) as z:
        names = sorted(n for n in z.namelist() if not n.endswith("/"))
        print("%s:" % os.path.basename(path))
        for info in sorted(z.infolist(), key=lambda i: i.filename):
            print("  %10d  %s" % (info.file_size, info.filename))
        want = sorted(top + "/" + n for n in ("README.md", "usermaint-task.xml", "usermaint.8.html",
                                              "usermaint.exe"))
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
            with open(os.path.join(root, "README.md"), "rb") as f:
                readme = f.read()
            with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                   "README.md"), "rb") as f:
                checks.append(("the README", readme == f.read(), "not the project's README"))
            with open(os.path.join(root, "usermaint.8.html"), "rb") as f:
                page = f.read().decode("utf-8")
            checks.append(("the manual page", "<html" in page and "usermaint" in page
                           and "--undo-log" in page.replace("&#x2010;", "-").replace("\\-", "-"),
                           "not the rendered manual page"))
            with open(os.path.join(root, "usermaint-task.xml"), "rb") as f:
                task = f.read()
            ok_task, why = False, "not UTF-16 with a byte order mark"
            if task.startswith(b"\xff\xfe"):
                tree = ET.fromstring(task.decode("utf-16").encode("utf-8").replace(
                    b'encoding="UTF-16"', b'encoding="UTF-8"'))
                command = tree.findtext(".//%sExec/%sCommand" % (TASK, TASK)) or ""
                directory = tree.findtext(".//%sExec/%sWorkingDirectory" % (TASK, TASK)) or ""
                ok_task = command.endswith("usermaint.exe") and bool(directory)
                why = "action %r in %r" % (command, directory)
            checks.append(("the Task Scheduler job", ok_task, why))
    failed = 0
    for name, ok, why in checks:
        print("%s  %s%s" % ("PASS" if ok else "FAIL", name, "" if ok else ": " + why))
        failed += not ok
    print("zip: %d passed, %d failed" % (len(checks) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
