#!/usr/bin/env python3
# End-to-end tests of the engine's reader page in the real app on books made here: the page total of a book stays
# the same when it reopens at another place of the same window (a title screen of short lines at first, a screen of
# full paragraphs after), and a book whose text is one section of 6 Mi characters (an FB2 body of one chapter, a
# MOBI 6 file without page breaks) opens, turns its page, goes deep into the book and reopens there; a MOBI book
# whose stored parse has a damaged section reopens with that section read from the file again, with no error shown.
# A book of 300 short poems, one section each, shows a contents jump's poem at the top of a full screen, and so
# again when it reopens there; its poem without a title is named in the interface's language, and the drawer's
# current entry shows its tint and weight in a light and a dark reading theme. With the drawer open, the real pointer
# resting on the page-turn edge beside it (single and two pages of a TXT novel) leaves the page as it is. An AZW3
# and an FB2 book whose first page is their cover, as a common converter writes them, show the cover whole in the
# reading area, named the cover in the location bar, with chapter 1 the next page, scrolled and in single pages.
# A screenshot of each step.
import glob
import json
import os
import re
import sys

from app_e2e import close_reader, import_picked_books, open_in_reader, run_picked_book_suite
from engine_cover_books import COVER_HEIGHT, COVER_WIDTH, converter_azw3, converter_fb2
from reader_e2e import LEADING_PARAGRAPH as FIRST_VISIBLE_LINE, engine_at_rest, mobi_file, reader_ready, write_bytes
from shell_e2e import check, holds_within, wait_for
import xinput

SENTENCE = "The quick brown fox jumps over the lazy dog while the reader turns another page of the evening. "
LONG_CHARS = 6 * 1024 * 1024


def fb2(title, body):
    return ('<?xml version="1.0" encoding="UTF-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">'
            "<description><title-info><book-title>%s</book-title><lang>en</lang></title-info></description>"
            "<body>%s</body></FictionBook>" % (title, body)).encode("utf-8")


def titled_book():
    """A title page of short lines, a contents page, then long chapters of full paragraphs."""
    title = '<section><title><p>Steady Pages</p></title>%s</section>' % "".join(
        "<p>%s</p>" % line for line in ("A Novel", "by Nobody", "First Edition", "Printed Here", "2026"))
    contents = "<section>%s</section>" % "".join("<p>Chapter %d</p>" % c for c in range(1, 9))
    chapters = "".join('<section><title><p>Chapter %d</p></title>%s</section>'
                       % (c, "".join("<p>%d.%d %s</p>" % (c, p, SENTENCE * 4) for p in range(60)))
                       for c in range(1, 9))
    return fb2("Steady Pages", title + contents + chapters)


def long_paragraphs():
    """6 Mi characters of paragraphs, each numbered, so a place in them can be told apart."""
    paragraphs, chars, n = [], 0, 0
    while chars < LONG_CHARS:
        text = "%05d %s" % (n, SENTENCE * 3)
        paragraphs.append("<p>%s</p>" % text)
        chars += len(text)
        n += 1
    return "".join(paragraphs)


def long_fb2():
    """An FB2 body of one chapter."""
    return fb2("One Long Night", "<section><title><p>The Night</p></title>%s</section>" % long_paragraphs())


def long_mobi():
    """A MOBI 6 file without a page break: one section of the whole book."""
    return mobi_file("One Long Day", "<html><body><h2>The Day</h2>%s</body></html>" % long_paragraphs())


def two_rooms():
    """A MOBI 6 file of two sections."""
    rooms = ["".join("<p>%s Room paragraph %d, where the light falls on the floor.</p>" % (room, i) for i in range(30))
             for room in ("Front", "Back")]
    return mobi_file("Two Rooms", "<html><body><h2>Front</h2>%s<mbp:pagebreak/><h2>Back</h2>%s</body></html>" % tuple(rooms))


