# The reader page's first screen in the reader-open bench: how long the page is held in the seconds after its first
# content, and whether that screen changes (moves or changes face) in them.
#
# Held: WebKit has no long-task observer (PerformanceObserver.supportedEntryTypes lacks "longtask"), so a probe in
# the reader page chains setTimeout(0) ticks (the web view does not throttle a hidden page's timers) and keeps every
# gap between two ticks longer than GAP_MS with its start on the wall clock; anything that holds the main thread
# (script, style, layout, painting, in the page or in a section frame, which share its thread) shows as a gap. The
# probe is put in before the open where the reader page is up, else as soon as it is.
#
# Changed: a screenshot as soon as the first content is marked, one SHIFT_AFTER_MS after the mark, compared within
# the book's area (tests/e2e/screen_compare.py). The opening screen fades out over the book after its first
# content, and a screenshot in the fade differs from a later one for that alone: the leaving screen is hidden at
# once (screen_compare.MASK_OPENING), so both screenshots show the book itself. A WebDriver screenshot has the web
# process paint a snapshot on its main thread; gaps that lie inside a screenshot's call are counted apart.
#
# Counted: where the page counts its pages (an EPUB's first open), when the count ended after the first content,
# from the page's own mark; the stretches are read within their window whether it has ended or not.
import os
import shutil
import statistics
import threading
import time

from screen_compare import BOOK_AREA, compare_screens, mask_opening, same_screen, wait_first_content
from webdriver import WebDriverError

GAP_MS = 20
WINDOW_MS = 3000
SHIFT_AFTER_MS = 2000

PROBE = """
if (window.__brelmHoldProbe) return 'kept';
const probe = {gaps: [], last: performance.now(), longTasks: (PerformanceObserver.supportedEntryTypes || [])
  .includes('longtask')};
window.__brelmHoldProbe = probe;
const tick = () => {
  const now = performance.now();
  if (now - probe.last > %d) {
    probe.gaps.push([performance.timeOrigin + probe.last, now - probe.last]);
    if (probe.gaps.length > 4000) probe.gaps.splice(0, 2000);
  }
  probe.last = now;
  faces(now);
  setTimeout(tick, 0);
};
// What the section frames (or the engine page's own document) have of their faces, and where their first text
// block stands, each time it changes: the trace of a face that arrives after the first layout.
probe.faces = [];
let seen = '';
const faces = (now) => {
  const docs = Array.from(document.querySelectorAll('.epub-render-host iframe'))
    .map((f) => { try { return f.contentDocument; } catch (e) { return null; } })
    .filter((d) => d && d.body && d.body.childElementCount);
  if (!docs.length && document.querySelector('.narvok-render-host')) docs.push(document);
  const state = docs.map((d) => {
    const set = d.fonts ? Array.from(d.fonts).map((f) => f.family + ' ' + f.weight + ' ' + f.status).join(', ') : '';
    const block = d === document ? d.querySelector('.narvok-render-host p, .narvok-render-host div')
      : d.body.querySelector('p');
    const r = block ? block.getBoundingClientRect() : null;
    return (d.fonts ? d.fonts.status : '-') + ' [' + set + '] p ' + (r ? Math.round(r.top) + '+' + Math.round(r.height) + 'x' + Math.round(r.width) : '-');
  }).join(' | ');
  if (state !== seen) { seen = state; probe.faces.push([performance.timeOrigin + now, state]); if (probe.faces.length > 200) probe.faces.shift(); }
};
// The page's workers: when each was made (and how long its constructor held the page), and their replies as runs
// of messages handled back to back ([start, end, messages, ms in the handlers, which read each message's data]),
// to set beside the gaps.
probe.workers = [];
probe.replies = [];
const Made = window.Worker;
if (Made && !Made.__brelmProbed) {
  const record = (start, end) => {
    const run = probe.replies[probe.replies.length - 1];
    if (run && start - run[1] < 1) { run[1] = end; run[2] += 1; run[3] += end - start; }
    else { probe.replies.push([start, end, 1, end - start]); if (probe.replies.length > 4000) probe.replies.shift(); }
  };
  const handlers = new WeakMap();
  Object.defineProperty(Made.prototype, 'onmessage', {configurable: true,
    get() { const h = handlers.get(this); return h ? h.given : null; },
    set(given) {
      const old = handlers.get(this);
      if (old) this.removeEventListener('message', old.listener);
      if (typeof given !== 'function') { handlers.delete(this); return; }
      const listener = (event) => {
        const start = performance.now();
        try { given.call(this, event); } finally {
          const end = performance.now();
          record(performance.timeOrigin + start, performance.timeOrigin + end);
        }
      };
      handlers.set(this, {given, listener});
      this.addEventListener('message', listener);
    }});
  const Probed = function (...args) {
    const start = performance.now();
    const worker = new Made(...args);
    probe.workers.push([performance.timeOrigin + start, performance.now() - start, String(args[0]).split('/').pop()]);
    return worker;
  };
  Probed.prototype = Made.prototype;
  Probed.__brelmProbed = true;
  window.Worker = Probed;
}
setTimeout(tick, 0);
return 'started';
""" % GAP_MS

