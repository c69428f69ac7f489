# Copies of the real app side by side on one X display, for the suites where two devices of one reader account
# meet on the loopback server: each copy has its own data root (and so its own instance lock and device id), its
# own D-Bus session with its own unlocked keyring (the keyring keeps a session token by account, so two copies
# signed in to one account on one bus would overwrite each other's), its own file-dialog answer and its own
# WebKitWebDriver.
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile

from account_server import send_sign_in, start_keyring
from app_e2e import kill_app
from shell_e2e import Harness, app_session, check, click_text, end_web_processes, holds_within, wait_for
from webdriver import Driver

ACCOUNT = "5"  # the loopback model's account of every user name


def private_bus():
    """A D-Bus session daemon of its own: (process, address)."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        bus.kill()
        raise RuntimeError("the private D-Bus session did not start")
    return bus, address


class AppCopy:
    """One copy of the app on `server`, named `name` in messages and screenshots; `start` runs it, `stop` ends it
    and removes its home."""

    def __init__(self, name, server, binary, out):
        self.name, self.server, self.binary, self.out = name, server, os.path.abspath(binary), out
        self.home = tempfile.mkdtemp(prefix="brelm-two-devices-%s-" % name)
        self.picked = os.path.join(self.home, "picked")
        os.makedirs(self.picked)
        self.dialog_file = os.path.join(self.home, "dialog-answer.json")
        self.pick(None)
        self.data_root = os.path.join(self.home, "share", "Brelm-Reader")
        self.bus = self.keyring = self.driver = self.session = self.log = None
        self.h = None

    def start(self):
        self.bus, address = private_bus()
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "share"),
                   DBUS_SESSION_BUS_ADDRESS=address, BRELM_TEST_DIALOG_ANSWER_FILE=self.dialog_file,
                   BRELM_TEST_READER_API_BASE_URL=self.server.origin + "/api/",
                   BRELM_TEST_READER_API_CA_FILE=self.server.cert)
        self.keyring = start_keyring(self.home, env)
        self.log = open(os.path.join(self.out, "two-devices-%s-driver.log" % self.name), "wb")
        self.driver = Driver(env=env, log=self.log)
        self.session = app_session(self.driver, self.binary)
        self.h = Harness(self.session, self.data_root, self.out)
        self.h.binary, self.h.env, self.h.home, self.h.server = self.binary, env, self.home, self.server
        self.h.find_windows()
        return self

    def stop(self):
        for end in (lambda: self.session and self.session.quit(), lambda: self.driver and self.driver.close()):
            try:
                end()
            except Exception:  # noqa: BLE001 - a session that died must still let the rest be cleaned up
                pass
        if self.log:
            self.log.close()
        kill_app(self.binary, self.home)
        for process in (self.keyring, self.bus):
            if process:
                process.terminate()
                process.wait(10)
        end_web_processes(self.home)
        shutil.rmtree(self.home, ignore_errors=True)

    def pick(self, answer):
        """What this copy's next file dialog answers: a list of paths, or None (cancelled)."""
        with open(self.dialog_file + ".tmp", "w") as f:
            json.dump(answer, f)
        os.replace(self.dialog_file + ".tmp", self.dialog_file)

    def write_book(self, name, data):
        path = os.path.join(self.picked, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def main(self):
        return self.h.in_window("main")

    def invoke(self, command, args=None):
        return self.h.invoke("main", command, args)

    def shot(self, label, name):
        return self.h.screenshot(label, "screenshot-two-devices-%s-%s.png" % (self.name, name))

    def query(self, sql, args=()):
        db = sqlite3.connect(os.path.join(self.data_root, "reader.sqlite3"), timeout=10)
        try:
            return db.execute(sql, args).fetchall()
        finally:
            db.close()

    def device_id(self):
        rows = self.query("SELECT client_id FROM reader_sync_client_state")
        return rows[0][0] if rows else None

    def sign_in(self, user="reader"):
        """Signs in through the account page, as a person does."""
        send_sign_in(self.main(), user, who=self.name)
        check(wait_for(lambda: self.status().get("accountId") == ACCOUNT, 30),
              "%s: signed in: %r" % (self.name, self.status()))

    def status(self):
        return self.invoke("get_reader_sync_status").get("value") or {}

    def open_rail(self, label):
        """Opens the rail's entry `label` (书籍, 设置, …)."""
        check(wait_for(lambda: self.main().run(
            "const b = [...document.querySelectorAll('.app-rail button')].find(b => b.querySelector('.rail-label')"
            " && b.querySelector('.rail-label').textContent.trim() === arguments[0]); if (!b) return false;"
            " b.click(); return true;", label), 10), "%s: the rail opens %s" % (self.name, label))

    def sync_now(self, seconds=70):
        """Presses 立即同步 in the rail's sync panel and answers the panel's outcome once the pass ended."""
        main = self.main()
        check(wait_for(lambda: main.run(
            "if (document.querySelector('#sync-detail')) return true; const b = document.querySelector("
            "'.sidebar-sync-status'); if (!b) return false; b.click(); return false;"), 10),
            "%s: the rail's sync panel opens" % self.name)
        # The press clears the last outcome at once; the panel shows the new one when the pass has ended.
        check(wait_for(lambda: click_text(main, "#sync-detail button", "立即同步"), 30),
              "%s: 立即同步 is pressed" % self.name)
        outcome = lambda: main.run("const o = document.querySelector('.sync-detail-outcome');"  # noqa: E731
                                   " return o ? o.textContent : null;")
        check(wait_for(outcome, seconds), "%s: the panel says how the sync ended: %r" % (self.name, self.status()))
        said = outcome()
        main.run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
        return said

    def sync_until(self, done, rounds=5):
        """Presses 立即同步 until `done()` holds (a change of the other copy may land after the pass that pulled
        the one before it); answers whether it held."""
        for _ in range(rounds):
            self.sync_now()
            if holds_within(done, 2):
                return True
        return False
