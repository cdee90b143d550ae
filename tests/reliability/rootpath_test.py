#!/usr/bin/env python3
"""Runs as root on boards of root's: a run that keeps root's identity follows no link and
enters no directory that another user could have made or replaced, on any path it opens.

    rootpath_test.py BINARY

Needs root (it gives directories, files and links to "nobody"); without root every case is
skipped (exit 77) and says so.

Each refused path stops the run at its open with error 75 naming the path, standard error
ending ": PATH passes through DIR, which others can change"; the file behind it is left as
it was; a dry run meets the same stop, and --check names it (`root-unsafe-path`):

- a moderator's link in a conf/ of the moderator's, to a file of root's elsewhere;
- a conf/ of the moderator's holding a plain file;
- a conf/ of root's that its group may write;
- a sticky conf/ open to everyone, holding another user's file;
- a link of the moderator's in a directory of root's;
- a link of root's whose target lies in a directory of the moderator's (maint.log);
- an undo journal in a directory of the moderator's (refused before any change).

And what is root's alone is followed and entered as before: a link of root's to a file of
root's elsewhere (the file is rewritten), a sticky directory holding root's file, and a path
that climbs above the board (`../shared/...`).
"""

from __future__ import annotations

import json
import os
import pwd
import re
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import boardlib as bl  # noqa: E402


