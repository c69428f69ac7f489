# What the suites that download books from the cloud share: a book's bytes, the signed-in account written into the
# library database, a book another device uploads until it is ready here, the transfer task as the app lists it,
# and the hash of the file that a downloaded book became in the library.
import hashlib
import os
import sqlite3

from app_e2e import invoke_when_ready
from shell_e2e import check, holds_within, wait_for

ACCOUNT = "5"  # the loopback model's signed-in reader


def book_text(lines, title):
    return (title + "\n\n" + "".join("%d. The cloud kept this line of the book for the reader.\n" % i
                                     for i in range(lines))).encode("utf-8")


def seed_account(data_root):
    """The signed-in account as the library keeps it, for a suite whose session token is already in the keyring,
    and this installation as the loopback server's session knows it (the device "dev-1")."""
    db = sqlite3.connect(os.path.join(data_root, "reader.sqlite3"), timeout=10)
    with db:
        db.execute("DELETE FROM reader_sync_client_state")
        db.execute("INSERT INTO reader_sync_client_state (singleton_id, client_id, next_client_sequence, "
                   "protocol_version, updated_at) VALUES (1, 'dev-1', 1, 1, '2026-01-01T00:00:00+00:00')")
        db.execute("INSERT OR REPLACE INTO reader_account_cache (account_id, display_name, is_active, refreshed_at) "
                   "VALUES (?, 'E2E Reader', 1, '2026-01-01T00:00:00+00:00')", (ACCOUNT,))
        # A sign-in starts the account's synced preferences from this installation's own; the first sync uploads
        # them from there.
        db.execute("INSERT OR IGNORE INTO reader_roaming_preference (owner_key, account_id, value_json, "
                   "field_versions_json, entity_version, migrated_from_local_storage, updated_at) VALUES "
                   "(?, ?, '{}', '{}', 1, 1, '2026-01-01T00:00:00+00:00')", ("ACCOUNT:" + ACCOUNT, ACCOUNT))
    db.close()


def uploaded_elsewhere(h, other, cloud_id, title, data):
    """`other` (a ProtocolDevice of the account) uploads the book; sync passes here until the library's cloud list
    holds it ready to download, as the server told it."""
    other.upload_book(cloud_id, data, title, title + ".txt")
    ready_here(h, cloud_id)


def ready_here(h, cloud_id):
    """Sync passes until the library's cloud list holds `cloud_id` ready to download."""
    listed = lambda: [p for p in h.invoke("main", "list_cloud_publication_projections").get("value") or []  # noqa
                      if p["cloudPublicationId"] == cloud_id and p["cloudFileState"] == "READY"]
    for _ in range(6):
        synced = invoke_when_ready(h, "main", "synchronize_reader_now", {}, 70)
        check(synced["ok"], "synchronize_reader_now answers: %r" % synced)
        if holds_within(lambda: bool(listed()), 2):
            check(not synced["value"].get("lastErrorKey"), "the sync pass ended well: %r" % synced["value"])
            return
    check(False, "the other device's upload is ready here: %r (sync %r)" % (
        h.invoke("main", "list_cloud_publication_projections"), h.invoke("main", "get_reader_sync_status")))


def task_of(h, task_id):
    listed = h.invoke("main", "list_reader_transfer_tasks")
    check(listed["ok"], "the task list answers: %r" % listed)
    for task in listed["value"]:
        if task["taskId"] == task_id:
            return task
    return None


def bound_hash(data_root, cloud_id):
    db = sqlite3.connect(os.path.join(data_root, "reader.sqlite3"), timeout=10)
    row = db.execute("SELECT a.content_hash FROM reader_publication_binding b JOIN publication p ON "
                     "p.id = b.local_publication_id JOIN asset a ON a.id = p.source_asset_id WHERE "
                     "b.cloud_publication_id = ?", (cloud_id,)).fetchone()
    db.close()
    return row[0] if row else None


def download_and_open(h, data_root, cloud_id, title, data):
    """Downloads the cloud-only book `cloud_id` through the app's transfers, checks that the library holds the
    cloud's bytes under `title`, opens it in the reader and waits for its text; answers the library's entry."""
    started = h.invoke("main", "start_reader_download", {"cloudPublicationId": cloud_id})
    check(started["ok"], "the download starts: %r" % started)
    task_id = started["value"]
    check(wait_for(lambda: (task_of(h, task_id) or {}).get("state") == "COMPLETED", 20),
          "the download completes: %r" % task_of(h, task_id))
    check(bound_hash(data_root, cloud_id) == hashlib.sha256(data).hexdigest(), "the library holds the cloud's bytes")
    listed = h.invoke("main", "list_publications")
    book = [p for p in listed.get("value") or [] if p["title"] == title]
    check(book, "the library lists the downloaded book: %r" % listed)
    opened = h.invoke("main", "open_reader_window", {"publicationId": book[0]["id"]})
    check(opened == {"ok": True, "value": None}, "open_reader_window answers: %r" % opened)
    text = lambda: h.in_window("reader").run("return document.body.innerText;") or ""  # noqa: E731
    check(wait_for(lambda: "The cloud kept this line" in text(), 15), "the reader shows the book: %r" % text()[:200])
    return book[0]
