#!/usr/bin/env python3
# End-to-end tests of the engine page's bounds on the FB2 books a careless or hostile tool makes, in the real app:
# 20 MB of 40,000 paragraphs in sections nested 50 and 200 deep opens and shows its text, 100,000 nested sections
# are refused in our words, 150,000 tiny paragraphs in 1.2 MB open and page, and a 1 MB paragraph inside 990 nested
# emphasis elements shows its text under 600 MB while the library window answers; the reader's web process stays
# under a gigabyte all the while. A screenshot of each.
import sys
import time

from app_e2e import close_reader, import_picked_books, run_picked_book_suite
from engine_page_e2e import ERROR_LINE, by_title, fb2, turn_page
from epub_e2e import PeakMemory
from pdf_e2e import web_process_rss_mb
from reader_e2e import LEADING_PARAGRAPH as FIRST_VISIBLE_LINE, reader_ready, write_bytes
from shell_e2e import check, wait_for

SENTENCE = "The quick brown fox jumps over the lazy dog while the reader turns another page of the evening. "
WEB_PROCESS_LIMIT_MB = 1024
# The library page and a reader page holding no book stay well under this.
FRESH_PAGE_MB = 400


def nested_paragraphs(depth):
    """40,000 numbered paragraphs of about 500 characters (20 MB) in sections nested `depth` deep."""
    paragraphs = "".join("<p>%05d %s</p>" % (n, SENTENCE * 5) for n in range(40_000))
    return fb2("Nested %d" % depth, "<section>" * depth + paragraphs + "</section>" * depth)


def nested_sections():
    """100,000 sections nested one in the other around one paragraph."""
    return fb2("Nested Flood", "<section>" * 100_000 + "<p>Too deep</p>" + "</section>" * 100_000)


def tiny_paragraphs():
    """150,000 paragraphs of one word each: 1.2 MB."""
    return fb2("Tiny Paragraphs", "<section>%s</section>" % "".join("<p>w%d</p>" % (n % 10) for n in range(150_000)))


