#!/usr/bin/env python3
# End-to-end tests of in-book search in the real app: a generated FB2 (engine page), PDF (pdf.js page) and EPUB
# (EPUB page) imported through the dialog stand-in; in each, a word searched from the drawer, the third match
# shown and found marked on screen, and a new query typed while a search runs (the older one ends silently and the
# list holds the newer one's matches); a screenshot of each drawer and of each marked match.
import sys

from app_e2e import close_reader, import_picked_books, open_in_reader, run_picked_book_suite
import epub_e2e
from epub_e2e import XHTML_NS, chapter, write_epub
from pdf_e2e import pages_at_rest, pdf_from_pages
import reader_e2e
from reader_e2e import engine_at_rest, write_bytes
from screen_steps import settle
from shell_e2e import check, wait_for

FILLER = "The quick brown fox jumps over the lazy dog while the reader turns another page of the evening. "
WORD = "lantern"


def fb2_book():
    """Three chapters of forty paragraphs; the word stands in paragraphs 8, 20 and 32 of each, numbered."""
    def paragraph(c, p):
        text = FILLER * 3
        if p in (8, 20, 32):
            text = FILLER + "A Lantern number %d.%d glows here. " % (c, p) + FILLER
        return "<p>%d.%d %s</p>" % (c, p, text)
    sections = "".join('<section id="c%d"><title><p>Chapter %d</p></title>%s</section>'
                       % (c, c, "".join(paragraph(c, p) for p in range(40))) for c in range(1, 4))
    return ('<?xml version="1.0" encoding="UTF-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">'
            "<description><title-info><book-title>Search Lanterns</book-title><lang>en</lang></title-info>"
            "</description><body>%s</body></FictionBook>" % sections).encode("utf-8")


def pdf_book(pages=5):
    """A PDF of Letter pages, the word once on each page (in capitals on page 2), filler lines around it."""
    streams = []
    for n in range(pages):
        lines = [b"BT /F1 12 Tf 72 %d Td (Filler line %d of page %d runs on.) Tj ET" % (700 - 16 * i, i + 1, n + 1)
                 for i in range(12)]
        word = b"LANTERN" if n == 1 else b"lantern"
        lines.append(b"BT /F1 14 Tf 72 %d Td (The %s number %d shines.) Tj ET" % (480 - 20 * n, word, n + 1))
        streams.append(lines)
    return pdf_from_pages(streams)


def epub_book(path):
    def paragraphs(c):
        return ["%d.%d %s" % (c, i, ("A lantern number %d.%d glows. " % (c, i) + FILLER) if i in (12, 40) else FILLER * 2)
                for i in range(50)]
    files = [("ch%d.xhtml" % c, chapter("Chapter %d" % c, paragraphs(c))) for c in (1, 2, 3)]
    nav = ('<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>nav</title></head><body><nav epub:type="toc">'
           '<ol>%s</ol></nav></body></html>'
           % (XHTML_NS, "".join('<li><a href="ch%d.xhtml">Chapter %d</a></li>' % (c, c) for c in (1, 2, 3))))
    write_epub(path, "Search Lanterns EPUB", files, ["c1", "c2", "c3"], nav=nav)


BOOKS = [("search-lanterns.fb2", write_bytes(fb2_book)), ("search-lanterns.pdf", write_bytes(pdf_book)),
         ("search-lanterns.epub", epub_book)]

# Opens the drawer from the toolbar's search button, found by its label in any of the three languages.
OPEN_DRAWER = (
    "if (document.querySelector('.book-search-drawer')) return true;"
    " const labels = ['\u641c\u7d22', '\u641c\u5c0b', 'Search'];"
    " const b = [...document.querySelectorAll('header button')].find(e => labels.includes(e.getAttribute('aria-label')));"
    " if (!b) return false; b.click(); return true;")

# Types a query into the drawer's field as a user would and presses its search button.
TYPE_AND_SUBMIT = (
    "const input = document.querySelector('.book-search-field input'); if (!input) return false;"
    " const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
    " const search = q => { set.call(input, q); input.dispatchEvent(new Event('input', {bubbles: true}));"
    "   input.form.requestSubmit(); };"
    " for (const q of arguments) search(q);"
    " return !!document.querySelector('.book-search-status');")

