#!/usr/bin/env python3
# End-to-end tests of reading books in the real app: generated FB2, MOBI, AZW3 and GB18030 TXT books imported through
# the dialog stand-in, each opened from the library on the engine's reader page (its text, not the placeholder), a
# page turned with a key, the reader closed and the book reopened at the same place; then, in the FB2, a contents
# jump, a font change that keeps the place, a highlight and a tagged note (stored, drawn, on the notes page) and the
# continuous scrolled book read to its end. A screenshot of each step. A settled page draws only its session
# clock's seconds, nothing where the toolbar keeps the clock for screen readers, and nothing seconds after a scroll.
# Last, a long TXT book's content reaches the page without the host holding copies of its whole text beyond its
# cache's and the answer's own, and large chunks of a book file reach the page byte for byte.
import hashlib
import json
import os
import struct
import sys

from app_e2e import app_pids, import_picked_books, open_in_reader, run_picked_book_suite, visible
from shell_e2e import check, wait_for
from waits import steady
from webdriver import process_state
import xinput

SENTENCE = "The quick brown fox jumps over the lazy dog while the reader turns another page of the evening. "
CHINESE = "春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。"


def fb2_book(title):
    sections = "".join(
        '<section id="c%d"><title><p>Chapter %d</p></title>%s</section>'
        % (c, c, "".join("<p>%d.%d %s</p>" % (c, p, SENTENCE * 3) for p in range(40)))
        for c in range(1, 4))
    return ('<?xml version="1.0" encoding="UTF-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">'
            "<description><title-info><book-title>%s</book-title><lang>en</lang></title-info></description>"
            "<body>%s</body></FictionBook>" % (title, sections)).encode("utf-8")


def mobi_book(title):
    """A MOBI 6 book of three chapters cut by page breaks."""
    return mobi_file(title, "<html><body>" + "".join(
        "<h2>Chapter %d</h2>%s<mbp:pagebreak/>" % (c, "".join("<p>%d.%d %s</p>" % (c, p, SENTENCE * 3)
                                                                 for p in range(40)))
        for c in range(1, 4)) + "</body></html>")


def mobi_file(title, html):
    """A MOBI 6 file of `html` in uncompressed 4 KiB text records with a title in its EXTH header."""
    text = html.encode("utf-8")
    records = [text[i:i + 4096] for i in range(0, len(text), 4096)]
    name = title.encode("utf-8")
    exth_entry = struct.pack(">II", 503, 8 + len(name)) + name
    exth = b"EXTH" + struct.pack(">II", 12 + len(exth_entry), 1) + exth_entry
    mobi = bytearray(264)
    mobi[0:4] = b"MOBI"
    struct.pack_into(">IIII", mobi, 4, 264, 2, 65001, 4242)
    struct.pack_into(">I", mobi, 20, 6)
    head = bytearray(16) + mobi
    struct.pack_into(">HHIHHH", head, 0, 1, 0, len(text), len(records), 4096, 0)
    for offset in (108, 112, 192, 244, 248, 252, 260):
        struct.pack_into(">I", head, offset, 0xFFFFFFFF)
    struct.pack_into(">I", head, 116, 0)
    struct.pack_into(">I", head, 128, 0x50)
    struct.pack_into(">II", head, 84, len(head) + len(exth), len(name))
    record0 = bytes(head) + exth + name + b"\0\0"
    all_records = [record0] + records
    pdb = bytearray(78)
    pdb[0:len(b"Generated")] = b"Generated"
    pdb[60:68] = b"BOOKMOBI"
    struct.pack_into(">H", pdb, 76, len(all_records))
    position = 78 + 8 * len(all_records) + 2
    entries = b""
    for i, record in enumerate(all_records):
        entries += struct.pack(">IBBH", position, 0, 0, i)
        position += len(record)
    return bytes(pdb) + entries + b"\0\0" + b"".join(all_records)


