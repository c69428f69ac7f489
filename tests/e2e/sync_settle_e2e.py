#!/usr/bin/env python3
# A new reader's first session against the loopback reader-account server, as the real app lives it: sign in,
# import thirty books of five formats, make a shelf and put books on it, choose the dark theme and then English on
# the settings page, send one book to the cloud, and press "立即同步" on the side rail. Sync must settle: within
# 30 s the status is idle with a time of its last success, the outbox is empty, and the server's log holds exactly
# one mutation per change (and none for the preferences the first sync found unset), each dated at the change
# (within a minute of this test's clock), and the cloud copy went up in parts of the server's part size.
import math
import os
import shutil
import sqlite3
import sys
import tempfile
import time
from datetime import datetime

from account_server import LoopbackServer, run_signed_in_suite, send_sign_in
from app_e2e import invoke_when_ready
import epub_e2e
import pdf_e2e
import reader_e2e
from shell_e2e import check, click_text, suite_args, wait_for

ACCOUNT = "5"  # the loopback model's account of every user name
SHELF = "Road shelf"
SETTLE_SECONDS = 30
PART_SIZE = 4 * 1024 * 1024  # the model's part size, as the server dictates it


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def epub(title):
    def make(path):
        files = [("ch1.xhtml", epub_e2e.chapter(title, ["%d. %s" % (i, reader_e2e.SENTENCE) for i in range(30)]))]
        epub_e2e.write_epub(path, title, files, ["c1"])
    return make


def txt(title):
    def make(path):
        write(path, ("%s\n\n第一章\n\n%s\n" % (title, (reader_e2e.CHINESE + "\n") * 80)).encode("utf-8"))
    return make


def books(folder):
    """Thirty books of five formats, each of its own content; answers their paths."""
    makers = []
    for n in range(1, 7):
        makers += [("road-%d.epub" % n, epub("Road Epub %d" % n)),
                   ("road-%d.fb2" % n, lambda p, n=n: write(p, reader_e2e.fb2_book("Road Tale %d" % n))),
                   ("road-%d.mobi" % n, lambda p, n=n: write(p, reader_e2e.mobi_book("Road Mobi %d" % n))),
                   ("road-%d.txt" % n, txt("Road Text %d" % n)),
                   ("road-%d.pdf" % n, lambda p, n=n: write(p, pdf_e2e.pdf_file(2, "road-pdf-%d" % n)))]
    paths = []
    for name, make in makers:
        path = os.path.join(folder, name)
        make(path)
        paths.append(path)
    return paths


def status(h):
    answer = h.invoke("main", "get_reader_sync_status")
    check(answer["ok"], "get_reader_sync_status answers: %r" % answer)
    return answer["value"]


def pending_events(h):
    db = sqlite3.connect(os.path.join(h.data_root, "reader.sqlite3"), timeout=10)
    try:
        return db.execute("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING'").fetchone()[0]
    finally:
        db.close()


def settled(h):
    s = status(h)
    return (s.get("phase") == "IDLE" and not s.get("lastErrorKey") and s.get("pendingEventCount") == 0
            and s.get("lastSuccessAt") and pending_events(h) == 0)


def wait_settled(h, what):
    started = time.time()
    check(wait_for(lambda: settled(h), SETTLE_SECONDS),
          "sync settles within %d s after %s: %r, %d pending" % (SETTLE_SECONDS, what, status(h), pending_events(h)))
    return time.time() - started


def choose(main, row, label):
    """Presses the choice `label` on the settings page, as a user does."""
    check(wait_for(lambda: main.run(
        "const b = [...document.querySelectorAll('.settings-choice-row button')]"
        ".find(b => b.textContent.trim() === arguments[0]); if (!b) return false; b.click(); return true;", label), 10),
        "the settings page offers %s (%s)" % (label, row))


def open_settings(main):
    main.run("[...document.querySelectorAll('.app-rail button')]"
             ".find(b => /设置|Settings/.test(b.textContent)).click();")