def poems():
    """Three hundred short poems, a section each; the second has no title of its own."""
    sections = []
    for n in range(1, 301):
        title = "" if n == 2 else "<title><p>Poem %d</p></title>" % n
        lines = "".join("<p>%d.%d Wind over the river carries the boat home.</p>" % (n, line) for line in (1, 2))
        sections.append("<section>%s%s</section>" % (title, lines))
    return fb2("Short Poems", "".join(sections))


def harbour_txt():
    """A TXT novel of a few chapters."""
    chapters = "".join("第%d章 港口\n\n%s" % (c, "\n\n".join("%d.%d %s" % (c, p, SENTENCE * 3) for p in range(20)))
                       + "\n\n" for c in range(1, 5))
    return ("港口灯火\n\n" + chapters).encode("utf-8")


BOOKS = [("steady-pages.fb2", titled_book), ("one-long-night.fb2", long_fb2), ("one-long-day.mobi", long_mobi),
         ("two-rooms.mobi", two_rooms), ("short-poems.fb2", poems), ("harbour-lights.txt", harbour_txt),
         ("harbour-cover.azw3", converter_azw3), ("lantern-cover.fb2", converter_fb2)]

# The number of the first paragraph whose opening line is on screen.
FIRST_NUMBERED = (
    "const view = document.querySelector('[data-narvok-viewport-scroller]').getBoundingClientRect();"
    " const lines = [...document.querySelectorAll('[data-narvok-line-index]')]"
    "   .filter(e => { const r = e.getBoundingClientRect(); return r.top >= view.top - 1 && r.bottom <= view.bottom; })"
    "   .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);"
    " for (const line of lines) { const m = line.textContent.trim().match(/^(\\d{5}) The quick/);"
    "   if (m) return Number(m[1]); }"
    " return null;")

PAGE_TEXT = ("const p = document.querySelector('.reader-location-bar .progress-page');"
             " return p ? p.textContent : null;")

ERROR_LINE = "const e = document.querySelector('.narvok-reader-error'); return e ? e.textContent : null;"

# Seeks the location bar to arguments[0] per cent, as a reader does with the keyboard on the slider.
SEEK = (
    "const input = document.querySelector('.reader-location-bar input[type=range]');"
    " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, String(arguments[0]));"
    " input.dispatchEvent(new Event('input', {bubbles: true}));"
    " input.dispatchEvent(new KeyboardEvent('keyup', {key: 'End', bubbles: true}));")


def by_title(h, title):
    listed = h.invoke("main", "list_publications")["value"]
    found = [p for p in listed if p["title"] == title]
    check(found, "%s is in the library: %r" % (title, [p["title"] for p in listed]))
    return found[0]


def page_total(h):
    """The total of the location bar's "page N / T" label once it is counted, else None."""
    text = h.in_window("reader").run(PAGE_TEXT) or ""
    match = re.search(r"(\d+)\s*/\s*(\d+)", text)
    return (int(match.group(1)), int(match.group(2))) if match else None


def turn_page(h):
    h.in_window("reader").run(
        "document.querySelector('.narvok-reader-host').click();"
        "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'PageDown', bubbles: true}));")


def saved_progress(h, publication):
    progress = h.invoke("main", "get_publication_content", {"publicationId": publication["id"]})["value"]["progress"]
    return progress or {}


def test_import_the_books(h):
    listed = import_picked_books(h, len(BOOKS))
    check(len(listed) == len(BOOKS), "the library lists every book: %r" % listed)


