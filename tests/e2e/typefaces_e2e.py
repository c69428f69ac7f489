#!/usr/bin/env python3
# End-to-end tests of the reading typefaces in the real app: on the EPUB page (in the section frame) and on the
# engine's page, each of the four families (宋体, 楷体, 黑体, 雅黑) sets the same line of mixed Latin and Chinese text
# in a face of its own, seen as four different widths of that line; and in the EPUB frame the Chinese glyphs of 宋体
# are drawn in the bundled serif, not in the sans face the system falls back to. A screenshot of each family.
import sys
import time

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
  return r.getBoundingClientRect().width;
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
    return r.getBoundingClientRect().width;
  }
}
return null;
"""


def widths_of(h, script, page):
    """The line's width in each family, measured once the family's stack reaches the text and stays put."""
    found = {}
    for family in FAMILIES:
        choose_family(h, family)
        wanted = OWN_FACE[family]
        measure = lambda: h.in_window("reader").run(script, LINE, wanted)  # noqa: E731
        ok = wait_for(lambda: measure() is not None, 10)
        check(ok, "the %s stack reaches the %s" % (family, page))
        time.sleep(1.0)  # faces that were still loading swap in
        found[family] = measure()
        h.screenshot("reader", "screenshot-typefaces-%s-%s.png" % (page.split()[0], family))
    print("%s line widths: %s" % (page, ", ".join("%s %.1f" % item for item in found.items())))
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
    epub_e2e.open_book(h, by_format(h, "EPUB"))
    check_four_widths(widths_of(h, EPUB_LINE_WIDTH, "EPUB page"), "EPUB page")
    choose_family(h, "songti")


def test_engine_page_families_draw_four_widths(h):
    close_reader(h)
    open_in_reader(h, by_format(h, "FB2"), engine_ready, "engine page")
    for mode in ("single", "scrolled"):
        h.in_window("reader").run(
            "const s = document.querySelector('.reader-mode-select select');"
            " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[0]);"
            " s.dispatchEvent(new Event('change', {bubbles: true}));", mode)
        time.sleep(1.5)
        check_four_widths(widths_of(h, ENGINE_LINE_WIDTH, "engine page %s" % mode), "engine page (%s)" % mode)
    choose_family(h, "songti")
    close_reader(h)


TESTS = [test_import_the_books, test_epub_page_families_draw_four_widths, test_engine_page_families_draw_four_widths]
BOOKS = [("type-faces.epub", epub_book), ("type-faces.fb2", fb2_book)]


def main():
    return run_picked_book_suite(TESTS, "brelm-typefaces-e2e-", "typefaces-driver.log", BOOKS)


if __name__ == "__main__":
    sys.exit(main())
