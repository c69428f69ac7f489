#!/usr/bin/env python3
# The driver of bench/txt_reader_open.sh: a huge TXT novel (bench/txt_open_memory.py's text) imported into a fresh
# data root of the test build and opened in the reader window. The reader's web processes are sampled from /proc
# every 100 ms (RssAnon, what WebKit's footprint follows, and VmRSS); the first content and the host's notes of a
# page that kept its life-sign question waiting 2 s or more ("answered after N ms") come from the host's trace, as
# does an end at either ceiling. Printed beside the aims: first content within 60 s, no wait over 10 s, the peak
# under 1,100 MB anonymous (the ceilings: 1,792 MB resident, 20 s). The life sign is asked about once a second, so
# a wait is a stretch's lower bound. TIMELINE=1 prints every sample of the reader's anonymous memory, to see which
# step of the open holds it.
import argparse
import json
import os
import re
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from app_e2e import app_pids  # noqa: E402
from reader_process_e2e import process_memory_mb as memory_mb, web_processes  # noqa: E402
from shell_e2e import Harness, app_session, wait_for  # noqa: E402
from txt_open_memory import CHINESE, LINE, novel  # noqa: E402
from webdriver import Driver, process_state  # noqa: E402

CEILING_MB = 1792  # the reader's, resident: host/src/platform/page_ceiling.cpp
NETWORK_CEILING_MB = 2048  # the network process's, resident: host/src/platform/page_ceiling.cpp
AIM_ANON_MB = 1100
AIM_FIRST_S = 60
AIM_HOLD_S = 10


def trace(path):
    try:
        with open(path) as f:
            return [(float(line.split(" ", 1)[0]), line.strip()) for line in f if " " in line]
    except (OSError, ValueError):
        return []


# The drawer opened from the toolbar's search button, and a query typed and searched there as a user does.
OPEN_DRAWER = (
    "if (document.querySelector('.book-search-drawer')) return true;"
    " const labels = ['\u641c\u7d22', '\u641c\u5c0b', 'Search'];"
    " const b = [...document.querySelectorAll('header button')].find(e => labels.includes(e.getAttribute('aria-label')));"
    " if (!b) return false; b.click(); return true;")
SUBMIT = (
    "const input = document.querySelector('.book-search-field input'); if (!input) return false;"
    " const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
    " set.call(input, arguments[0]); input.dispatchEvent(new Event('input', {bubbles: true}));"
    " input.form.requestSubmit(); return true;")
RUNNING = ("const d = document.querySelector('.book-search-drawer');"
           " return d ? [!!d.querySelector('.book-search-status'), d.querySelectorAll('.book-search-result').length]"
           " : null;")


def search_book(h, host, library, query):
    """A whole-book search from the drawer: its time, how far the reader's process grew above where it stood, and
    the slowest answer of the page to a script while it ran (the page answering throughout)."""
    window = h.in_window("reader")
    if not wait_for(lambda: window.run(OPEN_DRAWER), 10):
        return {"error": "no search drawer"}
    wait_for(lambda: window.run("return !!document.querySelector('.book-search-field input');"), 5)
    reader = [pid for pid in web_processes(host) if pid != library]
    before = max((memory_mb(pid) or {"VmRSS": 0})["VmRSS"] for pid in reader)
    peak = before
    slowest = 0.0
    started = time.time()
    window.run(SUBMIT, query)
    state = None
    while time.time() - started < 300:
        t0 = time.time()
        state = window.run(RUNNING)
        slowest = max(slowest, time.time() - t0)
        for pid in reader:
            m = memory_mb(pid)
            if m:
                peak = max(peak, m["VmRSS"])
        if state and not state[0] and time.time() - started > 0.2:
            break
        time.sleep(0.05)
    return {"seconds": time.time() - started, "grew": peak - before, "before": before,
            "slowest": slowest, "results": state[1] if state else None}


