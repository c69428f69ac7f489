#!/usr/bin/env python3
"""End-to-end: the library with a signed-in account's cloud catalogue, against the loopback reader-account server
(tests/servers/reader_api_server.py, on 127.0.0.1 with a certificate made here). The account's session token sits
in a private keyring of the test's own D-Bus session. The library shows cloud-only books that another device (played
by the test through the reader API) uploaded with their covers (one already cached, one fetched from the server), a
cloud-only book on another device's shelf counts there and wears its chip, deleting a cloud copy asks first and then
removes it, and a cloud-only book downloaded while the library window is hidden is announced when the window
returns."""
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import time
import urllib.request

from account_server import LoopbackServer, start_keyring, store_token
from cloud_support import book_text, ready_here, seed_account, uploaded_elsewhere
from protocol_device import ProtocolDevice
from screen_steps import settle
from shell_e2e import check, reload_page, run_suite, suite_args, tiny_png, wait_for
from app_e2e import invoke_when_ready, kill_app, visible

ACCOUNT = "5"
CLOUD_ID = "c0ffee00-0000-4000-8000-000000000001"
FETCHED_ID = "c0ffee00-0000-4000-8000-000000000002"
HARBOUR_ID = "c0ffee00-0000-4000-8000-000000000003"
SHELF_ID = "5e1f0000-0000-4000-8000-000000000001"
SHELF_NAME = "Harbour reading"
SERVER = None  # the LoopbackServer of this run, set by main()


def cloud_books_from_another_device(h):
    """The signed-in account, to whose cloud another device uploads two books with their covers: one cover already
    in this device's cache, one still on the server. Sync passes until both are ready here; answers the two cover
    blob ids."""
    seed_account(h.data_root)
    other = ProtocolDevice(SERVER, "reader", "dev-2")
    other.upload_book(CLOUD_ID, book_text(30, "Lighthouse in the Fog"), "Lighthouse in the Fog", "lighthouse.txt")
    cached = other.upload_cover(CLOUD_ID, tiny_png(60, 90))
    cover = os.path.join(h.data_root, "cloud-covers", ACCOUNT, "%d.jpg" % cached)
    os.makedirs(os.path.dirname(cover), exist_ok=True)
    with open(cover, "wb") as f:
        f.write(tiny_png(60, 90))
    other.upload_book(FETCHED_ID, book_text(40, "Summer Library"), "Summer Library", "summer.txt")
    fetched = other.upload_cover(FETCHED_ID, tiny_png(40, 60))
    ready_here(h, CLOUD_ID)
    ready_here(h, FETCHED_ID)
    return cached, fetched


def rail_counts(h):
    """The rail's count beside "uncategorized" and beside the account's shelf."""
    return h.in_window("main").run(
        "const count = label => { const entry = [...document.querySelectorAll('button, a')].find(e =>"
        " e.querySelector('.rail-label')?.textContent.trim() === label);"
        " return entry ? entry.querySelector('.rail-count')?.textContent.trim() : null; };"
        "return {uncategorized: count('未分类'), shelf: count(arguments[0])};", SHELF_NAME)


def card_state(h, cloud_id=CLOUD_ID):
    return h.in_window("main").run(
        "const card = document.querySelector('[data-publication-id=\"cloud:' + arguments[0] + '\"]');"
        "if (!card) return null;"
        "const img = card.querySelector('img');"
        "return {id: card.dataset.publicationId, text: card.textContent, src: img ? img.src : null,"
        " loaded: !!img && img.complete && img.naturalWidth > 0};", cloud_id)


