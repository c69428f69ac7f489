#!/usr/bin/env python3
# Opening a book, end to end: for each format and size the test build is started through WebKitWebDriver on a fresh
# copy of a data root where every book was imported but none opened, the library page is left to settle, and the
# book is opened with the open command from the library window, closed and opened again; after that close a second
# book (the same format's other size, never opened in this start) is opened. Each open is timed from
# just before the command (the library page's clock) to the reader page's own mark of its first content, made two
# animation frames after the page is ready ("brelm-reader-content-ready", on the reader page's clock; both clocks
# are wall-clock based). The first open is the cold one (first after the start), the second the warm one (the parse
# cache and the host's content cache filled by the first), the third the second book's. The close may end the reader
# page with its window or only hide it (a page loaded ahead of need stays for the next book): either works, as every
# open is measured from the command to a first-content mark made after it. In the same reader window, after the warm
# open: the
# yardstick, the book's first chapter as a plain HTML page in a frame over the whole window, timed from its insertion
# to two animation frames after its load; for a PDF also pdf.js drawing page 1 of the same file on a bare canvas
# over the window, at the width the reader drew it. Each open also keeps when the reader page heard the open and
# when its opening trace began, both after the command; with READER_BENCH_HOST_TRACE=1 every start writes the host's
# trace with every command's times ($OUT/host-trace/<book>-run<n>.txt). Started by bench/reader_open.sh, which
# provides the X server.
import argparse
import contextlib
import datetime
import json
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
import display_trace  # noqa: E402
import first_screen  # noqa: E402
from first_screen import FirstScreen, report_screens, start_probe  # noqa: E402
from library_page import data_root_free  # noqa: E402
from reader_open_books import FORMATS, write_book  # noqa: E402
from shell_e2e import Harness, app_session, asset_url, end_web_processes, wait_for  # noqa: E402
from webdriver import Driver, WebDriverError  # noqa: E402

OPEN = """
const t0 = performance.timeOrigin + performance.now();
await window.__BRELM_HOST__.invoke('open_reader_window', {publicationId: args[0]});
return t0;
"""

# The reader page's first-content mark on the wall clock, with the page's own opening trace (its cache state and
# stages), the page's start (its time origin) and its opening screen's paint; null while the page has not reached it.
READY = """
const entries = performance.getEntriesByName('brelm-reader-content-ready');
if (!entries.length) return null;
let trace = null;
try { trace = JSON.parse(localStorage.getItem('brelm-reader:performance-traces-v1') || '[]')[0] || null; }
catch (e) { trace = null; }
const opening = performance.getEntriesByName('brelm-reader-opening-painted')[0];
const heard = performance.getEntriesByName('brelm-reader-open-heard');
return {at: performance.timeOrigin + entries[entries.length - 1].startTime, trace, page: performance.timeOrigin,
        opening: opening ? performance.timeOrigin + opening.startTime : null,
        heard: heard.length ? performance.timeOrigin + heard[heard.length - 1].startTime : null};
"""

# The plain page: a frame over the whole window, timed from its insertion to the second animation frame after its
# load, as the reader page marks its own content two frames after it is ready. A comic's first page comes as PNG
# bytes and is shown through a blob URL.
PLAIN_PAGE = """
const [page, image] = args;
let url = null, source = page;
if (image) {
  const bytes = Uint8Array.from(atob(image), (c) => c.charCodeAt(0));
  url = URL.createObjectURL(new Blob([bytes], {type: 'image/png'}));
  source = '<!DOCTYPE html><html><body style="margin:0;background:#222">' +
    '<img src="' + url + '" style="display:block;height:100vh;margin:0 auto"></body></html>';
}
const frame = document.createElement('iframe');
frame.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;border:0;background:#fff;' +
  'z-index:2147483647';
const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, {once: true}));
const t0 = performance.now();
frame.srcdoc = source;
document.body.appendChild(frame);
await loaded;
const t1 = await new Promise((resolve) =>
  requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now()))));
frame.remove();
if (url) URL.revokeObjectURL(url);
return t1 - t0;
"""

