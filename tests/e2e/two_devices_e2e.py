#!/usr/bin/env python3
# Two copies of the real app (and a third for one scene), each with its own data root, keyring and device id, signed in through the account
# page to one account on the loopback reader-account model, driven as a person drives them: books imported with
# the add-books dialog, a shelf made on the rail, preferences chosen on the settings page, a note added by a real
# drag and right click, pages turned by real keys, 立即同步 pressed on the rail. What one copy did arrives at the
# other, in its interface and its SQLite file; an outage in which both read the same open book ends with both at
# the later, further reading; a second edition answered "same book" stays one card on both, and once its card's
# upload is done the other copy downloads it with the hash the account names; one file imported on both at once is
# one publication with both shelves, which a third copy signed in later finds as one card, and the third copy
# downloads the second edition with the hash the account names; an upload becomes downloadable on the other copy
# (one whose session expired says so on its card and goes up from there, the book told to the account once) and a
# cloud deletion reaches it; a second edition answered "same book" while signed out (over the book removed and
# read a page of meanwhile) is one card bound to the account's publication once signed in again, told to the account
# once; each change is one mutation in the model's log (the outage's readings, counted by the versions the account
# took).
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile
import time
import traceback
from datetime import datetime

import xinput
from account_server import LoopbackServer, send_sign_in
from app_copies import ACCOUNT, AppCopy
from cloud_support import book_text
from epub_e2e import LATIN, XHTML_NS, chapter, first_visible, on_screen, reader_ready, settled, write_epub
from real_input_e2e import EPUB_NUMBERED_ON_PAGE, EPUB_SELECTED, EPUB_SENTENCE
from shell_e2e import check, click_text, holds_within, set_value, show_page, suite_args, wait_for
import waits

RIVERS, LANTERN, HARBOUR, TWINS, BEACON = "Twelve Rivers", "lantern-road", "harbour", "twins", "beacon"
SHELF_A, SHELF_B = "河边的书", "灯下的书"
NOTE_A, NOTE_B = "甲的笔记", "乙的笔记"


def twelve_rivers(path):
    """An EPUB of twelve chapters whose paragraphs name their chapter ("4. River 7 runs on: ...")."""
    files = [("ch%d.xhtml" % n, chapter("Chapter %d" % n, ["%d. River %d runs on: %s" % (i, n, LATIN)
                                                           for i in range(40)])) for n in range(1, 13)]
    nav = ('<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>nav</title></head><body><nav epub:type="toc">'
           '<ol>%s</ol></nav></body></html>' % (XHTML_NS, "".join('<li><a href="ch%d.xhtml">Chapter %d</a></li>'
                                                                   % (n, n) for n in range(1, 13))))
    write_epub(path, RIVERS, files, ["c%d" % n for n in range(1, 13)], nav=nav)


def beacon_edition(path, n):
    """An EPUB of two long chapters whose lines name the edition: each edition one file of the same name."""
    files = [("ch%d.xhtml" % c, chapter("Chapter %d" % c, ["%d. The beacon of edition %d shines: %s" % (i, n, LATIN)
                                                           for i in range(30 + n)])) for c in (1, 2)]
    write_epub(path, "Beacon", files, ["c1", "c2"])


def harbour_edition(n):
    return ("Harbour\n\n" + "".join("%d. The harbour of edition %d keeps this line.\n" % (i, n)
                                    for i in range(60 + n))).encode("utf-8")


# ---- What the model's log holds.

def pushed(server, device=None):
    """The mutations pushed so far (by `device` alone when given), one per event however often it was sent."""
    seen, out = set(), []
    for r in server.control("requests"):
        if r["route"] != "reader/sync/push":
            continue
        body = json.loads(r["body"])
        if device is not None and body.get("deviceId") != device:
            continue
        for m in body.get("mutations", []):
            if m["eventId"] not in seen:
                seen.add(m["eventId"])
                out.append(m)
    return out


def since(server, device, mark, kind=None):
    return [m for m in pushed(server, device)[mark:] if kind is None or m["entityType"] == kind]


def entities(server, kind):
    return [e for e in server.control("entities", {"userId": int(ACCOUNT)}) if e["entityType"] == kind]


def chapter_of(locator_json):
    """The chapter a stored EPUB locator names, by its section file or, without one, its spine step."""
    text = locator_json or ""
    found = re.search(r"ch(\d+)\.xhtml", text)
    if found:
        return int(found.group(1))
    found = re.search(r"epubcfi\(/6/(\d+)", text)
    return int(found.group(1)) // 2 if found else None


# ---- What a copy shows and keeps.

def publication_of(app, name):
    """The library's book titled `name`, or whose file is `name` with its extension."""
    found = [p for p in app.invoke("list_publications").get("value") or []
             if p["title"] == name or os.path.splitext(p.get("sourceFileName") or "")[0] == name]
    return found[0] if found else None


def cloud_id_of(app, publication_id):
    rows = app.query("SELECT cloud_publication_id FROM reader_publication_binding WHERE account_id = ? AND "
                     "local_publication_id = ?", (ACCOUNT, publication_id))
    return rows[0][0] if rows else None


def projection(app, cloud_id):
    listed = app.invoke("list_cloud_publication_projections").get("value") or []
    found = [p for p in listed if p["cloudPublicationId"] == cloud_id]
    return found[0] if found else None


def card_titles(app):
    return app.main().run("return [...document.querySelectorAll('.book-card')].map(c =>"
                          " c.querySelector('.book-card-title').textContent);") or []


def card_shown(app, publication_id):
    return app.main().run("return !!document.querySelector(arguments[0]);",
                          "[data-publication-id=\"%s\"]" % publication_id)


def stored_chapter(app, publication_id):
    rows = app.query("SELECT locator_json FROM reading_progress WHERE publication_id = ?", (publication_id,))
    return chapter_of(rows[0][0]) if rows else None


def stored_progress(app, publication_id):
    rows = app.query("SELECT locator_json, updated_at FROM reading_progress WHERE publication_id = ?",
                     (publication_id,))
    return rows[0] if rows else None


def toasts(app):
    return app.main().run("return [...document.querySelectorAll('[data-testid=toast]')].map(e => e.textContent);")


# The toasts shown so far are marked, so that an import batch's summary (已导入 …, or 导入失败) is told apart by its
# being new.
MARK_TOASTS = "document.querySelectorAll('[data-testid=toast]').forEach(e => { e.dataset.e2eSeen = 'true'; });"
NEW_IMPORT_TOAST = ("return [...document.querySelectorAll('[data-testid=toast]:not([data-e2e-seen])')]"
                    ".some(e => e.textContent.includes('导入'));")


def import_with_dialog(app, paths):
    """Presses 添加书籍 and the local pane's button, the dialog stand-in answering `paths`."""
    app.open_rail("书籍")
    app.pick(paths)
    press(app, "button.library-add", "the library's add-books button", 20)
    press(app, ".local-import-pane button", "the add-books dialog opens on its local pane")


def press(app, selector, what, seconds=10):
    """Clicks the element `selector` once it is there and enabled."""
    check(wait_for(lambda: app.main().run("const b = document.querySelector(arguments[0]);"
                                          " if (!b || b.disabled) return false; b.click(); return true;", selector),
                   seconds), "%s: %s" % (app.name, what))


def close_add_dialog(app):
    main = app.main()
    if main.run("return !!document.querySelector('.add-publication-dialog');"):
        main.run("document.querySelector('.add-publication-header [aria-label]:last-child').click();")
        check(wait_for(lambda: not main.run("return !!document.querySelector('.add-publication-dialog');"), 5),
              "%s: the add-books dialog closes" % app.name)


