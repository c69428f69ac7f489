#!/usr/bin/env python3
# End-to-end tests driven by real X input (xinput.py: xdotool under Xvfb), as a person's mouse and keyboard drive
# the app: text selected by a press and drag and highlighted from the menu a right click opens, in an EPUB (both
# flows, also by the keyboard's menu key) and in an engine book; a right click and a drag on a PDF page open
# nothing; a library card's menu; pages turned by the wheel and by keys; Chinese typed into the library's search
# box through the X keyboard map. A screenshot of each.
import sys

import epub_e2e
import xinput
from app_e2e import close_reader, import_picked_books, open_in_reader, run_picked_book_suite
from pdf_e2e import open_pdf, pdf_page, pdf_writer
from screen_compare import BOOK_AREA, compare_screens
from reader_e2e import FIRST_VISIBLE_LINE, engine_at_rest, fb2_book, reader_ready as engine_ready, write_bytes
from shell_e2e import check, wait_for

MENU = "return !!document.querySelector('.reader-selection-menu');"

# The page coordinates of the first sentence of the EPUB paragraph that starts with arguments[0]: where a drag over
# its first line starts and ends, and its text.
EPUB_SENTENCE = """
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; if (!doc) continue;
  const p = [...doc.querySelectorAll('p')].find(e => e.textContent.startsWith(arguments[0])); if (!p) continue;
  const text = p.firstChild; const end = text.data.indexOf(' ', arguments[0].length + 12);
  const r = doc.createRange(); r.setStart(text, 0); r.setEnd(text, end);
  const f = frame.getBoundingClientRect(); const b = r.getClientRects()[0];
  if (!b) continue;
  const y = f.top + b.top + b.height / 2;
  return {from: [f.left + b.left + 1, y], to: [f.left + b.right - 1, y], text: r.toString()};
}
return null;
"""

EPUB_SELECTED = ("return [...document.querySelectorAll('.epub-render-host iframe')]"
                 ".map(f => f.contentDocument && f.contentDocument.getSelection().toString()).filter(Boolean).join('|');")

# The opening ("12. ") of the numbered paragraphs wholly inside the render host, the one at index arguments[0].
EPUB_NUMBERED_ON_PAGE = """
const host = document.querySelector('.epub-render-host').getBoundingClientRect(); let skip = arguments[0];
for (const f of document.querySelectorAll('.epub-render-host iframe')) {
  const fr = f.getBoundingClientRect();
  for (const p of f.contentDocument.querySelectorAll('p')) {
    const b = p.getBoundingClientRect();
    if (fr.left + b.left >= host.left && fr.left + b.right <= host.right && fr.top + b.top >= host.top
        && fr.top + b.top + 40 <= host.bottom && /^\\d+\\. /.test(p.textContent) && skip-- === 0)
      return p.textContent.match(/^\\d+\\. /)[0];
  }
}
return null;
"""

# The engine page: where a drag over the first words of the first whole line holding arguments[0] starts and ends.
ENGINE_WORDS = """
const view = document.querySelector('[data-narvok-viewport-scroller]').getBoundingClientRect();
const line = [...document.querySelectorAll('[data-narvok-line-index]')].find(e => {
  const r = e.getBoundingClientRect(); return e.textContent.includes(arguments[0]) && r.height > 0
    && r.top >= view.top && r.bottom <= view.bottom && r.left >= view.left && r.right <= view.right; });
if (!line) return null;
const node = document.createTreeWalker(line, NodeFilter.SHOW_TEXT).nextNode();
const at = node.data.indexOf(arguments[0]);
const range = document.createRange(); range.setStart(node, at); range.setEnd(node, at + arguments[0].length);
const b = range.getClientRects()[0]; const y = b.top + b.height / 2;
return {from: [b.left + 1, y], to: [b.right - 1, y]};
"""

ENGINE_FIRST_LINE = "return (() => {" + FIRST_VISIBLE_LINE + "})();"

# Counts the events named arguments[0] the page and its frames see from now on (window.__e2eSeen[name]).
WATCH_EVENT = """
const name = arguments[0];
const seen = window.__e2eSeen = window.__e2eSeen || {};
seen[name] = 0;
const frames = [...document.querySelectorAll('iframe')].map(f => f.contentWindow).filter(Boolean);
for (const w of [window, ...frames]) {
  w.__e2eWatched = w.__e2eWatched || {};
  if (w.__e2eWatched[name]) continue;
  w.__e2eWatched[name] = true;
  w.addEventListener(name, () => { seen[name] += 1; }, true);
}
"""