def txt_book():
    chapters = "".join("第%s章 春夜\n\n%s\n" % (n, "\n".join(CHINESE * 6 for _ in range(40))) for n in "一二三")
    return chapters.encode("gb18030")


BOOKS = [
    ("Fox Tales", "fox-tales.fb2", lambda: fb2_book("Fox Tales")),
    ("Mobi Nights", "mobi-nights.mobi", lambda: mobi_book("Mobi Nights")),
    # The engine opens a Kindle file from its MOBI 6 part when it has no KF8 part, as here.
    ("Kindle Days", "kindle-days.azw3", lambda: mobi_book("Kindle Days")),
    ("spring-night", "spring-night.txt", txt_book),
]

FIRST_VISIBLE_LINE = (
    "const s = document.querySelector('[data-narvok-viewport-scroller]'); if (!s) return null;"
    " const top = s.getBoundingClientRect().top;"
    " const lines = [...document.querySelectorAll('[data-narvok-line-index]')]"
    "   .filter(e => e.textContent.trim() && e.getBoundingClientRect().bottom > top + 1);"
    " lines.sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top"
    "   || a.getBoundingClientRect().left - b.getBoundingClientRect().left);"
    " return lines.length ? lines[0].textContent.trim() : null;")


# The engine page's first visible line, or null while the page is busy or moving (a turn's motion or a transition
# running).
LINE_AT_REST = (
    "const p = document.querySelector('.narvok-reader-page');"
    " if (!p || p.dataset.busy !== 'false' || document.getAnimations().some(a => a.playState === 'running'"
    "   && a.effect && a.effect.getComputedTiming().endTime !== Infinity)) return null;"
    " return (() => {" + FIRST_VISIBLE_LINE + "})();")


def engine_at_rest(h, seconds=10):
    """The engine page's first visible line once the page has come to rest: not moving, the line the same for half
    a second (a turn, a scroll or a new layout done)."""
    return steady(lambda: h.in_window("reader").run(LINE_AT_REST), seconds)


def reader_ready(h):
    return h.in_window("reader").run(
        "const p = document.querySelector('.narvok-reader-page');"
        " return !!p && p.dataset.busy === 'false' && !document.querySelector('.reader-opening')"
        " && document.querySelectorAll('[data-narvok-line-index]').length > 0;")


# How the opening screen looks in the first frame after the page reported its first content: the text is drawn by
# then, so nothing of the screen may stand over it (a fade would leave it under a veil for a fifth of a second).
WATCH_OPENING_LEAVE = """
if (window.__openingLeaves) { window.__openingLeaves.length = 0; return; }
const leaves = window.__openingLeaves = [];
new MutationObserver((records) => {
  for (const record of records) {
    const screen = record.target;
    if (screen.dataset.leaving !== 'true') continue;
    requestAnimationFrame(() => {
      const style = getComputedStyle(screen);
      leaves.push({opacity: Number(style.opacity), visibility: style.visibility, connected: screen.isConnected});
    });
  }
}).observe(document.body, {subtree: true, attributes: true, attributeFilter: ['data-leaving']});
"""


def open_book(h, publication):
    h.in_window("reader").run(WATCH_OPENING_LEAVE)
    open_in_reader(h, publication, reader_ready, "engine page")
    leaves = h.in_window("reader").run("return window.__openingLeaves;")
    check(leaves and all(not s["connected"] or s["visibility"] == "hidden" or s["opacity"] == 0 for s in leaves),
          "the opening screen leaves %s's first screen legible at once: %r" % (publication["format"], leaves))


def test_import_the_books(h):
    listed = import_picked_books(h, len(BOOKS))
    check(len(listed) == len(BOOKS), "the library lists every book: %r" % listed)


