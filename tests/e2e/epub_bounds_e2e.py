#!/usr/bin/env python3
# End-to-end tests of the bounds of the EPUB reader page in the real app: a malformed chapter and a 50 MB chapter
# shown as the page's own refusal (the library window answering meanwhile); chapters under the markup bound that
# hold two million elements or a million spans in one paragraph refused while the reader's web process stays under
# 1 GB; a heavy section laid out only once it is reached; an EPUB 2 chapter whose DOCTYPE declares its entities shown
# with them; and the books a hostile or careless tool makes (epub_hostile_books.py). The page helpers are the EPUB
# suite's (epub_e2e.py); a screenshot of each.
import os
import sys
import time

import epub_deep_search
import epub_frame_books
import epub_hostile_books
from app_e2e import close_reader, import_picked_books, open_in_reader
from reader_process_e2e import run_traced_book_suite, trace_lines
from epub_e2e import LATIN, PeakMemory, by_title, chapter, on_screen, open_book, page_at_rest, reader_ready, saves_at_rest, \
    set_mode, write_epub
from shell_e2e import check, patient, wait_for


def broken(path):
    # The first chapter is not well-formed XHTML (a tag closed out of order): WebKit's XML parser refuses it.
    files = [("bad.xhtml", chapter("Broken Tag", ["%d. %s" % (i, LATIN) for i in range(5)]).replace(
        "<p>0.", "<p><b>0.</p>")), ("good.xhtml", chapter("Good Chapter", [LATIN]))]
    write_epub(path, "Broken Tag", files, ["bad", "good"])


