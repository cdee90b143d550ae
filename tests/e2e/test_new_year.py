#!/usr/bin/env python3
"""A run that crosses midnight into a new year, on a clock that keeps running.

Usage: test_new_year.py PATH-TO-usermaint [unittest options]

The clock starts at 23:59:59.5 on 31 December 2025 and runs a hundred times fast, so that
it passes midnight while the purge checks a hundred thousand raised levels. Every level is
still valid on 31 December, the date the run takes when it starts, so nobody is demoted,
however far into 2026 the clock gets before the run ends.
"""

import os
import struct
import subprocess
import time

import e2e_support
from e2e_support import (BoardTest, clock_vars, config, log_header, log_lines, main, read,
                         record)

from boardkit import level_date  # noqa: E402 (found through the path e2e_support sets)

USERS = 100_000
START = "2025-12-31 23:59:59.5"
SPEED = 100


class NewYearTest(BoardTest):
    def test_a_run_into_the_new_year_demotes_nobody_whose_level_is_valid(self):
        # Raised on 1 December 2025 and valid for 60 days: 30 days old on 31 December.
        users = b"".join(record("RAISED %d" % k, 200, "12-30-25 10:00", level_date(2025, 12, 1))
                         for k in range(USERS))
        files = {"config.dat": config(0, 30, 100, 5, "T", 60, 5, "USERS.DAT"),
                 "USERS.DAT": users}
        env = dict(os.environ, **clock_vars("@%s x%d" % (START, SPEED)), FAKETIME_NO_CACHE="1",
                   FAKETIME_DONT_FAKE_MONOTONIC="1", TZ="UTC",
                   ASAN_OPTIONS="verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""))
        for attempt in range(5):
            d = self.fresh_dir(files)
            started = time.monotonic()
            proc = subprocess.run([e2e_support.BINARY], cwd=d, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
            elapsed = time.monotonic() - started
            log = read(d, "maint.log")
            # The run's one reading was before midnight, and the clock went past midnight
            # before the run ended (half a second of it at this speed).
            if log.split(b"\r\n")[0].endswith(b" on 12-31-2025") and elapsed * SPEED > 0.6:
                break
        else:
            self.skipTest("no run took its reading before midnight and ran past it")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        after = read(d, "USERS.DAT")
        demoted = sum(1 for k in range(USERS)
                      if struct.unpack_from("<h", after, k * 128 + 46)[0] != 200)
        self.assertEqual(demoted, 0, "users demoted although their level is valid")
        self.assertEqual(after, users)
        time_text = log[len(b"Maintainance run as of "):][:8].decode()
        self.assertEqual(log, log_lines(log_header(time_text, "12-31-2025")
                                        + ["No users were deleted", " "]))


if __name__ == "__main__":
    main()