def test_each_book_opens_turns_and_comes_back_to_its_place(h):
    listed = h.invoke("main", "list_publications")["value"]
    by_format = {p["format"]: p for p in listed}
    for fmt in ("FB2", "MOBI", "AZW3", "TXT"):
        check(fmt in by_format, "a %s book was imported: %r" % (fmt, sorted(by_format)))
        publication = by_format[fmt]
        open_book(h, publication)
        window = h.in_window("reader")
        first = window.run("return " + "(() => {" + FIRST_VISIBLE_LINE + "})();")
        check(first, "%s shows its text" % fmt)
        window.run("document.querySelector('.narvok-reader-host').click();"
                   "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'PageDown', bubbles: true}));")
        turned = lambda: window.run("return (() => {" + FIRST_VISIBLE_LINE + "})();")
        check(wait_for(lambda: turned() not in (None, first), 5), "PageDown turns the page of %s" % fmt)
        place = engine_at_rest(h)
        h.screenshot("reader", "screenshot-reader-%s.png" % fmt.lower())
        check(wait_for(lambda: json.dumps(h.invoke("main", "get_publication_content",
                                                   {"publicationId": publication["id"]})["value"]["progress"]
                                          or {}).find("anchorBlockId") >= 0, 10),
              "%s saved its reading position" % fmt)
        check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")
        check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")
        open_book(h, publication)
        check(wait_for(lambda: turned() == place, 10),
              "%s reopens at the same place: %r, was %r" % (fmt, turned(), place))
        check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader again")
        check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden again")


SET_SELECT = (
    "const s = document.querySelector(arguments[0]);"
    " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[1]);"
    " s.dispatchEvent(new Event('change', {bubbles: true}));")

# Selects the first visible line holding the text and opens the context menu on it.
SELECT_AND_MENU = (
    "const text = arguments[0];"
    " const view = document.querySelector('[data-narvok-viewport-scroller]').getBoundingClientRect();"
    " const line = [...document.querySelectorAll('[data-narvok-line-index]')]"
    "   .find(e => { const r = e.getBoundingClientRect(); return e.textContent.includes(text) && r.height > 0"
    "     && r.top >= view.top && r.bottom <= view.bottom && r.left >= view.left && r.right <= view.right; });"
    " if (!line) return false;"
    " const node = document.createTreeWalker(line, NodeFilter.SHOW_TEXT).nextNode();"
    " const at = node.data.indexOf(text); if (at < 0) return false;"
    " const range = document.createRange(); range.setStart(node, at); range.setEnd(node, at + text.length);"
    " const sel = getSelection(); sel.removeAllRanges(); sel.addRange(range);"
    " const r = range.getBoundingClientRect();"
    " line.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
    "   clientX: r.left + 2, clientY: r.top + 2}));"
    " return !!document.querySelector('.reader-selection-menu');")

LEADING_PARAGRAPH = "return (() => {" + FIRST_VISIBLE_LINE + "})();"

# The openings "3.N The quick brown fox" of the paragraphs that start on screen: quotes found once in the book.
NUMBERED_ON_SCREEN = (
    "const view = document.querySelector('[data-narvok-viewport-scroller]').getBoundingClientRect();"
    " return [...document.querySelectorAll('[data-narvok-line-index]')]"
    "   .filter(e => { const r = e.getBoundingClientRect(); return r.top >= view.top && r.bottom <= view.bottom; })"
    "   .map(e => (e.textContent.match(/^\\d+\\.\\d+ The quick brown fox/) || [])[0]).filter(Boolean);")

# The text of each drawn highlight range of a colour, and whether it lies on screen.
DRAWN = (
    "const h = CSS.highlights.get('brelm-annotation-' + arguments[0]); if (!h) return [];"
    " const view = document.querySelector('[data-narvok-viewport-scroller]').getBoundingClientRect();"
    " return [...h].map(r => { const b = r.getBoundingClientRect();"
    "   return [r.toString(), b.top >= view.top && b.bottom <= view.bottom && b.width > 0]; });")


class InWindow:
    def __init__(self, h, label):
        self.h, self.label = h, label

    def run(self, script, *args):
        return self.h.in_window(self.label).run(script, *args)


