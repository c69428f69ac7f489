#!/usr/bin/env python3
# The driver of bench/idle_cpu.sh: three copies of the app through WebDriver, side by side, each on a data root of
# its own with one 1 MB EPUB imported; the processor time (user and system, all threads, as /proc/<pid>/stat sums
# them) each of their processes spent over IDLE seconds, first with the library showing and the reader page waiting,
# then with the book open in the reader window: first with the pointer off every window, then with it over the first
# copy's reader window, then with that window 1,100 px wide (its session clock kept for screen readers only), last
# in scrolled flow at that width, the minute starting with three turns of the wheel over its text. Printed
# per process and in seconds a minute, beside the aims; with the book open, beside the frames each copy's reader and
# library windows drew in the minute (aim: none), counted by the host as its views draw (a paint of the GTK widget is
# a frame on screen, whatever in the page or the window asked for it). IDLE_FORMAT (default EPUB) names the book's
# format: TXT, FB2 or MOBI show it on the engine's page.
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

from reader_e2e import SET_SELECT  # noqa: E402
from reader_open_books import write_book  # noqa: E402
from smaps_by_mapping import descendants, started_at  # noqa: E402
from shell_e2e import Harness, app_session, wait_for  # noqa: E402
from webdriver import Driver, WebDriverError, process_name  # noqa: E402
from xinput import xdotool  # noqa: E402

BINARY = os.path.abspath(os.environ["BINARY"])
ROOT = os.environ["ROOT"]
IDLE = float(os.environ.get("IDLE", "60"))
SETTLE = float(os.environ.get("SETTLE", "20"))
FORMAT = os.environ.get("IDLE_FORMAT", "EPUB")
# With a book open and nothing touching it the whole app may spend 0.5 s a minute; the scrolled scene's minute starts
# with the wheel, whose scroll and saves are work, not idling.
AIMS = {"library": 1.2, "book": 0.5, "pointer": 0.5, "narrow": 0.5, "scrolled": 1.8}
# Where the reader toolbar keeps the session clock for screen readers only (the window's narrowest widths).
NARROW = {"width": 1100, "height": 800}
# The screen's corner, outside every window (they open centred), and where the pointer rests when it is over none.
POINTER_AWAY = (2, 2)
# Reads a window's drawn frames through the page the session stands on; the session is never switched for it, as
# WebDriver raises and focuses the window it switches to, which draws.
FRAMES = ("const [main, reader] = await Promise.all(['main', 'reader'].map(l =>"
          " window.__BRELM_HOST__.invoke('e2e_frames_drawn', {label: l})));"
          " return {main, reader};")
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
        self.book, self.title, _ = write_book(os.path.join(home, "picked"), FORMAT, 1)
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

    def frames(self):
        return self.session.run_async(FRAMES)

    def close(self):
        try:
            self.session.quit()
        except WebDriverError:
            pass
        self.driver.close()


def measure(apps, scene, frames=False, start=None):
    before = {app.name: [(p, role, ticks(p)) for p, role in app.processes()] for app in apps}
    drawn = {app.name: app.frames() for app in apps} if frames else {}
    if start:
        start()
    time.sleep(IDLE)
    after = {app.name: app.frames() for app in apps} if frames else {}
    per_minute = 60.0 / IDLE / HZ
    for app in apps:
        spent = [(role, p, (ticks(p) or t) - t) for p, role, t in before[app.name] if t is not None]
        total = sum(s for _, _, s in spent) * per_minute
        parts = ", ".join("%s %.2f" % (role, s * per_minute) for role, _, s in spent)
        shown = ""
        if frames:
            a, b = drawn[app.name], after[app.name]
            shown = "; frames a minute: reader %.0f, library %.0f (aim 0)" % (
                (b["reader"] - a["reader"]) * 60.0 / IDLE, (b["main"] - a["main"]) * 60.0 / IDLE)
        print("%-8s %-40s %.2f s a minute (aim %.1f): %s%s" % (scene, app.name, total, AIMS[scene], parts, shown))
        sys.stdout.flush()


def pointer_over_reader(app):
    """Puts the X pointer in the middle of the copy's reader window, found by its page's size among the app's
    windows (the reader window is in front: the session stands on it)."""
    width, height = app.session.run("return [outerWidth, outerHeight];")
    windows = []
    for window_id in xdotool("search", "--onlyvisible", "--pid", app.host).split():
        g = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window_id).split())
        windows.append((abs(int(g["WIDTH"]) - width) + abs(int(g["HEIGHT"]) - height), int(g["X"]), int(g["Y"]),
                        int(g["WIDTH"]), int(g["HEIGHT"])))
    _, x, y, w, h = min(windows)
    # Two moves: the first enters the window, the second moves inside it, as a hand coming to rest does.
    xdotool("mousemove", "--sync", x + w // 2 - 9, y + h // 2 - 7)
    xdotool("mousemove", "--sync", x + w // 2, y + h // 2)


def wheel_over_reader(app):
    """Three turns of the wheel down over the copy's reader window, the pointer then taken away again."""
    pointer_over_reader(app)
    xdotool("click", "--repeat", "3", "--delay", "50", "5")
    xdotool("mousemove", "--sync", *POINTER_AWAY)


def main():
    apps = []
    try:
        for name, extra in VARIANTS:
            apps.append(App(name, extra))
        for app in apps:
            app.import_book()
        time.sleep(SETTLE)  # past the start, the reader page's warm-up and the host's memory release
        measure(apps, "library")
        # The first copy's book last: its reader window, mapped last, is in front and holds the focus, as a book just
        # opened does, so its reading-time clock runs (the others' stand still, their windows behind it).
        for app in reversed(apps):
            app.open_book()
        xdotool("mousemove", "--sync", *POINTER_AWAY)
        time.sleep(SETTLE)
        print("focused: " + ", ".join("%s %s" % (app.name, app.session.run("return document.hasFocus();"))
                                      for app in apps))
        measure(apps, "book", frames=True)
        pointer_over_reader(apps[0])
        time.sleep(SETTLE)
        print("pointer: over the reader window of %s" % apps[0].name)
        measure(apps, "pointer", frames=True)
        apps[0].h.invoke("reader", "plugin:window|set_size", NARROW)
        xdotool("mousemove", "--sync", *POINTER_AWAY)
        time.sleep(SETTLE)
        print("narrow: the reader window of %s %d px wide, the pointer away" % (
            apps[0].name, apps[0].session.run("return innerWidth;")))
        measure(apps, "narrow", frames=True)
        apps[0].session.run(SET_SELECT, ".reader-mode-select select", "scrolled")
        time.sleep(SETTLE)
        print("scrolled: the reader window of %s in scrolled flow, the wheel turned three times at the start" %
              apps[0].name)
        measure(apps, "scrolled", frames=True, start=lambda: wheel_over_reader(apps[0]))
    finally:
        for app in apps:
            app.close()


if __name__ == "__main__":
    main()
