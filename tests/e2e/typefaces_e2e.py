#!/usr/bin/env python3
# End-to-end tests of the reading typefaces in the real app: on the EPUB page (in the section frame) and on the
# engine's page, each of the four families (宋体, 楷体, 黑体, 雅黑) sets the same line of mixed Latin and Chinese text
# in a face of its own, seen as four different widths of that line; on both pages the Chinese glyphs of 宋体 are
# drawn in a serif, not in the sans face the system falls back to, and the engine page has the bundled serif in its
# own document. A screenshot of each family.
import struct
import sys
import zlib

import epub_e2e
from app_e2e import close_reader, import_picked_books, open_in_reader, run_picked_book_suite
from reader_e2e import reader_ready as engine_ready
from shell_e2e import check, wait_for

FAMILIES = ("songti", "kaiti", "heiti", "yahei")
# A face that only the family's own stack names (the engine leaves the reading serif out while it loads).
OWN_FACE = {"songti": "Songti SC", "kaiti": "STKaiti", "heiti": "SimHei", "yahei": "Segoe UI Variable Text"}
LINE = "The quick brown fox 春眠不觉晓 jumps over the lazy dog 0123456789"


def epub_book(path):
    paragraphs = ["%d. %s" % (i, LINE) for i in range(30)]
    epub_e2e.write_epub(path, "Type Faces", [("t.xhtml", epub_e2e.chapter("字体 Faces", paragraphs))], ["t"])


def fb2_book(path):
    body = "<section><title><p>字体 Faces</p></title>%s</section>" % "".join(
        "<p>%d. %s</p>" % (i, LINE) for i in range(30))
    with open(path, "wb") as f:
        f.write(('<?xml version="1.0" encoding="UTF-8"?><FictionBook '
                 'xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description><title-info>'
                 "<book-title>Type Faces FB2</book-title><lang>zh</lang></title-info></description>"
                 "<body>%s</body></FictionBook>" % body).encode("utf-8"))


def png_rows(path):
    """The rows of an 8-bit RGB or RGBA PNG (as WebDriver writes them) as lists of grey levels."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height, channels = 8, b"", 0, 0, 4
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            check(depth == 8 and colour in (2, 6), "an 8-bit RGB(A) screenshot")
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([sum(line[x * channels:x * channels + 3]) // 3 for x in range(width)])
        previous = line
    return rows


def ink(path, box):
    """How much darker than the page the text in `box` (left, top, right, bottom, page pixels) is drawn."""
    rows = png_rows(path)
    left, top, right, bottom = (int(round(v)) for v in box)
    cells = [v for row in rows[top:bottom] for v in row[left:right]]
    paper = max(cells)
    return sum(paper - v for v in cells)


def choose_family(h, family):
    h.in_window("reader").run(
        "const input = document.querySelector('input[name=reader-font][value=' + arguments[0] + ']');"
        " if (!input.checked) input.click();", family)


# The width of LINE where it first stands in a section frame of the EPUB page, once the frame's fonts have settled.
EPUB_LINE_WIDTH = """
const [line, wanted] = arguments;
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; if (!doc || !doc.body) continue;
  if (!doc.defaultView.getComputedStyle(doc.body).fontFamily.includes(wanted)) return null;
  if (doc.fonts.status !== 'loaded') return null;
  const p = [...doc.querySelectorAll('p')].find(e => e.textContent.includes(line)); if (!p) continue;
  const text = p.firstChild; const at = text.data.indexOf(line);
  const r = doc.createRange(); r.setStart(text, at); r.setEnd(text, at + line.length);
  const han = doc.createRange(); const h = at + line.indexOf('春');
  han.setStart(text, h); han.setEnd(text, h + 5);
  const f = frame.getBoundingClientRect(); const b = han.getBoundingClientRect();
  return [r.getBoundingClientRect().width, [f.left + b.left, f.top + b.top, f.left + b.right, f.top + b.bottom]];
}
return null;
"""

# The engine page sets each line in spans of its own; the width of the words of LINE in the first line holding them.
ENGINE_LINE_WIDTH = """
const [line, wanted] = arguments;
const words = line;
for (const el of document.querySelectorAll('[data-narvok-line-index]')) {
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const at = n.data.indexOf(words); if (at < 0) continue;
    if (!getComputedStyle(n.parentElement).fontFamily.includes(wanted)) return null;
    const r = document.createRange(); r.setStart(n, at); r.setEnd(n, at + words.length);
    const han = document.createRange(); const h = at + line.indexOf('春');
    han.setStart(n, h); han.setEnd(n, h + 5);
    const b = han.getBoundingClientRect();
    return [r.getBoundingClientRect().width, [b.left, b.top, b.right, b.bottom]];
  }
}
return null;
"""


def widths_of(h, script, page):
    """The line's width in each family, measured once the family's stack reaches the text and stays put, and the
    ink of its five Chinese characters in the family's screenshot."""
    found, inks = {}, {}
    for family in FAMILIES:
        choose_family(h, family)
        wanted = OWN_FACE[family]
        measure = lambda: h.in_window("reader").run(script, LINE, wanted)  # noqa: E731
        ok = wait_for(lambda: measure() is not None, 10)
        check(ok, "the %s stack reaches the %s" % (family, page))
        # Faces that were still loading swap in: the page at rest has every face of its documents loaded.
        epub_e2e.page_at_rest(h)
        found[family], box = measure()
        inks[family] = ink(h.screenshot("reader", "screenshot-typefaces-%s-%s.png" % (page.split()[0], family)), box)
    print("%s line widths: %s" % (page, ", ".join("%s %.1f" % item for item in found.items())))
    print("%s ink of the Chinese characters: %r" % (page, inks))
    # The reading serif's strokes are thin where the sans face's are even: 宋体's Chinese characters drawn in the
    # sans face that the system falls back to would carry 黑体's ink.
    check(inks["songti"] < 0.85 * inks["heiti"],
          "宋体 draws its Chinese characters in the serif on the %s, not in 黑体's sans: %r" % (page, inks))
    return found