def test_fb2_contents_font_notes_and_continuous_mode(h):
    from screen_steps import settle  # screen_steps reads this suite's books: imported once both are loaded
    listed = h.invoke("main", "list_publications")["value"]
    publication = [p for p in listed if p["format"] == "FB2"][0]
    open_book(h, publication)
    # Every call on the reader first switches to it: asking the host through the library window moves the driver.
    window = InWindow(h, "reader")
    shot = lambda name: h.screenshot("reader", "screenshot-fb2-%s.png" % name)
    # Paginated single pages first; the contents drawer is open by default.
    window.run(SET_SELECT, ".reader-mode-select select", "single")
    check(wait_for(lambda: window.run("return !!document.querySelector('[data-flow=\"paginated\"]');"), 5),
          "the mode selector switches to single pages")
    check(wait_for(lambda: window.run("return document.querySelectorAll('.reader-toc-drawer .toc-row').length;")
                   >= 3, 10), "the contents drawer lists the chapters")
    window.run("[...document.querySelectorAll('.toc-row')].find(b => b.textContent.trim() === 'Chapter 3').click();")
    check(wait_for(lambda: (window.run(LEADING_PARAGRAPH) or "").startswith(("Chapter 3", "3.")), 10),
          "the contents entry opens chapter 3: %r" % window.run(LEADING_PARAGRAPH))
    page_top = engine_at_rest(h)
    shot("1-chapter-3")
    # Two pages on: then the font grows and the page still starts inside the same paragraph.
    for _ in range(2):
        window.run("document.querySelector('.reader-edge.next').click();")
        check(wait_for(lambda: window.run(LEADING_PARAGRAPH) not in (None, page_top), 5),
              "the next edge turns the page on from %r" % page_top)
        page_top = engine_at_rest(h)
    before = window.run(LEADING_PARAGRAPH) or ""
    paragraph = before.split(" ")[0]
    size = window.run("return document.querySelector('.reader-font-size-value').textContent;")
    window.run("document.querySelectorAll('.reader-font-size button')[1].click();")
    check(wait_for(lambda: window.run("return document.querySelector('.reader-font-size-value').textContent;")
                   != size, 5), "the font size grows")
    # The new size is applied a moment after the click, and the page laid out again: the page at rest, then its line.
    settle(h, "reader", quiet=0.5, bound=10.0)
    engine_at_rest(h)
    after = window.run(LEADING_PARAGRAPH) or ""
    # The same passage stays on screen: the text that leads after the change was on screen before it (a line may
    # start a word or two later once the lines break differently).
    lead = " ".join(after.split()[:6])
    check(paragraph and lead and lead in before,
          "the position is kept in chapter 3 after the font change: %r then %r" % (before, after))
    shot("2-font-size")
    # A yellow highlight, then a note with tags.
    openings = window.run(NUMBERED_ON_SCREEN)
    check(len(openings) >= 2, "two paragraphs start on the page: %r" % openings)
    words, noted = openings[0], openings[1]
    check(window.run(SELECT_AND_MENU, words), "a selection opens the selection menu")
    window.run("document.querySelector('.reader-selection-menu .annotation-color-button').click();")
    notes = lambda: h.invoke("main", "list_reader_notes", {"publicationId": publication["id"]})["value"]
    check(wait_for(lambda: any(n["color"] == "yellow" and n["annotationKind"] == "highlight" for n in notes()), 10),
          "the yellow highlight is stored: %r" % notes())
    check(wait_for(lambda: window.run(DRAWN, "yellow") == [[words, True]], 5),
          "the highlight is drawn on the selected words: %r" % window.run(DRAWN, "yellow"))
    check(window.run(SELECT_AND_MENU, noted), "a second selection opens the menu")
    window.run("[...document.querySelectorAll('.reader-selection-menu [role=menuitem]')].pop().click();")
    check(wait_for(lambda: window.run("return !!document.querySelector('.reader-note-dialog textarea');"), 5),
          "the note editor opens")
    window.run(
        "const set = (el, v) => { Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, v);"
        " el.dispatchEvent(new Event('input', {bubbles: true})); };"
        " set(document.querySelector('.reader-note-dialog textarea'), 'A dog that does not mind.');"
        " set(document.querySelector('.reader-note-dialog input[type=text], .reader-note-dialog input:not([type])'),"
        " 'animals, evening');")
    check(wait_for(lambda: window.run(
        "const d = document.querySelector('.reader-note-dialog');"
        " return [d.querySelector('textarea').value,"
        "  d.querySelector('input[type=text], input:not([type])').value];")
        == ["A dog that does not mind.", "animals, evening"], 5), "the note editor takes the text and the tags")
    settle(h, "reader")
    shot("3-note-editor")
    window.run("document.querySelector('.reader-note-dialog button[type=submit]').click();")
    check(wait_for(lambda: any(n["annotationKind"] == "note" and sorted(n["tags"]) == ["animals", "evening"]
                               for n in notes()), 10), "the note with tags is stored: %r" % notes())
    drawn = lambda: sorted(r[0] for c in ("yellow", "green", "blue", "pink", "purple") for r in window.run(DRAWN, c))
    check(wait_for(lambda: drawn() == sorted([words, noted]), 5),
          "the highlight and the note are both drawn: %r" % drawn())
    settle(h, "reader")
    shot("4-notes-drawn")
    # The library window's notes page lists both, the note with its tags.
    library = h.in_window("main")
    library.run("[...document.querySelectorAll('.rail-label')].find(e => e.textContent === '读书笔记')"
                ".closest('button').click();")
    cards = lambda: h.in_window("main").run(
        "return [...document.querySelectorAll('.note-card')].map(c => c.innerText);") or []
    check(wait_for(lambda: len([c for c in cards() if publication["title"] in c]) >= 2, 10),
          "the notes page lists the highlight and the note: %r" % cards())
    check(any("A dog that does not mind." in c and "animals" in c and "evening" in c for c in cards()),
          "the note is listed with its text and tags: %r" % cards())
    h.screenshot("main", "screenshot-fb2-5-notes-page.png")
    # Continuous mode, then a scroll.
    paged = window.run(NUMBERED_ON_SCREEN)
    window.run(SET_SELECT, ".reader-mode-select select", "scrolled")
    check(wait_for(lambda: window.run("return !!document.querySelector('[data-flow=\"scrolled\"]');"), 5),
          "the mode selector switches to scrolling")
    # The continuous book shows pieces of the parsed sections, starting where the pages were.
    sections = lambda: sorted({int(b.split("-")[3]) for b in window.run(
        "return [...document.querySelectorAll('[data-block-id^=\"brelm-continuous-block-\"]')]"
        ".map(e => e.dataset.blockId);") or []})
    check(wait_for(lambda: sections() == [2], 10), "the continuous book shows chapter 3: %r" % sections())
    top = engine_at_rest(h)
    check(set(paged) & set(window.run(NUMBERED_ON_SCREEN)),
          "the scrolled view keeps the place: %r then %r" % (paged, window.run(NUMBERED_ON_SCREEN)))
    shot("6-continuous")
    window.run("const s = document.querySelector('[data-narvok-viewport-scroller]'); s.scrollTop += 600;"
               " s.dispatchEvent(new Event('scroll'));")
    check(wait_for(lambda: window.run(LEADING_PARAGRAPH) != top, 5), "scrolling moves the text")
    # Scrolling on past the end of the first window moves the window on, down to the book's last paragraph.
    shown = lambda: window.run("return document.querySelector('.narvok-render-host').textContent;") or ""
    def scrolled_to_the_end():
        window.run("const s = document.querySelector('[data-narvok-viewport-scroller]');"
                   " s.scrollTop = s.scrollHeight; s.dispatchEvent(new Event('scroll'));")
        return "3.39 The quick" in shown()
    check(wait_for(scrolled_to_the_end, 10), "scrolling reaches the last paragraph: %r" % window.run(LEADING_PARAGRAPH))
    shot("7-continuous-scrolled")
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")
    check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")


