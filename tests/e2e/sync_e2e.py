#!/usr/bin/env python3
# End-to-end sync of the real app against the loopback reader-account server: sign in, import a book, read it and
# add a note, sync now, and find the publication, the position and the note in the server's log; then a second
# device (simulated by the server) adds a shelf with the book on it and moves the reading position, and the next
# pass brings both into the library and the reader. A fresh device then signs in through the account page to an
# account that holds the same file name with other content: the first-sync choice appears, the user confirms, and
# the account's shelf fills the library. On a third device a font size pulled from another one re-flows the open
# TXT book, and the place the reader reached is neither saved again nor sent again: its time stays the time the
# reader reached it. A place another device sends for the book open here waits for the reader to close it, and the
# rail and its panel say so; a book taken off a shelf on both devices at once costs one delete, not two. On a fourth
# device a book imported while signed out reaches the account, already confirmed here, with the first pass after
# signing in again, and a second edition of a cloud book answered "same book" goes up as that one cloud publication.
import os
import shutil
import sqlite3
import sys
import tempfile
import time
import uuid

from account_server import LoopbackServer, run_signed_in_suite, send_sign_in
from app_e2e import invoke_when_ready
from epub_e2e import by_title, close_reader, epub3, first_visible, open_book, open_latin_chapter, page_at_rest, \
    saved_locator, saves_at_rest, select_sentence, settled
import reader_e2e
from shell_e2e import check, click_text, holds_within, suite_args, wait_for

SHELF_NAME = "Shelf of another device"  # within the 24 characters a shelf name may have


def sync_now(h):
    status = invoke_when_ready(h, "main", "synchronize_reader_now", {}, 70)
    check(status["ok"], "synchronize_reader_now answers: %r" % status)
    return status["value"]


def sync_until(h, done, seconds=20):
    """Syncs now until `done()` holds (a change may land a pass after the one that pulled the one before it) or
    `seconds` run out, a pass at a time: the next once `done()` has not come within a second of the last (what a
    pass brought may reach the library a moment after it); answers the last pass's status."""
    status = [None]

    def passed():
        status[0] = sync_now(h)
        return holds_within(done, 1)
    wait_for(passed, seconds)
    return status[0]


def test_sign_in_read_note_and_sync_now(h):
    signed = invoke_when_ready(h, "main", "reader_login", {"input": {"userName": "reader", "password": "pw"}}, 30)
    check(signed["ok"], "reader_login against the loopback server: %r" % signed)
    picked = h.invoke("main", "plugin:dialog|open", {"multiple": True})
    imported = invoke_when_ready(h, "main", "import_books", {"paths": picked["value"]}, 30)
    check(imported["ok"], "import_books answers: %r" % imported)
    book = by_title(h)["Spring Fox"]

    # Read: turn two pages, then a note on a sentence of the Latin chapter.
    open_book(h, book)
    window = open_latin_chapter(h)
    settled(h)
    quote = select_sentence(h, "2. ")
    check(quote, "a sentence is selected")
    check(wait_for(lambda: window.run("return !!document.querySelector('.reader-selection-menu');"), 5),
          "the selection menu opens")
    window.run("[...document.querySelectorAll('.reader-selection-menu [role=menuitem]')].pop().click();")
    check(wait_for(lambda: window.run("return !!document.querySelector('.reader-note-dialog textarea');"), 5),
          "the note editor opens")
    window.run("const area = document.querySelector('.reader-note-dialog textarea');"
               " Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, '同步的笔记');"
               " area.dispatchEvent(new Event('input', {bubbles: true}));"
               " document.querySelector('.reader-note-dialog button[type=submit]').click();")
    check(wait_for(lambda: not window.run("return !!document.querySelector('.reader-note-dialog');"), 8),
          "the note is saved")
    check(wait_for(lambda: str(saved_locator(h, book).get("cfi", "")).startswith("epubcfi("), 10),
          "the reading position is saved: %r" % saved_locator(h, book))
    close_reader(h)

    kinds = lambda: {m["entityType"] for m in h.server.pushed()}  # noqa: E731
    status = sync_until(h, lambda: {"PUBLICATION", "PROGRESS", "ANNOTATION"} <= kinds())
    check({"PUBLICATION", "PROGRESS", "ANNOTATION"} <= kinds(),
          "the server got the publication, the position and the note: %r (status %r)" % (sorted(kinds()), status))
    notes = [m for m in h.server.pushed() if m["entityType"] == "ANNOTATION"]
    check(any(m["payload"].get("body") == "同步的笔记" for m in notes), "the note's text went up: %r" % notes)
    publication = [m for m in h.server.pushed() if m["entityType"] == "PUBLICATION"][0]
    check(publication["payload"].get("title") == "Spring Fox", "the publication upsert names the book: %r" %
          publication)
    check(status and status.get("accountId") == "5" and status.get("phase") in ("IDLE", "PENDING"),
          "the status after the pass: %r" % status)


