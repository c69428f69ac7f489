#!/usr/bin/env python3
# End-to-end tests of the EPUB reader page in the real app: generated EPUB 3 (nav, Chinese and Latin chapters),
# EPUB 2 (NCX, its own style sheet), fixed-layout, script-carrying and cross-folder-linked books imported through the
# dialog stand-in and opened from the library; pages turned with keys, theme and font size changed with the same
# character kept on screen (in two pages it opens the spread), a sentence highlighted and a note added (stored and
# listed on the notes page), the books reopened at their place in scrolled and paginated flow; a screenshot of each;
# a narrow scrolled page's frames counted after a scroll.
# The books made as publishers make them (SVG and image spine items, vertical and fixed-layout books) are in
# epub_publisher_books.py; those with contents in a folder of their own, picture fallbacks, frames and obfuscated
# fonts in epub_linked_books.py. The books the page must refuse or bound are the epub_bounds_e2e suite's, which
# reads them with this module's page helpers.
import json
import sys
import threading
import time
import zipfile

import epub_count_books
import epub_linked_books
import epub_publisher_books
import xinput
from app_e2e import close_reader, import_picked_books, open_in_reader, run_picked_book_suite, visible
from pdf_e2e import web_process_rss_mb
from reader_e2e import frames_over_seconds
from screen_compare import BOOK_AREA, compare_screens, same_screen, wait_first_content
from shell_e2e import check, holds_within, wait_for

LATIN = "The quick brown fox jumps over the lazy dog while the reader turns another page of the evening."
CHINESE = "春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。"
XHTML_NS = 'xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"'


def chapter(title, paragraphs, head=""):
    body = "".join("<p>%s</p>" % p for p in paragraphs)
    return ('<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html><html %s><head><title>%s</title>%s</head>'
            '<body><h1 id="top">%s</h1>%s</body></html>' % (XHTML_NS, title, head, title, body))


def write_epub(path, title, files, spine, version="3.0", nav=None, ncx=None, layout=None, styles=None):
    manifest = "".join('<item id="%s" href="%s" media-type="application/xhtml+xml"/>' % (i, name)
                       for i, (name, _text) in zip(spine, files))
    if styles:
        manifest += '<item id="css" href="styles/book.css" media-type="text/css"/>'
    meta = '<meta property="rendition:layout">pre-paginated</meta>' if layout else ""
    if nav:
        manifest += '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
    if ncx:
        manifest += '<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>'
    opf = ('<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="%s" '
           'unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
           '<dc:identifier id="id">urn:uuid:%s</dc:identifier><dc:title>%s</dc:title><dc:language>zh</dc:language>'
           '<dc:creator>Test Author</dc:creator>%s</metadata><manifest>%s</manifest><spine%s>%s</spine></package>'
           % (version, abs(hash(title)), title, meta, manifest, ' toc="ncx"' if ncx else "",
              "".join('<itemref idref="%s"/>' % i for i in spine)))
    extra = [(name, text) for name, text in (("nav.xhtml", nav), ("toc.ncx", ncx), ("styles/book.css", styles)) if text]
    epub_zip(path, opf, list(files) + extra)


