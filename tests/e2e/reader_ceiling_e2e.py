#!/usr/bin/env python3
# End-to-end tests of the ceilings at the reader page's process, behind the page's own counters: a reader page that
# grows past its memory ceiling in one script task (its main thread never free) is ended by the host's memory watch
# under 2 GB resident, one that stops answering is ended by the host after its bound (the real 20 s), and either way
# the window gets a fresh page that shows our words on the book's tab with its tabs back, opens another book from a
# real click on its tab, leaves the book's stored position alone, while the library window answers throughout; a
# library page ended at its own ceiling comes back once, tells why in our words, and stays; WebKit's network
# process past its ceiling (the page's blobs) is ended and the reader page with it, which comes back in the same
# words. WebDriver's session ends with a web process it drives, so what follows an end is read from the host's trace,
# the database and the screen, and driven by real X events; each case runs in an app of its own. A TXT novel of many
# chapters opens without nearing either ceiling.
import os
import sqlite3
import subprocess
import sys
import threading
import time

import xinput
from app_e2e import import_picked_books
from engine_page_e2e import fb2
from epub_e2e import page_at_rest
from reader_e2e import reader_ready, write_bytes
from reader_process_e2e import (host_pid, process_memory_mb, publication, run_traced_book_suite, trace_lines,
                                web_processes)
from shell_e2e import check, patient, wait_for
from waits import steady

# One task that writes 24 MB blocks until it holds `n` of them, the page's main thread never free meanwhile; started
# from a timer, so that the WebDriver call returns first.
ONE_TASK = """
setTimeout(() => {
  const hold = [];
  for (let i = 0; i < %d; i++) { const a = new Uint8Array(24 << 20); a.fill(7); hold.push(a); }
  window.__hold = hold;
}, 100);
return true;
"""
READER_ONE_TASK = ONE_TASK % 120  # 2.9 GB, past the reader's ceiling of 1,792 MB and the 2 GB aim
LIBRARY_ONE_TASK = ONE_TASK % 150  # 3.6 GB, past the library's ceiling of 2,048 MB
AIM_MB = 2048
# Started from a timer, so that the WebDriver call returns before the page stops answering.
HANG = "setTimeout(() => { for (;;) {} }, 100); return true;"
# The library page's own heartbeat, one mark in the host's trace every 100 ms while it answers.
TICKS = ("window.__ticks = setInterval(() => window.__BRELM_HOST__.invoke('e2e_startup_mark', {step: 'library tick'}),"
         " 100); return true;")
MESSAGES = {"memory": "需要的内存超出了阅读器允许的上限", "time": "打开或排版的时间超出了阅读器允许的上限"}


def book(title):
    return write_bytes(lambda: fb2(title, "<section>%s</section>" % "".join(
        "<p>%s paragraph %d of a short book, a few words long.</p>" % (title, n) for n in range(80))))


BOOKS = [("alpha.fb2", book("Alpha")), ("beta.fb2", book("Beta"))]

# Twenty thousand short chapters in 24 MB: a novel whose chapters the page once looked up against every section
# (and the scrolled view resolved against every section) held the page over 10 s in one stretch as it opened.
CHAPTER_LINE = "The lantern by the river burned all evening while she read the letter again. "
CHAPTERS = [("chapters.txt", write_bytes(lambda: "".join(
    "Chapter %d\n\n%s\n" % (n, (CHAPTER_LINE * 5 + "\n") * 3) for n in range(1, 20001)).encode("utf-8")))]


def stored_progress(h, publication_id):
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(h.data_root, "reader.sqlite3"), uri=True, timeout=10)
    try:
        return db.execute("SELECT locator_json, revision, updated_at FROM reading_progress WHERE publication_id = ?",
                          (publication_id,)).fetchone()
    finally:
        db.close()