def show_all_books(app):
    """The library's every book, from the rail (a new shelf opens on itself)."""
    app.open_rail("全部书籍")


def card_menu(app, publication_id, entry):
    """A real right click on the card, then the menu's entry `entry`."""
    show_all_books(app)
    x = xinput.window(app.h, "main")
    x.right_click(*x.element_center("[data-publication-id=\"%s\"] .book-card-open" % publication_id))
    main = app.main()
    check(wait_for(lambda: main.run("return !!document.querySelector('[data-testid=library-context-menu]');"), 5),
          "%s: a right click on the card opens its menu" % app.name)
    offered = main.run("return document.querySelector('[data-testid=library-context-menu]').innerText;")
    check(click_text(main, "[data-testid=library-context-menu] [role=menuitem]", entry, exact=True),
          "%s: the card's menu offers %s: %r" % (app.name, entry, offered))
    return main


def confirm(app):
    main = app.main()
    check(wait_for(lambda: click_text(main, ".confirm-dialog button", "继续", exact=True), 10),
          "%s: the confirmation asks and is answered: %r" % (app.name, main.run(
              "return document.body.innerText.slice(0, 300);")))


# ---- The reader.

def open_from_card(app, publication_id):
    show_all_books(app)
    main = app.main()
    check(wait_for(lambda: main.run("const b = document.querySelector(arguments[0]); if (!b || b.disabled)"
                                    " return false; b.click(); return true;",
                                    "[data-publication-id=\"%s\"] .book-card-open" % publication_id), 20),
          "%s: the card opens the book" % app.name)
    check(wait_for(lambda: reader_ready(app.h), 30), "%s: the reader shows the book" % app.name)


def close_reader_window(app):
    check(app.invoke("plugin:window|close", {"label": "reader"})["ok"], "%s: the reader closes" % app.name)
    check(wait_for(lambda: app.invoke("plugin:window|is_visible", {"label": "reader"})["value"] is False, 10),
          "%s: the reader is hidden" % app.name)


def read_to_chapter(app, n):
    """The contents entry of chapter `n` pressed with the real pointer, then a page turned with a real key."""
    reader = app.h.in_window("reader")
    reader.run("if (!document.querySelector('.reader-toc-drawer'))"
               " document.querySelector('.ebook-toolbar button[aria-label=\"目录\"]').click();")
    check(wait_for(lambda: reader.run("return document.querySelectorAll('.reader-toc-drawer .toc-row').length;")
                   == 12, 5), "%s: the contents list twelve chapters" % app.name)
    x = xinput.window(app.h, "reader")
    reader.run("document.querySelectorAll('.reader-toc-drawer .toc-row')[arguments[0]].dataset.twoDevices = 'go';",
               n - 1)
    x.click_element(".reader-toc-drawer .toc-row[data-two-devices=go]")
    check(wait_for(lambda: on_screen(app.h, "River %d runs" % n), 10),
          "%s: the contents open chapter %d" % (app.name, n))
    reader.run("document.querySelector('.reader-toc-drawer') &&"
               " document.querySelector('.ebook-toolbar button[aria-label=\"目录\"]').click();")
    # The page lays out again without the drawer: the key is pressed once the first line has stood still.
    check(wait_for(lambda: not reader.run("return !!document.querySelector('.reader-toc-drawer');"), 5),
          "%s: the contents drawer closes" % app.name)
    before = settled(app.h)
    check(before is not None, "%s: the page settles without the drawer" % app.name)
    x.key("Right")
    turned = wait_for(lambda: first_visible(app.h) not in (None, before) and on_screen(app.h, "River %d runs" % n), 15)
    # Seen once on two loaded cores: what held the key then (the focus, the page's line) says where it went.
    check(turned, "%s: the Right key turns a page within chapter %d (first line %r, then %r; focus on %r)" % (
        app.name, n, before, first_visible(app.h),
        reader.run("const e = document.activeElement; return e ? e.tagName + '.' + e.className : null;")))


def add_note(app, text, index):
    """Selects the sentence of the `index`-th paragraph on the page by a real drag (a paragraph of its own: a drag
    over another's highlight opens that one's menu), opens the menu with a real right click, and writes the note by
    keys."""
    reader = app.h.in_window("reader")
    x = xinput.window(app.h, "reader")
    start = reader.run("return (function () {" + EPUB_NUMBERED_ON_PAGE + "}).apply(null, arguments);", index)
    check(start, "%s: a numbered paragraph on the page" % app.name)
    at = reader.run("return (function () {" + EPUB_SENTENCE + "}).apply(null, arguments);", start)
    check(at, "%s: the sentence %r is on screen" % (app.name, start))
    x.drag(at["from"][0], at["from"][1], at["to"][0], at["to"][1])
    check(wait_for(lambda: reader.run(EPUB_SELECTED).startswith(start), 3), "%s: the drag selects the sentence"
          % app.name)
    # A busy page can lose a click (the menu closed by a press it read elsewhere): the menu is opened again and its
    # note item pressed again until the editor shows, three times at most.
    menu_open = "return !!document.querySelector('.reader-selection-menu');"
    editor_open = "return !!document.querySelector('.reader-note-dialog textarea');"
    for _ in range(3):
        if not reader.run(menu_open):
            x.right_click((at["from"][0] + at["to"][0]) / 2, at["from"][1])
            check(wait_for(lambda: reader.run(menu_open), 5),
                  "%s: the right click opens the selection menu" % app.name)
        reader.run("[...document.querySelectorAll('.reader-selection-menu [role=menuitem]')].pop()"
                   ".dataset.twoDevices = 'note';")
        x.click_element(".reader-selection-menu [data-two-devices=note]")
        if holds_within(lambda: reader.run(editor_open), 5):
            break
    check(wait_for(lambda: reader.run(editor_open), 5), "%s: the note editor opens" % app.name)
    # Keys typed before the field has the focus are lost: the click is repeated until it has.
    focused = "return document.activeElement === document.querySelector('.reader-note-dialog textarea');"
    for _ in range(3):
        x.click_element(".reader-note-dialog textarea")
        if holds_within(lambda: reader.run(focused), 3):
            break
    check(reader.run(focused), "%s: the note field has the focus" % app.name)
    x.type_text(text)
    check(wait_for(lambda: reader.run("return document.querySelector('.reader-note-dialog textarea').value;")
                   == text, 10), "%s: the note is typed" % app.name)
    x.click_element(".reader-note-dialog button[type=submit]")
    check(wait_for(lambda: not reader.run("return !!document.querySelector('.reader-note-dialog');"), 8),
          "%s: the note is saved" % app.name)


def notes_of(app, publication_id):
    """The texts of the book's notes in the copy's file."""
    return [row[0] for row in app.query("SELECT note_text FROM reader_note WHERE publication_id = ?",
                                        (publication_id,))]


# ---- The scenes.

def test_two_copies_sign_in_to_one_account(a, b):
    a.sign_in()
    b.sign_in()
    check(wait_for(lambda: a.device_id() and b.device_id(), 10), "both copies know their device")
    check(a.device_id() != b.device_id(), "each copy is its own device: %r, %r" % (a.device_id(), b.device_id()))
    a.shot("main", "signed-in")