def test_txt_chapter_detection_off_and_on(h):
    listed = h.invoke("main", "list_publications")["value"]
    publication = [p for p in listed if p["format"] == "TXT"][0]
    open_book(h, publication)
    window = InWindow(h, "reader")
    drawer = lambda: window.run(
        "const d = document.querySelector('.reader-toc-drawer'); if (!d) return null;"
        " return {rows: [...d.querySelectorAll('.toc-row')].map(r => r.textContent.trim()),"
        "  count: (d.querySelector('.toc-drawer-count') || {}).textContent || '',"
        "  empty: (d.querySelector('.toc-drawer-empty') || {}).textContent || '',"
        "  chapter: (document.querySelector('.reader-location-bar .progress-chapter') || {}).textContent || ''};")
    window.run("if (!document.querySelector('.reader-toc-drawer'))"
               " document.querySelector('.ebook-toolbar button[aria-label=\"目录\"]').click();")
    check(wait_for(lambda: len((drawer() or {}).get("rows") or []) == 3, 10), "the drawer lists three chapters: %r" % drawer())
    check(drawer()["chapter"].startswith("第一章"), "at the start the first chapter is named: %r" % drawer())
    choose = ("document.querySelector('.reader-settings-panel') || document.querySelector('.reader-settings-toggle').click();"
              " setTimeout(() => [...document.querySelectorAll('.reader-settings-section button')]"
              "   .find(b => b.textContent.trim() === arguments[0]).click(), 100);")
    window.run(choose, "关闭")
    check(wait_for(lambda: (drawer() or {}).get("rows") == [] and "关闭" in drawer()["empty"], 10),
          "with detection off the drawer is empty and says so: %r" % drawer())
    h.screenshot("reader", "screenshot-txt-detection-off.png")
    window.run(choose, "标准")
    check(wait_for(lambda: len((drawer() or {}).get("rows") or []) == 3, 10), "switched on, the chapters are back: %r" % drawer())
    h.screenshot("reader", "screenshot-txt-detection-on.png")
    check(h.invoke("reader", "plugin:window|close")["ok"], "close the reader")
    check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")