def test_second_device_changes_show_after_the_next_pass(h):
    entities = h.server.control("entities", {"userId": 5})
    cloud = [e for e in entities if e["entityType"] == "PUBLICATION"][0]["entityId"]
    progress = [e for e in entities if e["entityType"] == "PROGRESS" and e["entityId"] == cloud][0]
    shelf = str(uuid.uuid4())
    moved = dict(progress["snapshot"])
    moved["progression"] = 0.875
    moved["occurredAt"] = int(time.time() * 1000) + 1000
    moved["deviceId"] = "dev-2"
    h.server.control("device-push", {"userId": 5, "deviceId": "dev-2", "mutations": [
        {"entityType": "SHELF", "entityId": shelf,
         "payload": {"name": SHELF_NAME, "color": "#5F8F7F", "icon": "books", "sortOrder": 3}},
        {"entityType": "RELATION", "entityId": cloud + ":" + shelf,
         "payload": {"cloudPublicationId": cloud, "shelfId": shelf}},
        {"entityType": "PROGRESS", "entityId": cloud, "payload": moved},
    ]})
    book = by_title(h)["Spring Fox"]
    shelved = lambda: any(s.get("name") == SHELF_NAME  # noqa: E731
                          for s in (h.invoke("main", "list_shelves").get("value") or []))
    status = sync_until(h, shelved)
    check(shelved(), "the other device's shelf is in the library: %r (status %r)" %
          (h.invoke("main", "list_shelves"), status))
    main = h.in_window("main")
    check(wait_for(lambda: SHELF_NAME in (main.run("return document.body.innerText;") or ""), 15),
          "the library window shows the new shelf")
    h.screenshot("main", "screenshot-sync-shelf.png")
    content = h.invoke("main", "get_publication_content", {"publicationId": book["id"]})["value"]
    check(abs(float((content.get("progress") or {}).get("progression") or 0) - 0.875) < 1e-6,
          "the moved position arrives: %r" % content.get("progress"))
    open_book(h, book)
    check(wait_for(lambda: first_visible(h) is not None, 10), "the reader opens the book at the synced position")
    h.screenshot("reader", "screenshot-sync-reader.png")
    close_reader(h)


HELD_LINE = "等待合上正在读的书"
HELD_SENTENCE = "另一台设备为正在阅读的书记下了不同的位置，合上这本书后自动处理。"


def sync_panel_texts(main):
    return main.run("const q = s => document.querySelector(s)?.textContent ?? null;"
                    " return {line: q('.sidebar-sync-line'), sentence: q('.sync-detail-sentence')};")


def test_another_devices_place_for_the_open_book_waits_and_says_so(h):
    entities = h.server.control("entities", {"userId": 5})
    cloud = [e for e in entities if e["entityType"] == "PUBLICATION"][0]["entityId"]
    progress = [e for e in entities if e["entityType"] == "PROGRESS" and e["entityId"] == cloud][0]
    book = by_title(h)["Spring Fox"]
    open_book(h, book)
    moved = dict(progress["snapshot"])
    moved["progression"] = 0.25
    moved["occurredAt"] = int(time.time() * 1000) + 1000
    moved["deviceId"] = "dev-2"
    h.server.control("device-push", {"userId": 5, "deviceId": "dev-2", "mutations": [
        {"entityType": "PROGRESS", "entityId": cloud, "payload": moved}]})
    status = sync_until(h, lambda: (h.invoke("main", "get_reader_sync_status")["value"] or {})
                        .get("openBookConflictCount") == 1)
    check(status.get("phase") == "CONFLICT" and status.get("openBookConflictCount") == 1 and
          status.get("pendingEventCount") == 0, "the other device's place waits for the open book: %r" % status)

    main = h.in_window("main")
    # The suite signed in by command, behind the page's back: the page reads the account again, as it does when
    # the network comes back, and then shows the rail's sync control.
    main.run("window.dispatchEvent(new Event('online'));")
    check(wait_for(lambda: sync_panel_texts(main)["line"] == HELD_LINE, 20),
          "the rail names what waits: %r" % sync_panel_texts(main))
    main.run("document.querySelector('.sidebar-sync-status').click();")
    check(wait_for(lambda: sync_panel_texts(main)["sentence"] == HELD_SENTENCE, 5),
          "the panel says another device's place waits for the book to close: %r" % sync_panel_texts(main))
    h.screenshot("main", "screenshot-sync-held-for-open-book.png")
    content = h.invoke("main", "get_publication_content", {"publicationId": book["id"]})["value"]
    check(abs(float((content.get("progress") or {}).get("progression") or 0) - 0.25) > 1e-6,
          "the open book keeps its place: %r" % content.get("progress"))
    main.run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")

    close_reader(h)
    status = sync_until(h, lambda: (h.invoke("main", "get_reader_sync_status")["value"] or {})
                        .get("pendingConflictCount") == 0)
    check(status.get("pendingConflictCount") == 0 and status.get("openBookConflictCount") == 0,
          "the held place is settled once the book is closed: %r" % status)
    content = h.invoke("main", "get_publication_content", {"publicationId": book["id"]})["value"]
    check(abs(float((content.get("progress") or {}).get("progression") or 0) - 0.25) < 1e-6,
          "the newer place of the other device is taken: %r" % content.get("progress"))


