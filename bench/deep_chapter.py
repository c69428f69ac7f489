#!/usr/bin/env python3
# How long the legitimate deep chapter (999 nested <div>s around 40,000 paragraphs, tests/e2e/epub_frame_books.py)
# silences the reader page one page at a time, end to end: the test build is started through WebKitWebDriver on a
# fresh data root holding that book; each round stands at the opening chapter for a few seconds (the page then lays
# out ahead what it may), turns to the deep chapter with a real key, lays it out anew by a change of reading mode
# (continuous scroll and back) and once more in place by a larger font; once, a larger font at the chapter's last
# page, timed until the page shows the place it showed before (printed beside it). A 4 ms timer of the reader page keeps its
# longest gap over each step, until the page has answered at once for two seconds; beside it the host's own waits
# for the page's life sign (its trace's "page reader answered after" lines) and the driver's longest script. After
# the rounds the book is left at the deep chapter's last page and opened again there REOPENS times as a reader does
# (its window closed by its own button, its card in the library clicked with the real pointer), each open's host
# waits and the driver's longest script counted from the click until the page has shown that page and settled.
# Medians and the worst of RUNS rounds, beside the aim: no silence over 3 s. With --base-binary the earlier build
# and this one are started in turn PAIRS times, each with a data root of its own, and their figures are printed side
# by side. Started by bench/deep_chapter.sh, which provides the X server.
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import epub_bounds_e2e as page  # noqa: E402
import xinput  # noqa: E402
from app_e2e import import_picked_books  # noqa: E402
from epub_frame_books import BOOKS as FRAME_BOOKS, OPEN_GAPS, close_by_the_pointer, footer, host_waits, \
    longest_wait, open_from_the_library, settled_answers  # noqa: E402
from epub_e2e import LARGER, TOC_ROWS, first_visible, font_size, saves_at_rest  # noqa: E402
from reader_process_e2e import run_traced_book_suite  # noqa: E402
import epub_deep_search as deep_search  # noqa: E402
from shell_e2e import check, suite_args, wait_for  # noqa: E402

RUNS = int(os.environ.get("RUNS", "2"))
REOPENS = int(os.environ.get("REOPENS", "2"))
PAIRS = int(os.environ.get("PAIRS", "2"))
LAST = "Deep line 39999."
STEPS = ("standing at the opening", "at the key", "repaginated", "font size changed",
         "font size changed at the chapter's end", "reopened at the chapter's end")
SILENCE_AIM_MS = 3000
STAND_S = 4
BOOKS = [book for book in FRAME_BOOKS if book[0] == "deep-divs.epub"]


def gaps(h, start=False):
    """The reader page's gap timer (epub_frame_books.OPEN_GAPS): `start` starts it anew; answers its longest gap."""
    window = h.in_window("reader")
    if start:
        window.run(OPEN_GAPS, True)
    return window.run(OPEN_GAPS, False)


def step(h, name, act, shown):
    """Starts the gap timer, acts, waits for `shown` and the page's rest; answers (longest gap ms, host waits ms,
    the driver's longest script s, the seconds until shown)."""
    heard = len(page.trace_lines("page reader answered after"))
    gaps(h, True)
    act()
    came, took, driver = longest_wait(h, shown, 90)
    check(came, "%s: the deep chapter shows" % name)
    check(settled_answers(h), "%s: the page settles" % name)
    return gaps(h), host_waits(heard), driver, took


def toc_rows(h):
    return h.in_window("reader").run("return " + TOC_ROWS + ".length;")


def at_the_chapter_end(h):
    return page.reader_ready(h) and page.on_screen(h, LAST) and toc_rows(h) == 3


