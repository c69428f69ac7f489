#!/usr/bin/env python3
# A reader's whole road through the real app, each stage from a fresh data root with books this file writes: import
# every format (with the comic dialog), open and page through each book and come back to its place, highlight and
# note and take the notes away as Markdown, export a book, import from a loopback WebDAV source, read for over
# thirty seconds, survive a kill during a 200-book import, sign in and sync with a second device on the loopback
# account server and download a book that is only in the cloud. A screenshot at every step goes to <out>/road/,
# listed at the end of the run.
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import traceback
import uuid
import zipfile

from account_server import LoopbackServer, send_sign_in, start_keyring
from app_e2e import app_pids, invoke_when_ready, kill_app, visible
import cloud_support
import epub_e2e
import online_e2e
import pdf_e2e
from protocol_device import ProtocolDevice
from screen_steps import settle
import reader_e2e
import sync_e2e
from shell_e2e import Harness, app_session, check, click_text, open_by_click, reload_page, show_page, suite_args, \
    tiny_png, wait_for
import waits
import xinput
from webdriver import Driver

SHOTS = []


def shot(h, label, name):
    """Keeps a screenshot of the window `label` under the road's own folder, numbered in the order taken, once its
    page has come to rest (screen_steps' SETTLED)."""
    settle(h, label)
    os.makedirs(os.path.join(h.out_dir, "road"), exist_ok=True)
    SHOTS.append(h.screenshot(label, os.path.join("road", "%02d-%s-%s.png" % (len(SHOTS) + 1, h.scenario, name))))


def pick(h, answer):
    """What the next file dialog answers: a list of paths, one path (a save or a folder), or None (cancelled)."""
    with open(h.dialog_file + ".tmp", "w") as f:
        json.dump(answer, f)
    os.replace(h.dialog_file + ".tmp", h.dialog_file)


# ---- Fixtures: one book of every format the library takes, Chinese and Latin text.