# pdf.js alone: the file fetched through the asset scheme, opened and its page 1 drawn on a canvas over the window
# at the CSS width of the reader's own first canvas, with the reader's options for the worker and its data; timed
# to the second animation frame after the drawing. The reader page has loaded pdf.js, which leaves its namespace on
# the window.
PDF_BARE = """
const [url] = args;
const lib = globalThis.pdfjsLib;
if (!lib) throw new Error('pdf.js is not loaded in the reader window');
const drawn = document.querySelector('canvas[aria-label^="PDF page"]');
const cssWidth = drawn ? drawn.getBoundingClientRect().width : 800;
const base = new URL('./pdfjs/', document.baseURI).href;
const canvas = document.createElement('canvas');
canvas.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647;background:#fff';
const t0 = performance.now();
const data = new Uint8Array(await (await fetch(url)).arrayBuffer());
const fetched = performance.now();
const task = lib.getDocument({data, cMapUrl: base + 'cmaps/', cMapPacked: true, iccUrl: base + 'iccs/',
  standardFontDataUrl: base + 'standard_fonts/', wasmUrl: base + 'wasm/', useSystemFonts: true, useWasm: true,
  useWorkerFetch: true, enableHWA: true});
const pdf = await task.promise;
const page = await pdf.getPage(1);
const scale = cssWidth / page.getViewport({scale: 1}).width;
const ratio = Math.min(globalThis.devicePixelRatio || 1, 2);
const viewport = page.getViewport({scale: scale * ratio});
canvas.width = Math.ceil(viewport.width);
canvas.height = Math.ceil(viewport.height);
canvas.style.width = (viewport.width / ratio) + 'px';
document.body.appendChild(canvas);
const context = canvas.getContext('2d', {alpha: false});
await page.render({canvas, canvasContext: context, viewport, background: '#ffffff'}).promise;
const t1 = await new Promise((resolve) =>
  requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now()))));
canvas.remove();
await task.destroy();
return {total: t1 - t0, fetch: fetched - t0};
"""


def progress(what):
    if os.environ.get("READER_BENCH_VERBOSE") == "1":
        print("  %s %s" % (time.strftime("%H:%M:%S"), what), file=sys.stderr, flush=True)


def app_env(home, extra=None):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"))
    if os.environ.get("READER_BENCH_GC") == "1":
        env["JSC_logGC"] = "true"
    env.update(extra or {})
    return env


def listed(h):
    answer = h.invoke("main", "list_publications")
    if not answer["ok"]:
        raise RuntimeError("list_publications: %r" % answer)
    return answer["value"]


def invoke_until(h, command, args, seconds):
    """Calls `command` until it answers (the state may not be managed yet at the start)."""
    deadline = time.time() + seconds
    while True:
        answer = h.invoke("main", command, args)
        if answer["ok"] or time.time() > deadline:
            return answer
        time.sleep(0.5)


def seed_library(binary, books, home, log):
    """Imports every book into the data root under `home` (the comics through the comic import), then ends the app;
    none is opened, so no parse cache holds them."""
    paths = [b["path"] for b in books]
    env = app_env(home, {"BRELM_TEST_DIALOG_ANSWER": json.dumps(paths)})
    driver = Driver(env=env, log=log)
    session = None
    try:
        session = app_session(driver, binary)
        h = Harness(session, None, home)
        h.scan_windows(("main",), 60)
        picked = h.invoke("main", "plugin:dialog|open", {"multiple": True})
        if not picked["ok"]:
            raise RuntimeError("the dialog stand-in picked nothing: %r" % picked)
        comics = [p for p in paths if p.endswith(".cbz")]
        others = [p for p in paths if not p.endswith(".cbz")]
        for command, chosen in (("import_books", others), ("import_comic_directories", comics)):
            if chosen:
                answer = invoke_until(h, command, {"paths": chosen}, 120)
                if not answer["ok"]:
                    raise RuntimeError("%s: %r" % (command, answer))
        if not wait_for(lambda: len(listed(h)) >= len(paths), 120):
            raise RuntimeError("the library lists %d of %d books" % (len(listed(h)), len(paths)))
        # A book is listed under its title, a comic archive under its file name.
        names = {b["title"]: b for b in books}
        names.update({os.path.basename(b["path"]): b for b in books})
        found = {names[p["title"]]["title"]: p["id"] for p in listed(h) if p["title"] in names}
        missing = [b["title"] for b in books if b["title"] not in found]
        if missing:
            raise RuntimeError("not found in the library: %r (listed %r)" % (missing, [p["title"] for p in listed(h)]))
        return found
    finally:
        if session:
            session.quit()
        driver.close()
        data_root = os.path.join(home, "share", "Brelm-Reader")
        wait_for(lambda: data_root_free(data_root), 60)


def managed_file(home, size):
    """The book's file inside the data root's library (the one of the generated file's size)."""
    for folder, _dirs, files in os.walk(os.path.join(home, "share", "Brelm-Reader", "library")):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.getsize(path) == size:
                return path
    return None