DRAWER_STATE = (
    "const d = document.querySelector('.book-search-drawer'); if (!d) return null;"
    " return {running: !!d.querySelector('.book-search-status'),"
    "  error: (d.querySelector('.book-search-error') || {}).textContent || '',"
    "  empty: !!d.querySelector('.book-search-empty'),"
    "  results: [...d.querySelectorAll('.book-search-result')].map(b => b.textContent)};")


def drawer(h):
    return h.in_window("reader").run(DRAWER_STATE) or {}


def open_book(h, fmt, ready, what):
    publication = next(p for p in h.invoke("main", "list_publications")["value"] if p["format"] == fmt)
    open_in_reader(h, publication, ready, what, 30)


def search_word(h, fmt, expected):
    window = h.in_window("reader")
    check(wait_for(lambda: window.run(OPEN_DRAWER), 10), "the %s page's toolbar opens the search drawer" % fmt)
    check(wait_for(lambda: window.run("return !!document.querySelector('.book-search-field input');"), 5),
          "the drawer shows its field")
    window.run(TYPE_AND_SUBMIT, WORD.upper())
    check(wait_for(lambda: not drawer(h).get("running") and len(drawer(h).get("results", [])) == expected, 20),
          "the capitalised query finds the %d matches of the %s: %r" % (expected, fmt, drawer(h)))
    results = drawer(h)["results"]
    check(all(WORD in r.lower() for r in results), "every excerpt holds the word: %r" % results)
    settle(h, "reader")
    h.screenshot("reader", "screenshot-search-%s-drawer.png" % fmt.lower())
    return results


def new_query_while_running(h, fmt, second, expected):
    window = h.in_window("reader")
    # The first query's search is still running when the second is typed and searched.
    window.run(TYPE_AND_SUBMIT, WORD, second)
    check(wait_for(lambda: not drawer(h).get("running") and drawer(h).get("results"), 20),
          "the newer query's search ends: %r" % drawer(h))
    state = drawer(h)
    check(not state["error"], "the cancelled search shows no error: %r" % state)
    check(len(state["results"]) == expected and all(second.lower() in r.lower() for r in state["results"]),
          "the list holds the newer query's matches only: %r" % state)


def show_third(h):
    h.in_window("reader").run("document.querySelectorAll('.book-search-result')[2].click();")


# What the page shows when a match is not found marked: its frames (with the highlights each has), the render
# host's box and the shown result, so that a failure says which step of showing the match did not happen.
SHOWN_STATE = """
const frames = [...document.querySelectorAll('.epub-render-host iframe')].map(f => {
  const w = f.contentWindow, d = f.contentDocument;
  return {src: (d && d.location && d.location.href || '').split('/').pop(),
    highlights: w && w.CSS && w.CSS.highlights ? [...w.CSS.highlights.keys()] : null,
    styled: !!(d && d.querySelector('style[data-brelm-search-target]')),
    rect: JSON.stringify(f.getBoundingClientRect())};
});
return {frames: frames, pageHighlights: CSS.highlights ? [...CSS.highlights.keys()] : null,
  rendererMarks: document.querySelectorAll('.brelm-epub-search-target').length,
  shown: (document.querySelector('.book-search-result[aria-current]') || {}).textContent};
"""


def third_match_marked(h, fmt, count, third, marked_script):
    """Searches the open book for the word, checks that the third of its `count` results is the one at `third`,
    shows it and waits until `marked_script` finds its mark on screen; answers what the script found."""
    window = h.in_window("reader")
    results = search_word(h, fmt, count)
    check(third in results[2], "the third match is the one in paragraph %s: %r" % (third, results[2]))
    show_third(h)
    check(wait_for(lambda: (window.run(marked_script) or {}).get("onScreen"), 15),
          "the third match is marked on screen: %r (the page: %r)"
          % (window.run(marked_script), window.run(SHOWN_STATE)))
    return window.run(marked_script)