def test_a_cloud_only_book_shows_with_its_cover_and_its_deletion_asks_first(h):
    cached, on_server = cloud_books_from_another_device(h)
    # Another device put the first book on a shelf: the pull brings the shelf, and the membership waits for a
    # local copy of the book to bind to.
    SERVER.control("device-push", {"userId": int(ACCOUNT), "deviceId": "dev-2", "mutations": [
        {"entityType": "SHELF", "entityId": SHELF_ID,
         "payload": {"name": SHELF_NAME, "color": "#5F8F7F", "icon": "books", "sortOrder": 1}},
        {"entityType": "RELATION", "entityId": CLOUD_ID + ":" + SHELF_ID,
         "payload": {"cloudPublicationId": CLOUD_ID, "shelfId": SHELF_ID}}]})
    synced = invoke_when_ready(h, "main", "synchronize_reader_now", {}, 70)
    check(synced["ok"], "the pass that brings the shelf answers: %r" % synced)
    s = h.in_window("main")
    check(reload_page(h, "main"), "the library page loads again")
    found = {}

    def shown():
        try:
            found["card"] = card_state(h)
        except Exception:  # noqa: BLE001 - the page is still loading
            return False
        return bool(found["card"] and found["card"]["loaded"])

    if not wait_for(shown, 60):
        h.screenshot("main", "screenshot-library-cloud-missing.png")
        db = sqlite3.connect(os.path.join(h.data_root, "reader.sqlite3"), timeout=10)
        rows = db.execute("SELECT account_id, cloud_publication_id, cloud_file_state, deleted_at FROM "
                          "reader_cloud_publication_cache").fetchall()
        accounts = db.execute("SELECT account_id, is_active FROM reader_account_cache").fetchall()
        db.close()
        with urllib.request.urlopen(SERVER.origin + "/api/hits", context=SERVER.context, timeout=10) as answer:
            hits = [json.loads(line).get("path") for line in answer.read().decode().splitlines() if line.strip()]
        raise AssertionError("a cloud-only card with its cover should show: %r; catalogue %r; accounts %r; hits %r"
                             % (found.get("card"), rows, accounts, hits[:30]))
    card = found["card"]
    check(card["id"] == "cloud:" + CLOUD_ID, "the card is the cloud book: %r" % card)
    check("Lighthouse in the Fog" in card["text"], "the card shows the cloud title: %r" % card)
    check("cloud-covers" in card["src"] and "/%d.jpg" % cached in card["src"],
          "the cover comes from the cache: %r" % card)
    # On its shelf: the card wears the shelf's chip, and the rail counts it there, not under "uncategorized" (the
    # other cloud book is on no shelf).
    check(SHELF_NAME in card["text"], "the cloud-only card shows its shelf: %r; shelves %r; projections %r" % (
        card, h.invoke("main", "list_shelves"), h.invoke("main", "list_cloud_publication_projections")))
    check(wait_for(lambda: rail_counts(h) == {"uncategorized": "1", "shelf": "1"}, 10),
          "the rail counts the cloud-only book on its shelf: %r" % rail_counts(h))
    # The start-up splash of the reloaded page fades out before the picture is taken.
    wait_for(lambda: not s.run("return !!document.querySelector('.startup-splash');"), 10)
    settle(h, "main")
    h.screenshot("main", "screenshot-library-cloud.png")

    # The cover still on the server is fetched into the cache and shown.
    fetched = {}

    def fetched_shown():
        fetched["card"] = card_state(h, FETCHED_ID)
        return bool(fetched["card"] and fetched["card"]["loaded"] and "/%d.jpg" % on_server in fetched["card"]["src"])

    check(wait_for(fetched_shown, 30), "the server's cover should be cached and shown: %r" % fetched.get("card"))
    h.screenshot("main", "screenshot-library-cloud-covers.png")

    def open_menu(cloud_id):
        s.run("const card = document.querySelector('[data-publication-id=\"cloud:' + arguments[0] + '\"]');"
              "const r = card.getBoundingClientRect();"
              "card.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
              " clientX: r.left + 10, clientY: r.top + 10}));", cloud_id)
        check(wait_for(lambda: bool(menu_labels()), 5), "the card's menu should show")

    def menu_labels():
        return s.run("const menu = document.querySelector('[data-testid=\"library-context-menu\"]');"
                     "return menu ? [...menu.querySelectorAll('[role=menuitem]')].map(b => b.textContent) : null;")

    def choose_last_and_answer(index):
        s.run("const items = [...document.querySelectorAll('[data-testid=\"library-context-menu\"] [role=menuitem]')];"
              "items[items.length - 1].click();")
        check(wait_for(lambda: s.run("return !!document.querySelector('.confirm-dialog');"), 5),
              "deleting the cloud copy asks first")
        s.run("document.querySelectorAll('.confirm-dialog .confirm-actions button')[arguments[0]].click();", index)
        check(wait_for(lambda: not s.run("return !!document.querySelector('.confirm-dialog');"), 5),
              "the answer closes the question")

    def deletes():
        return [r for r in SERVER.control("requests")
                if r.get("method") == "DELETE" and r.get("route", "").startswith("reader/publications/")]

    open_menu(CLOUD_ID)
    choose_last_and_answer(0)  # cancel
    check(card_state(h) is not None and not deletes(), "a cancelled deletion keeps the cloud book and sends nothing")

    open_menu(CLOUD_ID)
    choose_last_and_answer(1)  # continue
    check(wait_for(lambda: card_state(h) is None, 15), "the deleted cloud-only book leaves the library")
    sent = deletes()
    check(len(sent) == 1 and sent[0]["route"] == "reader/publications/" + CLOUD_ID,
          "the server was asked to delete it once: %r" % sent)
    check(card_state(h, FETCHED_ID) is not None, "the other cloud book stays")