def check_four_widths(found, page):
    ordered = sorted(found.values())
    apart = all(b - a >= 0.01 * b for a, b in zip(ordered, ordered[1:]))
    check(apart, "the four families draw four different widths of the same line on the %s: %r" % (page, found))


def by_format(h, fmt):
    return next(p for p in h.invoke("main", "list_publications")["value"] if p["format"] == fmt)


def test_import_the_books(h):
    check(len(import_picked_books(h, len(BOOKS))) == len(BOOKS), "both books are imported")


def test_epub_page_families_draw_four_widths(h):
    book = by_format(h, "EPUB")
    epub_e2e.open_book(h, book)
    check_four_widths(widths_of(h, EPUB_LINE_WIDTH, "EPUB page"), "EPUB page")
    # Section frames made anew: by another flow (a new rendition), and by the book opened again in the kept page.
    epub_e2e.set_mode(h, "single")
    epub_e2e.page_at_rest(h)
    check_four_widths(widths_of(h, EPUB_LINE_WIDTH, "EPUB page single"), "EPUB page (single)")
    close_reader(h)
    epub_e2e.open_book(h, book)
    check_four_widths(widths_of(h, EPUB_LINE_WIDTH, "EPUB page reopened"), "EPUB page (reopened)")
    choose_family(h, "songti")
    epub_e2e.set_mode(h, "scrolled")
    close_reader(h)


def test_engine_page_families_draw_four_widths(h):
    open_in_reader(h, by_format(h, "FB2"), engine_ready, "engine page")
    # The page lays its text out in the reader window's own document: the reading serif must be declared and
    # loaded there, and 宋体 set in it (not in the stack that stands in while it loads).
    check(wait_for(lambda: h.in_window("reader").run(
        "return [...document.fonts].some(f => f.family.replace(/\"/g, '') === 'Brelm Serif SC'"
        " && f.status === 'loaded');"), 10), "the reading serif is loaded in the reader window's document")
    check(wait_for(lambda: h.in_window("reader").run(
        "return (function () {" + ENGINE_LINE_WIDTH + "}).apply(null, arguments);", LINE, "Brelm Serif SC"), 10),
        "the engine page sets 宋体 in the reading serif")
    for mode in ("single", "scrolled"):
        h.in_window("reader").run(
            "const s = document.querySelector('.reader-mode-select select');"
            " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[0]);"
            " s.dispatchEvent(new Event('change', {bubbles: true}));", mode)
        flow = "paginated" if mode == "single" else "scrolled"
        check(wait_for(lambda: h.in_window("reader").run(
            "const g = document.querySelector('.narvok-page-gutter'); return !!g && g.dataset.flow === arguments[0];",
            flow), 10), "the engine page switches to %s" % mode)
        epub_e2e.page_at_rest(h)
        check_four_widths(widths_of(h, ENGINE_LINE_WIDTH, "engine page %s" % mode), "engine page (%s)" % mode)
    choose_family(h, "songti")
    close_reader(h)


# The engine page first: the reading serif is then loaded in the reader's own document before an EPUB's section
# frame names it, as for a reader who opened an engine book first.
TESTS = [test_import_the_books, test_engine_page_families_draw_four_widths, test_epub_page_families_draw_four_widths]
BOOKS = [("type-faces.epub", epub_book), ("type-faces.fb2", fb2_book)]


def main():
    return run_picked_book_suite(TESTS, "brelm-typefaces-e2e-", "typefaces-driver.log", BOOKS)


if __name__ == "__main__":
    sys.exit(main())