def reopened(h, book, x):
    """Leaves the book at the deep chapter's last page (the closing chapter's contents row, then the key back), its
    place saved, and opens it there again REOPENS times; answers each open's figures as step() does."""
    check(wait_for(lambda: toc_rows(h) == 3, 10), "the contents list three chapters")
    h.in_window("reader").run("[..." + TOC_ROWS + "][2].click();")
    check(wait_for(lambda: page.reader_ready(h) and page.on_screen(h, "Read after all."), 60), "the closing chapter")
    x.key("Left")
    check(wait_for(lambda: at_the_chapter_end(h), 90) and settled_answers(h), "the deep chapter's last page shows")
    check(saves_at_rest(h, book, 30), "the place is saved")
    seen = []
    for _ in range(REOPENS):
        close_by_the_pointer(h)
        took, driver, silence, waits = open_from_the_library(h, book, lambda: at_the_chapter_end(h))
        seen.append((silence, waits, driver / 1000, took))
    return seen


def measure(h, figures):
    import_picked_books(h, len(BOOKS))
    book = page.by_title(h)["Deep Divs"]
    page.open_book(h, book)
    page.set_mode(h, "single")
    x = xinput.window(h, "reader")
    opening = lambda: page.reader_ready(h) and page.on_screen(h, "The first chapter is short")  # noqa: E731
    deep = lambda: page.reader_ready(h) and first_visible(h) == "Deep line 0."  # noqa: E731
    window = h.in_window("reader")
    body_font = lambda: window.run(  # noqa: E731
        "const f = document.querySelector('.epub-render-host iframe');"
        " return !!f && f.contentDocument.body && getComputedStyle(f.contentDocument.body).fontSize;")
    larger = lambda: window.run(LARGER + ".click();")  # noqa: E731
    for run in range(RUNS):
        if run:
            x.key("Left")
        check(wait_for(opening, 60), "the opening chapter shows")
        check(settled_answers(h), "the opening settles")
        heard = len(page.trace_lines("page reader answered after"))
        gaps(h, True)
        time.sleep(STAND_S)  # a reader at the page: what the page does meanwhile is the figure
        figures["standing at the opening"].append((gaps(h), host_waits(heard), 0.0, STAND_S))
        figures["at the key"].append(step(h, "at the key", lambda: x.key("Right"), deep))
        page.set_mode(h, "scrolled")
        check(wait_for(deep, 90) and settled_answers(h), "the deep chapter shows scrolled")
        figures["repaginated"].append(step(h, "repaginated", lambda: page.set_mode(h, "single"), deep))
        size = font_size(h)
        figures["font size changed"].append(step(
            h, "font size changed", larger, lambda: body_font() == "%dpx" % (size + 1) and deep()))
        for name in STEPS[:4]:
            longest, waits, driver, took = figures[name][-1]
            print("round %d, %s: longest gap %.0f ms, host waits %r ms, driver's longest script %.1f s, shown after"
                  " %.1f s" % (run + 1, name, longest, waits, driver, took))
        sys.stdout.flush()
    figure, before, after, kept = at_the_end(h, x, larger, body_font)
    figures[STEPS[4]].append(figure)
    longest, waits, driver, took = figure
    print("once, font size changed at the chapter's end: longest gap %.0f ms, host waits %r ms (aim: no silence over"
          " %d ms: %s), driver's longest script %.1f s, %s after %.1f s; shown before: %s, after: %s"
          % (longest, waits, SILENCE_AIM_MS, "met" if max([longest] + waits) <= SILENCE_AIM_MS else "NOT met", driver,
             "the same place shown" if kept else "the place NOT kept", took, place(before), place(after)))
    sys.stdout.flush()
    if REOPENS:
        seen = reopened(h, book, x)
        for n, (silence, waits, driver, took) in enumerate(seen):
            print("open %d, reopened at the chapter's end: host waits %r ms, the page's longest silence %.0f ms,"
                  " driver's longest script %.1f s, shown after %.1f s" % (n + 1, waits, silence, driver, took))
        figures[STEPS[5]] += seen
        sys.stdout.flush()