def test_a_cover_the_user_sets_on_a_bound_book_goes_to_the_server(h):
    incoming = os.path.join(h.data_root, "incoming")
    os.makedirs(incoming, exist_ok=True)
    book = os.path.join(incoming, "Snow.txt")
    with open(book, "w", encoding="utf-8") as f:
        f.write("Chapter one\nIt snowed.\n")
    cover = os.path.join(incoming, "cover.png")
    with open(cover, "wb") as f:
        f.write(tiny_png(30, 45))
    imported = h.invoke("main", "import_books", {"paths": [book]})
    check(imported["ok"] and imported["value"][0]["status"] == "imported", "the book imports: %r" % imported)
    publication = imported["value"][0]["publication"]["id"]
    db = sqlite3.connect(os.path.join(h.data_root, "reader.sqlite3"), timeout=10)
    bound = db.execute("SELECT cloud_publication_id FROM reader_publication_binding WHERE account_id = ? AND "
                       "local_publication_id = ?", (ACCOUNT, publication)).fetchone()
    db.close()
    check(bound is not None, "importing with an account signed in binds the book")
    changed = h.invoke("main", "set_publication_cover_from_path", {"publicationId": publication, "path": cover})
    check(changed["ok"], "the cover is stored: %r" % changed)

    def uploaded():
        blobs = SERVER.control("blobs")
        return [k for k, v in blobs.items()
                if v.get("type") == "COVER" and v.get("texts", {}).get("cloudPublicationId") == bound[0]]

    check(wait_for(lambda: bool(uploaded()), 20), "the server's log shows the cover upload of the bound book")