def test_a_book_taken_off_a_shelf_on_both_devices_sends_one_delete(h):
    entities = h.server.control("entities", {"userId": 5})
    cloud = [e for e in entities if e["entityType"] == "PUBLICATION"][0]["entityId"]
    shelf = [s["id"] for s in h.invoke("main", "list_shelves")["value"] if s.get("name") == SHELF_NAME][0]
    book = by_title(h)["Spring Fox"]
    # The other device takes the book off the shelf a minute before this one does, between two passes.
    h.server.control("device-push", {"userId": 5, "deviceId": "dev-2", "mutations": [
        {"entityType": "RELATION", "entityId": cloud + ":" + shelf, "operation": "DELETE",
         "payload": {"cloudPublicationId": cloud, "shelfId": shelf, "occurredAt": int(time.time() * 1000) - 60000},
         "baseVersion": 0}]})
    moved = h.invoke("main", "move_publication_to_shelf", {"publicationId": book["id"], "shelfId": None})
    check(moved["ok"], "the book comes off the shelf here too: %r" % moved)
    deletes = lambda: [m for m in h.server.pushed() if m["entityType"] == "RELATION"  # noqa: E731
                       and m["operation"].upper() == "DELETE"]
    for _ in range(3):
        status = sync_now(h)
    check(len(deletes()) == 1, "one delete of the membership, never a second: %r" % deletes())
    check(status.get("pendingConflictCount") == 0 and status.get("pendingEventCount") == 0,
          "nothing is left waiting: %r" % status)
    check(by_title(h)["Spring Fox"]["shelfIds"] == [], "the book stays off the shelf: %r" % by_title(h)["Spring Fox"])
    held = [e for e in h.server.control("entities", {"userId": 5}) if e["entityType"] == "RELATION"]
    check(held and all(e["deleted"] for e in held), "the account holds the membership deleted: %r" % held)


PREFERENCE_ID = "00000000-0000-4000-8000-000000000001"
FONT_READER = 7  # the account of the re-flow scene, empty at its start


def stored_position(h, publication_id):
    db = sqlite3.connect(os.path.join(h.data_root, "reader.sqlite3"), timeout=10)
    try:
        return db.execute("SELECT locator_json, progression, updated_at FROM reading_progress "
                          "WHERE publication_id = ?", (publication_id,)).fetchone()
    finally:
        db.close()


def reader_font_size(h):
    return h.in_window("reader").run(
        "const text = localStorage.getItem('brelm-reader:ebook-preferences');"
        " return text ? JSON.parse(text).fontSize : null;")


