#!/usr/bin/env python3
# How long the legitimate deep chapter (999 nested <div>s around 40,000 paragraphs, tests/e2e/epub_frame_books.py)
# silences the reader page one page at a time, end to end: the test build is started through WebKitWebDriver on a
# fresh data root holding that book; each round stands at the opening chapter for a few seconds (the page then lays
# out ahead what it may), turns to the deep chapter with a real key, lays it out anew by a change of reading mode
# (continuous scroll and back) and once more in place by a larger font; once, a larger font at the chapter's last
# page, timed until the page shows the place it showed before (printed beside it). A 4 ms timer of the reader page
# keeps its longest gap over each step, until the page has answered at once for two seconds; beside it the host's
# own waits for the page's life sign (its trace's "page reader answered after" lines) and the driver's longest
# script. Medians and the worst of RUNS rounds, beside the aim: no silence over 3 s. Started by
# bench/deep_chapter.sh, which provides the X server.
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import epub_bounds_e2e as page  # noqa: E402
import xinput  # noqa: E402
from app_e2e import import_picked_books  # noqa: E402
from epub_frame_books import BOOKS as FRAME_BOOKS, footer, longest_wait, settled_answers  # noqa: E402
from epub_e2e import LARGER, first_visible, font_size  # noqa: E402
from reader_process_e2e import run_traced_book_suite  # noqa: E402
import epub_deep_search as deep_search  # noqa: E402
from shell_e2e import check, wait_for  # noqa: E402

RUNS = int(os.environ.get("RUNS", "2"))
SILENCE_AIM_MS = 3000
STAND_S = 4
BOOKS = [book for book in FRAME_BOOKS if book[0] == "deep-divs.epub"]

# The page's gap timer: arguments[0] true starts it anew, false reads (and keeps) it.
GAPS = """
let g = window.__brelmGaps;
if (arguments[0]) {
  if (g) clearInterval(g.timer);
  g = window.__brelmGaps = {last: performance.now(), longest: 0};
  g.timer = setInterval(() => { const now = performance.now(); g.longest = Math.max(g.longest, now - g.last);
    g.last = now; }, 4);
}
return g ? Math.max(g.longest, performance.now() - g.last) : null;
"""


def gaps(h, start=False):
    return h.in_window("reader").run(GAPS, start)


def host_waits(since):
    return [int(line.rsplit(" ", 2)[1]) for _, line in page.trace_lines("page reader answered after")[since:]]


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


def measure(h):
    import_picked_books(h, len(BOOKS))
    book = page.by_title(h)["Deep Divs"]
    page.open_book(h, book)
    page.set_mode(h, "single")
    x = xinput.window(h, "reader")
    opening = lambda: page.reader_ready(h) and page.on_screen(h, "The first chapter is short")  # noqa: E731
    deep = lambda: page.reader_ready(h) and first_visible(h) == "Deep line 0."  # noqa: E731
    figures = {name: [] for name in ("standing at the opening", "at the key", "repaginated", "font size changed")}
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
        for name, seen in figures.items():
            longest, waits, driver, took = seen[-1]
            print("round %d, %s: longest gap %.0f ms, host waits %r ms, driver's longest script %.1f s, shown after"
                  " %.1f s" % (run + 1, name, longest, waits, driver, took))
        sys.stdout.flush()
    figure, before, after, kept = at_the_end(h, x, larger, body_font)
    figures["font size changed at the chapter's end"] = [figure]
    longest, waits, driver, took = figure
    print("once, font size changed at the chapter's end: longest gap %.0f ms, host waits %r ms (aim: no silence over"
          " %d ms: %s), driver's longest script %.1f s, %s after %.1f s; shown before: %s, after: %s"
          % (longest, waits, SILENCE_AIM_MS, "met" if max([longest] + waits) <= SILENCE_AIM_MS else "NOT met", driver,
             "the same place shown" if kept else "the place NOT kept", took, place(before), place(after)))
    print("the deep chapter one page at a time, %d rounds, beside the aim of no silence over %d ms:"
          % (RUNS, SILENCE_AIM_MS))
    for name, seen in figures.items():
        if not seen:
            continue
        longest = [g for g, _, _, _ in seen]
        waits = [w for _, ws, _, _ in seen for w in ws]
        worst = max(longest + waits)
        print("  %s: longest gap median %.0f ms (%.0f-%.0f), host waits %r ms; worst %.0f ms: %s"
              % (name, statistics.median(longest), min(longest), max(longest), waits, worst,
                 "met" if worst <= SILENCE_AIM_MS else "NOT met"))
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


def main():
    os.environ["BRELM_TEST_UNRESPONSIVE_BOUND_MS"] = str(page.SILENCE_BOUND_MS)
    return run_traced_book_suite([measure], "brelm-deep-chapter-", "deep-chapter-driver.log", BOOKS)


if __name__ == "__main__":
    sys.exit(main())