def stored_notes(h, publication):
    notes = h.invoke("main", "list_reader_notes", {"publicationId": publication["id"]})
    check(notes["ok"], "list_reader_notes answers: %r" % notes)
    return notes["value"]


def by_format(h, fmt):
    return next(p for p in h.invoke("main", "list_publications")["value"] if p["format"] == fmt)


def reader(h):
    return h.in_window("reader")


def menu_open(h):
    return reader(h).run(MENU)


def watch(h, event):
    reader(h).run("(function () {" + WATCH_EVENT + "}).apply(null, arguments);", event)


def opens_no_menu(h, event, count, what):
    """After a gesture watched with `watch(h, event)`: the page saw `count` of those events and came to rest since,
    with no selection menu open."""
    check(wait_for(lambda: reader(h).run("return window.__e2eSeen[arguments[0]];", event) >= count, 5),
          "the page sees the %s of %s" % (event, what))
    epub_e2e.page_at_rest(h)
    check(not menu_open(h), "%s opens no menu" % what)


def highlight_from_menu(h, x):
    """Chooses the first colour of the open selection menu with the real pointer."""
    check(wait_for(lambda: menu_open(h), 5), "the app's selection menu is open")
    x.click_element(".reader-selection-menu .annotation-color-button")
    check(wait_for(lambda: not menu_open(h), 5), "the menu closes once a colour is chosen")


def numbered_on_page(h, index):
    """The opening of the `index`-th numbered paragraph on the EPUB page (each use takes a paragraph of its own, as a
    selection over a highlight opens that highlight's menu)."""
    return reader(h).run("return (function () {" + EPUB_NUMBERED_ON_PAGE + "}).apply(null, arguments);", index)


def select_epub_sentence(h, x, start):
    at = reader(h).run("return (function () {" + EPUB_SENTENCE + "}).apply(null, arguments);", start)
    check(at, "a sentence starting %r on screen" % start)
    watch(h, "mouseup")
    x.drag(at["from"][0], at["from"][1], at["to"][0], at["to"][1])
    check(wait_for(lambda: reader(h).run(EPUB_SELECTED).startswith(start), 3),
          "the drag selects %r in the section frame: %r" % (at["text"], reader(h).run(EPUB_SELECTED)))
    # The selection's end with the left button opens nothing of its own.
    opens_no_menu(h, "mouseup", 1, "a selection made with the left button, by itself,")
    return at


def test_import_the_books(h):
    listed = import_picked_books(h, len(BOOKS))
    check(len(listed) == len(BOOKS), "the library lists every book: %r" % listed)


def test_epub_selection_right_click_opens_the_menu_and_highlights(h):
    book = by_format(h, "EPUB")
    epub_e2e.open_book(h, book)
    epub_e2e.open_latin_chapter(h)
    epub_e2e.settled(h)
    x = xinput.window(h, "reader")
    for index, flow in enumerate(("scrolled", "single")):
        if flow != "scrolled":
            epub_e2e.set_mode(h, flow)
            check(epub_e2e.page_at_rest(h), "the %s page comes to rest" % flow)
        start = numbered_on_page(h, index)
        check(start, "a numbered paragraph on the %s page" % flow)
        before = len(stored_notes(h, book))
        at = select_epub_sentence(h, x, start)
        x.right_click((at["from"][0] + at["to"][0]) / 2, at["from"][1])
        check(wait_for(lambda: menu_open(h), 5), "a real right click on the selection opens the app's menu (%s)"
              % flow)
        h.screenshot("reader", "screenshot-real-epub-menu-%s.png" % flow)
        quote = reader(h).run("return document.querySelector('.reader-selection-quote').textContent;")
        check(at["text"][:12] in quote, "the menu quotes the selection: %r" % quote)
        # The colour is chosen with the real pointer too: a native menu left open would hold the pointer.
        highlight_from_menu(h, x)
        check(wait_for(lambda: len(stored_notes(h, book)) == before + 1, 5), "the highlight is stored (%s)" % flow)
        check(wait_for(lambda: reader(h).run(
            "return !!document.querySelector('[class*=brelm-epub-highlight-]');"), 10),
            "the highlight is drawn (%s)" % flow)


