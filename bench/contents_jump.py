#!/usr/bin/env python3
# A jump into an EPUB section of a hundred contents entries, end to end: the test build is started through
# WebKitWebDriver on a fresh data root holding tests/e2e/epub_entries_book.py's book; in one-page mode and in
# continuous scroll (the yardstick, the same jumps in the same run) a real Page Down from the opening chapter into
# the long section and a real click on a contents row deep in it from the closing chapter (two sections on, past what continuous
# scroll lays out ahead) are timed from the key or the click to the
# view painted with its target, on the reader page's own clock (the probe's time after the rendering that first
# lays the target out on screen, before which that frame's paint runs; beside it the start of the frame after that,
# the figure given before), with the page's longest stretch between them (a 4 ms timer's longest gap, until a second
# after the view moved); one page at a time the key comes once the page tells that it has laid the long section out
# ahead, as it does while a reader stands at a page. Each round takes KEYS Page Downs and one contents row in each
# mode: where the key falls in the display's frame moves a Page Down by up to a frame in either mode: a median of
# three such moves came out of the same code 0.9 or 1.7 times the scroll's, one of nine 0.9 or 1.9. Medians over RUNS
# rounds, the modes alternating, beside the aims: one page at a time within 1.5 times the scroll's time, no stretch
# over 1 s. Started by bench/contents_jump.sh, which provides the X server.
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import xinput  # noqa: E402
from app_e2e import import_picked_books, run_picked_book_suite  # noqa: E402
from epub_e2e import set_mode  # noqa: E402
from epub_entries_book import (BOOKS, ENTRIES, back_to, click_deep_into_the_long_section,  # noqa: E402
                               open_at_the_opening, press_into_the_long_section)

RUNS = int(os.environ.get("RUNS", "3"))
KEYS = int(os.environ.get("KEYS", "5"))
RATIO_AIM = 1.5
STRETCH_AIM_MS = 1000
MODES = ("single", "scrolled")


def measure(h):
    import_picked_books(h, len(BOOKS))
    open_at_the_opening(h, MODES[0])
    x = xinput.window(h, "reader")
    figures = {(mode, jump): [] for mode in MODES for jump in ("key", "contents")}
    for run in range(RUNS):
        for mode in MODES if run % 2 == 0 else reversed(MODES):
            set_mode(h, mode)
            for jump, start, act in ([("key", "Opening", press_into_the_long_section)] * KEYS
                                     + [("contents", "Closing", click_deep_into_the_long_section)]):
                back_to(h, x, start)
                # One page at a time, the key comes once the page has settled at the opening (it then lays
                # out the next section ahead); a contents jump from the closing finds nothing laid out ahead.
                seen = act(h, x, mode == "single") if jump == "key" else act(h, x)
                figures[(mode, jump)].append((seen["shown"] - seen["input"], seen["longest"],
                                              seen["next"] - seen["input"]))
                print("round %d, %s, %s: %.0f ms (next frame at %.0f ms), longest stretch %.0f ms"
                      % (run + 1, mode, jump, seen["shown"] - seen["input"], seen["next"] - seen["input"],
                         seen["longest"]))
                sys.stdout.flush()
    load = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    print("a jump into a section of %d contents entries, key or click to the moved view painted, medians over %d"
          " rounds (%s)"
          % (ENTRIES, RUNS, load))
    for jump, name in (("key", "Page Down from the opening, %d a round" % KEYS),
                       ("contents", "a contents row from the closing")):
        took = {mode: statistics.median(t for t, _, _ in figures[(mode, jump)]) for mode in MODES}
        next_frame = {mode: statistics.median(n for _, _, n in figures[(mode, jump)]) for mode in MODES}
        longest = max(g for _, g, _ in figures[("single", jump)])
        scroll_longest = max(g for _, g, _ in figures[("scrolled", jump)])
        ratio = took["single"] / max(took["scrolled"], 1.0)
        print("  %s: one page %6.0f ms (%s), continuous scroll %6.0f ms (%s): %.2f x, aim <= %.1f x: %s"
              % (name, took["single"], spread(figures[("single", jump)]), took["scrolled"],
                 spread(figures[("scrolled", jump)]), ratio, RATIO_AIM, verdict(ratio <= RATIO_AIM)))
        print("    to the start of the frame after it: one page %.0f ms, continuous scroll %.0f ms: %.2f x"
              % (next_frame["single"], next_frame["scrolled"], next_frame["single"] / max(next_frame["scrolled"], 1.0)))
        print("    longest stretch of the page: one page %.0f ms, continuous scroll %.0f ms; aim <= %d ms: %s"
              % (longest, scroll_longest, STRETCH_AIM_MS, verdict(longest <= STRETCH_AIM_MS)))
    sys.stdout.flush()


def spread(pairs):
    return "%.0f-%.0f" % (min(p[0] for p in pairs), max(p[0] for p in pairs))


def verdict(met):
    return "met" if met else "NOT met"


def main():
    return run_picked_book_suite([measure], "brelm-contents-jump-", "contents-jump-driver.log", BOOKS)


if __name__ == "__main__":
    sys.exit(main())