# The page count's end on the wall clock (the last mark), or null while it runs.
COUNTED = ("const m = performance.getEntriesByName('brelm-reader-page-count');"
           " return m.length ? performance.timeOrigin + m[m.length - 1].startTime : null;")
COUNT_WAIT_S = 30
# Only the EPUB page counts its pages after the first content; on any other page the count is not waited for.
COUNTS = "return !!document.querySelector('.epub-render-host');"

GAPS = ("const p = window.__brelmHoldProbe; if (!p) return null;"
        " const marks = performance.getEntriesByType('mark').map((m) => [performance.timeOrigin + m.startTime, m.name]);"
        " return {gaps: p.gaps, longTasks: p.longTasks, faces: p.faces, workers: p.workers || [],"
        " replies: p.replies || [], marks};")


def start_probe(h):
    """Puts the probe (and the opening screen's mask) into the reader page if it is up; answers whether it is
    there."""
    try:
        return h.in_window("reader").run(PROBE) in ("started", "kept") and mask_opening(h)
    except (WebDriverError, AssertionError):
        return False


class FirstScreen:
    """One open's first screen: the screenshots and the probe's gaps, read after WINDOW_MS."""

    def __init__(self, h, out, name):
        self.h, self.out, self.name = h, out, name
        self.shots = []  # (path, wall-clock ms when asked, when answered)

    def wait_first_content(self, after, seconds):
        """Waits for the mark in the reader page (putting the probe in when it was not); answers its wall-clock ms,
        or None when the page could not be asked."""
        return wait_first_content(self.h, after, seconds, start_probe)

    def shoot(self, label):
        path = os.path.join(self.out, "%s-%s.png" % (self.name, label))
        asked = time.time() * 1000
        self.h.in_window("reader").screenshot(path)
        self.shots.append((path, asked, time.time() * 1000))
        return path

    def measure(self, content_at):
        """After the first content at `content_at` (wall-clock ms): the two screenshots and the probe's read-back."""
        self.shoot("first")
        reader = self.h.in_window("reader")
        toolbar_first = reader.run(TOOLBAR)
        area = reader.run(BOOK_AREA)
        pause = content_at + SHIFT_AFTER_MS - time.time() * 1000
        if pause > 0:
            time.sleep(pause / 1000)
        self.shoot("later")
        toolbar_later = reader.run(TOOLBAR)
        pause = content_at + WINDOW_MS - time.time() * 1000
        if pause > 0:
            time.sleep(pause / 1000)
        probe = self.h.in_window("reader").run(GAPS) or {"gaps": [], "longTasks": False}
        seen = [(start, gap) for start, gap in probe["gaps"]
                if start + gap > content_at and start < content_at + WINDOW_MS]
        in_shot = lambda s, g: any(a - 5 <= s and s + g <= b + 5 for _p, a, b in self.shots)  # noqa: E731
        held = max([g for s, g in seen if not in_shot(s, g)], default=0.0)
        held_shots = max([g for s, g in seen if in_shot(s, g)], default=0.0)
        counted = None
        deadline = time.time() + (COUNT_WAIT_S if reader.run(COUNTS) else 0)
        while counted is None and time.time() < deadline:
            at = reader.run(COUNTED)
            if at is not None and at > content_at - 60_000:
                counted = at - content_at
            else:
                time.sleep(0.05)
        first, later = self.shots[0][0], self.shots[1][0]
        if not area:
            raise RuntimeError("the reader page shows no book area to compare its screens in")
        compared = compare_screens(self.h.in_window("main"), first, later, area)
        faces = [(round(at - content_at), state) for at, state in probe.get("faces", [])
                 if content_at - 5000 < at < content_at + WINDOW_MS]
        trace = what_ran(probe, seen, content_at)
        return {"toolbar": (toolbar_first, toolbar_later), "held": held, "counted": counted, "faces": faces, "trace": trace, "gapsSeen": [(round(s - content_at), round(g)) for s, g in seen], "heldInShots": held_shots, "longTasks": probe["longTasks"],
                "firstShotAfter": self.shots[0][1] - content_at,
                "changed": compared["changed"], "offset": compared["offset"], "same": same_screen(compared),
                "shots": (first, later)}


