#!/usr/bin/env python3
# The report of tests/e2e/repeat: for each suite over the runs given (folders of tests/e2e/run output), how many runs
# it passed and how long it took, each failure with its message, and its slowest waits: each place a wait was asked
# for, the longest it took beside the bound its author gave it (tests/e2e/waits.py stretches that bound, so a wait
# over it passed on patience alone, and one near it is where the next failure will come from).
import json
import os
import re
import sys

SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed")
FAIL = re.compile(r"^FAIL (\S+)(?: \([\d.]+ s\))?: (.*)$")
TOOK = re.compile(r"^-- (\S+) took (\d+) s$")
SLOWEST_SHOWN = 3


def suites_of(run):
    return sorted(name[:-4] for name in os.listdir(run) if name.endswith(".out"))


def read_suite(run, suite):
    """(passed, failures, seconds) of one suite in one run: passed only when it printed its count with no failure."""
    with open(os.path.join(run, suite + ".out"), encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    failures = [m.groups() for m in map(FAIL.match, lines) if m]
    counts = [m for m in map(SUMMARY.match, lines) if m]
    passed = bool(counts) and int(counts[-1].group(2)) == 0 and not failures
    seconds = None
    try:
        with open(os.path.join(run, "run.log"), encoding="utf-8", errors="replace") as f:
            for m in map(TOOK.match, f.read().splitlines()):
                if m and m.group(1) == suite:
                    seconds = int(m.group(2))
    except OSError:
        pass
    if not counts and not failures:
        failures = [("(the suite)", "ended without its count: %s" % (lines[-1] if lines else "no output"))]
    return passed, failures, seconds


def read_waits(run, suite):
    waits = []
    try:
        with open(os.path.join(run, suite + ".waits"), encoding="utf-8") as f:
            for line in f:
                try:
                    waits.append(json.loads(line))
                except ValueError:
                    pass
    except OSError:
        pass
    return waits


def main(runs):
    suites = sorted({s for run in runs for s in suites_of(run)})
    all_passed = True
    for suite in suites:
        passes, failures, seconds = 0, [], []
        slowest = {}  # (where, test) -> the wait that took longest for its bound there
        for i, run in enumerate(runs, 1):
            if not os.path.exists(os.path.join(run, suite + ".out")):
                failures.append((i, "(the suite)", "did not run"))
                continue
            passed, failed, took = read_suite(run, suite)
            passes += passed
            failures += [(i, name, message) for name, message in failed]
            if took is not None:
                seconds.append(took)
            for wait in read_waits(run, suite):
                if wait.get("kind") != "wait" or not wait.get("bound"):
                    continue
                key = (wait["where"], wait.get("test"))
                ratio = wait["took"] / wait["bound"]
                if key not in slowest or ratio > slowest[key][0]:
                    slowest[key] = (ratio, wait["took"], wait["bound"], wait["held"], i)
        all_passed &= passes == len(runs)
        times = "" if not seconds else ", %d to %d s" % (min(seconds), max(seconds))
        print("%s: %d of %d%s" % (suite, passes, len(runs), times))
        for i, name, message in failures:
            print("   run %d FAIL %s: %s" % (i, name, message[:300]))
        ranked = sorted(slowest.items(), key=lambda item: -item[1][0])[:SLOWEST_SHOWN]
        for (where, test), (ratio, took, bound, held, i) in ranked:
            print("   slowest wait %s in %s: %.1f s of its %g s (%.0f %%)%s, run %d"
                  % (where, test or "?", took, bound, 100 * ratio, "" if held else ", RAN OUT", i))
    print("every suite passed every run" if all_passed else "some suite failed a run")
    return 0 if all_passed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
