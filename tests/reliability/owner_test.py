#!/usr/bin/env python3
"""Runs as root on boards that belong to an unprivileged user: the run takes the identity of
config.dat's owner before it opens anything else, so a link or a path planted in the board
reaches only what that user can reach.

    owner_test.py BINARY

Needs root (it chowns boards to "nobody" and makes files only root may touch); without root
every case is skipped (exit 77) and says so.

- maint.log planted as a link to a root-only file: the file is untouched; the owner cannot
  open it, so the run stops with error 75 on maint.log (exit 2);
- maint.log planted as a link to a file not yet there in a root-only directory: nothing is
  created there, with the same stop;
- a conference path pointing to a root-only file outside the board: the file is untouched,
  the run stops with error 75 on that path after the purge;
- a clean board of the user runs as usual, and the files the run creates belong to the user;
- a board whose config.dat belongs to root runs as root, as it always has: the same link
  planted there does reach the root-only file.
"""

from __future__ import annotations

import os
import pwd
import shutil
import stat
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402

SECRET = b"root only: not for the board's owner\n"


class Cases:
    def __init__(self, binary: str):
        self.binary = binary
        if os.geteuid() != 0:
            raise bl.Skip("not run as root: a run as root cannot be tried")
        try:
            self.user = pwd.getpwnam("nobody")
        except KeyError:
            raise bl.Skip("there is no user 'nobody' to own a board")
        self.root = tempfile.mkdtemp(prefix="usermaint-owner-")
        os.chmod(self.root, 0o755)
        # A directory and a file that only root may reach.
        self.vault = tempfile.mkdtemp(prefix="usermaint-root-only-")
        os.chmod(self.vault, 0o700)
        self.secret = os.path.join(self.vault, "secret.txt")
        bl.put(self.vault, "secret.txt", SECRET)
        os.chmod(self.secret, 0o600)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.vault, ignore_errors=True)

    def board(self, name: str, owner=None, conferences=("CONF_A.DAT", "CONF_B.DAT")) -> str:
        """The small board, every file and the directory given to `owner` (the user by
        default); the conference paths as given."""
        d = os.path.join(self.root, name)
        bl.write_small_board(d)
        bl.put(d, "config.dat", bl.config("USERS.DAT", list(conferences)))
        uid, gid = (self.user.pw_uid, self.user.pw_gid) if owner is None else owner
        for entry in [d] + [os.path.join(d, f) for f in os.listdir(d)]:
            os.lchown(entry, uid, gid)
        return d

    def plant(self, d: str, name: str, target: str):
        path = os.path.join(d, name)
        if os.path.lexists(path):
            os.remove(path)
        os.symlink(target, path)
        os.lchown(path, self.user.pw_uid, self.user.pw_gid)

    def secret_untouched(self):
        with open(self.secret, "rb") as f:
            if f.read() != SECRET:
                raise AssertionError("the root-only file was changed")
        st = os.stat(self.secret)
        if st.st_uid != 0 or stat.S_IMODE(st.st_mode) != 0o600:
            raise AssertionError("the root-only file changed its owner or mode")

    def planted_log_link_to_a_root_only_file(self):
        d = self.board("log-link")
        self.plant(d, "maint.log", self.secret)
        before = {n: bl.get(d, n) for n in ("USERS.DAT", "CONF_A.DAT", "CONF_B.DAT")}
        status, out, err = bl.run(self.binary, d)
        self.secret_untouched()
        bl.check_stop_report(status, out, err, 75, "Path/File access error", "maint.log")
        if {n: bl.get(d, n) for n in before} != before:
            raise AssertionError("user files changed although the run stopped before the purge")
        return "the root-only file untouched; error 75 on maint.log, exit 2"

    def planted_log_link_into_a_root_only_directory(self):
        d = self.board("log-link-new")
        target = os.path.join(self.vault, "created-by-the-run")
        self.plant(d, "maint.log", target)
        status, out, err = bl.run(self.binary, d)
        if os.path.lexists(target):
            raise AssertionError("a file was created in the root-only directory")
        bl.check_stop_report(status, out, err, 75, "Path/File access error", "maint.log")
        return "nothing created there; error 75 on maint.log, exit 2"

    def conference_path_to_a_root_only_file(self):
        d = self.board("conference-path", conferences=("CONF_A.DAT", self.secret))
        status, out, err = bl.run(self.binary, d)
        self.secret_untouched()
        bl.check_stop_report(status, out, err, 75, "Path/File access error", self.secret)
        return "the root-only file untouched; error 75 on its path, exit 2"

    def the_users_own_board_runs_as_the_user(self):
        d = self.board("own", conferences=("CONF_A.DAT", "CONF_B.DAT", "NEW.DAT"))
        os.remove(os.path.join(d, "maint.log"))
        alone = os.path.join(self.root, "own-as-root")
        shutil.copytree(d, alone, symlinks=True)
        for entry in [alone] + [os.path.join(alone, f) for f in os.listdir(alone)]:
            os.lchown(entry, 0, 0)  # the same board, root's: it runs as root
        status, _, err = bl.run(self.binary, d)
        if status != 0 or err:
            raise AssertionError("status %r, %r" % (status, err))
        bl.run(self.binary, alone)
        for name in sorted(os.listdir(alone)):
            if bl.get(d, name) != bl.get(alone, name):
                raise AssertionError("%s differs from the same run as root" % name)
        for name in ("maint.log", "NEW.DAT"):
            st = os.stat(os.path.join(d, name))
            if (st.st_uid, st.st_gid) != (self.user.pw_uid, self.user.pw_gid):
                raise AssertionError("%s was created by uid %d, not the board's owner"
                                     % (name, st.st_uid))
        return "as a run as root would; maint.log and NEW.DAT created by %s" % self.user.pw_name

    def a_board_of_root_runs_as_root(self):
        d = self.board("roots", owner=(0, 0))
        bl.put(self.vault, "copy.txt", SECRET)
        copy = os.path.join(self.vault, "copy.txt")
        os.chmod(copy, 0o600)
        self.plant(d, "maint.log", copy)
        status, _, err = bl.run(self.binary, d)
        with open(copy, "rb") as f:
            reached = f.read()
        os.remove(copy)
        if status != 0 or not reached.startswith(SECRET) or len(reached) == len(SECRET):
            raise AssertionError("status %r, %r; the link's target was not appended to"
                                 % (status, err))
        return "exit 0; the link planted in a board of root's is followed, as always"


def skipped(skip: bl.Skip):
    def case():
        raise skip
    return case


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__)
        return 64
    binary = os.path.abspath(sys.argv[1])
    names = ["maint.log linked to a root-only file", "maint.log linked into a root-only directory",
             "a conference path to a root-only file", "the user's own board runs as the user",
             "a board of root's runs as root"]
    try:
        cases = Cases(binary)
    except bl.Skip as skip:
        return bl.run_cases([(name, skipped(skip)) for name in names], "owner_test")
    try:
        return bl.run_cases(list(zip(names, [
            cases.planted_log_link_to_a_root_only_file,
            cases.planted_log_link_into_a_root_only_directory,
            cases.conference_path_to_a_root_only_file,
            cases.the_users_own_board_runs_as_the_user,
            cases.a_board_of_root_runs_as_root,
        ])), "owner_test")
    finally:
        cases.close()


if __name__ == "__main__":
    sys.exit(main())