def chapter_bomb(path):
    # A chapter of 50 MB of repeated text that deflates to a few hundred kilobytes.
    text = chapter("Endless", [LATIN]).replace("<p>", "<p>" + ("<span>%s</span>" % LATIN) * (50 * 1024 * 1024 // 108), 1)
    write_epub(path, "Chapter Bomb", [("endless.xhtml", text), ("after.xhtml", chapter("After", [LATIN]))],
               ["e", "a"])


def element_floods(path):
    # Under the 16 MiB markup bound, each of the two chapters after a short first one holds millions of elements:
    # 15 MiB of "<p>a</p>", then one paragraph of 15 MiB of spans. The whole book deflates to some tens of kilobytes.
    mib = 1024 * 1024
    paragraphs = chapter("Flood", []).replace("</body>", "<p>a</p>" * (15 * mib // 8) + "</body>")
    spans = chapter("Spans", []).replace("</body>", "<p>" + "<span>a</span>" * (15 * mib // 14) + "</p></body>")
    files = [("short.xhtml", chapter("Short Start", [LATIN, LATIN])), ("flood.xhtml", paragraphs),
             ("spans.xhtml", spans), ("end.xhtml", chapter("Calm End", [LATIN]))]
    write_epub(path, "Element Flood", files, ["s", "f", "p", "e"], version="2.0")


def heavy_neighbour(path):
    # A first chapter somewhat taller than the screen, its end within epub.js's 1,200 px margin, and a second one of
    # 20,000 paragraphs (450 kB of markup, inside the section bounds).
    files = [("near.xhtml", chapter("Near Start", ["%d. %s" % (i, LATIN) for i in range(14)])),
             ("heavy.xhtml", chapter("Heavy Middle", ["Heavy line %d." % i for i in range(20000)]))]
    write_epub(path, "Heavy Neighbour", files, ["n", "h"], version="2.0")


def declared_entities(path):
    # An EPUB 2 chapter whose DOCTYPE declares the entities it uses, as older tools wrote them.
    text = ('<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN"'
            ' "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd" [<!ENTITY nbsp "&#160;"><!ENTITY copy "&#169;">'
            ' <!ENTITY house "Lantern House">]><html xmlns="http://www.w3.org/1999/xhtml"><head><title>E</title></head>'
            '<body><h1>Declared</h1><p>Price&nbsp;list &copy; &house;.</p><p>%s</p></body></html>' % LATIN)
    write_epub(path, "Declared Entities", [("e.xhtml", text)], ["e"], version="2.0")

BOOKS = [("broken-tag.epub", broken), ("chapter-bomb.epub", chapter_bomb), ("element-flood.epub", element_floods),
         ("declared-entities.epub", declared_entities), ("heavy-neighbour.epub", heavy_neighbour)]


def test_import_the_books(h):
    formats = sorted(p["format"] for p in import_picked_books(h, len(BOOKS)))
    check(formats == ["EPUB"] * len(BOOKS), "every book is imported as an EPUB: %r" % formats)


def refusal_text(h):
    return h.in_window("reader").run(
        "for (const f of document.querySelectorAll('.epub-render-host iframe')) {"
        "  const p = f.contentDocument && f.contentDocument.querySelector('.brelm-section-refused');"
        "  if (p) return p.textContent; }"
        " return null;")


def test_a_malformed_chapter_shows_the_page_text_not_the_parser_box(h):
    book = by_title(h)["Broken Tag"]
    open_in_reader(h, book, lambda h: reader_ready(h) and refusal_text(h) is not None, "EPUB page", 25)
    check(refusal_text(h) == "无法打开章节", "the page's own text: %r" % refusal_text(h))
    raw = h.in_window("reader").run(
        "return [...document.querySelectorAll('.epub-render-host iframe')]"
        ".some(f => f.contentDocument && f.contentDocument.querySelector('parsererror'));")
    check(not raw, "no parser error box is shown")
    h.screenshot("reader", "screenshot-epub-malformed.png")
    close_reader(h)


def test_a_chapter_bomb_is_refused_while_the_library_answers(h):
    book = by_title(h)["Chapter Bomb"]
    opened = h.invoke("main", "open_reader_window", {"publicationId": book["id"]})
    check(opened["ok"], "open the bomb: %r" % opened)
    started = time.monotonic()
    slowest = 0.0
    while refusal_text(h) is None and time.monotonic() - started < patient(60):
        asked = time.monotonic()
        h.in_window("main").run("return document.title;")
        slowest = max(slowest, time.monotonic() - asked)
        time.sleep(0.2)
    text = refusal_text(h)
    check(text is not None, "the refusal shows within a minute (stretched for a busy machine)")
    check("《Chapter Bomb》的章节超出安全限制" in text, "the refusal names the book: %r" % text)
    check(slowest < patient(5.0), "the library window kept answering (slowest %.2f s)" % slowest)
    h.screenshot("reader", "screenshot-epub-bomb.png")
    close_reader(h)


def refusals(h):
    return h.in_window("reader").run(
        "return [...document.querySelectorAll('.epub-render-host iframe')].map(f => f.contentDocument"
        " && f.contentDocument.querySelector('.brelm-section-refused')).filter(p => p).map(p => p.textContent);")


def test_element_floods_are_refused_within_a_gigabyte(h):
    book = by_title(h)["Element Flood"]
    with PeakMemory(h.home) as memory:
        open_book(h, book)
        window = h.in_window("reader")
        set_mode(h, "scrolled")
        # The short first chapter leaves room on screen: the continuous view goes on to the flood below it.
        check(wait_for(lambda: refusals(h), 60), "the flood below the first chapter is refused")
        page_at_rest(h)  # whatever the open started has finished
        shown = refusals(h)
        check("《Element Flood》的章节超出安全限制" in shown[0], "with the section message: %r" % shown)
        check(on_screen(h, "The quick brown fox"), "the short first chapter is shown")
        h.screenshot("reader", "screenshot-epub-element-flood.png")
        # Scrolling on reaches the one paragraph of spans: refused the same way.
        def scrolled_to_the_second():
            window.run("const v = document.querySelector('.epub-render-host .epub-container') ||"
                       " document.querySelector('.epub-render-host'); v.scrollTop = v.scrollHeight;")
            return len(refusals(h) or []) >= 2
        check(wait_for(scrolled_to_the_second, 10), "the paragraph of spans is refused too: %r" % refusals(h))
        page_at_rest(h)
    print("figure: largest web process before %d MB, peak while opening and scrolling through the element floods"
          " %d MB (bound: 1024 MB)" % (memory.before, memory.peak))
    check(memory.peak < 1024, "the reader's web process stays under 1 GB: %d MB" % memory.peak)
    close_reader(h)


def frame_texts(h):
    return h.in_window("reader").run(
        "return [...document.querySelectorAll('.epub-render-host iframe')].map(f => f.contentDocument"
        " && f.contentDocument.body ? f.contentDocument.body.textContent.trim().slice(0, 20) : '');")


def test_a_heavy_section_is_laid_out_only_when_reached(h):
    book = by_title(h)["Heavy Neighbour"]
    open_book(h, book)
    window = h.in_window("reader")
    set_mode(h, "scrolled")
    page_at_rest(h)  # whatever the open lays out, it has laid out
    geometry = window.run(
        "const c = document.querySelector('.epub-render-host .epub-container');"
        " return {content: c.scrollHeight, screen: c.clientHeight, top: c.scrollTop};")
    # The first chapter's end lies below the screen but within the margin epub.js would fill at once.
    check(geometry["top"] + geometry["screen"] < geometry["content"] < geometry["top"] + geometry["screen"] + 1200,
          "the first chapter ends inside the margin: %r" % geometry)
    check(all(t.startswith("Near Start") for t in frame_texts(h)),
          "only the first chapter is laid out at open: %r" % frame_texts(h))
    steps = [0]

    def scrolled_to_the_heavy_one():
        # Each step moves the scroller: a second move to where it stands fires no scroll event.
        window.run("const c = document.querySelector('.epub-render-host .epub-container');"
                   " c.scrollTop = c.scrollHeight - c.clientHeight - arguments[0];", steps[0] % 2)
        steps[0] += 1
        return any(t.startswith("Heavy Middle") for t in frame_texts(h))
    # The heavy one is laid out whole once reached: on two busy cores that alone takes seconds.
    wait_for(scrolled_to_the_heavy_one, 30)
    check(any(t.startswith("Heavy Middle") for t in frame_texts(h)), "scrolling to the end lays the heavy one out:"
          " %r" % frame_texts(h))
    h.screenshot("reader", "screenshot-epub-heavy-neighbour.png")
    close_reader(h)


def test_entities_declared_in_the_doctype_show(h):
    book = by_title(h)["Declared Entities"]
    open_book(h, book)
    text = h.in_window("reader").run(
        "const f = document.querySelector('.epub-render-host iframe');"
        " return f && f.contentDocument ? f.contentDocument.body.textContent : null;")
    check(text and "Price\u00a0list \u00a9 Lantern House." in text, "the declared entities show: %r" % text)
    check(not refusals(h), "no refusal: %r" % refusals(h))
    h.screenshot("reader", "screenshot-epub-declared-entities.png")
    close_reader(h)


TESTS = [test_import_the_books, test_a_malformed_chapter_shows_the_page_text_not_the_parser_box,
         test_a_chapter_bomb_is_refused_while_the_library_answers, test_element_floods_are_refused_within_a_gigabyte,
         test_entities_declared_in_the_doctype_show, test_a_heavy_section_is_laid_out_only_when_reached]

# Books a hostile or careless tool makes (epub_hostile_books.py), read with this suite's helpers.
epub_hostile_books.bind(sys.modules[__name__])
BOOKS += epub_hostile_books.BOOKS
TESTS += epub_hostile_books.TESTS
# Books whose trick lies in what the frame builds of a few kilobytes (epub_frame_books.py).
epub_frame_books.bind(sys.modules[__name__])
BOOKS += epub_frame_books.BOOKS
TESTS += epub_frame_books.TESTS
# A search in the deep chapter of epub_frame_books.py (epub_deep_search.py).
epub_deep_search.bind(sys.modules[__name__])
TESTS += epub_deep_search.TESTS


# The host ends a reader page silent for 20 s. The legitimate deep chapter holds its page several seconds at a time
# on a busy machine (how long is its figure, and a benchmark's aim): its test holds that the watch never takes it for
# a hung page, with the watch's bound stretched as every wait's is. The ceiling suite keeps the real bound.
SILENCE_BOUND_MS = int(patient(20) * 1000)


def main():
    os.environ["BRELM_TEST_UNRESPONSIVE_BOUND_MS"] = str(SILENCE_BOUND_MS)
    return run_traced_book_suite(TESTS, "brelm-epub-bounds-e2e-", "epub-bounds-driver.log", BOOKS)


if __name__ == "__main__":
    sys.exit(main())
