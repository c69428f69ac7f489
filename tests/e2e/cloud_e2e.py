#!/usr/bin/env python3
"""End-to-end: the library with a signed-in account's cloud catalogue. The account's session token sits in a
private keyring of the test's own D-Bus session; the reader-account server is out of reach, so the account shows
as offline from its cached view and the cloud books come from the local catalogue that sync keeps. The library
shows a cloud-only book with its cached cover, and deleting its cloud copy asks first."""
import argparse
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

from shell_e2e import check, run_suite, tiny_png, wait_for
from app_e2e import app_pids

ACCOUNT = "5"
CLOUD_ID = "c0ffee00-0000-4000-8000-000000000001"

# The token goes in through the system Python, which has the GObject bindings of libsecret.
STORE_TOKEN = r"""
import sys, gi
gi.require_version('Secret', '1')
from gi.repository import Secret
schema = Secret.Schema.new('app.brelm.reader.SessionToken', Secret.SchemaFlags.NONE,
                           {'service': Secret.SchemaAttributeType.STRING, 'account': Secret.SchemaAttributeType.STRING})
ok = Secret.password_store_sync(schema, {'service': 'app.brelm.reader', 'account': sys.argv[1]},
                                Secret.COLLECTION_DEFAULT, 'Brelm Reader session (e2e)', sys.argv[2], None)
sys.exit(0 if ok else 1)
"""


def start_keyring(env):
    """A secrets keyring unlocked with an empty password, in the D-Bus session this suite runs in."""
    proc = subprocess.run(["gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets"], input=b"\n",
                          env=env, capture_output=True, timeout=20)
    for line in proc.stdout.decode("utf-8", "replace").splitlines():
        if "=" in line:
            key, value = line.split("=", 1)
            env[key] = value
    stored = subprocess.run(["/usr/bin/python3", "-c", STORE_TOKEN, ACCOUNT, "e2e-token"], env=env,
                            capture_output=True, timeout=20)
    if stored.returncode != 0:
        raise RuntimeError("the test keyring did not take the token: %s" % stored.stderr.decode("utf-8", "replace"))


def seed_cloud_catalogue(data_root):
    """The signed-in account and one cloud-only book that is ready in the cloud, with its cover in the cache."""
    cover = os.path.join(data_root, "cloud-covers", ACCOUNT, "42.jpg")
    os.makedirs(os.path.dirname(cover), exist_ok=True)
    with open(cover, "wb") as f:
        f.write(tiny_png(60, 90))
    db = sqlite3.connect(os.path.join(data_root, "reader.sqlite3"), timeout=10)
    with db:
        db.execute("INSERT OR REPLACE INTO reader_account_cache (account_id, display_name, is_active, refreshed_at) "
                   "VALUES (?, 'E2E Reader', 1, '2026-01-01T00:00:00+00:00')", (ACCOUNT,))
        db.execute("INSERT OR REPLACE INTO reader_cloud_publication_cache (account_id, cloud_publication_id, "
                   "publication_type, format, title, author, content_hash, cover_blob_id, resource_sync_policy, "
                   "cloud_file_state, entity_version, server_seq, updated_at, size_bytes) VALUES (?, ?, 'ebook', "
                   "'EPUB', 'Lighthouse in the Fog', 'Han Mo', 'abc', '0042', 'BOOK_FILE', 'READY', 1, 1, "
                   "'2026-01-01T00:00:00+00:00', 1024)", (ACCOUNT, CLOUD_ID))
    db.close()


def card_state(h):
    return h.in_window("main").run(
        "const card = document.querySelector('[data-cloud-only=\"true\"]');"
        "if (!card) return null;"
        "const img = card.querySelector('img');"
        "return {id: card.dataset.publicationId, text: card.textContent, src: img ? img.src : null,"
        " loaded: !!img && img.complete && img.naturalWidth > 0};")


def test_a_cloud_only_book_shows_with_its_cover_and_its_deletion_asks_first(h):
    seed_cloud_catalogue(h.data_root)
    s = h.in_window("main")
    s.run("location.reload();")
    time.sleep(0.5)
    found = {}

    def shown():
        try:
            found["card"] = card_state(h)
        except Exception:  # noqa: BLE001 - the page is still loading
            return False
        return bool(found["card"] and found["card"]["loaded"])

    check(wait_for(shown, 60), "a cloud-only card with its cover should show: %r" % found.get("card"))
    card = found["card"]
    check(card["id"] == "cloud:" + CLOUD_ID, "the card is the cloud book: %r" % card)
    check("Lighthouse in the Fog" in card["text"], "the card shows the cloud title: %r" % card)
    check("cloud-covers" in card["src"] and "42.jpg" in card["src"], "the cover comes from the cache: %r" % card)
    # The start-up splash of the reloaded page fades out before the picture is taken.
    wait_for(lambda: not s.run("return !!document.querySelector('.startup-splash');"), 10)
    time.sleep(1.0)
    s.screenshot(os.path.join(h.out_dir, "screenshot-library-cloud.png"))

    asked = s.run(
        "const card = document.querySelector('[data-cloud-only=\"true\"]');"
        "const r = card.getBoundingClientRect();"
        "card.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
        " clientX: r.left + 10, clientY: r.top + 10}));"
        "return true;")
    check(asked, "the context menu opens")

    def menu_item():
        return s.run("const menu = document.querySelector('[data-testid=\"library-context-menu\"]');"
                     "if (!menu) return null;"
                     "const items = [...menu.querySelectorAll('[role=menuitem]')];"
                     "return items.map(b => b.textContent);")

    check(wait_for(lambda: bool(menu_item()), 5), "the card's menu should show")
    labels = menu_item()
    check(len(labels) >= 2, "a cloud-only book offers download and deletion: %r" % labels)
    s.run("const items = [...document.querySelectorAll('[data-testid=\"library-context-menu\"] [role=menuitem]')];"
          "items[items.length - 1].click();")
    check(wait_for(lambda: s.run("return !!document.querySelector('.confirm-dialog');"), 5),
          "deleting the cloud copy asks first")
    s.screenshot(os.path.join(h.out_dir, "screenshot-library-cloud-delete-confirm.png"))
    s.run("document.querySelector('.confirm-dialog .confirm-actions button').click();")
    check(wait_for(lambda: not s.run("return !!document.querySelector('.confirm-dialog');"), 5),
          "cancelling closes the question")
    check(card_state(h) is not None, "a cancelled deletion keeps the cloud book")


TESTS = [test_a_cloud_only_book_shows_with_its_cover_and_its_deletion_asks_first]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="brelm-cloud-e2e-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"))
    try:
        start_keyring(env)
    except Exception as e:  # noqa: BLE001 - without a keyring the suite cannot sign in
        print("FAIL setting up the keyring: %s" % e)
        print("0 passed, %d failed" % len(TESTS))
        return 1
    binary = os.path.abspath(args.binary)

    def kill_left_over():
        for pid in app_pids(binary, home):
            os.kill(pid, 9)

    return run_suite(TESTS, binary, args.out, home, env, os.path.join(home, "share", "Brelm-Reader"),
                     "cloud-driver.log", kill_left_over)


if __name__ == "__main__":
    sys.exit(main())
