"""The closing line of a test run counts what crashed, not only what the JUnit reports hold."""

import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "count_results.py"

GTEST_PASS = '<testsuites tests="3" failures="0" disabled="0" errors="0"><testsuite tests="3"/></testsuites>'
GTEST_FAIL = '<testsuites tests="3" failures="1" disabled="0" errors="0"><testsuite tests="3" failures="1"/></testsuites>'
PYTEST_PASS = '<testsuites><testsuite tests="4" failures="0" errors="0" skipped="1"/></testsuites>'


def closing_line(tmp_path, reports, exits, extra_failed=0):
    folder = tmp_path / "reports"
    folder.mkdir()
    for name, content in reports.items():
        (folder / name).write_text(content)
    exits_file = folder / "exits.tsv"
    # A build has no report of its own.
    exits_file.write_text("".join(f"{n}\t{c}\t{k}\t{'-' if k == 'build' else n + '.xml'}\n" for n, c, k in exits))
    out = subprocess.run(
        [sys.executable, SCRIPT, folder, str(extra_failed), exits_file], capture_output=True, text=True
    )
    return out.stdout.strip(), out.returncode


CASES = [
    # Everything reported and passing.
    ({"u-a.xml": GTEST_PASS, "e2e.xml": PYTEST_PASS}, [("u-a", 0, "unit"), ("e2e", 0, "pytest")], 0,
     ("6 passed, 0 failed, 1 skipped", 0)),
    # A failing test: its binary exits 1 and the report holds the failure, counted once.
    ({"u-a.xml": GTEST_FAIL}, [("u-a", 1, "unit")], 0, ("2 passed, 1 failed", 1)),
    # A sanitizer abort: no report at all.
    ({"u-a.xml": GTEST_PASS}, [("u-a", 0, "unit"), ("u-b", 134, "unit")], 0,
     ("3 passed, 1 failed; crashed or unreported: u-b (exit 134, no readable report)", 1)),
    # Leak report at exit after a complete, passing report.
    ({"u-a.xml": GTEST_PASS}, [("u-a", 1, "unit")], 0,
     ("3 passed, 1 failed; crashed or unreported: u-a (exit 1, no failure in its report)", 1)),
    # A report cut short by a crash while it was written.
    ({"u-a.xml": GTEST_PASS[:40]}, [("u-a", 139, "unit")], 0,
     ("0 passed, 1 failed; crashed or unreported: u-a.xml (unreadable report)", 1)),
    # A broken conftest: pytest exits 4 with no report; interrupted collection: exit 2 with a report.
    ({"e2e.xml": PYTEST_PASS}, [("e2e", 2, "pytest"), ("w-e2e", 4, "pytest")], 0,
     ("3 passed, 2 failed, 1 skipped; crashed or unreported: e2e (pytest exit 2), w-e2e (pytest exit 4)", 1)),
    # Checks outside the reports (format, imports) still count.
    ({"u-a.xml": GTEST_PASS}, [("u-a", 0, "unit")], 2, ("3 passed, 2 failed", 1)),
    # A build that failed ran none of its tests: it is named, the other build's tests still count.
    ({"w-u.xml": GTEST_PASS}, [("l-build", 1, "build"), ("w-build", 0, "build"), ("w-u", 0, "unit")], 0,
     ("3 passed, 1 failed; build failed: l-build (exit 1)", 1)),
    # Both builds failed: the tests that ran before them still count, and nothing passes as a success.
    ({"e2e.xml": PYTEST_PASS}, [("e2e", 0, "pytest"), ("l-build", 1, "build"), ("w-build", 2, "build")], 0,
     ("3 passed, 2 failed, 1 skipped; build failed: l-build (exit 1), w-build (exit 2)", 1)),
    # A failed build beside a crashed run: each named in its own part of the line.
    ({"u-a.xml": GTEST_PASS}, [("l-build", 0, "build"), ("u-a", 134, "unit"), ("w-build", 1, "build")], 0,
     ("3 passed, 2 failed; build failed: w-build (exit 1); crashed or unreported: u-a (exit 134, no failure in its "
      "report)", 1)),
    # No test at all is not a success.
    ({}, [], 0, ("0 passed, 0 failed", 1)),
]


@pytest.mark.parametrize("reports,exits,extra_failed,expected", CASES)
def test_closing_line(tmp_path, reports, exits, extra_failed, expected):
    assert closing_line(tmp_path, reports, exits, extra_failed) == expected