def test_a_pulled_font_size_reflows_the_open_book_and_sends_no_position(h):
    h.server.control("users", {"font-reader": FONT_READER})
    signed = invoke_when_ready(h, "main", "reader_login", {"input": {"userName": "font-reader", "password": "pw"}}, 30)
    check(signed["ok"], "reader_login against the loopback server: %r" % signed)
    picked = h.invoke("main", "plugin:dialog|open", {"multiple": True})
    imported = invoke_when_ready(h, "main", "import_books", {"paths": picked["value"]}, 30)
    check(imported["ok"], "import_books answers: %r" % imported)
    book = [p for p in h.invoke("main", "list_publications")["value"] if p["format"] == "TXT"][0]

    # The reader picks single pages and turns one of the TXT book on the engine page: a reading, saved and sent.
    # In pages the progression follows the page count, which a new font size changes under an unmoved reader.
    reader_e2e.open_book(h, book)
    window = h.in_window("reader")
    line = lambda: window.run("return (() => {" + reader_e2e.FIRST_VISIBLE_LINE + "})();")  # noqa: E731
    window.run("const s = document.querySelector('.reader-mode-select select');"
               " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'single');"
               " s.dispatchEvent(new Event('change', {bubbles: true}));")
    check(wait_for(lambda: window.run("const g = document.querySelector('.narvok-page-gutter');"
                                      " return !!g && g.dataset.flow === 'paginated'"
                                      " && g.dataset.pageLayout === 'single';"), 10),
          "the page switches to single pages")
    check(page_at_rest(h) and line() is not None, "the single pages are laid out")
    first = line()
    window.run("document.querySelector('.narvok-reader-host').click();"
               "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'PageDown', bubbles: true}));")
    check(wait_for(lambda: line() not in (None, first), 5), "PageDown turns the page")
    check(wait_for(lambda: stored_position(h, book["id"]) is not None, 10), "the turn is saved")
    progress = lambda: [m for m in h.server.pushed() if m["entityType"] == "PROGRESS"]  # noqa: E731
    sync_until(h, lambda: len(progress()) > 0)
    check(progress(), "the position went up: %r" % h.server.pushed())
    check(saves_at_rest(h, book), "the turn's saves are done")
    sync_now(h)
    before = stored_position(h, book["id"])
    sent = len(progress())
    h.screenshot("reader", "screenshot-sync-before-pulled-font-size.png")

    # The other device sets a larger type; this device pulls it while the book is open, and the book re-flows.
    size = reader_font_size(h) or 18
    h.server.control("device-push", {"userId": FONT_READER, "deviceId": "dev-2", "mutations": [
        {"entityType": "PREFERENCE", "entityId": PREFERENCE_ID,
         "payload": {"ebookFontFamily": {"fontSize": size + 8},
                     "fieldClocks": {"ebookFontFamily.fontSize": int(time.time() * 1000) + 60_000}}}]})
    sync_now(h)
    check(wait_for(lambda: reader_font_size(h) == size + 8, 15),
          "the pulled font size reaches the open reader: %r" % reader_font_size(h))
    check(page_at_rest(h), "the book is laid out again at the pulled size")
    h.screenshot("reader", "screenshot-sync-pulled-font-size.png")
    # The re-flow's relocation has been reported once the page is at rest; past the save queue's hold (the saved
    # place unchanged for two of them), two more passes send whatever a save would have queued.
    check(saves_at_rest(h, book), "the save queue comes to rest after the re-flow")
    sync_now(h)
    sync_now(h)
    check(stored_position(h, book["id"]) == before,
          "the re-flow saves no new reading: %r, was %r" % (stored_position(h, book["id"]), before))
    check(len(progress()) == sent, "no position is sent for the re-flow: %r" % progress()[sent:])
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")