def window_shot(x, path):
    """The X window's pixels as the screen shows them: the driver's screenshots died with the session."""
    x0, y0, width, height = xinput._geometry(x.id)
    script = ("import sys, gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk;"
              " w = Gdk.get_default_root_window(); a = [int(v) for v in sys.argv[1:5]];"
              " Gdk.pixbuf_get_from_window(w, *a).savev(sys.argv[5], 'png', [], [])")
    subprocess.run(["/usr/bin/python3", "-c", script, str(x0), str(y0), str(width), str(height), path], check=True, timeout=30)


def real_click(x, page_x, page_y):
    """A real click at page coordinates, without the driver (whose session is gone)."""
    sx, sy = x.screen(page_x, page_y)
    xinput.xdotool("windowactivate", "--sync", x.id)
    xinput.xdotool("mousemove", "--sync", sx, sy)
    xinput.xdotool("click", "1")


def two_tabs_open(h):
    """Imports both books and opens them as two tabs, Beta active; answers Beta's publication."""
    import_picked_books(h, len(BOOKS))
    for title in ("alpha", "beta"):
        check(h.invoke("main", "open_reader_window", {"publicationId": publication(h, title)["id"]})["ok"],
              "open %s" % title)
        check(wait_for(lambda: reader_ready(h) and title.capitalize() + " paragraph 1" in h.in_window("reader").run(
            "return document.body.innerText;"), 30), "%s shows its text" % title)
    check(h.in_window("reader").run("return document.querySelectorAll('.reader-tab').length;") == 2, "two tabs")
    return publication(h, "beta")


