#!/usr/bin/env python3
"""Every skipped test in CTest's JUnit reports (ctest --output-junit FILE), one line each,
"NAME skipped: WHY", for tests/run-all.sh's closing lines:

- a CTest test skipped as a whole (its SKIP_RETURN_CODE, 77 here): WHY is the line of its
  output that says it skipped ("crash_test: skipped: no loop devices"), or its last line;
- a Python unittest case skipped inside a test that ran ("test_x (module.Class) ... skipped
  'needs root'"), named TEST/CASE;
- a GoogleTest case skipped (GTEST_SKIP), named by CTest's name for it, WHY the message
  after its "Skipped" line.

    skipped_tests.py REPORT.xml...

A report that is missing (its stage did not get so far) is passed over.
"""

import os
import re
import sys
import xml.etree.ElementTree as ET

UNITTEST_SKIP = re.compile(r"^(test\w*) \(([\w.]+)\)(?: \.\.\.|\n.*\.\.\.)? skipped '(.*)'$",
                           re.M)


def whole_test_reason(output):
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    for line in reversed(lines):
        match = re.search(r"\bskipped?:?\s*(.*)", line, re.I)
        if match and match.group(1):
            return match.group(1)
    return lines[-1] if lines else "no reason given"


def gtest_reason(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines) and lines[i + 1].strip():
            return lines[i + 1].strip()
    return "no reason given"


def skips_of(report):
    found = []
    for case in ET.parse(report).getroot().iter("testcase"):
        name = case.get("name", "?")
        output = case.findtext("system-out") or ""
        if case.get("status") == "notrun" or case.find("skipped") is not None:
            found.append("%s skipped: %s" % (name, whole_test_reason(output)))
            continue
        for match in UNITTEST_SKIP.finditer(output):
            found.append("%s/%s skipped: %s" % (name, match.group(1), match.group(3)))
        if "[  SKIPPED ]" in output:
            found.append("%s skipped: %s" % (name, gtest_reason(output)))
    return found


def main(argv):
    for report in argv[1:]:
        if os.path.exists(report):
            for line in skips_of(report):
                print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