def test_books_and_shelves_flow_both_ways(a, b):
    mark_a = len(pushed(a.server, a.device_id()))
    import_with_dialog(a, [a.rivers, a.lantern, a.harbour])
    show_all_books(a)
    check(wait_for(lambda: len(a.invoke("list_publications").get("value") or []) == 3, 60),
          "A imports the three books: %r" % a.invoke("list_publications"))
    close_add_dialog(a)
    main = a.main()
    main.run("document.querySelector('.rail-new-shelf').click();")
    check(wait_for(lambda: main.run("return !!document.querySelector('.shelf-dialog input');"), 5),
          "A: the new-shelf dialog opens")
    set_value(main, ".shelf-dialog input", SHELF_A)
    main.run("document.querySelector('.shelf-dialog button[type=submit]').click();")
    check(wait_for(lambda: any(s["name"] == SHELF_A for s in a.invoke("list_shelves").get("value") or []), 10),
          "A: the shelf is made")
    rivers = publication_of(a, RIVERS)
    card_menu(a, rivers["id"], "加入分类")
    check(click_text(main, ".library-menu-nested [role=menuitem]", SHELF_A), "A: the shelf is offered")
    check(wait_for(lambda: publication_of(a, RIVERS)["shelfIds"], 10), "A: the book is on the shelf")
    a.shot("main", "library")
    a.sync_now()
    kinds = sorted(m["entityType"] for m in since(a.server, a.device_id(), mark_a))
    check(kinds == ["PUBLICATION"] * 3 + ["RELATION", "SHELF"],
          "A's three books, shelf and membership are one mutation each: %r" % kinds)

    on_b = lambda: any(s["name"] == SHELF_A for s in b.invoke("list_shelves").get("value") or [])  # noqa: E731
    check(b.sync_until(on_b), "A's shelf reaches B: %r" % b.invoke("list_shelves"))
    show_all_books(b)
    cloud = cloud_id_of(a, rivers["id"])
    # A book whose file is not in the cloud has no card here until its upload (the next scene).
    check(wait_for(lambda: SHELF_A in b.main().run("return document.querySelector('.app-rail').innerText;"), 20),
          "B's rail shows A's shelf")
    shelf_b = [s["id"] for s in b.invoke("list_shelves")["value"] if s["name"] == SHELF_A][0]
    check(b.query("SELECT name FROM shelf WHERE id = ?", (shelf_b,)) == [(SHELF_A,)], "B's file keeps A's shelf")
    b.shot("main", "shelf-from-a")

    mark_b = len(pushed(b.server, b.device_id()))
    main = b.main()
    main.run("document.querySelector('.rail-new-shelf').click();")
    check(wait_for(lambda: main.run("return !!document.querySelector('.shelf-dialog input');"), 5),
          "B: the new-shelf dialog opens")
    set_value(main, ".shelf-dialog input", SHELF_B)
    main.run("document.querySelector('.shelf-dialog button[type=submit]').click();")
    check(wait_for(lambda: any(s["name"] == SHELF_B for s in b.invoke("list_shelves").get("value") or []), 10),
          "B: the shelf is made")
    b.sync_now()
    kinds = sorted(m["entityType"] for m in since(b.server, b.device_id(), mark_b))
    check(kinds == ["SHELF"], "B's shelf is one mutation, and B sent nothing else: %r" % kinds)
    on_a = lambda: any(s["name"] == SHELF_B for s in a.invoke("list_shelves").get("value") or [])  # noqa: E731
    check(a.sync_until(on_a), "B's shelf reaches A: %r" % a.invoke("list_shelves"))
    check(wait_for(lambda: SHELF_B in a.main().run("return document.body.innerText;"), 15), "A's rail shows it")


def upload_from_card(app, publication_id):
    show_all_books(app)
    main = app.main()
    check(wait_for(lambda: main.run("const b = document.querySelector(arguments[0]); if (!b) return false;"
                                    " b.click(); return true;",
                                    "[data-publication-id=\"%s\"] .book-card-cloud" % publication_id), 20),
          "%s: the card offers its upload" % app.name)


def cloud_button(app, publication_id):
    """The words of the card's cloud button (none while it has no button) and whether it shows an upload's share."""
    return app.main().run(
        "const card = document.querySelector(arguments[0]); if (!card) return null;"
        "const b = card.querySelector('.book-card-cloud');"
        "return [b ? b.textContent : null, !!card.querySelector('.book-card-upload')];",
        "[data-publication-id=\"%s\"]" % publication_id)


EXPIRED_WORDS = "上次上传失败，仍在等待，点击重试：上传已过期，请重新上传"