# The engine page: the CSS highlight of the match, inside the render host, in the paragraph of the third match.
FB2_MARKED = """
const h = CSS.highlights.get('brelm-narvok-search-target'); if (!h) return null;
const r = [...h][0]; if (!r) return null;
const rect = r.getBoundingClientRect(), box = document.querySelector('.narvok-render-host').getBoundingClientRect();
const line = r.startContainer.parentElement.closest('[data-block-id]');
const block = [...document.querySelectorAll('[data-block-id]')].filter(e => e.dataset.blockId === line.dataset.blockId)
  .map(e => e.textContent).join('');
return {text: r.toString(), block: block,
  onScreen: rect.width > 0 && rect.top >= box.top - 1 && rect.bottom <= box.bottom + 1
    && rect.left >= box.left - 1 && rect.right <= box.right + 1,
  marked: !!document.querySelector('[data-mark-ids~="brelm-search-target"]')};
"""


def test_import_the_books(h):
    formats = sorted(p["format"] for p in import_picked_books(h, len(BOOKS)))
    check(formats == ["EPUB", "FB2", "PDF"], "the three books are imported: %r" % formats)


def test_fb2_search_jump_and_new_query(h):
    open_book(h, "FB2", reader_e2e.reader_ready, "engine page")
    window = h.in_window("reader")
    marked = third_match_marked(h, "FB2", 9, "1.32", FB2_MARKED)
    check(marked["text"].lower() == WORD and marked["marked"], "the marked text is the word: %r" % marked)
    check("number 1.32" in marked["block"], "the marked word is the third match's: %r" % marked["block"][:200])
    settle(h, "reader")
    h.screenshot("reader", "screenshot-search-fb2-third-match.png")
    # Scrolled reading shows a window of the book: a match in the last chapter lies outside it until the jump.
    window.run("document.querySelectorAll('.book-search-result')[7].click();")
    check(wait_for(lambda: "number 3.20" in ((window.run(FB2_MARKED) or {}).get("block") or "")
                   and window.run(FB2_MARKED)["onScreen"], 15),
          "the eighth match, beyond the shown window, is marked on screen: %r" % window.run(FB2_MARKED))
    check(window.run(FB2_MARKED)["marked"], "the eighth match's lines carry the search mark")
    new_query_while_running(h, "FB2", "Number 2.20", 1)
    # In single-page flow the view turns pages until the match is on the shown page.
    window.run("const s = document.querySelector('.reader-mode-select select');"
               " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'single');"
               " s.dispatchEvent(new Event('change', {bubbles: true}));")
    check(wait_for(lambda: window.run("return document.querySelector('.narvok-page-gutter').dataset.flow"
                                      " === 'paginated';"), 10), "the page switches to single pages")
    engine_at_rest(h)
    window.run(TYPE_AND_SUBMIT, WORD)
    check(wait_for(lambda: len(drawer(h).get("results", [])) == 9, 20), "the word is found again: %r" % drawer(h))
    window.run("document.querySelectorAll('.book-search-result')[7].click();")
    check(wait_for(lambda: (window.run(FB2_MARKED) or {}).get("onScreen"), 15),
          "the eighth match is marked on the shown page: %r" % window.run(FB2_MARKED))
    check("number 3.20" in window.run(FB2_MARKED)["block"], "the marked word is the eighth match's")
    settle(h, "reader")
    h.screenshot("reader", "screenshot-search-fb2-paginated-match.png")
    close_reader(h)


