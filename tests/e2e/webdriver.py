# A small WebDriver client on the W3C HTTP protocol (Python 3 standard library only): sessions, windows, frames,
# scripts and screenshots, which is all the end-to-end tests need of WebKitWebDriver.
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_state(pid):
    """(parent pid, state letter) of a process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[1]), fields[0]
    except (OSError, IndexError, ValueError):
        return None


def process_name(pid):
    """The process's short name (its comm), "?" once it is gone."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def child_processes(parent):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            state = process_state(int(entry))
            if state and state[0] == parent and state[1] != "Z":
                found.append(int(entry))
    return found


def end_process(pid, grace=10):
    try:
        os.kill(pid, signal.SIGTERM)
    except OSError:
        return
    deadline = time.time() + grace
    while time.time() < deadline:
        state = process_state(pid)
        if state is None or state[1] == "Z":
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


CAP_SYS_NICE = 23


def may_make_threads_real_time():
    """Whether processes started from here may give their threads a real-time policy themselves (root may)."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("CapEff:"):
                    return bool(int(line.split()[1], 16) >> CAP_SYS_NICE & 1)
    except (OSError, ValueError):
        pass
    return False


def as_users_run_it(command):
    """`command` without the right to real-time threads, as a user's app runs.

    WebKit gives its IPC and event threads a round-robin real-time policy itself whenever it may, as root may; a
    user's app can only ask the desktop's real-time service, which holds each such thread to a bounded run. Run as
    root on two cores, one such thread of the other lane's app kept a core for half a second at a time, and every
    ordinary thread queued on that core (the library page's, the host's) waited out the kernel's real-time budget,
    up to 0.95 s of each second, while a process on the other core saw no gap."""
    if may_make_threads_real_time() and shutil.which("setpriv"):
        return ["setpriv", "--inh-caps=-sys_nice", "--bounding-set=-sys_nice", "--"] + command
    return command


class Driver:
    """One WebKitWebDriver process on a loopback port; ended by close()."""

    def __init__(self, executable="WebKitWebDriver", env=None, log=None):
        self.port = free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        self.process = subprocess.Popen(as_users_run_it([executable, "--port=%d" % self.port]), env=env,
                                        stdout=log or subprocess.DEVNULL, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                self.request("GET", "/status")
                return
            except (OSError, WebDriverError):
                time.sleep(0.1)
        self.close()
        raise WebDriverError("WebKitWebDriver did not start")

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            value = payload.get("value", {})
            raise WebDriverError("%s %s: %s: %s" % (method, path, value.get("error"), value.get("message")))
        return payload.get("value")

    def close(self):
        # A session whose end did not get through (the DELETE timed out or failed) leaves the app running; ended
        # here, or it would outlive the driver and keep holding its data root.
        for pid in child_processes(self.process.pid):
            end_process(pid)
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Session:
    def __init__(self, driver, capabilities):
        self.driver = driver
        value = driver.request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}}, timeout=120)
        self.id = value["sessionId"]

    def _path(self, suffix):
        return "/session/%s%s" % (self.id, suffix)

    def call(self, method, suffix, body=None, timeout=60):
        return self.driver.request(method, self._path(suffix), body, timeout)

    def handles(self):
        return self.call("GET", "/window/handles")

    def switch_to(self, handle):
        self.call("POST", "/window", {"handle": handle})

    ELEMENT_KEY = "element-6066-11e4-a07e-4a0b-a9a5-7f50d9e8d2f3"

    def find(self, css):
        return self.call("POST", "/element", {"using": "css selector", "value": css})

    # `target` is an element found with find(), or None for the top-level document.
    def frame(self, target):
        self.call("POST", "/frame", {"id": target})

    def run(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    # `script` is the body of an async function; its return value is the result.
    def run_async(self, script, *args, timeout=30):
        wrapped = ("const done = arguments[arguments.length - 1];"
                   "(async (...args) => {" + script + "})(...Array.from(arguments).slice(0, -1))"
                   ".then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e && e.message || e)}));")
        self.call("POST", "/timeouts", {"script": int(timeout * 1000)})
        result = self.call("POST", "/execute/async", {"script": wrapped, "args": list(args)}, timeout=timeout + 10)
        if not result.get("ok"):
            raise WebDriverError("script failed: " + result.get("error", "?"))
        return result.get("value")

    # The app draws its pages with the CPU, and such a page sends a new frame only when something in it changed, which
    # is what the driver's screenshot waits for. A corner pixel flickers (one step of alpha) for a few seconds, so a
    # page that stands still still gets its frame.
    NUDGE = ("const n = document.createElement('div'); n.setAttribute('aria-hidden', 'true');"
             "n.dataset.screenshotNudge = '';"
             "n.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;"
             "z-index:2147483647;background:rgba(0,0,0,0.004)';"
             "document.documentElement.appendChild(n); let i = 0;"
             "const t = setInterval(() => { n.style.opacity = (++i % 2) ? '0.5' : '1';"
             " if (i > 60) { clearInterval(t); n.remove(); } }, 50);")

    def screenshot(self, path):
        self.run(self.NUDGE)
        png = base64.b64decode(self.call("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)
        return len(png)

    def quit(self):
        try:
            self.call("DELETE", "", timeout=30)
        except (OSError, WebDriverError):
            pass
