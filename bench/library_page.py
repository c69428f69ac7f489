#!/usr/bin/env python3
# The library page with large libraries, end to end: for each count a data root is seeded (bench_seed_library),
# the test build is started through WebKitWebDriver, and the page's own timeline marks give the time from the
# listing call to its answer, to the list turned into items and to the first cards painted (on the library's second
# start: the first, which stores what a first start stores, is a warm-up); then the grid is
# scrolled programmatically for a few seconds and the animation-frame intervals are summarised. The library page's
# web process's peak resident size (VmHWM) is read 2 s after its whole listing, after the scrolling and at the end.
# Started by bench/library_page.sh, which provides the X server; each count runs RUNS times and the median is
# printed. With --at-bounds every title, author and file name of the seeded library is as long as a record may hold,
# and the host's own peak resident size and any end of the library page's process are printed beside the figures.
# PAGE_BENCH_VERBOSE=1 prints each run's steps and marks; PAGE_BENCH_DEBUG_MARKS=1 every timeline mark made after the
# listing call (for marks added while profiling); PAGE_BENCH_KEEP=1 keeps each seeded home folder;
# PAGE_BENCH_STYLE="<css>" adds a style sheet before the frames are counted, to measure the page with parts of it
# hidden or drawn otherwise (e.g. ".book-card-cover img{visibility:hidden}").
import argparse
import fcntl
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from shell_e2e import Harness, pids_on_home, wait_for  # noqa: E402
from webdriver import Driver, Session  # noqa: E402

# The host's ceiling for its listings' memory (host/src/db/listing_pages.hpp), printed beside its resident peaks.
LISTINGS_MEMORY_MIB = 528

MARKS = ["brelm-list-call", "brelm-list-answer", "brelm-list-parsed", "brelm-library-ready",
         "brelm-library-cards-painted"]

READ_MARKS = """
return arguments[0].map((name) => {
  const entry = performance.getEntriesByName(name)[0];
  return entry ? entry.startTime : null;
});
"""

# The transfer of the listing's answer as the resource timeline saw it (when the web view records the custom scheme).
READ_TRANSFER = """
const entry = performance.getEntriesByType('resource').find((e) => e.name.includes('/list_publications'));
return entry ? { start: entry.startTime, firstByte: entry.responseStart, end: entry.responseEnd,
                 bytes: entry.encodedBodySize || entry.transferSize || 0 } : null;
"""

# The steps of a large answer that the bridge marks, for the listing's first call, and the page's clock origin (wall
# clock milliseconds) to set the host's trace beside them.
READ_IPC_MARKS = """
const steps = {};
for (const name of ['brelm-ipc-called', 'brelm-ipc-fetched', 'brelm-ipc-read', 'brelm-ipc-parsed']) {
  const entry = performance.getEntriesByName(name).find((e) => e.detail && e.detail.command === 'list_publications');
  steps[name] = entry ? entry.startTime : null;
}
return { origin: performance.timeOrigin, steps };
"""

# The host's side of the same call, from its trace: "<ms> ipc list_publications <what> at <wall clock ms>", the first
# of each kind (the call at start-up; the one made again later is traced too).
def host_steps(trace_path):
    found = {}
    try:
        with open(trace_path, encoding="utf-8") as f:
            for line in f:
                parts = line.split()
                if len(parts) < 5 or parts[1] != "ipc" or parts[2] != "list_publications" or parts[-2] != "at":
                    continue
                kind = parts[3]
                if kind not in found:
                    found[kind] = (float(parts[-1]), " ".join(parts[4:-2]))
    except OSError:
        pass
    return found


# The listing once more, in pages as the page asks for it: its time and how many books it gave.
AGAIN = """
const t0 = performance.now();
const listing = 'bench-' + Math.random().toString(36).slice(2);
let count = 0;
for (;;) {
  const page = await window.__BRELM_HOST__.invoke('list_publications', { listing, offset: count, limit: 500 });
  count += page.length;
  if (page.length !== 500) break;
}
return [performance.now() - t0, count];
"""


