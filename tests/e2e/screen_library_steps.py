# The library window's pages and dialogs as the screen suites walk them, light or dark: the grid, list, shelf and
# comics views, the account page (signed in, its avatar crop and the sync detail with its conflicts), settings,
# notes, statistics and details with their share, export, note, note-editor and title-statistics dialogs, and the
# shelf, add-books (each way, with the source editors and the import tasks) and comic-import dialogs.
import time

import xinput
from screen_steps import (DARK_ELSEWHERE, DARK_GROUNDS, GROUNDS, LIBRARY_SIZES, PICK, RECORDED, closed_by_click,
                          library, look, note_editor_open, open_by_click, pick, rail, set_size)
from shell_e2e import check, wait_for


def library_screens(h, tag, signed, dark=False, sizes=LIBRARY_SIZES):
    main = h.in_window("main")
    for width, height in sizes:
        set_size(h, "main", width, height)
        size = "%dx%d" % (width, height)
        library(h)
        look(h, "main", "library-grid-%s-%s" % (tag, size))
        rows = main.run(COVER_ROWS)
        check(all(len(tops) == 1 for tops in rows.values()),
              "every cover of a grid row starts at one height: %r" % rows)
        overlaps = main.run(CHIPS_OVER_AUTHORS)
        check(overlaps == [], "no shelf chip is drawn over a cover's author line: %r" % overlaps)
        if not dark and (width, height) == sizes[0]:
            toolbar_stays_on_top(h, size)
        main.run("document.querySelector('.library-sort button').click();")
        check(wait_for(lambda: main.run("return !!document.querySelector('.book-card.is-list');"), 5), "list view")
        look(h, "main", "library-list-%s-%s" % (tag, size))
        main.run("document.querySelector('.library-sort button').click();")
        main.run("document.querySelector('.rail-shelf-choose').click();")
        check(wait_for(lambda: main.run("return document.querySelectorAll('.book-card').length;") == 2, 5),
              "the shelf shows its two books")
        look(h, "main", "library-shelf-%s-%s" % (tag, size))
        library(h, 1)
        look(h, "main", "library-comics-%s-%s" % (tag, size))
        rail(h, "account")
        look(h, "main", "account-%s-%s-%s" % ("in" if signed else "out", tag, size))
        if not signed:
            continue
        avatar_crop(h, tag, size)
        main.run("document.querySelector('.sidebar-sync-status').click();")
        check(wait_for(lambda: main.run("return !!document.querySelector('.sync-detail');"), 5), "the sync detail")
        check(wait_for(lambda: main.run("return document.querySelectorAll('.sync-conflicts li').length;") == 2, 10),
              "the sync detail lists the two conflicts only the reader can settle")
        look(h, "main", "sync-detail-%s-%s" % (tag, size))
        main.run("document.querySelector('.sidebar-sync-status').click();")
        for page in ("settings", "notes", "statistics", "details"):
            rail(h, page)
            look(h, "main", "%s-%s-%s" % (page, tag, size))
            if page in ("notes", "statistics"):
                check(wait_for(lambda: main.run("return !!document.querySelector('.stats-share-fab');"), 5),
                      "the %s page offers its share picture" % page)
                main.run("document.querySelector('.stats-share-fab').click();")
                check(wait_for(lambda: main.run("return !!document.querySelector('.stats-share-dialog img');"), 10),
                      "the share dialog draws its preview")
                look(h, "main", "share-%s-%s-%s" % (page, tag, size))
                main.run("document.querySelector('.stats-share-dialog header button').click();")
            if page == "notes":
                for opener, dialog, name in (
                        (".notes-toolbar > button:last-of-type", ".notes-export-dialog", "notes-export"),
                        (".note-card-open", ".note-detail-dialog", "note-detail")):
                    main.run("document.querySelector(arguments[0]).click();", opener)
                    check(wait_for(lambda: main.run("return !!document.querySelector(arguments[0]);", dialog), 5),
                          "the %s dialog opens" % name)
                    look(h, "main", "%s-%s-%s" % (name, tag, size))
                    main.run("document.querySelector(arguments[0] + ' :is(header, footer) button').click();",
                             dialog)
                    check(wait_for(lambda: not main.run("return !!document.querySelector(arguments[0]);", dialog),
                                   5), "the %s dialog closes" % name)
                note_editor(h, tag, size)
            if page == "details":
                details_records(h, tag, size)
        library_dialogs(h, tag, size, dark)


