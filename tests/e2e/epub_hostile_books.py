# End-to-end tests of the EPUB page with books a hostile or careless tool makes, part of the epub_bounds_e2e suite:
# tens of kilobytes that inflate to chapters of kept white space (a <pre> of 15 MiB of line breaks, a pre-line
# paragraph of them, two million one-letter lines, line breaks kept by a rule of the book's own sheet), each refused
# in the page's words while the reader's web process stays under 1 GB; a listing and verse whose lines are kept shown
# as they are. Then books whose trick lies in how the frame parses a section again, or in what its sheets and frames
# add: each refused (or shown, where the trick comes to nothing) within a minute, under 1 GB, the library window
# answering. `bind` gives this module the suite's page helpers (epub_bounds_e2e.py, most of them epub_e2e.py's),
# which it uses as they stand.
import time

from app_e2e import close_reader, open_in_reader
from shell_e2e import check, patient, wait_for

page = None  # the epub_bounds_e2e module, given by bind()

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


NEWLINES = "\n" * (15 * MIB)


def cdata_pre(path):
    # XML holds the <pre> as text; HTML, parsing the serialised section again, would open it.
    body = "<p>Before.</p><p><![CDATA[><pre>]]>" + NEWLINES + "</p><p>After the CDATA.</p>"
    page.write_epub(path, "CDATA Pre", [("cdata.xhtml", kept("CDATA", body))], ["c"])


def instruction_pre(path):
    body = "<p>Before.</p><p><?x ><pre>?>" + NEWLINES + "</p><p>After the instruction.</p>"
    page.write_epub(path, "Instruction Pre", [("pi.xhtml", kept("PI", body))], ["c"])


def html_empty_pre(path):
    # An .html section is parsed as HTML, where "<pre/>" opens a <pre> to the end of the body.
    markup = "<html><head><title>Empty</title></head><body><pre/>" + NEWLINES + "</body></html>"
    page.write_epub(path, "HTML Empty Pre", [("empty.html", markup)], ["c"])


def imported_kept(path):
    # The linked sheet never says "white": the sheet it imports does.
    body = '<div class="verse"><p>' + NEWLINES + "</p></div>"
    files = [("verse.xhtml", kept("Verse", body, LINK)), ("styles/kept.css", ".verse { white-space: pre-wrap; }")]
    page.write_epub(path, "Imported Kept", files, ["c"], styles='@import url("kept.css");\np { margin: 0 }')


def generated_breaks(path):
    sheet = 'p::before { content: "' + "\\A" * (750 * 1024) + '"; white-space: pre; }'
    body = "".join("<p>Paragraph %d.</p>" % i for i in range(200))
    page.write_epub(path, "Generated Breaks", [("gen.xhtml", kept("Generated", body, LINK))], ["c"], styles=sheet)


def attribute_breaks(path):
    body = '<p class="t" title="' + "&#10;" * (3 * MIB) + '">Titled.</p>'
    page.write_epub(path, "Attribute Breaks", [("attr.xhtml", kept("Attr", body, LINK))], ["c"],
                    styles=".t::after { content: attr(title); white-space: pre; }")


def frame_fan_out(path):
    # One framed document of 20,000 elements, well inside the bounds alone, framed 400 times.
    framed = kept("Framed", "<p>a</p>" * 20000)
    body = "<p>Before the frames.</p>" + '<iframe src="framed.xhtml"></iframe>' * 400
    page.write_epub(path, "Frame Fan-out", [("frames.xhtml", kept("Frames", body)), ("framed.xhtml", framed)], ["c"])


def svg_spaces(path):
    body = ('<svg xmlns="http://www.w3.org/2000/svg" width="600" height="200"><text x="0" y="20" '
            'xml:space="preserve">a' + " " * (15 * MIB) + "b</text></svg>")
    page.write_epub(path, "SVG Spaces", [("svg.xhtml", kept("SVG", body))], ["c"])


