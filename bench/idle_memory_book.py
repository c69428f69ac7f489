#!/usr/bin/env python3
# Idle memory with the reader page loaded ahead of need and no book (aim: at most 250 MiB PSS), with one 1 MB EPUB
# open (aim: at most 380 MiB PSS), and after closing a heavy book (an EPUB whose one chapter inflates to 50 MB),
# whose page the host replaces by a fresh one: the test build started by WebKitWebDriver on its own data root, the
# books imported through the dialog stand-in first; after SETTLE seconds the proportional set size and the private
# memory of the app and each of its helpers are printed, the reader page's own process beside them, and each state's
# anonymous memory. With the book open the figures are printed twice: SETTLE seconds after the open, and once the
# private sum has stopped falling (two readings 5 s apart within 1 MiB, at most 60 s more), after the collections
# that follow an open. The figure after the heavy book is compared with the idle one (the aim: back within 10%).
# With CYCLES (default 0) the 1 MB book is then closed and opened that many times and the library window's web
# process is measured again (with the book closed both times). Called by idle_memory.sh, which gives it the display
# and the session bus.
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

sys.path.insert(0, HERE)
from reader_open_books import write_book  # noqa: E402
from smaps_by_mapping import descendants, print_largest, private_anonymous_kib, rollup_kib  # noqa: E402
from reader_process_e2e import epub, heavy_chapter  # noqa: E402
from shell_e2e import Harness, app_session, wait_for  # noqa: E402
from webdriver import Driver, process_name  # noqa: E402


def pss_kib(pid):
    return rollup_kib(pid, ("Pss",))


# What the process alone holds: on a machine where other programs map the same libraries, PSS moves with them, so
# the comparison of two moments is also given in private memory.
def uss_kib(pid):
    return rollup_kib(pid, ("Private_Clean", "Private_Dirty"))


