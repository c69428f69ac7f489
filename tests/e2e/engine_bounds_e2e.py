#!/usr/bin/env python3
# End-to-end tests of the engine page's bounds on the books a careless or hostile tool makes, in the real app:
# 20 MB of 40,000 paragraphs in FB2 sections nested 50 and 200 deep opens and shows its text, 100,000 nested FB2
# sections or KF8 elements are refused in our words, and 150,000 tiny paragraphs in 1.2 MB open and page; kept line
# breaks (a MOBI 6 <pre> of two million lines, an FB2 of 300,000 empty lines, TXT books of two million short lines
# and of 15 MiB of line breaks) open and page, a 41 MB MOBI 6 section inside a list never closed opens and reads
# deep into it, and a 1 MB paragraph inside 990 nested emphasis elements shows its text under 600 MB. The reader's
# web process stays under a gigabyte all the while, and the library window answers within a few seconds throughout
# each open. A screenshot of each.
import sys
import time

from app_e2e import close_reader, import_picked_books, run_picked_book_suite
from engine_bounds_books import (empty_lines_fb2, huge_binaries_fb2, kept_lines_mobi, line_breaks_txt, nested_kf8,
                                 short_lines_txt, unclosed_list_mobi)
from engine_page_e2e import ERROR_LINE, FIRST_NUMBERED, SEEK, SHOWN_TEXT, by_title, fb2, turn_page
from epub_e2e import PeakMemory, page_at_rest
from pdf_e2e import web_process_rss_mb
from reader_e2e import LEADING_PARAGRAPH as FIRST_VISIBLE_LINE, reader_ready, write_bytes
from shell_e2e import check, patient, wait_for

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
         ("kept-lines.mobi", kept_lines_mobi), ("nested-kindle.azw3", nested_kf8), ("empty-lines.fb2", empty_lines_fb2),
         ("short-lines.txt", short_lines_txt), ("line-breaks.txt", line_breaks_txt),
         ("unclosed-list.mobi", unclosed_list_mobi),
         ("emphasis-0.fb2", lambda: emphasis_paragraph(0)), ("emphasis-990.fb2", lambda: emphasis_paragraph(990)),
         ("huge-binaries.fb2", huge_binaries_fb2)]
# The library window's page answers a script within this while a book opens in the reader's (its aim; the check
# allows a busy machine's patience on it, which a frozen page still passes far beyond).
LIBRARY_ANSWER_S = 5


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


def library_answer_s(h):
    """How long the library window's page takes to run a small script."""
    start = time.time()
    h.in_window("main").run("return document.querySelectorAll('*').length;")
    return time.time() - start


def opens_within_a_gigabyte(h, title, seconds):
    publication = by_title(h, title)
    slowest = [0.0]

    def settled_while_the_library_answers():
        slowest[0] = max(slowest[0], library_answer_s(h))
        return shown_or_refused(h)

    with PeakMemory(h.home) as memory:
        start = time.time()
        open_book(h, publication)
        settled = wait_for(settled_while_the_library_answers, seconds)
        took = time.time() - start
    print("figure: %s settled in %.1f s, reader's web process %d MB before, %d MB at its peak (aim under %d MB);"
          " the library window answered within %.2f s at the slowest (aim under %d s)"
          % (title, took, memory.before, memory.peak, WEB_PROCESS_LIMIT_MB, slowest[0], LIBRARY_ANSWER_S))
    check(slowest[0] < patient(LIBRARY_ANSWER_S), "the library window answers while %s opens: %.1f s" % (title, slowest[0]))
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


def first_line(h):
    return h.in_window("reader").run(FIRST_VISIBLE_LINE) or ""


def opens_shows_and_pages(h, title, first, last=None):
    """Opens `title` within 60 s and a gigabyte, shows `first` on its first screen, and turns a page; a book of one
    screen shows its `last` line on it instead."""
    opens_within_a_gigabyte(h, title, 60)
    window = h.in_window("reader")
    check(window.run(ERROR_LINE) is None, "%s is not refused: %r" % (title, window.run(ERROR_LINE)))
    shown_first = wait_for(lambda: first in (window.run(SHOWN_TEXT) or ""), 10)
    h.screenshot("reader", "screenshot-engine-bounds-%s.png" % title)
    check(shown_first, "%s shows its first lines: %r" % (title, (window.run(SHOWN_TEXT) or "")[:200]))
    if last is not None:
        check(last in (window.run(SHOWN_TEXT) or ""), "%s shows its last line: %r" % (title, window.run(SHOWN_TEXT)))
        return
    shown = first_line(h)
    turn_page(h)
    check(wait_for(lambda: first_line(h) != shown, 10), "PageDown turns a page of %s: %r" % (title, first_line(h)))
    h.screenshot("reader", "screenshot-engine-bounds-%s-turned.png" % title)