def test_the_page_total_is_the_same_wherever_the_book_opens(h):
    publication = by_title(h, "steady-pages")
    open_in_reader(h, publication, reader_ready, "engine page")
    window = h.in_window("reader")
    check(wait_for(lambda: page_total(h) is not None, 20), "the pages are counted: %r" % window.run(PAGE_TEXT))
    first = page_total(h)
    check("Steady Pages" in (window.run(FIRST_VISIBLE_LINE) or "") or first[0] == 1,
          "the book opens on its title page: %r" % window.run(FIRST_VISIBLE_LINE))
    h.screenshot("reader", "screenshot-engine-page-title.png")
    # Far into the book, on a screen of full paragraphs.
    window.run(SEEK, 60)
    check(wait_for(lambda: re.match(r"^\d+\.\d+ The quick", window.run(FIRST_VISIBLE_LINE) or ""), 10),
          "the seek shows a chapter's paragraphs: %r" % window.run(FIRST_VISIBLE_LINE))
    place = engine_at_rest(h)  # the place the seek comes to rest at, which is saved
    check(place, "the seek comes to rest")
    check(wait_for(lambda: saved_progress(h, publication).get("progression", 0) > 0.4, 10),
          "the place far into the book is saved: %r" % saved_progress(h, publication))
    check(page_total(h)[1] == first[1], "the total stays while reading: %r, was %r" % (page_total(h), first))
    close_reader(h)
    open_in_reader(h, publication, reader_ready, "engine page")
    check(wait_for(lambda: window.run(FIRST_VISIBLE_LINE) == place, 10),
          "the book reopens at its place: %r, was %r" % (window.run(FIRST_VISIBLE_LINE), place))
    check(wait_for(lambda: page_total(h) is not None, 20), "the pages are counted again")
    again = page_total(h)
    h.screenshot("reader", "screenshot-engine-page-reopened.png")
    check(again[1] == first[1], "the same total after reopening elsewhere: %r, was %r" % (again, first))
    check(again[0] > 1, "the page number follows the place: %r" % (again,))
    close_reader(h)


def test_a_single_section_of_six_mebi_characters_opens_turns_and_reopens(h):
    for title in ("one-long-night", "one-long-day"):
        a_long_section_opens_turns_and_reopens(h, title)


def a_long_section_opens_turns_and_reopens(h, title):
    publication = by_title(h, title)
    open_in_reader(h, publication, reader_ready, "engine page", seconds=60)
    window = h.in_window("reader")
    check(window.run(ERROR_LINE) is None, "the long chapter is not refused: %r" % window.run(ERROR_LINE))
    first = window.run(FIRST_VISIBLE_LINE)
    check(first, "the long chapter shows its text")
    turn_page(h)
    check(wait_for(lambda: window.run(FIRST_VISIBLE_LINE) not in (None, first), 10), "PageDown turns the page")
    # Deep into the chapter: past the first pieces the parser cut it into.
    window.run(SEEK, 70)
    check(wait_for(lambda: (window.run(FIRST_NUMBERED) or 0) > 10000, 20),
          "the seek shows a paragraph deep in the chapter: %r" % window.run(FIRST_VISIBLE_LINE))
    place = engine_at_rest(h)
    check(place, "the seek comes to rest deep in the chapter")
    turn_page(h)
    check(wait_for(lambda: window.run(FIRST_VISIBLE_LINE) not in (None, place), 10), "a page turns deep in it")
    place = engine_at_rest(h)
    check(place, "the turn comes to rest")
    h.screenshot("reader", "screenshot-engine-page-%s.png" % publication["format"].lower())
    check(wait_for(lambda: json.dumps(saved_progress(h, publication)).find("anchorBlockId") >= 0
                   and saved_progress(h, publication).get("progression", 0) > 0.6, 10),
          "the place deep in the chapter is saved: %r" % saved_progress(h, publication))
    close_reader(h)
    open_in_reader(h, publication, reader_ready, "engine page", seconds=60)
    check(wait_for(lambda: window.run(FIRST_VISIBLE_LINE) == place, 15),
          "the long chapter reopens at its place: %r, was %r" % (window.run(FIRST_VISIBLE_LINE), place))
    close_reader(h)