def epub_zip(path, opf, files, level=None, meta_inf=()):
    """Writes the EPUB container at `path` (a file name or a binary file object): the stored mimetype, the container
    pointing at OEBPS/content.opf, each (name, text) of `meta_inf` beside it, the package document `opf` and each
    (name, text) of `files` under OEBPS/, deflated at `level` (zlib's default when None)."""
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml",
                   '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                   '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                   '</rootfiles></container>', zipfile.ZIP_DEFLATED)
        for name, text in meta_inf:
            z.writestr("META-INF/" + name, text, zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", opf, zipfile.ZIP_DEFLATED)
        for name, text in files:
            z.writestr("OEBPS/" + name, text, zipfile.ZIP_DEFLATED, level)


def epub3(path):
    files = [("ch1.xhtml", chapter("第一章 春夜", ["%d、%s" % (i, CHINESE * 4) for i in range(60)])),
             ("ch2.xhtml", chapter("Chapter Two", ["%d. %s %s" % (i, LATIN, LATIN) for i in range(60)])),
             ("ch3.xhtml", chapter("Chapter Three", ["%d. %s" % (i, LATIN) for i in range(60)]))]
    nav = ('<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>nav</title></head><body>'
           '<nav epub:type="toc"><ol><li><a href="ch1.xhtml">第一章 春夜</a></li><li><a href="ch2.xhtml">Chapter Two'
           '</a></li><li><a href="ch3.xhtml#top">Chapter Three</a></li></ol></nav></body></html>' % XHTML_NS)
    write_epub(path, "Spring Fox", files, ["c1", "c2", "c3"], nav=nav)


def epub2(path):
    # The book's own style sheet: its headings in small capitals, which only shows when the sheet is applied.
    link = '<link rel="stylesheet" type="text/css" href="styles/book.css"/>'
    files = [("a.xhtml", chapter("Lantern One", ["%d. %s" % (i, LATIN) for i in range(50)], link)),
             ("b.xhtml", chapter("Lantern Two", ["%d. %s" % (i, LATIN) for i in range(50)], link))]
    ncx = ('<?xml version="1.0" encoding="UTF-8"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">'
           '<head/><docTitle><text>Old Lantern</text></docTitle><navMap>'
           '<navPoint id="n1" playOrder="1"><navLabel><text>Lantern One</text></navLabel><content src="a.xhtml"/></navPoint>'
           '<navPoint id="n2" playOrder="2"><navLabel><text>Lantern Two</text></navLabel><content src="b.xhtml"/></navPoint>'
           '</navMap></ncx>')
    write_epub(path, "Old Lantern", files, ["a", "b"], version="2.0", ncx=ncx,
               styles="h1 { font-variant: small-caps; text-transform: uppercase; }")


def fixed(path):
    head = '<meta name="viewport" content="width=600, height=800"/>'
    files = [("p%d.xhtml" % n, chapter("Plate %d" % n, ["Fixed page %d. %s" % (n, LATIN)], head)) for n in (1, 2)]
    nav = ('<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>nav</title></head><body><nav epub:type="toc">'
           '<ol><li><a href="p1.xhtml">Plate 1</a></li><li><a href="p2.xhtml">Plate 2</a></li></ol></nav></body></html>'
           % XHTML_NS)
    write_epub(path, "Fixed Plates", files, ["p1", "p2"], nav=nav, layout=True)


def scripted(path):
    script = ("<script>try { window.top.__bookScriptRan = true; window.top.document.title = 'SCRIPT RAN'; }"
              " catch (e) {} document.write('SCRIPT WROTE');</script>")
    text = chapter("Quiet Script", ["%d. %s" % (i, LATIN) for i in range(20)], script)
    text = text.replace("<p>0.", '<p><img src="missing.png" onerror="window.top.__bookScriptRan = true"/>0.')
    nav = ('<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>nav</title></head><body><nav epub:type="toc">'
           '<ol><li><a href="s.xhtml">Quiet Script</a></li></ol></nav></body></html>' % XHTML_NS)
    write_epub(path, "Quiet Script", [("s.xhtml", text)], ["s"], nav=nav)


def linked(path):
    # Sections in sibling folders: a link climbs out of "text/" into "notes/" and names a paragraph there.
    text = chapter("Linked Text", ['See <a href="../notes/n1.xhtml#n30">the thirtieth note</a> first.'] +
                   ["%d. %s" % (i, LATIN) for i in range(10)])
    notes = chapter("Notes", ["Note %d. %s" % (i, LATIN) for i in range(40)]).replace(
        "<p>Note 30.", '<p id="n30">Note 30.')
    nav = ('<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>nav</title></head><body><nav epub:type="toc">'
           '<ol><li><a href="text/t1.xhtml">Linked Text</a></li><li><a href="notes/n1.xhtml">Notes</a></li></ol>'
           '</nav></body></html>' % XHTML_NS)
    write_epub(path, "Linked Notes", [("text/t1.xhtml", text), ("notes/n1.xhtml", notes)], ["t1", "n1"], nav=nav)


def first_screen(path):
    # Chinese text in the reading serif, a bold heading in its 600 face, and Latin in the system's serif.
    files = [("f1.xhtml", chapter("第一章 初见", ["%d、%s %s" % (i, CHINESE * 3, LATIN) for i in range(40)]))]
    write_epub(path, "First Screen", files, ["f1"])


def slow_opening(path):
    # One long chapter: its layout keeps the page busy well past the moment its window shows.
    files = [("long.xhtml", chapter("Slow Opening", ["%d. %s" % (i, LATIN * 4) for i in range(1800)]))]
    write_epub(path, "Slow Opening", files, ["long"])


BOOKS = [("first-screen.epub", first_screen), ("spring-fox.epub", epub3), ("old-lantern.epub", epub2), ("fixed-plates.epub", fixed),
         ("quiet-script.epub", scripted), ("linked-notes.epub", linked), ("slow-opening.epub", slow_opening)]

# The first visible character's text node (40 characters from it), found as the page finds its anchor.
FIRST_VISIBLE = """
const host = document.querySelector('.epub-render-host'); if (!host) return null;
const h = host.getBoundingClientRect();
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  // A frame epub.js has not shown yet (a section still loading) is hidden: none of its text is on screen.
  if (getComputedStyle(frame).visibility === 'hidden') continue;
  const f = frame.getBoundingClientRect(); const doc = frame.contentDocument; if (!doc || !doc.body) continue;
  // One Range, moved from text to text: a Range a character stays alive until collected, and every later change of
  // the document moves all the live ones (a probe up to a long chapter's last page left the page silent a minute).
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT); const r = doc.createRange();
  const seen = (b) => { const left = f.left + b.left, top = f.top + b.top;
    return left + b.width > h.left + 1 && left < h.right - 1 && top + b.height > h.top + 1 && top < h.bottom - 1; };
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.data.trim()) continue;
    // A text none of whose box is on screen has no character there.
    r.selectNodeContents(n); if (!seen(r.getBoundingClientRect())) continue;
    if (n.parentElement.closest('script, style')) continue;
    for (let i = 0; i < n.data.length; i++) {
      if (!n.data[i].trim()) continue;
      r.setStart(n, i); r.setEnd(n, i + 1);
      const b = r.getBoundingClientRect(); if (!b.width && !b.height) continue;
      if (seen(b)) return n.data.slice(i, i + 40);
      if (f.top + b.top > h.bottom || f.left + b.left > h.right) break;
    }
  }
}
return null;
"""

# The first visible character as [paragraph index in its section, character offset in the paragraph's text node].
FIRST_VISIBLE_AT = FIRST_VISIBLE.replace(
    "return n.data.slice(i, i + 40);",
    "{ const p = n.parentElement.closest('p'); if (!p) return null; const before = doc.createRange();"
    " before.setStart(p, 0); before.setEnd(n, i);"
    " return [[...doc.querySelectorAll('p')].indexOf(p), before.toString().length]; }")

# Whether that character (arguments: paragraph index, offset) is on screen in the render host.
CHARACTER_ON_SCREEN = """
const host = document.querySelector('.epub-render-host'); if (!host) return false;
const h = host.getBoundingClientRect();
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const f = frame.getBoundingClientRect(); const doc = frame.contentDocument; if (!doc || !doc.body) continue;
  const p = doc.querySelectorAll('p')[arguments[0]]; if (!p) continue;
  let offset = arguments[1];
  const walker = doc.createTreeWalker(p, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (offset >= n.data.length) { offset -= n.data.length; continue; }
    const r = doc.createRange(); r.setStart(n, offset); r.setEnd(n, offset + 1);
    const b = r.getBoundingClientRect(); const left = f.left + b.left, top = f.top + b.top;
    return left + b.width > h.left && left < h.right && top + b.height > h.top && top < h.bottom;
  }
}
return false;
"""

# Whether a text is anywhere on screen in the render host.
ON_SCREEN = """
const wanted = arguments[0]; const host = document.querySelector('.epub-render-host'); if (!host) return false;
const h = host.getBoundingClientRect();
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  if (getComputedStyle(frame).visibility === 'hidden') continue;
  const f = frame.getBoundingClientRect(); const doc = frame.contentDocument; if (!doc || !doc.body) continue;
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const at = n.data.indexOf(wanted); if (at < 0) continue;
    const r = doc.createRange(); r.setStart(n, at); r.setEnd(n, at + 1);
    const b = r.getBoundingClientRect();
    const left = f.left + b.left, top = f.top + b.top;
    if (left + b.width > h.left && left < h.right && top + b.height > h.top && top < h.bottom) return true;
  }
}
return false;
"""

# Selects the first sentence of the first visible paragraph whose text starts with arguments[0] (a number and a
# dot) and opens the context menu at it; answers the selected text.
SELECT_AND_MENU = """
const host = document.querySelector('.epub-render-host');
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; if (!doc) continue;
  const p = [...doc.querySelectorAll('p')].find(e => e.textContent.startsWith(arguments[0])); if (!p) continue;
  const text = p.firstChild; const end = text.data.indexOf('.', arguments[0].length) + 1;
  const r = doc.createRange(); r.setStart(text, 0); r.setEnd(text, end);
  doc.getSelection().removeAllRanges(); doc.getSelection().addRange(r);
  const f = frame.getBoundingClientRect(); const b = r.getClientRects()[0];
  host.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,
    clientX: f.left + b.left + 4, clientY: f.top + b.top + b.height / 2}));
  return r.toString();
}
return null;
"""


def select_sentence(h, start):
    """Selects the paragraph sentence that begins with `start` and asks for the context menu; answers its text."""
    return h.in_window("reader").run("return (function () {" + SELECT_AND_MENU + "}).apply(null, arguments);", start)


def open_latin_chapter(h):
    """Scrolled reading of the three-chapter EPUB, opened through the contents at its Latin chapter."""
    window = h.in_window("reader")
    set_mode(h, "scrolled")
    open_contents(h)
    check(wait_for(lambda: window.run("return " + TOC_ROWS + ".length;") == 3, 5), "the contents list three chapters")
    window.run("[..." + TOC_ROWS + "][1].click();")
    check(wait_for(lambda: on_screen(h, "0. The quick"), 8), "the contents open the Latin chapter")
    return window


# Whether the reader's page is still moving: a page change or restore under way, or a transition or page-turn
# motion running (the controls sliding, a turn's slide).
MOVING = """
const gutter = document.querySelector('.epub-page-gutter');
return !gutter || gutter.dataset.navigating !== 'false' || document.getAnimations().some(a =>
  a.playState === 'running' && a.effect && a.effect.getComputedTiming().endTime !== Infinity);
"""


def settled(h, seconds=10):
    """Waits until the page is no longer moving (MOVING) and its first visible character has stayed the same for
    half a second (a new layout is done); answers that character."""
    last, since, end = None, time.time(), time.time() + seconds
    while time.time() < end:
        now = first_visible(h)
        if now != last or h.in_window("reader").run(MOVING):
            last, since = now, time.time()
        elif now is not None and time.time() - since >= 0.5:
            return now
        time.sleep(0.1)
    return last


def font_size_reached(h, size, seconds=5):
    """Whether the shown section is set at `size` px within `seconds` (the page applies a size change 90 ms after the
    last click, then lays out again: `settled` waits for that)."""
    return wait_for(lambda: h.in_window("reader").run(
        "const f = document.querySelector('.epub-render-host iframe');"
        " return !!f && getComputedStyle(f.contentDocument.body).fontSize;") == "%dpx" % size, seconds)


def font_size(h):
    return int(h.in_window("reader").run("return document.querySelector('.reader-font-size-value').textContent;"))


def page_at_rest(h):
    """Whether the reader window's page, frames and all, comes to rest (screen_steps' SETTLED) within 10 s."""
    from screen_steps import settle  # screen_steps reads this suite's books: imported once both are loaded
    return settle(h, "reader", quiet=0.5, bound=10.0)


def saves_at_rest(h, publication, seconds=10):
    """Whether the page's save queue comes to rest: the saved place unchanged for two of its longest holds (it
    writes a relocation at most 1 s after it), within `seconds`. Not a comparison with the location bar: a place
    the layout makes (a re-flow after the controls go or a face arrives) is shown but rightly not saved."""
    last, since = [None], [time.time()]

    def quiet():
        now = h.invoke("main", "get_publication_content", {"publicationId": publication["id"]})["value"]["progress"]
        if now != last[0]:
            last[0], since[0] = now, time.time()
        return now is not None and time.time() - since[0] >= 2.0
    return wait_for(quiet, seconds)


def set_mode(h, mode, settle=10):
    """Picks a reading mode ("scrolled", "single", "double") in the toolbar's selector and waits for the layout
    (`settle`: how long the first visible text may take to rest; a page of pictures alone has none)."""
    window = h.in_window("reader")
    # A new mode renders the book again 90 ms after the choice, into a new container in the render host: the one
    # shown before is marked (a property of the test's, not an attribute the page would see) so its going tells.
    changed = window.run(
        "const s = document.querySelector('.reader-mode-select select'); if (s.value === arguments[0]) return false;"
        " const shown = document.querySelector('.epub-render-host').firstElementChild;"
        " if (shown) shown.__e2eBefore = 1;"
        " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[0]);"
        " s.dispatchEvent(new Event('change', {bubbles: true})); return true;", mode)
    if changed:
        check(wait_for(lambda: window.run(
            "const shown = document.querySelector('.epub-render-host').firstElementChild;"
            " return !!shown && !shown.__e2eBefore && !!shown.querySelector('iframe');"), 10),
            "the book is rendered again in %s mode" % mode)
    settled(h, settle)


def open_contents(h):
    """Opens the contents drawer unless it is open already (its state is kept between books)."""
    h.in_window("reader").run("if (!document.querySelector('.reader-toc-drawer'))"
                              " document.querySelector('.ebook-toolbar button[aria-label=\"目录\"]').click();")


TOC_ROWS = "document.querySelectorAll('.reader-toc-drawer .toc-row')"
LARGER = "document.querySelector('.reader-font-size button:last-of-type')"


def reader_ready(h):
    return h.in_window("reader").run(
        "const p = document.querySelector('.epub-reader');"
        " return !!p && p.dataset.busy === 'false' && !document.querySelector('.reader-opening')"
        " && document.querySelectorAll('.epub-render-host iframe').length > 0;")


def first_visible(h):
    return h.in_window("reader").run("return (() => {" + FIRST_VISIBLE + "})();")


def first_visible_at(h):
    return h.in_window("reader").run("return (() => {" + FIRST_VISIBLE_AT + "})();")


def character_on_screen(h, at):
    return h.in_window("reader").run("return (function () {" + CHARACTER_ON_SCREEN + "}).apply(null, arguments);",
                                     at[0], at[1])


def on_screen(h, text):
    return h.in_window("reader").run("return (function () {" + ON_SCREEN + "}).apply(null, arguments);", text)


def by_title(h):
    return {p["title"]: p for p in h.invoke("main", "list_publications")["value"]}


# How far the reading area stands from the page's top and bottom edges.
BANDS = ("const page = document.querySelector('.epub-reader').getBoundingClientRect();"
         " const area = document.querySelector('.epub-reader .reading-workspace').getBoundingClientRect();"
         " return {above: area.top - page.top, below: page.bottom - area.bottom};")


def click_page(h):
    """A plain click in the middle of the page, as the page's pointer handling sees one."""
    h.in_window("reader").run(
        "const host = document.querySelector('.epub-render-host'); const r = host.getBoundingClientRect();"
        " const at = {bubbles: true, cancelable: true, button: 0, detail: 1,"
        " clientX: r.left + r.width / 2, clientY: r.top + r.height / 2};"
        " host.dispatchEvent(new MouseEvent('mousedown', at)); window.dispatchEvent(new MouseEvent('mouseup', at));")


def open_book(h, publication):
    open_in_reader(h, publication, reader_ready, "EPUB page", 25)
    check(wait_for(lambda: first_visible(h) is not None, 10), "%s shows its text" % publication["title"])


def press(h, key):
    h.in_window("reader").run("window.dispatchEvent(new KeyboardEvent('keydown', {key: arguments[0], bubbles: true}));",
                              key)


def place_on_screen(h):
    """The first visible text with its paragraph and offset: the text alone comes again on a later page of a book that
    repeats a sentence, where a line starts at the same point of it."""
    return first_visible(h), first_visible_at(h)


def key_turns(h, key, seconds=5, may_stay=False):
    """Presses `key` and answers whether the first visible character then moved. A look after it sees the turn done,
    and a press after it does not queue behind one still pending (which would move the view after the test looked).
    `may_stay`: a press that may rightly move nothing (a loop pressing on until what it looks for shows, which stops
    at the book's end), waited for `seconds` exactly rather than the patient bound of a step's check."""
    before = place_on_screen(h)
    press(h, key)
    moved = lambda: first_visible(h) is not None and place_on_screen(h) != before  # noqa: E731
    return holds_within(moved, seconds) if may_stay else wait_for(moved, seconds)


def saved_locator(h, publication):
    progress = h.invoke("main", "get_publication_content", {"publicationId": publication["id"]})["value"]["progress"]
    return json.loads((progress or {}).get("locatorJson") or "{}")


def test_import_the_books(h):
    formats = sorted(p["format"] for p in import_picked_books(h, len(BOOKS)))
    check(formats == ["EPUB"] * len(BOOKS), "every book is imported as an EPUB: %r" % formats)


# The first two rows of the library grid: how far the second row starts below the tallest card of the first.
LIBRARY_ROWS = r"""
const cells = [...document.querySelectorAll('.library-cell')];
const tops = [...new Set(cells.map(c => Math.round(c.getBoundingClientRect().top)))].sort((a, b) => a - b);
if (tops.length < 2) return null;
const first = cells.filter(c => Math.round(c.getBoundingClientRect().top) === tops[0]);
const bottom = Math.max(...first.map(c => c.querySelector('.book-card').getBoundingClientRect().bottom));
return {gap: Math.round(tops[1] - bottom), pitch: tops[1] - tops[0], card: Math.round(bottom - tops[0])};
"""


def test_library_rows_sit_under_their_cards(h):
    # The books came in behind the window's back: a sync change makes it read its library again.
    main = h.in_window("main")
    check(h.invoke("main", "e2e_broadcast", {"event": "reader-sync-changed", "payload": None})["ok"], "broadcast")
    books = len(h.invoke("main", "list_publications")["value"])
    rail = "return [...document.querySelectorAll('.app-rail .rail-count')].map(c => Number(c.textContent));"
    check(wait_for(lambda: (main.run(rail) or [0])[0] == books, 15), "the rail counts the %d books: %r"
          % (books, main.run(rail)))
    check(wait_for(lambda: main.run(LIBRARY_ROWS), 15), "the library shows two rows of books: %r cells"
          % main.run("return document.querySelectorAll('.library-cell').length;"))
    rows = main.run(LIBRARY_ROWS)
    check(10 <= rows["gap"] <= 45, "a row starts a gap's width below the cards above it: %r" % rows)
    h.screenshot("main", "screenshot-epub-library-rows.png")


def test_the_first_screen_keeps_its_face_and_place(h):
    # The suite's first open, on a reader page that has not yet set text in the reading serif: the screen at the
    # first content and the one once the page has come to rest show the same text at the same place (no face
    # arriving late, no jump). At rest: its pages counted (the count places the location again) and then no face
    # loading, no picture pending, no animation and nothing drawn changing for half a second (SETTLED).
    book = by_title(h)["First Screen"]
    asked = time.time() * 1000
    check(h.invoke("main", "open_reader_window", {"publicationId": book["id"]})["ok"], "open First Screen")
    check(wait_first_content(h, asked, 25) is not None, "First Screen shows its first content")
    first = h.screenshot("reader", "screenshot-epub-first-screen.png")
    area = h.in_window("reader").run(BOOK_AREA)
    check(wait_for(lambda: "/" in (h.in_window("reader").run(
        "const p = document.querySelector('.reader-location-bar .progress-page'); return p && p.textContent;") or ""),
        15), "the pages of First Screen are counted")
    check(page_at_rest(h), "the page comes to rest")
    later = h.screenshot("reader", "screenshot-epub-first-screen-2s.png")
    check(on_screen(h, "第一章 初见"), "the chapter shows")
    compared = compare_screens(h.in_window("main"), first, later, area)
    check(compared["ink"] > 1000, "the first screenshot shows text: %r" % compared)
    check(same_screen(compared), "the first screen neither moves nor changes face: %r" % compared)
    h.in_window("reader").run("document.querySelector('style[data-first-screen-mask]')?.remove();")
    close_reader(h)


def test_epub3_reads_restyles_notes_and_reopens(h):
    book = by_title(h)["Spring Fox"]
    open_book(h, book)
    window = h.in_window("reader")
    check(on_screen(h, "春眠不觉晓"), "the Chinese chapter shows")
    check(wait_for(lambda: window.run(
        "const f = document.querySelector('.epub-render-host iframe');"
        " return [...f.contentDocument.fonts].some(face => face.family.replace(/\"/g, '') === 'Brelm Serif SC'"
        " && face.status === 'loaded');"), 10), "the chapter is set in the reading serif")
    # Paginated two-page reading, so keys turn pages.
    set_mode(h, "single")
    check(key_turns(h, "PageDown"), "PageDown turns the page")
    check(key_turns(h, "PageDown"), "a second PageDown turns on")
    settled(h)
    anchor = first_visible_at(h)
    h.screenshot("reader", "screenshot-epub3-paper.png")
    font = font_size(h)
    window.run("document.querySelector('.reader-theme-swatches [data-theme=dark]').click();")
    for _ in range(3):
        window.run(LARGER + ".click();")
    check(font_size_reached(h, font + 3), "the font size reaches the section")
    settled(h)
    check(wait_for(lambda: character_on_screen(h, anchor), 5),
          "after the theme and font change the character at %r stays on screen (now %r)"
          % (anchor, first_visible_at(h)))
    body_colour = window.run("const f = document.querySelector('.epub-render-host iframe');"
                             " return getComputedStyle(f.contentDocument.body).backgroundColor;")
    check(body_colour == "rgb(32, 35, 33)", "the dark theme reaches the section: %r" % body_colour)
    h.screenshot("reader", "screenshot-epub3-dark.png")

    # Highlight the first sentence of the Latin chapter, then add a note to another one.
    window = open_latin_chapter(h)
    check(wait_for(lambda: window.run("return [..." + TOC_ROWS + "].findIndex(r => r.dataset.active === 'true');")
                   == 1, 5), "the opened chapter is the active contents entry")
    settled(h)
    quote = select_sentence(h, "1. ")
    check(quote and quote.startswith("1. The quick"), "a sentence is selected: %r" % quote)
    check(wait_for(lambda: window.run("return !!document.querySelector('.reader-selection-menu');"), 5),
          "the context menu opens the selection menu")
    window.run("document.querySelector('.reader-selection-menu .annotation-color-button').click();")
    check(wait_for(lambda: window.run("return !!document.querySelector('[class*=brelm-epub-highlight-]');"), 8),
          "the highlight is drawn")
    quote2 = select_sentence(h, "3. ")
    check(quote2, "a second sentence is selected")
    check(wait_for(lambda: window.run("return !!document.querySelector('.reader-selection-menu');"), 5),
          "the selection menu opens again")
    check(window.run("return [...document.querySelectorAll('.reader-selection-menu [role=menuitem]')]"
                     ".map(b => b.textContent);") == ["全文搜索", "添加笔记"],
          "the selection menu offers the book search and a note")
    window.run("[...document.querySelectorAll('.reader-selection-menu [role=menuitem]')].pop().click();")
    check(wait_for(lambda: window.run("return !!document.querySelector('.reader-note-dialog textarea');"), 5),
          "the note editor opens")
    window.run("const area = document.querySelector('.reader-note-dialog textarea');"
               " Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, '狐狸的笔记');"
               " area.dispatchEvent(new Event('input', {bubbles: true}));"
               " document.querySelector('.reader-note-dialog button[type=submit]').click();")
    check(wait_for(lambda: not window.run("return !!document.querySelector('.reader-note-dialog');"), 8),
          "the note is saved")
    notes = h.invoke("main", "list_reader_notes", {"publicationId": book["id"]})
    check(notes["ok"] and len(notes["value"]) == 2, "two notes are stored: %r" % notes)
    kinds = sorted(n["annotationKind"] for n in notes["value"])
    check(kinds == ["highlight", "note"], "a highlight and a note: %r" % kinds)
    for note in notes["value"]:
        locator = json.loads(note["locatorJson"])
        check(str(locator.get("cfi", "")).startswith("epubcfi("), "the note carries its CFI: %r" % locator)
        check(locator.get("chapterTitle") == "Chapter Two", "the note is filed under its chapter: %r" % locator)
    listed = h.invoke("main", "list_reader_notes", {})
    check(listed["ok"] and any(n.get("noteText") == "狐狸的笔记" for n in listed["value"]),
          "the note is listed among all notes: %r" % listed)
    h.screenshot("reader", "screenshot-epub3-notes.png")
    # Both are listed on the notes page of the library window. The books were imported behind the window's back;
    # brought to the front, as a click on it would, the window reads its library again and the rail counts them.
    main = h.in_window("main")
    check(h.invoke("main", "plugin:window|set_focus")["ok"], "focus the library window")
    books = len([p for p in h.invoke("main", "list_publications")["value"] if p.get("kind") == "ebook"])
    rail = "return [...document.querySelectorAll('.app-rail .rail-count')].map(c => Number(c.textContent));"
    check(wait_for(lambda: main.run(rail)[0] == books and main.run(rail)[2] == books, 10),
          "the rail counts the %d books of the library: %r" % (books, main.run(rail)))
    main.run("[...document.querySelectorAll('.app-rail button, nav button, aside button')]"
             ".find(b => b.textContent.trim() === '读书笔记').click();")
    check(wait_for(lambda: h.in_window("main").run(
        "const page = document.querySelector('.reader-notes-page'); const text = page ? page.innerText : '';"
        " return text.includes('狐狸的笔记') && text.includes(arguments[0]);", quote[:20]), 10),
        "the notes page lists the note and the highlight")
    places = h.in_window("main").run("return document.querySelector('.reader-notes-page').innerText;")
    check("Chapter Two" in places and "正文" not in places, "the notes page names their chapter: %r" % places[:400])
    h.screenshot("main", "screenshot-epub3-notes-page.png")

    # Reopen at the same place.
    place = settled(h)
    # The host stores the position in its own locator form ("kind" names the format there).
    check(wait_for(lambda: (saved_locator(h, book).get("format") or saved_locator(h, book).get("kind")) == "epub" and
                   str(saved_locator(h, book).get("cfi", "")).startswith("epubcfi("), 10),
          "the EPUB position is saved: %r" % saved_locator(h, book))
    check(saves_at_rest(h, book), "the saves come to rest: %r" % saved_locator(h, book))
    close_reader(h)
    open_book(h, book)
    check(wait_for(lambda: on_screen(h, place[:10]), 10),
          "the book reopens at the same place: %r, was %r" % (first_visible(h), place))
    check(wait_for(lambda: h.in_window("reader").run(
        "return !!document.querySelector('[class*=brelm-epub-highlight-]');"), 8), "the highlight is drawn again")
    close_reader(h)


def test_epub2_with_ncx_opens_and_turns(h):
    book = by_title(h)["Old Lantern"]
    open_book(h, book)
    window = h.in_window("reader")
    set_mode(h, "single")
    check(wait_for(lambda: on_screen(h, "Lantern One"), 8), "the first chapter shows")
    first = first_visible(h)
    press(h, "ArrowRight")
    check(wait_for(lambda: first_visible(h) not in (None, first), 5), "ArrowRight turns the page")
    # A click on the page hides the toolbar and the location bar: the reading area takes their room, and the page
    # keeps its first character as they go and come back.
    turned = first_visible_at(h)
    for hidden in ("true", "false"):
        click_page(h)
        check(wait_for(lambda: window.run("return document.querySelector('.epub-reader').dataset.controlsHidden;")
                       == hidden, 3), "a click on the page toggles the controls (hidden: %s)" % hidden)
        settled(h)
        if hidden == "true":
            bands = window.run(BANDS)
            check(abs(bands["above"]) < 1 and abs(bands["below"]) < 1, "no empty band is left: %r" % bands)
        check(wait_for(lambda: character_on_screen(h, turned), 5),
              "the page keeps %r on screen as the controls toggle (now %r)" % (turned, first_visible_at(h)))
    open_contents(h)
    check(wait_for(lambda: window.run("return [..." + TOC_ROWS + "].map(b => b.textContent).join('|');")
                   == "Lantern One|Lantern Two", 5), "the NCX gives the contents")
    check(window.run("const f = document.querySelector('.epub-render-host iframe');"
                     " return getComputedStyle(f.contentDocument.querySelector('h1')).textTransform;") == "uppercase",
          "the book's own style sheet applies")
    # Two pages side by side: after a font change the anchored character opens a left-hand page.
    set_mode(h, "double")
    check(key_turns(h, "PageDown"), "PageDown turns the spread")
    settled(h)
    anchor = first_visible_at(h)
    font = font_size(h)
    for _ in range(2):
        window.run(LARGER + ".click();")
    check(font_size_reached(h, font + 2), "the font size reaches the section")
    settled(h)
    check(wait_for(lambda: character_on_screen(h, anchor), 5),
          "in two pages the character at %r stays on screen (now %r)" % (anchor, first_visible_at(h)))
    check(first_visible_at(h) == anchor, "the anchored character opens the spread: %r, was %r"
          % (first_visible_at(h), anchor))
    h.screenshot("reader", "screenshot-epub2.png")
    # One page at a time, a few pages on, then closed and opened again: the same character is on screen.
    set_mode(h, "single")
    for _ in range(3):
        check(key_turns(h, "PageDown"), "PageDown turns on")
    settled(h)
    place = first_visible_at(h)
    check(wait_for(lambda: saved_locator(h, book).get("progression", 0) > 0.05, 10),
          "the paginated position is saved: %r" % saved_locator(h, book))
    check(saves_at_rest(h, book), "the saves come to rest: %r" % saved_locator(h, book))
    close_reader(h)
    open_book(h, book)
    check(wait_for(lambda: character_on_screen(h, place), 10),
          "the book reopens on the page of %r (now %r)" % (place, first_visible_at(h)))
    close_reader(h)


# Where the heading reading arguments[0] stands in the render host: "left" or "right" half, else null.
HEADING_SIDE = """
const host = document.querySelector('.epub-render-host').getBoundingClientRect();
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const heading = [...frame.contentDocument.querySelectorAll('h1')].find(e => e.textContent === arguments[0]);
  if (!heading) continue;
  const r = frame.contentDocument.createRange(); r.selectNodeContents(heading);
  const b = r.getClientRects()[0]; if (!b) return null;
  const left = frame.getBoundingClientRect().left + b.left;
  if (left < host.left || left >= host.right) return null;
  return left < host.left + host.width / 2 ? 'left' : 'right';
}
return null;
"""


def test_a_contents_entry_opening_its_section_starts_the_left_hand_page(h):
    # Two pages side by side: the entry of Chapter Three points at its first heading, which already opens the
    # section; the spread shows it on the left-hand page, no blank page before it, also once a font change was
    # anchored there and the reader turned away and back.
    book = by_title(h)["Spring Fox"]
    open_book(h, book)
    window = h.in_window("reader")
    set_mode(h, "double")
    open_contents(h)
    check(wait_for(lambda: window.run("return " + TOC_ROWS + ".length;") == 3, 5), "the contents list three chapters")
    for step in ("opened", "after a font change", "after turns"):
        if step == "after a font change":
            font = font_size(h)
            window.run(LARGER + ".click();")
            check(font_size_reached(h, font + 1), "the font size reaches the section")
            settled(h)
        elif step == "after turns":
            for key in ("PageDown", "PageUp"):
                settled(h)
                check(key_turns(h, key), "%s turns the spread" % key)
        window.run("[..." + TOC_ROWS + "][2].click();")
        side = lambda: window.run("return (function () {" + HEADING_SIDE + "}).apply(null, arguments);",
                                  "Chapter Three")
        check(wait_for(lambda: side() == "left", 8),
              "%s, Chapter Three opens the left-hand page (its heading: %r)" % (step, side()))
    h.screenshot("reader", "screenshot-epub-contents-two-pages.png")
    window.run("document.querySelector('.reader-font-size button:first-of-type').click();")
    check(font_size_reached(h, font), "the font size is back at %d" % font)
    close_reader(h)


def test_fixed_layout_opens_without_font_changes(h):
    book = by_title(h)["Fixed Plates"]
    open_book(h, book)
    window = h.in_window("reader")
    check(on_screen(h, "Fixed page 1"), "the first plate shows")
    check(window.run("return document.querySelector('.epub-reader').dataset.fixedLayout === 'true'"
                     " && " + LARGER + ".disabled"
                     " && document.querySelector('.reader-font-families').disabled;"), "font changes are disabled")
    check(wait_for(lambda: window.run("return document.querySelector('.reader-location-bar .progress-page').textContent;")
                   == "第 1 / 2 页", 10), "the place is counted (by plate when the book has no locations), worded as"
                   " every book page words it: %r"
          % window.run("return document.querySelector('.reader-location-bar .progress-page').textContent;"))
    h.screenshot("reader", "screenshot-epub-fixed.png")
    close_reader(h)


def test_book_script_never_runs(h):
    book = by_title(h)["Quiet Script"]
    open_book(h, book)
    window = h.in_window("reader")
    check(on_screen(h, "0. The quick"), "the book's text shows")
    # A script would have run by the time the page is at rest (its frames loaded, the missing picture failed).
    check(page_at_rest(h), "the page comes to rest")
    ran = window.run("return window.__bookScriptRan === true || document.title === 'SCRIPT RAN'"
                     " || [...document.querySelectorAll('.epub-render-host iframe')]"
                     ".some(f => (f.contentDocument.body.textContent || '').includes('SCRIPT WROTE'));")
    check(not ran, "no script of the book ran")
    sandbox = window.run("return [...document.querySelectorAll('.epub-render-host iframe')].map(f => f.sandbox.value);")
    check(sandbox and all("allow-scripts" not in s for s in sandbox), "the frames are sandboxed: %r" % sandbox)
    h.screenshot("reader", "screenshot-epub-script.png")
    close_reader(h)


def test_link_to_a_sibling_folder(h):
    book = by_title(h)["Linked Notes"]
    open_book(h, book)
    window = h.in_window("reader")
    check(wait_for(lambda: on_screen(h, "See "), 8), "the first section shows")
    check(not on_screen(h, "Note 30."), "the linked note is not on screen yet")
    clicked = window.run(
        "const host = document.querySelector('.epub-render-host');"
        " for (const frame of host.querySelectorAll('iframe')) {"
        "   const a = frame.contentDocument && frame.contentDocument.querySelector('a[href]'); if (!a) continue;"
        "   const f = frame.getBoundingClientRect(); const r = a.getClientRects()[0];"
        "   const x = f.left + r.left + r.width / 2, y = f.top + r.top + r.height / 2;"
        "   for (const type of ['mousedown', 'mouseup'])"
        "     host.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true, clientX: x, clientY: y,"
        "       button: 0, buttons: type === 'mousedown' ? 1 : 0, detail: 1}));"
        "   return true; }"
        " return false;")
    check(clicked, "the link is clicked")
    check(wait_for(lambda: on_screen(h, "Note 30."), 8), "the link opens the note in the sibling folder")
    h.screenshot("reader", "screenshot-epub-link.png")
    close_reader(h)


def test_a_scrolled_page_draws_its_scroll_and_then_nothing(h):
    open_book(h, by_title(h)["Spring Fox"])
    window = h.in_window("reader")
    was = h.invoke("reader", "plugin:window|inner_size")["value"]
    # Narrow, the toolbar keeps the clock for screen readers only: what is drawn is the scroll's alone.
    h.invoke("reader", "plugin:window|set_size", {"width": 1100, "height": 800})
    check(wait_for(lambda: window.run("return innerWidth;") == 1100, 3), "the reader window is 1,100 px wide")
    set_mode(h, "scrolled")
    check(window.run("return document.hasFocus();"), "the reader window has the focus, so its clock runs")
    x = xinput.window(h, "reader")
    touch = lambda: x.key("shift")  # noqa: E731
    check(wait_for(lambda: frames_over_seconds(h, window, 1, touch) == 0, 15), "the scrolled page comes to rest")
    # A scroll bar shown for the scroll would fade out over some three seconds, a frame drawn each time.
    scrolled = window.run("const c = document.querySelector('.epub-render-host .epub-container');"
                          " c.scrollTop += 200; return c.scrollTop;")
    check(scrolled > 0, "the container scrolls: %r" % scrolled)
    drawn = frames_over_seconds(h, window, 6, touch)
    check(drawn <= 12, "over six seconds after a scroll the scrolled page drew %d frames" % drawn)
    h.invoke("reader", "plugin:window|set_size", was)
    close_reader(h)


# Set in the reader's page before an open: as soon as its window shows, the page minimises it, as the title bar's
# button would at the first moment a user could press it, and notes whether its book had shown by then.
MINIMISE_AS_IT_SHOWS = """
window.__minimisedBeforeBook = null;
const onVisible = () => {
  if (document.visibilityState !== 'visible') return;
  document.removeEventListener('visibilitychange', onVisible);
  window.__minimisedBeforeBook = !document.querySelector('.epub-reader[data-busy="false"]');
  window.__BRELM_HOST__.invoke('plugin:window|minimize', {});
};
document.addEventListener('visibilitychange', onVisible);
"""


def test_a_book_opened_as_its_window_is_minimised_opens_and_shows_when_restored(h):
    # The web view gives a hidden page no animation frames: a page that waited for them to report its first content
    # held the opening until the window came back, and the reader window took the book for one that hangs.
    minimised_first = lambda: h.in_window("reader").run("return window.__minimisedBeforeBook;")  # noqa: E731
    # The long chapter is still being laid out as its window shows; the small books stand in should it not be.
    for title in ("Slow Opening", "Old Lantern", "Quiet Script", "Spring Fox"):
        h.in_window("reader").run(MINIMISE_AS_IT_SHOWS)
        opened = h.invoke("main", "open_reader_window", {"publicationId": by_title(h)[title]["id"]})
        check(opened["ok"], "open %s: %r" % (title, opened))
        check(wait_for(lambda: visible(h, "reader") is True, 15), "the reader window shows %s" % title)
        # A page replaced since (after a heavy book) has no such script, and its book comes to no harm.
        wait_for(lambda: minimised_first() is not None or reader_ready(h), 15)
        if minimised_first():
            break
        h.invoke("reader", "plugin:window|show")
        close_reader(h)  # this book showed before its window could be minimised: another one is opened
    check(minimised_first(), "a book was still opening as its window was minimised")
    check(wait_for(lambda: h.invoke("reader", "plugin:window|is_minimized")["value"] is True, 10),
          "the reader window is minimised")
    shown = lambda: h.in_window("reader").run("return document.body.innerText.slice(0, 200);")  # noqa: E731
    check(wait_for(lambda: reader_ready(h), 25), "%s opens while its window is minimised: %r" % (title, shown()))
    check(h.in_window("reader").run("return document.visibilityState;") == "hidden", "the page was hidden all along")
    check(h.invoke("reader", "plugin:window|show")["ok"], "the window is shown again")
    check(wait_for(lambda: h.in_window("reader").run("return document.visibilityState;") == "visible", 10),
          "the page shows")
    check(wait_for(lambda: first_visible(h) is not None, 10), "%s shows its text" % title)
    close_reader(h)


class PeakMemory:
    """Samples the largest web process of the run five times a second while in use; `peak` is the most seen (MB)."""

    def __init__(self, home):
        self.home, self.peak, self.done = home, web_process_rss_mb(home, largest=True), threading.Event()
        self.before = self.peak

    def __enter__(self):
        def sample():
            while not self.done.wait(0.2):
                self.peak = max(self.peak, web_process_rss_mb(self.home, largest=True))
        self.thread = threading.Thread(target=sample, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        self.thread.join()


TESTS = [test_import_the_books, test_library_rows_sit_under_their_cards, test_the_first_screen_keeps_its_face_and_place,
         test_epub3_reads_restyles_notes_and_reopens, test_epub2_with_ncx_opens_and_turns,
         test_a_contents_entry_opening_its_section_starts_the_left_hand_page,
         test_fixed_layout_opens_without_font_changes, test_book_script_never_runs, test_link_to_a_sibling_folder,
         test_a_scrolled_page_draws_its_scroll_and_then_nothing,
         test_a_book_opened_as_its_window_is_minimised_opens_and_shows_when_restored]


# Books as publishers make them (epub_publisher_books.py), read with this suite's helpers.
epub_publisher_books.bind(sys.modules[__name__])
BOOKS += epub_publisher_books.BOOKS
TESTS += epub_publisher_books.TESTS
epub_linked_books.bind(sys.modules[__name__])
BOOKS += epub_linked_books.BOOKS
TESTS += epub_linked_books.TESTS
# The page count made off the page against the page's own (epub_count_books.py), last: it opens the books again.
epub_count_books.bind(sys.modules[__name__])
BOOKS += epub_count_books.BOOKS
TESTS += epub_count_books.TESTS


def main():
    return run_picked_book_suite(TESTS, "brelm-epub-e2e-", "epub-driver.log", BOOKS)


if __name__ == "__main__":
    sys.exit(main())
