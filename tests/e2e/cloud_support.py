# What the suites that download books from the cloud share: a book's bytes, the account's catalogue row written
# straight into the library database, the transfer task as the app lists it, and the hash of the file that a
# downloaded book became in the library.
import hashlib
import os
import sqlite3

from shell_e2e import check, wait_for

ACCOUNT = "5"  # the loopback model's signed-in reader


def book_text(lines, title):
    return (title + "\n\n" + "".join("%d. The cloud kept this line of the book for the reader.\n" % i
                                     for i in range(lines))).encode("utf-8")


def seed_catalogue(data_root, cloud_id, title, data):
    db = sqlite3.connect(os.path.join(data_root, "reader.sqlite3"), timeout=10)
    with db:
        db.execute("INSERT OR IGNORE INTO reader_account_cache (account_id, is_active, refreshed_at) "
                   "VALUES (?, 1, '2026-01-01T00:00:00+00:00')", (ACCOUNT,))
        db.execute("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, "
                   "format, title, author, content_hash, resource_sync_policy, cloud_file_state, updated_at, "
                   "source_file_name, source_file_name_key) VALUES (?, ?, 'ebook', 'TXT', ?, 'Cloud Author', ?, "
                   "'BOOK_FILE', 'READY', '2026-01-01T00:00:00+00:00', ?, lower(?))",
                   (ACCOUNT, cloud_id, title, hashlib.sha256(data).hexdigest(), title + ".txt", title + ".txt"))
    db.close()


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