# Where the line reading arguments[0] stands in the scroller, and how much laid-out text lies from it down.
TEXT_BELOW = (
    "const view = document.querySelector('[data-narvok-viewport-scroller]').getBoundingClientRect();"
    " const lines = [...document.querySelectorAll('[data-narvok-line-index]')];"
    " const target = lines.find(e => e.textContent.trim() === arguments[0]); if (!target) return null;"
    " const top = target.getBoundingClientRect().top;"
    " const bottom = Math.max(...lines.map(e => e.getBoundingClientRect().bottom));"
    " return {top: top - view.top, below: bottom - top, height: view.height};")

LIST_TOP = "return document.querySelector('.virtual-toc-list').scrollTop;"
TOC_LABELS = "return [...document.querySelectorAll('.reader-toc-drawer .toc-row')].map(r => r.textContent.trim());"


def target_at_top_with_text_below(h, line):
    """The line stands at the top of the screen with a screen and a half of text laid out below it."""
    shown = h.in_window("reader").run(TEXT_BELOW, line)
    return bool(shown) and 0 <= shown["top"] <= shown["height"] * 0.2 and shown["below"] >= shown["height"] * 1.5


def test_short_sections_fill_the_screen_after_a_contents_jump_and_a_reopen(h):
    publication = by_title(h, "short-poems")
    open_in_reader(h, publication, reader_ready, "engine page")
    window = h.in_window("reader")
    window.run("if (!document.querySelector('.reader-toc-drawer'))"
               " document.querySelector('.ebook-toolbar button[aria-label=\"目录\"]').click();")
    check(wait_for(lambda: len(window.run(TOC_LABELS) or []) >= 3, 10), "the drawer lists the poems")
    labels = window.run(TOC_LABELS)
    check(labels[1] == "第2章" and labels[0] == "Poem 1",
          "a poem without a title is named in the interface's language: %r" % labels[:3])
    # The drawer's list is virtual: the wheel brings the 150th poem's entry in, and a real click opens it.
    x = xinput.window(h, "reader")
    over = x.element_center(".virtual-toc-list")
    # The poem numbers of the entries wholly in the list's view; the one for poem 150 is marked for the click.
    in_view = ("const v = document.querySelector('.virtual-toc-list').getBoundingClientRect();"
               " return [...document.querySelectorAll('.reader-toc-drawer .toc-row')].filter(r => {"
               "   const b = r.getBoundingClientRect(); return b.top >= v.top && b.bottom <= v.bottom; })"
               " .map(r => { const m = r.textContent.trim().match(/^Poem (\\d+)$/);"
               "   if (m && m[1] === '150') r.setAttribute('data-e2e-entry', ''); return m ? Number(m[1]) : 0; });")
    entry = "return !!document.querySelector('[data-e2e-entry]');"
    for stroke in range(60):
        numbers = window.run(in_view) or [0]
        if 150 in numbers:
            break
        # Long strokes while far off, short ones back when the list went past it. The pointer moves a little between
        # strokes: a synced move to where the pointer already is waits for a motion that never comes.
        scrolled = window.run(LIST_TOP)
        x.wheel(over[0], over[1] + 4 * (stroke % 2), 15 if max(numbers) < 150 else -3)
        # The list takes the stroke (none moves it at either end of the list).
        holds_within(lambda: window.run(LIST_TOP) != scrolled, 1)
    check(window.run(entry), "the wheel brings poem 150 into the drawer: %r" % window.run(TOC_LABELS)[:3])
    x.click_element("[data-e2e-entry]")
    check(wait_for(lambda: target_at_top_with_text_below(h, "Poem 150"), 15),
          "the jump puts poem 150 at the top with a screen and a half below: %r"
          % window.run(TEXT_BELOW, "Poem 150"))
    # The page fills in around the jump; once it is at rest and its first line has stood still, the jump stays.
    engine_at_rest(h)
    check(target_at_top_with_text_below(h, "Poem 150"), "the jump stays: %r" % window.run(TEXT_BELOW, "Poem 150"))
    h.screenshot("reader", "screenshot-engine-page-poem-150.png")
    check(wait_for(lambda: 0.45 < saved_progress(h, publication).get("progression", 0) < 0.55, 10),
          "the place of the jump is saved: %r" % saved_progress(h, publication))
    close_reader(h)
    open_in_reader(h, publication, reader_ready, "engine page")
    check(wait_for(lambda: target_at_top_with_text_below(h, "Poem 150"), 15),
          "the reopened book shows poem 150 at the top with a screen and a half below: %r"
          % window.run(TEXT_BELOW, "Poem 150"))
    h.screenshot("reader", "screenshot-engine-page-poems-reopened.png")
    window.run("if (!document.querySelector('.reader-toc-drawer'))"
               " document.querySelector('.ebook-toolbar button[aria-label=\"目录\"]').click();")
    marked = ("const r = document.querySelector('.reader-toc-drawer .toc-row[aria-current=\"location\"]');"
              " return r ? r.textContent.trim() : null;")
    named = ("const c = document.querySelector('.reader-location-bar .progress-chapter');"
             " return c ? c.textContent.trim() : null;")
    check(wait_for(lambda: window.run(marked) == "Poem 150" and window.run(named) == "Poem 150", 10),
          "the drawer marks the poem the location bar names after the reopen: %r, %r"
          % (window.run(marked), window.run(named)))
    h.screenshot("reader", "screenshot-engine-page-poems-reopened-contents.png")
    # The current entry shows its own tint beside its bar, its label bold as every row's is, in a light and a dark
    # reading theme.
    for theme in ("dark", "paper"):
        check(current_row_stands_out(window), "the current entry is tinted, its label bold (%s): %r"
              % (window.run("return document.querySelector('[data-reader-theme]').dataset.readerTheme;"),
                 window.run(ROW_LOOKS)))
        window.run("document.querySelector('.reader-theme-swatches .theme-swatch[data-theme=\"%s\"]').click();" % theme)
        check(wait_for(lambda: window.run("return document.querySelector('[data-reader-theme]').dataset.readerTheme;")
                       == theme, 5), "the reading theme is %s" % theme)
        if theme == "dark":
            h.screenshot("reader", "screenshot-engine-page-poems-contents-dark.png")
    close_reader(h)