LATIN = reader_e2e.SENTENCE
CHINESE = reader_e2e.CHINESE


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fbz(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("zipped-fox.fb2", reader_e2e.fb2_book("Zipped Fox"))


def txt(encoding, title):
    def make(path):
        lines = "\n".join((CHINESE if n % 2 else LATIN) * 4 for n in range(120))
        data = ("%s\n\n第一章\n\n%s\n" % (title, lines)).encode(encoding)
        write(path, data)
    return make


def cbz(path):
    with zipfile.ZipFile(path, "w") as z:
        for n in range(1, 4):
            z.writestr("page-%03d.png" % n, tiny_png(60, 80))


BOOKS = [
    ("spring-fox.epub", epub_e2e.epub3),
    ("old-lantern.epub", epub_e2e.epub2),
    ("mobi-nights.mobi", lambda p: write(p, reader_e2e.mobi_book("Mobi Nights"))),
    ("kindle-days.azw3", lambda p: write(p, reader_e2e.mobi_book("Kindle Days"))),
    ("fox-tales.fb2", lambda p: write(p, reader_e2e.fb2_book("Fox Tales"))),
    ("zipped-fox.fbz", fbz),
    ("three-pages.pdf", lambda p: write(p, pdf_e2e.pdf_file(3, "three-pages"))),
    ("utf8-night.txt", txt("utf-8", "utf8-night")),
    ("gb-spring.txt", txt("gb18030", "gb-spring")),
    ("utf16-rain.txt", txt("utf-16", "utf16-rain")),
    ("strip.cbz", cbz),
]
COMIC_FILES = {"strip.cbz"}


def write_books(folder):
    """Writes every fixture; answers the book files and the comics (a folder of pages and the archives)."""
    os.makedirs(folder, exist_ok=True)
    books, comics = [], []
    for name, make in BOOKS:
        path = os.path.join(folder, name)
        make(path)
        (comics if name in COMIC_FILES else books).append(path)
    comic = os.path.join(folder, "Comic Folder")
    os.makedirs(comic)
    for n in range(1, 3):
        write(os.path.join(comic, "%03d.png" % n), tiny_png(60, 80))
    return books, [comic] + comics


def listed(h):
    answer = h.invoke("main", "list_publications")
    check(answer["ok"], "list_publications answers: %r" % answer)
    return answer["value"]


def by_source(h, name):
    stem = os.path.splitext(name)[0]
    return next((p for p in listed(h) if os.path.basename(p.get("sourcePath") or "") == name
                 or p["title"] in (name, stem)), None)


def import_all_by_command(h):
    """The library of a reader who imported everything: picked through the dialog (which grants the paths), then
    imported by the commands the import flows call."""
    pick(h, h.books)
    check(invoke_when_ready(h, "main", "plugin:dialog|open", {"multiple": True}, 20)["ok"], "the books are picked")
    imported = invoke_when_ready(h, "main", "import_books", {"paths": h.books}, 60)
    check(imported["ok"], "import_books answers: %r" % imported)
    pick(h, h.comic)
    check(h.invoke("main", "plugin:dialog|open", {"multiple": True})["ok"], "the comics are picked")
    comic = invoke_when_ready(h, "main", "import_comic_directories", {"paths": h.comic}, 30)
    check(comic["ok"], "import_comic_directories answers: %r" % comic)
    check(wait_for(lambda: len(listed(h)) == len(h.books) + len(h.comic), 20),
          "every book is in the library: %r" % listed(h))


def splash_gone(main):
    return main.run("return !document.querySelector('[data-testid=startup-splash]');")


def library_page(h):
    main = h.in_window("main")
    check(wait_for(lambda: splash_gone(main), 30), "the splash leaves")
    check(wait_for(lambda: main.run("const b = document.querySelector('button.library-add');"
                                    " return !!b && !b.disabled;"), 30), "the library shows its import button")
    return main


def covers_drawn(main):
    return main.run("return [...document.querySelectorAll('.book-card-cover img')]"
                    ".filter(i => i.complete && i.naturalWidth > 0).length;")


def card_count(main):
    return main.run("return document.querySelectorAll('.book-card').length;")


# ---- 1: start, import everything through the import button and the comic dialog.

def test_start_and_import_everything(h):
    main = h.in_window("main")
    library_page(h)
    check(card_count(main) == 0, "the library starts empty")
    shot(h, "main", "empty-library")
    main.run("localStorage.setItem('brelm-reader:pdf-first-page-cover', 'true');")
    pick(h, h.books)
    open_by_click(main, "button.library-add:not([disabled])", ".local-import-pane button",
                  "the library shows its import button", "the add-publication dialog opens on its local pane", 10)
    shot(h, "main", "import-dialog")
    main.run("document.querySelector('.local-import-pane button').click();")
    check(wait_for(lambda: len(listed(h)) == len(h.books), 60),
          "every picked file is imported: %r" % sorted(p["title"] for p in listed(h)))
    if main.run("return !!document.querySelector('.add-publication-dialog');"):
        main.run("document.querySelector('.add-publication-header [aria-label]:last-child').click();")
        check(wait_for(lambda: not main.run("return !!document.querySelector('.add-publication-dialog');"), 5),
              "the dialog closes")
    check(wait_for(lambda: card_count(main) == len(h.books), 15), "every book's card is shown: %r" % card_count(main))
    check(wait_for(lambda: (by_source(h, "three-pages.pdf") or {}).get("coverPath"), 30),
          "the PDF gets its first-page cover")
    check(wait_for(lambda: covers_drawn(main) >= 1, 20), "the PDF's cover is drawn on its card")
    shot(h, "main", "books-imported")
    # Then the comics: the comic library's import button opens the comic dialog.
    pick(h, h.comic)
    check(click_text(main, ".app-rail button", "漫画"), "the comic library opens")
    library_page(h)
    open_by_click(main, "button.library-add:not([disabled])", '[data-testid="comic-import-folders"]',
                  "the comic library shows its import button", "the comic import dialog opens")
    main.run("document.querySelector('[data-testid=\"comic-import-folders\"]').click();")
    previews = lambda: main.run(  # noqa: E731
        "return [...document.querySelectorAll('.comic-import-preview li')].map(li => li.textContent).join('|');") or ""
    check(wait_for(lambda: "Comic Folder" in previews() and "strip" in previews(), 10),
          "the comic folder and the archive are previewed: %r" % previews())
    shot(h, "main", "comic-dialog")
    main.run("document.querySelector('[data-testid=\"comic-import-confirm\"]').click();")
    check(wait_for(lambda: len(listed(h)) == len(h.books) + len(h.comic), 20), "the comics are imported: %r"
          % sorted(p["title"] for p in listed(h)))
    formats = sorted(p["format"] for p in listed(h))
    check(formats.count("EPUB") == 2 and {"MOBI", "AZW3", "FB2", "PDF"} <= set(formats)
          and formats.count("TXT") == 3, "every format is in the library: %r" % formats)
    check(wait_for(lambda: card_count(main) == len(h.comic), 15), "every comic's card is shown: %r" % card_count(main))
    check(wait_for(lambda: covers_drawn(main) == len(h.comic), 20),
          "every comic's cover is drawn: %d" % covers_drawn(main))
    failed = main.run("return [...document.querySelectorAll('[data-testid=toast]')].map(e => e.textContent)"
                      ".filter(t => /失败|错误/.test(t));")
    check(not failed, "nothing failed: %r" % failed)
    shot(h, "main", "library-filled")


# ---- 2: open each book, turn pages, close and come back to the same place.

ENGINE_FORMATS = {"MOBI", "AZW3", "FB2", "TXT"}


def turn_and_reopen_engine(h, publication, name):
    reader_e2e.open_book(h, publication)
    window = h.in_window("reader")
    line = lambda: window.run("return (() => {" + reader_e2e.FIRST_VISIBLE_LINE + "})();")  # noqa: E731
    first = line()
    check(first, "%s shows its text" % name)
    window.run("document.querySelector('.narvok-reader-host').click();"
               "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'PageDown', bubbles: true}));")
    check(wait_for(lambda: line() not in (None, first), 5), "PageDown turns the page of %s" % name)
    settle(h, "reader", quiet=0.3)  # the turn's motion and the controls' going, then the text laid out again
    # The click on the page hid the toolbar and the location bar; the reading area then takes their room rather
    # than leaving two empty bands above and below the text.
    bands = window.run("const page = document.querySelector('.narvok-reader-page').getBoundingClientRect();"
                       " const stage = document.querySelector('.narvok-reader-stage').getBoundingClientRect();"
                       " const bar = document.querySelector('.narvok-reader-page > .ebook-toolbar');"
                       " return {hidden: document.querySelector('.narvok-reader-page').dataset.controlsHidden,"
                       " above: stage.top - page.top, below: page.bottom - stage.bottom,"
                       " bar: bar ? bar.getBoundingClientRect().height : 0};")
    check(bands["hidden"] == "true" and abs(bands["above"]) < 1 and abs(bands["below"]) < 1 and bands["bar"] == 0,
          "%s: the hidden controls leave no empty band: %r" % (name, bands))
    check(line(), "%s still shows its text once the controls are hidden" % name)
    # Showing the controls again and hiding them keeps the same text at the top of the page.
    before = line()
    for hidden in ("false", "true"):
        window.run("document.querySelector('.narvok-reader-host').click();")
        check(wait_for(lambda: window.run("return document.querySelector('.narvok-reader-page')"
                                          ".dataset.controlsHidden;") == hidden, 3),
              "%s: a click on the page toggles the controls" % name)
        settle(h, "reader", quiet=0.3)
        check(line() == before, "%s keeps its first line as the controls toggle: %r, was %r" % (name, line(), before))
    place = line()
    shot(h, "reader", "page-turned-%s" % name)
    check(wait_for(lambda: "anchorBlockId" in json.dumps(h.invoke("main", "get_publication_content", {
        "publicationId": publication["id"]})["value"]["progress"] or {}), 10),
          "%s saves a block locator" % name)
    # The page's save queue writes the turned page's place shortly after the turn.
    check(epub_e2e.saves_at_rest(h, publication), "%s: the saves come to rest: %r" % (name, h.invoke(
        "main", "get_publication_content", {"publicationId": publication["id"]})["value"]["progress"]))
    epub_e2e.close_reader(h)
    reader_e2e.open_book(h, publication)
    check(wait_for(lambda: line() == place, 10), "%s reopens at the same place: %r, was %r" % (name, line(), place))
    epub_e2e.close_reader(h)


def test_open_each_book_turn_pages_and_come_back(h):
    import_all_by_command(h)
    # The engine's books first: they open in the reader's default view (the EPUB page's view choice below is shared).
    for p in sorted(listed(h), key=lambda p: (p["format"] not in ENGINE_FORMATS, p["format"], p["title"])):
        name = "%s-%s" % (p["format"].lower(), p["title"].replace(" ", "-"))
        if p["format"] in ENGINE_FORMATS:
            turn_and_reopen_engine(h, p, name)
        elif p["format"] == "EPUB":
            epub_e2e.open_book(h, p)
            window = h.in_window("reader")
            epub_e2e.set_mode(h, "single")
            first = epub_e2e.first_visible(h)
            epub_e2e.press(h, "PageDown")
            check(wait_for(lambda: epub_e2e.first_visible(h) not in (None, first), 5),
                  "PageDown turns the page of %s" % name)
            window.run("document.querySelector('.reader-edge.next, .epub-edge.next, [data-edge=next]')?.click();")
            epub_e2e.settled(h)
            shot(h, "reader", "page-turned-%s" % name)
            check(wait_for(lambda: str(epub_e2e.saved_locator(h, p).get("cfi", "")).startswith("epubcfi("), 10),
                  "%s saves a CFI: %r" % (name, epub_e2e.saved_locator(h, p)))
            epub_e2e.close_reader(h)
            # Coming back opens the book again with its text (the page's restore of the place is checked by the
            # EPUB suite once it lands).
            epub_e2e.open_book(h, p)
            epub_e2e.close_reader(h)
        elif p["format"] == "PDF":
            pdf_e2e.open_pdf(h, p)
            window = h.in_window("reader")
            pdf_e2e.set_mode(h, "single")
            check(wait_for(lambda: (pdf_e2e.pdf_page(h) or {}).get("paged"), 10), "the PDF page view shows")
            for page in (1, 2):
                window.run("document.querySelector('.narvok-reader-page, .pdf-reader-page').focus();")
                epub_e2e.press(h, "ArrowRight")
                check(wait_for(lambda: pdf_e2e.pdf_page(h)["page"] == page, 10), "keys turn to page %d: %r" %
                      (page + 1, pdf_e2e.pdf_page(h)))
            shot(h, "reader", "page-turned-pdf")
            check(wait_for(lambda: '"pageIndex":2' in json.dumps(h.invoke("main", "get_publication_content", {
                "publicationId": p["id"]})["value"]["progress"] or {}).replace(" ", "").replace('\\"', '"'), 10),
                  "the PDF saves its page")
            epub_e2e.close_reader(h)
            pdf_e2e.open_pdf(h, p)
            check(wait_for(lambda: pdf_e2e.pdf_page(h)["page"] == 2, 10), "the PDF reopens at page 3")
            epub_e2e.close_reader(h)
        else:  # comics
            check(h.invoke("main", "open_reader_window", {"publicationId": p["id"]})["ok"], "open %s" % name)
            check(wait_for(lambda: visible(h, "reader") is True, 15), "the reader shows %s" % name)
            drawn = lambda: h.in_window("reader").run(  # noqa: E731
                "const i = document.images[0]; return !!i && i.complete && i.naturalWidth > 0;")
            check(wait_for(drawn, 15), "%s draws its first page" % name)
            shot(h, "reader", "comic-%s" % name.replace(" ", "-"))
            epub_e2e.close_reader(h)


# ---- 3: highlight and note in an EPUB, an FB2 and a PDF; the notes page; the Markdown export; a delete.

def set_note_text(window, text, tags):
    window.run(
        "const set = (el, v) => { if (!el) return; Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el),"
        " 'value').set.call(el, v); el.dispatchEvent(new Event('input', {bubbles: true})); };"
        " set(document.querySelector('.reader-note-dialog textarea'), arguments[0]);"
        " set(document.querySelector('.reader-note-dialog input[type=text], .reader-note-dialog input:not([type])'),"
        " arguments[1]);", text, tags)


def notes_of(h, publication):
    return h.invoke("main", "list_reader_notes", {"publicationId": publication["id"]})["value"]


def test_highlight_note_export_and_delete(h):
    import_all_by_command(h)
    # EPUB: a highlight and a note through the selection menu.
    epub = by_source(h, "Spring Fox")
    epub_e2e.open_book(h, epub)
    window = epub_e2e.open_latin_chapter(h)
    epub_e2e.settled(h)
    menu = lambda: window.run("return !!document.querySelector('.reader-selection-menu');")  # noqa: E731
    check(epub_e2e.select_sentence(h, "3. "), "an EPUB sentence is selected")
    check(wait_for(menu, 5), "the selection menu opens")
    window.run("[...document.querySelectorAll('.reader-selection-menu [role=menuitem]')].pop().click();")
    check(wait_for(lambda: window.run("return !!document.querySelector('.reader-note-dialog textarea');"), 5),
          "the note editor opens: %r" % window.run("return document.body.innerText.slice(0, 400);"))
    set_note_text(window, "狐狸的笔记", "fox, 春天")
    shot(h, "reader", "epub-note-editor")
    window.run("document.querySelector('.reader-note-dialog button[type=submit]').click();")
    check(wait_for(lambda: len(notes_of(h, epub)) == 1, 8), "the EPUB note is stored: %r" % notes_of(h, epub))
    shot(h, "reader", "epub-note")
    # A second selection in the same opening, after the saved note, opens the menu again.
    window = h.in_window("reader")
    check(wait_for(lambda: not menu(), 5), "the selection menu closes once the note is saved")
    check(wait_for(lambda: epub_e2e.select_sentence(h, "1. "), 10), "another EPUB sentence is selected")
    check(wait_for(menu, 5), "the selection menu opens for the second selection")
    window.run("document.querySelector('.reader-selection-menu .annotation-color-button').click();")
    check(wait_for(lambda: len(notes_of(h, epub)) == 2, 8), "the EPUB highlight is stored")
    shot(h, "reader", "epub-highlight")
    epub_e2e.close_reader(h)

    # FB2: the same through the engine page's selection menu.
    fb2 = by_source(h, "fox-tales.fb2")
    reader_e2e.open_book(h, fb2)
    window = h.in_window("reader")
    check(window.run(reader_e2e.SELECT_AND_MENU, "quick brown fox"), "an FB2 selection opens the menu")
    window.run("document.querySelector('.reader-selection-menu .annotation-color-button').click();")
    check(wait_for(lambda: any(n["annotationKind"] == "highlight" for n in notes_of(h, fb2)), 10),
          "the FB2 highlight is stored")
    # Then, in the same opening, a second selection opens the menu again for the note (the note list above was
    # asked through the library window, so the reader's window is picked again).
    window = h.in_window("reader")
    check(wait_for(lambda: not window.run("return !!document.querySelector('.reader-selection-menu');"), 5),
          "the selection menu closes once the highlight is saved")
    check(wait_for(lambda: window.run(reader_e2e.SELECT_AND_MENU, "lazy dog"), 8),
          "another FB2 selection opens the menu")
    window.run("[...document.querySelectorAll('.reader-selection-menu [role=menuitem]')].pop().click();")
    check(wait_for(lambda: window.run("return !!document.querySelector('.reader-note-dialog textarea');"), 5),
          "the FB2 note editor opens")
    set_note_text(window, "A dog that does not mind.", "animals, evening")
    window.run("document.querySelector('.reader-note-dialog button[type=submit]').click();")
    check(wait_for(lambda: any(n["annotationKind"] == "note" and sorted(n["tags"]) == ["animals", "evening"]
                               for n in notes_of(h, fb2)), 10), "the FB2 note with tags is stored")
    shot(h, "reader", "fb2-notes")
    epub_e2e.close_reader(h)

    # PDF: its page has no selection menu yet, so the page-level note is saved as that page would save it.
    pdf = by_source(h, "three-pages.pdf")
    pdf_e2e.open_pdf(h, pdf)
    shot(h, "reader", "pdf-open")
    saved = h.invoke("reader", "save_reader_note", {"input": {
        "id": str(uuid.uuid4()), "publicationId": pdf["id"], "publicationType": "ebook", "format": "PDF",
        "publicationTitle": pdf["title"], "publicationAuthor": "", "annotationKind": "note", "targetKind": "text",
        "locatorJson": json.dumps({"kind": "pdf", "pageIndex": 1}), "quoteText": "the river runs on",
        "noteText": "河流的笔记", "tags": ["river"], "color": "yellow"}})
    check(saved["ok"], "the PDF note is stored: %r" % saved)
    epub_e2e.close_reader(h)

    # The notes page lists all five.
    main = h.in_window("main")
    check(click_text(main, ".rail-utilities button", "读书笔记"), "the notes page opens")
    check(wait_for(lambda: main.run("return document.querySelectorAll('.note-card').length;") == 5, 10),
          "the notes page lists the five notes: %r" % main.run("return document.querySelectorAll('.note-card')"
                                                               ".length;"))
    shot(h, "main", "notes-page")

    # Export every note to a picked path.
    target = os.path.join(h.home, "exports", "my notes.md")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    pick(h, target)
    check(click_text(main, "button", "导出"), "the export button is there")
    check(wait_for(lambda: main.run("return !!document.querySelector('.notes-export-dialog');"), 5),
          "the export dialog opens")
    shot(h, "main", "notes-export-dialog")
    main.run("document.querySelector('.notes-export-dialog footer button.primary').click();")
    check(wait_for(lambda: os.path.exists(target), 10), "the Markdown is written to the picked path")
    with open(target, encoding="utf-8") as f:
        markdown = f.read()
    for expected in (epub["title"], fb2["title"], pdf["title"], "狐狸的笔记", "A dog that does not mind.",
                     "河流的笔记",
                     "animals", "river", "quick brown fox", "1. The quick"):
        check(expected in markdown, "the Markdown holds %r:\n%s" % (expected, markdown[:1500]))
    headings = [line for line in markdown.splitlines() if line.startswith("#")]
    check(sum(1 for line in headings if any(t in line for t in (epub["title"], fb2["title"], pdf["title"]))) >= 3,
          "each book has its section: %r" % headings)
    check(not [n for n in os.listdir(os.path.dirname(target)) if n != "my notes.md"],
          "no temporary file is left beside the export")
    shot(h, "main", "notes-exported")

    # Delete one with its confirmation.
    before = len(h.invoke("main", "list_reader_notes", {})["value"])
    main.run("[...document.querySelector('.note-card').querySelectorAll('button.danger-text')][0].click();")
    check(wait_for(lambda: main.run("return !!document.querySelector('.confirm-dialog');"), 5),
          "deleting asks first")
    shot(h, "main", "note-delete-confirm")
    main.run("document.querySelector('.confirm-dialog .confirm-actions button.primary').click();")
    check(wait_for(lambda: len(h.invoke("main", "list_reader_notes", {})["value"]) == before - 1, 10),
          "the confirmed note is deleted")
    check(wait_for(lambda: main.run("return document.querySelectorAll('.note-card').length;") == before - 1, 10),
          "the notes page drops the card")
    shot(h, "main", "note-deleted")




# ---- 7: export a book to a picked folder.

def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def export_status(h):
    return h.invoke("main", "get_publication_export_status").get("value")


def test_export_a_book_twice(h):
    import_all_by_command(h)
    book = by_source(h, "Spring Fox")
    original = os.path.join(h.picked, "spring-fox.epub")
    folder = os.path.join(h.home, "exported")
    os.makedirs(folder)
    # The books came in by command: the library page is loaded again to list them.
    check(reload_page(h, "main"), "the library page loads again")
    h.find_windows()
    main = library_page(h)
    for round_ in (1, 2):
        pick(h, folder)
        check(wait_for(lambda: main.run("return !!document.querySelector("
                                        "'.book-card[data-publication-id=\"%s\"]');" % book["id"]), 10),
              "the book's card is shown")
        main.run("const c = document.querySelector('.book-card[data-publication-id=\"%s\"] .book-card-open');"
                 " const r = c.getBoundingClientRect();"
                 " c.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
                 " clientX: r.left + 10, clientY: r.top + 10}));" % book["id"])
        check(wait_for(lambda: main.run("return !!document.querySelector('[data-testid=library-context-menu]');"), 5),
              "the card's menu opens")
        if round_ == 1:
            shot(h, "main", "card-menu")
        check(click_text(main, "[data-testid=library-context-menu] [role=menuitem], "
                                   "[data-testid=library-context-menu] button", "导出原始文件"),
              "the menu offers the export of the original file")
        check(wait_for(lambda: len(os.listdir(folder)) == round_, 20),
              "export %d writes a file: %r (status %r)" % (round_, os.listdir(folder), export_status(h)))
    names = sorted(os.listdir(folder))
    check(any("(1)" in n for n in names), "the second copy is named with (1): %r" % names)
    for n in names:
        check(wait_for(lambda: sha256(os.path.join(folder, n)) == sha256(original), 10),
              "%s is the original byte for byte" % n)
    shot(h, "main", "exported")


# ---- 6: a WebDAV source on the loopback server: browse and import.

def test_webdav_source_browse_and_import(h):
    s = online_e2e.open_dialog(h)
    shot(h, "main", "add-dialog")
    online_e2e.add_source(h, s, "cloud", "Loopback DAV", "http://dav.test:%d/dav/" % online_e2e.PORT["value"],
                          "road-webdav")
    check(wait_for(lambda: "shelf" in online_e2e.dialog_text(s, ".remote-file-row"), 15),
          "the source's root lists its folder")
    shot(h, "main", "webdav-root")
    s.run("document.querySelector('.remote-file-row[data-kind=\"directory\"]').click();")
    check(wait_for(lambda: "first.epub" in online_e2e.dialog_text(s, ".remote-file-row"), 15),
          "the folder lists its books")
    s.run("[...document.querySelectorAll('.remote-file-row[data-kind=\"file\"]')]"
          ".find(r => r.textContent.includes('first.epub')).click();")
    check(wait_for(lambda: click_text(s, ".remote-browser-footer button", "导入 1 项", exact=True), 5),
          "the book is selected and imported")
    online_e2e.wait_for_tasks(h, s, 1)
    shot(h, "main", "webdav-task")
    s.run("document.querySelector('.add-publication-header [aria-label]:last-child').click();")
    check(wait_for(lambda: "First Online Book" in (s.run(
        "return [...document.querySelectorAll('.book-card-title')].map(e => e.textContent).join('|');") or ""), 15),
          "the library shows the imported book")
    shot(h, "main", "webdav-library")
    # The downloaded book is in the library with its managed file.
    book = by_source(h, "First Online Book")
    size = h.invoke("main", "managed_publication_file_size", {"publicationId": book["id"]})
    check(size["ok"] and size["value"] > 0, "the imported book has its file: %r" % size)


# ---- 4: reading time over thirty seconds shows in the statistics page.

def test_reading_time_shows_in_the_statistics(h):
    import_all_by_command(h)
    book = by_source(h, "utf8-night.txt")
    reader_e2e.open_book(h, book)
    window = h.in_window("reader")
    seconds = lambda: window.run(  # noqa: E731
        "const m = document.body.innerText.match(/本次\\s*(\\d+):(\\d+):(\\d+)/);"
        " return m ? (+m[1] * 60 + +m[2]) * 60 + +m[3] : -1;")
    # The session counts while the reader looks at the page; the pages turn now and then as a reader's would, by
    # real keys (a window left untouched shows its session's whole minutes only).
    keys = xinput.window(h, "reader")
    deadline = time.time() + 45
    while seconds() < 33 and time.time() < deadline:
        counted = seconds()
        keys.key("Down")
        # The next turn once the session has counted two more seconds.
        waits.holds_within(lambda: seconds() >= counted + 2, 4)
    check(seconds() >= 31, "the session counts over thirty seconds: %r" % seconds())
    shot(h, "reader", "session-time")
    epub_e2e.close_reader(h)
    stats = lambda: h.invoke("main", "list_reading_statistics", {}).get("value") or []  # noqa: E731
    check(wait_for(lambda: any(x["publicationId"] == book["id"] and x.get("totalSeconds", x.get("seconds", 0)) >= 30
                               for x in stats()), 15), "the reading time is stored: %r" % stats())
    main = h.in_window("main")
    check(click_text(main, ".rail-utilities button", "阅读统计"), "the statistics page opens")
    check(wait_for(lambda: main.run("return !!document.querySelector('.reading-stats-page');"), 10),
          "the statistics page shows")
    check(wait_for(lambda: main.run("const c = document.querySelector('.stats-summary');"
                                    " return !!c && /[1-9]/.test(c.innerText);"), 10),
          "the summary counts the session: %r" % main.run(
              "return (document.querySelector('.stats-summary') || {}).innerText;"))
    shot(h, "main", "statistics")


# ---- 8: killed while importing 200 books; started again the library is whole.

def start_app(binary, env, out):
    log = open(os.path.join(out, "road-driver.log"), "ab")
    driver = Driver(env=env, log=log)
    session = app_session(driver, binary)
    return driver, session, log


def test_killed_during_a_200_book_import(h):
    many = os.path.join(h.picked, "many")
    os.makedirs(many)
    paths = []
    for n in range(200):
        path = os.path.join(many, "book-%03d.txt" % n)
        # Some 300 KB each, so that the import is still running when the app is killed.
        write(path, ("Book %d\n\n%s\n" % (n, (("%d " % n) + LATIN + "\n") * (3000 + n))).encode("utf-8"))
        paths.append(path)
    pick(h, paths)
    check(invoke_when_ready(h, "main", "plugin:dialog|open", {"multiple": True}, 20)["ok"], "the books are picked")
    h.in_window("main").run("window.__BRELM_HOST__.invoke('import_books', {paths: arguments[0]}).catch(() => {});",
                            paths)
    # Killed as soon as the import shows in the library folder, watched here rather than through the page so that
    # the kill lands early in the batch.
    library = os.path.join(h.data_root, "library")
    deadline = time.time() + waits.patient(60)
    while time.time() < deadline and not (os.path.isdir(library) and
                                          len([n for n in os.listdir(library) if not n.startswith(".")]) >= 3):
        time.sleep(0.02)
    kill_app(h.binary, h.home)
    check(wait_for(lambda: not app_pids(h.binary, h.home), 10), "the app is gone")
    h.s.quit()
    h.s.driver.close()
    driver, session, log = start_app(h.binary, h.env, h.out_dir)
    h.restarted = (driver, session, log)
    h.s = session
    h.find_windows()
    check(wait_for(lambda: not [n for n in os.listdir(library) if n.startswith(".tmp")], 20),
          "no staging folder is left: %r" % [n for n in os.listdir(library) if n.startswith(".tmp")])
    found = invoke_when_ready(h, "main", "list_publications", {}, 20)["value"]
    check(len(found) < 200, "the import was cut short: %d" % len(found))
    print("   killed with %d of 200 books imported" % len(found))
    shot(h, "main", "after-kill")
    for p in found:
        size = h.invoke("main", "managed_publication_file_size", {"publicationId": p["id"]})
        check(size["ok"] and size["value"] > 0, "%s has its file: %r" % (p["title"], size))
    titles = [p["title"] for p in found]
    check(len(set(titles)) == len(titles), "no book is listed twice")
    # The rest can be imported again: the library ends whole, without duplicates.
    again = invoke_when_ready(h, "main", "plugin:dialog|open", {"multiple": True}, 20)
    check(again["ok"], "the books are picked again")
    redone = invoke_when_ready(h, "main", "import_books", {"paths": paths}, 120)
    check(redone["ok"], "the second import answers: %r" % str(redone)[:300])
    check(wait_for(lambda: len(listed(h)) == 200, 30), "the library holds the 200 books once: %d" % len(listed(h)))
    check(reload_page(h, "main"), "the library page loads again")
    h.find_windows()
    library_page(h)
    shot(h, "main", "after-restart")


# ---- 5: sign in against the loopback reader API, sync, and see a second device's shelf and position.

def test_sign_in_sync_and_a_second_device(h):
    main = library_page(h)
    send_sign_in(main, "reader", before_send=lambda: shot(h, "main", "sign-in"))
    status = lambda: h.invoke("main", "get_reader_sync_status").get("value") or {}  # noqa: E731
    check(wait_for(lambda: status().get("accountId") == "5", 30), "signed in: %r" % status())
    shot(h, "main", "signed-in")
    # A book read on this device goes up with its place.
    pick(h, [os.path.join(h.picked, "spring-fox.epub")])
    check(h.invoke("main", "plugin:dialog|open", {"multiple": True})["ok"], "the book is picked")
    check(invoke_when_ready(h, "main", "import_books", {"paths": [os.path.join(h.picked, "spring-fox.epub")]},
                            30)["ok"], "the book is imported")
    book = epub_e2e.by_title(h)["Spring Fox"]
    epub_e2e.open_book(h, book)
    epub_e2e.press(h, "PageDown")
    check(wait_for(lambda: str(epub_e2e.saved_locator(h, book).get("cfi", "")).startswith("epubcfi("), 10),
          "the reading position is saved")
    epub_e2e.close_reader(h)
    kinds = lambda: {m["entityType"] for m in h.server.pushed()}  # noqa: E731
    sync_e2e.sync_until(h, lambda: {"PUBLICATION", "PROGRESS"} <= kinds())
    check({"PUBLICATION", "PROGRESS"} <= kinds(), "the book and its place went up: %r" % sorted(kinds()))
    # Then the other device moves the place and adds a shelf; the next pass brings both.
    sync_e2e.test_second_device_changes_show_after_the_next_pass(h)
    main = h.in_window("main")
    click_text(main, ".rail-shelf .rail-label", sync_e2e.SHELF_NAME)
    shot(h, "main", "second-device-shelf")
    epub_e2e.open_book(h, book)
    shot(h, "reader", "second-device-position")
    epub_e2e.close_reader(h)
    # The other device also brought a book whose file is only in the cloud: the next pass lists it here, and its
    # download lands it in the library and the reader.
    data = cloud_support.book_text(200, "Cloud Harbour")
    cloud = str(uuid.uuid4())
    ProtocolDevice(h.server, "reader", "dev-3").upload_book(cloud, data, "Cloud Harbour", "Cloud Harbour.txt")
    projections = lambda: h.invoke("main", "list_cloud_publication_projections").get("value") or []  # noqa: E731
    only_in_cloud = lambda: [p for p in projections()  # noqa: E731
                             if p["cloudPublicationId"] == cloud and not p.get("localPublicationId")]
    sync_e2e.sync_until(h, only_in_cloud)
    check(only_in_cloud(), "the cloud-only book is in the account's catalogue: %r" % projections())
    main = h.in_window("main")
    check(reload_page(h, "main"), "the library page loads again")
    h.find_windows()
    main = library_page(h)
    card = "[data-publication-id=\"cloud:%s\"]" % cloud
    check(wait_for(lambda: main.run("return !!document.querySelector(arguments[0]);", card), 20),
          "the library shows the cloud-only book's card")
    shot(h, "main", "cloud-only-book")
    book = cloud_support.download_and_open(h, h.data_root, cloud, "Cloud Harbour", data)
    shot(h, "reader", "cloud-book-opened")
    epub_e2e.close_reader(h)
    main = h.in_window("main")
    check(wait_for(lambda: main.run("return !!document.querySelector(arguments[0]);",
                                    "[data-publication-id=\"%s\"]" % book["id"]), 20),
          "the library shows the downloaded book as its own")


test_sign_in_sync_and_a_second_device.needs_account = True


# ---- The road's runner: one fresh data root per scenario.

def run_scenario(test, args, account_server):
    home = tempfile.mkdtemp(prefix="brelm-road-e2e-")
    picked = os.path.join(home, "picked")
    books, comic = write_books(picked)
    dialog_file = os.path.join(home, "dialog-answer.json")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               BRELM_TEST_DIALOG_ANSWER_FILE=dialog_file,
               BRELM_TEST_ONLINE_HOSTS=json.dumps({"dav.test": ["127.0.0.1"]}))
    keyring = None
    if getattr(test, "needs_account", False):
        env.update(BRELM_TEST_READER_API_BASE_URL=account_server.base,
                   BRELM_TEST_READER_API_CA_FILE=account_server.cert)
        keyring = start_keyring(home)
    binary = os.path.abspath(args.binary)
    log = open(os.path.join(args.out, "road-driver.log"), "ab")
    driver = session = h = None
    started = time.time()
    try:
        driver = Driver(env=env, log=log)
        session = app_session(driver, binary)
        h = Harness(session, os.path.join(home, "share", "Brelm-Reader"), args.out)
        h.binary, h.env, h.home, h.picked = binary, env, home, picked
        h.books, h.comic, h.dialog_file = books, comic, dialog_file
        h.server = account_server
        h.scenario = test.__name__.replace("test_", "").split("_")[0]
        with open(dialog_file, "w") as f:
            json.dump(None, f)
        h.find_windows()
        waits.CURRENT["test"] = test.__name__
        test(h)
        print("PASS %s (%.0f s)" % (test.__name__, time.time() - started))
        return True
    except Exception as e:  # noqa: BLE001 - one failing scenario must not hide the others
        print("FAIL %s (%.0f s): %s" % (test.__name__, time.time() - started, e))
        traceback.print_exc(limit=3)
        if h is not None:
            show_page(h, test.__name__)
        return False
    finally:
        if h is not None and getattr(h, "restarted", None):
            again_driver, again_session, again_log = h.restarted
            again_session.quit()
            again_driver.close()
            again_log.close()
        elif session:
            session.quit()
        if driver:
            driver.close()
        log.close()
        kill_app(binary, home)
        if keyring:
            keyring.terminate()
            keyring.wait(10)
        shutil.rmtree(home, ignore_errors=True)


