#!/usr/bin/env python3
"""Runs as root: the board's owner is judged from the board as it is (its directory and its
config.dat, no link followed), and the run takes that owner's identity before it opens
anything else, so a link or a path planted in the board reaches only what the owner can.

    owner_test.py BINARY

Needs root (it chowns boards to "nobody" and makes files only root may touch); without root
every case is skipped (exit 77) and says so.

- maint.log planted as a link to a root-only file: the file is untouched; the owner cannot
  open it, so the run stops with error 75 on maint.log (exit 2), saying as which user;
- maint.log planted as a link to a file not yet there in a root-only directory: nothing is
  created there, with the same stop;
- a conference path pointing to a root-only file outside the board: the file is untouched,
  the run stops with error 75 on that path after the purge;
- a clean board of the user runs as usual, and the files the run creates (the lock file
  among them) belong to the user;
- a directory of the user's with a config.dat of root's runs as the user all the same;
- a config.dat that is the user's link to a root-owned configuration, in a directory of
  root's: the run takes the user's identity, which cannot make the lock file there: error
  75 on the lock file, as the user, nothing created;
- a board of root's that others may change (a directory open to them, or a config.dat that
  is a link) is refused before anything is opened;
- an undo journal the owner may not write: the refusal says as which user;
- a board of root's, closed to others, runs as root: a link of root's there does reach the
  root-only file (what a run as root refuses on its paths, rootpath_test.py tries).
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

    def no_file_made(self, d: str, before: set):
        made = set(os.listdir(d)) - before
        if made:
            raise AssertionError("the run made %r" % sorted(made))

    def owned_by_the_user(self, d: str, names):
        for name in names:
            st = os.lstat(os.path.join(d, name))
            if (st.st_uid, st.st_gid) != (self.user.pw_uid, self.user.pw_gid):
                raise AssertionError("%s was made by uid %d, not by the board's owner"
                                     % (name, st.st_uid))

    def planted_log_link_to_a_root_only_file(self):
        d = self.board("log-link")
        self.plant(d, "maint.log", self.secret)
        before = {n: bl.get(d, n) for n in ("USERS.DAT", "CONF_A.DAT", "CONF_B.DAT")}
        status, out, err = bl.run(self.binary, d)
        self.secret_untouched()
        bl.check_stop_report(status, out, err, 75, "Path/File access error", "maint.log",
                             as_user="nobody")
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
        bl.check_stop_report(status, out, err, 75, "Path/File access error", "maint.log",
                             as_user="nobody")
        return "nothing created there; error 75 on maint.log, exit 2"

    def conference_path_to_a_root_only_file(self):
        d = self.board("conference-path", conferences=("CONF_A.DAT", self.secret))
        status, out, err = bl.run(self.binary, d)
        self.secret_untouched()
        bl.check_stop_report(status, out, err, 75, "Path/File access error", self.secret,
                             as_user="nobody")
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
        self.owned_by_the_user(d, ("maint.log", "NEW.DAT", bl.LOCK_FILE))
        return ("as a run as root would; maint.log, NEW.DAT and the lock file created by %s"
                % self.user.pw_name)

    def a_directory_of_the_users_runs_as_the_user(self):
        d = self.board("users-dir")
        os.lchown(os.path.join(d, "config.dat"), 0, 0)  # left there by root
        self.plant(d, "maint.log", os.path.join(self.vault, "made-by-the-run"))
        before = set(os.listdir(d))
        status, out, err = bl.run(self.binary, d)
        if os.path.lexists(os.path.join(self.vault, "made-by-the-run")):
            raise AssertionError("the run made a file in the root-only directory")
        bl.check_stop_report(status, out, err, 75, "Path/File access error", "maint.log",
                             as_user="nobody")
        self.owned_by_the_user(d, [bl.LOCK_FILE])
        if set(os.listdir(d)) - before != {bl.LOCK_FILE}:
            raise AssertionError("the run made %r" % sorted(set(os.listdir(d)) - before))
        return "as nobody: nothing made in the root-only directory; error 75 on maint.log"

    def a_users_link_to_roots_configuration(self):
        d = self.board("config-link", owner=(0, 0))
        os.chmod(d, 0o755)
        # A configuration of root's that any user may read, in a directory of root's.
        public = os.path.join(self.root, "public")
        os.makedirs(public, mode=0o755)
        bl.put(public, "config.dat", bl.config("USERS.DAT", ["CONF_A.DAT", "CONF_B.DAT"]))
        os.chmod(os.path.join(public, "config.dat"), 0o644)
        self.plant(d, "config.dat", os.path.join(public, "config.dat"))
        before = set(os.listdir(d))
        status, out, err = bl.run(self.binary, d)
        line = (b"usermaint: run stopped by error 75: Path/File access error (file %s: "
                b"Permission denied) (as user nobody)\n" % bl.LOCK_FILE.encode())
        if (status, out, err) != (2, b"", line):
            raise AssertionError("status %r, stdout %r, stderr %r" % (status, out[:200], err))
        self.no_file_made(d, before)
        return "as nobody, who may not make the lock file there: error 75 on it, nothing made"

    def a_board_of_roots_that_others_may_change_is_refused(self):
        cases = [("a directory open to others", 0o777, False),
                 ("a directory open to others, sticky", 0o1777, False),
                 ("a directory open to its group", 0o775, False),
                 ("config.dat a link of root's", 0o755, True)]
        for name, mode, link in cases:
            d = self.board("refused", owner=(0, 0))
            os.remove(os.path.join(d, "maint.log"))  # a run would make it
            os.chmod(d, mode)
            if link:
                os.rename(os.path.join(d, "config.dat"), os.path.join(d, "settings.dat"))
                os.symlink("settings.dat", os.path.join(d, "config.dat"))
            before = bl.tree_state(d)
            status, out, err = bl.run(self.binary, d)
            line = ("usermaint: refusing to run as root in a board that others can change "
                    "(%s)\n" % os.path.realpath(d)).encode()
            if (status, out, err) != (2, b"", line):
                raise AssertionError("%s: status %r, stdout %r, stderr %r"
                                     % (name, status, out[:200], err))
            if bl.tree_state(d) != before:
                raise AssertionError("%s: the board changed" % name)
            shutil.rmtree(d)
        return "%d boards refused, exit 2, nothing opened or made" % len(cases)

    def an_undo_journal_the_owner_may_not_write(self):
        d = self.board("journal")
        journal = os.path.join(self.vault, "nightly.undo")
        status, out, err = bl.run(self.binary, d, args=["--undo-log", journal])
        line = ("usermaint: --undo-log %s: error 75: Path/File access error; nothing was "
                "changed (as user nobody)\n" % journal).encode()
        if status != 2 or err != line or os.path.lexists(journal):
            raise AssertionError("status %r, stderr %r" % (status, err))
        return "refused, saying as which user it tried"

    def a_board_of_root_runs_as_root(self):
        d = self.board("roots", owner=(0, 0))
        bl.put(self.vault, "copy.txt", SECRET)
        copy = os.path.join(self.vault, "copy.txt")
        os.chmod(copy, 0o600)
        self.plant(d, "maint.log", copy)
        os.lchown(os.path.join(d, "maint.log"), 0, 0)
        status, _, err = bl.run(self.binary, d)
        with open(copy, "rb") as f:
            reached = f.read()
        os.remove(copy)
        if status != 0 or not reached.startswith(SECRET) or len(reached) == len(SECRET):
            raise AssertionError("status %r, %r; the link's target was not appended to"
                                 % (status, err))
        return "exit 0; a link of root's in a board of root's is followed"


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
             "a directory of the user's runs as the user",
             "a user's link to root's configuration is the user's",
             "a board of root's that others may change is refused",
             "an undo journal the owner may not write",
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
            cases.a_directory_of_the_users_runs_as_the_user,
            cases.a_users_link_to_roots_configuration,
            cases.a_board_of_roots_that_others_may_change_is_refused,
            cases.an_undo_journal_the_owner_may_not_write,
            cases.a_board_of_root_runs_as_root,
        ])), "owner_test")
    finally:
        cases.close()


if __name__ == "__main__":
    sys.exit(main())