# The reader page writes a MOBI's or AZW3's parse result beside the managed file once the page has been quiet for a
# moment after its first content; the warm open waits for that file, as a reader who opens the book again later has it.
PARSE_CACHE_FILE = ".brelm-narvok-parse-v1.json"
PARSE_CACHED_FORMATS = ("MOBI", "AZW3")


def parse_cache_written(home, size, seconds):
    book = managed_file(home, size)
    if book is None:
        return False
    cache = os.path.join(os.path.dirname(book), PARSE_CACHE_FILE)
    return wait_for(lambda: os.path.exists(cache) and os.path.getsize(cache) > 0, seconds)


def wait_reader_gone(h, seconds=15):
    """After a close: the reader window is hidden; its page either ends with it or stays loaded for the next book
    (then it lets go of the book). A page that ends is waited for, so that the next open does not find the old one;
    one that stays is found again by the next open."""
    wait_for(lambda: h.invoke("main", "plugin:window|is_visible", {"label": "reader"})["value"] is False, seconds)
    wait_for(lambda: len(h.s.handles()) == 1, 3)
    h.windows.pop("reader", None)


def trace_start(trace):
    """The wall-clock ms the page's opening trace began (its start is stored to the millisecond); NaN without one."""
    started = (trace or {}).get("startedAt")
    if not started:
        return float("nan")
    return datetime.datetime.fromisoformat(started.replace("Z", "+00:00")).timestamp() * 1000


def timed_open(h, publication_id, seconds, screen=None):
    """Opens the book from the library window; answers the milliseconds from the command to the first-content
    mark, to the reader page's start and to its opening screen's paint, and the page's trace. With `screen` (a
    first_screen.FirstScreen), the first screen is measured too: the open then takes WINDOW_MS more."""
    if screen:
        start_probe(h)
    t0 = h.in_window("main").run_async(OPEN, publication_id)
    if screen:
        screen.content_at = screen.wait_first_content(t0, seconds)
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            ready = h.in_window("reader").run(READY)
        except (WebDriverError, AssertionError):
            time.sleep(0.1)
            continue  # the reader page is still coming up
        if ready and ready["at"] >= t0:
            opening = ready["opening"] - t0 if ready["opening"] else float("nan")
            timed = {"content": ready["at"] - t0, "page": ready["page"] - t0, "opening": opening, "at": t0,
                     "traceStart": trace_start(ready["trace"]) - t0,
                     "heard": ready["heard"] - t0 if ready["heard"] and ready["heard"] >= t0 else float("nan")}
            if screen:
                timed.update(screen.measure(ready["at"]))
            return timed, ready["trace"]
        time.sleep(0.1)
    try:
        shown = h.in_window("reader").run("return document.body.innerText.slice(0, 300);")
    except (WebDriverError, AssertionError):
        shown = "(no reader page)"
    raise RuntimeError("no first content within %d s; the reader shows %r" % (seconds, shown))


@contextlib.contextmanager
def app_on_copy(binary, snapshot, log, prefix, settle, trace=None):
    """Starts the app on a fresh copy of the data root under `snapshot` and waits until its library page has painted
    and `settle` seconds more (the start's own work winds down before an open); yields (harness, home). With `trace`
    (a file name) the host writes its trace there. The app, its web processes and the copy go at the end."""
    home = tempfile.mkdtemp(prefix=prefix)
    shutil.rmtree(home)
    shutil.copytree(snapshot, home, symlinks=True)
    driver = session = None
    try:
        traced = {"BRELM_TEST_STARTUP_TRACE": trace, "BRELM_TEST_TRACE_CALLS": "1"} if trace else None
        driver = Driver(env=app_env(home, traced),
                        log=first_screen.collections.log(log))
        session = app_session(driver, binary)
        h = Harness(session, None, home)
        h.scan_windows(("main",), 60)
        main = h.in_window("main")
        if not wait_for(lambda: main.run("return performance.getEntriesByName('brelm-library-painted').length > 0;"),
                        60):
            raise RuntimeError("the library page never painted")
        time.sleep(settle)
        yield h, home
    finally:
        if session:
            session.quit()
        if driver:
            driver.close()
        end_web_processes(home)
        shutil.rmtree(home, ignore_errors=True)


def trace_steps(trace):
    """An open's stages (their lengths) and milestones (ms after the trace began) from the page's opening trace."""
    trace = trace or {}
    return {"stages": trace.get("stages"), "milestones": trace.get("milestones"),
            "stageStarts": trace.get("stageStarts")}