def test_a_book_downloaded_while_the_window_is_hidden_is_announced_when_it_returns(h):
    book = ("Chapter one\nThe harbour lights came on one by one.\n" * 40).encode("utf-8")
    uploaded_elsewhere(h, ProtocolDevice(SERVER, "reader", "dev-3"), HARBOUR_ID, "Harbour Lights", book)
    # The file comes a few seconds after it is asked for: long enough to be away when it lands.
    SERVER.control("fault", {"route": "reader/files/*", "fault": {"delay": 3}})
    s = h.in_window("main")
    check(reload_page(h, "main"), "the library page loads again")

    def card():
        try:
            return card_state(h, HARBOUR_ID)
        except Exception:  # noqa: BLE001 - the page is still loading
            return None

    check(wait_for(lambda: card() is not None, 60), "the cloud-only book shows")
    wait_for(lambda: not s.run("return !!document.querySelector('.startup-splash');"), 10)
    s.run("document.querySelector('[data-publication-id=\"cloud:' + arguments[0] + '\"] .book-card-open').click();",
          HARBOUR_ID)

    def task_state():
        db = sqlite3.connect(os.path.join(h.data_root, "reader.sqlite3"), timeout=10)
        row = db.execute("SELECT state FROM reader_transfer_task WHERE cloud_publication_id = ? ORDER BY created_at "
                         "DESC LIMIT 1", (HARBOUR_ID,)).fetchone()
        db.close()
        return row[0] if row else None

    check(wait_for(lambda: task_state() is not None, 10), "a press on the card starts its download")
    check(h.invoke("main", "plugin:window|close")["ok"], "close the library window (to the tray)")
    check(wait_for(lambda: visible(h, "main") is False, 10), "the library window is hidden")
    check(wait_for(lambda: task_state() == "COMPLETED", 60), "the download ends while the window is away: %r"
          % task_state())
    notice = "《Harbour Lights》下载成功"

    def toasts():
        return s.run("return [...document.querySelectorAll('[data-testid=\"toast\"]')].map(t => t.textContent);")

    check(notice not in toasts(), "nothing is told while the window is hidden: %r" % toasts())
    check(h.invoke("main", "plugin:window|show")["ok"], "show the library window again")
    check(wait_for(lambda: notice in toasts(), 20), "the window tells the finished download: %r" % toasts())
    h.screenshot("main", "screenshot-library-cloud-downloaded.png")
    # A pause, not a wait: a second telling would come from a listing of the tasks after the one that told it (the
    # window's return forces a poll, and one more may follow it), which nothing outside the page can see, and it
    # must be looked for while the first toast still shows (a waited-for later state could outlast it).
    time.sleep(2.0)
    check(toasts().count(notice) <= 1, "the download is told once: %r" % toasts())
    check(wait_for(lambda: card() is None, 20), "the book is no longer cloud-only")
    check(s.run("return [...document.querySelectorAll('[data-publication-id]')]"
                ".some(c => c.textContent.includes('Harbour Lights'));"), "it is in the library")
    check(visible(h, "reader") is False, "nothing is opened by itself")


TESTS = [test_a_cloud_only_book_shows_with_its_cover_and_its_deletion_asks_first,
         test_a_cover_the_user_sets_on_a_bound_book_goes_to_the_server,
         test_a_book_downloaded_while_the_window_is_hidden_is_announced_when_it_returns]


def main():
    args = suite_args()
    home = tempfile.mkdtemp(prefix="brelm-cloud-e2e-")
    server_dir = tempfile.mkdtemp(prefix="brelm-cloud-e2e-server-")
    try:
        server = LoopbackServer(server_dir)
    except Exception as e:  # noqa: BLE001 - without the server nothing here can run
        print("FAIL starting the loopback server: %s" % e)
        print("0 passed, %d failed" % len(TESTS))
        return 1
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"), NO_PROXY="127.0.0.1",
               no_proxy="127.0.0.1", BRELM_TEST_READER_API_BASE_URL=server.origin + "/api/",
               BRELM_TEST_READER_API_CA_FILE=server.cert)
    keyring = None
    try:
        keyring = start_keyring(home)
        store_token(home, ACCOUNT, "good-token")
        server.control("reset")
    except Exception as e:  # noqa: BLE001 - without a keyring the suite cannot sign in
        if keyring:
            keyring.terminate()
            keyring.wait(10)
        server.close()
        print("FAIL setting up the keyring: %s" % e)
        print("0 passed, %d failed" % len(TESTS))
        return 1
    binary = os.path.abspath(args.binary)

    def kill_left_over():
        kill_app(binary, home)
        if keyring:
            keyring.terminate()
            keyring.wait(10)
        server.close()
        shutil.rmtree(server_dir, ignore_errors=True)

    global SERVER
    SERVER = server
    return run_suite(TESTS, binary, args.out, home, env, os.path.join(home, "share", "Brelm-Reader"),
                     "cloud-driver.log", kill_left_over)


if __name__ == "__main__":
    sys.exit(main())