# The reader page's toolbar as its last layout left it, read just after a screenshot (a probe that reads layout
# while the page opens, or a ResizeObserver on it, changes when the web view lays the page out, and with it whether
# a comic's toolbar stood too tall): its height, how many rows its controls stand in and where the area below it
# begins.
TOOLBAR = """
const bar = document.querySelector('.ebook-toolbar, .narvok-reader-toolbar');
if (!bar) return null;
const box = bar.getBoundingClientRect();
const tops = new Set(Array.from(bar.children).map((c) => c.getBoundingClientRect())
  .filter((r) => r.height > 0).map((r) => Math.round(r.top + r.height / 2)));
const next = bar.nextElementSibling;
return {height: Math.round(box.height), rows: tops.size, below: next ? Math.round(next.getBoundingClientRect().top) : null};
"""

TRACED_GAP_MS = 45


class Collections:
    """With READER_BENCH_GC=1 (JSC_logGC=true in the app's environment), JavaScriptCore's collection lines as the
    app's output brings them, each with its wall-clock ms on arrival: the line is written as the collection ends
    and gives its length, so its start can be set beside the gaps."""

    def __init__(self):
        self.lines = []

    def log(self, log):
        if os.environ.get("READER_BENCH_GC") != "1":
            return log
        read, write = os.pipe()

        def pump():
            with os.fdopen(read, "rb") as source:
                for line in source:
                    now = time.time() * 1000
                    if b"[GC<" in line:
                        self.lines.append((now, line.decode("utf-8", "replace").strip()))
                    log.write(b"%.0f " % now + line)
        threading.Thread(target=pump, daemon=True).start()
        return os.fdopen(write, "wb")

    def between(self, start, end):
        return [(round(at - start), text[-90:]) for at, text in self.lines if start <= at <= end + 10]


collections = Collections()


def what_ran(probe, seen, content_at):
    """What the page did around its long gaps: the workers made (ms after the content, ms held), the replies' runs
    (first and last, the most messages and handler time in one run) and, for each gap over TRACED_GAP_MS, the runs
    and marks that fell in it or just before it."""
    at = lambda t: round(t - content_at)  # noqa: E731
    runs = [r for r in probe.get("replies", []) if r[1] > content_at - 5000]
    marks = [(t, name) for t, name in probe.get("marks", []) if t > content_at - 100]
    gaps = []
    for start, gap in seen:
        if gap <= TRACED_GAP_MS:
            continue
        inside = [r for r in runs if r[1] >= start - 5 and r[0] <= start + gap]
        gaps.append({"at": at(start), "ms": round(gap),
                     "replies": [(at(r[0]), r[2], round(r[3], 1)) for r in inside],
                     "marks": [(at(t), name) for t, name in marks if start - 50 <= t <= start + gap],
                     "collections": collections.between(start, start + gap)})
    return {"workers": [(at(t), round(ms, 1), name) for t, ms, name in probe.get("workers", [])
                        if t > content_at - 5000],
            "replies": {"messages": sum(r[2] for r in runs), "runs": len(runs),
                        "first": at(runs[0][0]) if runs else None, "last": at(runs[-1][1]) if runs else None,
                        "mostInRun": max((r[2] for r in runs), default=0),
                        "longestRunMs": round(max((r[1] - r[0] for r in runs), default=0), 1),
                        "handlersMs": round(sum(r[3] for r in runs), 1)},
            "gaps": gaps}