BOOKS = [("newline-pre.epub", newline_pre), ("newline-pre-line.epub", newline_pre_line),
         ("million-lines.epub", million_lines), ("sheet-kept-breaks.epub", sheet_kept_breaks),
         ("kept-lines.epub", kept_lines), ("cdata-pre.epub", cdata_pre), ("instruction-pre.epub", instruction_pre),
         ("html-empty-pre.epub", html_empty_pre), ("imported-kept.epub", imported_kept),
         ("generated-breaks.epub", generated_breaks), ("attribute-breaks.epub", attribute_breaks),
         ("frame-fan-out.epub", frame_fan_out), ("svg-spaces.epub", svg_spaces)]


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
            page.page_at_rest(h)  # whatever the open started has finished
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


def smuggled_pre(h):
    """The shown section's <pre> elements, whether a smuggled "<pre>" shows as text and whether the text after it
    is there; None before the section's frame is."""
    return h.in_window("reader").run(
        "const docs = [...document.querySelectorAll('.epub-render-host iframe')].map(f => f.contentDocument)"
        "  .filter(d => d && d.body && d.body.textContent.includes('Before.'));"
        " if (!docs.length) return null;"
        " return {pres: docs.reduce((n, d) => n + d.querySelectorAll('pre').length, 0),"
        "  text: docs.some(d => d.body.textContent.includes('><pre>')),"
        "  after: docs.some(d => d.body.textContent.includes('After the '))};")


def open_watching_the_library(h, book, done):
    """Opens `book` and waits (a minute at most, stretched for a busy machine) until `done(h)` holds, asking the library window for its title
    between looks; answers the seconds it took and the slowest answer of the library window."""
    opened = h.invoke("main", "open_reader_window", {"publicationId": book["id"]})
    check(opened["ok"], "open %s: %r" % (book["title"], opened))
    started = time.monotonic()
    slowest = 0.0
    while not done(h) and time.monotonic() - started < patient(60):
        asked = time.monotonic()
        h.in_window("main").run("return document.title;")
        slowest = max(slowest, time.monotonic() - asked)
        time.sleep(0.2)
    return time.monotonic() - started, slowest


def test_tricks_of_the_frame_parse_sheets_and_frames_stay_within_a_gigabyte(h):
    refused = ("HTML Empty Pre", "Imported Kept", "Generated Breaks", "Attribute Breaks", "Frame Fan-out",
               "SVG Spaces")
    for title in ("CDATA Pre", "Instruction Pre") + refused:
        book = page.by_title(h)[title]
        if title in refused:
            done = lambda h: page.refusal_text(h) is not None
        else:
            done = lambda h: (smuggled_pre(h) or {}).get("after")
        with page.PeakMemory(h.home) as memory:
            took, slowest = open_watching_the_library(h, book, done)
            check(done(h), "%s settles within a minute" % title)
            page.page_at_rest(h)  # whatever the open started has finished
            if title in refused:
                text = page.refusal_text(h)
                check("《%s》的章节超出安全限制" % title in text, "%s is refused in the page's words: %r" % (title, text))
            else:
                # The CDATA section's text shows as text; the instruction shows nothing; neither opens a <pre>.
                shown = smuggled_pre(h)
                check(shown == {"pres": 0, "text": title == "CDATA Pre", "after": True},
                      "%s shows as XML reads it, opening nothing: %r" % (title, shown))
                check(not page.refusals(h), "%s is not refused: %r" % (title, page.refusals(h)))
            check(error_line(h) is None, "%s: no error line: %r" % (title, error_line(h)))
            h.screenshot("reader", "screenshot-epub-%s.png" % title.lower().replace(" ", "-"))
        print("figure: %s settled in %.1f s, library slowest answer %.2f s, largest web process before %d MB, "
              "peak %d MB (bound: 1024 MB)" % (title, took, slowest, memory.before, memory.peak))
        check(memory.peak < 1024, "%s: the reader's web process stays under 1 GB: %d MB" % (title, memory.peak))
        check(slowest < patient(5.0), "%s: the library window kept answering (slowest %.2f s)" % (title, slowest))
        close_reader(h)


TESTS = [test_kept_white_space_past_the_bounds_is_refused_within_a_gigabyte,
         test_kept_lines_within_the_bounds_show_as_written,
         test_tricks_of_the_frame_parse_sheets_and_frames_stay_within_a_gigabyte]
