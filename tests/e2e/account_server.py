# The loopback reader-account server of the suites that sign in (tests/servers/reader_api_server.py on 127.0.0.1
# with a certificate made for the run, its sync and transfer model driven through /ctl/), and the private keyring
# of the test's D-Bus session where the app keeps a signed-in account's session token.
import json
import os
import shutil
import ssl
import subprocess
import sys
import time
import urllib.request

from waits import wait_for

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class LoopbackServer:
    """The reader-account stand-in on one loopback port; `control` drives its model, `close` stops it."""

    def __init__(self, folder):
        self.cert, self.key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                        "-keyout", self.key, "-out", self.cert], check=True, capture_output=True, timeout=30)
        port_file = os.path.join(folder, "port")
        self.process = subprocess.Popen([sys.executable, os.path.join(REPO, "tests", "servers", "reader_api_server.py"),
                                         self.cert, self.key, port_file], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while not os.path.exists(port_file):
            if time.time() > deadline or self.process.poll() is not None:
                self.close()
                raise RuntimeError("the loopback reader API did not start")
            time.sleep(0.1)
        with open(port_file) as f:
            self.port = int(f.read().split()[0])
        self.origin = "https://127.0.0.1:%d" % self.port
        self.base = self.origin + "/api/"
        self.context = ssl.create_default_context(cafile=self.cert)

    def control(self, route, body=None):
        req = urllib.request.Request(self.origin + "/ctl/" + route, data=json.dumps(body or {}).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, context=self.context, timeout=10) as resp:
            return json.loads(resp.read())

    def pushed(self):
        """Every mutation the app pushed so far."""
        out = []
        for r in self.control("requests"):
            if r["route"] == "reader/sync/push":
                out.extend(json.loads(r["body"]).get("mutations", []))
        return out

    def close(self):
        self.process.terminate()
        self.process.wait(10)


def start_keyring(home, env=None):
    """A private, unlocked keyring in the D-Bus session of `env` (this process's environment by default; None
    where there is none to start); terminate it after the run."""
    env = env if env is not None else os.environ
    if not (shutil.which("gnome-keyring-daemon") and env.get("DBUS_SESSION_BUS_ADDRESS")):
        return None
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(env, HOME=home))
    keyring.stdin.write(b"pw")
    keyring.stdin.close()
    if not wait_for(lambda: keyring_unlocked(env), 10):
        keyring.terminate()
        raise RuntimeError("the test keyring did not come up unlocked")
    return keyring


def bus_call(env, dest, path, method, *args):
    """The answer of a method call on the session bus of `env` (gdbus's text), or None when it failed."""
    answer = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
                             *args], env=env, capture_output=True, text=True, timeout=10)
    return answer.stdout.strip() if answer.returncode == 0 else None


def keyring_unlocked(env):
    """Whether the keyring serves the Secret Service with its default collection unlocked. The bus is asked first
    whether the name is owned: a call to a name nobody owns would start another keyring through activation."""
    owned = bus_call(env, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                     "org.freedesktop.secrets")
    if owned != "(true,)":
        return False
    alias = bus_call(env, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                     "org.freedesktop.Secret.Service.ReadAlias", "default")
    if not alias or "'" not in alias or "'/'" in alias:
        return False
    locked = bus_call(env, "org.freedesktop.secrets", alias.split("'")[1], "org.freedesktop.DBus.Properties.Get",
                      "org.freedesktop.Secret.Collection", "Locked")
    return locked == "(<false>,)"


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


def store_token(home, account, token):
    """Keeps `token` as the session of `account`, as the app stores it after a sign-in."""
    stored = subprocess.run(["/usr/bin/python3", "-c", STORE_TOKEN, account, token], env=dict(os.environ, HOME=home),
                            capture_output=True, timeout=20)
    if stored.returncode != 0:
        raise RuntimeError("the test keyring did not take the token: %s" % stored.stderr.decode("utf-8", "replace"))


def run_signed_in_suite(tests, home, dialog_answer, log_name, server, out, binary, **attributes):
    """One device against `server`: the data root under `home`, a private unlocked keyring for the session token,
    the native dialogs answering with `dialog_answer` (paths), and each test given `h.server` and the `attributes`."""
    from app_e2e import kill_app
    from shell_e2e import run_suite

    keyring = start_keyring(home)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               BRELM_TEST_DIALOG_ANSWER=json.dumps(dialog_answer),
               BRELM_TEST_READER_API_BASE_URL=server.origin + "/api/",
               BRELM_TEST_READER_API_CA_FILE=server.cert)

    def before_cleanup():
        kill_app(binary, home)
        if keyring:
            keyring.terminate()
            keyring.wait(10)

    def with_server(test):
        def run(h):
            h.server = server
            for name, value in attributes.items():
                setattr(h, name, value)
            return test(h)
        run.__name__ = test.__name__
        return run

    return run_suite([with_server(t) for t in tests], binary, out, home, env,
                     os.path.join(home, "share", "Brelm-Reader"), log_name, before_cleanup)


def send_sign_in(main, user, password="reader-pw", who="", opened=False, before_send=None):
    """Signs in through the library window's account page as a person does: opens it from the rail (unless
    `opened`), fills the form as the page takes the name and the password (then calls `before_send`, if given) and
    presses the submit button once the page enables it. The form renders anew when the server's sign-in options arrive, so each field is checked as the
    page holds it, and filled again until both hold. `who` names the device in the messages."""
    from shell_e2e import check, click_text, takes_value, wait_for

    prefix = who + ": " if who else ""
    if not opened:
        check(wait_for(lambda: click_text(main, ".rail-utilities button", "登录账号"), 20),
              prefix + "the account entry opens")
    check(wait_for(lambda: main.run("return !!document.querySelector('input[autocomplete=username]');"), 10),
          prefix + "the sign-in form shows")

    def filled():
        return (takes_value(main, "input[autocomplete=username]", user)
                and takes_value(main, "input[autocomplete=current-password]", password)
                and main.run("const b = document.querySelector('.account-submit'); return !!b && !b.disabled;"))
    check(wait_for(filled, 15), prefix + "the sign-in form takes the name and password: %r" % main.run(
        "return [...document.querySelectorAll('.account-sign-in input')].map(i => i.autocomplete + '=' +"
        " i.value.length).join(' ');"))
    if before_send:
        before_send()
    check(wait_for(lambda: main.run("const b = document.querySelector('.account-submit');"
                                    " if (b && !b.disabled) { b.click(); return true; } return false;"), 10),
          prefix + "the sign-in is sent: %r" % main.run("return document.body.innerText.slice(0, 500);"))