class Cases:
    def __init__(self, binary: str):
        self.binary = binary
        if os.geteuid() != 0:
            raise bl.Skip("not run as root: a run as root cannot be tried")
        try:
            self.moderator = pwd.getpwnam("nobody")
        except KeyError:
            raise bl.Skip("there is no user 'nobody' to be a moderator")
        self.ids = (self.moderator.pw_uid, self.moderator.pw_gid)
        self.root = tempfile.mkdtemp(prefix="usermaint-rootpath-")
        os.chmod(self.root, 0o755)
        self.count = 0

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def board(self, conference: str) -> str:
        """A board of root's, closed to others, whose first conference path is `conference`
        (its second CONF_B.DAT); conf/ is made as a directory of root's, mode 0755."""
        self.count += 1
        d = os.path.join(self.root, "board%d" % self.count)
        bl.write_small_board(d)
        bl.put(d, "config.dat", bl.config("USERS.DAT", [conference, "CONF_B.DAT"]))
        os.chmod(d, 0o755)
        os.makedirs(os.path.join(d, "conf"), mode=0o755)
        return d

    def elsewhere(self, name: str, owner=(0, 0)) -> str:
        """A directory outside the boards, mode 0755, holding a copy of the small board's
        first conference file (mode 0600, root's)."""
        place = os.path.join(self.root, name)
        os.makedirs(place, mode=0o755)
        os.chown(place, *owner)
        target = os.path.join(place, "CONF_A.DAT")
        bl.put(place, "CONF_A.DAT", b"".join(bl.SMALL_CONF_A))
        os.chmod(target, 0o600)
        return target

    def link(self, path: str, target: str, owner):
        os.symlink(target, path)
        os.lchown(path, *owner)

    def refused(self, d: str, path: str, through: str, guarded: str, args=()):
        """The run stops at `path` with error 75, saying it passes through `through`; the
        file `guarded` is left as it was. A dry run (before the run) meets the same stop and
        --check names it."""
        with open(guarded, "rb") as f:
            kept = f.read()
        before = bl.tree_state(d)
        dry = bl.run(self.binary, d, args=["--dry-run", *args])
        after_dry = bl.tree_state(d)
        check = bl.run(self.binary, d, args=["--check", "--json"])
        text = bl.run(self.binary, d, args=["--check"])
        real = bl.run(self.binary, d, args=args)
        status, out, err = real
        with open(guarded, "rb") as f:
            now = f.read()
        if now != kept:
            raise AssertionError("exit %r; the file behind %s was changed (%d bytes, then %d)"
                                 % (status, path, len(kept), len(now)))
        tail = ": %s passes through %s, which others can change\n" % (path, through)
        if status != 2 or not err.decode().endswith(tail):
            raise AssertionError("status %r, stderr %r; expected one ending %r"
                                 % (status, err, tail))
        bl.check_stop_report(status, out, err[:-len(tail)] + b"\n", 75,
                             "Path/File access error", path)
        bl.check_dry_run(dry, real, before, after_dry)
        document = json.loads(check[1])
        stop = document["verdict"]["stop"]
        if check[0] != 2 or stop is None or stop["id"] != "root-unsafe-path" or \
                stop["file"] != path or stop["number"] != 75:
            raise AssertionError("--check: status %r, stop %r" % (check[0], stop))
        said = ('"%s": it passes through "%s", which a user other than root could change'
                % (path, through))
        # --check breaks its lines to fit 80 columns, going on four blanks further in
        whole = re.sub(r"\n {4,}", " ", text[1].decode())
        if text[0] != 2 or said not in whole:
            raise AssertionError("--check: status %r, no %r in %r" % (text[0], said, text[1]))
        return "error 75 on %s, the file behind it untouched; dry run and --check agree" % path

    def followed(self, d: str, target: str):
        with open(target, "rb") as f:
            kept = f.read()
        status, _, err = bl.run(self.binary, d)
        if (status, err) != (0, b""):
            raise AssertionError("status %r, stderr %r" % (status, err))
        with open(target, "rb") as f:
            if f.read() == kept:
                raise AssertionError("the run did not reach %s" % target)
        check = bl.run(self.binary, d, args=["--check"])
        if b"root-unsafe-path" in check[1]:
            raise AssertionError("--check names a path of root's alone: %r" % check[1])
        return "exit 0; the run went through and rewrote %s" % os.path.basename(target)

    # --- refused ------------------------------------------------------------------------

    def moderators_link_in_moderators_directory(self):
        d = self.board("conf/CONF_A.DAT")
        conf = os.path.join(d, "conf")
        os.chown(conf, *self.ids)
        target = self.elsewhere("roots-own")
        self.link(os.path.join(conf, "CONF_A.DAT"), target, self.ids)
        return self.refused(d, "conf/CONF_A.DAT", "conf", target)

    def moderators_directory(self):
        d = self.board("conf/CONF_A.DAT")
        conf = os.path.join(d, "conf")
        bl.put(conf, "CONF_A.DAT", b"".join(bl.SMALL_CONF_A))
        os.chown(conf, *self.ids)
        return self.refused(d, "conf/CONF_A.DAT", "conf", os.path.join(conf, "CONF_A.DAT"))

    def group_writable_directory(self):
        d = self.board("conf/CONF_A.DAT")
        conf = os.path.join(d, "conf")
        bl.put(conf, "CONF_A.DAT", b"".join(bl.SMALL_CONF_A))
        os.chmod(conf, 0o775)
        return self.refused(d, "conf/CONF_A.DAT", "conf", os.path.join(conf, "CONF_A.DAT"))

    def sticky_directory_holding_anothers_file(self):
        d = self.board("conf/CONF_A.DAT")
        conf = os.path.join(d, "conf")
        bl.put(conf, "CONF_A.DAT", b"".join(bl.SMALL_CONF_A))
        os.chown(os.path.join(conf, "CONF_A.DAT"), *self.ids)
        os.chmod(conf, 0o1777)
        return self.refused(d, "conf/CONF_A.DAT", "conf", os.path.join(conf, "CONF_A.DAT"))

    def moderators_link_in_roots_directory(self):
        d = self.board("conf/CONF_A.DAT")
        target = self.elsewhere("roots-own-2")
        self.link(os.path.join(d, "conf", "CONF_A.DAT"), target, self.ids)
        return self.refused(d, "conf/CONF_A.DAT", "conf/CONF_A.DAT", target)

    def roots_link_into_moderators_directory(self):
        d = self.board("conf/CONF_A.DAT")
        bl.put(os.path.join(d, "conf"), "CONF_A.DAT", b"".join(bl.SMALL_CONF_A))
        target = self.elsewhere("moderators", owner=self.ids)
        log = os.path.join(os.path.dirname(target), "maint.log")
        bl.put(os.path.dirname(target), "maint.log", bl.OLD_LOG)
        os.remove(os.path.join(d, "maint.log"))
        self.link(os.path.join(d, "maint.log"), log, (0, 0))
        return self.refused(d, "maint.log", os.path.dirname(target), log)

    def journal_in_moderators_directory(self):
        d = self.board("CONF_A.DAT")
        place = os.path.join(self.root, "moderators-journals")
        os.makedirs(place, mode=0o755)
        os.chown(place, *self.ids)
        journal = os.path.join(place, "nightly.undo")
        before = bl.tree_state(d)
        status, out, err = bl.run(self.binary, d, args=["--undo-log", journal])
        line = ("usermaint: --undo-log %s: error 75: Path/File access error: %s passes "
                "through %s, which others can change; nothing was changed\n"
                % (journal, journal, place)).encode()
        if (status, out, err) != (2, b"", line) or os.path.lexists(journal):
            raise AssertionError("status %r, stdout %r, stderr %r" % (status, out[:100], err))
        after = bl.tree_state(d)
        after.pop(bl.LOCK_FILE, None)  # the one file a run may add to a board
        if after != before:
            raise AssertionError("the board changed")
        return "refused before any change, nothing made there"

    # --- followed -----------------------------------------------------------------------

    def roots_link_is_followed(self):
        d = self.board("conf/CONF_A.DAT")
        target = self.elsewhere("roots-target")
        self.link(os.path.join(d, "conf", "CONF_A.DAT"), target, (0, 0))
        return self.followed(d, target)

    def sticky_directory_holding_roots_file(self):
        d = self.board("conf/CONF_A.DAT")
        conf = os.path.join(d, "conf")
        bl.put(conf, "CONF_A.DAT", b"".join(bl.SMALL_CONF_A))
        os.chmod(conf, 0o1777)
        return self.followed(d, os.path.join(conf, "CONF_A.DAT"))

    def path_above_the_board(self):
        shared = os.path.join(self.root, "shared")
        os.makedirs(shared, mode=0o755)
        bl.put(shared, "CONF_A.DAT", b"".join(bl.SMALL_CONF_A))
        d = self.board("../shared/CONF_A.DAT")
        return self.followed(d, os.path.join(shared, "CONF_A.DAT"))