def timeline(steps):
    """An open's stages as start–end and its milestones as points, in ms after the trace began, in time order."""
    stages, starts = steps.get("stages") or {}, steps.get("stageStarts") or {}
    points = [(starts[name], "%s %d–%d" % (name, starts[name], starts[name] + length))
              for name, length in stages.items() if name in starts]
    points += [(at, "%s@%d" % (name, at)) for name, at in (steps.get("milestones") or {}).items()]
    return ", ".join(text for _, text in sorted(points))


def one_start(args, book, second, snapshot, log, run):
    screens = os.path.join(args.out, "first-screen")
    os.makedirs(screens, exist_ok=True)
    name = "%s-%dmb-run%d" % (book["format"].lower(), book["megabytes"], run + 1)
    trace = None
    if os.environ.get("READER_BENCH_HOST_TRACE") == "1":
        os.makedirs(os.path.join(args.out, "host-trace"), exist_ok=True)
        trace = os.path.join(args.out, "host-trace", name + ".txt")
        with contextlib.suppress(FileNotFoundError):
            os.remove(trace)
    with app_on_copy(args.binary, snapshot, log, "brelm-open-bench-", args.settle, trace) as (h, home):
        progress("%s: started" % book["title"])
        display_trace.ask(h)
        probed = FirstScreen(h, screens, name + "-cold") if os.environ.get("READER_BENCH_PROBE") != "0" else None
        cold, cold_trace = timed_open(h, book["id"], args.timeout, probed)
        progress("%s: cold %r" % (book["title"], cold))
        result = {"cold": cold["content"], "coldPage": cold["page"], "coldOpening": cold["opening"],
                  "coldCache": (cold_trace or {}).get("cacheState"), "coldStages": trace_steps(cold_trace),
                  "coldDisplay": display_trace.read(h), "screens": {"cold": cold} if probed else {}}
        if os.environ.get("READER_BENCH_NEXT_SECTION") in ("1", "single"):
            move = scroll_to_next_section if os.environ["READER_BENCH_NEXT_SECTION"] == "1" else turn_to_next_section
            jumped = move(h, args.timeout)
            result["screens"]["next section"] = FirstScreen(h, screens, name + "-next").measure(jumped)
            progress("%s: next section %r" % (book["title"], result["screens"]["next section"]["held"]))
        if args.screen_only:
            return result
        cached = None
        if book["format"] in PARSE_CACHED_FORMATS:
            cached = parse_cache_written(home, book["size"], 60)
            progress("%s: parse cache written: %s" % (book["title"], cached))
        h.invoke("main", "plugin:window|close", {"label": "reader"})
        wait_reader_gone(h)
        time.sleep(1)
        warm, warm_trace = timed_open(h, book["id"], args.timeout, FirstScreen(h, screens, name + "-warm"))
        progress("%s: warm %r" % (book["title"], warm))
        reader = h.in_window("reader")
        measured = measure_yardsticks(reader, book, home)
        h.invoke("main", "plugin:window|close", {"label": "reader"})
        wait_reader_gone(h)
        time.sleep(1)
        other, other_trace = timed_open(h, second["id"], args.timeout, FirstScreen(h, screens, name + "-second"))
        progress("%s: second book %s %r" % (book["title"], second["title"], other))
        result.update({"warm": warm["content"], "second": other["content"],
                       "cacheWritten": cached, "warmPage": warm["page"], "warmOpening": warm["opening"],
                       "warmCache": (warm_trace or {}).get("cacheState"), "warmStages": trace_steps(warm_trace),
                       "secondStages": trace_steps(other_trace)})
        result["screens"].update({"warm": warm, "second": other})
        result.update(measured)
        progress("%s: %r" % (book["title"], {k: v for k, v in result.items() if "Stages" not in k}))
        return result