def test_epub_menu_key_long_press_and_empty_right_click(h):
    x = xinput.window(h, "reader")
    start = numbered_on_page(h, 2)
    check(start, "another numbered paragraph on the page")
    at = select_epub_sentence(h, x, start)
    x.key("Menu")
    check(wait_for(lambda: menu_open(h), 5), "the keyboard's menu key opens the selection menu")
    quote = reader(h).run("return document.querySelector('.reader-selection-quote').textContent;")
    check(at["text"][:8] in quote, "the menu key's menu quotes the selection: %r" % quote)
    x.key("Escape")
    check(wait_for(lambda: not menu_open(h), 5), "Escape closes the menu")
    # A long press of the left button selects nothing and opens no menu; a right click on the margin, without a
    # selection, opens nothing either, and the pointer stays free (the next click reaches the page).
    watch(h, "mouseup")
    x.click(at["to"][0], at["from"][1])
    x.long_press(at["to"][0], at["from"][1], 1.2)
    opens_no_menu(h, "mouseup", 2, "a long press")
    host = reader(h).run("const r = document.querySelector('.epub-render-host').getBoundingClientRect();"
                         " return [r.left + 6, r.bottom - 6];")
    reader(h).run("for (const f of document.querySelectorAll('.epub-render-host iframe'))"
                  " f.contentDocument.getSelection().removeAllRanges();")
    watch(h, "contextmenu")
    x.right_click(*host)
    opens_no_menu(h, "contextmenu", 1, "a right click without a selection")
    h.screenshot("reader", "screenshot-real-epub-after-gestures.png")


def epub_place(h):
    """The page's place: the first visible characters and the location bar (the chapter's paragraphs repeat, so two
    pages can start with the same words)."""
    return (epub_e2e.first_visible(h),
            reader(h).run("return document.querySelector('.reader-location-bar').textContent;"))


def test_epub_pages_turn_by_wheel_and_keys(h):
    x = xinput.window(h, "reader")
    mid = x.element_center(".epub-render-host")
    for gesture, act in (("the Right key", lambda: x.key("Right")), ("Page Down", lambda: x.key("Next")),
                         ("a wheel click down", lambda: x.wheel(mid[0], mid[1], 1)),
                         ("the Left key", lambda: x.key("Left")), ("Page Up", lambda: x.key("Prior")),
                         ("a wheel click up", lambda: x.wheel(mid[0], mid[1], -1))):
        epub_e2e.settled(h)
        before = epub_place(h)
        act()
        check(wait_for(lambda: epub_place(h)[0] is not None and epub_place(h) != before, 5),
              "%s turns the EPUB page (still %r)" % (gesture, before))
    h.screenshot("reader", "screenshot-real-epub-turned.png")
    # After the turns, a real click on a contents entry lands on that chapter's text, on screen.
    epub_e2e.open_contents(h)
    check(wait_for(lambda: reader(h).run("return " + epub_e2e.TOC_ROWS + ".length;") == 3, 5), "the contents are open")
    x.click_element(".toc-row:nth-child(2)")
    check(wait_for(lambda: "Chapter Two" in epub_place(h)[1], 5), "the location bar names Chapter Two")
    shown = epub_e2e.settled(h)
    check(shown is not None and shown.startswith("Chapter Two"),
          "the click on Chapter Two shows its opening on the page: %r" % (shown,))
    shot = h.screenshot("reader", "screenshot-real-epub-contents-click.png")
    area = reader(h).run(BOOK_AREA)
    ink = compare_screens(reader(h), shot, shot, area)["ink"]
    check(ink > 1000, "the screenshot after the contents click shows text on the page (ink %r)" % ink)
    close_reader(h)


def test_engine_book_selection_and_highlight(h):
    book = by_format(h, "FB2")
    open_in_reader(h, book, engine_ready, "engine page")
    engine_at_rest(h)
    x = xinput.window(h, "reader")
    words = "The quick brown fox"
    at = reader(h).run("return (function () {" + ENGINE_WORDS + "}).apply(null, arguments);", words)
    check(at, "a whole line with %r on screen" % words)
    x.drag(at["from"][0], at["from"][1], at["to"][0], at["to"][1])
    check(wait_for(lambda: words[:10] in (reader(h).run("return getSelection().toString();") or ""), 3),
          "the drag selects the words: %r" % reader(h).run("return getSelection().toString();"))
    x.right_click((at["from"][0] + at["to"][0]) / 2, at["from"][1])
    check(wait_for(lambda: menu_open(h), 5), "a real right click on the engine page's selection opens the menu")
    h.screenshot("reader", "screenshot-real-engine-menu.png")
    highlight_from_menu(h, x)
    check(wait_for(lambda: any(n["annotationKind"] == "highlight" for n in stored_notes(h, book)), 5),
          "the engine book's highlight is stored")
    # Paginated, keys and the wheel turn its pages.
    reader(h).run("const s = document.querySelector('.reader-mode-select select');"
                  " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'single');"
                  " s.dispatchEvent(new Event('change', {bubbles: true}));")
    check(wait_for(lambda: reader(h).run("return !!document.querySelector('[data-flow=\"paginated\"]');"), 5),
          "the engine page turns to single pages")
    engine_at_rest(h)
    mid = x.element_center("[data-narvok-viewport-scroller]")
    for gesture, act in (("Page Down", lambda: x.key("Next")), ("a wheel click down", lambda: x.wheel(*mid, 1)),
                         ("the Left key", lambda: x.key("Left"))):
        before = engine_at_rest(h)
        act()
        check(wait_for(lambda: reader(h).run(ENGINE_FIRST_LINE) not in (None, before), 5),
              "%s turns the engine page (still %r)" % (gesture, before))
    engine_at_rest(h)
    close_reader(h)


