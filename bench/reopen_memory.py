#!/usr/bin/env python3
# Opens each book many times in the test build (WebKitWebDriver starts it on a data root of its own) and prints the
# host process's memory after the 10th and the last open: resident (RSS) and private (Private_Clean + Private_Dirty of
# smaps_rollup), each read with the reader window closed and the host settled. The aim: the resident memory after the
# last open within 10 % of the 10th, so that nothing an open leaves in the host adds up. Called by reopen_memory.sh.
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

from idle_memory_book import host_of, import_picked, rollup_kib  # noqa: E402
from reader_open import timed_open, wait_reader_gone  # noqa: E402
from reader_open_books import write_book  # noqa: E402
from shell_e2e import Harness, app_session  # noqa: E402
from webdriver import Driver  # noqa: E402

# Seconds after a close before the host is measured: the host gives its allocator's free memory back to the system
# 10 s after a reader page lets go of its book, as it would for a reader who put the book down.
SETTLE = 12.0


def host_memory(pid):
    """(RSS, private) of the host in MiB."""
    return rollup_kib(pid, ("Rss",)) / 1024, rollup_kib(pid, ("Private_Clean", "Private_Dirty")) / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--launch", help="what starts the host (a wrapper around --binary); default --binary")
    parser.add_argument("--opens", type=int, default=50)
    parser.add_argument("--books", default="MOBI:1 TXT:4")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    home = tempfile.mkdtemp(prefix="brelm-reopen-")
    picked = os.path.join(home, "picked")
    os.makedirs(picked)
    books = []
    for spec in args.books.split():
        fmt, size = spec.split(":")
        path, title, _ = write_book(picked, fmt, int(size))
        books.append((spec, path, title))
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               BRELM_TEST_DIALOG_ANSWER=json.dumps([b[1] for b in books]))
    log = open(os.path.join(home, "driver.log"), "wb")
    driver = Driver(env=env, log=log)
    session = None
    failed = False
    try:
        session = app_session(driver, os.path.abspath(args.launch or args.binary))
        h = Harness(session, None, home)
        h.scan_windows(("main",))
        host = host_of(driver, binary)
        listed = import_picked(h, 120)
        for spec, _, title in books:
            publication = listed[title]
            figures = {}
            for n in range(1, args.opens + 1):
                timed_open(h, publication["id"], 90)
                h.invoke("main", "plugin:window|close", {"label": "reader"})
                wait_reader_gone(h)
                if n in (1, 10, args.opens):
                    time.sleep(SETTLE)
                    figures[n] = host_memory(host)
            (rss10, own10), (rss_n, own_n) = figures[10], figures[args.opens]
            print("%s (%s): host after open 1: RSS %.1f MiB, private %.1f MiB" % (spec, title, *figures[1]))
            grew = 100.0 * (rss_n - rss10) / rss10
            met = grew <= 10.0
            failed |= not met
            print("  RSS after open 10: %.1f MiB, after open %d: %.1f MiB, %+.1f%% (aim: within 10%%: %s)"
                  % (rss10, args.opens, rss_n, grew, "met" if met else "not met"))
            # Private memory also counts the library pages that other processes stopped sharing (a replaced web
            # page, any program that ended meanwhile), so it is given beside the aim, not judged by it.
            print("  private after open 10: %.1f MiB, after open %d: %.1f MiB, %+.1f%%"
                  % (own10, args.opens, own_n, 100.0 * (own_n - own10) / own10))
    finally:
        if session:
            session.quit()
        driver.close()
        log.close()
        shutil.rmtree(home, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