# The settled reader page's one change is its session clock: a second at a time while the window has the focus and
# the reader touches it, its whole minutes only once left untouched. The frames its view drew (the host counts them
# as GTK draws it) are read between two of the clock's seconds, or over a time the page's own timer measures.
CLOCK_SECONDS = ("const t = document.querySelector('.ebook-toolbar .reader-session-duration');"
                 " return t ? Number(t.dateTime.slice(2, -1)) : null;")
FRAMES_OVER = ("const drawn = () => window.__BRELM_HOST__.invoke('e2e_frames_drawn', {label: 'reader'});"
               " const before = await drawn(); await new Promise(done => setTimeout(done, args[0]));"
               " return (await drawn()) - before;")


def frames_over_seconds(h, window, seconds, touch):
    """The frames the reader window drew while its session clock went on by `seconds`, counted from the moment one
    of its seconds showed (the frame of that second may fall on either side: at most one frame more). `touch` is a
    real key the page ignores, after which the clock shows its seconds again."""
    touch()
    start = window.run(CLOCK_SECONDS)
    check(wait_for(lambda: window.run(CLOCK_SECONDS) != start, 3), "the session clock runs: %r" % start)
    first = window.run(CLOCK_SECONDS)
    before = h.invoke("reader", "e2e_frames_drawn", {"label": "reader"})["value"]
    check(wait_for(lambda: window.run(CLOCK_SECONDS) >= first + seconds, 2 * seconds + 5),
          "the session clock goes on from %r" % first)
    return h.invoke("reader", "e2e_frames_drawn", {"label": "reader"})["value"] - before