def test_an_upload_becomes_downloadable_on_the_other_copy(a, b):
    # The first upload meets a session that expired before its completion: the card says so in the interface's
    # words, with no share of an upload left on it, and its button starts the upload again, which then goes up.
    first = publication_of(a, RIVERS)["id"]
    a.server.control("settings", {"uploadLifetime": 0})
    try:
        upload_from_card(a, first)
        # The ending is also told once in a notice, which goes after a while: it is caught while it shows.
        notice = "《%s》上传失败：上传已过期，请重新上传" % RIVERS
        told = []

        def card_tells():
            if any(notice in t for t in toasts(a) or []):
                told.append(notice)
            return cloud_button(a, first) == [EXPIRED_WORDS, False]

        check(wait_for(card_tells, 60), "A: the card tells the expired upload: %r (tasks %r)" % (
            cloud_button(a, first), a.invoke("list_reader_transfer_tasks")))
        check(wait_for(lambda: card_tells() and bool(told), 10), "A: a notice tells it too: %r" % toasts(a))
        a.shot("main", "upload-expired")
    finally:
        a.server.control("settings", {"uploadLifetime": 3600})
    xinput.window(a.h, "main").click_element("[data-publication-id=\"%s\"] .book-card-cloud" % first)
    rivers = cloud_id_of(a, first)
    check(wait_for(lambda: (projection(a, rivers) or {}).get("cloudFileState") == "READY", 60),
          "A: the card's retry uploads the book: %r" % a.invoke("list_reader_transfer_tasks"))
    for title in (LANTERN, HARBOUR):
        upload_from_card(a, publication_of(a, title)["id"])
        cloud = cloud_id_of(a, publication_of(a, title)["id"])
        check(wait_for(lambda: (projection(a, cloud) or {}).get("cloudFileState") == "READY", 60),
              "A's upload of %s completes: %r" % (title, projection(a, cloud)))
    a.sync_now()
    # Each book was told to the account once, when it was imported signed in: its uploads (the expired one and its
    # retry included) ask the server for a publication it already holds as it stands, and tell it nothing again.
    announced = sorted(m["entityId"] for m in since(a.server, a.device_id(), 0, "PUBLICATION"))
    clouds = sorted(cloud_id_of(a, publication_of(a, t)["id"]) for t in (RIVERS, LANTERN, HARBOUR))
    check(announced == clouds, "one publication mutation per uploaded book from sign-in to upload: %r" % announced)
    check(b.sync_until(lambda: (projection(b, rivers) or {}).get("cloudFileState") == "READY"),
          "B lists the upload ready: %r" % projection(b, rivers))
    show_all_books(b)
    check(wait_for(lambda: card_shown(b, "cloud:" + rivers), 20), "B shows the cloud-only card")
    b.shot("main", "downloadable")
    b.main().run("document.querySelector(arguments[0]).click();",
                 "[data-publication-id=\"cloud:%s\"] .book-card-open" % rivers)
    with open(a.rivers, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    check(wait_for(lambda: publication_of(b, RIVERS) and b.query(
        "SELECT a.content_hash FROM publication p JOIN asset a ON a.id = p.source_asset_id WHERE p.id = ?",
        (publication_of(b, RIVERS)["id"],)) == [(digest,)], 60), "B downloads A's bytes: %r"
          % b.invoke("list_reader_transfer_tasks"))
    if holds_within(lambda: b.invoke("plugin:window|is_visible", {"label": "reader"})["value"] is True, 5):
        close_reader_window(b)


def choose_setting(app, label, theme, shown=None):
    """Presses the settings page's choice `label`; `shown` reads the setting back (the theme by default)."""
    app.open_rail("设置")
    main = app.main()
    check(wait_for(lambda: main.run(
        "const b = [...document.querySelectorAll('.settings-choice-row button')]"
        ".find(b => b.textContent.trim() === arguments[0]); if (!b) return false; b.click(); return true;", label),
        10), "%s: the settings page offers %s" % (app.name, label))
    check(wait_for(lambda: (shown or theme_of)(app) == theme, 5), "%s: the setting is %s" % (app.name, theme))


def theme_of(app):
    return app.main().run("return document.documentElement.dataset.theme;")


def test_preferences_flow_both_ways(a, b):
    mark_a = len(pushed(a.server, a.device_id()))
    choose_setting(a, "深色", "dark")
    a.sync_now()
    kinds = [m["entityType"] for m in since(a.server, a.device_id(), mark_a)]
    check(kinds == ["PREFERENCE"], "A's theme is one mutation: %r" % kinds)
    check(b.sync_until(lambda: theme_of(b) == "dark"), "A's theme reaches B: %r" % theme_of(b))
    b.shot("main", "dark-from-a")
    mark_b = len(pushed(b.server, b.device_id()))
    choose_setting(b, "浅色", "light")
    b.sync_now()
    kinds = [m["entityType"] for m in since(b.server, b.device_id(), mark_b)]
    check(kinds == ["PREFERENCE"], "B's theme is one mutation: %r" % kinds)
    check(a.sync_until(lambda: theme_of(a) == "light"), "B's theme reaches A: %r" % theme_of(a))
    for app in (a, b):
        show_all_books(app)


def accent_of(app):
    return app.main().run("return document.documentElement.dataset.accent;")


def refused_events(app):
    return app.query("SELECT entity_type, last_error_key FROM reader_sync_outbox WHERE account_id = ? AND "
                     "status = 'REJECTED' AND coalesce(last_error_key, '') <> 'SYNC_REBASED'", (ACCOUNT,))


def held_preference(server):
    found = entities(server, "PREFERENCE")
    return found[0]["snapshot"] if found else {}


def test_preferences_changed_apart_both_reach_the_account(a, b):
    # B's change of the accent went into a push the server refused as a whole, so it waits frozen on the account's
    # version (the refusal is one a retry cannot mend, so B waits for the next sync-now rather than a back-off);
    # meanwhile A changes the theme and sends it. B's push of the old version is answered as a conflict with A's
    # document: B merges the two and sends the merge, and both copies end with both changes. The server refuses
    # every push of B's until A's is in: a pass of B's of its own in between (one came on a busy machine) would
    # otherwise send B's change before A's, and A, not B, would meet the conflict.
    mark_a, mark_b = len(pushed(a.server, a.device_id())), len(pushed(b.server, b.device_id()))
    refusal = {"code": 4000, "message": "refused", "data": None, "errorKey": "REQUEST_INVALID"}
    a.server.control("fault", {"route": "reader/sync/push", "fault": {
        "status": 400, "body": json.dumps(refusal), "device": b.device_id(), "standing": True}})
    choose_setting(b, "珊瑚", "coral", accent_of)
    frozen = lambda: b.query("SELECT count(*) FROM reader_sync_outbox WHERE entity_type = 'preference' AND "  # noqa: E731
                             "status = 'PENDING' AND prepared_mutation_json IS NOT NULL")[0][0] == 1
    # The change wakes a pass of its own; 立即同步 sends it when that pass has not.
    if not holds_within(frozen, 5):
        b.sync_now()
    check(wait_for(frozen, 20), "B: the change went into a push the server did not answer")
    check(wait_for(lambda: b.main().run("const l = document.querySelector('.sidebar-sync-line');"
                                        " return l && l.textContent;") == "稍后自动重试", 20),
          "B: the rail says it retries: %r" % b.status())
    choose_setting(a, "深色", "dark")
    a.sync_now()
    check([m["entityType"] for m in since(a.server, a.device_id(), mark_a)] == ["PREFERENCE"],
          "A's theme is one mutation: %r" % since(a.server, a.device_id(), mark_a))
    a.server.control("fault", {"route": "reader/sync/push", "clear": True})
    check(b.sync_until(lambda: theme_of(b) == "dark"), "A's theme reaches B: %r" % theme_of(b))
    check(accent_of(b) == "coral", "B keeps its own accent: %r" % accent_of(b))
    check(a.sync_until(lambda: accent_of(a) == "coral"), "B's accent reaches A: %r" % accent_of(a))
    held = held_preference(a.server)
    check(held.get("theme") == "dark" and held.get("accentColor") == "coral",
          "the account holds both changes: %r" % held)
    sent_b = [m for m in since(b.server, b.device_id(), mark_b) if m["entityType"] == "PREFERENCE"]
    check(len(sent_b) == 2, "B's change is one mutation and one merge after the conflict: %r" % sent_b)
    check(sent_b[-1]["payload"].get("theme") == "dark" and sent_b[-1]["payload"].get("accentColor") == "coral",
          "the merge carries both: %r" % sent_b[-1]["payload"])
    for app in (a, b):
        check(not refused_events(app), "%s holds no refused change: %r" % (app.name, refused_events(app)))
        check(not app.status().get("lastErrorKey"), "%s's sync is clean: %r" % (app.name, app.status()))
    b.shot("main", "preferences-merged")
    for app in (a, b):
        show_all_books(app)


def open_sync_panel(app):
    main = app.main()
    check(wait_for(lambda: main.run(
        "if (document.querySelector('#sync-detail')) return true; const b = document.querySelector("
        "'.sidebar-sync-status'); if (!b) return false; b.click(); return false;"), 10),
        "%s: the rail's sync panel opens" % app.name)
    return main


def press_sync_now_if_offered(app):
    main = open_sync_panel(app)
    click_text(main, "#sync-detail button", "立即同步", exact=True)
    main.run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")


def open_account_from_sync_panel(app, reason):
    """The rail's sync panel, when a sign-in is owed, says why and offers 登录 in place of 立即同步: pressing it
    opens the account page."""
    main = open_sync_panel(app)
    sentence = lambda: main.run("const s = document.querySelector('#sync-detail .sync-detail-sentence');"  # noqa: E731
                                " return s && s.textContent;")
    expected = reason if "移除" in reason else "请登录后继续同步。"
    check(wait_for(lambda: sentence() == expected, 10), "%s: the panel says %r: %r" % (app.name, expected, sentence()))
    check(wait_for(lambda: click_text(main, "#sync-detail button", "登录", exact=True), 10),
          "%s: the panel offers 登录: %r" % (app.name, main.run(
              "const d = document.querySelector('#sync-detail'); return d && d.textContent;")))


REFUSALS = [
    ("revoke", "此设备已从账号中移除。重新登录即可重新加入，本机修改已保存，登录后继续同步。"),
    ("expire", "登录已失效，请重新登录。本机修改已保存，登录后继续同步。"),
]


def test_a_removed_device_or_ended_session_signs_in_again_and_sends_what_waited(a, b):
    # The account removes A (or A's session ends) while A changes its theme: A's next sync stops at once, says what
    # happened and shows the sign-in (no reload), keeps the change, and once A signs in again the change reaches
    # the account, once, and B.
    for control, reason in REFUSALS:
        target = "light" if theme_of(a) == "dark" else "dark"
        mark = len(pushed(a.server, a.device_id()))
        a.server.control(control, {"deviceId": a.device_id()})
        choose_setting(a, "浅色" if target == "light" else "深色", target)
        main = a.main()
        # The change wakes a pass of its own; 立即同步 is pressed unless that pass already met the refusal.
        press_sync_now_if_offered(a)
        check(wait_for(lambda: main.run("const l = document.querySelector('.sidebar-sync-line');"
                                        " return l && l.textContent;") == "同步需要处理", 70),
              "A: the rail asks for attention: %r" % a.status())
        check(a.status().get("phase") == "AUTH_REQUIRED", "A: a new sign-in is owed: %r" % a.status())
        waiting = lambda: a.query("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING' AND "  # noqa: E731
                                  "entity_type = 'preference'")[0][0] >= 1
        check(wait_for(waiting, 15), "A: the change waits in the outbox")
        open_account_from_sync_panel(a, reason)
        check(wait_for(lambda: main.run("const r = document.querySelector('.account-sign-in-reason');"
                                        " return r && r.textContent;") == reason, 15),
              "A (%s): the account page shows the sign-in with why: %r" % (control, main.run(
                  "return document.querySelector('.account-panel') && "
                  "document.querySelector('.account-panel').textContent.slice(0, 300);")))
        a.shot("main", "sign-in-after-" + control)
        send_sign_in(main, "reader", who=a.name, opened=True)
        check(wait_for(lambda: a.status().get("phase") != "AUTH_REQUIRED", 30), "A: signed in again: %r" % a.status())
        check(a.sync_until(lambda: held_preference(a.server).get("theme") == target),
              "A's change reaches the account: %r" % held_preference(a.server))
        sent = [m for m in since(a.server, a.device_id(), mark) if m["entityType"] == "PREFERENCE"]
        check(len(sent) == 1, "A's change is one mutation: %r" % sent)
        check(sent[0]["deviceId"] == a.device_id(), "A comes back as itself")
        check(b.sync_until(lambda: theme_of(b) == target), "A's change reaches B: %r" % theme_of(b))
    show_all_books(a)


def test_notes_flow_both_ways(a, b):
    for writer, reader, text, index in ((a, b, NOTE_A, 0), (b, a, NOTE_B, 2)):
        mark = len(pushed(writer.server, writer.device_id()))
        here = publication_of(writer, RIVERS)["id"]
        open_from_card(writer, here)
        add_note(writer, text, index)
        writer.shot("reader", "note")
        close_reader_window(writer)
        writer.sync_now()
        # The time spent reading goes up as activity of its own; no position goes, as the reader did not move.
        kinds = [m["entityType"] for m in since(writer.server, writer.device_id(), mark)
                 if m["entityType"] != "ACTIVITY"]
        check(kinds == ["ANNOTATION"], "%s's note is one mutation and nothing else went: %r" % (writer.name, kinds))
        there = publication_of(reader, RIVERS)["id"]
        check(reader.sync_until(lambda: text in notes_of(reader, there)),
              "%s's note reaches %s: %r" % (writer.name, reader.name, notes_of(reader, there)))


def test_positions_and_an_outage_keep_the_later_further_reading(a, b):
    book_a, book_b = publication_of(a, RIVERS)["id"], publication_of(b, RIVERS)["id"]
    # Online, A's reading reaches B.
    open_from_card(a, book_a)
    read_to_chapter(a, 3)
    check(wait_for(lambda: stored_chapter(a, book_a) == 3, 10),
          "A keeps chapter 3: %r" % (stored_progress(a, book_a),))
    close_reader_window(a)
    a.sync_now()
    check(b.sync_until(lambda: stored_chapter(b, book_b) == 3),
          "A's place reaches B: %r" % (stored_progress(b, book_b),))

    # Both open the book; the server stops answering; A reads to chapter 7, B a little later to chapter 11.
    open_from_card(b, book_b)
    check(wait_for(lambda: on_screen(b.h, "River 3 runs"), 10), "B opens at A's chapter 3")
    open_from_card(a, book_a)
    marks = {app.name: len(pushed(app.server, app.device_id())) for app in (a, b)}
    cloud = cloud_id_of(a, book_a)
    progress_version = lambda: max([e["version"] for e in entities(a.server, "PROGRESS")  # noqa: E731
                                    if e["entityId"] == cloud] or [0])
    version = progress_version()
    down = time.time()
    a.server.control("settings", {"syncDown": True})
    read_to_chapter(a, 7)
    check(wait_for(lambda: stored_chapter(a, book_a) == 7, 10),
          "A keeps chapter 7: %r" % (stored_progress(a, book_a),))
    # B reads once A's reading is all stored (the turn after the contents jump too), so B's is the later one.
    kept_progress(a, book_a)
    read_to_chapter(b, 11)
    check(wait_for(lambda: stored_chapter(b, book_b) == 11, 10), "B keeps chapter 11: %r"
          % (stored_progress(b, book_b),))
    reached_b = kept_progress(b, book_b)
    refused = lambda: [r for r in a.server.control("requests") if r["at"] >= down  # noqa: E731
                       and r["route"].startswith(("reader/sync/", "reader/devices/"))]
    for app in (a, b):
        print("   %s's pass in the outage: %s" % (app.name, app.sync_now()))
    check(refused(), "the passes met the outage")
    a.shot("main", "outage")
    back = time.time()
    a.server.control("settings", {"syncDown": False})

    def model_chapter():
        held = [e for e in entities(a.server, "PROGRESS") if not e["deleted"]]
        return chapter_of(json.dumps(held[-1]["snapshot"])) if held else None
    for app in (a, b, a, b):
        app.sync_now()
    check(model_chapter() == 11, "the account keeps B's chapter 11: %r" % entities(a.server, "PROGRESS"))
    a.shot("main", "back-online-book-open")
    for app in (a, b):
        close_reader_window(app)
    settled = lambda: stored_chapter(a, book_a) == 11 and stored_chapter(b, book_b) == 11  # noqa: E731
    check(a.sync_until(settled) or b.sync_until(settled),
          "both end at chapter 11: A %r, B %r" % (stored_progress(a, book_a), stored_progress(b, book_b)))
    for app in (a, b, a):
        app.sync_now()
    check(settled(), "both stay at chapter 11: A %r, B %r" % (stored_progress(a, book_a), stored_progress(b, book_b)))
    check(model_chapter() == 11, "the account stays at chapter 11: %r" % entities(a.server, "PROGRESS"))
    check(same_time(stored_progress(a, book_a)[1], reached_b[1])
          and same_time(stored_progress(b, book_b)[1], reached_b[1]),
          "both keep the time B reached chapter 11: A %r, B %r, reached %r"
          % (stored_progress(a, book_a), stored_progress(b, book_b), reached_b))
    check(progress_version() == version + 2, "the account took two readings, A's and B's: version %d, was %d"
          % (progress_version(), version))
    sent = {app.name: since(app.server, app.device_id(), marks[app.name], "PROGRESS") for app in (a, b)}
    print("   positions sent after the outage: %s" % {k: [(chapter_of(json.dumps(m["payload"])), m["occurredAt"])
                                                        for m in v] for k, v in sent.items()})
    check([chapter_of(json.dumps(m["payload"])) for m in sent["a"]] == [7], "A sends its reading once: %r"
          % sent["a"])
    # B's first send meets the version A's reading made and is refused; the conflict's answer sends the same
    # reading again with the time it was reached.
    check(sent["b"] and all(chapter_of(json.dumps(m["payload"])) == 11 for m in sent["b"]),
          "B sends only its own reading: %r" % sent["b"])
    for name, mutations in sent.items():
        fresh = [m for m in mutations if m["occurredAt"] > time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(back))]
        check(not fresh, "%s sends no position with a fresh time: %r" % (name, fresh))
    open_from_card(a, book_a)
    check(wait_for(lambda: on_screen(a.h, "River 11 runs"), 10), "A opens the book at chapter 11")
    a.shot("reader", "at-chapter-11")
    close_reader_window(a)
    for app in (a, b):
        app.sync_now()
    later = {app.name: since(app.server, app.device_id(), marks[app.name], "PROGRESS")[len(sent[app.name]):]
             for app in (a, b)}
    check(not later["a"] and not later["b"], "opening the book again sends no position: %r" % later)