def test_pdf_search_jump_and_new_query(h):
    ready = lambda h: h.in_window("reader").run(  # noqa: E731
        "const p = document.querySelector('.pdf-reader-page');"
        " return !!p && p.dataset.busy === 'false' && !document.querySelector('.reader-opening');")
    open_book(h, "PDF", ready, "pdf.js page")
    window = h.in_window("reader")
    results = search_word(h, "PDF", 5)
    check("number 3" in results[2], "the third match is on page 3: %r" % results[2])
    show_third(h)
    marked = ("const v = document.querySelector('[data-testid=pdf-scroll-view], [data-testid=pdf-page-view]');"
              " const m = document.querySelector('.pdf-page-box[data-page-index=\"2\"] .pdf-page-highlight');"
              " if (!v || !m) return false; const r = m.getBoundingClientRect(), b = v.getBoundingClientRect();"
              " return r.width > 0 && r.height > 0 && r.top >= b.top && r.bottom <= b.bottom;")
    check(wait_for(lambda: window.run(marked), 15), "the match on page 3 is marked on screen")
    check(window.run("return document.querySelectorAll('.pdf-page-highlight').length;") >= 1, "one highlight is drawn")
    pages_at_rest(h)
    h.screenshot("reader", "screenshot-search-pdf-third-match.png")
    new_query_while_running(h, "PDF", "number 4 shines", 1)
    close_reader(h)


# The EPUB page: the CSS highlight of a section document, inside the render host.
EPUB_MARKED = """
for (const f of document.querySelectorAll('.epub-render-host iframe')) {
  const w = f.contentWindow; const h = w && w.CSS && w.CSS.highlights && w.CSS.highlights.get('brelm-search-target');
  if (!h) continue;
  const r = [...h][0]; if (!r) continue;
  // A frame epub.js has not shown yet (or a section held ahead) is laid out but not seen.
  const seen = getComputedStyle(f).visibility !== 'hidden' && getComputedStyle(f.parentElement).visibility !== 'hidden';
  const fr = f.getBoundingClientRect(), rr = r.getBoundingClientRect();
  const box = document.querySelector('.epub-render-host').getBoundingClientRect();
  const left = fr.left + rr.left, top = fr.top + rr.top;
  return {text: r.toString(), paragraph: r.startContainer.parentElement.textContent.slice(0, 40),
    styled: !!f.contentDocument.querySelector('style[data-brelm-search-target]'),
    onScreen: seen && rr.width > 0 && left >= box.left - 1 && left + rr.width <= box.right + 1
      && top >= box.top - 1 && top + rr.height <= box.bottom + 1};
}
return null;
"""


def test_epub_search_jump_and_new_query(h):
    open_book(h, "EPUB", epub_e2e.reader_ready, "EPUB page")
    marked = third_match_marked(h, "EPUB", 6, "2.12", EPUB_MARKED)
    check(marked["text"].lower() == WORD and marked["styled"], "the marked text is the word: %r" % marked)
    check(marked["paragraph"].startswith("2.12"), "the marked word is the third match's: %r" % marked)
    settle(h, "reader")
    h.screenshot("reader", "screenshot-search-epub-third-match.png")
    new_query_while_running(h, "EPUB", "number 3.40", 1)
    window = h.in_window("reader")
    heading = "return (document.querySelector('.book-search-heading') || {}).textContent || '';"
    # A chapter's heading stands in its head's title as well: it is one match, where it can be shown.
    window.run(TYPE_AND_SUBMIT, "Chapter 2")
    check(wait_for(lambda: not drawer(h).get("running") and len(drawer(h).get("results", [])) == 1, 20),
          "the heading is listed once: %r" % drawer(h))
    check(window.run(heading) == "1 个结果", "one match is counted as it is: %r" % window.run(heading))
    # The filler's word is on every page: the first batch stops at 100 and says that more may follow.
    window.run(TYPE_AND_SUBMIT, "quick")
    check(wait_for(lambda: not drawer(h).get("running") and len(drawer(h).get("results", [])) == 100, 20),
          "the first batch holds 100 matches: %r" % len(drawer(h).get("results", [])))
    check(window.run(heading) == "前 100 个结果，后面可能还有", "a full batch says more may follow: %r"
          % window.run(heading))
    h.screenshot("reader", "screenshot-search-epub-first-batch.png")
    close_reader(h)


TESTS = [test_import_the_books, test_fb2_search_jump_and_new_query, test_pdf_search_jump_and_new_query,
         test_epub_search_jump_and_new_query]


def main():
    return run_picked_book_suite(TESTS, "brelm-search-e2e-", "search-driver.log", BOOKS)


if __name__ == "__main__":
    sys.exit(main())
