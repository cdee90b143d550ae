"""Checks a Debian package of usermaint made by `cpack -G DEB`: the files `dpkg-deb -c` shows
are those of an installation under /usr, with root's ownership and the right modes; the
control fields; the program installed from it by `dpkg -x` into a scratch root runs the
installed sample board as the built program runs the source's; the installed manual page
renders without a warning; lintian draws no tag beyond the explained ones of
packaging/lintian-expected.txt.

    check_package.py PACKAGE.deb BUILT_BINARY
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of caches
from packaging_support import (INSTALLED, SOURCE, check_sample_run, check_tree,
                               man_warnings, package_path)


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True,
                          timeout=300).stdout


def check_listing(deb):
    problems, files = [], []
    for line in run("dpkg-deb", "-c", deb).splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        if owner != "root/root":
            problems.append("%s is owned by %s" % (path, owner))
        if mode.startswith("d"):
            if mode != "drwxr-xr-x":
                problems.append("directory %s has mode %s" % (path, mode))
            continue
        files.append(path)
        want = "-rwxr-xr-x" if path == "./usr/sbin/usermaint" else "-rw-r--r--"
        if mode != want:
            problems.append("%s has mode %s, expected %s" % (path, mode, want))
    expected = sorted("." + package_path(path) for path in INSTALLED)
    if sorted(files) != expected:
        problems.append("dpkg-deb -c shows %s\nexpected %s" % (sorted(files), expected))
    return problems


def control_fields(deb):
    fields = {}
    for line in run("dpkg-deb", "-f", deb).splitlines():
        if line[:1].strip():
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def check_control(fields, version):
    problems = []
    for key, want in (("Package", "usermaint"), ("Version", version), ("Section", "admin"),
                      ("Priority", "optional")):
        if fields.get(key) != want:
            problems.append("%s is %r, expected %r" % (key, fields.get(key), want))
    depends = [d.split()[0] for d in fields.get("Depends", "").split(",") if d.strip()]
    # The program links the C and C++ runtime libraries; dpkg-shlibdeps finds both.
    for package in ("libc6", "libstdc++6"):
        if package not in depends:
            problems.append("Depends %r lacks %s" % (fields.get("Depends"), package))
    return problems


def check_lintian(deb):
    if shutil.which("lintian") is None:
        return ["lintian is not installed (bash tests/install-deps.sh)"]
    expected = {}
    with open(os.path.join(SOURCE, "packaging", "lintian-expected.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                tag, reason = line.split(None, 1)
                expected[tag] = reason.strip()
    out = subprocess.run(["lintian", "--tag-display-limit", "0", "-I", deb],
                         capture_output=True, text=True, timeout=600).stdout
    problems = []
    for line in out.splitlines():
        match = re.match(r"([EWIPX]): usermaint[^:]*: (\S+)", line)
        if not match:
            continue
        tag = match.group(2)
        if tag in expected and not line.startswith("E:"):
            print("lintian: %s\n    (%s)" % (line, expected[tag]))
        else:
            problems.append("lintian: " + line)
    return problems


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    deb, reference = sys.argv[1], os.path.abspath(sys.argv[2])
    version = run(reference, "--version").splitlines()[0].split()[-1]  # "usermaint 1.1"
    fields = control_fields(deb)
    problems = check_listing(deb) + check_control(fields, version)
    with tempfile.TemporaryDirectory(prefix="usermaint-deb-") as scratch:
        run("dpkg", "-x", deb, scratch)
        prefix = os.path.join(scratch, "usr")
        problems += check_tree(prefix, fields.get("Maintainer", ""), installed_prefix="/usr",
                               system_root=scratch)
        board = os.path.join(prefix, "share", "doc", "usermaint", "examples", "board")
        problems += check_sample_run(os.path.join(prefix, "sbin", "usermaint"), board,
                                     reference)
        warnings = man_warnings(os.path.join(prefix, "share", "man", "man8", "usermaint.8.gz"))
        if warnings:
            problems.append("man -l of the installed page said:\n" + warnings)
    problems += check_lintian(deb)
    for problem in problems:
        print(problem)
    print("package %s: %s" % (os.path.basename(deb), "FAILED" if problems else "ok"))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
