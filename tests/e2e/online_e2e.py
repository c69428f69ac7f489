#!/usr/bin/env python3
# End-to-end tests of the online import in the real app: the add-publication dialog opened from the library's
# import button, a WebDAV source over HTTPS (a CA made for the run) browsed and two books imported into the library;
# an OPDS catalogue added and one of its books imported; an S3 source saved, browsed and imported against the
# loopback store that checks every Signature Version 4 signature; a catalogue shaped like a library server's feed
# (Digest login, navigation entries without rel, two pages, several formats, a book longer than its listed length);
# twenty books of a folder started at once, shown in the task panel within a second and told in one toast;
# a download whose connection breaks, failed retryable and resumed with a range request by a real click on 重试;
# a screenshot of each dialog step.
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile

from account_server import start_keyring
from app_e2e import invoke_when_ready, kill_app
from epub_e2e import epub_zip
from shell_e2e import Harness, app_session, check, click_text, open_by_click, run_suite, set_value, suite_args, \
    holds_within, wait_for
from webdriver import Driver
import xinput

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PORT = {"value": 0}


def write_epub(path, title):
    epub_zip(path,
             '<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
             'unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
             '<dc:identifier id="id">urn:uuid:%d</dc:identifier><dc:title>%s</dc:title><dc:language>en</dc:language>'
             '<dc:creator>Online Author</dc:creator></metadata><manifest><item id="c" href="c.xhtml" '
             'media-type="application/xhtml+xml"/></manifest><spine><itemref idref="c"/></spine></package>'
             % (abs(hash(title)), title),
             [("c.xhtml", '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c'
               '</title></head><body><p>%s</p></body></html>' % title)])


def dav_response(href, folder, size=None):
    kind = "<d:resourcetype><d:collection/></d:resourcetype>" if folder else "<d:resourcetype/>"
    length = "<d:getcontentlength>%d</d:getcontentlength>" % size if size is not None else ""
    return ("<d:response><d:href>%s</d:href><d:propstat><d:prop>%s%s</d:prop><d:status>HTTP/1.1 200 OK</d:status>"
            "</d:propstat></d:response>" % (href, kind, length))


def multistatus(*responses):
    return '<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">%s</d:multistatus>' % "".join(responses)


S3_KEYS = ("AKIDLOOPBACKE2E", "loopback-e2e-secret-key")
BATCH = ["batch-%02d" % n for n in range(1, 21)]
NAV = "application/atom+xml;type=feed;profile=opds-catalog"


def library_feed(inner, next_href=None):
    link = '<link rel="next" type="%s" href="%s"/>' % (NAV, next_href) if next_href else ""
    return ('<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom"><title>calibre</title>%s%s</feed>'
            % (link, inner))


def navigation_entry(title, href):
    return '<entry><title>%s</title><id>%s</id><link type="%s" href="%s"/></entry>' % (title, href, NAV, href)


def book_entry(title, links):
    """An acquisition entry with one link per (media type, href, length), in the given order."""
    return "<entry><title>%s</title>%s</entry>" % (title, "".join(
        '<link rel="http://opds-spec.org/acquisition" type="%s" href="%s" length="%d"/>' % link for link in links))


def library_routes(books):
    """A catalogue shaped like a library server's OPDS feed on library.test, behind a Digest login: navigation
    entries without rel, a navigation feed inside it, the author's books on two pages joined by next, a book offered
    as AZW3, EPUB and PDF in that order, and an EPUB that arrives 300 bytes longer than the length its entry lists."""
    atom = {"Content-Type": "application/atom+xml;profile=opds-catalog;kind=navigation"}
    served = os.path.getsize(books["served"])
    page_one = library_feed(
        book_entry("Kindle Book", [("application/x-mobi8-ebook", "/get/azw3/1", 9000),
                                   ("application/epub+zip", "/get/epub/1", 9000),
                                   ("application/pdf", "/get/pdf/1", 9000)]) +
        book_entry("Served Longer", [("application/epub+zip", "/get/epub/2", served - 300)]),
        "/opds/author/1?offset=25")
    page_two = library_feed(book_entry("Second Page Book", [("application/epub+zip", "/get/epub/3", 9000)]))
    return {
        "library.test/opds": {"headers": atom, "body": library_feed(
            navigation_entry("By Author", "/opds/navcatalog/authors") + navigation_entry("Newest", "/opds/new"))},
        "library.test/opds/navcatalog/authors": {"headers": atom,
                                                 "body": library_feed(navigation_entry("Jane Doe", "/opds/author/1"))},
        "library.test/opds/author/1": {"headers": atom, "body": page_one},
        "library.test/opds/author/1?offset=25": {"headers": atom, "body": page_two},
        "library.test/get/epub/2": {"body_file": books["served"], "headers": {"Content-Type": "application/epub+zip"}},
        "__login": {"library.test": {"scheme": "Digest", "user": "reader", "password": "digest-secret",
                                     "realm": "calibre"}},
    }