# Scrolled flow: the section shown scrolled to its end, where a key's page turn adds the next section.
TO_SECTION_END = """
const view = document.querySelector('.epub-render-host .epub-view');
let box = view && view.parentElement;
while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;
if (!box) return null;
box.scrollTop = box.scrollHeight;
const frame = view.querySelector('iframe');
window.__brelmNextSection = {frame: frame && frame.id};
return true;
"""
VIEWS_NOW = """
return Array.from(document.querySelectorAll('.epub-render-host .epub-view')).map((v) => {
  const r = v.getBoundingClientRect(); const f = v.querySelector('iframe');
  return [f && f.id, Math.round(r.top), Math.round(r.bottom), v.parentElement.className,
    v.parentElement.scrollTop, v.parentElement.scrollHeight]; });
"""
SINGLE_PAGES = """
const s = document.querySelector('.reader-mode-select select');
Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'single');
s.dispatchEvent(new Event('change', {bubbles: true}));
"""
SECTION_SHOWN_NOW = """
const f = document.querySelector('.epub-render-host .epub-view iframe');
const d = f && f.contentDocument;
if (!d || !d.body || !d.body.textContent.trim() || document.querySelector('.epub-reader[data-busy="true"]')) return false;
window.__brelmNextSection = {frame: f.id};
return true;
"""
PAGE_DOWN = """
window.dispatchEvent(new KeyboardEvent('keydown', {key: arguments[0] || 'PageDown', bubbles: true}));
return performance.timeOrigin + performance.now();
"""
NEXT_SECTION_ADDED = """
return Array.from(document.querySelectorAll('.epub-render-host .epub-view iframe')).some((f) =>
  f.id !== window.__brelmNextSection.frame && f.contentDocument && f.contentDocument.body &&
  f.contentDocument.body.textContent.trim().length > 0);
"""
NEXT_SECTION_SHOWN = """
const views = Array.from(document.querySelectorAll('.epub-render-host .epub-view'));
const box = document.querySelector('.epub-render-host').getBoundingClientRect();
return views.some((v) => { const r = v.getBoundingClientRect(); const f = v.querySelector('iframe');
  const d = f && f.contentDocument; return r.top < box.bottom - 50 && r.bottom > box.top + 50 && d && d.body &&
  d.body.textContent.trim().length > 0 && f.id !== window.__brelmNextSection.frame; });
"""


def scroll_to_next_section(h, seconds):
    """Moves into the section after the first one shown with a Page Down (a keydown to the page: the bench's
    display has no window manager to focus the window for a real key) at the first's end; answers the key's
    wall-clock ms once the next section's frame has text on screen."""
    reader = h.in_window("reader")
    if reader.run(TO_SECTION_END) is None:
        raise RuntimeError("no scrolling box around the sections")
    time.sleep(0.5)
    pressed = reader.run(PAGE_DOWN)
    # At the end of the shown section the turn adds the next one below it; a second turn scrolls it on screen.
    if not wait_for(lambda: reader.run(NEXT_SECTION_ADDED), seconds):
        raise RuntimeError("the next section was never added: %r" % reader.run(VIEWS_NOW))
    if not reader.run(NEXT_SECTION_SHOWN):
        reader.run(PAGE_DOWN)
    if not wait_for(lambda: reader.run(NEXT_SECTION_SHOWN), seconds):
        raise RuntimeError("the next section never showed: %r" % reader.run(VIEWS_NOW))
    return pressed


def turn_to_next_section(h, seconds):
    """In single pages: turns pages with the Right arrow (a keydown to the page) past the end of the section shown;
    answers the wall-clock ms of the turn that brought the next section, once its frame has text on screen."""
    reader = h.in_window("reader")
    reader.run(SINGLE_PAGES)
    time.sleep(0.5)
    if not wait_for(lambda: reader.run(SECTION_SHOWN_NOW), seconds):
        raise RuntimeError("no section shown in single pages: %r" % reader.run(VIEWS_NOW))
    time.sleep(1.5)
    for _ in range(100):
        pressed = reader.run(PAGE_DOWN, "ArrowRight")
        if wait_for(lambda: reader.run(NEXT_SECTION_ADDED), 0.7):
            break
    else:
        raise RuntimeError("a hundred turns never reached the next section: %r" % reader.run(VIEWS_NOW))
    if not wait_for(lambda: reader.run(NEXT_SECTION_SHOWN), seconds):
        raise RuntimeError("the next section never showed: %r" % reader.run(VIEWS_NOW))
    return pressed


def measure_yardsticks(reader, book, home):
    """In the reader window that shows the book: its first chapter as a plain page, and for a PDF pdf.js's bare
    drawing of page 1."""
    yardstick = book["yardstick"]
    if isinstance(yardstick, dict):
        measured = {"plain": reader.run_async(PLAIN_PAGE, None, yardstick["image"], timeout=60)}
    else:
        measured = {"plain": reader.run_async(PLAIN_PAGE, yardstick, None, timeout=60)}
    if book["format"] == "PDF":
        path = managed_file(home, book["size"])
        if path is None:
            raise RuntimeError("the PDF's file is not in the data root's library")
        bare = reader.run_async(PDF_BARE, asset_url(path), timeout=120)
        measured["pdfjs"], measured["pdfjsFetch"] = bare["total"], bare["fetch"]
    return measured


