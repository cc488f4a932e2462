#!/usr/bin/env python3
"""Adds up the JUnit XML reports of GoogleTest and pytest in a folder and prints the closing line of a test run.

Usage: count_results.py REPORT_DIR [EXTRA_FAILED [EXITS_FILE]]

EXITS_FILE lists every build and test run, one per line, tab-separated: its name, its exit code, its kind ("build",
"unit" or "pytest") and the file name of its report in REPORT_DIR ("-" for a build). A build that failed runs none of
its tests, and a run that crashed writes no report (or half of one), so the reports alone would let those tests vanish
from the count; each of these counts as one failure and is named in the closing line:
- a build that exited non-zero;
- a run that exited non-zero while its report records no failure, or that left no readable report;
- a pytest run that exited with 2 or more (interrupted, internal error, usage error, no tests collected).
Exit status 0 when nothing failed and at least one test ran.
"""

import sys
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from pathlib import Path


@dataclass
class Counts:
    tests: int = 0
    failed: int = 0
    skipped: int = 0


def read_report(path):
    """The counts of one report, or None when it is missing or cannot be parsed."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    counts = Counts()
    suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
    for suite in suites:
        counts.tests += int(suite.get("tests", 0))
        counts.failed += int(suite.get("failures", 0)) + int(suite.get("errors", 0))
        counts.skipped += int(suite.get("skipped", 0)) + int(suite.get("disabled", 0))
    return counts


def read_exits(path):
    """(name, exit code, kind, report file name) for every line of the exits file."""
    runs = []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if line.strip():
            name, code, kind, report = line.split("\t")
            runs.append((name, int(code), kind, report))
    return runs


def unreported_failure(name, code, kind, report):
    """Why a run counts as a failure beyond what its report says, or None."""
    if kind == "build":
        return f"{name} (exit {code})" if code != 0 else None
    if kind == "pytest" and code >= 2:
        return f"{name} (pytest exit {code})"
    if report is None:
        return f"{name} (exit {code}, no readable report)"
    if code != 0 and report.failed == 0:
        return f"{name} (exit {code}, no failure in its report)"
    return None


def main():
    folder = Path(sys.argv[1])
    extra_failed = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    runs = read_exits(sys.argv[3]) if len(sys.argv) > 3 else []

    total = Counts()
    failed_builds = []
    broken = []
    reports = {}
    for path in sorted(folder.glob("**/*.xml")):
        reports[path.name] = counts = read_report(path)
        if counts is None:
            broken.append(f"{path.name} (unreadable report)")
            continue
        total.tests += counts.tests
        total.failed += counts.failed
        total.skipped += counts.skipped
    for name, code, kind, report_name in runs:
        reason = unreported_failure(name, code, kind, reports.get(report_name))
        if reason is None:
            continue
        if kind == "build":
            failed_builds.append(reason)
        # An unreadable report is already named above; its run is not named twice.
        elif not (report_name in reports and reports[report_name] is None):
            broken.append(reason)

    passed = total.tests - total.failed - total.skipped
    failed = total.failed + extra_failed + len(failed_builds) + len(broken)
    line = f"{passed} passed, {failed} failed"
    if total.skipped:
        line += f", {total.skipped} skipped"
    if failed_builds:
        line += "; build failed: " + ", ".join(failed_builds)
    if broken:
        line += "; crashed or unreported: " + ", ".join(broken)
    print(line)
    return 0 if failed == 0 and total.tests > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
