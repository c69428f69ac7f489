#!/usr/bin/env python3
# Two devices of one reader account on the loopback reader-account server: the real app, signed in through its
# account page, and a second device played by the test through the reader API itself. A book the other device
# uploads shows here as a cloud-only card and downloads into the library, and its deletion there takes its card
# away here; a book this device uploads becomes downloadable there, byte for byte, and its deletion here reaches
# there as a deletion. When the other device sends another edition of a book this device holds, the card names it
# and the user picks which edition stays (each way asked first, neither an unasked upload); the same file imported
# on both devices at once costs this device that book's own changes, counted from the server's log. Nothing of the
# file state is written into the server or the library by hand.
import hashlib
import json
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
from shell_e2e import check, holds_within, suite_args, wait_for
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
    imported = invoke_when_ready(h, "main", "import_books", {"paths": picked["value"][:1]}, 30)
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


OTHER_DEVICES = ("dev-other", "dev-watcher", "dev-editions", "dev-quay")


def app_mutations(h):
    """Every mutation this app pushed so far, from the server's log (the other devices' pushes left out)."""
    out = []
    for r in h.server.control("requests"):
        if r["route"] == "reader/sync/push":
            body = json.loads(r["body"])
            if body.get("deviceId") not in OTHER_DEVICES:
                out.extend(body.get("mutations", []))
    return out


def card_of(h, publication_id):
    """The local card's cloud button text and its menu entries, as a reader sees them (none while absent)."""
    main = h.in_window("main")
    return main.run(
        "const card = document.querySelector('[data-publication-id=\"' + arguments[0] + '\"]');"
        "if (!card) return null; const b = card.querySelector('.book-card-cloud');"
        "return b ? b.textContent : '';", publication_id)


def menu_of(h, publication_id):
    main = h.in_window("main")
    main.run("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"
             "const card = document.querySelector('[data-publication-id=\"' + arguments[0] + '\"]');"
             "const r = card.getBoundingClientRect();"
             "card.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
             " clientX: r.left + 10, clientY: r.top + 10}));", publication_id)
    labels = lambda: main.run(  # noqa: E731
        "const menu = document.querySelector('[data-testid=\"library-context-menu\"]');"
        "return menu ? [...menu.querySelectorAll('[role=menuitem], p')].map(b => b.textContent) : null;")
    check(wait_for(lambda: bool(labels()), 5), "the card's menu shows")
    return labels()


def answer_question(h, yes):
    main = h.in_window("main")
    check(wait_for(lambda: main.run("return !!document.querySelector('.confirm-dialog');"), 5), "the app asks first")
    question = main.run("return document.querySelector('.confirm-dialog .confirm-message').textContent;")
    main.run("document.querySelectorAll('.confirm-dialog .confirm-actions button')[arguments[0]].click();",
             1 if yes else 0)
    check(wait_for(lambda: not main.run("return !!document.querySelector('.confirm-dialog');"), 5),
          "the answer closes the question")
    return question


def newest_task(h, cloud_id, direction):
    listed = h.invoke("main", "list_reader_transfer_tasks").get("value") or []
    mine = [t for t in listed if t["cloudPublicationId"] == cloud_id and t["direction"] == direction]
    return max(mine, key=lambda t: t["updatedAt"]) if mine else None


