#!/usr/bin/env python3
# End-to-end tests of the online import in the real app: the add-publication dialog opened from the library's
# import button, a WebDAV source added on the loopback stand-in server, a folder browsed and two books imported
# into the library; an OPDS catalogue added and one of its books imported; a screenshot of each dialog step.
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

from app_e2e import invoke_when_ready, kill_app
from epub_e2e import epub_zip
from shell_e2e import Harness, app_session, check, click_text, open_by_click, run_suite, set_value, suite_args, \
    wait_for
from webdriver import Driver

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


def add_source(h, s, mode, name, endpoint, shot):
    s.run("document.querySelector('[data-mode=\"%s\"]').click();" % mode)
    check(wait_for(lambda: click_text(s, ".source-add", "新增来源", exact=True), 5), "the add-source button is there")
    check(wait_for(lambda: s.run("return !!document.querySelector('.source-editor');"), 5), "the source editor opens")
    set_value(s, 'input[name="displayName"]', name)
    set_value(s, 'input[name="endpoint"]', endpoint)
    s.run("document.querySelector('input[name=\"allowInsecureHttp\"]').click();")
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


def test_a_webdav_folder_is_browsed_and_two_books_are_imported(h):
    s = open_dialog(h)
    h.screenshot("main", "screenshot-online-dialog.png")
    s.run("document.querySelector('[data-mode=\"url\"]').click();")
    check(wait_for(lambda: s.run("return !!document.querySelector('.url-import-pane');"), 5), "the URL pane opens")
    h.screenshot("main", "screenshot-online-url.png")
    add_source(h, s, "cloud", "Loopback DAV", "http://dav.test:%d/dav/" % PORT["value"], "webdav")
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
    s = h.in_window("main")
    if not s.run("return !!document.querySelector('.add-publication-dialog');"):
        s = open_dialog(h)
    add_source(h, s, "opds", "Loopback OPDS", "http://dav.test:%d/opds/" % PORT["value"], "opds")
    check(wait_for(lambda: "Cloud Book" in dialog_text(s, ".remote-file-row"), 15),
          "the catalogue lists its book: %r" % dialog_text(s, ".source-main"))
    h.screenshot("main", "screenshot-online-opds.png")
    s.run("document.querySelector('.remote-file-row[data-kind=\"file\"]').click();")
    check(wait_for(lambda: click_text(s, ".remote-browser-footer button", "导入 1 项", exact=True), 5),
          "the book is imported")
    wait_for_tasks(h, s, 3)
    listed = h.invoke("main", "list_publications")
    check(listed["ok"] and "Cloud Book Title" in [p["title"] for p in listed["value"]],
          "the library lists the catalogue's book: %r" % listed)
    # Closing the dialog shows the library with the new books.
    s.run("document.querySelector('.add-publication-header [aria-label]:last-child').click();")
    check(wait_for(lambda: not s.run("return !!document.querySelector('.add-publication-dialog');"), 5),
          "the dialog closes")
    check(wait_for(lambda: "Cloud Book Title" in (s.run("return document.body.textContent;") or ""), 10),
          "the library window shows the imported books")
    h.screenshot("main", "screenshot-online-library.png")


TESTS = [test_a_webdav_folder_is_browsed_and_two_books_are_imported, test_an_opds_catalogue_book_is_imported]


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
            import urllib.request
            with urllib.request.urlopen("http://127.0.0.1:%d/__hits" % PORT["value"], timeout=10) as answer:
                hits = [json.loads(line) for line in answer.read().decode().splitlines() if line]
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


def start_dav_server(folder, slow=False):
    """The loopback WebDAV and OPDS stand-in serving its four books from `folder`; its port goes to PORT. With
    `slow` the slow book carries a stored filler so that its download takes a few seconds."""
    books = {}
    for key, title in (("first", "First Online Book"), ("second", "Second Online Book"), ("cloud", "Cloud Book Title"),
                       ("slow", "Slow Book")):
        books[key] = os.path.join(folder, key + ".epub")
        write_epub(books[key], title)
    if slow:
        with zipfile.ZipFile(books["slow"], "a") as z:
            z.writestr("OEBPS/filler.bin", os.urandom(1536 * 1024))
    routes = os.path.join(folder, "routes.json")
    with open(routes, "w") as f:
        json.dump(routes_for(books), f)
    port_file = os.path.join(folder, "port")
    server = subprocess.Popen([sys.executable, os.path.join(REPO, "tests", "servers", "online_source_server.py"),
                               routes, port_file], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(wait_for(lambda: os.path.exists(port_file) and open(port_file).read().strip(), 10),
          "the loopback WebDAV server starts")
    with open(port_file) as f:
        PORT["value"] = int(f.read().strip())
    return server


def main():
    args = suite_args()
    home = tempfile.mkdtemp(prefix="brelm-online-e2e-")
    server = start_dav_server(home, slow=True)
    try:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
                   BRELM_TEST_ONLINE_HOSTS=json.dumps({"dav.test": ["127.0.0.1"]}))
        binary = os.path.abspath(args.binary)
        status = run_suite(TESTS, binary, args.out, tempfile.mkdtemp(prefix="brelm-online-e2e-scratch-"), env,
                           os.path.join(home, "share", "Brelm-Reader"), "online-driver.log",
                           lambda: kill_app(binary, home))
        restart_home = tempfile.mkdtemp(prefix="brelm-online-restart-")
        restart_env = dict(env, HOME=restart_home, XDG_DATA_HOME=os.path.join(restart_home, "share"))
        status |= run_killed_mid_import(binary, args.out, restart_home, restart_env)
        return status
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
