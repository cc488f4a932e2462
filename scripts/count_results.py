#!/usr/bin/env python3
"""Adds up the JUnit XML reports of GoogleTest and pytest in a folder and prints the closing line of a test run.

Usage: count_results.py REPORT_DIR [EXTRA_FAILED]
Exit status 0 when nothing failed.
"""

import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def main():
    folder = Path(sys.argv[1])
    extra_failed = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    tests = failed = skipped = 0
    for report in sorted(folder.glob("**/*.xml")):
        root = ET.parse(report).getroot()
        suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
        for suite in suites:
            tests += int(suite.get("tests", 0))
            failed += int(suite.get("failures", 0)) + int(suite.get("errors", 0))
            skipped += int(suite.get("skipped", 0)) + int(suite.get("disabled", 0))
    passed = tests - failed - skipped
    failed += extra_failed
    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 0 if failed == 0 and tests > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