def test_a_settled_page_draws_only_its_clock(h):
    listed = h.invoke("main", "list_publications")["value"]
    open_book(h, [p for p in listed if p["format"] == "TXT"][0])
    window = InWindow(h, "reader")
    # Single pages, the scene the idle bench measures (the suite's FB2 test left the shared preference at scrolling).
    window.run(SET_SELECT, ".reader-mode-select select", "single")
    check(wait_for(lambda: window.run("return !!document.querySelector('[data-flow=\"paginated\"]');"), 5),
          "the mode selector switches to single pages")
    check(window.run("return document.hasFocus();"), "the reader window has the focus, so its clock runs")
    x = xinput.window(h, "reader")
    touch = lambda: x.key("shift")  # noqa: E731
    was = h.invoke("reader", "plugin:window|inner_size")["value"]
    # Wide and touched, the clock shows its seconds: a frame each, and nothing else goes on drawing (an animation
    # left running, a caret, a timer touching the page would add frames every second).
    check(wait_for(lambda: frames_over_seconds(h, window, 1, touch) <= 2, 15), "the page comes to rest")
    drawn = frames_over_seconds(h, window, 3, touch)
    check(drawn <= 4, "over three seconds of the clock the page drew %d frames (at most one a second)" % drawn)
    # Left untouched, the clock waits for the session's next whole minute: once its seconds have run out, the page
    # draws nothing at all and the clock stands (or turns to that minute), and a touch brings the seconds back.
    quiet = lambda seconds: h.in_window("reader").run_async(FRAMES_OVER, int(seconds * 1000))  # noqa: E731
    check(wait_for(lambda: quiet(2) == 0, 30), "left untouched, the page stops drawing")
    stood = window.run(CLOCK_SECONDS)
    drawn = quiet(5)
    shown = window.run(CLOCK_SECONDS)
    check(drawn <= 1 and (shown == stood or shown % 60 == 0),
          "over five untouched seconds the page drew %d frames, its clock went from %r to %r" % (drawn, stood, shown))
    touch()
    check(wait_for(lambda: window.run(CLOCK_SECONDS) > shown + 1, 5),
          "touched, the clock shows its seconds again: %r" % window.run(CLOCK_SECONDS))
    # Narrow, the toolbar keeps the clock for screen readers only: nothing on screen changes, and nothing is drawn.
    h.invoke("reader", "plugin:window|set_size", {"width": 1100, "height": 800})
    check(wait_for(lambda: window.run("return innerWidth;") == 1100, 3), "the reader window is 1,100 px wide")
    # The new width lays the book out again: its page at rest first (seen drawing through a relayout's motion after
    # one quiet second), then a second with nothing drawn.
    from screen_steps import settle  # screen_steps reads this suite's books: imported once both are loaded
    settle(h, "reader", quiet=1.0, bound=15.0)
    check(wait_for(lambda: frames_over_seconds(h, window, 1, touch) == 0, 15), "the narrow page comes to rest")
    drawn = frames_over_seconds(h, window, 3, touch)
    check(drawn == 0, "over three seconds of the hidden clock the narrow page drew %d frames" % drawn)
    # Scrolling, a scroll draws its own frames and then nothing: a scroll bar that showed for it and faded out would
    # draw every frame of its fade, seconds after the text stood still.
    window.run(SET_SELECT, ".reader-mode-select select", "scrolled")
    check(wait_for(lambda: window.run("return !!document.querySelector('[data-flow=\"scrolled\"]');"), 5),
          "the mode selector switches to scrolling")
    settle(h, "reader", quiet=1.0, bound=15.0)
    check(wait_for(lambda: frames_over_seconds(h, window, 1, touch) == 0, 15), "the scrolled page comes to rest")
    window.run("document.querySelector('[data-narvok-viewport-scroller]').scrollTop += 200;")
    drawn = frames_over_seconds(h, window, 6, touch)
    check(drawn <= 12, "over six seconds after a scroll the scrolled page drew %d frames" % drawn)
    h.invoke("reader", "plugin:window|set_size", was)
    check(h.invoke("reader", "plugin:window|close")["ok"], "close the reader")
    check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")