def kept_progress(app, publication_id, seconds=10):
    """The stored reading once it has stayed the same for a second and a half: the contents jump is saved, and the
    page turned after it a moment later."""
    last, since_at = [None], [time.time()]

    def kept():
        now = stored_progress(app, publication_id)
        if now != last[0]:
            last[0], since_at[0] = now, time.time()
        return time.time() - since_at[0] >= 1.5
    wait_for(kept, seconds)
    return last[0]


def same_time(one, other):
    """Whether two stored times name the same instant, whatever their spelling."""
    def parse(text):
        return datetime.fromisoformat(str(text).replace("Z", "+00:00")).timestamp() if text else None
    return one is not None and other is not None and abs(parse(one) - parse(other)) < 0.002


def answer_same_book(app):
    """Answers the import dialog that asks about the book of this file name: the same book, restoring its data and
    using the current file."""
    main = app.main()
    dialog = lambda: main.run("return document.querySelector('.import-history-dialog') ? 'history' :"  # noqa: E731
                              " document.querySelector('.filename-conflict-dialog') ? 'name' : null;")
    check(wait_for(dialog, 30), "%s: the import asks about the book of that name: %r" % (app.name, toasts(app)))
    app.shot("main", "import-dialog")
    if dialog() == "history":
        value = main.run("const o = [...document.querySelectorAll('.import-history-dialog option')]"
                         ".find(o => o.textContent === '同一本书：恢复资料并使用当前文件'); return o ? o.value : null;")
        check(value, "%s: the dialog offers 同一本书：恢复资料并使用当前文件" % app.name)
        set_value(main, ".import-history-dialog select", value)
        check(click_text(main, ".import-history-dialog button", "确认并继续", exact=True), "%s: confirmed" % app.name)
    else:
        check(click_text(main, ".filename-conflict-segment", "同一本书"), "%s: same book" % app.name)
        check(click_text(main, ".filename-conflict-segment", "使用当前文件"), "%s: the current file" % app.name)
        check(click_text(main, ".filename-conflict-dialog .primary", "确认处理"), "%s: confirmed" % app.name)


