#!/usr/bin/env python3
# Every page and dialog as a person sees it, in the three interface languages and at the window sizes people use:
# the library (grid, list, a shelf), the account page signed out and signed in (against the loopback reader-account
# server) with its avatar crop, the sync detail with its conflicts, settings, notes, statistics, details, the share,
# export, note, title-statistics, shelf and add-books dialogs with the online source editor, the same-name import
# dialog, each book page with its drawers and the note dialog, and the compact reader; then the
# same pages and dialogs in the dark theme. The library holds books with full-size covers and reading records. Each
# screen is checked over its computed layout (screen_check.py) and kept as a screenshot per screen, language and
# size. One app start serves every language and theme: both are chosen on the settings page.
import json
import os
import shutil
import sys
import tempfile
import sqlite3
import struct
import time
import uuid
import zlib

from account_server import LoopbackServer, start_keyring
from app_e2e import invoke_when_ready, kill_app, visible
from epub_e2e import epub3
from look_e2e import write_comic
from pdf_e2e import pdf_file
from reader_e2e import CHINESE, fb2_book
from screen_check import SCREEN_CHECK
from screen_seed import seed_covers_and_reading
from shell_e2e import check, run_suite, suite_args, wait_for

LANGUAGES = [("zh-CN", "简体中文", "zh-hans"), ("zh-TW", "繁體中文", "zh-hant"), ("en-US", "English", "en")]
LIBRARY_SIZES = [(1366, 768), (900, 600)]
# The reader window's own minimum is 900 × 640; its compact mode sizes itself (760 × 420).
READER_SIZES = [(1366, 768), (900, 640)]
SHELF = "晚读"
SERVER = {"server": None}
FAULTS = []  # (screen, faults) of every screen checked, reported together at the end
# (screen, faults) of the dark add-books dialog and the dark reader window, whose dark looks are mended apart, and
# the lightness (0 black .. 1 white) of their grounds in the dark theme, by screen and element.
DARK_ELSEWHERE = []
DARK_GROUNDS = {}

# The lightness of the first ground with a colour at or above each shown element named, null for one not shown.
GROUNDS = """
const light = (css) => {
  const el = [...document.querySelectorAll(css)].find((e) => e.getClientRects().length);
  for (let e = el; e; e = e.parentElement) {
    const m = /rgba?\\(([^)]*)\\)/.exec(getComputedStyle(e).backgroundColor);
    if (!m) continue;
    const p = m[1].split(/[\\s,\\/]+/).filter(Boolean).map(Number);
    if (p.length > 3 && p[3] < 0.5) continue;
    return Math.round((0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255 * 100) / 100;
  }
  return null;
};
return Object.fromEntries(arguments[0].map((css) => [css, light(css)]));
"""


def write_txt(path):
    # A title and an author line before the first chapter, as many Chinese novels begin.
    text = "山河入梦\n作者：林晚舟\n\n" + "".join(
        "第%s章 春夜\n\n%s\n" % (n, "\n".join(CHINESE * 3 for _ in range(30))) for n in "一二")
    with open(path, "wb") as f:
        f.write(text.encode("utf-8"))


def write_bytes(make):
    def write(path):
        with open(path, "wb") as f:
            f.write(make())
    return write