def one_open(binary, size_mb, encoding, query=None):
    home = tempfile.mkdtemp(prefix="brelm-txt-open-")
    book = os.path.join(home, "novel.txt")
    size = size_mb * 1000 * 1000
    with open(book, "w", encoding=encoding) as f:
        f.write(novel(size, LINE) if encoding == "utf-8" else novel(size // 2, CHINESE))
    trace_file = os.path.join(home, "trace.txt")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               BRELM_TEST_DIALOG_ANSWER=json.dumps([book]), BRELM_TEST_STARTUP_TRACE=trace_file)
    os.environ["BRELM_TEST_STARTUP_TRACE"] = trace_file
    driver = Driver(env=env, log=open(os.path.join(home, "driver.log"), "wb"))
    session = None
    try:
        session = app_session(driver, os.path.abspath(binary))
        h = Harness(session, None, home)
        h.scan_windows(("main",), 60)
        h.invoke("main", "plugin:dialog|open", {"multiple": True})
        deadline = time.time() + 300
        while not h.invoke("main", "import_books", {"paths": [book]})["ok"] and time.time() < deadline:
            time.sleep(0.5)
        publication = [p for p in h.invoke("main", "list_publications")["value"] if p["format"] == "TXT"][0]
        pids = app_pids(os.path.abspath(binary), home)
        host = [p for p in pids if (process_state(p) or (0,))[0] not in pids][0]
        library = web_processes(host)[0]
        time.sleep(3)
        opened_before = len([1 for _, line in trace(trace_file) if "page reader first content" in line])
        peak = {"VmRSS": 0.0, "RssAnon": 0.0}
        network_peak = 0.0  # the network process holds what the pages make as blobs: its ceiling's yardstick
        started = time.time()
        started_ms = None
        h.invoke("main", "open_reader_window", {"publicationId": publication["id"]})
        lines = trace(trace_file)
        started_ms = lines[-1][0] if lines else 0.0
        first = None
        ended = None
        while time.time() - started < 240:
            for pid in web_processes(host):
                if pid == library:
                    continue
                m = memory_mb(pid)
                if m:
                    for key in peak:
                        peak[key] = max(peak[key], m[key])
                    if os.environ.get("TIMELINE"):
                        print("    %.1f s: %.0f MB anonymous" % (time.time() - started, m["RssAnon"]))
            for pid in web_processes(host, "WebKitNetworkPr"):
                network_peak = max(network_peak, (memory_mb(pid) or {"VmRSS": 0.0})["VmRSS"])
            lines = trace(trace_file)
            firsts = [t for t, line in lines if "page reader first content" in line]
            ends = [line for _, line in lines if "page reader process ended" in line or "silent past its bound" in line]
            if ends:
                ended = ends[0]
                break
            if len(firsts) > opened_before and first is None:
                first = time.time() - started
                settle = time.time() + 20  # the open's work after its first content (counts, search) goes on
            if first is not None and time.time() > settle:
                break
            time.sleep(0.1)
        waits = [int(m.group(1)) for _, line in trace(trace_file)
                 for m in [re.search(r"page reader answered after (\d+) ms", line)] if m]
        searched = search_book(h, host, library, query) if query and first is not None and not ended else None
        return {"first": first, "ended": ended, "longest": max(waits, default=0) / 1000, "peak": peak,
                "network_peak": network_peak, "waits": len(waits), "search": searched}
    finally:
        if session:
            session.quit()
        driver.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--size-mb", type=int, default=250)
    ap.add_argument("--search", default="", help="a query searched from the drawer once the book is open")
    ap.add_argument("--encoding", default="utf-8")
    ap.add_argument("--runs", type=int, default=1)
    args = ap.parse_args()
    print("a %d MB TXT (%s) opened in the reader window (%s)" % (args.size_mb, args.encoding,
                                                                  os.popen("uptime").read().strip()))
    failed = False
    for run in range(args.runs):
        r = one_open(args.binary, args.size_mb, args.encoding, args.search)
        first = "never" if r["first"] is None else "%.1f s" % r["first"]
        # The host notes only waits of 2 s or more.
        longest = "%.1f s" % r["longest"] if r["waits"] else "under 2 s"
        print("  run %d: first content %s (aim ≤ %d s); longest wait of the life sign %s (aim ≤ %d s, ceiling"
              " 20 s; %d waits of 2 s or more); reader web process peak %.0f MB anonymous (aim ≤ %d),"
              " %.0f MB resident (ceiling %d); network process peak %.0f MB resident (ceiling %d)%s"
              % (run + 1, first, AIM_FIRST_S, longest, AIM_HOLD_S, r["waits"], r["peak"]["RssAnon"],
                 AIM_ANON_MB, r["peak"]["VmRSS"], CEILING_MB, r["network_peak"], NETWORK_CEILING_MB,
                 "; ENDED: " + r["ended"] if r["ended"] else ""))
        found = r.get("search")
        if found and "error" in found:
            print("  search: %s" % found["error"])
        elif found:
            print("  search for %r from the drawer: %d results in %.1f s; the reader's process grew %.0f MB above its "
                  "%.0f MB resident (aim ≤ 150 MB); the page's slowest answer to a script meanwhile %.2f s"
                  % (args.search, found["results"] or 0, found["seconds"], found["grew"], found["before"],
                     found["slowest"]))
        sys.stdout.flush()
        failed = failed or r["first"] is None or r["ended"] is not None
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