# Each record of the details page: its height, its cover's box, whether the cover stands beside the title, and for
# a book without a cover the contrast of its format's name with the box that stands in for the cover.
DETAIL_ROWS = """
const rgba = (css) => {
  const p = /rgba?\\(([^)]*)\\)/.exec(css)[1].split(/[\\s,\\/]+/).filter(Boolean).map(Number);
  return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
};
const over = (top, ground) => top.slice(0, 3).map((v, i) => v * top[3] + ground[i] * (1 - top[3]));
const luminance = (rgb) => {
  const [r, g, b] = rgb.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
return [...document.querySelectorAll('.reading-details-list li')].map((li) => {
  const box = li.querySelector(':scope > img, :scope > .format-box');
  const cover = box.getBoundingClientRect();
  const title = li.querySelector('.reading-details-title').getBoundingClientRect();
  // The box's ground over the record's own (a tint of the accent lets the record show through).
  const ground = over(rgba(getComputedStyle(box).backgroundColor), rgba(getComputedStyle(li).backgroundColor));
  const [a, b] = [luminance(over(rgba(getComputedStyle(box).color), ground)), luminance(ground)];
  return {row: Math.round(li.getBoundingClientRect().height), picture: box.matches('img'),
          cover: [Math.round(cover.width), Math.round(cover.height)], beside: cover.right <= title.left + 1,
          contrast: box.matches('img') ? null
            : Math.round((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05) * 10) / 10};
});
"""


def avatar_crop(h, tag, size):
    """The crop dialog over the account page, opened by choosing a picture for the avatar."""
    main = h.in_window("main")
    pick(h, [PICK["avatar"]])
    try:
        open_by_click(h, ".account-avatar", ".avatar-crop-dialog .advanced-cropper img, .avatar-crop-dialog img",
                      "avatar crop dialog")
        look(h, "main", "avatar-crop-%s-%s" % (tag, size))
        closed_by_click(h, ".avatar-crop-dialog .dialog-close", ".avatar-crop-dialog", "avatar crop dialog")
    finally:
        pick(h, PICK["books"])


def details_records(h, tag, size):
    """The details page lists each record as a row with a small cover, and a title opens its statistics."""
    main = h.in_window("main")
    count = RECORDED["publications"]
    check(wait_for(lambda: len(main.run(DETAIL_ROWS)) == count, 10),
          "the details page lists the %d publications with reading records" % count)
    rows = main.run(DETAIL_ROWS)
    check(sum(row["picture"] for row in rows) >= 4 and all(
        row["row"] <= 140 and row["cover"][1] <= 100 and row["beside"] for row in rows),
        "each record shows a small cover beside its figures: %r" % rows)
    # The format's name is the cover of a book without one: small bold text, which wants 4.5 to be read.
    faint = [row for row in rows if row["contrast"] is not None and row["contrast"] < 4.5]
    check(any(not row["picture"] for row in rows) and not faint,
          "a book without a cover shows its format readably (%s %s): %r" % (tag, size, faint))
    main.run("document.querySelector('.reading-details-title').click();")
    check(wait_for(lambda: main.run("return !!document.querySelector('.title-stats-dialog .title-stats-days td');"),
                   10), "a title opens its statistics with its reading days")
    look(h, "main", "title-stats-%s-%s" % (tag, size))
    main.run("document.querySelector('.title-stats-dialog > header button').click();")
    check(wait_for(lambda: not main.run("return !!document.querySelector('.title-stats-dialog');"), 5),
          "the title statistics close")


# The note editor's frame: the title and the close button in one row, the fields as wide as the dialog with their


def note_editor(h, tag, size):
    main = h.in_window("main")
    main.run("[...document.querySelectorAll('.note-card footer button:not(.danger-text)')].pop().click();")
    note_editor_open(h, "main", "note-edit-%s-%s" % (tag, size))



