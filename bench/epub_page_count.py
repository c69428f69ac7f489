#!/usr/bin/env python3
# An EPUB's page count, end to end: the reader-open bench's generated EPUBs of about 1 MB and 5 MB are imported into
# one data root; for each, the test build is started through WebKitWebDriver on a fresh copy of it, the book is
# opened from the library window (the first open: no locations stored yet), closed once its locations were stored,
# and opened again (the reopen). Each open is timed from the reader page's first-content mark to its page-count mark
# (the location bar's count shown, its slider enabled). While the first open counts, a 4 ms timer in the reader
# page records its longest gap: how long the page was held at a stretch. Medians of RUNS beside the aims (first open
# 1 s for 1 MB, 3 s for 5 MB; the reopen at once, taken as 100 ms; no hold over 50 ms). Started by
# bench/epub_page_count.sh, which provides the X server.
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from reader_open import app_on_copy, managed_file, seed_library, wait_reader_gone  # noqa: E402
from reader_open_books import write_book  # noqa: E402
from shell_e2e import wait_for  # noqa: E402
from webdriver import Driver, WebDriverError  # noqa: E402

AIMS_MS = {1: 1000, 5: 3000}
REOPEN_AIM_MS = 100
HOLD_AIM_MS = 50
LOCATIONS_FILE = ".brelm-narvok-parse-v1.json"

OPEN = """
const t0 = performance.timeOrigin + performance.now();
await window.__BRELM_HOST__.invoke('open_reader_window', {publicationId: args[0]});
return t0;
"""

# The probe: a 4 ms timer whose longest gap is the longest the page was held at a stretch. On a first open it runs
# until the page-count mark (what the page does with the count is not counting); on a reopen, where the count comes
# with the first content, it runs for `arguments[1]` ms: the yardstick, the same page's holds with nothing counted.
PROBE = """
if (window.__pageCountProbe) clearInterval(window.__pageCountProbe.timer);
const probe = {last: performance.now(), longest: 0};
const since = arguments[0] - performance.timeOrigin, window_ms = arguments[1];
const started = performance.now();
probe.timer = setInterval(() => {
  const now = performance.now();
  const done = window_ms ? now - started > window_ms
    : performance.getEntriesByName('brelm-reader-page-count').some((e) => e.startTime >= since);
  if (done) { clearInterval(probe.timer); probe.done = true; return; }
  probe.longest = Math.max(probe.longest, now - probe.last);
  probe.last = now;
}, 4);
window.__pageCountProbe = probe;
"""

# The last first-content and page-count marks on the wall clock made after `arguments[0]`, with the probe's longest gap.
MARKS = """
const after = arguments[0];
const last = (name) => {
  const list = performance.getEntriesByName(name).map((e) => performance.timeOrigin + e.startTime)
    .filter((t) => t >= after);
  return list.length ? list[list.length - 1] : null;
};
const probe = window.__pageCountProbe;
return {content: last('brelm-reader-content-ready'), count: last('brelm-reader-page-count'),
        longest: probe ? probe.longest : null, probed: probe ? !!probe.done : false,
        text: (document.querySelector('.reader-location-bar .progress-page') || {}).textContent || null};
"""


def marks(h, after):
    try:
        return h.in_window("reader").run(MARKS, after)
    except (WebDriverError, AssertionError):
        return None  # the reader page is still coming up


def timed_count(h, publication_id, seconds, window_ms=0):
    """Opens the book; answers (first content → page count in ms, the probe's longest gap, the count shown). The
    probe runs from the first content to the count, or for `window_ms` after the first content when that is given."""
    t0 = h.in_window("main").run_async(OPEN, publication_id)
    deadline = time.time() + seconds
    probed = False
    while time.time() < deadline:
        seen = marks(h, t0)
        if seen and seen["content"] and not probed:
            h.in_window("reader").run(PROBE, t0, window_ms)
            probed = True
        if seen and seen["content"] and seen["count"]:
            time.sleep(0.3 + window_ms / 1000.0)  # the count shows on the bar's next render; the probe's window ends
            shown = marks(h, t0) or seen
            return seen["count"] - seen["content"], shown["longest"], shown["text"]
        time.sleep(0.02)
    raise RuntimeError("no page count within %d s: %r" % (seconds, marks(h, t0)))