def spread(values):
    return "%.0f–%.0f" % (min(values), max(values))


def verdict(value, aim):
    return "met" if value <= aim else "NOT met"


def report(book, second, results, out):
    fmt, megabytes, size = book["format"], book["megabytes"], book["size"]
    med = lambda key: statistics.median(r[key] for r in results)  # noqa: E731
    if "warm" not in results[0]:
        print("%s %d MB (%.2f MB on disk), median of %d (spread min–max), cold opens only:"
              % (fmt, megabytes, size / 1048576, len(results)))
        print("  cold open to first content %7.0f ms  (%s)" % (med("cold"), spread([r["cold"] for r in results])))
        if fmt == "EPUB":
            shown = [((r.get("coldStages") or {}).get("stages") or {}).get("epub-first-display") for r in results]
            shown = [v for v in shown if isinstance(v, (int, float))]
            if shown:
                print("  cold first display         %7.0f ms  (%s)" % (statistics.median(shown), spread(shown)))
        report_screens(book, results, out)
        display_trace.report(results)
        if os.environ.get("READER_BENCH_STAGES") == "1":
            for r in results:
                print("    cold stages %s" % json.dumps(r["coldStages"]))
        if os.environ.get("READER_BENCH_TIMELINE") == "1":
            for r in results:
                print("    cold timeline (the trace began %.0f ms after the command): %s"
                      % (r["screens"].get("cold", {}).get("traceStart", float("nan")), timeline(r["coldStages"])))
        sys.stdout.flush()
        return
    cold, warm, plain, other = med("cold"), med("warm"), med("plain"), med("second")
    caches = "cold %s, warm %s%s" % ("/".join(sorted({str(r["coldCache"]) for r in results})),
                                   "/".join(sorted({str(r["warmCache"]) for r in results})),
                                   "" if fmt not in PARSE_CACHED_FORMATS else
                                   ", written before the warm open in %d of %d"
                                   % (sum(1 for r in results if r["cacheWritten"]), len(results)))
    print("%s %d MB (%.2f MB on disk), median of %d (spread min–max), parse cache %s:"
          % (fmt, megabytes, size / 1048576, len(results), caches))
    print("  plain page (yardstick)     %7.0f ms  (%s)" % (plain, spread([r["plain"] for r in results])))
    small = megabytes <= 1
    for label, value, key, ratio in (("cold", cold, "cold", 3), ("warm", warm, "warm", 1.5)):
        aims = ""
        if small:
            aims = "  %.1f× the plain page (aim ≤ %g×: %s; aim ≤ 400 ms: %s)" % (
                value / plain, ratio, verdict(value / plain, ratio), verdict(value, 400))
        else:
            aims = "  %.1f× the plain page" % (value / plain)
        print("  %s open to first content %7.0f ms  (%s)%s" % (label, value, spread([r[key] for r in results]), aims))
    print("  second book after closing  %7.0f ms  (%s)  %s %d MB%s" % (
        other, spread([r["second"] for r in results]), second["format"], second["megabytes"],
        " (aim ≤ 400 ms: %s)" % verdict(other, 400) if second["megabytes"] <= 1 else ""))
    print("  (of which: reader page started at %.0f ms cold, %.0f ms warm; its opening screen painted at %.0f ms cold,"
          " %.0f ms warm)" % (med("coldPage"), med("warmPage"), med("coldOpening"), med("warmOpening")))
    starts = [r["screens"][k]["traceStart"] for r in results for k in ("cold", "warm", "second")]
    print("  the page's opening trace began %.0f ms after the command (median of the %d opens; worst %.0f)"
          % (statistics.median(starts), len(starts), max(starts)))
    if fmt == "EPUB":
        shown, package = stage_median(results, "coldStages", "epub-first-display"), stage_median(
            results, "coldStages", "epub-open")
        print("  cold: the package's open %.0f ms, the first display %.0f ms, %.1f× the plain page (aim ≤ 3×: %s)"
              % (package, shown, shown / plain, verdict(shown / plain, 3)))
        if megabytes == 1:
            print("  cold first content %.0f ms (aim ≤ 800 ms: %s)" % (cold, verdict(cold, 800)))
    if fmt == "MOBI" and megabytes == 5:
        print("  cold first content %.0f ms (aim ≤ 1400 ms: %s)" % (cold, verdict(cold, 1400)))
    if fmt in ("MOBI", "AZW3") and megabytes == 5:
        print("  cold %.0f ms (aim ≤ 1000 ms: %s); from the parse cache %.0f ms (aim ≤ 300 ms: %s)"
              % (cold, verdict(cold, 1000), warm, verdict(warm, 300)))
    if fmt == "EPUB" and megabytes >= 10:
        print("  cold %.0f ms, warm %.0f ms (aim ≤ 1500 ms: cold %s, warm %s)"
              % (cold, warm, verdict(cold, 1500), verdict(warm, 1500)))
    if fmt == "PDF":
        bare = med("pdfjs")
        print("  pdf.js page 1, bare        %7.0f ms  (%s; of which the file's fetch %.0f ms)"
              % (bare, spread([r["pdfjs"] for r in results]), med("pdfjsFetch")))
        print("  first page cold %.1f×, warm %.1f× pdf.js's bare drawing (aim ≤ 1.5×: cold %s, warm %s)"
              % (cold / bare, warm / bare, verdict(cold / bare, 1.5), verdict(warm / bare, 1.5)))
    report_screens(book, results, out)
    display_trace.report(results)
    if os.environ.get("READER_BENCH_STAGES") == "1":
        for r in results:
            print("    cold stages %s\n    warm stages %s\n    second book stages %s"
                  % (json.dumps(r["coldStages"]), json.dumps(r["warmStages"]), json.dumps(r["secondStages"])))
    sys.stdout.flush()


