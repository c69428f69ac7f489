#!/usr/bin/env python3
# The driver of bench/idle_cpu.sh: three copies of the app through WebDriver, side by side, each on a data root of
# its own with one 1 MB EPUB imported; the processor time (user and system, all threads, as /proc/<pid>/stat sums
# them) each of their processes spent over IDLE seconds, first with the library showing and the reader page waiting,
# then with the book open in the reader window. Printed per process and in seconds a minute, beside the aims.
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

from reader_open_books import write_book  # noqa: E402
from smaps_by_mapping import descendants, started_at  # noqa: E402
from shell_e2e import Harness, app_session, wait_for  # noqa: E402
from webdriver import Driver, WebDriverError, process_name  # noqa: E402

BINARY = os.path.abspath(os.environ["BINARY"])
ROOT = os.environ["ROOT"]
IDLE = float(os.environ.get("IDLE", "60"))
SETTLE = float(os.environ.get("SETTLE", "20"))
AIMS = {"library": 1.2, "book": 1.8}
VARIANTS = [("watch on", {}), ("watch off", {"BRELM_TEST_MEMORY_WATCH": "off"}),
            ("before: watch off, WebKit's poll 0.5 s",
             {"BRELM_TEST_MEMORY_WATCH": "off", "BRELM_TEST_MEMORY_POLL_SECONDS": "0.5"})]
HZ = os.sysconf("SC_CLK_TCK")
ROLES = {"WebKitWebProces": "web", "WebKitNetworkPr": "network", "brelm-watchdog": "watchdog"}


def ticks(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


class App:
    def __init__(self, name, extra):
        self.name = name
        home = os.path.join(ROOT, name.split(":")[0].replace(" ", "-"))
        os.makedirs(os.path.join(home, "picked"), exist_ok=True)
        self.book, self.title, _ = write_book(os.path.join(home, "picked"), "EPUB", 1)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
                   BRELM_TEST_DIALOG_ANSWER=json.dumps([self.book]), **extra)
        self.driver = Driver(env=env, log=open(os.path.join(ROOT, "driver-%s.log" % home.rsplit("/", 1)[1]), "wb"))
        self.session = app_session(self.driver, BINARY)
        self.h = Harness(self.session, None, home)
        self.h.scan_windows(("main",))
        self.host = [p for p in descendants(self.driver.process.pid)
                     if os.path.realpath("/proc/%d/exe" % p) == BINARY and process_name(p) != "brelm-watchdog"][0]

    def processes(self):
        """The host and its descendants, each with its role (the web processes oldest first: library, reader)."""
        found = [(self.host, "host")]
        web = []
        for p in descendants(self.host):
            role = ROLES.get(process_name(p), process_name(p))
            if role == "web":
                web.append(p)
            else:
                found.append((p, role))
        web.sort(key=lambda p: (started_at(p), p))
        return found + list(zip(web, ["library page", "reader page"] + ["web"] * len(web)))

    def import_book(self):
        picked = self.h.invoke("main", "plugin:dialog|open", {"multiple": True})["value"]
        deadline = time.time() + 60
        while not self.h.invoke("main", "import_books", {"paths": picked})["ok"] and time.time() < deadline:
            time.sleep(0.5)
        self.publication = [p for p in self.h.invoke("main", "list_publications")["value"]][0]

    def open_book(self):
        self.h.invoke("main", "open_reader_window", {"publicationId": self.publication["id"]})
        wait_for(lambda: self.h.invoke("main", "plugin:window|is_visible", {"label": "reader"})["value"], 30)
        self.h.scan_windows(("main", "reader"))
        wait_for(lambda: self.h.in_window("reader").run("return !document.querySelector('.reader-opening');"), 60)
        self.h.in_window("main").run("return 1;")  # the driver back on the library window; the reader left alone

    def close(self):
        try:
            self.session.quit()
        except WebDriverError:
            pass
        self.driver.close()


def measure(apps, scene):
    before = {app.name: [(p, role, ticks(p)) for p, role in app.processes()] for app in apps}
    time.sleep(IDLE)
    per_minute = 60.0 / IDLE / HZ
    for app in apps:
        spent = [(role, p, (ticks(p) or t) - t) for p, role, t in before[app.name] if t is not None]
        total = sum(s for _, _, s in spent) * per_minute
        parts = ", ".join("%s %.2f" % (role, s * per_minute) for role, _, s in spent)
        print("%-8s %-40s %.2f s a minute (aim %.1f): %s" % (scene, app.name, total, AIMS[scene], parts))
        sys.stdout.flush()


def main():
    apps = []
    try:
        for name, extra in VARIANTS:
            apps.append(App(name, extra))
        for app in apps:
            app.import_book()
        time.sleep(SETTLE)  # past the start, the reader page's warm-up and the host's memory release
        measure(apps, "library")
        for app in apps:
            app.open_book()
        time.sleep(SETTLE)
        measure(apps, "book")
    finally:
        for app in apps:
            app.close()


if __name__ == "__main__":
    main()
