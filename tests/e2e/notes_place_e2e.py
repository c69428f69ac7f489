#!/usr/bin/env python3
# End-to-end tests of where a highlight made in an engine book lands, driven by real X input (xinput.py): in a
# paragraph whose sentence repeats, a real drag over its third copy (and over two characters or a sentence on the
# paragraph's second line) highlighted from the menu is drawn on that copy, checked by the drawn rectangles against
# the words' own, in a TXT book (scrolled, the continuous book) and in FB2 and MOBI books (single pages); reopened,
# the book draws it there again; the notes page lists two notes a few words apart in the order of the book.
import sys

import xinput
from app_e2e import close_reader, import_picked_books, open_in_reader, run_picked_book_suite
from reader_e2e import SET_SELECT, engine_at_rest, mobi_file, reader_ready, write_bytes
from real_input_e2e import by_format, highlight_from_menu, menu_open, reader, stored_notes
from shell_e2e import check, wait_for

TXT_SENTENCE = "他说走吧。"
FB2_SENTENCE = "Tom ran."

# The `nth` copy of arguments[1] (white space left out on both sides: lines do not draw the space they break at)
# in the block whose lines hold arguments[0], among the copies wholly on one line, or on line arguments[3] of the
# block only when that is given: where a drag over it starts and ends, its rectangle and its line.
COPY = """
const [marker, sentence, nth, onLine] = arguments;
const lines = [...document.querySelectorAll('[data-narvok-line-index]')];
const first = lines.find(e => e.textContent.includes(marker));
if (!first) return null;
const own = lines.filter(e => e.dataset.blockId === first.dataset.blockId)
  .sort((a, b) => Number(a.dataset.narvokLineIndex) - Number(b.dataset.narvokLineIndex));
const chars = [];
own.forEach((line, li) => {
  const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode())
    for (let i = 0; i < node.data.length; i++) if (!/\\s/.test(node.data[i])) chars.push({node, i, li, c: node.data[i]});
});
const folded = chars.map(c => c.c).join('');
const wanted = sentence.replace(/\\s+/g, '');
const copies = [];
for (let at = folded.indexOf(wanted); at >= 0; at = folded.indexOf(wanted, at + 1)) {
  const a = chars[at], b = chars[at + wanted.length - 1];
  if (a.li === b.li && (onLine === null || a.li === onLine)) copies.push([a, b]);
}
const copy = copies[nth];
if (!copy) return null;
const [a, b] = copy;
const range = document.createRange(); range.setStart(a.node, a.i); range.setEnd(b.node, b.i + 1);
const r = range.getBoundingClientRect(); const y = r.top + r.height / 2;
const start = document.createRange(); start.setStart(a.node, a.i); start.setEnd(a.node, a.i + 1);
const end = document.createRange(); end.setStart(b.node, b.i); end.setEnd(b.node, b.i + 1);
const s = start.getBoundingClientRect(), e = end.getBoundingClientRect();
return {from: [s.left + 1, y], to: [e.right - 1, y], line: a.li, text: range.toString(),
        rect: {left: r.left, top: r.top, right: r.right, bottom: r.bottom}};
"""

# Every rectangle the page's note highlights draw, with the text of its range.
DRAWN = """
const out = [];
if (!window.CSS || !CSS.highlights) return out;
for (const [name, highlight] of CSS.highlights) {
  if (!name.startsWith('brelm-annotation-')) continue;
  for (const range of highlight)
    for (const b of range.getClientRects())
      if (b.width > 0) out.push({left: b.left, top: b.top, right: b.right, bottom: b.bottom, text: range.toString()});
}
return out;
"""


def copy_at(h, marker, sentence, nth, on_line=None):
    return reader(h).run("return (function () {" + COPY + "}).apply(null, arguments);", marker, sentence, nth, on_line)


def drawn(h):
    return reader(h).run("return (function () {" + DRAWN + "})();") or []


