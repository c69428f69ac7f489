#!/usr/bin/env python3
# End-to-end tests of the web processes behind the two windows: the reader window's page runs in a web process of
# its own, loaded ahead of need once the library window has painted and kept while the window is hidden, so a heavy
# book (a 50 MB chapter in an EPUB of a fifth of a megabyte) never holds the library window up and the page of a
# heavy book, or of one that refused a chapter by its count of elements, is replaced by a fresh one when its window
# closes; a web process that dies is replaced and its page loaded again; a host killed outright takes its web
# processes with it; and without a render node the host loads no Mesa driver of its own.
import io
import os
import signal
import sys
import tempfile
import threading
import time

from app_e2e import app_pids, import_picked_books, visible
from epub_e2e import epub_zip
from reader_e2e import write_bytes
from shell_e2e import check, patient, wait_for
from webdriver import process_name, process_state

CHAPTER_BYTES = 50 * 1024 * 1024


def epub(title, chapter):
    out = io.BytesIO()
    opf = ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
           'unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
           '<dc:identifier id="id">urn:uuid:%s</dc:identifier><dc:title>%s</dc:title><dc:language>en'
           '</dc:language></metadata><manifest><item id="nav" href="nav.xhtml" media-type="application/'
           'xhtml+xml" properties="nav"/><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>'
           '</manifest><spine><itemref idref="c1"/></spine></package>' % (abs(hash(title)), title))
    nav = ('<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/'
           '2007/ops"><head><title>nav</title></head><body><nav epub:type="toc"><ol><li><a href="c1.xhtml">'
           'One</a></li></ol></nav></body></html>')
    epub_zip(out, opf, [("nav.xhtml", nav), ("c1.xhtml", chapter)], level=9)
    return out.getvalue()