def test_kept_line_breaks_open_and_page(h):
    for title, first in (("kept-lines", "Kept first line"), ("short-lines", "开头一句"),
                         ("empty-lines", "Kept first paragraph")):
        opens_shows_and_pages(h, title, first)
        close_heavy_book(h)
    # Its line breaks lay out as nothing: both its lines on the first screen, never a hundred thousand blank pages.
    opens_shows_and_pages(h, "line-breaks", "开头一句", last="结尾一句")
    close_heavy_book(h)


def test_kindle_elements_nested_past_the_bound_are_refused_in_our_words(h):
    opens_within_a_gigabyte(h, "nested-kindle", 60)
    error = h.in_window("reader").run(ERROR_LINE) or ""
    h.screenshot("reader", "screenshot-engine-bounds-nested-kindle.png")
    check("章节嵌套过深" in error, "the refusal names the nesting bound in our words: %r" % error)
    close_heavy_book(h)


def test_a_list_never_closed_opens_and_reads_deep_into_it(h):
    opens_shows_and_pages(h, "unclosed-list", "Open List")
    window = h.in_window("reader")
    window.run(SEEK, 70)
    check(wait_for(lambda: (window.run(FIRST_NUMBERED.replace("\\d{5}", "\\d{6}")) or 0) > 50_000, 20),
          "the seek shows a paragraph deep in the list: %r" % first_line(h))
    place = first_line(h)
    turn_page(h)
    check(wait_for(lambda: first_line(h) not in ("", place), 10), "a page turns deep in it")
    h.screenshot("reader", "screenshot-engine-bounds-unclosed-list-deep.png")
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
        check(slowest[0] < patient(LIBRARY_ANSWER_S), "the library window answers throughout: its slowest listing took %.1f s" % slowest[0])
        close_heavy_book(h)
    print("figure: the nested paragraph's page peaked at %d MB beside %d MB unnested (bound %d MB)"
          % (peaks[990], peaks[0], EMPHASIS_LIMIT_MB))
    check(peaks[990] < EMPHASIS_LIMIT_MB, "the nested paragraph's page stays under %d MB: %d MB"
          % (EMPHASIS_LIMIT_MB, peaks[990]))


def test_pictures_past_the_pixel_bound_leave_the_book_readable(h):
    """Four FB2 pictures of 23,000 x 23,000 pixels: shown as our small picture, the text around them readable."""
    opens_within_a_gigabyte(h, "huge-binaries", 60)
    window = h.in_window("reader")
    check(window.run(ERROR_LINE) is None, "the book is not refused: %r" % window.run(ERROR_LINE))
    check(wait_for(lambda: (window.run(FIRST_VISIBLE_LINE) or "").startswith("Before the pictures"), 10),
          "the text before the pictures shows: %r" % window.run(FIRST_VISIBLE_LINE))
    page_at_rest(h)  # whatever the page decodes, it has decoded
    print("figure: Huge Binaries shown, reader's web process %d MB after (aim under %d MB)"
          % (web_process_rss_mb(h.home, largest=True), WEB_PROCESS_LIMIT_MB))
    check(web_process_rss_mb(h.home, largest=True) < WEB_PROCESS_LIMIT_MB, "the page stays under a gigabyte")
    h.screenshot("reader", "screenshot-engine-bounds-huge-binaries.png")
    close_heavy_book(h)


TESTS = [test_import_the_books, test_sections_nested_past_the_bound_are_refused_in_our_words,
         test_sections_nested_deep_open_and_show_their_text, test_tiny_paragraphs_open_and_page,
         test_kept_line_breaks_open_and_page, test_kindle_elements_nested_past_the_bound_are_refused_in_our_words,
         test_a_list_never_closed_opens_and_reads_deep_into_it,
         test_a_paragraph_in_990_nested_emphases_shows_its_text_while_the_library_answers,
         test_pictures_past_the_pixel_bound_leave_the_book_readable]


def main():
    books = [(name, write_bytes(make)) for name, make in BOOKS]
    return run_picked_book_suite(TESTS, "brelm-engine-bounds-e2e-", "engine-bounds-driver.log", books)


if __name__ == "__main__":
    sys.exit(main())