def test_pdf_right_click_and_drag_open_nothing(h):
    open_pdf(h, by_format(h, "PDF"))
    x = xinput.window(h, "reader")
    mid = x.element_center("canvas[aria-label^=\"PDF page\"]")
    watch(h, "contextmenu")
    x.drag(mid[0] - 100, mid[1], mid[0] + 100, mid[1])
    x.right_click(*mid)
    opens_no_menu(h, "contextmenu", 1, "a drag and a right click on a PDF page")
    # The pointer is still free: a real click on the page reaches it and toggles the controls.
    hidden = lambda: reader(h).run("return document.querySelector('.pdf-reader-page').dataset.controlsHidden;")
    was = hidden()
    x.click(*mid)
    check(wait_for(lambda: hidden() != was, 5),
          "after the right click a real click still reaches the page (no menu holds the pointer)")
    h.screenshot("reader", "screenshot-real-pdf.png")
    before = pdf_page(h)["page"]
    x.key("Next")
    check(wait_for(lambda: (pdf_page(h) or {}).get("page") == before + 1, 5), "Page Down turns the PDF page")
    close_reader(h)


def test_library_card_menu_and_chinese_search(h):
    x = xinput.window(h, "main")
    x.right_click(*x.element_center(".book-card"))
    check(wait_for(lambda: h.in_window("main").run(
        "return !!document.querySelector('[data-testid=library-context-menu]');"), 5),
        "a real right click on a card opens its menu")
    h.screenshot("main", "screenshot-real-card-menu.png")
    x.click(*x.element_center(".library-search input"))
    check(wait_for(lambda: not h.in_window("main").run(
        "return !!document.querySelector('[data-testid=library-context-menu]');"), 5),
        "a press outside closes the card menu")
    x.type_text("山河")
    check(wait_for(lambda: h.in_window("main").run("return document.querySelector('.library-search input').value;")
                   == "山河", 5),
          "Chinese typed through the X keyboard map reaches the search box: %r"
          % h.in_window("main").run("return document.querySelector('.library-search input').value;"))
    titles = lambda: h.in_window("main").run(
        "return [...document.querySelectorAll('.book-card .book-card-title')].map(e => e.textContent);")
    check(wait_for(lambda: titles() == ["山河入梦"], 5), "the search shows the one Chinese title: %r" % titles())
    h.screenshot("main", "screenshot-real-chinese-search.png")


TESTS = [test_import_the_books, test_epub_selection_right_click_opens_the_menu_and_highlights,
         test_epub_menu_key_long_press_and_empty_right_click, test_epub_pages_turn_by_wheel_and_keys,
         test_engine_book_selection_and_highlight, test_pdf_right_click_and_drag_open_nothing,
         test_library_card_menu_and_chinese_search]


BOOKS = [("spring-fox.epub", epub_e2e.epub3), ("fox-tales.fb2", write_bytes(lambda: fb2_book("Fox Tales"))),
         ("three-pages.pdf", pdf_writer(3, "three-pages")),
         ("山河入梦.txt", write_bytes(lambda: ("第一章 山河\n\n" + "山河入梦，林晚舟。\n" * 40).encode("utf-8")))]


def main():
    if not xinput.available():
        print("FAIL xdotool is missing: scripts/install-deps installs it")
        return 1
    return run_picked_book_suite(TESTS, "brelm-real-input-e2e-", "real-input-driver.log", BOOKS)


if __name__ == "__main__":
    sys.exit(main())