def heavy_chapter():
    head = b'<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>One</title></head><body>'
    tail = b"</body></html>"
    paragraph = b"<p>The chapter that never ends goes on and on, the same words again and again.</p>"
    return head + paragraph * ((CHAPTER_BYTES - len(head) - len(tail)) // len(paragraph)) + tail


def element_flood_chapter():
    # 60,000 tiny paragraphs in half a megabyte of markup: refused by the count of elements before a document is
    # built, at a cost to the page too small to count as heavy, so only the refusal tells the host.
    return ('<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>One</title></head><body>'
            + "<p>a</p>" * 60_000 + "</body></html>").encode()


def small_chapter():
    return ('<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>One</title></head><body>'
            + "".join("<p>Light paragraph %d of a short book.</p>" % i for i in range(60)) + "</body></html>").encode()


def host_pid(h):
    # The host is the process the driver started; its watchdog is a copy of it, a child of the host.
    pids = app_pids(h.binary, h.home)
    hosts = [p for p in pids if (process_state(p) or (0,))[0] not in pids]
    check(len(hosts) == 1, "one host process: %r" % pids)
    return hosts[0]


def start_ticks(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return 0


def web_processes(host, name="WebKitWebProces"):
    """The host's live web processes, oldest first: the library page's starts before the reader page's. `name` picks
    another of WebKit's helpers ("WebKitNetworkPr", the kernel's 15 characters of the network process's name)."""
    found = [p for p in map(int, filter(str.isdigit, os.listdir("/proc")))
             if (process_state(p) or (0, "Z"))[0] == host and process_state(p)[1] != "Z" and process_name(p).startswith(name)]
    return sorted(found, key=lambda p: (start_ticks(p), p))


def process_memory_mb(pid):
    """A process's resident (VmRSS) and anonymous (RssAnon) memory in MB, or None once it is gone."""
    out = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, value = line.split(":", 1)
                if key in ("VmRSS", "RssAnon"):
                    out[key] = int(value.split()[0]) / 1024
    except OSError:
        return None
    return out if len(out) == 2 else None


def trace_lines(step):
    """The start-up trace's lines naming `step`, as (milliseconds, line)."""
    try:
        with open(os.environ["BRELM_TEST_STARTUP_TRACE"]) as f:
            return [(float(line.split(" ", 1)[0]), line.strip()) for line in f if step in line]
    except (OSError, ValueError):
        return []


def library_round_trips(h, seconds):
    """Times script and command round trips in the library window for `seconds`; answers the slowest one."""
    slowest = 0.0
    deadline = time.time() + seconds
    while time.time() < deadline:
        start = time.time()
        h.in_window("main").run("return document.title;")
        answer = h.invoke("main", "get_app_platform")
        check(answer["ok"], "the library window's command answers: %r" % answer)
        slowest = max(slowest, time.time() - start)
        time.sleep(0.2)
    return slowest


# The library page's own round trips for `seconds`: a command to the host and back every 50 ms, and its main
# thread's longest wait for a 10 ms timer; each wait or command over 100 ms is kept with its start and end (ms since
# the epoch). Measured in the page, as a reader's click in it is answered: the WebDriver's own path to an idle window
# behind the reader's was seen waiting up to a second while the page and the host's main thread were both free.
PAGE_ROUND_TRIPS = """
const seconds = arguments[0];
window.__roundTrips = {slowest: 0, held: 0, count: 0, done: false, holds: [], calls: []};
const trips = window.__roundTrips;
const at = (t) => performance.timeOrigin + t;
let last = performance.now();
const timer = setInterval(() => {
  const now = performance.now();
  trips.held = Math.max(trips.held, now - last);
  if (now - last > 100) trips.holds.push([at(last), at(now)]);
  last = now;
}, 10);
(async () => {
  const end = performance.now() + seconds * 1000;
  while (performance.now() < end) {
    const start = performance.now();
    await window.__BRELM_HOST__.invoke("get_app_platform", {});
    const now = performance.now();
    trips.slowest = Math.max(trips.slowest, now - start);
    if (now - start > 100) trips.calls.push([at(start), at(now)]);
    trips.count += 1;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  clearInterval(timer);
  trips.done = true;
})();
return true;
"""


def page_round_trips(h, seconds):
    """Starts the library page's own round trips; answers a call that waits for them and gives their figures."""
    h.in_window("main").run(PAGE_ROUND_TRIPS, seconds)
    trips = lambda: h.in_window("main").run("return window.__roundTrips;")  # noqa: E731

    def result():
        check(wait_for(lambda: trips()["done"], seconds + 15), "the library page's round trips end: %r" % trips())
        return trips()
    return result


def cpu_wait_ms(pid):
    """How long the process's main thread has waited for a CPU while it could run, in all (milliseconds)."""
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
            return int(f.read().split()[1]) / 1e6
    except (OSError, IndexError, ValueError):
        return 0.0


class CpuWaits(threading.Thread):
    """Looks every 10 ms, until stopped, at how long the main threads of `pids` have waited for a CPU while they
    could run. On two cores busy with both lanes a thread queued behind a busy one was seen waiting 0.95 s: a hold
    of the machine, not of the thread's own work."""

    def __init__(self, pids):
        super().__init__(daemon=True)
        self.pids, self.samples, self.running = pids, [], True
        self.start()

    def run(self):
        while self.running:
            self.samples.append((time.time() * 1000, [cpu_wait_ms(pid) for pid in self.pids]))
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.join()

    def stalled(self, start, end, which):
        """How long the main thread of pids[which] stood queued for a CPU at a stretch between `start` and `end` (ms
        since the epoch). The kernel counts a wait once the thread runs again, so a wait that began before the last
        look shows whole as a rise greater than the time between two looks; the brief waits of a thread that shares
        a CPU while it works do not, and count as its own."""
        looks = [(t, waits[which]) for t, waits in self.samples if start - 15 <= t <= end + 30]
        stalls = sum(w1 - w0 for (t0, w0), (t1, w1) in zip(looks, looks[1:]) if w1 - w0 > t1 - t0)
        return min(stalls, end - start)


def own_time(spans, waits, threads):
    """The longest of `spans` less the longest stall of `threads` queued for a CPU within it: the part the app took."""
    return max([0.0] + [(end - start) - max(waits.stalled(start, end, which) for which in threads)
                        for start, end in spans])


def publication(h, title):
    listed = h.invoke("main", "list_publications")
    check(listed["ok"], "list_publications answers: %r" % listed)
    found = [p for p in listed["value"] if p["title"] == title]
    check(found, "%s is in the library: %r" % (title, [p["title"] for p in listed["value"]]))
    return found[0]


def test_the_reader_page_is_loaded_ahead_and_kept_when_its_window_closes(h):
    books = import_picked_books(h, 3)
    check(len(books) == 3, "the books are imported: %r" % books)
    host = host_pid(h)
    check(wait_for(lambda: len(web_processes(host)) == 2, 20),
          "with no book open the library page and the reader page ahead of need run: %r" % web_processes(host))
    before = web_processes(host)
    light = publication(h, "Light")
    check(h.invoke("main", "open_reader_window", {"publicationId": light["id"]})["ok"], "open the light book")
    check(wait_for(lambda: visible(h, "reader") is True, 20), "the reader window shows the light book")
    check(wait_for(lambda: "Light paragraph 3" in (h.in_window("reader").run(
        "return [...document.querySelectorAll('iframe')].map(f => { try { return f.contentDocument.body.innerText; }"
        " catch (e) { return ''; } }).join(' ') + document.body.innerText;") or ""), 20),
          "the reader page, loaded ahead, shows the book's text")
    check(web_processes(host) == before, "the book opened in the page loaded ahead: %r, %r" % (web_processes(host), before))
    kept = len(trace_lines("page reader kept"))
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader window")
    check(wait_for(lambda: len(trace_lines("page reader kept")) > kept, 10),
          "closing the reader keeps its page for the next book: %r" % trace_lines("page reader"))
    check(web_processes(host) == before, "the same web processes run: %r" % web_processes(host))
    check(h.invoke("main", "current_reader_publication_id") == {"ok": True, "value": None}, "no current book")


def test_a_page_that_refused_a_section_by_its_elements_is_replaced_when_its_window_closes(h):
    host = host_pid(h)
    library, reader = web_processes(host)
    flood = publication(h, "Element Flood")
    check(h.invoke("main", "open_reader_window", {"publicationId": flood["id"]})["ok"], "open the element flood")
    refused = ("return [...document.querySelectorAll('iframe')].some(f => { try {"
               " return !!f.contentDocument.querySelector('.brelm-section-refused'); } catch (e) { return false; } });")
    check(wait_for(lambda: h.in_window("reader").run(refused), 30), "its chapter is refused")
    replaced = len(trace_lines("page reader replaced"))
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader window")
    check(wait_for(lambda: len(trace_lines("page reader replaced")) > replaced, 15),
          "the page that refused the chapter is replaced: %r" % trace_lines("page reader"))
    check(wait_for(lambda: len(web_processes(host)) == 2 and reader not in web_processes(host), 15),
          "a fresh reader page in a new web process took its place: %r (was %r)" % (web_processes(host), reader))
    check(web_processes(host)[0] == library, "the library page's process is untouched")


def test_the_library_answers_while_a_heavy_book_opens_and_closing_replaces_its_page(h):
    host = host_pid(h)
    library, reader = web_processes(host)
    heavy = publication(h, "Heavy")
    waits = CpuWaits([library, host])
    in_page = page_round_trips(h, 15)
    check(h.invoke("main", "open_reader_window", {"publicationId": heavy["id"]})["ok"], "open the heavy book")
    trips = in_page()
    waits.stop()
    # Less the stretches in which the page's or the host's main thread (the page waits on the host at times) stood
    # queued for a CPU, which are the machine's; a page that works or waits on a host that works, or a host that
    # does not answer, counts whole.
    trips["own hold"] = round(own_time(trips.pop("holds"), waits, [0, 1]))
    trips["own slowest"] = round(own_time(trips.pop("calls"), waits, [0, 1]))
    print("   while the heavy book opens, the library page's slowest command %.0f ms (of %d), its longest hold %.0f ms;"
          " less their stalls queued for a CPU %d and %d ms" % (trips["slowest"], trips["count"], trips["held"],
                                                        trips["own slowest"], trips["own hold"]))
    check(trips["own slowest"] < patient(1000) and trips["own hold"] < patient(1000),
          "the library window answers while the reader works (aim: within a second): %r" % trips)
    replaced = len(trace_lines("page reader replaced"))
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader window")
    check(wait_for(lambda: len(trace_lines("page reader replaced")) > replaced, 15),
          "the heavy book's page is replaced: %r" % trace_lines("page reader"))
    print("   %s" % trace_lines("page reader replaced")[-1][1])
    check(wait_for(lambda: len(web_processes(host)) == 2 and reader not in web_processes(host), 15),
          "a fresh reader page in a new web process took its place: %r (was %r)" % (web_processes(host), reader))
    check(web_processes(host)[0] == library, "the library page's process is untouched")
    check(library_round_trips(h, 1) < 1.0, "the library window goes on answering")


def loads_of_page(label):
    try:
        with open(os.environ["BRELM_TEST_STARTUP_TRACE"]) as f:
            return sum(1 for line in f if line.rstrip().endswith("page %s loaded" % label))
    except OSError:
        return 0


def mapped_files(pid):
    with open("/proc/%d/maps" % pid) as f:
        return {fields[5].strip() for fields in (line.split(None, 5) for line in f) if len(fields) == 6}


def has_render_node():
    try:
        return any(name.startswith("renderD") for name in os.listdir("/dev/dri"))
    except OSError:
        return False


EGL_VENDOR_FILES = "__EGL_VENDOR_LIBRARY_FILENAMES"


def process_environment(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        return dict(item.decode(errors="replace").partition("=")[::2] for item in f.read().split(b"\0") if item)


# Without a render node the pages draw with the CPU and the host paints the buffers they hand it, so it opens no
# EGL display: it maps no Mesa driver, nor LLVM with it. The list of EGL vendors it hides from its own first EGL
# call must not reach the web processes started after it, which stop without a display.
def test_without_a_render_node_the_host_loads_no_mesa_driver(h):
    host = host_pid(h)
    check(wait_for(lambda: len(web_processes(host)) == 2, 20), "the library and reader pages run: %r" %
          web_processes(host))
    if not has_render_node():
        drivers = sorted(path for path in mapped_files(host) if "/dri/" in path or "libLLVM" in path)
        check(not drivers, "the host maps no Mesa driver: %r" % drivers)
    expected = os.environ.get(EGL_VENDOR_FILES)
    for pid in web_processes(host):
        env = process_environment(pid)
        check(env.get(EGL_VENDOR_FILES) == expected, "web process %d has the usual EGL vendors: %r" %
              (pid, env.get(EGL_VENDOR_FILES)))


# The host's bound for blocks that get a mapping of their own (and go back to the system when freed) reaches the
# allocator of both pages' processes, which paint and free buffers of the window's size.
def test_the_web_processes_have_the_hosts_large_block_bound(h):
    host = host_pid(h)
    check(wait_for(lambda: len(web_processes(host)) == 2, 20), "the library and reader pages run: %r" %
          web_processes(host))
    for pid in web_processes(host):
        tunables = process_environment(pid).get("GLIBC_TUNABLES", "")
        check("glibc.malloc.mmap_threshold=1048576" in tunables.split(":"),
              "web process %d has the large-block bound: %r" % (pid, tunables))


# The automation session does not outlive a web process it drives, so after the first kill this test watches the
# host's own trace and /proc instead: each page is loaded again in a new web process once its process died (what
# the reader page then shows, the book's error and its retry, the reader window's unit tests check); then the host
# is killed while the reader works on the heavy book, and its helpers end with it.
def test_dead_web_processes_are_replaced_and_a_killed_host_takes_its_helpers(h):
    host = host_pid(h)
    check(wait_for(lambda: len(web_processes(host)) == 2, 20), "the library and reader pages run: %r" %
          web_processes(host))
    library, reader = web_processes(host)[:1], web_processes(host)[1:]
    heavy = publication(h, "Heavy")
    check(h.invoke("main", "open_reader_window", {"publicationId": heavy["id"]})["ok"], "open the heavy book")
    time.sleep(2)  # into the heavy chapter's work
    for label, process in (("reader", reader[0]), ("main", library[0])):
        loads = loads_of_page(label)
        os.kill(process, signal.SIGKILL)
        check(wait_for(lambda: loads_of_page(label) > loads, 30),
              "the %s page is loaded again (%d loads before)" % (label, loads))
        check(wait_for(lambda: len(web_processes(host)) == 2 and process not in web_processes(host), 10),
              "a new web process replaced the %s page's: %r" % (label, web_processes(host)))
    helpers = [p for p in map(int, filter(str.isdigit, os.listdir("/proc"))) if (process_state(p) or (0,))[0] == host]
    os.kill(host, signal.SIGKILL)
    gone = lambda: all(process_state(p) is None or process_state(p)[1] == "Z" for p in helpers)  # noqa: E731
    check(wait_for(gone, 10), "the host's helpers end with it: %r" % [(p, process_name(p), process_state(p)) for p in helpers
                                                                        if process_state(p) and process_state(p)[1] != "Z"])


TESTS = [test_the_reader_page_is_loaded_ahead_and_kept_when_its_window_closes,
         test_a_page_that_refused_a_section_by_its_elements_is_replaced_when_its_window_closes,
         test_the_library_answers_while_a_heavy_book_opens_and_closing_replaces_its_page,
         test_without_a_render_node_the_host_loads_no_mesa_driver,
         test_the_web_processes_have_the_hosts_large_block_bound,
         test_dead_web_processes_are_replaced_and_a_killed_host_takes_its_helpers]


def run_traced_book_suite(tests, prefix, log_name, books, binary=None):
    """Runs a picked-book suite with the host's trace (BRELM_TEST_STARTUP_TRACE) in a file of its own (`binary`: see
    run_picked_book_suite)."""
    from app_e2e import run_picked_book_suite
    trace = tempfile.NamedTemporaryFile(prefix=prefix + "trace-", delete=False)
    trace.close()
    os.environ["BRELM_TEST_STARTUP_TRACE"] = trace.name
    try:
        return run_picked_book_suite(tests, prefix, log_name, books, binary)
    finally:
        os.unlink(trace.name)


def main():
    books = [("heavy.epub", write_bytes(lambda: epub("Heavy", heavy_chapter()))),
             ("light.epub", write_bytes(lambda: epub("Light", small_chapter()))),
             ("element-flood.epub", write_bytes(lambda: epub("Element Flood", element_flood_chapter())))]
    return run_traced_book_suite(TESTS, "brelm-process-e2e-", "reader-process-driver.log", books)


if __name__ == "__main__":
    sys.exit(main())