def one_harbour(app):
    show_all_books(app)
    book = publication_of(app, HARBOUR)
    cards = app.main().run("return [...document.querySelectorAll('.book-card')].filter(c =>"
                           " c.querySelector('.book-card-title').textContent === arguments[0]).length;",
                           book["title"] if book else HARBOUR)
    return cards == 1


def test_a_second_edition_answered_same_book_is_one_card_on_both(a, b):
    harbour = publication_of(a, HARBOUR)["id"]
    cloud = cloud_id_of(a, harbour)
    card_menu(a, harbour, "仅删除本机副本")
    confirm(a)
    check(wait_for(lambda: card_shown(a, "cloud:" + cloud), 20), "A keeps the book as a cloud-only card")
    import_with_dialog(a, [a.harbour_second])
    answer_same_book(a)
    with open(a.harbour_second, "rb") as f:
        second = hashlib.sha256(f.read()).hexdigest()
    check(wait_for(lambda: publication_of(a, HARBOUR) and a.query(
        "SELECT a.content_hash FROM publication p JOIN asset a ON a.id = p.source_asset_id WHERE p.id = ?",
        (publication_of(a, HARBOUR)["id"],)) == [(second,)], 30), "A holds the second edition: %r" % toasts(a))
    close_add_dialog(a)
    check(wait_for(lambda: one_harbour(a), 15), "one card on A: %r" % card_titles(a))
    check(cloud_id_of(a, publication_of(a, HARBOUR)["id"]) == cloud, "A binds it to the one cloud publication")
    a.shot("main", "second-edition")
    a.sync_now()
    named = lambda: [e for e in entities(a.server, "PUBLICATION") if not e["deleted"]  # noqa: E731
                     and (e["snapshot"] or {}).get("sourceFileName") == HARBOUR + ".txt"]
    check(len(named()) == 1 and named()[0]["entityId"] == cloud, "one cloud publication: %r" % named())
    # The account keeps naming the file the cloud holds until A's current file is up: A's card names the other
    # edition, its menu replaces the cloud's with a question, and then the record and the file are the second
    # edition everywhere.
    check(named()[0]["snapshot"].get("contentHash") != second, "the record names the held file until the upload")
    check(a.sync_until(lambda: (projection(a, cloud) or {}).get("cloudEditionDiffers") is True),
          "A knows the cloud holds another edition: %r" % projection(a, cloud))
    card_menu(a, publication_of(a, HARBOUR)["id"], "用本机版本替换云端")
    confirm(a)
    check(wait_for(lambda: named() and named()[0]["snapshot"].get("contentHash") == second, 60),
          "A's upload makes the second edition the cloud's file: %r" % named())
    check(wait_for(lambda: (projection(a, cloud) or {}).get("cloudFileState") == "READY", 30),
          "A's card shows the book in the cloud again: %r" % projection(a, cloud))
    # B never held the book: its cloud-only card downloads the second edition, whose hash the account names.
    show_all_books(b)
    check(b.sync_until(lambda: card_shown(b, "cloud:" + cloud)), "B shows the cloud-only card: %r" % card_titles(b))
    b.main().run("document.querySelector(arguments[0]).click();",
                 "[data-publication-id=\"cloud:%s\"] .book-card-open" % cloud)
    check(wait_for(lambda: publication_of(b, HARBOUR) and b.query(
        "SELECT a.content_hash FROM publication p JOIN asset a ON a.id = p.source_asset_id WHERE p.id = ?",
        (publication_of(b, HARBOUR)["id"],)) == [(second,)], 60), "B downloads the second edition: %r"
          % b.invoke("list_reader_transfer_tasks"))
    if holds_within(lambda: b.invoke("plugin:window|is_visible", {"label": "reader"})["value"] is True, 5):
        close_reader_window(b)
    check(wait_for(lambda: one_harbour(b), 15), "one card on B: %r" % card_titles(b))
    for path in (b.harbour_first, b.harbour_second):
        b.main().run(MARK_TOASTS)
        import_with_dialog(b, [path])
        main = b.main()
        if wait_for(lambda: main.run("return !!document.querySelector('.import-history-dialog,"
                                     " .filename-conflict-dialog');"), 10):
            answer_same_book(b)
        check(wait_for(lambda: publication_of(b, HARBOUR) is not None, 30), "B imports %s" % path)
        # The batch ends with its summary toast, which carries a failure of the same-book answer.
        check(wait_for(lambda: main.run(NEW_IMPORT_TOAST), 30), "B's import of %s ends: %r" % (path, toasts(b)))
        check(not [t for t in toasts(b) if "同名书籍处理后状态仍冲突" in t], "B's import ends well: %r" % toasts(b))
        close_add_dialog(b)
        check(wait_for(lambda: one_harbour(b), 15), "still one card on B: %r" % card_titles(b))
    b.shot("main", "second-edition")
    b.sync_now()
    check(len(named()) == 1, "still one cloud publication: %r" % named())


def put_on_shelf(app, publication_id, shelf):
    card_menu(app, publication_id, "加入分类")
    check(click_text(app.main(), ".library-menu-nested [role=menuitem]", shelf), "%s: %s is offered" % (app.name, shelf))
    check(wait_for(lambda: [p for p in app.invoke("list_publications")["value"] if p["id"] == publication_id][0]
                   ["shelfIds"], 10), "%s: the book is on %s" % (app.name, shelf))