def name(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")[:28]
    except OSError:
        return "?"


def is_web_process(pid):
    return process_name(pid).startswith("WebKitWebProces")


# Private memory still counts the pages of a shared library that no other process maps at that moment; its
# anonymous part (the heaps, the script heap, drawing) is the processes' own whatever else runs.
def report(title, app):
    """Prints each process's PSS and private memory; answers both totals and the anonymous memory's in KiB."""
    total = private = anonymous = 0
    print(title + " (PSS, private)")
    for pid in [app] + descendants(app):
        kib = pss_kib(pid)
        if not kib:
            continue
        own = uss_kib(pid)
        print("  %-28s %8.1f MiB %8.1f MiB" % (name(pid), kib / 1024, own / 1024))
        print_largest(pid, int(os.environ.get("MAPPINGS", "0")))
        total += kib
        private += own
        anonymous += private_anonymous_kib(pid)
    print("  %-28s %8.1f MiB %8.1f MiB" % ("total", total / 1024, private / 1024))
    return total, private, anonymous


WAITING_AIM_MIB = 250
OPEN_AIM_MIB = 380


def verdict(state, totals, aim):
    pss, private, anonymous = totals
    print("%s: %.1f MiB PSS (aim: at most %d MiB, %s), %.1f MiB private, %.1f MiB of it anonymous"
          % (state, pss / 1024, aim, "met" if pss / 1024 <= aim else "NOT met", private / 1024, anonymous / 1024))


def reader_process(host):
    """The reader page's web process: the newest of the host's web processes (the library page's starts first)."""
    processes = [p for p in descendants(host) if is_web_process(p)]
    return max(processes, key=lambda p: os.stat("/proc/%d" % p).st_mtime) if len(processes) > 1 else None


def private_sum(host):
    return sum(uss_kib(pid) for pid in [host] + descendants(host))


# The reader page's script heap has its full collection some 10 s after the page's last work, and the allocators
# hand freed pages back after it: the figure a reader sees once the open is over comes when the sum stops falling.
def settle_private(host, step=5.0, bound=60.0):
    deadline = time.time() + bound
    last = private_sum(host)
    while time.time() < deadline:
        time.sleep(step)
        now = private_sum(host)
        if abs(now - last) < 1024:
            return
        last = now


def host_of(driver, binary):
    """The host process the driver started: the descendant whose executable is `binary`."""
    return [p for p in descendants(driver.process.pid) if os.path.realpath("/proc/%d/exe" % p) == binary][0]


def import_picked(h, seconds):
    """Imports the books the dialog stand-in picks (retrying while the host starts); answers the library's
    publications by title."""
    picked = h.invoke("main", "plugin:dialog|open", {"multiple": True})["value"]
    deadline = time.time() + seconds
    while not h.invoke("main", "import_books", {"paths": picked})["ok"] and time.time() < deadline:
        time.sleep(0.5)
    return {p["title"]: p for p in h.invoke("main", "list_publications")["value"]}


def trace_has(path, step, count=1):
    try:
        with open(path) as f:
            return sum(1 for line in f if step in line) >= count
    except OSError:
        return False


def main():
    binary = os.path.abspath(os.environ.get("BINARY", "build-test/host/brelm-reader"))
    settle = float(os.environ.get("SETTLE", "15"))
    cycles = int(os.environ.get("CYCLES", "0"))
    home = tempfile.mkdtemp(prefix="brelm-idle-book-")
    os.makedirs(os.path.join(home, "picked"))
    book, title, _ = write_book(os.path.join(home, "picked"), "EPUB", 1)
    heavy = os.path.join(home, "picked", "heavy.epub")
    with open(heavy, "wb") as f:
        f.write(epub("Heavy", heavy_chapter()))
    trace = os.path.join(home, "trace.txt")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               BRELM_TEST_DIALOG_ANSWER=json.dumps([book, heavy]), BRELM_TEST_STARTUP_TRACE=trace)
    log = open(os.path.join(home, "driver.log"), "wb")
    driver = Driver(env=env, log=log)
    session = None
    try:
        session = app_session(driver, binary)
        h = Harness(session, None, home)
        h.scan_windows(("main",))
        host = host_of(driver, binary)
        # The books are in the library before the idle figure is taken, so that the library window shows the same
        # two cards in both figures that are compared.
        listed = import_picked(h, 60)
        wait_for(lambda: trace_has(trace, "page reader preloaded"), 30)
        time.sleep(settle)
        idle = report("the library showing, the reader page waiting (loaded ahead of need), no book:", host)
        print("  %-28s %8.1f MiB" % ("(the reader page alone)", pss_kib(reader_process(host) or 0) / 1024))
        verdict("the reader page waiting", idle, WAITING_AIM_MIB)
        publication = listed[title]
        visible = lambda: h.invoke("main", "plugin:window|is_visible", {"label": "reader"})["value"]  # noqa: E731

        def open_book(book=publication):
            h.invoke("main", "open_reader_window", {"publicationId": book["id"]})
            wait_for(visible, 30)
            wait_for(lambda: h.in_window("reader").run("return !document.querySelector('.reader-opening');"), 60)

        def close_book():
            h.invoke("main", "plugin:window|close", {"label": "reader"})
            wait_for(lambda: not visible(), 10)

        open_book()
        opened = time.time()
        time.sleep(settle)
        verdict("one 1 MB EPUB open", report("one 1 MB EPUB open:", host), OPEN_AIM_MIB)
        settle_private(host)
        verdict("one 1 MB EPUB open, settled %.0f s after the open" % (time.time() - opened),
                report("one 1 MB EPUB open, settled:", host), OPEN_AIM_MIB)
        close_book()
        wait_for(lambda: trace_has(trace, "page reader kept") or trace_has(trace, "page reader replaced"), 10)
        print("  %-28s %8.1f MiB" % ("(the reader page, book closed)", pss_kib(reader_process(host) or 0) / 1024))
        open_book(listed["Heavy"])
        time.sleep(settle)
        print("  %-28s %8.1f MiB" % ("(the reader page, heavy book)", pss_kib(reader_process(host) or 0) / 1024))
        close_book()
        wait_for(lambda: trace_has(trace, "page reader replaced"), 20)
        wait_for(lambda: trace_has(trace, "page reader loaded", 2), 20)
        time.sleep(settle)
        after = report("after closing the heavy book (its page replaced):", host)
        for what, a, b in (("PSS", after[0], idle[0]), ("private", after[1], idle[1]),
                           ("anonymous", after[2], idle[2])):
            print("after the heavy book, %s: %.1f MiB, %+.1f%% of the idle %.1f MiB (aim: within 10%%)"
                  % (what, a / 1024, 100.0 * (a - b) / b, b / 1024))
        if cycles:
            # The library window's web process is the first one started; the reader's is replaced at every open.
            # Measured with the book closed both times: PSS splits shared libraries among the processes mapping them.
            library = min(p for p in descendants(host) if is_web_process(p))
            h.invoke("main", "plugin:window|close", {"label": "reader"})
            wait_for(lambda: not visible(), 10)
            time.sleep(settle)
            before = pss_kib(library)
            for _ in range(cycles):
                h.invoke("main", "plugin:window|close", {"label": "reader"})
                wait_for(lambda: not visible(), 10)
                open_book()
            h.invoke("main", "plugin:window|close", {"label": "reader"})
            time.sleep(settle)
            after = pss_kib(library)
            report("after %d open/close cycles, book closed:" % cycles, host)
            print("the library window's web process: %.1f MiB before the cycles, %.1f MiB after"
                  % (before / 1024, after / 1024))
    finally:
        if session:
            session.quit()
        driver.close()
        log.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
