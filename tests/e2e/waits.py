# The end-to-end suites' waits: a step waits for what the page or the host reports, with a bound only a failure
# reaches. A bound is what the step's author saw a working run need; a busy machine (two cores, the other lane's app,
# a benchmark beside it) can need several times that, so every bound is stretched by PATIENCE (E2E_PATIENCE,
# default 3) and a wait that passes costs no more than before. Each wait is written to E2E_WAIT_LOG (one JSON line:
# where it was asked, in which test, how long it took beside its bound), which `tests/e2e/repeat` reads to show how
# close a step came to failing before it fails.
import json
import os
import sys
import time

PATIENCE = max(1.0, float(os.environ.get("E2E_PATIENCE", "3")))

# The test now running, set by the suites' runners: a wait asked in a shared helper is told apart by it.
CURRENT = {"test": None}


def patient(seconds):
    """`seconds` stretched for a busy machine: for a bound checked after the fact (a gap, a round trip), which must
    catch a frozen page or a lost answer, not a slow machine."""
    return seconds * PATIENCE


def _log(kind, took, bound, held):
    path = os.environ.get("E2E_WAIT_LOG")
    if not path:
        return
    where, test = _asker()
    try:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps({"where": where, "test": test, "kind": kind, "took": round(took, 2),
                                "bound": bound, "held": held}) + "\n")
    except OSError:
        pass  # a log that cannot be written loses the figures, not the test


def _asker():
    """'file:line' of the step that asked for the wait, and the test on the stack (or the one running): the first
    frame outside this module (a wait of `steady` is its asker's)."""
    frame = sys._getframe(1)
    while frame.f_back is not None and frame.f_code.co_filename == __file__:
        frame = frame.f_back
    where = "%s:%d" % (os.path.basename(frame.f_code.co_filename), frame.f_lineno)
    test = CURRENT["test"]
    caller = frame
    while caller is not None:
        if caller.f_code.co_name.startswith("test_"):
            test = caller.f_code.co_name
            break
        caller = caller.f_back
    return where, test


def _poll(predicate, seconds):
    deadline = time.time() + seconds
    while True:
        if predicate():
            return True
        if time.time() > deadline:
            return False
        time.sleep(0.1)


def wait_for(predicate, seconds=3.0):
    """Whether `predicate()` holds within `seconds` stretched by PATIENCE; polled every 0.1 s."""
    started = time.time()
    held = _poll(predicate, patient(seconds))
    _log("wait", time.time() - started, seconds, held)
    return held


def holds_within(predicate, seconds):
    """Whether `predicate()` holds within exactly `seconds`: for a wait whose running out is a normal path (a press
    repeated until the page takes it, a window that may or may not come up), never for a step's check."""
    started = time.time()
    held = _poll(predicate, seconds)
    _log("brief", time.time() - started, seconds, held)
    return held


def steady(read, seconds=10.0, quiet=0.5, or_none=False):
    """What `read()` answers once it has answered the same (not None) for `quiet` seconds (a scroll, a turn or a
    layout come to rest; a scroll moves lines without changing the markup), within `seconds` stretched by PATIENCE;
    when it never stood still, the last answer read then, or None with `or_none`."""
    seen = {"value": None, "since": time.time()}

    def rested():
        now = read()
        if now != seen["value"]:
            seen["value"], seen["since"] = now, time.time()
        return now is not None and time.time() - seen["since"] >= quiet
    held = wait_for(rested, seconds)
    return seen["value"] if held or not or_none else None