def test_another_edition_in_the_cloud_is_named_and_the_user_picks_which_stays(h):
    other = ProtocolDevice(h.server, "reader", "dev-editions")
    cloud_id = str(uuid.uuid4())
    first, second, third = (book_text(n, "Twin Harbour") for n in (90, 95, 99))
    sha = lambda data: hashlib.sha256(data).hexdigest()  # noqa: E731
    other.upload_book(cloud_id, first, "Twin Harbour", "twin-harbour.txt")
    sync_until(h, lambda: projections(h).get(cloud_id, {}).get("cloudFileState") == "READY")
    open_books(h)
    check(wait_for(lambda: card_shown(h, cloud_id), 30), "the other device's book shows as a cloud-only card")
    h.in_window("main").run("document.querySelector('[data-publication-id=\"cloud:' + arguments[0] + '\"]"
                            " .book-card-open').click();", cloud_id)
    check(wait_for(lambda: bound_hash(h.data_root, cloud_id) == sha(first), 30), "the first edition comes down")
    local = projections(h)[cloud_id]["localPublicationId"]

    # The other device sends a second edition of the book: this device, holding the first one by download, is
    # told, and offers no upload that would put the first edition back.
    other.upload_book(cloud_id, second, "Twin Harbour", "twin-harbour.txt")
    sync_until(h, lambda: projections(h)[cloud_id].get("cloudEditionDiffers") is True)
    check(projections(h)[cloud_id].get("cloudEditionDiffers") is True and
          projections(h)[cloud_id]["cloudFileState"] == "READY",
          "the cloud's other edition is known here: %r" % projections(h).get(cloud_id))
    check(wait_for(lambda: card_of(h, local) == "云端是另一版本", 20),
          "the card names the other edition: %r" % card_of(h, local))
    h.screenshot("main", "screenshot-cloud-devices-other-edition.png")
    labels = menu_of(h, local)
    check("下载云端版本" in labels and "用本机版本替换云端" in labels
          and "上传到云端" not in labels, "the menu offers both ways and no plain upload: %r" % labels)

    # Replacing the cloud's edition is asked first; a no sends nothing.
    before = len(app_mutations(h))
    h.in_window("main").run("[...document.querySelectorAll('[data-testid=\"library-context-menu\"] [role=menuitem]')]"
                            ".find(b => b.textContent === '用本机版本替换云端').click();")
    check("另一版本" in answer_question(h, False), "the question names the other edition")
    check(holds_within(lambda: newest_task(h, cloud_id, "UPLOAD") is None, 2), "a no starts no upload")
    menu_of(h, local)
    h.in_window("main").run("[...document.querySelectorAll('[data-testid=\"library-context-menu\"] [role=menuitem]')]"
                            ".find(b => b.textContent === '用本机版本替换云端').click();")
    answer_question(h, True)
    check(wait_for(lambda: (newest_task(h, cloud_id, "UPLOAD") or {}).get("state") == "COMPLETED", 40),
          "the replacement goes up: %r" % newest_task(h, cloud_id, "UPLOAD"))
    check(other.download(cloud_id) == first, "the other device now gets this device's edition")
    sent = app_mutations(h)[before:]
    check(sent and {(m["entityType"], m["entityId"]) for m in sent} == {("PUBLICATION", cloud_id)},
          "the replacement costs the book's own record: %r" % [(m["entityType"], m["entityId"]) for m in sent])
    check(wait_for(lambda: card_of(h, local) == "", 20), "the card has nothing more to offer")

    # Another edition again; this time the card's own button brings the cloud's edition down, once the user agrees.
    other.upload_book(cloud_id, third, "Twin Harbour", "twin-harbour.txt")
    sync_until(h, lambda: projections(h)[cloud_id].get("cloudEditionDiffers") is True)
    check(wait_for(lambda: card_of(h, local) == "云端是另一版本", 20), "the card names the other edition again")
    before = len(app_mutations(h))
    h.in_window("main").run("document.querySelector('[data-publication-id=\"' + arguments[0] + '\"]"
                            " .book-card-cloud').click();", local)
    check("另一版本" in answer_question(h, True), "the download is asked first")
    check(wait_for(lambda: bound_hash(h.data_root, cloud_id) == sha(third), 30),
          "the cloud's edition replaces this device's file: %r" % newest_task(h, cloud_id, "DOWNLOAD"))
    check(projections(h)[cloud_id]["localPublicationId"] == local, "the same book, notes and progress with it")
    check(wait_for(lambda: card_of(h, local) == "", 20) and not projections(h)[cloud_id].get("cloudEditionDiffers"),
          "the two editions are one again: %r" % projections(h).get(cloud_id))
    sync_until(h, lambda: True)
    check(not [m for m in app_mutations(h)[before:] if m["entityType"] == "PUBLICATION" and
               (m.get("payload") or {}).get("contentHash") not in (None, sha(third))],
          "no edition but the cloud's is announced from here")