def routes_for(books):
    xml = {"Content-Type": "application/xml"}
    feed = ('<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom"><title>Loopback</title>'
            '<entry><title>Cloud Book</title><link rel="http://opds-spec.org/acquisition" href="/opds/get/cloud.epub" '
            'type="application/epub+zip"/></entry></feed>')
    return {
        "PROPFIND /dav/": {"status": 207, "headers": xml,
                           "body": multistatus(dav_response("/dav/", True), dav_response("/dav/shelf/", True))},
        "PROPFIND /dav/shelf/": {"status": 207, "headers": xml, "body": multistatus(
            dav_response("/dav/shelf/", True),
            dav_response("/dav/shelf/first.epub", False, os.path.getsize(books["first"])),
            dav_response("/dav/shelf/second.epub", False, os.path.getsize(books["second"])),
            dav_response("/dav/shelf/notes.docx", False, 10))},
        "GET /dav/shelf/first.epub": {"body_file": books["first"]},
        "GET /dav/shelf/second.epub": {"body_file": books["second"]},
        "GET /opds/": {"headers": {"Content-Type": "application/atom+xml"}, "body": feed},
        "GET /opds/get/cloud.epub": {"body_file": books["cloud"]},
        # A folder of twenty books imported at once.
        "PROPFIND /batch/": {"status": 207, "headers": xml, "body": multistatus(
            dav_response("/batch/", True),
            *[dav_response("/batch/%s.epub" % name, False, os.path.getsize(books[name])) for name in BATCH])},
        **{"GET /batch/%s.epub" % name: {"body_file": books[name]} for name in BATCH},
        # A connection that breaks after half the book, and stays down for the download stage's own resumes: the
        # task fails retryable, and the retry the user asks for gets the rest with a range request.
        "PROPFIND /cut/": {"status": 207, "headers": xml, "body": multistatus(
            dav_response("/cut/", True), dav_response("/cut/cut.epub", False, os.path.getsize(books["cut"])))},
        "GET /cut/cut.epub": {"sequence": [
            {"body_file": books["cut"], "headers": {"ETag": '"cut-1"'},
             "cut_after": os.path.getsize(books["cut"]) // 2},
            {"status": 503}, {"status": 503}, {"status": 503},
            {"body_file": books["cut"], "headers": {"ETag": '"cut-1"'}, "ranged": True}]},
        # Slow enough for the app to be killed while it downloads.
        "GET /dav/slow.epub": {"body_file": books["slow"], "headers": {"ETag": '"slow-1"'}, "ranged": True,
                               "trickle": {"size": 32768, "delay": 0.1}},
    }


def dialog_text(s, css):
    return s.run("return Array.from(document.querySelectorAll(arguments[0])).map(e => e.textContent).join('|');", css) or ""


def open_dialog(h):
    s = h.in_window("main")
    open_by_click(s, ".library-add:not([disabled])", ".add-publication-dialog", "the library shows its import button",
                  "the import button opens the add-publication dialog")
    return s


def add_source(h, s, mode, name, endpoint, shot, insecure=True, fields=None, kind=None, boxes=()):
    """Adds a source in the dialog's editor as a user would: `fields` are further inputs by name, `kind` the
    storage kind chosen, `boxes` further check boxes ticked."""
    s.run("document.querySelector('[data-mode=\"%s\"]').click();" % mode)
    check(wait_for(lambda: click_text(s, ".source-add", "新增来源", exact=True), 5), "the add-source button is there")
    check(wait_for(lambda: s.run("return !!document.querySelector('.source-editor');"), 5), "the source editor opens")
    if kind:
        set_value(s, 'select[name="sourceKind"]', kind)
        check(wait_for(lambda: s.run("return !!document.querySelector('input[name=\"region\"]');"), 5),
              "the editor shows the fields of %s" % kind)
    set_value(s, 'input[name="displayName"]', name)
    set_value(s, 'input[name="endpoint"]', endpoint)
    for field, value in (fields or {}).items():
        set_value(s, 'input[name="%s"]' % field, value)
    for box in boxes + (("allowInsecureHttp",) if insecure else ()):
        s.run("document.querySelector('input[name=\"%s\"]').click();" % box)
    h.screenshot("main", "screenshot-online-%s-editor.png" % shot)
    click_text(s, ".source-editor button", "保存", exact=True)
    check(wait_for(lambda: name in dialog_text(s, ".source-list-item"), 10), "the saved source is listed")


def wait_for_tasks(h, s, count):
    def done():
        tasks = h.invoke("main", "list_online_import_tasks")
        return tasks["ok"] and len([t for t in tasks["value"] if t["state"] == "COMPLETED"]) >= count
    ok = wait_for(done, 60)
    tasks = h.invoke("main", "list_online_import_tasks")
    check(ok, "the imports complete: %r" % tasks)


def dialog_open(h):
    s = h.in_window("main")
    if not s.run("return !!document.querySelector('.add-publication-dialog');"):
        s = open_dialog(h)
    return s


def import_one(h, s, completed, title, row=None):
    """Chooses the listed file whose row holds `row` (the first file without it), imports it, and waits until
    `completed` tasks are done and the library lists `title`."""
    if row:
        click_text(s, ".remote-file-row[data-kind=\"file\"]", row)
    else:
        s.run("document.querySelector('.remote-file-row[data-kind=\"file\"]').click();")
    check(wait_for(lambda: click_text(s, ".remote-browser-footer button", "导入 1 项", exact=True), 5),
          "the chosen book is imported")
    wait_for_tasks(h, s, completed)
    listed = h.invoke("main", "list_publications")
    check(listed["ok"] and title in [p["title"] for p in listed["value"]],
          "the library lists %r: %r" % (title, listed))


def test_a_webdav_folder_is_browsed_and_two_books_are_imported(h):
    s = open_dialog(h)
    h.screenshot("main", "screenshot-online-dialog.png")
    s.run("document.querySelector('[data-mode=\"url\"]').click();")
    check(wait_for(lambda: s.run("return !!document.querySelector('.url-import-pane');"), 5), "the URL pane opens")
    h.screenshot("main", "screenshot-online-url.png")
    # Over HTTPS with the run's own CA: the insecure box stays clear.
    add_source(h, s, "cloud", "Loopback DAV", "https://secure.test:%d/dav/" % PORT["tls"], "webdav", insecure=False)
    check(wait_for(lambda: "shelf" in dialog_text(s, ".remote-file-row"), 15), "the source's root lists its folder")
    h.screenshot("main", "screenshot-online-webdav-root.png")
    s.run("document.querySelector('.remote-file-row[data-kind=\"directory\"]').click();")
    check(wait_for(lambda: "second.epub" in dialog_text(s, ".remote-file-row"), 15), "the folder lists its books")
    names = dialog_text(s, ".remote-file-name")
    check("notes.docx" not in names, "a file of no book format is not shown: %r" % names)
    footer = s.run("const b = document.querySelector('.remote-browser-footer button.primary');"
                   " return b ? {text: b.textContent, disabled: b.disabled} : null;")
    check(footer == {"text": "导入 0 项", "disabled": True},
          "with nothing chosen the import button says its count and cannot be pressed: %r" % footer)
    s.run("document.querySelectorAll('.remote-file-row[data-kind=\"file\"]').forEach(r => r.click());")
    check(wait_for(lambda: click_text(s, ".remote-browser-footer button", "导入 2 项", exact=True), 5),
          "both books are selected and imported")
    wait_for_tasks(h, s, 2)
    check(wait_for(lambda: dialog_text(s, ".online-task-row").count("已完成") >= 2, 10),
          "the task panel shows both tasks completed: %r" % dialog_text(s, ".online-task-row"))
    # The toggle counts the tasks still going, the panel every task; each says which.
    counts = (dialog_text(s, ".import-task-toggle"), dialog_text(s, ".online-task-header h3"))
    check(counts == ("导入任务 · 0 项进行中", "导入任务 共 2 项"), "the two task counts say what they count: %r"
          % (counts,))
    h.screenshot("main", "screenshot-online-webdav-tasks.png")
    listed = h.invoke("main", "list_publications")
    titles = sorted(p["title"] for p in listed["value"]) if listed["ok"] else listed
    check(titles == ["First Online Book", "Second Online Book"], "the library lists both books: %r" % titles)


def test_an_opds_catalogue_book_is_imported(h):
    s = dialog_open(h)
    add_source(h, s, "opds", "Loopback OPDS", "http://dav.test:%d/opds/" % PORT["value"], "opds")
    check(wait_for(lambda: "Cloud Book" in dialog_text(s, ".remote-file-row"), 15),
          "the catalogue lists its book: %r" % dialog_text(s, ".source-main"))
    h.screenshot("main", "screenshot-online-opds.png")
    import_one(h, s, 3, "Cloud Book Title")
    # Closing the dialog shows the library with the new books.
    s.run("document.querySelector('.add-publication-header [aria-label]:last-child').click();")
    check(wait_for(lambda: not s.run("return !!document.querySelector('.add-publication-dialog');"), 5),
          "the dialog closes")
    check(wait_for(lambda: "Cloud Book Title" in (s.run("return document.body.textContent;") or ""), 10),
          "the library window shows the imported books")
    h.screenshot("main", "screenshot-online-library.png")




def peer_hits(port):
    """The request log of a loopback peer (plain HTTP), oldest first."""
    with urllib.request.urlopen("http://127.0.0.1:%d/__hits" % port, timeout=10) as answer:
        return [json.loads(line) for line in answer.read().decode().splitlines() if line]


def test_an_s3_source_saved_in_the_dialog_is_browsed_and_imported(h):
    """The dialog's own credential shape (the session credential box left empty) against a store that checks
    every signature as a real one does."""
    s = dialog_open(h)
    add_source(h, s, "cloud", "Loopback S3", "http://s3.test:%d" % PORT["s3"], "s3", kind="S3",
               fields={"region": "us-east-1", "bucket": "books", "accessKeyId": S3_KEYS[0],
                       "secretAccessKey": S3_KEYS[1]}, boxes=("pathStyle",))
    check(wait_for(lambda: "shelf" in dialog_text(s, ".remote-file-row"), 15),
          "the bucket's root lists its folder: %r" % dialog_text(s, ".source-main"))
    s.run("document.querySelector('.remote-file-row[data-kind=\"directory\"]').click();")
    check(wait_for(lambda: "stored.epub" in dialog_text(s, ".remote-file-row"), 15),
          "the folder lists its book: %r" % dialog_text(s, ".source-main"))
    h.screenshot("main", "screenshot-online-s3.png")
    import_one(h, s, 4, "Stored Book")
    hits = peer_hits(PORT["s3"])
    check(hits and all(hit["signature_ok"] for hit in hits), "every request was signed as sent: %r" % hits)
    check(not any("x-amz-security-token" in hit for hit in hits), "no empty session credential was sent")


def test_a_library_server_catalogue_with_digest_login_is_browsed_and_imported(h):
    s = dialog_open(h)
    add_source(h, s, "opds", "Library Server", "http://library.test:%d/opds" % PORT["value"], "library",
               fields={"username": "reader", "password": "digest-secret"})
    check(wait_for(lambda: "By Author" in dialog_text(s, ".remote-file-row"), 15),
          "the navigation entries are folders named by their titles: %r" % dialog_text(s, ".source-main"))
    click_text(s, ".remote-file-row", "By Author")
    check(wait_for(lambda: "Jane Doe" in dialog_text(s, ".remote-file-row"), 15),
          "a navigation feed inside a navigation feed: %r" % dialog_text(s, ".source-main"))
    click_text(s, ".remote-file-row", "Jane Doe")
    check(wait_for(lambda: "Second Page Book" in dialog_text(s, ".remote-file-row"), 15),
          "both pages of the author's books are listed: %r" % dialog_text(s, ".source-main"))
    rows = s.run("return [...document.querySelectorAll('.remote-file-row')].map(r => "
                 "[r.querySelector('.remote-file-name').textContent, r.querySelector('.remote-file-format').textContent]);")
    check(rows == [["Kindle Book", "AZW3"], ["Served Longer", "EPUB"], ["Second Page Book", "EPUB"]],
          "each book offers the first format we read, once: %r" % rows)
    h.screenshot("main", "screenshot-online-library-server.png")
    import_one(h, s, 5, "Served Longer Title", row="Served Longer")
    check(wait_for(lambda: "Served Longer" in dialog_text(s, ".online-task-title"), 10),
          "the task row names its book: %r" % dialog_text(s, ".online-task-title"))
    # Over plain http the first requests go bare (those the dialog sends side by side before the server's first
    # answer, one or more), so the password never crosses in the clear; the server asks for Digest, and from then on
    # every request carries a Digest answer at once.
    logins = [hit.get("Authorization", "") for hit in peer_hits(PORT["value"]) if hit["host"] == "library.test"]
    bare = next((i for i, a in enumerate(logins) if a), len(logins))
    check(0 < bare < len(logins) and all(a.startswith("Digest ") for a in logins[bare:]),
          "bare requests at first, then Digest answered at once on every request: %r" % [a[:7] for a in logins])


def test_twenty_imports_start_together_and_end_with_one_toast(h):
    s = dialog_open(h)
    add_source(h, s, "cloud", "Batch DAV", "http://dav.test:%d/batch/" % PORT["value"], "batch")
    check(wait_for(lambda: "batch-01.epub" in dialog_text(s, ".remote-file-row"), 15),
          "the folder lists its twenty books: %r" % dialog_text(s, ".source-main"))
    # The list shows the rows around its visible area: choose what is shown, scroll on, until all twenty are chosen.
    # The rows shown are marked as they are clicked: a row not marked is one the scroll brought in.
    brought_in = ("return [...document.querySelectorAll('.remote-file-row[aria-pressed=\"false\"]')]"
                  ".some(r => !r.__e2eSeen);")
    for _ in range(10):
        s.run("document.querySelectorAll('.remote-file-row').forEach(r => { r.__e2eSeen = true; });"
              " document.querySelectorAll('.remote-file-row[aria-pressed=\"false\"]').forEach(r => r.click());"
              " const list = document.querySelector('.remote-file-list'); list.scrollTop += list.clientHeight;"
              " list.dispatchEvent(new Event('scroll'));")
        holds_within(lambda: dialog_text(s, ".remote-selection-summary") == "已选 20 项 · 共 20 项"
                     or s.run(brought_in), 2)
        if dialog_text(s, ".remote-selection-summary") == "已选 20 项 · 共 20 项":
            break
    check(dialog_text(s, ".remote-selection-summary") == "已选 20 项 · 共 20 项",
          "all twenty books are chosen: %r" % dialog_text(s, ".remote-selection-summary"))
    # The page notes every toast, and the moment the task panel first shows a row for each of the twenty.
    s.run("window.__toasts = []; window.addEventListener('brelm-reader:toast', e => window.__toasts.push(e.detail.item.message));"
          " window.__rowsAt = 0;"
          " const watch = () => { const rows = [...document.querySelectorAll('.online-task-row')]"
          "   .filter(r => /batch-\\d\\d\\.epub/.test(r.textContent)).length;"
          "   if (rows >= 20) window.__rowsAt = performance.now(); else requestAnimationFrame(watch); };"
          " requestAnimationFrame(watch);")
    clicked = s.run("const b = [...document.querySelectorAll('.remote-browser-footer button')]"
                    ".find(e => e.textContent.trim() === '导入 20 项'); if (!b) return 0;"
                    " const at = performance.now(); b.click(); return at;")
    check(clicked, "the import button reads 导入 20 项 and is pressed")
    check(wait_for(lambda: s.run("return window.__rowsAt;"), 10), "the task panel shows the twenty tasks")
    shown_after = s.run("return window.__rowsAt;") - clicked
    check(shown_after < 1000, "the twenty rows are shown %.0f ms after the click (within a second)" % shown_after)
    print("twenty task rows shown %.0f ms after the click (aim: within 1000 ms)" % shown_after)
    h.screenshot("main", "screenshot-online-batch-started.png")

    def batch_done():
        tasks = h.invoke("main", "list_online_import_tasks")
        batch = [t for t in tasks["value"] if (t.get("remoteDisplayName") or "").startswith("batch-")] if tasks["ok"] else []
        return len(batch) == 20 and all(t["state"] == "COMPLETED" for t in batch)
    check(wait_for(batch_done, 120), "the twenty imports complete")
    check(wait_for(lambda: s.run("return window.__toasts.length;"), 10), "the end of the batch is told")
    # A pause, not a wait: later listings of the same batch (one per task change the host still sends) must tell
    # nothing more, and a listing's answer that tells nothing shows nothing outside the page.
    time.sleep(2)
    toasts = s.run("return window.__toasts;")
    check(toasts == ["20 项在线导入已完成"], "one toast for the batch: %r" % toasts)
    listed = h.invoke("main", "list_publications")
    titles = [p["title"] for p in listed["value"]] if listed["ok"] else []
    check(len([t for t in titles if t.startswith("Batch Book ")]) == 20, "the library lists the twenty books")
    h.screenshot("main", "screenshot-online-batch-done.png")


def test_a_cut_download_is_resumed_by_a_click_on_retry(h):
    """A connection that breaks in the middle of a book: the task fails retryable with its bytes kept while the
    dialog keeps listing the tasks, a real click on 重试 resumes it, and the server is asked for the rest only."""
    s = dialog_open(h)
    add_source(h, s, "cloud", "Cut DAV", "http://dav.test:%d/cut/" % PORT["value"], "cut")
    check(wait_for(lambda: "cut.epub" in dialog_text(s, ".remote-file-row"), 15),
          "the folder lists its book: %r" % dialog_text(s, ".source-main"))
    s.run("document.querySelector('.remote-file-row[data-kind=\"file\"]').click();")
    check(wait_for(lambda: click_text(s, ".remote-browser-footer button", "导入 1 项", exact=True), 5),
          "the book is imported")

    def cut_task():
        tasks = h.invoke("main", "list_online_import_tasks")
        found = [t for t in tasks["value"] if t.get("remoteDisplayName") == "cut.epub"] if tasks["ok"] else []
        return found[0] if found else None
    check(wait_for(lambda: (cut_task() or {}).get("state") == "FAILED", 60), "the cut download fails: %r" % cut_task())
    failed = cut_task()
    check(failed["retryable"] and failed["bytesDownloaded"] > 0, "it fails retryable with its bytes: %r" % failed)
    row = '.online-task-row[data-state="FAILED"]'
    check(wait_for(lambda: "重试" in dialog_text(s, row + " .online-task-action"), 10),
          "the failed task offers 重试: %r" % dialog_text(s, ".online-task-row"))
    # The dialog goes on listing the tasks meanwhile; what the retry needs stays.
    # Pauses, not waits: three listings a little apart, and a listing that finds the task as it was changes nothing
    # on the page to wait for.
    for _ in range(3):
        s.run("document.querySelector('.online-task-refresh').click();")
        time.sleep(0.3)
    h.screenshot("main", "screenshot-online-cut-failed.png")
    kept = cut_task()["bytesDownloaded"]
    # The pointer finds the app by the data folder its environment names (this suite's scratch folder is another).
    scratch, h.home = h.home, os.path.dirname(h.env["XDG_DATA_HOME"])
    try:
        x = xinput.window(h, "main")
    finally:
        h.home = scratch
    x.click_element(row + " .online-task-action")
    check(wait_for(lambda: (cut_task() or {}).get("state") == "COMPLETED", 60),
          "the retried import completes: %r" % cut_task())
    listed = h.invoke("main", "list_publications")
    check(listed["ok"] and "Cut Connection Book" in [p["title"] for p in listed["value"]],
          "the library lists the resumed book")
    asked = [hit.get("Range") for hit in peer_hits(PORT["value"]) if hit.get("path") == "/cut/cut.epub"]
    check(asked[-1] == "bytes=%d-" % kept, "the retry asked for the rest only: %r (kept %d)" % (asked, kept))
    h.screenshot("main", "screenshot-online-cut-resumed.png")


TESTS = [test_a_webdav_folder_is_browsed_and_two_books_are_imported, test_an_opds_catalogue_book_is_imported,
         test_an_s3_source_saved_in_the_dialog_is_browsed_and_imported,
         test_a_library_server_catalogue_with_digest_login_is_browsed_and_imported,
         test_twenty_imports_start_together_and_end_with_one_toast, test_a_cut_download_is_resumed_by_a_click_on_retry]


def session_on(binary, env, out, log_name):
    log = open(os.path.join(out, log_name), "ab")
    driver = Driver(env=env, log=log)
    session = app_session(driver, binary)
    h = Harness(session, os.path.join(env["XDG_DATA_HOME"], "Brelm-Reader"), out)
    h.find_windows()
    return driver, session, h, log


def run_killed_mid_import(binary, out, home, env):
    """The app is killed while it downloads a book; started again on the same data, it finishes that import and
    the library holds the book once."""
    name = "test_the_app_killed_mid_import_resumes_after_restart_without_a_duplicate"
    try:
        driver, session, h, log = session_on(binary, env, out, "online-restart-driver.log")
        try:
            saved = invoke_when_ready(h, "main", "save_online_import_source", {"input": {
                "sourceKind": "WEBDAV", "displayName": "Slow DAV", "allowInsecureHttp": True,
                "config": {"endpoint": "http://dav.test:%d/dav/" % PORT["value"]}}})
            check(saved["ok"], "the source is saved: %r" % saved)
            started = h.invoke("main", "start_online_import", {"input": {
                "sourceId": saved["value"]["sourceId"], "sourceKind": "WEBDAV",
                "remoteId": json.dumps({"href": "/dav/slow.epub", "name": "slow.epub"})}})
            check(started["ok"], "the import starts: %r" % started)

            def downloading():
                tasks = h.invoke("main", "list_online_import_tasks")
                return tasks["ok"] and tasks["value"] and tasks["value"][0]["state"] == "DOWNLOADING" and \
                    tasks["value"][0]["bytesDownloaded"] > 0
            check(wait_for(downloading, 30), "the download is under way")
        finally:
            kill_app(binary, home)
            session.quit()
            driver.close()
            log.close()
        driver, session, h, log = session_on(binary, env, out, "online-restart-driver.log")
        try:
            def completed():
                tasks = invoke_when_ready(h, "main", "list_online_import_tasks")
                return tasks["ok"] and tasks["value"] and tasks["value"][0]["state"] == "COMPLETED"
            check(wait_for(completed, 60), "the import finishes after the restart: %r" %
                  h.invoke("main", "list_online_import_tasks"))
            listed = h.invoke("main", "list_publications")
            titles = [p["title"] for p in listed["value"]] if listed["ok"] else listed
            check(titles == ["Slow Book"], "the library holds the book once: %r" % titles)
            hits = peer_hits(PORT["value"])
            ranged = [hit for hit in hits if hit["path"] == "/dav/slow.epub" and "Range" in hit]
            check(ranged, "the restarted download asked only for the rest: %r" % hits[-3:])
        finally:
            session.quit()
            driver.close()
            log.close()
            kill_app(binary, home)
        print("PASS %s" % name)
        return 0
    except Exception as e:  # noqa: BLE001 - reported like the other tests
        print("FAIL %s: %s" % (name, e))
        return 1
    finally:
        shutil.rmtree(home, ignore_errors=True)


def start_peer(script, args, port_file, what):
    server = subprocess.Popen([sys.executable, os.path.join(REPO, "tests", "servers", script)] + args,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(wait_for(lambda: os.path.exists(port_file) and open(port_file).read().strip(), 10),
          "the loopback %s starts" % what)
    with open(port_file) as f:
        return server, int(f.read().strip())


def start_dav_server(folder, slow=False):
    """The loopback stand-ins, all on 127.0.0.1: the plain WebDAV and OPDS server (and the library server's
    catalogue), the same server over HTTPS with a certificate for secure.test made for the run (its CA file is
    returned for the app to trust), and the S3 store that checks signatures; their ports go to PORT. With `slow`
    the slow book carries a stored filler so that its download takes a few seconds."""
    books = {}
    for key, title in (("first", "First Online Book"), ("second", "Second Online Book"), ("cloud", "Cloud Book Title"),
                       ("slow", "Slow Book"), ("stored", "Stored Book"), ("served", "Served Longer Title"),
                       ("cut", "Cut Connection Book")):
        books[key] = os.path.join(folder, key + ".epub")
        write_epub(books[key], title)
    for name in BATCH:
        books[name] = os.path.join(folder, name + ".epub")
        write_epub(books[name], "Batch Book %s" % name[-2:])
    with zipfile.ZipFile(books["cut"], "a") as z:
        z.writestr("OEBPS/filler.bin", os.urandom(256 * 1024))
    if slow:
        with zipfile.ZipFile(books["slow"], "a") as z:
            z.writestr("OEBPS/filler.bin", os.urandom(1536 * 1024))
    routes = os.path.join(folder, "routes.json")
    with open(routes, "w") as f:
        json.dump(dict(routes_for(books), **library_routes(books)), f)
    servers = []
    server, PORT["value"] = start_peer("online_source_server.py", [routes, os.path.join(folder, "port")],
                                       os.path.join(folder, "port"), "WebDAV server")
    servers.append(server)

    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "2", "-subj", "/CN=secure.test", "-addext", "subjectAltName=DNS:secure.test",
                    "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=30)
    server, PORT["tls"] = start_peer("online_source_server.py",
                                     [routes, os.path.join(folder, "tls-port"), cert, key],
                                     os.path.join(folder, "tls-port"), "HTTPS WebDAV server")
    servers.append(server)

    state = os.path.join(folder, "s3-state.json")
    with open(state, "w") as f:
        json.dump({"bucket": "books", "access_key": S3_KEYS[0], "secret": S3_KEYS[1],
                   "objects": {"shelf/stored.epub": {"body_file": books["stored"]}}}, f)
    server, PORT["s3"] = start_peer("s3_server.py", [state, os.path.join(folder, "s3-port")],
                                    os.path.join(folder, "s3-port"), "S3 store")
    servers.append(server)
    return servers, cert


def main():
    args = suite_args()
    home = tempfile.mkdtemp(prefix="brelm-online-e2e-")
    servers, ca_file = start_dav_server(home, slow=True)
    # The S3 keys and the catalogue's password go to the credential store: an unlocked private keyring.
    keyring = start_keyring(home)
    try:
        hosts = {name: ["127.0.0.1"] for name in ("dav.test", "secure.test", "s3.test", "library.test")}
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
                   BRELM_TEST_ONLINE_HOSTS=json.dumps(hosts), BRELM_TEST_ONLINE_CA_FILE=ca_file)
        binary = os.path.abspath(args.binary)
        status = run_suite(TESTS, binary, args.out, tempfile.mkdtemp(prefix="brelm-online-e2e-scratch-"), env,
                           os.path.join(home, "share", "Brelm-Reader"), "online-driver.log",
                           lambda: kill_app(binary, home))
        restart_home = tempfile.mkdtemp(prefix="brelm-online-restart-")
        restart_env = dict(env, HOME=restart_home, XDG_DATA_HOME=os.path.join(restart_home, "share"))
        status |= run_killed_mid_import(binary, args.out, restart_home, restart_env)
        return status
    finally:
        for server in servers:
            server.kill()
            server.wait()
        if keyring:
            keyring.terminate()
            keyring.wait(10)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
