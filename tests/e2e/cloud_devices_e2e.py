#!/usr/bin/env python3
# Two devices of one reader account on the loopback reader-account server: the real app, signed in through its
# account page, and a second device played by the test through the reader API itself. A book the other device
# uploads shows here as a cloud-only card and downloads into the library, and its deletion there takes its card
# away here; a book this device uploads becomes downloadable there, byte for byte, and its deletion here reaches
# there as a deletion. Nothing of the file state is written into the server or the library by hand.
import hashlib
import os
import shutil
import sqlite3
import sys
import tempfile
import uuid

from account_server import LoopbackServer, run_signed_in_suite, send_sign_in
from app_e2e import invoke_when_ready
from cloud_support import book_text, bound_hash, task_of
from protocol_device import ProtocolDevice
from shell_e2e import check, suite_args, wait_for
from sync_e2e import sync_until

ACCOUNT = "5"  # the loopback model's account of every user name


def sign_in(h):
    send_sign_in(h.in_window("main"), "reader")
    status = lambda: h.invoke("main", "get_reader_sync_status").get("value") or {}  # noqa: E731
    check(wait_for(lambda: status().get("accountId") == ACCOUNT, 30), "signed in: %r" % status())


def projections(h):
    answer = h.invoke("main", "list_cloud_publication_projections")
    check(answer["ok"], "the cloud list answers: %r" % answer)
    return {p["cloudPublicationId"]: p for p in answer["value"]}


def open_books(h):
    """The library's books, from the rail, as a reader leaves the account page."""
    check(wait_for(lambda: h.in_window("main").run(
        "const b = [...document.querySelectorAll('.app-rail button')].find(b => b.querySelector('.rail-label')"
        " && b.querySelector('.rail-label').textContent.trim() === '书籍'); if (!b) return false; b.click();"
        " return true;"), 10), "the rail opens the books")


def card_shown(h, cloud_id):
    return h.in_window("main").run("return !!document.querySelector(arguments[0]);",
                                   "[data-publication-id=\"cloud:%s\"]" % cloud_id)


def test_a_copy_uploaded_on_another_device_downloads_here_and_its_deletion_reaches_here(h):
    sign_in(h)
    other = ProtocolDevice(h.server, "reader", "dev-other")
    kept, dropped = str(uuid.uuid4()), str(uuid.uuid4())
    kept_data, dropped_data = book_text(120, "Harbour Kept"), book_text(80, "Harbour Dropped")
    other.upload_book(kept, kept_data, "Harbour Kept", "harbour-kept.txt")
    other.upload_book(dropped, dropped_data, "Harbour Dropped", "harbour-dropped.txt")

    ready = lambda: all(projections(h).get(c, {}).get("cloudFileState") == "READY"  # noqa: E731
                        for c in (kept, dropped))
    status = sync_until(h, ready)
    check(ready() and not status.get("lastErrorKey"),
          "both cloud copies are listed ready here: %r (status %r)" % (projections(h), status))
    open_books(h)
    shown = wait_for(lambda: card_shown(h, kept) and card_shown(h, dropped), 30)
    if not shown:
        h.screenshot("main", "screenshot-cloud-devices-no-cards.png")
    check(shown, "the library shows both cloud-only cards: %r" %
          h.in_window("main").run("return document.body.innerText.slice(0, 400);"))
    h.screenshot("main", "screenshot-cloud-devices-cards.png")

    main = h.in_window("main")
    main.run("document.querySelector('[data-publication-id=\"cloud:' + arguments[0] + '\"] .book-card-open')"
             ".click();", kept)
    check(wait_for(lambda: bound_hash(h.data_root, kept) == hashlib.sha256(kept_data).hexdigest(), 30),
          "a press on the card downloads the other device's bytes into the library: %r" %
          h.invoke("main", "list_reader_transfer_tasks"))

    other.delete(dropped)
    gone = lambda: dropped not in projections(h)  # noqa: E731
    status = sync_until(h, gone)
    check(gone() and not status.get("lastErrorKey"),
          "the deletion on the other device reaches here: %r (status %r)" % (projections(h), status))
    check(wait_for(lambda: not card_shown(h, dropped), 30), "its card leaves the library")
    check(wait_for(lambda: not card_shown(h, kept), 20) and projections(h)[kept].get("localPublicationId"),
          "the downloaded book stays, bound to its local copy: %r" % projections(h).get(kept))
    h.screenshot("main", "screenshot-cloud-devices-deleted.png")


def test_a_copy_uploaded_here_downloads_on_another_device_and_its_deletion_reaches_it(h):
    other = ProtocolDevice(h.server, "reader", "dev-watcher")
    other.pull()
    picked = invoke_when_ready(h, "main", "plugin:dialog|open", {"multiple": True}, 20)
    imported = invoke_when_ready(h, "main", "import_books", {"paths": picked["value"]}, 30)
    check(imported["ok"], "the book is imported: %r" % imported)
    publication = imported["value"][0]["publication"]["id"]
    db = sqlite3.connect(os.path.join(h.data_root, "reader.sqlite3"), timeout=10)
    row = db.execute("SELECT cloud_publication_id FROM reader_publication_binding WHERE account_id = ? AND "
                     "local_publication_id = ?", (ACCOUNT, publication)).fetchone()
    db.close()
    check(row is not None, "importing while signed in binds the book")
    cloud_id = row[0]
    upload = h.invoke("main", "start_reader_upload", {"cloudPublicationId": cloud_id})
    check(upload["ok"], "start_reader_upload answers: %r" % upload)
    check(wait_for(lambda: (task_of(h, upload["value"]) or {}).get("state") == "COMPLETED", 40),
          "the cloud copy completes: %r" % task_of(h, upload["value"]))

    with open(picked["value"][0], "rb") as f:
        data = f.read()
    seen = other.pull()
    ready = [c for c in seen if c["entityId"] == cloud_id and (c["snapshot"] or {}).get("cloudFileState") == "READY"]
    check(ready and ready[-1]["operation"] == "UPSERT",
          "the other device pulls the copy as ready: %r" % [(c["entityId"], c["operation"]) for c in seen])
    check(other.download(cloud_id) == data, "the other device downloads this device's bytes")

    deleted = h.invoke("main", "delete_reader_cloud_publication", {"cloudPublicationId": cloud_id})
    check(deleted == {"ok": True, "value": None}, "the cloud copy is deleted here: %r" % deleted)
    after = [c for c in other.pull() if c["entityId"] == cloud_id]
    check([c["operation"] for c in after] == ["DELETE"] and after[0]["snapshot"]["cloudFileState"] == "TRASHED",
          "the other device pulls the deletion: %r" % after)


TESTS = [test_a_copy_uploaded_on_another_device_downloads_here_and_its_deletion_reaches_here,
         test_a_copy_uploaded_here_downloads_on_another_device_and_its_deletion_reaches_it]


def main():
    args = suite_args()
    binary = os.path.abspath(args.binary)
    folder = tempfile.mkdtemp(prefix="brelm-cloud-devices-server-")
    server = LoopbackServer(folder)
    home = tempfile.mkdtemp(prefix="brelm-cloud-devices-e2e-")
    picked = os.path.join(home, "picked")
    os.makedirs(picked)
    book = os.path.join(picked, "lantern-road.txt")
    with open(book, "wb") as f:
        f.write(book_text(150, "Lantern Road"))
    try:
        return run_signed_in_suite(TESTS, home, [book], "cloud-devices-driver.log", server, args.out, binary)
    finally:
        server.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