def test_one_file_imported_on_two_copies_at_once_is_one_publication_on_three(a, b, c):
    # Both import the same file while the server cannot be reached, each putting it on a shelf of its own, and send
    # when it comes back: the copy that comes second finds the name taken and joins the first copy's publication.
    a.server.control("settings", {"syncDown": True})
    for app, shelf in ((a, SHELF_A), (b, SHELF_B)):
        import_with_dialog(app, [app.twins])
        check(wait_for(lambda: publication_of(app, TWINS) is not None, 30), "%s imports the book" % app.name)
        close_add_dialog(app)
        show_all_books(app)
        put_on_shelf(app, publication_of(app, TWINS)["id"], shelf)
    a.server.control("settings", {"syncDown": False})
    a.sync_now()
    b.sync_now()
    cloud = cloud_id_of(a, publication_of(a, TWINS)["id"])
    check(b.sync_until(lambda: cloud_id_of(b, publication_of(b, TWINS)["id"]) == cloud),
          "B's book joins A's publication: %r" % [cloud, cloud_id_of(b, publication_of(b, TWINS)["id"])])
    named = [e for e in entities(a.server, "PUBLICATION") if not e["deleted"]
             and (e["snapshot"] or {}).get("sourceFileName") == TWINS + ".txt"]
    check([e["entityId"] for e in named] == [cloud], "one publication under the file name: %r" % named)
    memberships = lambda: sorted(e["entityId"] for e in entities(a.server, "RELATION")  # noqa: E731
                                 if not e["deleted"] and e["entityId"].startswith(cloud + ":"))
    check(b.sync_until(lambda: len(memberships()) == 2), "both shelves are the publication's: %r" % memberships())
    # The third copy, signed in now, finds one book on both shelves once its file is up.
    upload_from_card(a, publication_of(a, TWINS)["id"])
    check(wait_for(lambda: (projection(a, cloud) or {}).get("cloudFileState") == "READY", 60),
          "A's upload completes: %r" % projection(a, cloud))
    held = lambda: [(e["version"], e["snapshot"]) for e in entities(a.server, "PREFERENCE")]  # noqa: E731
    preferences_before, marks = held(), {app.name: len(pushed(app.server, app.device_id())) for app in (a, b)}
    c.sign_in()
    check(c.sync_until(lambda: set((projection(c, cloud) or {}).get("shelfNames") or []) == {SHELF_A, SHELF_B}),
          "C holds the book on both shelves: %r" % projection(c, cloud))
    # C never set a preference: its first sync takes the account's document and sends none, so A and B, pulling
    # after it, have nothing of theirs to send again.
    a.sync_now()
    b.sync_now()
    check(held() == preferences_before, "the account's preferences are as they were: %r" % held())
    sent = {app.name: [m["payload"] for m in since(app.server, app.device_id(), marks.get(app.name, 0), "PREFERENCE")]
            for app in (a, b, c)}
    check(not any(sent.values()), "no copy sends a preference document: %r" % sent)
    show_all_books(c)
    check(wait_for(lambda: card_shown(c, "cloud:" + cloud), 20), "C shows the one cloud-only card: %r" % card_titles(c))
    check(card_titles(c).count(TWINS) <= 1, "one card on C: %r" % card_titles(c))
    c.shot("main", "one-publication-on-three")


def test_the_second_edition_downloads_on_the_third_copy(a, b, c):
    # The third copy never held the harbour book: the cloud's file is the second edition A uploaded, and the account
    # names its hash, so C's download of it checks out and C reads the second edition.
    cloud = cloud_id_of(a, publication_of(a, HARBOUR)["id"])
    with open(a.harbour_second, "rb") as f:
        second = hashlib.sha256(f.read()).hexdigest()
    record = [e for e in entities(a.server, "PUBLICATION") if e["entityId"] == cloud and not e["deleted"]]
    check(record and record[0]["snapshot"].get("contentHash") == second, "the account names the second edition: %r"
          % record)
    if not c.query("SELECT 1 FROM reader_account_cache WHERE is_active = 1"):
        c.sign_in()  # the scene before signs C in; alone, this one does
    show_all_books(c)
    check(c.sync_until(lambda: card_shown(c, "cloud:" + cloud)), "C shows the cloud-only card: %r" % card_titles(c))
    xinput.window(c.h, "main").click_element("[data-publication-id=\"cloud:%s\"] .book-card-open" % cloud)
    check(wait_for(lambda: publication_of(c, HARBOUR) and c.query(
        "SELECT a.content_hash FROM publication p JOIN asset a ON a.id = p.source_asset_id WHERE p.id = ?",
        (publication_of(c, HARBOUR)["id"],)) == [(second,)], 60), "C downloads the second edition: %r"
          % c.invoke("list_reader_transfer_tasks"))
    tasks = [t for t in c.invoke("list_reader_transfer_tasks").get("value") or [] if t.get("cloudPublicationId") == cloud]
    check(tasks and all(t.get("state") == "COMPLETED" for t in tasks), "C's one download completes: %r" % tasks)
    if holds_within(lambda: c.invoke("plugin:window|is_visible", {"label": "reader"})["value"] is True, 5):
        close_reader_window(c)
    check(wait_for(lambda: one_harbour(c), 15), "one card on C: %r" % card_titles(c))
    check(cloud_id_of(c, publication_of(c, HARBOUR)["id"]) == cloud, "C binds it to the one cloud publication")
    c.shot("main", "second-edition")
    # Opened and closed without a page turned, the book is the one read last: its next listing says it was read
    # now and puts it first, while its stored place stays as it was and nothing is sent for it.
    harbour = publication_of(c, HARBOUR)["id"]
    listed = lambda: [p for p in c.invoke("list_publications")["value"] if p["id"] == harbour][0]  # noqa: E731
    opened_before, place = listed()["lastOpenedAt"], stored_progress(c, harbour)
    mark = len(pushed(c.server, c.device_id()))
    xinput.window(c.h, "main").click_element("[data-publication-id=\"%s\"] .book-card-open" % harbour)
    check(wait_for(lambda: c.invoke("plugin:window|is_visible", {"label": "reader"})["value"] is True, 30),
          "C: the card opens the book")
    close_reader_window(c)
    check(wait_for(lambda: listed()["lastOpenedAt"] not in (None, opened_before)
                   and c.invoke("list_publications")["value"][0]["id"] == harbour, 10),
          "the opened book is read now and first: %r" % [(p["title"], p["lastOpenedAt"])
                                                        for p in c.invoke("list_publications")["value"]])
    check(stored_progress(c, harbour) == place, "opening keeps the stored place: %r" % (stored_progress(c, harbour),))
    c.sync_now()
    sent = [m["entityType"] for m in since(c.server, c.device_id(), mark) if m["entityType"] == "PROGRESS"]
    check(sent == [], "opening sends no position: %r" % sent)


def test_a_cloud_deletion_reaches_the_other_copy(a, b):
    lantern = publication_of(a, LANTERN)["id"]
    cloud = cloud_id_of(a, lantern)
    show_all_books(b)
    check(b.sync_until(lambda: card_shown(b, "cloud:" + cloud)), "B shows the cloud-only card")
    mark = len(pushed(a.server, a.device_id()))
    deletes = lambda: [r for r in a.server.control("requests")  # noqa: E731
                       if r["method"] == "DELETE" and r["route"] == "reader/publications/" + cloud]
    card_menu(a, lantern, "仅删除云端副本")
    confirm(a)
    check(wait_for(lambda: deletes(), 20), "A deletes the cloud copy")
    check(b.sync_until(lambda: not card_shown(b, "cloud:" + cloud)), "the deletion reaches B: %r" % card_titles(b))
    check(projection(b, cloud) is None, "B lists it no more: %r" % projection(b, cloud))
    a.sync_now()
    check(len(deletes()) == 1, "one deletion: %r" % deletes())
    sent = [m["entityType"] for m in since(a.server, a.device_id(), mark)]
    check(sent == [], "the deletion pushes nothing more: %r" % sent)
    b.shot("main", "cloud-deleted")