def mutations(h):
    return h.server.pushed()


def test_a_first_session_settles_with_one_dated_mutation_per_change(h):
    clock = time.time()
    main = h.in_window("main")
    send_sign_in(main, "reader")
    check(wait_for(lambda: main.run("return !!document.querySelector('.sidebar-sync-status');"), 30),
          "signed in, the rail shows the sync control: %r" % main.run("return document.body.innerText.slice(0, 300);"))

    picked = invoke_when_ready(h, "main", "plugin:dialog|open", {"multiple": True}, 20)
    check(picked["ok"] and len(picked["value"]) == 30, "thirty books are picked: %r" % picked)
    imported = invoke_when_ready(h, "main", "import_books", {"paths": picked["value"]}, 90)
    check(imported["ok"], "import_books answers: %r" % imported)
    ids = [r["publication"]["id"] for r in imported["value"] if r.get("status") == "imported"]
    check(len(ids) == 30, "every book is imported: %r" % [r.get("status") for r in imported["value"]])

    shelf = h.invoke("main", "create_shelf", {"name": SHELF, "publicationType": "ebook", "icon": "books",
                                              "color": "#5F8F7F"})
    check(shelf["ok"], "create_shelf answers: %r" % shelf)
    for publication in ids[:3]:
        added = h.invoke("main", "add_publication_to_shelf", {"publicationId": publication,
                                                               "shelfId": shelf["value"]["id"]})
        check(added["ok"], "add_publication_to_shelf answers: %r" % added)
    wait_settled(h, "the import and the shelf")

    open_settings(main)
    choose(main, "theme", "深色")
    check(wait_for(lambda: main.run("return document.documentElement.dataset.theme;") == "dark", 5),
          "the dark theme is taken")
    # The store hands the change to the host after a moment of quiet, so an idle status alone says nothing of it:
    # the change itself must reach the server, without waiting for the next one.
    check(wait_for(lambda: [m for m in mutations(h) if m["entityType"] == "PREFERENCE"
                            and (m.get("payload") or {}).get("theme") == "dark"], SETTLE_SECONDS),
          "the theme goes up on its own: %r" % [m["payload"] for m in mutations(h) if m["entityType"] == "PREFERENCE"])
    wait_settled(h, "the theme")

    db = sqlite3.connect(os.path.join(h.data_root, "reader.sqlite3"), timeout=10)
    cloud_id = db.execute("SELECT cloud_publication_id FROM reader_publication_binding WHERE account_id = ? AND "
                          "local_publication_id = ?", (ACCOUNT, ids[3])).fetchone()[0]
    db.close()
    upload = h.invoke("main", "start_reader_upload", {"cloudPublicationId": cloud_id})
    check(upload["ok"], "start_reader_upload answers: %r" % upload)

    choose(main, "language", "English")
    check(wait_for(lambda: "Settings" in (main.run("return document.body.innerText;") or ""), 5),
          "the interface speaks English")

    # Sync now on the rail: it shows that it runs, and then how it ended.
    main.run("window.__seenLines = []; const line = () => document.querySelector('.sidebar-sync-line');"
             " new MutationObserver(() => window.__seenLines.push(line() && line().textContent))"
             ".observe(document.querySelector('.sidebar-sync-container'), {subtree: true, childList: true,"
             " characterData: true, attributes: true});")
    check(wait_for(lambda: main.run("const b = document.querySelector('.sidebar-sync-status');"
                                    " if (!b) return false; b.click(); return true;"), 10), "the rail's sync control")
    check(wait_for(lambda: click_text(main, "#sync-detail button", "Sync now"), 10), "Sync now is pressed")
    check(wait_for(lambda: main.run("const o = document.querySelector('.sync-detail-outcome');"
                                    " return o ? o.textContent : null;"), 70),
          "the panel says how the sync ended")
    outcome = main.run("return document.querySelector('.sync-detail-outcome').textContent;")
    seen = main.run("return window.__seenLines;") or []
    check("Syncing…" in seen, "the rail showed the sync running: %r" % seen)
    check(outcome in ("Synced. Your changes are in the cloud.", "Up to date. Nothing needed syncing."),
          "sync now ended well: %r" % outcome)
    h.screenshot("main", "screenshot-sync-settled-panel.png")

    def uploaded():
        listed = h.invoke("main", "list_reader_transfer_tasks").get("value") or []
        return [t for t in listed if t.get("taskId") == upload["value"] and t.get("state") == "COMPLETED"]

    check(wait_for(uploaded, SETTLE_SECONDS), "the cloud copy completes: %r" %
          h.invoke("main", "list_reader_transfer_tasks"))
    wait_settled(h, "the language and the cloud copy")
    check(wait_for(lambda: (main.run("return document.querySelector('.sidebar-sync-line').textContent;") or "")
                   .startswith("Synced"), 15), "the rail says it is synced")

    pushed = mutations(h)
    by_kind = {}
    for m in pushed:
        by_kind.setdefault(m["entityType"], []).append(m)
    events = [m["eventId"] for m in pushed]
    check(len(events) == len(set(events)), "no event went twice: %d pushes of %d events" %
          (len(events), len(set(events))))
    preferences = by_kind.get("PREFERENCE", [])
    check(len(preferences) == 2 and "language" not in preferences[0]["payload"],
          "two preference changes, two mutations, and the first sync none: %r" %
          [(m["baseVersion"], m["payload"]) for m in preferences])
    check(len(by_kind.get("SHELF", [])) == 1, "one shelf, one mutation: %r" % by_kind.get("SHELF"))
    check(len(by_kind.get("RELATION", [])) == 3, "three books on it, three mutations: %r" % by_kind.get("RELATION"))
    publications = {}
    for m in by_kind.get("PUBLICATION", []):
        publications.setdefault(m["entityId"], []).append(m)
    check(len(publications) == 30, "every book went up: %d" % len(publications))
    # The copied book among them: its import told the server the book, which its cloud copy needs known; the copy
    # waits for that mutation and sends the same record no second time.
    repeated = {k: [m["payload"] for m in v] for k, v in publications.items() if len(v) > 1}
    check(not repeated, "one mutation per book, the copied one's included: %r" % repeated)
    check(cloud_id in publications, "the copied book was told to the account")
    other = set(by_kind) - {"PUBLICATION", "SHELF", "RELATION", "PREFERENCE"}
    check(not other, "nothing else was changed: %r" % {k: len(by_kind[k]) for k in other})
    undated = [(m["entityType"], m["occurredAt"]) for m in pushed
               if abs(datetime.fromisoformat(m["occurredAt"].replace("Z", "+00:00")).timestamp() - clock) > 60]
    check(not undated, "every mutation is dated at its change: %r" % undated[:5])

    largest = max(os.path.getsize(p) for p in h.picked)
    parts = [r for r in h.server.control("requests") if "/parts/" in r["route"]]
    check(len(parts) == math.ceil(largest / PART_SIZE) == 1,
          "the copy went up in parts of the server's size: %d parts" % len(parts))


TESTS = [test_a_first_session_settles_with_one_dated_mutation_per_change]


def main():
    args = suite_args()
    binary = os.path.abspath(args.binary)
    folder = tempfile.mkdtemp(prefix="brelm-sync-settle-server-")
    server = LoopbackServer(folder)
    home = tempfile.mkdtemp(prefix="brelm-sync-settle-e2e-")
    picked = os.path.join(home, "picked")
    os.makedirs(picked)
    paths = books(picked)
    try:
        return run_signed_in_suite(TESTS, home, paths, "sync-settle-driver.log", server, args.out, binary,
                                   picked=paths)
    finally:
        server.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