def write_png(path, width=640, height=400):
    """A picture of two bands of colour, as an avatar chosen from a photograph."""
    row = b"\x00" + b"".join(bytes((40 + x * 200 // width, 120, 180 - x * 120 // width)) for x in range(width))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def pick(h, answer):
    """What the next file dialog answers: a list of paths, or None (cancelled)."""
    with open(PICK["file"] + ".tmp", "w") as f:
        json.dump(answer, f)
    os.replace(PICK["file"] + ".tmp", PICK["file"])


PICK = {"file": None, "books": None, "avatar": None, "other": None, "other_txt": None}
BOOKS = [("spring-fox.epub", epub3), ("fox-tales.fb2", write_bytes(lambda: fb2_book("Fox Tales"))),
         ("shan-he.txt", write_txt), ("river.pdf", write_bytes(lambda: pdf_file(3, "River"))),
         ("Harbour", write_comic)]


def shot(h, label, name):
    path = os.path.join(h.out_dir, "screenshot-screens-%s.png" % name)
    h.in_window(label).screenshot(path)


def look(h, label, name, noted=None):
    """Checks the window's page as it stands and keeps its picture; a fault is noted (in FAULTS, or the list
    `noted`), not raised, so that every screen is seen in one run."""
    time.sleep(0.25)
    faults = h.in_window(label).run(SCREEN_CHECK)
    shot(h, label, name)
    if faults:
        (FAULTS if noted is None else noted).append((name, faults))
        print("   %s: %d faults" % (name, len(faults)))
        for fault in faults:
            print("      " + fault)


def set_size(h, label, width, height):
    h.invoke(label, "plugin:window|set_size", {"width": width, "height": height})
    wait_for(lambda: h.invoke(label, "plugin:window|inner_size")["value"] == {"width": width, "height": height}, 3)
    time.sleep(0.3)


def rail(h, page):
    """Opens a page of the library window's rail: "account", "notes", "statistics", "details" or "settings"."""
    order = ["account", "notes", "statistics", "details", "settings"]
    h.in_window("main").run("document.querySelectorAll('.rail-utilities > button.rail-entry')[arguments[0]].click();",
                            order.index(page))
    time.sleep(0.5)


def library(h, kind=0):
    h.in_window("main").run("document.querySelectorAll('.app-rail .rail-entry')[arguments[0]].click();", kind)
    check(wait_for(lambda: h.in_window("main").run("return document.querySelectorAll('.book-card').length > 0;"), 10),
          "the library shows its cards")


def choose_language(h, language, name):
    rail(h, "settings")
    main = h.in_window("main")
    check(wait_for(lambda: main.run(
        "const b = [...document.querySelectorAll('.settings-choice')].find(b => b.textContent.trim() === arguments[0]);"
        " if (b) b.click(); return !!b;", name), 10), "the settings page offers %s" % name)
    for label in ("main", "reader"):
        check(wait_for(lambda: h.in_window(label).run("return document.documentElement.lang;") == language, 10),
              "the %s window speaks %s" % (label, language))


def publications(h):
    return {p["format"]: p for p in h.invoke("main", "list_publications")["value"]}


# One of each fault the check looks for, planted into the library window's page (the interface keeps every
# `hidden` element hidden, so the planted one forces its display inline).
PLANTED = """
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQ'
  + 'AAAABJRU5ErkJggg==';
const box = document.body.appendChild(document.createElement('div'));
box.className = 'planted';
box.innerHTML = '<div class="planted-hidden" hidden style="display:flex !important">shown anyway</div>'
  + '<div class="planted-narrow" style="width:40px;overflow:hidden;white-space:nowrap">a sentence far too long</div>'
  + '<button class="planted-blank" aria-label="upload" style="width:30px;height:20px"></button>'
  + '<p class="planted-faint" style="color:#f3f3f3;background:#ffffff">faint words</p>'
  + '<input class="planted-hint" style="width:60px" placeholder="a hint far longer than its field">'
  + '<section role="dialog" class="planted-dialog"><ul><li>a bullet</li></ul></section>'
  + '<div style="width:40px;height:56px">'
  + '<img class="planted-cover" src="' + PIXEL + '" style="width:300px;height:450px"></div>'
  + '<img class="planted-huge" src="' + PIXEL + '" style="width:600px;height:' + (innerHeight + 100) + 'px">'
  + '<textarea class="planted-field" style="all:revert"></textarea>'
  + '<fieldset class="planted-fieldset"><legend>colour</legend><label><input type="radio"> red</label></fieldset>';
box.style.cssText = 'position:fixed;left:10px;top:10px;z-index:99;background:#fff';
"""


def test_the_check_sees_planted_faults(h):
    main = h.in_window("main")
    main.run(PLANTED)
    try:
        faults = "\n".join(main.run(SCREEN_CHECK))
    finally:
        main.run("document.querySelector('.planted').remove();")
    for kind, where in (("hidden yet displayed", "planted-hidden"), ("text wider than its box", "planted-narrow"),
                        ("control without a visible label or icon", "planted-blank"),
                        ("text hardly seen", "planted-faint"), ("hint cut by its field", "planted-hint"),
                        ("dialog part in the user agent's styles", "planted-dialog"),
                        ("picture larger than its box", "planted-cover"),
                        ("picture larger than the window", "planted-huge"),
                        ("form control in the user agent's styles", "planted-field"),
                        ("form control in the user agent's styles", "planted-fieldset")):
        check(any(kind in line and where in line for line in faults.splitlines()),
              "the check reports %s (%s):\n%s" % (kind, where, faults))


def test_import_and_prepare(h):
    picked = h.invoke("main", "plugin:dialog|open", {"multiple": True})
    check(picked["ok"] and len(picked["value"]) == len(BOOKS), "the dialog stand-in picks the books: %r" % picked)
    books = [p for p in picked["value"] if not p.endswith("Harbour")]
    check(invoke_when_ready(h, "main", "import_books", {"paths": books}, 30)["ok"], "books imported")
    comic = [p for p in picked["value"] if p.endswith("Harbour")]
    check(invoke_when_ready(h, "main", "import_comic_directories", {"paths": comic}, 30)["ok"], "comic imported")
    by_format = publications(h)
    check(sorted(by_format) == ["DIR", "EPUB", "FB2", "PDF", "TXT"], "every format is listed: %r" % sorted(by_format))
    shelf = h.invoke("main", "create_shelf", {"name": SHELF, "publicationType": "ebook", "icon": "books",
                                              "color": "#5F8F7F"})
    check(shelf["ok"], "a shelf is made: %r" % shelf)
    for fmt in ("EPUB", "FB2"):
        check(h.invoke("main", "add_publication_to_shelf", {"publicationId": by_format[fmt]["id"],
                                                            "shelfId": shelf["value"]["id"]})["ok"], "shelved")
    for n, (kind, quote) in enumerate((("highlight", "the river runs on"), ("note", "Line 3 of page 2"))):
        pdf = by_format["PDF"]
        saved = h.invoke("main", "save_reader_note", {"input": {
            "id": str(uuid.uuid4()), "publicationId": pdf["id"], "publicationType": "ebook", "format": "PDF",
            "publicationTitle": pdf["title"], "publicationAuthor": "", "annotationKind": kind,
            "targetKind": "text", "locatorJson": json.dumps({"kind": "pdf", "pageIndex": n}), "quoteText": quote,
            "noteText": "夜读的笔记" if kind == "note" else "", "tags": ["夜读"], "color": "yellow"}})
        check(saved["ok"], "a %s is stored: %r" % (kind, saved))
    seed_covers_and_reading(h, by_format)
    check(h.invoke("main", "e2e_broadcast", {"event": "reader-sync-changed", "payload": None})["ok"], "broadcast")
    library(h)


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


# Each record of the details page: its height, its cover's box, and whether the cover stands beside the title.
DETAIL_ROWS = """
return [...document.querySelectorAll('.reading-details-list li')].map((li) => {
  const cover = li.querySelector(':scope > img, :scope > .format-box').getBoundingClientRect();
  const title = li.querySelector('.reading-details-title').getBoundingClientRect();
  return {row: Math.round(li.getBoundingClientRect().height), picture: !!li.querySelector(':scope > img'),
          cover: [Math.round(cover.width), Math.round(cover.height)], beside: cover.right <= title.left + 1};
});
"""


def avatar_crop(h, tag, size):
    """The crop dialog over the account page, opened by choosing a picture for the avatar."""
    main = h.in_window("main")
    pick(h, [PICK["avatar"]])
    try:
        open_by_click(h, ".account-avatar", ".avatar-crop-dialog .advanced-cropper img, .avatar-crop-dialog img",
                      "avatar crop dialog")
        time.sleep(0.5)
        look(h, "main", "avatar-crop-%s-%s" % (tag, size))
        closed_by_click(h, ".avatar-crop-dialog .dialog-close", ".avatar-crop-dialog", "avatar crop dialog")
    finally:
        pick(h, PICK["books"])


def details_records(h, tag, size):
    """The details page lists each record as a row with a small cover, and a title opens its statistics."""
    main = h.in_window("main")
    check(wait_for(lambda: len(main.run(DETAIL_ROWS)) == 5, 10), "the details page lists the five publications")
    rows = main.run(DETAIL_ROWS)
    check(sum(row["picture"] for row in rows) >= 4 and all(
        row["row"] <= 140 and row["cover"][1] <= 100 and row["beside"] for row in rows),
        "each record shows a small cover beside its figures: %r" % rows)
    main.run("document.querySelector('.reading-details-title').click();")
    check(wait_for(lambda: main.run("return !!document.querySelector('.title-stats-dialog .title-stats-days td');"),
                   10), "a title opens its statistics with its reading days")
    look(h, "main", "title-stats-%s-%s" % (tag, size))
    main.run("document.querySelector('.title-stats-dialog > header button').click();")
    check(wait_for(lambda: not main.run("return !!document.querySelector('.title-stats-dialog');"), 5),
          "the title statistics close")


# The note editor's frame: the title and the close button in one row, the fields as wide as the dialog with their
# names above them, the colour radios out of sight behind their dots.
NOTE_EDITOR = """
const form = document.querySelector('.reader-note-dialog');
if (!form) return null;
const r = (el) => el.getBoundingClientRect();
const title = r(form.querySelector('h2')), close = r(form.querySelector('.dialog-close'));
const area = form.querySelector('textarea');
const name = r(area.parentElement.querySelector('span')), field = r(area), frame = r(form);
const radios = [...form.querySelectorAll('input[type="radio"]')];
return {
  closeBesideTitle: close.left >= title.right - 1 && close.top < title.bottom && close.bottom > title.top,
  closeSmall: close.width <= 48,
  fieldWide: field.width >= 0.8 * (frame.width - 40),
  nameAbove: name.bottom <= field.top + 1,
  overWindow: getComputedStyle(form.parentElement).position === 'fixed',
  radiosOutOfSight: radios.length > 0 && radios.every((e) => parseFloat(getComputedStyle(e).opacity) < 0.05),
  dots: form.querySelectorAll('.annotation-dot').length === radios.length,
};
"""


def note_editor_open(h, label, name, noted=None):
    """Checks the open note editor's frame and the screen, then closes it with its close button."""
    window = h.in_window(label)
    check(wait_for(lambda: window.run("return !!document.querySelector('.reader-note-dialog textarea');"), 5),
          "the note editor opens (%s)" % name)
    look(h, label, name, noted)
    frame = window.run(NOTE_EDITOR)
    check(frame and all(frame.values()), "the note editor takes the shared dialog frame (%s): %r" % (name, frame))
    window.run("document.querySelector('.reader-note-dialog .dialog-close').click();")
    check(wait_for(lambda: not window.run("return !!document.querySelector('.reader-note-dialog');"), 5),
          "the note editor closes (%s)" % name)


def note_editor(h, tag, size):
    main = h.in_window("main")
    main.run("[...document.querySelectorAll('.note-card footer button:not(.danger-text)')].pop().click();")
    note_editor_open(h, "main", "note-edit-%s-%s" % (tag, size))


def open_by_click(h, opener, shown, what):
    main = h.in_window("main")
    main.run("document.querySelector(arguments[0]).click();", opener)
    check(wait_for(lambda: main.run("return !!document.querySelector(arguments[0]);", shown), 5),
          "the %s opens" % what)


def closed_by_click(h, closer, shown, what):
    main = h.in_window("main")
    main.run("document.querySelector(arguments[0]).click();", closer)
    check(wait_for(lambda: not main.run("return !!document.querySelector(arguments[0]);", shown), 5),
          "the %s closes" % what)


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
        time.sleep(0.3)
        look(h, "main", "add-books-%s-%s-%s" % (mode, tag, size), noted)
        if dark:
            DARK_GROUNDS["add-books-%s" % mode] = main.run(GROUNDS, [".add-publication-dialog",
                                                                     ".add-publication-header"])
        if mode in ("opds", "cloud"):
            # A new source's form: an OPDS catalogue's, or a storage's (WebDAV first).
            open_by_click(h, ".source-add", ".source-editor", "%s source editor" % mode)
            look(h, "main", "source-editor-%s-%s-%s" % (mode, tag, size), noted)
            closed_by_click(h, ".source-editor-header .icon-button", ".source-editor", "%s source editor" % mode)
    main.run("document.querySelector('.import-task-toggle').click();")
    time.sleep(0.3)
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


def test_signed_out_library_in_each_language(h):
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        library_screens(h, tag, False)


def test_sign_in(h):
    signed = invoke_when_ready(h, "main", "reader_login", {"input": {"userName": "reader", "password": "pw"}}, 30)
    check(signed["ok"], "reader_login against the loopback server: %r" % signed)
    h.in_window("main").run("location.reload();")
    time.sleep(1.0)
    check(wait_for(lambda: h.in_window("main").run(
        "return !!document.querySelector('.rail-avatar') && !document.querySelector('.startup-splash');"), 20),
        "the library window comes back signed in")
    seed_conflicts(h)


def seed_conflicts(h):
    """Two conflicts only the reader can settle, as a sync leaves them: a book whose file name meets another's in
    the cloud, and a change of a kind this version does not know."""
    db = sqlite3.connect(os.path.join(h.data_root, "reader.sqlite3"), timeout=10)
    try:
        with db:
            account = db.execute("SELECT account_id FROM reader_account_cache WHERE is_active = 1").fetchone()
            check(account, "the signed-in account is kept")
            for entity, kind in (("PUBLICATION", "FILENAME_CONFLICT"), ("READING_GOAL", "REMOTE_CHANGED")):
                db.execute("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id,"
                           " conflict_kind, local_json, remote_json, status, created_at)"
                           " VALUES (?, ?, ?, ?, ?, '{}', '{}', 'PENDING', '2026-03-02T08:00:00Z')",
                           (str(uuid.uuid4()), account[0], entity, str(uuid.uuid4()), kind))
    finally:
        db.close()
    check(h.invoke("main", "e2e_broadcast", {"event": "reader-sync-changed", "payload": None})["ok"], "broadcast")


def test_signed_in_library_and_pages_in_each_language(h):
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        library_screens(h, tag, True)


def reader_ready(h, fmt):
    page = {"EPUB": ".epub-reader", "FB2": ".narvok-reader-page", "TXT": ".narvok-reader-page",
            "PDF": ".pdf-reader-page", "DIR": ".comic-reader"}[fmt]
    return h.in_window("reader").run(
        "const p = document.querySelector(arguments[0]);"
        " return !!p && p.dataset.busy !== 'true' && !document.querySelector('.reader-opening');", page)


# The drawers each book page opens from its toolbar, by the toolbar button's icon.
DRAWERS = [("contents", "lucide-panel-left"), ("search", "lucide-search"), ("settings", "lucide-settings")]
TOGGLE = ("const b = [...document.querySelectorAll('.ebook-toolbar button, .comic-toolbar button')]"
          ".find(b => b.querySelector('svg.' + arguments[0])); if (b) b.click(); return !!b;")


# The lightness (0 black .. 1 white) of the title bar, its active tab and the page below.
FRAME_LIGHTNESS = """
const light = (el) => {
  const m = /rgba?\\(([^)]*)\\)/.exec(getComputedStyle(el).backgroundColor);
  const [r, g, b] = m[1].split(/[ ,]+/).map(Number);
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
};
return {titlebar: light(document.querySelector('.reader-window-titlebar')),
        tab: light(document.querySelector('.reader-tab[data-active="true"]')),
        page: light(document.querySelector('[data-reader-theme]'))};
"""


# The rows the page's toolbar takes (its controls' distinct tops).
TOOLBAR_ROWS = """
const bar = [...document.querySelectorAll('.ebook-toolbar')].find((b) => b.getClientRects().length);
if (!bar) return 0;
const tops = [...bar.children].filter((c) => c.getClientRects().length && c.getBoundingClientRect().width > 1)
  .map((c) => Math.round(c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2));
return new Set(tops.map((t) => Math.round(t / 20))).size;
"""

# In a compact mode: which of the page's toolbar, drawers and location bar still show, and the share of the window's
# height the page's reading area has.
COMPACT_ROOM = """
const shown = (css) => [...document.querySelectorAll(css)].some((e) => e.getClientRects().length);
const area = document.querySelector('.reading-workspace, .narvok-page-gutter, .comic-stage, .comic-reader-stage,'
  + ' .pdf-reader-page, .comic-reader');
const chrome = ['.ebook-toolbar', '.toc-drawer', '.reader-settings-panel', '.reader-location-bar', '.comic-location',
                '.comic-contents'].filter(shown);
return {chrome, share: area ? area.getBoundingClientRect().height / window.innerHeight : 0};
"""


# Selects the first words of the first line wholly in the engine page's view and asks for the context menu there,
# as a right click on a selection does.
SELECT_FIRST_WORDS = """
const view = document.querySelector('[data-narvok-viewport-scroller]');
if (!view) return false;
const v = view.getBoundingClientRect();
const line = [...document.querySelectorAll('[data-narvok-line-index]')].find((e) => {
  const r = e.getBoundingClientRect();
  return (e.textContent || '').trim().length >= 6 && r.height > 0 && r.top >= v.top && r.bottom <= v.bottom
    && r.left >= v.left && r.right <= v.right;
});
if (!line) return false;
const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
let node = walker.nextNode();
while (node && node.data.trim().length < 4) node = walker.nextNode();
if (!node) return false;
const at = node.data.search(/\\S/);
const range = document.createRange();
range.setStart(node, at);
range.setEnd(node, Math.min(node.data.length, at + 4));
const selection = getSelection();
selection.removeAllRanges();
selection.addRange(range);
const r = range.getBoundingClientRect();
line.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: r.left + 2,
                                                  clientY: r.top + 2}));
return !!document.querySelector('.reader-selection-menu');
"""


# The same over an EPUB's section, whose words lie in the frames of the render host.
SELECT_EPUB_WORDS = """
const host = document.querySelector('.epub-render-host');
if (!host) return false;
const h = host.getBoundingClientRect();
for (const frame of host.querySelectorAll('iframe')) {
  const doc = frame.contentDocument;
  if (!doc) continue;
  const f = frame.getBoundingClientRect();
  for (const p of doc.querySelectorAll('p')) {
    const text = p.firstChild;
    if (!text || text.nodeType !== 3 || text.data.trim().length < 6) continue;
    const at = text.data.search(/\\S/);
    const range = doc.createRange();
    range.setStart(text, at);
    range.setEnd(text, at + 4);
    const b = range.getClientRects()[0];
    if (!b) continue;
    const x = f.left + b.left + 2, y = f.top + b.top + b.height / 2;
    if (x < h.left || x > h.right || y < h.top || y > h.bottom) continue;
    doc.getSelection().removeAllRanges();
    doc.getSelection().addRange(range);
    host.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: x, clientY: y}));
    return !!document.querySelector('.reader-selection-menu');
  }
}
return false;
"""

# A comic's note belongs to a page: the context menu over the first page shown.
COMIC_PAGE_MENU = """
const page = [...document.querySelectorAll('[data-has-note]')].find((e) => e.getClientRects().length);
if (!page) return false;
const r = page.getBoundingClientRect();
page.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: r.left + r.width / 2,
                                                  clientY: r.top + r.height / 2}));
return !!document.querySelector('.reader-selection-menu');
"""


def reader_note_editor(h, fmt, tag, size, noted=None):
    """The note editor over a book page, opened from a selection's (or a comic page's) menu as a reader opens
    it."""
    reader = h.in_window("reader")
    menu = {"EPUB": SELECT_EPUB_WORDS, "DIR": COMIC_PAGE_MENU}.get(fmt, SELECT_FIRST_WORDS)
    check(wait_for(lambda: reader.run(menu), 5), "a selection in the %s page opens its menu" % fmt)
    reader.run("[...document.querySelectorAll('.reader-selection-menu [role=menuitem]')].pop().click();")
    note_editor_open(h, "reader", "reader-note-%s-%s-%s" % (fmt.lower(), tag, size), noted)


def reader_screens(h, fmt, tag, noted=None, sizes=READER_SIZES):
    reader = h.in_window("reader")
    for width, height in sizes:
        set_size(h, "reader", width, height)
        size = "%dx%d" % (width, height)
        look(h, "reader", "reader-%s-%s-%s" % (fmt.lower(), tag, size), noted)
        rows = reader.run(TOOLBAR_ROWS)
        check(rows == 1, "the %s toolbar keeps to one row at %s: %r rows" % (fmt, size, rows))
        # The drawers take their room where there is least of it.
        if width != sizes[-1][0]:
            continue
        for drawer, icon in DRAWERS:
            if not reader.run(TOGGLE, icon):
                continue
            look(h, "reader", "reader-%s-%s-%s-%s" % (fmt.lower(), drawer, tag, size), noted)
            reader.run(TOGGLE, icon)
            time.sleep(0.2)
        if fmt in ("FB2", "TXT", "EPUB", "DIR"):
            reader_note_editor(h, fmt, tag, size, noted)
    if noted is not None:
        # The window's own chrome; the page's toolbars keep the book's reading theme.
        DARK_GROUNDS["reader-%s" % fmt.lower()] = reader.run(GROUNDS, [
            ".reader-window-titlebar", ".reader-tab[data-active=\"true\"]"])
        return
    reader.run("window.dispatchEvent(new Event('brelm-reader:compact-enter'));")
    check(wait_for(lambda: reader.run(
        "return document.querySelector('.reader-window-shell').dataset.compact === 'true';"), 5), "compact mode")
    time.sleep(0.8)
    look(h, "reader", "reader-%s-compact-%s" % (fmt.lower(), tag))
    room = reader.run(COMPACT_ROOM)
    check(not room["chrome"] and room["share"] > 0.9, "the compact window gives the page its room: %r" % room)
    # The tools shown on demand, then the book picker.
    reader.run("document.querySelector('.reader-window-shell').dispatchEvent(new MouseEvent('contextmenu',"
               " {bubbles: true, cancelable: true, clientX: 200, clientY: 200}));")
    time.sleep(0.3)
    look(h, "reader", "reader-%s-compact-tools-%s" % (fmt.lower(), tag))
    if fmt == "EPUB":
        reader.run("[...document.querySelectorAll('.reader-window-titlebar button')][0].click();")
        check(wait_for(lambda: reader.run("return !!document.querySelector('.reader-book-picker li');"), 5),
              "the book picker lists the library")
        look(h, "reader", "reader-picker-%s" % tag)
        lines = reader.run(
            "return [...document.querySelectorAll('.reader-book-picker li button')].map((b) => {"
            " const [title, note] = b.children; if (!note) return true;"
            " return note.getBoundingClientRect().top >= title.getBoundingClientRect().bottom - 1; });")
        check(lines and all(lines), "each picked book shows its title above its author: %r" % lines)
        focus = reader.run("const f = document.activeElement; const s = getComputedStyle(f);"
                           " return {tag: f.tagName, outline: s.outlineStyle, width: s.outlineWidth};")
        check(focus["tag"] != "H2", "the picker's heading takes no focus block: %r" % focus)
        reader.run("const o = document.querySelector('.reader-window-overlay');"
                   " o.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));")
        time.sleep(0.3)
    reader.run("document.querySelector('.reader-window-normal').click();")
    check(wait_for(lambda: reader.run(
        "return document.querySelector('.reader-window-shell').dataset.compact === 'false';"), 5), "normal mode")


def test_reader_screens_in_each_language(h):
    by_format = publications(h)
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        for fmt in ("EPUB", "FB2", "TXT", "PDF", "DIR"):
            opened = h.invoke("main", "open_reader_window", {"publicationId": by_format[fmt]["id"]})
            check(opened["ok"], "open %s: %r" % (fmt, opened))
            check(wait_for(lambda: visible(h, "reader") is True, 15), "the reader window shows")
            check(wait_for(lambda: reader_ready(h, fmt), 20), "the %s page is ready" % fmt)
            time.sleep(0.8)
            reader_screens(h, fmt, tag)
        # Night: the window's chrome in the dark theme along with the page.
        h.in_window("reader").run("document.querySelector('.theme-swatch[data-theme=\"dark\"]').click();")
        time.sleep(0.4)
        look(h, "reader", "reader-dir-dark-%s" % tag)
        frame = h.in_window("reader").run(FRAME_LIGHTNESS)
        check(all(v < 0.3 for v in frame.values()), "the title bar and tabs go dark with the page: %r" % frame)
        h.in_window("reader").run("document.querySelector('.theme-swatch[data-theme=\"paper\"], .theme-swatch')"
                                  ".click();")
        check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")
        check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")


def choose_theme(h, name, theme):
    """Chooses the application theme on the settings page, as a reader does; the reader window follows."""
    rail(h, "settings")
    main = h.in_window("main")
    check(wait_for(lambda: main.run(
        "const b = [...document.querySelectorAll('.settings-choice')].find(b => b.textContent.trim() === arguments[0]);"
        " if (b) b.click(); return !!b;", name), 10), "the settings page offers the %s theme" % theme)
    for label in ("main", "reader"):
        check(wait_for(lambda: h.in_window(label).run("return document.documentElement.dataset.theme;") == theme,
                       10), "the %s window takes the %s theme" % (label, theme))


def test_dark_theme_pages_and_dialogs(h):
    """Every page and dialog of the library window, and the engine page with its drawers and note editor, in the
    dark theme at the main size."""
    by_format = publications(h)
    choose_language(h, "zh-CN", "简体中文")
    choose_theme(h, "深色", "dark")
    try:
        library_screens(h, "zh-hans-dark", True, dark=True, sizes=LIBRARY_SIZES[:1])
        for fmt in ("FB2", "DIR"):
            opened = h.invoke("main", "open_reader_window", {"publicationId": by_format[fmt]["id"]})
            check(opened["ok"], "open %s: %r" % (fmt, opened))
            check(wait_for(lambda: visible(h, "reader") is True, 15), "the reader window shows")
            check(wait_for(lambda: reader_ready(h, fmt), 20), "the %s page is ready" % fmt)
            time.sleep(0.8)
            reader_screens(h, fmt, "zh-hans-dark", DARK_ELSEWHERE, READER_SIZES[-1:])
        check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")
        check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")
    finally:
        choose_theme(h, "浅色", "light")


def test_dark_add_books_and_reader_window_passed_their_check(h):
    """The add-books dialog and the reader window's chrome in the dark theme: the check finds nothing and their
    grounds are dark."""
    check(not DARK_ELSEWHERE, "%d dark screens show faults: %s" % (len(DARK_ELSEWHERE), "; ".join(
        "%s: %s" % (name, faults[0]) for name, faults in DARK_ELSEWHERE[:12])))
    light = {screen: {css: value for css, value in grounds.items() if value is not None and value > 0.35}
             for screen, grounds in DARK_GROUNDS.items()}
    check(DARK_GROUNDS and not any(light.values()), "grounds left light in the dark theme: %r (all: %r)"
          % ({k: v for k, v in light.items() if v}, DARK_GROUNDS))


def import_dialog(h, paths, dialog, name):
    """Adds `paths` from the add-books dialog's local pane, checks the decision dialog the import asks, and
    cancels it."""
    main = h.in_window("main")
    pick(h, paths)
    try:
        library(h)
        open_by_click(h, ".library-add", ".add-publication-dialog", "add-books dialog")
        main.run("document.querySelector('.add-publication-modes button[data-mode=\"local\"]').click();")
        main.run("document.querySelector('.local-import-pane button').click();")
        check(wait_for(lambda: main.run("return !!document.querySelector(arguments[0]);", dialog), 20),
              "the import asks in its %s dialog" % name)
        if name.startswith("filename-conflict"):
            frame = main.run("const r = (css) => document.querySelector(css).getBoundingClientRect();"
                             " return [r('.filename-conflict-header .dialog-close').right,"
                             " r('.filename-conflict-dialog').right];")
            check(frame[1] - frame[0] <= 40, "the close button ends the dialog's title row: %r" % frame)
        time.sleep(0.3)
        look(h, "main", name)
        closed_by_click(h, dialog + " .dialog-close", dialog, "%s dialog" % name)
        check(wait_for(lambda: not main.run("return !!document.querySelector('.library-import-busy');"), 10),
              "the cancelled batch ends")
        # The add-books dialog gives way to the batch it starts.
        if main.run("return !!document.querySelector('.add-publication-dialog');"):
            closed_by_click(h, ".add-publication-header > .icon-button", ".add-publication-dialog",
                            "add-books dialog")
    finally:
        pick(h, PICK["books"])


def test_import_dialogs_in_each_language(h):
    """The dialog an import asks about a book of the same file name: one in the library, and one removed here whose
    copy the cloud keeps (it offers the cloud's file); in each language and then in the dark theme."""
    txt = publications(h)["TXT"]
    check(h.invoke("main", "remove_publication", {"publicationId": txt["id"]})["ok"], "the TXT book is removed")
    for language, name, tag in LANGUAGES + [("zh-CN", "简体中文", "zh-hans-dark")]:
        choose_language(h, language, name)
        if tag.endswith("dark"):
            choose_theme(h, "深色", "dark")
        try:
            import_dialog(h, [PICK["other"]], ".filename-conflict-dialog", "filename-conflict-%s" % tag)
            import_dialog(h, [PICK["other_txt"]], ".filename-conflict-dialog", "filename-conflict-cloud-%s" % tag)
        finally:
            if tag.endswith("dark"):
                choose_theme(h, "浅色", "light")


def test_every_screen_passed_its_check(h):
    check(not FAULTS, "%d screens show faults: %s" % (len(FAULTS), "; ".join(
        "%s: %s" % (name, faults[0]) for name, faults in FAULTS[:12])))


TESTS = [test_the_check_sees_planted_faults, test_import_and_prepare, test_signed_out_library_in_each_language,
         test_sign_in, test_signed_in_library_and_pages_in_each_language, test_reader_screens_in_each_language,
         test_dark_theme_pages_and_dialogs, test_import_dialogs_in_each_language, test_every_screen_passed_its_check,
         test_dark_add_books_and_reader_window_passed_their_check]


def main():
    args = suite_args()
    home = tempfile.mkdtemp(prefix="brelm-screens-e2e-")
    server_dir = tempfile.mkdtemp(prefix="brelm-screens-e2e-server-")
    picked = os.path.join(home, "picked")
    os.makedirs(picked)
    paths = []
    for name, write in BOOKS:
        paths.append(os.path.join(picked, name))
        write(paths[-1])
    elsewhere = os.path.join(home, "elsewhere")
    PICK.update(file=os.path.join(home, "dialog-answer.json"), books=paths, avatar=os.path.join(home, "face.png"),
                other=os.path.join(elsewhere, "fox-tales.fb2"), other_txt=os.path.join(elsewhere, "shan-he.txt"))
    write_png(PICK["avatar"])
    os.makedirs(elsewhere)
    write_bytes(lambda: fb2_book("Fox Tales, Second Edition"))(PICK["other"])
    write_bytes(lambda: ("山河入梦（修订本）\n\n" + CHINESE * 40).encode("utf-8"))(PICK["other_txt"])
    pick(None, paths)
    try:
        server = LoopbackServer(server_dir)
    except Exception as e:  # noqa: BLE001 - without the server the signed-in screens cannot be reached
        print("FAIL starting the loopback server: %s" % e)
        print("0 passed, %d failed" % len(TESTS))
        return 1
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"), NO_PROXY="127.0.0.1",
               no_proxy="127.0.0.1", BRELM_TEST_READER_API_BASE_URL=server.base,
               BRELM_TEST_READER_API_CA_FILE=server.cert,
               BRELM_TEST_DIALOG_ANSWER_FILE=PICK["file"])
    keyring = start_keyring(home)
    binary = os.path.abspath(args.binary)
    SERVER["server"] = server

    def kill_left_over():
        kill_app(binary, home)
        if keyring:
            keyring.terminate()
            keyring.wait(10)
        server.close()
        shutil.rmtree(server_dir, ignore_errors=True)

    return run_suite(TESTS, binary, args.out, home, env, os.path.join(home, "share", "Brelm-Reader"),
                     "screens-driver.log", kill_left_over)


if __name__ == "__main__":
    sys.exit(main())