def library_dialogs(h, tag, size, dark):
    """The library window's own dialogs: a new shelf, each way of adding books with the import tasks, and the
    comic import. The add-books dialog's faults in the dark theme are noted apart."""
    main = h.in_window("main")
    library(h)
    open_by_click(h, ".rail-new-shelf", ".shelf-dialog", "shelf dialog")
    look(h, "main", "shelf-dialog-%s-%s" % (tag, size))
    closed_by_click(h, ".shelf-dialog header button", ".shelf-dialog", "shelf dialog")
    open_by_click(h, ".library-add", ".add-publication-dialog", "add-books dialog")
    noted = DARK_ELSEWHERE if dark else None
    for mode in main.run("return [...document.querySelectorAll('.add-publication-modes button')]"
                         ".map((b) => b.dataset.mode);"):
        main.run("document.querySelector('.add-publication-modes button[data-mode=\"' + arguments[0] + '\"]')"
                 ".click();", mode)
        look(h, "main", "add-books-%s-%s-%s" % (mode, tag, size), noted)
        if dark:
            DARK_GROUNDS["add-books-%s-%s-%s" % (mode, tag, size)] = main.run(GROUNDS, [
                ".add-publication-dialog", ".add-publication-header"])
        if mode in ("opds", "cloud"):
            # A new source's form: an OPDS catalogue's, or a storage's (WebDAV first).
            open_by_click(h, ".source-add", ".source-editor", "%s source editor" % mode)
            look(h, "main", "source-editor-%s-%s-%s" % (mode, tag, size), noted)
            closed_by_click(h, ".source-editor-header .icon-button", ".source-editor", "%s source editor" % mode)
    main.run("document.querySelector('.import-task-toggle').click();")
    look(h, "main", "add-books-tasks-%s-%s" % (tag, size), noted)
    closed_by_click(h, ".add-publication-header > .icon-button", ".add-publication-dialog", "add-books dialog")
    library(h, 1)
    open_by_click(h, ".library-add", ".comic-import-dialog[open]", "comic import dialog")
    look(h, "main", "comic-import-%s-%s" % (tag, size))
    closed_by_click(h, ".comic-import-dialog footer .secondary", ".comic-import-dialog[open]",
                    "comic import dialog")


# The tops of the covers of each grid row (a shelf label or a badge must not push a cover down).
COVER_ROWS = """
const rows = {};
for (const cell of document.querySelectorAll('.library-cell')) {
  const cover = cell.querySelector('.book-card-cover');
  if (!cover) continue;
  const top = Math.round(cover.getBoundingClientRect().top);
  (rows[cell.style.top] = rows[cell.style.top] || new Set()).add(top);
}
return Object.fromEntries(Object.entries(rows).map(([row, tops]) => [row, [...tops]]));
"""

# Each cover's shelf chip against the author line's words under it (the words' own boxes, every line of them), with
# the shown authors and with a long one in their place, which takes three lines.
CHIPS_OVER_AUTHORS = """
const overlaps = [];
const look = () => {
  for (const card of document.querySelectorAll('.book-card-cover')) {
    const chip = card.querySelector('.book-card-shelf');
    const author = card.querySelector('.book-card-cover-author');
    if (!chip || !author) continue;
    const range = document.createRange();
    range.selectNodeContents(author);
    const c = chip.getBoundingClientRect();
    const over = (w) => w.top < c.bottom - 0.5 && w.bottom > c.top + 0.5 && w.left < c.right && w.right > c.left;
    if ([...range.getClientRects()].some(over)) overlaps.push(author.textContent);
  }
};
look();
const long = 'Anne-Marie Writer-Longname and Bartholomew Coauthor';
const shown = [...document.querySelectorAll('.book-card-cover-author')].map((a) => [a.firstChild, a.firstChild.data]);
for (const [text] of shown) text.data = long;
try { look(); } finally { for (const [text, data] of shown) text.data = data; }
return overlaps;
"""

# The toolbar's place in the library page once the grid has scrolled, and how far the page scrolled.
TOOLBAR_PLACE = """
const page = document.querySelector('.library-page');
const bar = document.querySelector('.library-toolbar').getBoundingClientRect();
const search = document.querySelector('.library-search input').getBoundingClientRect();
const pageTop = page.getBoundingClientRect().top;
return {scrolled: page.scrollTop, bar: Math.round(bar.top - pageTop), search: Math.round(search.top - pageTop)};
"""


def toolbar_stays_on_top(h, size):
    """The grid scrolled by real wheel clicks under the toolbar, which holds to the page's top. The few books of
    the screens are given room below them to scroll, as a long library has."""
    main = h.in_window("main")
    main.run("document.querySelector('.library-grid').style.marginBottom = '1600px';")
    try:
        x = xinput.window(h, "main")
        gx, gy = x.element_center(".library-grid")
        x.wheel(gx, gy, 6)
        check(wait_for(lambda: main.run(TOOLBAR_PLACE)["scrolled"] > 150, 10),
              "the wheel scrolls the library page at %s: %r" % (size, main.run(TOOLBAR_PLACE)))
        place = main.run(TOOLBAR_PLACE)
        h.screenshot("main", "screenshot-screens-library-scrolled-%s.png" % size)
        check(place["bar"] == 0 and 0 < place["search"] < 56,
              "the toolbar and its search stay at the top of the scrolled page at %s: %r" % (size, place))
    finally:
        main.run("const page = document.querySelector('.library-page'); page.scrollTop = 0;"
                 " document.querySelector('.library-grid').style.marginBottom = '';")