def test_a_fresh_device_confirms_the_first_sync_and_the_library_fills(h):
    # The account already holds this book (other content under the same file name), a shelf and the book on it.
    cloud, shelf = str(uuid.uuid4()), str(uuid.uuid4())
    h.server.control("users", {"second-reader": 6})
    h.server.control("device-push", {"userId": 6, "deviceId": "dev-9", "mutations": [
        {"entityType": "PUBLICATION", "entityId": cloud, "payload": {
            "publicationType": "BOOK", "format": "EPUB", "title": "Spring Fox", "author": "Test Author",
            "contentHash": "f" * 64, "contentFingerprint": "f" * 64, "fingerprintVersion": 1, "sizeBytes": 4096,
            "resourceSyncPolicy": "FULL", "sourceFileName": "spring-fox.epub",
            "sourceFileNameKey": "spring-fox.epub"}},
        {"entityType": "SHELF", "entityId": shelf,
         "payload": {"name": "Cloud shelf", "color": "#5F8F7F", "icon": "books", "sortOrder": 1}},
        {"entityType": "RELATION", "entityId": cloud + ":" + shelf,
         "payload": {"cloudPublicationId": cloud, "shelfId": shelf}},
    ]})
    picked = invoke_when_ready(h, "main", "plugin:dialog|open", {"multiple": True})
    check(invoke_when_ready(h, "main", "import_books", {"paths": picked["value"]}, 30)["ok"], "the book is imported")

    main = h.in_window("main")
    send_sign_in(main, "second-reader")
    check(wait_for(lambda: main.run("return !!document.querySelector('.reader-bootstrap-choice');"), 60),
          "the first-sync choice appears: %r / %r" % (
              h.invoke("main", "get_reader_sync_status").get("value"),
              main.run("return document.body.innerText.slice(0, 400);")))
    h.screenshot("main", "screenshot-first-sync-choice.png")
    status = h.invoke("main", "get_reader_sync_status")["value"]
    conflicts = (status.get("bootstrapSummary") or {}).get("filenameConflicts") or []
    check(status["phase"] == "AWAITING_CONFIRMATION" and len(conflicts) == 1,
          "the status waits with the one book to decide on: %r" % status)
    # Nothing is chosen for a same-named book of other content: the user answers before confirming.
    check(click_text(main, ".reader-bootstrap-conflict button", "同一本书"), "the user says it is the same book")
    check(click_text(main, ".reader-bootstrap-conflict button", "本机当前文件"), "... and keeps this device's file")
    check(click_text(main, ".reader-bootstrap-choice button", "本机设置并确认"), "the user confirms")
    book = by_title(h)["Spring Fox"]
    on_shelf = lambda: any(s.get("name") == "Cloud shelf"  # noqa: E731
                           for s in (h.invoke("main", "list_shelves").get("value") or []))
    check(wait_for(on_shelf, 20), "the cloud shelf reaches the library: %r (status %r)" % (
        h.invoke("main", "list_shelves"), h.invoke("main", "get_reader_sync_status").get("value")))
    check(wait_for(lambda: not main.run("return !!document.querySelector('.reader-bootstrap-choice');"), 20),
          "the choice goes away once confirmed")
    after = h.invoke("main", "get_reader_sync_status")["value"]
    check(after["phase"] != "AWAITING_CONFIRMATION", "the first sync is confirmed: %r" % after)
    check(book is not None, "the local book stays in the library")


def test_a_book_imported_signed_out_reaches_the_account_after_signing_in_again(h):
    h.server.control("users", {"fourth-reader": 8})
    login = {"input": {"userName": "fourth-reader", "password": "pw"}}
    check(invoke_when_ready(h, "main", "reader_login", login, 30)["ok"], "the first sign-in")
    sync_now(h)  # two passes, back to back: the first sync needs no more than these to end
    confirmed = sync_now(h)
    check(confirmed and confirmed.get("phase") in ("IDLE", "PENDING"),
          "the empty library's first sync needs no choice: %r" % confirmed)
    check(h.invoke("main", "reader_logout")["ok"], "the sign-out")

    picked = invoke_when_ready(h, "main", "plugin:dialog|open", {"multiple": True})
    check(invoke_when_ready(h, "main", "import_books", {"paths": picked["value"][:1]}, 30)["ok"],
          "the book is imported signed out")
    sent = lambda: [m for m in h.server.pushed() if m["entityType"] == "PUBLICATION"  # noqa: E731
                    and m["payload"].get("sourceFileName") == "alone-at-night.txt"]
    check(not sent(), "nothing was sent signed out")

    check(invoke_when_ready(h, "main", "reader_login", login, 30)["ok"], "the sign-in to the same account")
    status = sync_until(h, lambda: bool(sent()))
    check(len(sent()) == 1, "the pass after signing in sends the book once: %r (status %r)" % (sent(), status))
    h.screenshot("main", "screenshot-signed-out-import-linked.png")