LONG_TXT_BYTES = 64 * 1024 * 1024


def status_bytes(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


def test_a_long_txt_reaches_the_page_without_whole_copies_of_its_text(h):
    """The host's peak while it answers a 64 MB TXT book's content stays under three times the text (its decoded
    copy in the content cache, the answer around it, pieces in flight), where the web view's copies of the answer
    as one argument took it past five."""
    listed = h.invoke("main", "list_publications")["value"]
    publication = [p for p in listed if p["format"] == "TXT"][0]
    # The managed file is replaced by a long novel in UTF-8: another size and time, so its text is decoded anew.
    line = SENTENCE * 8 + "\n"
    chapter = "".join(["Chapter %d\n\n" % n + line * 40 for n in range(1, 200)])
    text = (chapter * (LONG_TXT_BYTES // len(chapter) + 1))[:LONG_TXT_BYTES]
    with open(publication["sourcePath"], "w", encoding="utf-8") as f:
        f.write(text)
    pids = app_pids(h.binary, h.home)
    hosts = [p for p in pids if (process_state(p) or (0,))[0] not in pids]
    check(len(hosts) == 1, "one host process: %r" % pids)
    host = hosts[0]
    with open("/proc/%d/clear_refs" % host, "w") as f:
        f.write("5")  # the peak starts again from the resident set now
    before = status_bytes(host, "VmRSS")
    length = h.in_window("main").run_async(
        "const c = await window.__BRELM_HOST__.invoke('get_publication_content', {publicationId: args[0]});"
        " return (c.textContent || '').length;", publication["id"], timeout=120)
    rise = status_bytes(host, "VmHWM") - before
    check(length == len(text), "the page has the whole text: %r of %r characters" % (length, len(text)))
    check(rise < 3 * len(text), "the host's peak rose by %.1f MB for a text of %.1f MB (%.2f times)"
          % (rise / 1e6, len(text) / 1e6, rise / len(text)))

    # A large chunk of a book file reaches the page byte for byte (it goes ahead of its response, as Base64).
    data = os.urandom(6 * 1024 * 1024)
    with open(publication["sourcePath"], "wb") as f:
        f.write(data)
    for offset, size in ((0, 4 * 1024 * 1024), (1234567, 3 * 1024 * 1024 + 1), (5 * 1024 * 1024, 4 * 1024 * 1024)):
        got = h.in_window("main").run_async(
            "const b = await window.__BRELM_HOST__.invoke('read_managed_publication_file_chunk',"
            " {publicationId: args[0], offset: args[1], length: args[2]});"
            " const d = new Uint8Array(await crypto.subtle.digest('SHA-256', b));"
            " return [b.byteLength, [...d].map(x => x.toString(16).padStart(2, '0')).join('')];",
            publication["id"], offset, size, timeout=60)
        want = data[offset:offset + size]
        check(got == [len(want), hashlib.sha256(want).hexdigest()],
              "the chunk at %d of %d bytes arrives whole: %r" % (offset, size, got))


TESTS = [test_import_the_books, test_each_book_opens_turns_and_comes_back_to_its_place,
         test_fb2_contents_font_notes_and_continuous_mode, test_txt_chapter_detection_off_and_on,
         test_a_settled_page_draws_only_its_clock, test_a_long_txt_reaches_the_page_without_whole_copies_of_its_text]


def write_bytes(make):
    def write(path):
        with open(path, "wb") as f:
            f.write(make())
    return write


def main():
    books = [(name, write_bytes(make)) for _title, name, make in BOOKS]
    return run_picked_book_suite(TESTS, "brelm-reader-e2e-", "reader-driver.log", books)


if __name__ == "__main__":
    sys.exit(main())