def skipped(skip: bl.Skip):
    def case():
        raise skip
    return case


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__)
        return 64
    binary = os.path.abspath(sys.argv[1])
    names = ["the moderator's link in the moderator's conf/",
             "a conf/ of the moderator's",
             "a conf/ its group may write",
             "a sticky conf/ holding another user's file",
             "a moderator's link in a directory of root's",
             "root's link into the moderator's directory (maint.log)",
             "an undo journal in the moderator's directory",
             "a link of root's alone is followed",
             "a sticky directory holding root's file is entered",
             "a path above the board, root's alone, is followed"]
    try:
        cases = Cases(binary)
    except bl.Skip as skip:
        return bl.run_cases([(name, skipped(skip)) for name in names], "rootpath_test")
    try:
        return bl.run_cases(list(zip(names, [
            cases.moderators_link_in_moderators_directory,
            cases.moderators_directory,
            cases.group_writable_directory,
            cases.sticky_directory_holding_anothers_file,
            cases.moderators_link_in_roots_directory,
            cases.roots_link_into_moderators_directory,
            cases.journal_in_moderators_directory,
            cases.roots_link_is_followed,
            cases.sticky_directory_holding_roots_file,
            cases.path_above_the_board,
        ])), "rootpath_test")
    finally:
        cases.close()


if __name__ == "__main__":
    sys.exit(main())