def emphasis_paragraph(depth):
    """One paragraph of 1 MB inside `depth` nested emphasis elements, the deepest the FB2 nesting bound lets
    through at 990."""
    text = SENTENCE * (1_000_000 // len(SENTENCE))
    return fb2("Emphasis %d" % depth, "<section><p>%s%s%s</p></section>" % (
        "<emphasis>" * depth, text, "</emphasis>" * depth))


# What the nested paragraph may cost the reader's web process. Measured by bench/emphasis_memory.sh, its page peaked
# at 1,339-1,513 MB while the layout segmented the paragraph word by word and the screen measure laid it out whole,
# at 676-698 MB with the first mended alone, and at 323-331 MB with both (the unnested paragraph at 304-309 MB): the
# bound leaves room for a loaded machine and fails if either comes back.
EMPHASIS_LIMIT_MB = 600


BOOKS = [("nested-50.fb2", lambda: nested_paragraphs(50)), ("nested-200.fb2", lambda: nested_paragraphs(200)),
         ("nested-flood.fb2", nested_sections), ("tiny-paragraphs.fb2", tiny_paragraphs),
         ("emphasis-0.fb2", lambda: emphasis_paragraph(0)), ("emphasis-990.fb2", lambda: emphasis_paragraph(990))]


def open_book(h, publication):
    check(h.invoke("main", "open_reader_window", {"publicationId": publication["id"]})["ok"],
          "open %s" % publication["title"])


def close_heavy_book(h):
    """Closes the reader; the host replaces the page of a heavy book, so the next one is measured on a fresh page."""
    close_reader(h)
    check(wait_for(lambda: web_process_rss_mb(h.home, largest=True) < FRESH_PAGE_MB, 30),
          "the heavy book's page is replaced: largest web process %d MB" % web_process_rss_mb(h.home, largest=True))


def shown_or_refused(h):
    window = h.in_window("reader")
    return bool(window.run(ERROR_LINE)) or reader_ready(h)


def test_import_the_books(h):
    listed = import_picked_books(h, len(BOOKS))
    check(len(listed) == len(BOOKS), "the library lists every book: %r" % listed)


def opens_within_a_gigabyte(h, title, seconds):
    publication = by_title(h, title)
    with PeakMemory(h.home) as memory:
        start = time.time()
        open_book(h, publication)
        settled = wait_for(lambda: shown_or_refused(h), seconds)
        took = time.time() - start
    print("figure: %s settled in %.1f s, reader's web process %d MB before, %d MB at its peak (aim under %d MB)"
          % (title, took, memory.before, memory.peak, WEB_PROCESS_LIMIT_MB))
    check(settled, "%s settles within %d s: %r" % (title, seconds, h.in_window("reader").run(
        "return document.body.innerText.slice(0, 300);")))
    check(memory.peak < WEB_PROCESS_LIMIT_MB, "the reader's web process stays under a gigabyte: %d MB" % memory.peak)
    return publication


def test_sections_nested_deep_open_and_show_their_text(h):
    for depth in (50, 200):
        publication = opens_within_a_gigabyte(h, "nested-%d" % depth, 90)
        window = h.in_window("reader")
        check(window.run(ERROR_LINE) is None, "the nested book is not refused: %r" % window.run(ERROR_LINE))
        check((window.run(FIRST_VISIBLE_LINE) or "").startswith("00000 The quick"),
              "the first paragraph shows: %r" % window.run(FIRST_VISIBLE_LINE))
        first = window.run(FIRST_VISIBLE_LINE)
        turn_page(h)
        check(wait_for(lambda: window.run(FIRST_VISIBLE_LINE) not in (None, first), 10), "PageDown turns the page")
        h.screenshot("reader", "screenshot-engine-bounds-%s.png" % publication["title"])
        close_heavy_book(h)


def test_sections_nested_past_the_bound_are_refused_in_our_words(h):
    opens_within_a_gigabyte(h, "nested-flood", 60)
    window = h.in_window("reader")
    error = window.run(ERROR_LINE) or ""
    h.screenshot("reader", "screenshot-engine-bounds-nested-flood.png")
    check("章节嵌套过深" in error, "the refusal names the nesting bound in our words: %r" % error)
    check("Excessive" not in error and "XML" not in error, "no parser text shows: %r" % error)
    close_reader(h)


def test_tiny_paragraphs_open_and_page(h):
    opens_within_a_gigabyte(h, "tiny-paragraphs", 60)
    window = h.in_window("reader")
    check(window.run(ERROR_LINE) is None, "the book is not refused: %r" % window.run(ERROR_LINE))
    first = window.run(FIRST_VISIBLE_LINE)
    check(first and first.startswith("w"), "the first paragraphs show: %r" % first)
    turn_page(h)
    check(wait_for(lambda: window.run(FIRST_VISIBLE_LINE) not in (None, first), 10), "PageDown turns the page")
    h.screenshot("reader", "screenshot-engine-bounds-tiny-paragraphs.png")
    close_heavy_book(h)


def library_answers(h, slowest):
    """One listing asked of the library window; notes its time in `slowest` (a one-element list of seconds)."""
    start = time.time()
    answered = h.invoke("main", "list_publications")["ok"]
    slowest[0] = max(slowest[0], time.time() - start)
    return answered


def test_a_paragraph_in_990_nested_emphases_shows_its_text_while_the_library_answers(h):
    peaks = {}
    for depth in (0, 990):
        publication = by_title(h, "emphasis-%d" % depth)
        slowest = [0.0]
        with PeakMemory(h.home) as memory:
            start = time.time()
            open_book(h, publication)
            # Each look switches to its window: the listing is asked of the library window in between.
            shown = lambda: (h.in_window("reader").run(FIRST_VISIBLE_LINE) or "").startswith("The quick")  # noqa: E731
            settled = wait_for(lambda: library_answers(h, slowest) and shown() and reader_ready(h), 60)
            took = time.time() - start
        h.screenshot("reader", "screenshot-engine-bounds-emphasis-%d.png" % depth)
        window = h.in_window("reader")
        peaks[depth] = memory.peak
        print("figure: emphasis %d deep shown in %.1f s, reader's web process %d MB at its peak (%d MB before),"
              " slowest library listing meanwhile %.2f s" % (depth, took, memory.peak, memory.before, slowest[0]))
        check(settled, "the paragraph %d deep shows its text within 60 s: %r" % (depth, window.run(FIRST_VISIBLE_LINE)))
        check(window.run(ERROR_LINE) is None, "the paragraph is not refused: %r" % window.run(ERROR_LINE))
        check(slowest[0] < 5, "the library window answers throughout: its slowest listing took %.1f s" % slowest[0])
        close_heavy_book(h)
    print("figure: the nested paragraph's page peaked at %d MB beside %d MB unnested (bound %d MB)"
          % (peaks[990], peaks[0], EMPHASIS_LIMIT_MB))
    check(peaks[990] < EMPHASIS_LIMIT_MB, "the nested paragraph's page stays under %d MB: %d MB"
          % (EMPHASIS_LIMIT_MB, peaks[990]))


TESTS = [test_import_the_books, test_sections_nested_past_the_bound_are_refused_in_our_words,
         test_sections_nested_deep_open_and_show_their_text, test_tiny_paragraphs_open_and_page,
         test_a_paragraph_in_990_nested_emphases_shows_its_text_while_the_library_answers]


def main():
    books = [(name, write_bytes(make)) for name, make in BOOKS]
    return run_picked_book_suite(TESTS, "brelm-engine-bounds-e2e-", "engine-bounds-driver.log", books)


if __name__ == "__main__":
    sys.exit(main())