def sign_out(app):
    """Signs out on the account page, answering its question, as a person does."""
    main = app.main()
    check(wait_for(lambda: main.run("const a = document.querySelector('.rail-avatar');"
                                    " if (!a) return false; a.closest('button').click(); return true;"), 10),
          "%s: the account entry opens" % app.name)
    press(app, ".account-sign-out", "退出账号 is pressed", 20)
    confirm(app)
    check(wait_for(lambda: not app.status().get("accountId"), 20), "%s: signed out: %r" % (app.name, app.status()))


def test_a_second_edition_answered_same_book_signed_out_is_one_card_after_signing_in(a, b):
    import_with_dialog(a, [a.beacon])
    check(wait_for(lambda: publication_of(a, BEACON) is not None, 30), "A imports the first edition")
    close_add_dialog(a)
    beacon = publication_of(a, BEACON)["id"]
    cloud = cloud_id_of(a, beacon)
    upload_from_card(a, beacon)
    check(wait_for(lambda: (projection(a, cloud) or {}).get("cloudFileState") == "READY", 60),
          "A's upload completes: %r" % projection(a, cloud))
    a.sync_now()
    mark = len(pushed(a.server, a.device_id()))
    sign_out(a)
    # Signed out, A reads a page of the book, removes it and brings the second edition in under the same name: the
    # import asks about the removed book's history, answered the same book.
    open_from_card(a, beacon)
    x = xinput.window(a.h, "reader")
    before = first_visible(a.h)
    x.key("Right")
    check(wait_for(lambda: first_visible(a.h) not in (None, before), 15), "A: a real key turns a page")
    check(wait_for(lambda: stored_progress(a, beacon) is not None, 15), "A: the place is kept")
    close_reader_window(a)
    card_menu(a, beacon, "仅删除本机副本")
    confirm(a)
    check(wait_for(lambda: publication_of(a, BEACON) is None, 20), "A removes the book")
    import_with_dialog(a, [a.beacon_second])
    answer_same_book(a)
    with open(a.beacon_second, "rb") as f:
        second = hashlib.sha256(f.read()).hexdigest()
    check(wait_for(lambda: (publication_of(a, BEACON) or {}).get("id") == beacon, 30),
          "the book comes back under its id: %r" % toasts(a))
    close_add_dialog(a)
    a.sign_in()
    a.sync_now()
    show_all_books(a)
    cards = lambda: [t for t in card_titles(a) if t == publication_of(a, BEACON)["title"]]  # noqa: E731
    check(wait_for(lambda: len(cards()) == 1, 15), "one card after signing in: %r" % card_titles(a))
    check(cloud_id_of(a, beacon) == cloud, "bound to the account's publication again")
    check(not card_shown(a, "cloud:" + cloud), "no cloud-only card beside it")
    sent = [(m["entityType"], m["entityId"]) for m in since(a.server, a.device_id(), mark, "PUBLICATION")]
    check(sent == [("PUBLICATION", cloud)], "the account hears of the new file once: %r" % sent)
    held = [e for e in entities(a.server, "PUBLICATION") if e["entityId"] == cloud][0]["snapshot"]
    check(held.get("contentHash") != second, "the record names the file the cloud holds until the upload")
    check((projection(a, cloud) or {}).get("cloudEditionDiffers") is True,
          "the card names the cloud's other edition instead of an upload: %r" % projection(a, cloud))
    a.shot("main", "signed-out-edition")


TESTS = [test_two_copies_sign_in_to_one_account, test_books_and_shelves_flow_both_ways,
         test_an_upload_becomes_downloadable_on_the_other_copy, test_preferences_flow_both_ways,
         test_preferences_changed_apart_both_reach_the_account,
         test_a_removed_device_or_ended_session_signs_in_again_and_sends_what_waited,
         test_notes_flow_both_ways, test_positions_and_an_outage_keep_the_later_further_reading,
         test_a_second_edition_answered_same_book_is_one_card_on_both, test_a_cloud_deletion_reaches_the_other_copy,
         # Last: the third copy signs in in these.
         test_one_file_imported_on_two_copies_at_once_is_one_publication_on_three,
         test_the_second_edition_downloads_on_the_third_copy,
         test_a_second_edition_answered_same_book_signed_out_is_one_card_after_signing_in]


def run(tests, a, b, c):
    passed = failed = 0
    for test in tests:
        started = time.time()
        waits.CURRENT["test"] = test.__name__
        try:
            a.server.control("settings", {"syncDown": False})  # an outage left by a failed scene ends with it
            test(a, b, c) if test.__code__.co_argcount == 3 else test(a, b)
            passed += 1
            print("PASS %s (%.0f s)" % (test.__name__, time.time() - started))
        except Exception as e:  # noqa: BLE001 - one failing scene must not hide the others
            failed += 1
            print("FAIL %s (%.0f s): %s" % (test.__name__, time.time() - started, e))
            traceback.print_exc(limit=2)
            for app in (a, b, c):
                if app.h is not None:
                    print("   device %s:" % app.name)
                    show_page(app.h, "%s-%s" % (test.__name__, app.name))
    return passed, failed


def main():
    args = suite_args()
    folder = tempfile.mkdtemp(prefix="brelm-two-devices-server-")
    server = LoopbackServer(folder)
    a, b = AppCopy("a", server, args.binary, args.out), AppCopy("b", server, args.binary, args.out)
    c = AppCopy("c", server, args.binary, args.out)  # the third device, signed in only for the scene that needs it
    passed, failed = 0, len(TESTS)
    try:
        a.rivers = a.write_book("twelve-rivers.epub", b"")
        twelve_rivers(a.rivers)
        a.lantern = a.write_book(LANTERN + ".txt", book_text(90, "Lantern Road"))
        a.harbour = a.write_book(HARBOUR + ".txt", harbour_edition(1))
        os.makedirs(os.path.join(a.picked, "second"))
        a.harbour_second = a.write_book(os.path.join("second", HARBOUR + ".txt"), harbour_edition(2))
        b.harbour_first = b.write_book(HARBOUR + ".txt", harbour_edition(1))
        os.makedirs(os.path.join(b.picked, "second"))
        b.harbour_second = b.write_book(os.path.join("second", HARBOUR + ".txt"), harbour_edition(2))
        a.twins = a.write_book(TWINS + ".txt", book_text(40, "Twins"))
        a.beacon = a.write_book(BEACON + ".epub", b"")
        beacon_edition(a.beacon, 1)
        a.beacon_second = a.write_book(os.path.join("second", BEACON + ".epub"), b"")
        beacon_edition(a.beacon_second, 2)
        b.twins = b.write_book(TWINS + ".txt", book_text(40, "Twins"))
        a.start()
        b.start()
        c.start()
        passed, failed = run(TESTS, a, b, c)
    except Exception as e:  # noqa: BLE001 - a copy that cannot start fails every scene
        print("FAIL setting up the two copies: %s" % e)
    finally:
        for app in (a, b, c):
            app.stop()
        server.close()
        shutil.rmtree(folder, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and passed == len(TESTS) else 1


if __name__ == "__main__":
    sys.exit(main())