def covers(rects, rect):
    """Whether the drawn rectangles cover the words' rectangle: one of them on the same line spans it, give or take
    two pixels at each end."""
    return any(abs(r["top"] - rect["top"]) < 4 and r["left"] <= rect["left"] + 2 and r["right"] >= rect["right"] - 2
               for r in rects)


def touches(rects, rect):
    return any(r["top"] < rect["bottom"] - 2 and r["bottom"] > rect["top"] + 2 and r["left"] < rect["right"] - 2
               and r["right"] > rect["left"] + 2 for r in rects)


def highlight_copy(h, x, book, marker, sentence, nth, on_line=None, expected=None):
    """Drags over a copy with the real pointer, highlights it from the menu and checks that the page draws the
    highlight on that copy and on no other; returns how the copy was found again (its arguments)."""
    at = copy_at(h, marker, sentence, nth, on_line)
    check(at, "copy %d of %r (line %r) is on screen" % (nth, sentence, on_line))
    before = len(stored_notes(h, book))
    x.drag(at["from"][0], at["from"][1], at["to"][0], at["to"][1])
    selected = lambda: (reader(h).run("return getSelection().toString();") or "").strip()
    check(wait_for(lambda: selected() == (expected or sentence), 3),
          "the drag selects %r: %r" % (expected or sentence, selected()))
    x.right_click((at["from"][0] + at["to"][0]) / 2, at["from"][1])
    check(wait_for(lambda: menu_open(h), 5), "a right click on the selection opens the menu")
    highlight_from_menu(h, x)
    check(wait_for(lambda: len(stored_notes(h, book)) == before + 1, 5), "the highlight is stored")
    check_drawn_on(h, marker, sentence, nth, on_line, "made")


def check_drawn_on(h, marker, sentence, nth, on_line, when):
    def on_copy():
        at = copy_at(h, marker, sentence, nth, on_line)
        return at and covers(drawn(h), at["rect"])
    check(wait_for(on_copy, 10), "the highlight (%s) is drawn on copy %d of %r (line %r): drawn %r, words %r"
          % (when, nth, sentence, on_line, drawn(h), copy_at(h, marker, sentence, nth, on_line)))
    if on_line is None and nth > 0:
        first = copy_at(h, marker, sentence, 0)
        check(first and not touches(drawn(h), first["rect"]),
              "the first copy of %r stays undrawn (%s): drawn %r, first copy %r" % (sentence, when, drawn(h), first))


def test_import_the_books(h):
    import_picked_books(h, len(BOOKS))


def highlights_stay_on_the_copies_chosen(h, fmt, sentence, second_line_words, flow):
    """In the book of format `fmt`, shown in `flow` ("scrolled" or "single"): the third copy of `sentence`, then
    `second_line_words` on the paragraph's second line, highlighted and drawn there, and there again once reopened."""
    book = by_format(h, fmt)
    open_in_reader(h, book, reader_ready, "engine page")
    engine_at_rest(h)
    paginated = flow != "scrolled"
    if reader(h).run("return !!document.querySelector('[data-flow=\"paginated\"]');") != paginated:
        reader(h).run(SET_SELECT, ".reader-mode-select select", flow)
        check(wait_for(lambda: reader(h).run("return !!document.querySelector('[data-flow=\"paginated\"]');")
                       == paginated, 5), "the engine page turns to %s" % flow)
        engine_at_rest(h)
    x = xinput.window(h, "reader")
    highlight_copy(h, x, book, sentence, sentence, 2)
    highlight_copy(h, x, book, sentence, second_line_words, 0, on_line=1)
    h.screenshot("reader", "screenshot-notes-place-%s.png" % fmt.lower())
    close_reader(h)
    open_in_reader(h, book, reader_ready, "engine page")
    engine_at_rest(h)
    check_drawn_on(h, sentence, sentence, 2, None, "reopened")
    check_drawn_on(h, sentence, second_line_words, 0, 1, "reopened")
    h.screenshot("reader", "screenshot-notes-place-%s-reopened.png" % fmt.lower())
    close_reader(h)