def at_the_end(h, x, larger, body_font):
    """The chapter's last paragraph opened from the search drawer, then a larger font laid out in place there: the
    page has read the whole chapter to find the shown place. Timed until the page shows, in the larger font, the text
    it showed before with the location bar at the same place (at most 90 s, stretched); answers the figures as
    step() does and the places before and after."""
    deep_search.bind(page)
    window = h.in_window("reader")
    x.click(*x.element_center(deep_search.SEARCH_BUTTON))
    check(wait_for(lambda: window.run("const i = document.querySelector('.book-search-field input');"
                                      " return !!i && document.activeElement === i;"), 10), "the search field opens")
    x.type_text(deep_search.LAST)
    x.key("Return")
    check(wait_for(lambda: not deep_search.state(h).get("running")
                   and len(deep_search.state(h).get("results") or []) == 1, 60), "the search finds the last line")
    x.click_element(".book-search-result")
    check(wait_for(lambda: deep_search.marked_last(h), 120) and settled_answers(h), "the last line shows marked")
    size = font_size(h)
    before = (deep_search.shown_paragraphs(h), footer(h))
    now = lambda: (deep_search.shown_paragraphs(h), footer(h))  # noqa: E731

    def kept():
        shown, at = now()
        return deep_search.kept_place(before[0], shown, before[1], at)
    heard = len(page.trace_lines("page reader answered after"))
    gaps(h, True)
    larger()
    came, took, driver = longest_wait(h, lambda: body_font() == "%dpx" % (size + 1) and page.reader_ready(h)
                                      and kept(), 90)
    check(settled_answers(h), "font size changed at the chapter's end: the page settles")
    return (gaps(h), host_waits(heard), driver, took), before, now(), came and kept()


def place(shown):
    paragraphs, at = shown
    return "%s to %s at %s" % (paragraphs[0], paragraphs[1], "%d / %d" % (at["page"], at["total"]) if at else "?") \
        if paragraphs else "nothing at %r" % (at,)


def summary(figures):
    for name in STEPS:
        seen = figures[name]
        if not seen:
            continue
        longest = [g for g, _, _, _ in seen if g is not None]
        waits = [w for _, ws, _, _ in seen for w in ws]
        drivers = [d * 1000 for _, _, d, _ in seen]
        worst = max(longest + waits)
        gap = ("longest gap median %.0f ms (%.0f-%.0f), " % (statistics.median(longest), min(longest), max(longest))
               if longest else "")
        print("  %s: %shost waits %r ms, driver's longest script median %.0f ms (%.0f-%.0f); worst %.0f ms: %s"
              % (name, gap, waits, statistics.median(drivers), min(drivers), max(drivers), worst,
                 "met" if worst <= SILENCE_AIM_MS else "NOT met"))


def main():
    args = suite_args(("--base-binary", "an earlier build started in turn with this one"))
    # The suite's own reading of the command line knows --binary and --out alone.
    sys.argv = [sys.argv[0], "--binary", args.binary, "--out", args.out]
    os.environ["BRELM_TEST_UNRESPONSIVE_BOUND_MS"] = str(page.SILENCE_BOUND_MS)
    builds = [("base", args.base_binary), ("this", args.binary)] if args.base_binary else [("this", args.binary)]
    figures = {name: {step: [] for step in STEPS} for name, _ in builds}
    failed = 0
    for pair in range(PAIRS if args.base_binary else 1):
        for name, binary in builds:
            print("pair %d, %s build (%s):" % (pair + 1, name, binary))
            sys.stdout.flush()
            failed |= run_traced_book_suite([lambda h: measure(h, figures[name])], "brelm-deep-chapter-",
                                            "deep-chapter-driver.log", BOOKS, binary)
    print("the deep chapter one page at a time, %d rounds and %d opens at its end a start, beside the aim of no"
          " silence over %d ms:" % (RUNS, REOPENS, SILENCE_AIM_MS))
    for name, binary in builds:
        print(" %s build (%s):" % (name, binary))
        summary(figures[name])
    sys.stdout.flush()
    return failed


if __name__ == "__main__":
    sys.exit(main())