def test_a_second_edition_answered_same_book_stays_the_accounts_one_book(h):
    # Another device holds the first edition in the cloud; this one has the second under the same file name.
    cloud = str(uuid.uuid4())
    h.server.control("device-push", {"userId": 8, "deviceId": "dev-7", "mutations": [
        {"entityType": "PUBLICATION", "entityId": cloud, "payload": {
            "publicationType": "BOOK", "format": "TXT", "title": "Second edition", "author": "",
            "contentHash": "e" * 64, "contentFingerprint": "e" * 64, "fingerprintVersion": 1, "sizeBytes": 64,
            "resourceSyncPolicy": "BOOK_FILE", "sourceFileName": "second-edition.txt",
            "sourceFileNameKey": "second-edition.txt"}}]})
    sync_now(h)
    path = invoke_when_ready(h, "main", "plugin:dialog|open", {"multiple": True})["value"][1]
    answer = invoke_when_ready(h, "main", "import_books", {"paths": [path]}, 30)
    check(answer["ok"] and answer["value"][0]["status"] == "conflict"
          and answer["value"][0]["publication"]["id"] == "cloud:" + cloud,
          "the import meets the cloud publication of that name: %r" % answer)
    resolved = invoke_when_ready(h, "main", "resolve_import_filename_conflict", {
        "path": path, "publicationType": "ebook", "existingPublicationId": "cloud:" + cloud,
        "relation": "SAME_BOOK", "fileChoice": "CURRENT"}, 30)
    check(resolved["ok"], "the same-book answer imports the second edition: %r" % resolved)
    sent = lambda: [m["entityId"] for m in h.server.pushed() if m["entityType"] == "PUBLICATION"  # noqa: E731
                    and m["payload"].get("sourceFileName") == "second-edition.txt"]
    status = sync_until(h, lambda: bool(sent()))
    check(sent() and set(sent()) == {cloud},
          "the second edition goes up as the one cloud publication: %r (status %r)" % (sent(), status))
    editions = [p for p in h.invoke("main", "list_publications")["value"]
                if p.get("sourceFileName") == "second-edition.txt"]
    check(len(editions) == 1, "one card for the book: %r" % editions)


TESTS = [test_sign_in_read_note_and_sync_now, test_second_device_changes_show_after_the_next_pass,
         test_another_devices_place_for_the_open_book_waits_and_says_so,
         test_a_book_taken_off_a_shelf_on_both_devices_sends_one_delete]
FIRST_SYNC_TESTS = [test_a_fresh_device_confirms_the_first_sync_and_the_library_fills]
REFLOW_TESTS = [test_a_pulled_font_size_reflows_the_open_book_and_sends_no_position]
SIGNED_OUT_TESTS = [test_a_book_imported_signed_out_reaches_the_account_after_signing_in_again,
                    test_a_second_edition_answered_same_book_stays_the_accounts_one_book]


def run_scene(tests, prefix, log_name, server, out, binary):
    """One device: a fresh data root, a picked book, a private unlocked keyring, the app against `server`."""
    home = tempfile.mkdtemp(prefix=prefix)
    picked = os.path.join(home, "picked")
    os.makedirs(picked)
    book = os.path.join(picked, "spring-fox.epub")
    epub3(book)
    # The session token goes to the system credential store: a private, unlocked keyring in this D-Bus session.
    return run_signed_in_suite(tests, home, [book], log_name, server, out, binary)


def run_reflow_scene(server, out, binary):
    """A third device with a TXT book, for the engine page's re-flow."""
    home = tempfile.mkdtemp(prefix="brelm-reflow-e2e-")
    picked = os.path.join(home, "picked")
    os.makedirs(picked)
    book = os.path.join(picked, "spring-night.txt")
    with open(book, "wb") as f:
        f.write(reader_e2e.txt_book())
    return run_signed_in_suite(REFLOW_TESTS, home, [book], "reflow-driver.log", server, out, binary)


def run_signed_out_scene(server, out, binary):
    """A fourth device whose book comes in between signing out and signing in again."""
    home = tempfile.mkdtemp(prefix="brelm-signed-out-e2e-")
    picked = os.path.join(home, "picked")
    os.makedirs(picked)
    book = os.path.join(picked, "alone-at-night.txt")
    with open(book, "wb") as f:
        f.write(reader_e2e.txt_book())
    second = os.path.join(picked, "second-edition.txt")
    with open(second, "wb") as f:
        f.write("The second edition, revised on this device.\n".encode("utf-8") * 8)
    return run_signed_in_suite(SIGNED_OUT_TESTS, home, [book, second], "signed-out-driver.log", server, out, binary)


def main():
    args = suite_args()
    folder = tempfile.mkdtemp(prefix="brelm-sync-server-")
    server = LoopbackServer(folder)
    binary = os.path.abspath(args.binary)
    try:
        first = run_scene(TESTS, "brelm-sync-e2e-", "sync-driver.log", server, args.out, binary)
        second = run_scene(FIRST_SYNC_TESTS, "brelm-first-sync-e2e-", "first-sync-driver.log", server, args.out,
                           binary)
        third = run_reflow_scene(server, args.out, binary)
        fourth = run_signed_out_scene(server, args.out, binary)
    finally:
        server.close()
        shutil.rmtree(folder, ignore_errors=True)
    return first or second or third or fourth


if __name__ == "__main__":
    sys.exit(main())