def test_the_same_book_imported_on_two_devices_costs_that_book_alone(h):
    other = ProtocolDevice(h.server, "reader", "dev-quay")
    path = [p for p in invoke_when_ready(h, "main", "plugin:dialog|open", {"multiple": True}, 20)["value"]
            if p.endswith("quay-lights.txt")]
    with open(path[0], "rb") as f:
        data = f.read()
    sync_until(h, lambda: True)
    before = len(app_mutations(h))
    canonical = str(uuid.uuid4())
    # The two devices import the same file at once: this device's announcement is held on its way while the other
    # device's lands first, so that the server answers this one with the file-name conflict.
    h.server.control("fault", {"route": "reader/sync/push", "fault": {"delay": 4}})
    imported = invoke_when_ready(h, "main", "import_books", {"paths": path}, 30)
    check(imported["ok"], "the book is imported here: %r" % imported)
    on_its_way = lambda: any(m.get("entityType") == "PUBLICATION" and  # noqa: E731
                             (m.get("payload") or {}).get("sourceFileNameKey") == "quay-lights.txt"
                             for m in app_mutations(h)[before:])
    check(wait_for(on_its_way, 30), "this device announces its copy")
    announced = other.push("PUBLICATION", canonical, {
        "publicationType": "ebook", "format": "TXT", "title": "quay-lights", "author": "Other Device",
        "contentHash": hashlib.sha256(data).hexdigest(), "sizeBytes": len(data), "resourceSyncPolicy": "BOOK_FILE",
        "sourceFileName": "quay-lights.txt", "sourceFileNameKey": "quay-lights.txt"})
    check(announced["status"] == "APPLIED", "the other device's copy is the account's: %r" % announced)
    local = imported["value"][0]["publication"]["id"]
    bound = lambda: projections(h).get(canonical, {}).get("localPublicationId") == local  # noqa: E731
    status = sync_until(h, bound, 40)
    check(bound() and not status.get("lastErrorKey") and status.get("phase") != "AWAITING_CONFIRMATION",
          "the book is bound to the account's copy without a new first sync: %r (status %r)" % (
              projections(h).get(canonical), status))
    sync_until(h, lambda: True)
    sent = app_mutations(h)[before:]
    # The book's own ids: the account's copy and the one this device first announced it under.
    ids = {canonical} | {m["entityId"] for m in sent if m["entityType"] == "PUBLICATION" and
                         (m.get("payload") or {}).get("sourceFileNameKey") == "quay-lights.txt"}
    mine = lambda m: m["entityId"].split(":")[0] in ids  # noqa: E731
    db = sqlite3.connect(os.path.join(h.data_root, "reader.sqlite3"), timeout=10)
    bootstrap = db.execute("SELECT bootstrap_version FROM reader_sync_cursor WHERE account_id = ?",
                           (ACCOUNT,)).fetchone()
    conflicts = db.execute("SELECT count(*) FROM reader_sync_conflict WHERE status = 'PENDING'").fetchone()[0]
    db.close()
    check(bootstrap == (1,), "the finished first sync is kept: %r" % (bootstrap,))
    check(sent and all(mine(m) for m in sent),
          "only the book's own changes went up: %d mutations %r" % (
              len(sent), [(m["entityType"], m["entityId"]) for m in sent]))
    check(conflicts == 0, "no conflict is left for the user: %d" % conflicts)


TESTS = [test_a_copy_uploaded_on_another_device_downloads_here_and_its_deletion_reaches_here,
         test_a_copy_uploaded_here_downloads_on_another_device_and_its_deletion_reaches_it,
         test_another_edition_in_the_cloud_is_named_and_the_user_picks_which_stays,
         test_the_same_book_imported_on_two_devices_costs_that_book_alone]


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
    quay = os.path.join(picked, "quay-lights.txt")
    with open(quay, "wb") as f:
        f.write(book_text(70, "Quay Lights"))
    try:
        return run_signed_in_suite(TESTS, home, [book, quay], "cloud-devices-driver.log", server, args.out, binary)
    finally:
        server.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