class BaseBuild:
    """The earlier build: a library of its own (its schema may be older than this build's), seeded with the same
    book files, its logs and screenshots in a folder of their own."""

    def __init__(self, args, snapshot, ids, log):
        self.args = argparse.Namespace(**vars(args))
        self.args.binary = os.path.abspath(args.base_binary)
        self.args.out = os.path.join(args.out, "base")
        os.makedirs(self.args.out, exist_ok=True)
        self.snapshot, self.ids, self.log = snapshot, ids, log

    def start(self, book, second, run):
        mine = dict(book, id=self.ids[book["title"]])
        other = dict(second, id=self.ids[second["title"]]) if second else None
        return one_start(self.args, mine, other, self.snapshot, self.log, run)


def base_setup(args, books, work, log):
    snapshot = os.path.join(work, "base-home")
    os.makedirs(snapshot)
    return BaseBuild(args, snapshot, seed_library(os.path.abspath(args.base_binary), books, snapshot, log), log)


def stage_median(results, key, stage):
    """The median length of one stage of the page's opening trace over the opens that have it; NaN when none."""
    values = [((r.get(key) or {}).get("stages") or {}).get(stage) for r in results]
    values = [v for v in values if isinstance(v, (int, float))]
    return statistics.median(values) if values else float("nan")


def report_side_by_side(books, results, base_results, base_name):
    """Each book's medians, this build beside the earlier one; an EPUB's first display beside the plain page."""
    print("\nthis build beside %s (medians, ms; the plain page is this build's, measured in the same windows):"
          % base_name)
    print("  %-12s %17s %17s %17s %17s %8s" % ("book", "cold", "warm", "epub-open", "first display", "plain"))
    for b in books:
        mine, theirs = results[b["title"]], base_results[b["title"]]
        if not mine or not theirs:
            continue
        row = []
        for key in ("cold", "warm"):
            if key in mine[0] and key in theirs[0]:
                row.append("%7.0f / %7.0f" % (statistics.median(r[key] for r in mine),
                                             statistics.median(r[key] for r in theirs)))
            else:
                row.append("%17s" % "-")
        for stage in ("epub-open", "epub-first-display"):
            row.append("%7.0f / %7.0f" % (stage_median(mine, "coldStages", stage),
                                         stage_median(theirs, "coldStages", stage)))
        plain = statistics.median(r["plain"] for r in mine) if "plain" in mine[0] else float("nan")
        print("  %-12s %s %8.0f" % ("%s %d MB" % (b["format"], b["megabytes"]), " ".join(row), plain))
        if b["format"] == "EPUB":
            shown = stage_median(mine, "coldStages", "epub-first-display")
            print("  %-12s first display %.1f× the plain page (aim ≤ 3×: %s)"
                  % ("", shown / plain, verdict(shown / plain, 3)))
    print("  (each cell: this build / %s)" % base_name)