def test_txt_highlights_stay_on_the_copies_chosen(h):
    # Scrolled: the continuous book, whose blocks the engine shows in pieces.
    highlights_stay_on_the_copies_chosen(h, "TXT", TXT_SENTENCE, "他说", "scrolled")


def test_fb2_and_mobi_highlights_stay_on_the_copies_chosen(h):
    # Single pages: the parsed book's own sections.
    highlights_stay_on_the_copies_chosen(h, "FB2", FB2_SENTENCE, FB2_SENTENCE, "single")
    highlights_stay_on_the_copies_chosen(h, "MOBI", FB2_SENTENCE, FB2_SENTENCE, "single")


def test_notes_page_orders_notes_a_few_words_apart_by_their_place(h):
    book = by_format(h, "TXT")
    # The two TXT notes lie within a hundredth of the book; the later made is the earlier in the book.
    x = xinput.window(h, "main")
    main = h.in_window("main")
    check(h.invoke("main", "plugin:window|set_focus")["ok"], "focus the library window")
    rail = main.run("const b = [...document.querySelectorAll('.rail-label')].find(e => e.textContent === '读书笔记');"
                    " return b ? b.closest('button').getBoundingClientRect().toJSON() : null;")
    check(rail, "the rail shows the notes page's entry")
    x.click(rail["x"] + rail["width"] / 2, rail["y"] + rail["height"] / 2)
    check(wait_for(lambda: main.run("return !!document.querySelector('.reader-notes-page .segmented');"), 10),
          "the notes page opens")
    x.click_element(".reader-notes-page .segmented button:nth-child(2)")
    cards = lambda: main.run(
        "const g = document.querySelector('.note-group[data-group-id=\"' + arguments[0] + '\"]');"
        " return g ? [...g.querySelectorAll('.note-card')].map(c => c.innerText) : [];", book["id"])
    order = lambda: [("third" if TXT_SENTENCE in c else "second-line") for c in cards()]
    check(wait_for(lambda: order() == ["third", "second-line"], 10),
          "the notes page lists the third copy's note before the one on the second line: %r" % cards())
    h.screenshot("main", "screenshot-notes-place-page.png")


TESTS = [test_import_the_books, test_txt_highlights_stay_on_the_copies_chosen,
         test_fb2_and_mobi_highlights_stay_on_the_copies_chosen, test_notes_page_orders_notes_a_few_words_apart_by_their_place]


def txt_book():
    filler = "".join("第%d段。%s\n" % (i, "林晚舟看着远方的山河，风从江上吹来。" * 4) for i in range(300))
    return ("第一章 开始\n\n" + TXT_SENTENCE * 16 + "\n" + filler).encode("utf-8")


def fb2_book():
    filler = "".join("<p>%d. The river ran on past the mill and the town.</p>" % i for i in range(300))
    return ('<?xml version="1.0" encoding="UTF-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">'
            "<description><title-info><book-title>Tom Runs</book-title><lang>en</lang></title-info></description>"
            "<body><section><title><p>Chapter 1</p></title><p>%s</p>%s</section></body></FictionBook>"
            % (" ".join([FB2_SENTENCE] * 16), filler)).encode("utf-8")


def mobi_book():
    filler = "".join("<p>%d. The river ran on past the mill and the town.</p>" % i for i in range(300))
    return mobi_file("Tom Runs Far", "<html><body><h2>Chapter 1</h2><p>%s</p>%s</body></html>"
                     % (" ".join([FB2_SENTENCE] * 16), filler))


BOOKS = [("他说.txt", write_bytes(txt_book)), ("tom-runs.fb2", write_bytes(fb2_book)),
         ("tom-runs-far.mobi", write_bytes(mobi_book))]


def main():
    if not xinput.available():
        print("FAIL xdotool is missing: scripts/install-deps installs it")
        return 1
    return run_picked_book_suite(TESTS, "brelm-notes-place-e2e-", "notes-place-driver.log", BOOKS)


if __name__ == "__main__":
    sys.exit(main())