def one_start(args, book, snapshot, log):
    with app_on_copy(args.binary, snapshot, log, "brelm-count-bench-", args.settle) as (h, home):
        first, hold, text = timed_count(h, book["id"], args.timeout)
        stored = os.path.join(os.path.dirname(managed_file(home, book["size"]) or home), LOCATIONS_FILE)
        if not wait_for(lambda: os.path.exists(stored) and os.path.getsize(stored) > 0, 30):
            raise RuntimeError("the locations were never stored")
        h.invoke("main", "plugin:window|close", {"label": "reader"})
        wait_reader_gone(h)
        time.sleep(1)
        # The yardstick's window: as long as the first open counted.
        again, quiet_hold, again_text = timed_count(h, book["id"], args.timeout, window_ms=max(500, first))
        return {"first": first, "reopen": again, "hold": hold, "quietHold": quiet_hold, "text": text,
                "againText": again_text}


def verdict(value, aim):
    return "met" if value <= aim else "NOT met"


def report(book, results):
    med = lambda key: statistics.median(r[key] for r in results)  # noqa: E731
    spread = lambda key: "%.0f–%.0f" % (min(r[key] for r in results), max(r[key] for r in results))  # noqa: E731
    aim = AIMS_MS[book["megabytes"]] if book["megabytes"] in AIMS_MS else None
    first, reopen = med("first"), med("reopen")
    holds = [r["hold"] for r in results if r["hold"] is not None]
    print("EPUB %d MB (%.2f MB on disk, %s locations), median of %d (spread min–max):"
          % (book["megabytes"], book["size"] / 1048576, results[0]["text"], len(results)))
    print("  first open: first content → page count %6.0f ms  (%s)%s"
          % (first, spread("first"), "  aim ≤ %d ms: %s" % (aim, verdict(first, aim)) if aim else ""))
    # A stored count may be shown before the first-content mark, made two frames after the page is ready.
    print("  reopen:     first content → page count %6.0f ms  (%s; at or before first content when ≤ 0)  aim at once"
          " (≤ %d ms): %s" % (reopen, spread("reopen"), REOPEN_AIM_MS, verdict(reopen, REOPEN_AIM_MS)))
    quiet = [r["quietHold"] for r in results if r["quietHold"] is not None]
    if holds:
        print("  longest hold of the page while counting (4 ms timer's longest gap) %.0f ms, worst %.0f ms"
              "  aim ≤ %d ms: %s" % (statistics.median(holds), max(holds), HOLD_AIM_MS,
                                     verdict(max(holds), HOLD_AIM_MS)))
    if quiet:
        print("  yardstick: the same window after a reopen's first content, nothing counted: %.0f ms, worst %.0f ms"
              % (statistics.median(quiet), max(quiet)))
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--sizes", default="1,5", help="megabytes, comma-separated")
    ap.add_argument("--settle", type=float, default=2.0, help="seconds between the library's paint and the open")
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds a page count may take before it fails")
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="brelm-count-books-")
    status = 0
    try:
        picked = os.path.join(work, "picked")
        os.makedirs(picked)
        books = []
        for megabytes in (int(m) for m in args.sizes.split(",")):
            path, title, _yardstick = write_book(picked, "EPUB", megabytes)
            books.append({"format": "EPUB", "megabytes": megabytes, "path": path, "title": title,
                          "size": os.path.getsize(path)})
        snapshot = os.path.join(work, "home")
        os.makedirs(snapshot)
        with open(os.path.join(args.out, "epub-page-count-driver.log"), "wb") as log:
            ids = seed_library(args.binary, books, snapshot, log)
            for b in books:
                b["id"] = ids[b["title"]]
            results = {b["title"]: [] for b in books}
            for run in range(args.runs):
                for b in books:
                    try:
                        results[b["title"]].append(one_start(args, b, snapshot, log))
                    except Exception as e:  # noqa: BLE001 - one failed start is reported, the others still count
                        print("EPUB %d MB, run %d failed: %s" % (b["megabytes"], run + 1, e), flush=True)
                        status = 1
        load = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
        print("an EPUB's page count after its first content, first open and reopen (%s)" % load)
        for b in books:
            if results[b["title"]]:
                report(b, results[b["title"]])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