class PeakSampler(threading.Thread):
    """The process's resident memory read every 5 ms until it is gone: the highest seen."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak = pid, 0.0

    def run(self):
        while True:
            m = process_memory_mb(self.pid)
            if m is None:
                return
            self.peak = max(self.peak, m["VmRSS"])
            time.sleep(0.005)


def ceiling_figure(label):
    """The resident size the host's watch read as it ended the window's process, in MiB (None if it did not)."""
    found = trace_lines("page %s past its ceiling (" % label)
    return int(found[-1][1].rsplit("(", 1)[1].split()[0]) if found else None


def gaps_ms(lines):
    times = [t for t, _ in lines]
    return max((b - a for a, b in zip(times, times[1:])), default=float("inf"))


# Blobs made by the page are kept by WebKit's network process: 16 of 24 MB, past the network ceiling the test sets.
BLOBS = """
setTimeout(() => {
  window.__blobs = [];
  for (let i = 0; i < 16; i++) window.__blobs.push(new Blob([new Uint8Array(24 << 20).fill(7)]));
}, 100);
return true;
"""
NETWORK_TEST_CEILING_MB = 192


def ended_in_our_words(h, kind, trick, ended_line, weighed=True):
    """`weighed`: the watch read the reader page's own process past its ceiling (not ended for another's)."""
    host = host_pid(h)
    beta = two_tabs_open(h)
    alpha = publication(h, "alpha")
    # A place the reader reached, turned to with a real key: opening a book alone stores none.
    xinput.window(h, "reader").key("Page_Down")
    check(wait_for(lambda: stored_progress(h, beta["id"]) is not None, 20), "Beta's place after a page turn is stored")
    # Past any save the turn left queued: the stored place unchanged for two of the save queue's holds (read from
    # the database, as the WebDriver session goes with the page this test ends).
    check(steady(lambda: stored_progress(h, beta["id"]), 10, quiet=2.0, or_none=True), "the turn's saves are done")
    before = stored_progress(h, beta["id"])
    library, reader = web_processes(host)
    x = xinput.window(h, "reader")
    alpha_tab = x.element_center('.reader-tab[data-publication-id="%s"] [role="tab"]' % alpha["id"])
    h.in_window("main").run(TICKS)
    started = time.time()
    opened_before = len(trace_lines("page reader first content"))
    sampler = PeakSampler(reader)
    sampler.start()
    h.in_window("reader").run(trick)
    check(wait_for(lambda: trace_lines(ended_line), 60), "the page is ended within a minute: %r" % trace_lines("page reader"))
    ended = time.time() - started
    check(wait_for(lambda: trace_lines("page reader interrupted %s tabs" % kind), 30),
          "the fresh page shows the book's end: %r" % trace_lines("page reader"))
    print("   figure: ended %.1f s after the trick started; %s" % (ended, trace_lines("page reader interrupted")[-1][1]))
    if kind == "memory" and weighed:
        sampler.join(10)
        watched = ceiling_figure("reader")
        print("   figure: resident at the end %s MiB (the watch's read), peak seen %.0f MB; aim under %d"
              % (watched, sampler.peak, AIM_MB))
        check(watched is not None and watched < AIM_MB and sampler.peak < AIM_MB,
              "the host's watch ended it under 2 GB: %r, peak %.0f" % (watched, sampler.peak))
    check(trace_lines("page reader interrupted %s tabs 2" % kind), "both tabs came back: %r" % trace_lines("interrupted"))
    # A pause before the picture only (nothing is checked on it): the WebDriver session went with the ended page,
    # and the fresh page tells the test nothing more than the trace line just seen.
    time.sleep(1)
    shot = os.path.join(h.out_dir, "screenshot-reader-ceiling-%s.png" % kind)
    window_shot(x, shot)
    check(web_processes(host)[0] == library and reader not in web_processes(host),
          "the library page's process is untouched, the reader page's is new: %r (was %r, %r)"
          % (web_processes(host), library, reader))
    ticks = [(t, line) for t, line in trace_lines("page main library tick")]
    check(len(ticks) > 10 and gaps_ms(ticks) < patient(1500),
          "the library page answered all along: %d ticks, longest gap %.0f ms" % (len(ticks), gaps_ms(ticks)))
    real_click(x, *alpha_tab)
    check(wait_for(lambda: len(trace_lines("page reader first content")) > opened_before, 30),
          "the fresh page opens Alpha from its tab: %r" % trace_lines("page reader"))
    # A save of Beta's place by the fresh page would come with the opening: past once Beta's stored place has stood
    # for two of the save queue's holds after it.
    steady(lambda: stored_progress(h, beta["id"]), 10, quiet=2.0)
    check(stored_progress(h, beta["id"]) == before, "Beta's stored position is unchanged: %r, was %r"
          % (stored_progress(h, beta["id"]), before))
    window_shot(x, os.path.join(h.out_dir, "screenshot-reader-ceiling-%s-after.png" % kind))


def test_a_page_past_the_memory_ceiling_ends_in_our_words_and_a_fresh_page(h):
    ended_in_our_words(h, "memory", READER_ONE_TASK, "page reader process ended (memory limit)")


def test_a_page_that_stops_answering_is_ended_after_its_bound(h):
    ended_in_our_words(h, "time", HANG, "page reader process ended (stopped answering)")
    silent = trace_lines("page reader silent past its bound")
    check(silent, "the host ended it for its silence: %r" % trace_lines("page reader"))


def test_a_network_process_past_its_ceiling_takes_the_reader_page_with_it(h):
    host = host_pid(h)
    ended_in_our_words(h, "memory", BLOBS, "page reader process ended (memory limit)", weighed=False)
    network = ceiling_figure("network")
    print("   figure: the network process's resident at its end %s MiB (the test's ceiling %d)"
          % (network, NETWORK_TEST_CEILING_MB))
    check(network is not None and network >= NETWORK_TEST_CEILING_MB, "the network process was ended at its ceiling")
    check(wait_for(lambda: web_processes(host, "WebKitNetworkPr"), 30), "WebKit runs a network process again")


def main_loads():
    return len([line for _, line in trace_lines("page main loaded") if line.endswith("page main loaded")])


def test_a_library_page_past_its_ceiling_comes_back_once(h):
    host = host_pid(h)
    check(wait_for(lambda: len(web_processes(host)) == 2, 20), "both pages run")
    library, reader = web_processes(host)
    loads = main_loads()
    h.in_window("main").run(LIBRARY_ONE_TASK)
    check(wait_for(lambda: trace_lines("page main process ended (memory limit)"), 60),
          "the library page is ended at its ceiling: %r" % trace_lines("page main"))
    print("   figure: the library page's resident at its end %s MiB (ceiling 2048)" % ceiling_figure("main"))
    check(wait_for(lambda: main_loads() > loads, 30), "the library page is loaded again: %r" % trace_lines("page main"))
    check(wait_for(lambda: len(web_processes(host)) == 2 and library not in web_processes(host), 15),
          "in a new web process, the reader page's untouched: %r (was %r, %r)" % (web_processes(host), library, reader))
    check(reader in web_processes(host), "the reader page's process is untouched")
    # The page that came back says why, in our words, once its library is listed.
    check(wait_for(lambda: trace_lines("page main interrupted memory"), 30),
          "the library page tells of its end: %r" % trace_lines("page main"))
    # A pause, not a wait: what is held is that nothing more happens, and a page that loops would take this long to
    # load, pass its ceiling and load again; nothing the page or host reports marks that time as past.
    time.sleep(5)
    check(len(trace_lines("page main process ended")) == 1 and main_loads() == loads + 1,
          "loaded again once, and it stays: %r" % trace_lines("page main"))


def test_a_txt_of_many_chapters_opens_without_a_long_stretch(h):
    import_picked_books(h, len(CHAPTERS))
    novel = publication(h, "chapters")
    check(h.invoke("main", "open_reader_window", {"publicationId": novel["id"]})["ok"], "open the novel")
    check(wait_for(lambda: trace_lines("page reader first content"), 60), "the novel shows its first content: %r"
          % trace_lines("page reader"))
    check(wait_for(lambda: reader_ready(h) and "Chapter 1" in h.in_window("reader").run(
        "return document.body.innerText;"), 30), "the first chapter is on the page")
    h.screenshot("reader", "screenshot-reader-many-chapters.png")
    # The open's work after its first content: past once the page has come to rest (its script that waits for that
    # runs only when the page's thread is free, by when the host has heard the life sign it held back).
    page_at_rest(h)
    waits = [int(line.rsplit(" ", 2)[1]) for _, line in trace_lines("page reader answered after")]
    # The longest stretch is an aim of its own (the figure); what the test holds is that the host's watch never
    # took the page for a hung one.
    print("   figure: the life sign's waits of 2 s or more: %r (the host's silence bound: 20 s)" % waits)
    check(not trace_lines("page reader process ended") and not trace_lines("silent past its bound"),
          "neither ceiling ended the page: %r" % trace_lines("page reader"))


def main():
    status = 0
    for test in (test_a_page_past_the_memory_ceiling_ends_in_our_words_and_a_fresh_page,
                 test_a_page_that_stops_answering_is_ended_after_its_bound,
                 test_a_library_page_past_its_ceiling_comes_back_once):
        status |= run_traced_book_suite([test], "brelm-ceiling-e2e-", "reader-ceiling-driver.log", BOOKS)
    os.environ["BRELM_TEST_NETWORK_CEILING_MB"] = str(NETWORK_TEST_CEILING_MB)
    try:
        status |= run_traced_book_suite([test_a_network_process_past_its_ceiling_takes_the_reader_page_with_it],
                                        "brelm-ceiling-e2e-", "reader-ceiling-driver.log", BOOKS)
    finally:
        del os.environ["BRELM_TEST_NETWORK_CEILING_MB"]
    status |= run_traced_book_suite([test_a_txt_of_many_chapters_opens_without_a_long_stretch], "brelm-ceiling-e2e-",
                                    "reader-ceiling-driver.log", CHAPTERS)
    return status


if __name__ == "__main__":
    sys.exit(main())
