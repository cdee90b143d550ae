"""The logrotate files: /etc/logrotate.d/usermaint (packaging/usermaint.logrotate), for the
cron script's trace, and examples/usermaint.logrotate, for a board's maint.log and undo
journal, as logrotate reads them; then the board's file at work, as root on a board of the
user nobody: a journalled run, a rotation, the next night's run, and both runs given back,
the older from the rotated journal (--undo=FILE.1), which leaves the board as it was.

    test_logrotate.py BINARY

Exits 77 (skipped) without logrotate, and before the rotation at work when not root.
"""

import os
import pwd
import grp
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of caches
from packaging_support import RUN_MOMENT, SOURCE
from boardkit import clock_env  # packaging_support puts tests/ on the path

SKIPPED = 77
USER_FILES = ("USERS.DAT", "CONF_A.DAT", "CONF_B.DAT")


def logrotate(config, state, *options):
    """(exit status, what logrotate printed) for config, with its own state file."""
    proc = subprocess.run(["logrotate", *options, "-s", state, config], capture_output=True,
                          text=True, timeout=60)
    return proc.returncode, proc.stdout + proc.stderr


def board_rotation(board, owner, group):
    """The example for a board, with its paths and owner made those of the scratch board."""
    with open(os.path.join(SOURCE, "examples", "usermaint.logrotate")) as f:
        text = f.read()
    if "su bbsop bbs" not in text or "/srv/bbs/" not in text:
        raise AssertionError("the example no longer names /srv/bbs and su bbsop bbs")
    return text.replace("/srv/bbs/", board + "/").replace("su bbsop bbs",
                                                          "su %s %s" % (owner, group))


def user_files(board):
    files = {}
    for name in USER_FILES:
        with open(os.path.join(board, name), "rb") as f:
            files[name] = f.read()
    return files


class Scratch:
    def __init__(self, scratch, binary):
        self.scratch, self.binary = scratch, binary
        self.state = os.path.join(scratch, "logrotate.state")
        self.problems = []

    def check_parses(self, config, what):
        status, said = logrotate(config, self.state, "-d")
        if status != 0 or "error" in said.lower():
            self.problems.append("logrotate -d %s (%s) said, status %d:\n%s"
                                 % (config, what, status, said))

    def run(self, board, *args):
        env = clock_env(RUN_MOMENT, FAKETIME_DONT_FAKE_MONOTONIC="1", TERM="dumb")
        proc = subprocess.run([self.binary, *args], cwd=board, env=env, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=60)
        if proc.returncode != 0:
            self.problems.append("usermaint %s: status %d: %s"
                                 % (" ".join(args), proc.returncode, proc.stderr))
        return proc.stdout + proc.stderr

    def rotate(self, config):
        status, said = logrotate(config, self.state, "-f")
        if status != 0:
            self.problems.append("logrotate -f: status %d:\n%s" % (status, said))

    def expect(self, condition, problem):
        if not condition:
            self.problems.append(problem)

    def check_board_at_work(self):
        """Two nights with a rotation between them, given back newest first."""
        board = os.path.join(self.scratch, "bbs")
        shutil.copytree(os.path.join(SOURCE, "examples", "board"), board)
        owner, group = pwd.getpwnam("nobody"), grp.getgrgid(pwd.getpwnam("nobody").pw_gid)
        for path in [board] + [os.path.join(board, n) for n in os.listdir(board)]:
            os.chown(path, owner.pw_uid, owner.pw_gid)
        config = os.path.join(self.scratch, "usermaint-bbs")
        with open(config, "w") as f:
            f.write(board_rotation(board, owner.pw_name, group.gr_name))
        os.chmod(config, 0o644)
        self.check_parses(config, "the example, for the scratch board")
        before = user_files(board)
        journal = os.path.join(board, "nightly.undo")

        self.run(board, "--undo-log=nightly.undo")
        first_night = user_files(board)
        self.expect(first_night != before, "the first night changed no user file")
        self.rotate(config)
        for name in ("maint.log", "nightly.undo"):
            self.expect(not os.path.exists(os.path.join(board, name)),
                        "%s was made again by logrotate (nocreate)" % name)
            rotated = os.path.join(board, name + ".1")
            self.expect(os.path.isfile(rotated), "no %s.1 after the rotation" % name)
            if os.path.isfile(rotated):
                self.expect(os.stat(rotated).st_uid == owner.pw_uid,
                            "%s.1 is no longer the owner's" % name)

        self.run(board, "--list", "--undo-log=nightly.undo")
        self.expect(os.path.isfile(journal) and os.stat(journal).st_uid == owner.pw_uid
                    and os.stat(journal).st_mode & 0o777 == 0o600,
                    "the next night's run made no journal of its own, mode 0600")
        said = self.run(board, "--undo=nightly.undo")
        self.expect("0 records given back" in said, "the second night's undo said: " + said)
        said = self.run(board, "--undo=" + journal + ".1")
        self.expect("records given back" in said and "0 records given back" not in said,
                    "the first night's undo from the rotated journal said: " + said)
        self.expect(user_files(board) == before,
                    "the board is not as it was before the first night")

        self.rotate(config)
        self.expect(os.path.isfile(journal + ".1") and os.path.isfile(journal + ".2.gz"),
                    "the second rotation did not leave nightly.undo.1 as it is and compress "
                    "nightly.undo.2 (delaycompress): %s" % sorted(os.listdir(board)))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    if shutil.which("logrotate") is None:
        print("test_logrotate: skipped: logrotate is not installed (bash tests/install-deps.sh)")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="usermaint-logrotate-") as scratch:
        os.chmod(scratch, 0o755)  # the board's owner reaches the board by its path
        test = Scratch(scratch, binary)
        test.check_parses(os.path.join(SOURCE, "packaging", "usermaint.logrotate"),
                          "the package's, for the trace")
        if os.geteuid() != 0:
            for problem in test.problems:
                print(problem)
            print("test_logrotate: skipped: the rotation of a board at work needs root")
            return 1 if test.problems else SKIPPED
        test.check_board_at_work()
        for problem in test.problems:
            print(problem)
        print("logrotate files: %s" % ("FAILED" if test.problems else "ok"))
        return 1 if test.problems else 0


if __name__ == "__main__":
    sys.exit(main())