def keep_worst(results, out, name):
    """Copies the screenshots of the open with the most changed screen (then the longest hold) to fixed names in
    `out`; answers their paths."""
    worst = max(results, key=lambda r: (not r["same"], r["changed"], r["held"]))
    kept = []
    for path, label in zip(worst["shots"], ("first", "later")):
        target = os.path.join(out, "%s-worst-%s.png" % (name, label))
        if os.path.exists(path):
            shutil.copyfile(path, target)
            kept.append(target)
    return kept


def report_screens(book, results, out):
    """Prints each kind of open's first-screen figures beside their aims, and keeps the worst open's screenshots."""
    name = "%s-%dmb" % (book["format"].lower(), book["megabytes"])
    print("  first screen, in the %.0f s after first content (aims: longest stretch ≤ 50 ms; no shift):"
          % (WINDOW_MS / 1000))
    for kind in ("cold", "warm", "second", "next section"):
        shown = [r["screens"][kind] for r in results if kind in r.get("screens", {})]
        if not shown:
            continue
        held = [s["held"] for s in shown]
        moved = [s for s in shown if not s["same"]]
        worst = max(shown, key=lambda s: (not s["same"], s["changed"]))
        print("    %-6s longest stretch %4.0f ms median (%s, worst %.0f ms: %s); inside the screenshots' own calls"
              " up to %.0f ms; shift in %d of %d (worst: %.2f %% of the area changed, offset %d px: %s);"
              " first screenshot %.0f ms after the mark"
              % (kind, statistics.median(held), "%.0f–%.0f" % (min(held), max(held)), max(held),
                 "met" if max(held) <= 50 else "NOT met", max(s["heldInShots"] for s in shown), len(moved),
                 len(shown), 100 * worst["changed"], worst["offset"], "met" if not moved else "NOT met",
                 statistics.median(s["firstShotAfter"] for s in shown)))
        counts = [s["counted"] for s in shown if s.get("counted") is not None]
        bars = [s["toolbar"] for s in shown if all(s.get("toolbar") or (None,))]
        print("           opens held over 50 ms: %d of %d; toolbar height changed in %d of %d; page count ready %s after"
              " the first content"
              % (sum(1 for h in held if h > 50), len(shown), sum(1 for a, b in bars if a["height"] != b["height"]),
                 len(bars),
                 "%.0f ms median (%.0f–%.0f)" % (statistics.median(counts), min(counts), max(counts))
                 if counts else "(not seen)"))
        if os.environ.get("READER_BENCH_STAGES") == "1":
            for s in shown:
                print("      an open: held %.0f ms, %.2f %% changed, offset %d; count ended at %s ms; gaps (ms after"
                      " the mark, length) %s" % (s["held"], 100 * s["changed"], s["offset"],
                                                  "%.0f" % s["counted"] if s.get("counted") is not None else "-",
                                                  s["gapsSeen"]))
                trace = s.get("trace") or {}
                print("        workers made (ms after the mark, ms held) %s; replies %s"
                      % (trace.get("workers"), trace.get("replies")))
                for gap in trace.get("gaps", []):
                    print("        gap at %+d ms, %d ms: replies (at, messages, handler ms) %s; marks %s;"
                          " collections ended in it (ms into it) %s"
                          % (gap["at"], gap["ms"], gap["replies"], gap["marks"], gap["collections"]))
                print("        toolbar (height, rows of controls, top of what is below) at the first screenshot %s,"
                      " at the later one %s" % tuple(s.get("toolbar") or (None, None)))
                for at, state in s["faces"]:
                    print("        %+6d ms  %s" % (at, state))
        kept = keep_worst(shown, out, "%s-%s" % (name, kind.replace(" ", "-")))
        if kept:
            print("      the worst open's screenshots: %s" % ", ".join(kept))
    if not any(r.get("screens") for r in results):
        return
    if results[0]["screens"]["cold"].get("longTasks"):
        print("    (this web view offers a long-task observer)")