# The ground and the label's weight of the drawer's current row and of a row that is neither current nor hovered.
ROW_LOOKS = (
    "const rows = [...document.querySelectorAll('.reader-toc-drawer .toc-row')];"
    " const current = rows.find(r => r.getAttribute('aria-current') === 'location');"
    " const other = rows.find(r => r !== current && !r.matches(':hover'));"
    " if (!current || !other) return null;"
    " const look = r => ({ground: getComputedStyle(r).backgroundColor,"
    "   weight: Number(getComputedStyle(r.querySelector('strong') || r).fontWeight)});"
    " return {current: look(current), other: look(other)};")


def current_row_stands_out(window):
    looks = window.run(ROW_LOOKS)
    return bool(looks) and looks["current"]["ground"] not in (looks["other"]["ground"], "rgba(0, 0, 0, 0)") \
        and looks["current"]["weight"] >= 600 and looks["other"]["weight"] >= 600


SHOWN_TEXT = "return [...document.querySelectorAll('[data-narvok-line-index]')].map(e => e.textContent).join(' ');"


def parse_cache_files(h):
    return glob.glob(os.path.join(h.home, "**", ".brelm-narvok-parse-v1.json"), recursive=True)


def test_a_damaged_section_of_the_parse_cache_is_read_from_the_file_again(h):
    publication = by_title(h, "two-rooms")
    before = set(parse_cache_files(h))
    open_in_reader(h, publication, reader_ready, "engine page")
    # The page writes the parse once the book is open and the page idle.
    check(wait_for(lambda: set(parse_cache_files(h)) - before, 30), "the parse is stored beside the book")
    close_reader(h)
    (stored,) = set(parse_cache_files(h)) - before
    with open(stored, encoding="utf-8") as f:
        lines = f.read().split("\n")
    check(len(lines) == 3, "a head and a line per section: %d lines" % len(lines))
    # The first section's blocks, damaged in place: the head still accounts for every character.
    lines[1] = "x" * len(lines[1])
    with open(stored, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    open_in_reader(h, publication, reader_ready, "engine page")
    window = h.in_window("reader")
    check(wait_for(lambda: "Front Room paragraph 0" in (window.run(SHOWN_TEXT) or ""), 15),
          "the damaged section shows, read from the file: %r" % (window.run(SHOWN_TEXT) or "")[:120])
    # The damaged parse is dropped once the page has read the section from the file: an error would be shown by
    # then.
    check(wait_for(lambda: not os.path.exists(stored), 10), "the damaged parse is dropped")
    engine_at_rest(h)
    check(window.run(ERROR_LINE) is None, "no error is shown: %r" % window.run(ERROR_LINE))
    h.screenshot("reader", "screenshot-engine-page-damaged-parse-cache.png")
    close_reader(h)


# The page-turn edge beside the drawer under the pointer: hovered, with what it paints over the page.
EDGE_LOOK = ("const e = document.querySelector('.reader-edge.previous'); if (!e) return null;"
             " const s = getComputedStyle(e);"
             " return {hovered: e.matches(':hover'), image: s.backgroundImage, ground: s.backgroundColor,"
             "   left: e.getBoundingClientRect().left,"
             "   drawer: document.querySelector('.reader-toc-drawer').getBoundingClientRect().right};")


def set_reading_mode(window, mode):
    window.run("const s = document.querySelector('.reader-mode-select select');"
               " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[0]);"
               " s.dispatchEvent(new Event('change', {bubbles: true}));", mode)


def test_the_page_edge_beside_the_drawer_stays_the_page_under_the_pointer(h):
    publication = by_title(h, "harbour-lights")
    open_in_reader(h, publication, reader_ready, "engine page")
    window = h.in_window("reader")
    window.run("if (!document.querySelector('.reader-toc-drawer'))"
               " document.querySelector('.ebook-toolbar button[aria-label=\"目录\"]').click();")
    check(wait_for(lambda: window.run("return !!document.querySelector('.reader-toc-drawer');"), 10), "the drawer is open")
    try:
        for mode in ("single", "double"):
            set_reading_mode(window, mode)
            check(wait_for(lambda: window.run("return !!document.querySelector('.reader-edge.previous');"), 10),
                  "%s pages turn at the edges" % mode)
            for theme in ("paper", "dark"):
                window.run("document.querySelector('.reader-theme-swatches .theme-swatch[data-theme=\"%s\"]')"
                           ".click();" % theme)
                x = xinput.window(h, "reader")
                ex, ey = x.element_center(".reader-edge.previous")
                x.move(ex, ey)
                check(wait_for(lambda: (window.run(EDGE_LOOK) or {}).get("hovered"), 5),
                      "the pointer rests on the edge beside the drawer: %r" % window.run(EDGE_LOOK))
                look = window.run(EDGE_LOOK)
                h.screenshot("reader", "screenshot-engine-page-edge-beside-drawer-%s-%s.png" % (mode, theme))
                check(abs(look["left"] - look["drawer"]) < 1 and look["image"] == "none"
                      and look["ground"] == "rgba(0, 0, 0, 0)",
                      "the edge beside the drawer paints nothing over the page (%s, %s): %r" % (mode, theme, look))
                x.move(ex + 400, ey + 4)
    finally:
        window.run("document.querySelector('.reader-theme-swatches .theme-swatch[data-theme=\"paper\"]').click();")
        set_reading_mode(window, "scrolled")
    close_reader(h)


# The cover picture's box and the reading area's, the location bar's chapter and the first line of text on screen.
COVER_LOOK = """
const view = document.querySelector('[data-narvok-viewport-scroller]').getBoundingClientRect();
const box = (r) => ({left: r.left, top: r.top, width: r.width, height: r.height, bottom: r.bottom});
const shown = (r) => r.bottom > view.top + 1 && r.top < view.bottom - 1 && r.width > 0;
const figure = [...document.querySelectorAll('.narvok-reader-host figure')].find(f => shown(f.getBoundingClientRect()));
const text = [...document.querySelectorAll('[data-narvok-line-index]')]
  .filter(e => e.tagName !== 'FIGURE' && e.textContent.trim() && shown(e.getBoundingClientRect()))
  .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)[0];
const chapter = document.querySelector('.reader-location-bar .progress-chapter');
return {view: box(view), cover: figure ? box(figure.getBoundingClientRect()) : null,
        text: text ? text.textContent.trim() : null, chapter: chapter ? chapter.textContent.trim() : null};
"""


def cover_fills_the_area(look):
    """The cover whole in the reading area, its shape kept, as high as the area (less its margins) or as wide."""
    cover, view = look["cover"], look["view"]
    if not cover:
        return False
    inside = cover["top"] >= view["top"] - 1 and cover["bottom"] <= view["bottom"] + 1
    shape = abs(cover["width"] / cover["height"] - COVER_WIDTH / COVER_HEIGHT) < 0.01
    return inside and shape and (cover["height"] >= 0.85 * view["height"] or cover["width"] >= 0.85 * view["width"])


def test_a_converters_cover_page_fills_the_reading_area_and_is_named_the_cover(h):
    for title in ("harbour-cover", "lantern-cover"):
        open_in_reader(h, by_title(h, title), reader_ready, "engine page")
        window = h.in_window("reader")
        x = xinput.window(h, "reader")
        look = lambda: window.run(COVER_LOOK)  # noqa: E731
        try:
            for mode in ("scrolled", "single"):
                set_reading_mode(window, mode)
                if mode == "single":
                    # The place stays on the cover through the change of mode.
                    check(wait_for(lambda: cover_fills_the_area(look()) and look()["chapter"] == "封面", 10),
                          "%s keeps its cover through the change to single pages: %r" % (title, look()))
                check(wait_for(lambda: cover_fills_the_area(look()), 15),
                      "%s (%s) shows its cover whole in the reading area: %r" % (title, mode, look()))
                check(wait_for(lambda: look()["chapter"] == "封面", 10),
                      "the location bar names the cover, not the chapter after it: %r" % look())
                h.screenshot("reader", "screenshot-engine-cover-%s-%s.png" % (title, mode))
                x.key("Page_Down")
                check(wait_for(lambda: look()["text"] == "Chapter 1" and look()["chapter"] == "Chapter 1"
                               and not look()["cover"], 10),
                      "%s (%s): the first PageDown shows chapter 1's heading, nothing blank between: %r"
                      % (title, mode, look()))
                h.screenshot("reader", "screenshot-engine-cover-%s-%s-chapter.png" % (title, mode))
                x.key("Page_Up")
                check(wait_for(lambda: cover_fills_the_area(look()) and look()["chapter"] == "封面", 10),
                      "%s (%s): PageUp comes back to the cover: %r" % (title, mode, look()))
        finally:
            set_reading_mode(window, "scrolled")
        close_reader(h)


TESTS = [test_import_the_books, test_the_page_total_is_the_same_wherever_the_book_opens,
         test_a_single_section_of_six_mebi_characters_opens_turns_and_reopens,
         test_a_damaged_section_of_the_parse_cache_is_read_from_the_file_again,
         test_short_sections_fill_the_screen_after_a_contents_jump_and_a_reopen,
         test_the_page_edge_beside_the_drawer_stays_the_page_under_the_pointer,
         test_a_converters_cover_page_fills_the_reading_area_and_is_named_the_cover]


def main():
    books = [(name, write_bytes(make)) for name, make in BOOKS]
    return run_picked_book_suite(TESTS, "brelm-engine-page-e2e-", "engine-page-driver.log", books)


if __name__ == "__main__":
    sys.exit(main())
