#!/usr/bin/env python3
# The reader page's memory for a paragraph of 1 MB inside 990 nested emphasis elements, beside the same paragraph
# unnested, in one run of the test build: each book opened ROUNDS times in turn, and the largest resident size the
# reader's web process reached from the open until SETTLE seconds after its text showed. Called by
# emphasis_memory.sh.
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

from engine_page_e2e import fb2  # noqa: E402
from epub_e2e import PeakMemory  # noqa: E402
from idle_memory_book import import_picked  # noqa: E402
from pdf_e2e import web_process_rss_mb  # noqa: E402
from reader_e2e import LEADING_PARAGRAPH, reader_ready  # noqa: E402
from reader_open import wait_reader_gone  # noqa: E402
from shell_e2e import Harness, app_session, wait_for  # noqa: E402
from webdriver import Driver  # noqa: E402

SENTENCE = "The quick brown fox jumps over the lazy dog while the reader turns another page of the evening. "
# A page that holds no book stays under this; a heavy book's page is replaced after its window closes.
FRESH_PAGE_MB = 400


def write_paragraph(folder, depth):
    """One paragraph of 1 MB inside `depth` nested emphasis elements; answers its path and title."""
    title = "emphasis-%d" % depth
    text = SENTENCE * (1_000_000 // len(SENTENCE))
    body = "<section><p>%s%s%s</p></section>" % ("<emphasis>" * depth, text, "</emphasis>" * depth)
    path = os.path.join(folder, title + ".fb2")
    with open(path, "wb") as f:
        f.write(fb2(title, body))
    return path, title


def shown(h):
    return reader_ready(h) and (h.in_window("reader").run(LEADING_PARAGRAPH) or "").startswith("The quick")


def open_peak(h, home, publication, seconds, settle):
    """The reader's web process's peak (MB) over one open, and the seconds to the text; the window closed after."""
    with PeakMemory(home) as memory:
        start = time.time()
        h.invoke("main", "open_reader_window", {"publicationId": publication["id"]})
        showed = wait_for(lambda: shown(h), seconds)
        took = time.time() - start
        time.sleep(settle)
    h.invoke("main", "plugin:window|close", {"label": "reader"})
    wait_reader_gone(h)
    wait_for(lambda: web_process_rss_mb(home, largest=True) < FRESH_PAGE_MB, 30)
    return memory.peak, (took if showed else None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=5.0)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    home = tempfile.mkdtemp(prefix="brelm-emphasis-")
    picked = os.path.join(home, "picked")
    os.makedirs(picked)
    books = [write_paragraph(picked, depth) for depth in (0, 990)]
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               BRELM_TEST_DIALOG_ANSWER=json.dumps([path for path, _ in books]))
    log = open(os.path.join(home, "driver.log"), "wb")
    driver = Driver(env=env, log=log)
    session = None
    try:
        session = app_session(driver, binary)
        h = Harness(session, None, home)
        h.scan_windows(("main",))
        listed = import_picked(h, 120)
        peaks = {title: [] for _, title in books}
        for n in range(args.rounds):
            for _, title in books:
                peak, took = open_peak(h, home, listed[title], 90, args.settle)
                peaks[title].append(peak)
                print("round %d: %s peak %d MB, text shown %s" % (
                    n + 1, title, peak, "after %.1f s" % took if took is not None else "not within 90 s"), flush=True)
        flat, nested = (sorted(peaks[title])[len(peaks[title]) // 2] for _, title in books)
        print("reader web process, median peak of %d opens: nested 990 deep %d MB beside unnested %d MB"
              " (%.2f times)" % (args.rounds, nested, flat, nested / flat))
    finally:
        if session:
            session.quit()
        driver.close()
        log.close()
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