def second_book(books, book):
    """The book opened after the first was closed: the same format's other size (for the largest EPUB, its
    smallest), else any other book."""
    same = [b for b in books if b["format"] == book["format"] and b is not book]
    others = [b for b in books if b is not book]
    if not others:
        return None
    return min(same, key=lambda b: b["megabytes"]) if same else others[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--formats", default=",".join(FORMATS))
    ap.add_argument("--sizes", default="1,5", help="megabytes, comma-separated")
    ap.add_argument("--extra", default="EPUB:10", help="further FORMAT:MEGABYTES books, comma-separated")
    ap.add_argument("--settle", type=float, default=2.0, help="seconds between the library's paint and the open")
    ap.add_argument("--timeout", type=float, default=90.0, help="seconds an open may take before it counts failed")
    ap.add_argument("--base-binary", help="an earlier build, each open made with it in turn and shown beside")
    ap.add_argument("--base-name", default="base", help="what the earlier build is called in the report")
    ap.add_argument("--screen-only", action="store_true",
                    help="only the cold open with its first screen (no warm open, second book or yardstick)")
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="brelm-open-books-")
    status = 0
    try:
        picked = os.path.join(work, "picked")
        os.makedirs(picked)
        books = []
        formats = args.formats.split(",")
        matrix = [(fmt, int(m)) for fmt in formats for m in args.sizes.split(",")]
        for extra in filter(None, args.extra.split(",")):
            fmt, megabytes = extra.split(":")
            if fmt in formats and (fmt, int(megabytes)) not in matrix:
                matrix.append((fmt, int(megabytes)))
        for fmt, megabytes in matrix:
            path, title, yardstick = write_book(picked, fmt, megabytes)
            books.append({"format": fmt, "megabytes": megabytes, "path": path, "title": title,
                          "size": os.path.getsize(path), "yardstick": yardstick})
        progress("books written")
        snapshot = os.path.join(work, "home")
        os.makedirs(snapshot)
        with open(os.path.join(args.out, "reader-open-driver.log"), "wb") as log:
            ids = seed_library(args.binary, books, snapshot, log)
            for b in books:
                b["id"] = ids[b["title"]]
            progress("library seeded")
            base = None
            if args.base_binary:
                base = base_setup(args, books, work, log)
                progress("the earlier build's library seeded")
            results = {b["title"]: [] for b in books}
            base_results = {b["title"]: [] for b in books}
            loads = []
            # Runs outermost: each run opens every book once, so a stretch of heavy load on the machine spreads over
            # the books instead of falling on one.
            for run in range(args.runs):
                for b in books:
                    second = second_book(books, b)
                    if second is None and not args.screen_only:
                        raise RuntimeError("the second-book open needs two books")
                    loads.append(os.getloadavg()[0])
                    try:
                        results[b["title"]].append(one_start(args, b, second, snapshot, log, run))
                    except Exception as e:  # noqa: BLE001 - one failed start is reported, the others still count
                        print("%s, run %d failed: %s" % (b["title"], run + 1, e), flush=True)
                        status = 1
                    if base is None:
                        continue
                    # The earlier build straight after, so that both meet the same stretch of the machine's load.
                    try:
                        base_results[b["title"]].append(base.start(b, second, run))
                    except Exception as e:  # noqa: BLE001
                        print("%s, run %d failed with %s: %s" % (b["title"], run + 1, args.base_name, e), flush=True)
                        status = 1
        load = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
        print("opening a book, cold and warm, beside a plain page in the same reader window (%s)" % load)
        if loads:
            print("the machine's 1-minute load at each start: %.1f to %.1f (median %.1f) on %d cores, the app pinned"
                  " to cores %s" % (min(loads), max(loads), statistics.median(loads), os.cpu_count() or 0,
                                    ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))))
        for b in books:
            if results[b["title"]]:
                report(b, second_book(books, b), results[b["title"]], os.path.join(args.out, "first-screen"))
        if base is not None:
            print("\nthe same opens with %s (%s), made in turn with the ones above:" % (args.base_name, args.base_binary))
            for b in books:
                if base_results[b["title"]]:
                    report(b, second_book(books, b), base_results[b["title"]], base.args.out + "/first-screen")
            report_side_by_side(books, results, base_results, args.base_name)
        # Every open's figures, for sets of runs to be put together afterwards.
        with open(os.path.join(args.out, "reader-open-results.json"), "w") as f:
            json.dump({"%s %d MB" % (b["format"], b["megabytes"]): results[b["title"]] for b in books}, f)
        if base is not None:
            with open(os.path.join(base.args.out, "reader-open-results.json"), "w") as f:
                json.dump({"%s %d MB" % (b["format"], b["megabytes"]): base_results[b["title"]] for b in books}, f)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