SCENARIOS = [test_start_and_import_everything, test_open_each_book_turn_pages_and_come_back,
             test_highlight_note_export_and_delete, test_export_a_book_twice, test_webdav_source_browse_and_import,
             test_reading_time_shows_in_the_statistics, test_killed_during_a_200_book_import,
             test_sign_in_sync_and_a_second_device]


def main():
    args = suite_args(("--only", "run only the scenarios whose names hold this text"))
    shutil.rmtree(os.path.join(args.out, "road"), ignore_errors=True)
    started = time.time()
    server_home = tempfile.mkdtemp(prefix="brelm-road-servers-")
    servers, _ = online_e2e.start_dav_server(server_home)
    account_home = os.path.join(server_home, "account")
    os.makedirs(account_home)
    account_server = LoopbackServer(account_home)
    try:
        results = [run_scenario(t, args, account_server) for t in SCENARIOS if not args.only or args.only in t.__name__]
    finally:
        account_server.close()
        for server in servers:
            server.kill()
            server.wait()
        shutil.rmtree(server_home, ignore_errors=True)
    print("%d passed, %d failed in %.0f s" % (results.count(True), results.count(False), time.time() - started))
    print("screenshots of the road:")
    for path in SHOTS:
        print("  " + path)
    return 0 if results and all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