# A real change, then the window's own reload: one book (the first card's) moved to another shelf, and the reload the
# window makes on a change of language, waited for by the listing's answer mark. Its time and the book moved.
CHANGE_RELOAD = """
const [shelfIndex] = args;
const id = document.querySelector('[data-publication-id]').getAttribute('data-publication-id');
const shelves = await window.__BRELM_HOST__.invoke('list_shelves', { offset: 0, limit: 4 });
const answers = performance.getEntriesByName('brelm-list-answer').length;
const t0 = performance.now();
await window.__BRELM_HOST__.invoke('move_publication_to_shelf', { publicationId: id, shelfId: shelves[shelfIndex].id });
window.dispatchEvent(new Event('brelm-language-change'));
while (performance.getEntriesByName('brelm-list-answer').length === answers) {
  await new Promise((resolve) => setTimeout(resolve, 20));
}
return [performance.now() - t0, id];
"""


def reset_peak(pid):
    """Starts the process's peak resident size (VmHWM) again from its resident size now."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


# A style sheet of the caller's, for profiling.
ADD_STYLE = """
const style = document.createElement('style');
style.textContent = arguments[0];
document.head.appendChild(style);
"""


# The yardstick: animation-frame intervals of the same page left alone (nothing scrolls, nothing renders).
IDLE_FRAMES = """
const [seconds] = args;
const times = [];
await new Promise((resolve) => {
  const tick = (now) => {
    times.push(now);
    if (now - times[0] >= seconds * 1000) return resolve();
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
});
const intervals = [];
for (let i = 1; i < times.length; i += 1) intervals.push(times[i] - times[i - 1]);
return { intervals };
"""

# The grid scrolls by a fixed step each animation frame, turning at either end; every tenth frame checks that
# some card stands in the visible part of the page (a virtual grid that lags behind shows blank space).
SCROLL = """
const [seconds, step] = args;
const page = document.querySelector('[data-testid="library-page"]');
if (!page) throw new Error('no library page');
const times = [];
let direction = 1, blank = 0, sampled = 0, maxCells = 0, travelled = 0;
await new Promise((resolve) => {
  const tick = (now) => {
    times.push(now);
    if (times.length % 10 === 0) {
      const view = page.getBoundingClientRect();
      const cells = page.querySelectorAll('.library-cell');
      maxCells = Math.max(maxCells, cells.length);
      let seen = false;
      for (const cell of cells) {
        const r = cell.getBoundingClientRect();
        if (r.bottom > view.top + 200 && r.top < view.bottom) { seen = true; break; }
      }
      sampled += 1;
      if (!seen) blank += 1;
    }
    if (now - times[0] >= seconds * 1000) return resolve();
    const before = page.scrollTop;
    page.scrollTop = before + direction * step;
    if (page.scrollTop === before) direction = -direction;
    travelled += Math.abs(page.scrollTop - before);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
});
const intervals = [];
for (let i = 1; i < times.length; i += 1) intervals.push(times[i] - times[i - 1]);
return { intervals, blank, sampled, maxCells, travelled, scrollHeight: page.scrollHeight };
"""


def library_page_process(home):
    """The library window's web process of the app on `home`: the first web process it started."""
    def started(pid):
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    found = []
    for pid in pids_on_home(home, lambda exe: "/webkit2gtk-" in exe):
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append((started(pid), pid))
        except (OSError, IndexError, ValueError):
            continue
    return min(found)[1] if found else None


def host_process(home, binary):
    """The host of the app on `home`: the process the driver started (its watchdog is a copy of it, its child)."""
    pids = pids_on_home(home, lambda exe: exe == os.path.realpath(binary))
    def parent(pid):
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    hosts = [pid for pid in pids if parent(pid) not in pids]
    return hosts[0] if len(hosts) == 1 else None


def page_ends(trace_path):
    """The host's trace lines of a web process that ended under it."""
    try:
        with open(trace_path, encoding="utf-8") as f:
            return [line.split(" ", 1)[1].strip() for line in f if "process ended" in line]
    except OSError:
        return []


def resident_mb(pid):
    """The process's peak resident size so far (VmHWM) and its resident size now (VmRSS), in MB."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, value = line.split(":", 1)
            if key in ("VmHWM", "VmRSS"):
                out[key] = int(value.split()[0]) / 1024
    return out["VmHWM"], out["VmRSS"]


def data_root_free(data_root):
    try:
        with open(os.path.join(data_root, ".instance.lock"), "a") as f:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.flock(f, fcntl.LOCK_UN)
        return True
    except OSError:
        return False


def progress(what):
    if os.environ.get("PAGE_BENCH_VERBOSE") == "1":
        print("  %s %s" % (time.strftime("%H:%M:%S"), what), file=sys.stderr)


def one_run(args, count, mode, log):
    home = tempfile.mkdtemp(prefix="brelm-page-bench-")
    driver = session = None
    try:
        data_root = os.path.join(home, "share", "Brelm-Reader")
        subprocess.run([args.seed, data_root, str(count)] + (["--at-bounds"] if args.at_bounds else []), check=True,
                       stdout=subprocess.DEVNULL)
        trace = os.path.join(home, "startup-trace.txt")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"), BRELM_TEST_STARTUP_TRACE=trace,
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"))
        if mode == "uncomposited":
            env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        options = {"webkitgtk:browserOptions": {"binary": os.path.abspath(args.binary), "args": ["--automation"]}}
        if args.warm_up:
            # A library of this size has been opened before: its first start (which stores the page's preferences,
            # among others) is not the start measured.
            driver = Driver(env=dict(env, BRELM_TEST_STARTUP_TRACE=trace + ".warm-up"), log=log)
            session = Session(driver, options)
            warm = Harness(session, data_root, args.out)
            warm.find_windows()
            w = warm.in_window("main")
            if not wait_for(lambda: w.run(READ_MARKS, MARKS)[-1] is not None, 120):
                raise RuntimeError("the warm-up start painted no cards")
            session.quit()
            driver.close()
            session = driver = None
            # The app may still be ending (its start-up work winds down first); a start before its lock on the data
            # root is free would only hand over to it.
            if not wait_for(lambda: data_root_free(data_root), 120):
                raise RuntimeError("the warm-up start did not end")
            progress("warmed up")
        driver = Driver(env=env, log=log)
        session = Session(driver, options)
        h = Harness(session, data_root, args.out)
        progress("session up")
        h.find_windows()
        progress("windows found")
        s = h.in_window("main")
        # A large library shows its first page's cards before the rest of it is in: every mark is waited for.
        if not wait_for(lambda: None not in s.run(READ_MARKS, MARKS), 120):
            raise RuntimeError("the library page painted no cards (marks: %r)" % s.run(READ_MARKS, MARKS))
        marks = dict(zip(MARKS, s.run(READ_MARKS, MARKS)))
        if None in marks.values():
            raise RuntimeError("a timeline mark is missing: %r" % marks)
        transfer = s.run(READ_TRANSFER)
        ipc = s.run(READ_IPC_MARKS)
        cells = s.run("return document.querySelectorAll('.library-cell').length;")
        page_pid = library_page_process(home)
        host = host_process(home, args.binary)
        if host is None:
            raise RuntimeError("the host process was not found")
        if page_pid is None:
            raise RuntimeError("the library page's web process was not found")
        if os.environ.get("PAGE_BENCH_STYLE"):
            s.run(ADD_STYLE, os.environ["PAGE_BENCH_STYLE"])
        time.sleep(2)  # let the start-up's other work settle before the frames are counted
        # The page's peak while it took the listing in and drew its first screen, and what it keeps afterwards.
        peak_mb, settled_mb = resident_mb(page_pid)
        host_first_mb, _ = resident_mb(host)
        progress("first cards %.0f ms after the page's start; resident peak %.0f MB, now %.0f MB"
                 % (marks["brelm-library-cards-painted"], peak_mb, settled_mb))
        idle = s.run_async(IDLE_FRAMES, 2, timeout=60)
        scroll = s.run_async(SCROLL, args.scroll_seconds, args.step, timeout=args.scroll_seconds + 60)
        before_again_mb, _ = resident_mb(page_pid)
        # A reload after a real change (a shelf move, twice: one of the two is a move whatever shelf the book was
        # on), its peak counted from the page's resident size before it.
        _, before_change_mb = resident_mb(page_pid)
        reset_peak(page_pid)
        changes = [s.run_async(CHANGE_RELOAD, shelf, timeout=120) for shelf in (0, 1)]
        change_peak_mb, _ = resident_mb(page_pid)
        progress("reloads after a shelf move: %r ms, peak %.0f MB from %.0f MB"
                 % ([round(c[0]) for c in changes], change_peak_mb, before_change_mb))
        reset_peak(page_pid)
        # The same command once more after start-up has settled: the answer without start-up's other work.
        again = s.run_async(AGAIN, timeout=120)
        if again[1] != count:
            raise RuntimeError("the listing has %d books, not %d" % (again[1], count))
        again_peak_mb, _ = resident_mb(page_pid)
        run_peak_mb = max(before_again_mb, change_peak_mb, again_peak_mb)
        host_peak_mb, _ = resident_mb(host)
        calls = s.run("return performance.getEntriesByName('brelm-list-call').length;")
        call = marks["brelm-list-call"]
        progress("marks %r transfer %r ipc %r" % (marks, transfer, ipc))
        if os.environ.get("PAGE_BENCH_DEBUG_MARKS") == "1":
            print(s.run("const c = performance.getEntriesByName('brelm-list-call')[0].startTime;"
                        " return performance.getEntriesByType('mark').filter((e) => e.startTime >= c)"
                        ".map((e) => e.name + ' ' + Math.round(e.startTime - c)).join('\\n');"))
        # Every step on the page's clock, in milliseconds after the listing call.
        steps = {}
        for kind, (at, note) in host_steps(trace).items():
            steps["host " + kind] = at - ipc["origin"] - call
            if note:
                steps["host " + kind + " note"] = note
        for name, at in ipc["steps"].items():
            if at is not None:
                steps["page " + name[len("brelm-ipc-"):]] = at - call
        return {
            "steps": steps,
            "answer": marks["brelm-list-answer"] - call,
            "parsed": marks["brelm-list-parsed"] - call,
            "loaded": marks["brelm-library-ready"] - call,
            "painted": marks["brelm-library-cards-painted"] - call,
            "firstByte": transfer["firstByte"] - call if transfer and transfer["firstByte"] else None,
            "received": transfer["end"] - call if transfer and transfer["end"] else None,
            "cells": cells,
            "fromStart": marks["brelm-library-cards-painted"],
            "peakMb": peak_mb,
            "settledMb": settled_mb,
            "runPeakMb": run_peak_mb,
            "againPeakMb": again_peak_mb,
            "beforeChangeMb": before_change_mb,
            "changePeakMb": change_peak_mb,
            "changeReload": max(c[0] for c in changes),
            "beforeAgainMb": before_again_mb,
            "calls": calls,
            "again": again[0],
            "hostPeakMb": host_peak_mb,
            "hostFirstMb": host_first_mb,
            "pageEnds": page_ends(trace),
            "idle": idle,
            "scroll": scroll,
        }
    finally:
        if session:
            session.quit()
        if driver:
            driver.close()
        if os.environ.get("PAGE_BENCH_KEEP") != "1":
            shutil.rmtree(home, ignore_errors=True)
        else:
            print("kept " + home)


def frame_figures(intervals):
    if not intervals:
        return {"median": float("nan"), "over16": float("nan"), "over33": float("nan"), "fps": float("nan")}
    return {
        "median": statistics.median(intervals),
        "over16": sum(1 for i in intervals if i > 16.7) / len(intervals),
        "over33": sum(1 for i in intervals if i > 33.4) / len(intervals),
        "fps": len(intervals) * 1000.0 / sum(intervals),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--seed", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--counts", default="10000,100000")
    ap.add_argument("--runs", type=int, default=3)
    # "composited" is the web view as the app sets it up (under Xvfb its compositor draws with software GL);
    # "uncomposited" turns WebKit's compositing mode off, which shows the page's own cost apart from that.
    ap.add_argument("--modes", default="composited,uncomposited")
    ap.add_argument("--warm-up", type=int, default=1, help="1: start the app once before the measured start")
    ap.add_argument("--scroll-seconds", type=float, default=4.0)
    ap.add_argument("--step", type=int, default=48, help="pixels scrolled per frame")
    ap.add_argument("--at-bounds", type=int, default=0, help="1: every record's texts as long as they may be")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    status = 0
    with open(os.path.join(args.out, "library-page-driver.log"), "wb") as log:
        for count, mode in [(int(c), m) for c in args.counts.split(",") for m in args.modes.split(",")]:
            results = []
            for run in range(args.runs):
                try:
                    results.append(one_run(args, count, mode, log))
                except Exception as e:  # noqa: BLE001 - one failed run is reported, the others still count
                    print("library page at %d (%s), run %d failed: %s" % (count, mode, run + 1, e))
                    status = 1
            if not results:
                continue
            med = lambda key: statistics.median(r[key] for r in results)  # noqa: E731
            frames = [frame_figures(r["scroll"]["intervals"]) for r in results]
            fmed = lambda key: statistics.median(f[key] for f in frames)  # noqa: E731
            idle = [frame_figures(r["idle"]["intervals"]) for r in results]
            print("  idle page (yardstick): median frame %.1f ms, %.1f frames a second, over 16.7 ms %.1f%%"
                  % (statistics.median(f["median"] for f in idle), statistics.median(f["fps"] for f in idle),
                     100 * statistics.median(f["over16"] for f in idle)))
            print("library page at %d books, %s (median of %d runs):" % (count, mode, len(results)))
            if all(r["received"] is not None for r in results):
                print("  listing call to first byte   %8.1f ms" % med("firstByte"))
                print("  listing call to all received %8.1f ms" % med("received"))
            step_names = ["host called", "host replied", "host delivered", "host finished", "page fetched",
                          "host drained", "page read", "page parsed"]
            meaning = {"host called": "the host took the call", "host replied": "the command's answer ready",
                       "host finished": "the response handed to the web view",
                       "host delivered": "the text handed to the page in one call",
                       "page fetched": "fetch resolved (headers)", "host drained": "the web view's last read",
                       "page read": "response text read", "page parsed": "JSON parsed"}
            for name in step_names:
                values = [r["steps"][name] for r in results if name in r["steps"]]
                if values:
                    print("  listing call to %-13s%8.1f ms   (%s)" % (name, statistics.median(values), meaning[name]))
            notes = {r["steps"].get("host drained note") for r in results} - {None}
            if notes:
                print("  the web view read the answer " + "; ".join(sorted(notes)))
            print("  listing call to answer       %8.1f ms   (parsed JSON in the page)" % med("answer"))
            print("  listing call to list parsed  %8.1f ms" % med("parsed"))
            print("  (the listing called again after start-up: answered in %.1f ms)" % med("again"))
            print("  listing call to page loaded  %8.1f ms   (shelves and open books also answered)" % med("loaded"))
            print("  listing call to first cards  %8.1f ms   (aim at 100,000: within 1000 ms)" % med("painted"))
            print("  page start to first cards    %8.1f ms   (aim at 250,000: within 2000 ms)" % med("fromStart"))
            print("  library page resident: peak %.0f MB by 2 s after its whole listing (aim at 250,000: under 800 MB), %.0f MB "
                  "then; peak with the window's reloads and the scrolling %.0f MB, with the bench's own listing again "
                  "%.0f MB" % (med("peakMb"), med("settledMb"), med("beforeAgainMb"), med("runPeakMb")))
            print("  reload after a shelf move: peak %.0f MB from %.0f MB before it, in %.0f ms (aim: under 800 MB); "
                  "yardstick, the whole listing again in pages: peak %.0f MB"
                  % (med("changePeakMb"), med("beforeChangeMb"), med("changeReload"), med("againPeakMb")))
            print("  host resident: peak %.0f MB by 2 s after the first cards, %.0f MB over the run (aim: under 1,024 MB, "
                  "and the same at every library size: the listings hold at most %d MiB whatever the library, "
                  "ListingPages::LISTINGS_MEMORY); the library page's process ended %d times (aim: never; its "
                  "ceiling 2,048 MB)"
                  % (med("hostFirstMb"), med("hostPeakMb"), LISTINGS_MEMORY_MIB,
                     sum(len(r["pageEnds"]) for r in results)))
            for r in results:
                for end in r["pageEnds"]:
                    print("    " + end)
            print("  cards in the page            %8d   (listing calls in a run: %d at most)"
                  % (int(med("cells")), max(r["calls"] for r in results)))
            print("  scrolling %.0f s at %d px a frame: median frame %.1f ms, %.1f frames a second (aim: 60),"
                  % (args.scroll_seconds, args.step, fmed("median"), fmed("fps")))
            print("    frames over 16.7 ms %.1f%%, over 33.4 ms %.1f%%; blank views %d of %d samples; %d cards at most"
                  % (100 * fmed("over16"), 100 * fmed("over33"), sum(r["scroll"]["blank"] for r in results),
                     sum(r["scroll"]["sampled"] for r in results), max(r["scroll"]["maxCells"] for r in results)))
            print("  per run: " + json.dumps([{k: round(r[k], 1) for k in ("answer", "parsed", "loaded", "painted", "fromStart",
                                                                       "peakMb", "settledMb", "beforeAgainMb",
                                                                       "runPeakMb", "changePeakMb", "againPeakMb",
                                                                       "hostFirstMb", "hostPeakMb")}
                                              for r in results]))
            sys.stdout.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
