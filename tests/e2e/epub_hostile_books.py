# End-to-end tests of the EPUB page with books a hostile or careless tool makes, part of the epub_e2e suite: tens of
# kilobytes that inflate to chapters of kept white space (a <pre> of 15 MiB of line breaks, a pre-line paragraph of
# them, two million one-letter lines, line breaks kept by a rule of the book's own sheet), each refused in the page's
# words while the reader's web process stays under 1 GB; a listing and verse whose lines are kept shown as they are.
# `bind` gives this module the suite's page helpers (epub_e2e.py), which it uses as they stand.
import time

from app_e2e import close_reader, open_in_reader
from shell_e2e import check, wait_for

page = None  # the epub_e2e module, given by bind()

MIB = 1024 * 1024
VERSE_SHEET = "p { margin: 0 0 0.6em } .verse { white-space: pre-wrap; }"
LINK = '<link rel="stylesheet" type="text/css" href="styles/book.css"/>'


def bind(module):
    global page
    page = module


def kept(title, body, head=""):
    return ('<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>%s</title>'
            '%s</head><body>%s</body></html>' % (title, head, body))


def newline_pre(path):
    page.write_epub(path, "Newline Pre", [("pre.xhtml", kept("Pre", "<pre>" + "\n" * (15 * MIB) + "</pre>"))], ["c"])


def newline_pre_line(path):
    body = '<p style="white-space: pre-line">' + "\n" * (15 * MIB) + "</p>"
    page.write_epub(path, "Newline Pre-line", [("pre-line.xhtml", kept("Pre-line", body))], ["c"])


def million_lines(path):
    body = "<pre>" + "a\n" * 2_000_000 + "</pre>"
    page.write_epub(path, "Million Lines", [("lines.xhtml", kept("Lines", body))], ["c"])


def sheet_kept_breaks(path):
    body = '<div class="verse"><p>' + "\n" * (15 * MIB) + "</p></div>"
    page.write_epub(path, "Sheet Kept Breaks", [("verse.xhtml", kept("Verse", body, LINK))], ["c"],
                    styles=VERSE_SHEET)


def kept_lines(path):
    # A program listing and a poem whose lines a sheet keeps: well inside the bounds, shown as written.
    listing = "<pre>" + "".join("line %d of the listing;\n" % i for i in range(2000)) + "</pre>"
    verse = '<p class="verse">' + "".join("Verse line %d, kept as it stands\n" % i for i in range(400)) + "</p>"
    files = [("listing.xhtml", kept("Listing", "<h1>Listing</h1>" + listing, LINK)),
             ("verse.xhtml", kept("Verse", "<h1>Verse</h1>" + verse, LINK))]
    page.write_epub(path, "Kept Lines", files, ["l", "v"], styles=VERSE_SHEET)


BOOKS = [("newline-pre.epub", newline_pre), ("newline-pre-line.epub", newline_pre_line),
         ("million-lines.epub", million_lines), ("sheet-kept-breaks.epub", sheet_kept_breaks),
         ("kept-lines.epub", kept_lines)]


def error_line(h):
    return h.in_window("reader").run(
        "const line = document.querySelector('.epub-reader [role=\"alert\"]'); return line ? line.textContent : null;")


def test_kept_white_space_past_the_bounds_is_refused_within_a_gigabyte(h):
    for title, shot in (("Newline Pre", "screenshot-epub-newline-pre.png"), ("Newline Pre-line", None),
                        ("Million Lines", "screenshot-epub-million-lines.png"), ("Sheet Kept Breaks", None)):
        book = page.by_title(h)[title]
        with page.PeakMemory(h.home) as memory:
            started = time.monotonic()
            open_in_reader(h, book, lambda h: page.reader_ready(h) and page.refusal_text(h) is not None,
                           "EPUB page", 60)
            took = time.monotonic() - started
            text = page.refusal_text(h)
            check("《%s》的章节超出安全限制" % title in text, "%s is refused in the page's words: %r" % (title, text))
            time.sleep(2)  # whatever the open started has finished
            check(error_line(h) is None, "%s: no error line beside the refusal: %r" % (title, error_line(h)))
            if shot:
                h.screenshot("reader", shot)
        print("figure: %s refused in %.1f s, largest web process before %d MB, peak %d MB (bound: 1024 MB)"
              % (title, took, memory.before, memory.peak))
        check(memory.peak < 1024, "%s: the reader's web process stays under 1 GB: %d MB" % (title, memory.peak))
        close_reader(h)


def test_kept_lines_within_the_bounds_show_as_written(h):
    book = page.by_title(h)["Kept Lines"]
    page.open_book(h, book)
    check(wait_for(lambda: page.on_screen(h, "line 0 of the listing;"), 10), "the listing shows")
    check(not page.refusals(h), "the listing is not refused: %r" % page.refusals(h))
    lines = h.in_window("reader").run(
        "const f = document.querySelector('.epub-render-host iframe'); const pre = f && f.contentDocument"
        " && f.contentDocument.querySelector('pre'); if (!pre) return null;"
        " const range = f.contentDocument.createRange();"
        " range.selectNodeContents(pre); return new Set([...range.getClientRects()].map(r => Math.round(r.top))).size;")
    check(lines is not None and lines > 10, "the listing keeps its line breaks: %r lines on screen" % lines)
    h.screenshot("reader", "screenshot-epub-kept-lines.png")
    close_reader(h)


TESTS = [test_kept_white_space_past_the_bounds_is_refused_within_a_gigabyte,
         test_kept_lines_within_the_bounds_show_as_written]
