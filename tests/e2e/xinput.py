# Real input for the end-to-end tests: X pointer and key events sent with xdotool (through the XTEST extension) to
# the app's window under Xvfb, as a person's mouse and keyboard send them, so that WebKit and GTK see the gestures
# themselves (a press and drag that selects, a right button whose context menu WebKit decides, wheel clicks, the
# keyboard map). The synthetic paths of the suites dispatch DOM events straight to the page and cannot see what
# only a real gesture meets.
#
#     x = xinput.window(h, "reader")     # raises the reader window and learns where its page sits on the screen
#     x.drag(100, 200, 400, 200)         # page coordinates (CSS pixels of the top-level document)
#     x.right_click(400, 200)
#     x.wheel(300, 300, clicks=2)        # down; clicks=-2 scrolls up
#     x.key("Right"); x.key("shift+F10"); x.type_text("山河")
#     x.click_element("[data-testid=search]")
#
# WebKitWebDriver brings a window to the front whenever the driver switches to it (every `h.in_window`, every
# `h.invoke`), so each gesture first switches back to its own window and activates it when it is not the active one.
import shutil
import subprocess
import time

from shell_e2e import check, holds_within, patient, pids_on_home, wait_for

# The focused field's text, which type_text checks as it types.
_FIELD_VALUE = ("const f = document.activeElement; if (!f) return null;"
                " return 'value' in f ? f.value : f.isContentEditable ? f.textContent : null;")

# Records the pointer's last position as the page saw it, for the calibration below.
_WATCH = ("window.__xinputSeen = null; if (!window.__xinputWatch) { window.__xinputWatch = true;"
          " window.addEventListener('mousemove', e => { window.__xinputSeen = [e.clientX, e.clientY]; }, true); }")


def available():
    return shutil.which("xdotool") is not None


def xdotool(*args, timeout=20):
    done = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise AssertionError("xdotool %s failed: %s" % (" ".join(map(str, args)), done.stderr.strip()))
    return done.stdout


def _pointer():
    values = dict(line.split("=", 1) for line in xdotool("getmouselocation", "--shell").split())
    return int(values["X"]), int(values["Y"])


def _app_windows(pids):
    found = []
    for pid in pids:
        try:
            found += [int(w) for w in xdotool("search", "--onlyvisible", "--pid", pid).split()]
        except AssertionError:
            pass  # no visible window of that process (a WebKit helper)
    return found


def _geometry(window_id):
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window_id).split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class XWindow:
    """One app window on the X screen: its id and the screen position of its page's (0, 0)."""

    def __init__(self, h, label, window_id, origin, scale):
        self.h, self.label, self.id, self.origin, self.scale = h, label, window_id, origin, scale

    def screen(self, x, y):
        # xdotool takes no negative position (it reads one as an option).
        return (max(0, round(self.origin[0] + x * self.scale)), max(0, round(self.origin[1] + y * self.scale)))

    def activate(self):
        self.h.in_window(self.label)
        try:
            active = int(xdotool("getactivewindow").strip() or 0)
        except AssertionError:
            active = 0
        if active != self.id:
            xdotool("windowactivate", "--sync", self.id)
            time.sleep(0.15)  # the focus change reaches the page's window a moment after the window manager's
        return self

    def move(self, x, y):
        self.activate()._move(x, y)

    def _move(self, x, y):
        sx, sy = self.screen(x, y)
        # A synced move to where the pointer already stands waits for a motion event that never comes (seconds per
        # call), so a second click or wheel stroke at one spot moves nothing.
        if _pointer() == (sx, sy):
            return
        xdotool("mousemove", "--sync", sx, sy)

    def press(self, x, y, button=1):
        self.activate()._move(x, y)
        xdotool("mousedown", button)

    def release(self, x, y, button=1):
        self._move(x, y)
        xdotool("mouseup", button)

    def click(self, x, y, button=1, repeat=1):
        self.activate()._move(x, y)
        xdotool("click", "--repeat", repeat, "--delay", 60, button)
        time.sleep(0.05)

    def right_click(self, x, y):
        self.click(x, y, button=3)

    def long_press(self, x, y, seconds=1.0, button=1):
        self.press(x, y, button)
        time.sleep(seconds)
        xdotool("mouseup", button)

    def drag(self, x0, y0, x1, y1, steps=12, button=1):
        """Presses at (x0, y0), moves in `steps` steps to (x1, y1) as a hand does, and releases there."""
        self.press(x0, y0, button)
        for i in range(1, steps + 1):
            self._move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)
            time.sleep(0.02)
        xdotool("mouseup", button)
        time.sleep(0.05)

    def wheel(self, x, y, clicks=1):
        """Wheel clicks over (x, y): down (X button 5) for positive `clicks`, up (button 4) for negative."""
        self.activate()._move(x, y)
        xdotool("click", "--repeat", abs(clicks), "--delay", 40, 5 if clicks > 0 else 4)

    def key(self, *keys):
        """Key presses by X key names ("Right", "Page_Down", "Menu", "shift+F10", "ctrl+a"), to the focused window."""
        self.activate()
        xdotool("key", "--delay", 40, *keys)

    def type_text(self, text, tries=3):
        """Types `text` into the focused field through the X keyboard map: xdotool binds a spare key code to each
        character the map lacks (Chinese among them), so no input method is needed. Each character is typed once the
        one before it is in the field: a busy app that reads a key after xdotool has given its code back reads
        another character or none, so a character the field did not take (or took as another) is typed again."""
        self.activate()
        window = self.h.in_window(self.label)
        value = lambda: window.run(_FIELD_VALUE)  # noqa: E731
        typed = value() or ""
        for ch in text:
            taken = lambda: (value() or "").endswith(typed + ch)  # noqa: E731
            for _ in range(tries):
                xdotool("type", "--delay", 60, ch)
                if holds_within(taken, patient(1)):
                    break
                # Whatever the key put in the field instead goes before the next try.
                for _ in range(5):
                    now = value() or ""
                    if taken() or len(now) <= len(typed):
                        break
                    xdotool("key", "BackSpace")
                    holds_within(lambda: len(value() or "") < len(now), patient(1))
                if taken():
                    break
            typed += ch

    def element_center(self, css):
        """The centre of the first element matching `css` in the window's page, in page coordinates."""
        box = self.h.in_window(self.label).run(
            "const e = document.querySelector(arguments[0]); if (!e) return null;"
            " e.scrollIntoView({block: 'nearest'}); const b = e.getBoundingClientRect();"
            " return [b.left + b.width / 2, b.top + b.height / 2];", css)
        check(box, "an element %s to point at in the %s window" % (css, self.label))
        return box

    def click_element(self, css, button=1):
        x, y = self.element_center(css)
        self.click(x, y, button)

    def open_select(self, css, seconds=5):
        """Clicks the select `css` and waits until its own menu is on the screen (a popup window of the app's that
        was not there before the click), ready for the keys that answer it."""
        before = set(shown_windows(self.h))
        self.click_element(css)
        check(wait_for(lambda: set(shown_windows(self.h)) - before, seconds),
              "the menu of %s opens on the screen" % css)


def shown_windows(h):
    """The X windows the app's processes show now (its windows, and a select's menu while it is open)."""
    return _app_windows(pids_on_home(h.home, lambda exe: exe == h.binary))


def window(h, label, seconds=10):
    """Activates the app's window `label` and finds where its page lies on the screen. The app's visible windows
    are tried in the order of how well their size fits the page's (the two windows open centred, so a point
    alone does not tell them apart); the pointer is moved into each until the page of `label` reports it, which
    gives the page's origin whatever the window manager's frame and the window's own title bar add."""
    check(available(), "xdotool is installed (scripts/install-deps)")
    s = h.in_window(label)
    pids = pids_on_home(h.home, lambda exe: exe == h.binary)
    check(pids, "the app's process is found")
    found = []

    def seen():
        """Tries each candidate window once: true when the page of `label` saw the pointer inside one."""
        s = h.in_window(label)
        width, height, scale = s.run("return [innerWidth, innerHeight, devicePixelRatio || 1];")
        candidates = [(window_id, _geometry(window_id)) for window_id in _app_windows(pids)]
        candidates.sort(key=lambda c: abs(c[1][2] - width * scale) + abs(c[1][3] - height * scale))
        for window_id, (x, y, w, ht) in candidates:
            s = h.in_window(label)
            s.run(_WATCH)
            xdotool("windowactivate", "--sync", window_id)
            # Two positions: the first may only enter the window, the second is a move inside it.
            for dx, dy in ((w // 2 - 7, ht // 2 - 5), (w // 2, ht // 2)):
                xdotool("mousemove", "--sync", max(0, x + dx), max(0, y + dy))
                time.sleep(0.05)
            if not holds_within(lambda: s.run("return window.__xinputSeen;") is not None, 1.0):
                continue
            cx, cy = s.run("return window.__xinputSeen;")
            origin = (x + w // 2 - cx * scale, y + ht // 2 - cy * scale)
            inside = (x - 1 <= origin[0] and origin[0] + width * scale <= x + w + 1 and
                      y - 1 <= origin[1] and origin[1] + height * scale <= y + ht + 1)
            if inside:
                found.append(XWindow(h, label, window_id, origin, scale))
                return True
        return False
    # Tried again while the window is still being mapped or placed (no candidate yet, or the page not yet where the
    # window manager put it).
    if not wait_for(seen, seconds):
        raise AssertionError("the %s window's page should see the X pointer" % label)
    return found[0]


# The pointer's and keys' events the page saw since the last click, each with its target and where the focus stood
# as it came: what a failure shows of how the page took the gesture. Kept from the script's first run (LISTEN) and
# anew by each HEARD, in the page's own document and in the documents of its frames (an EPUB section's keys are
# heard in its frame).
LISTEN = """
window.__e2eHeard = window.__e2eHeard || [];
const name = (e) => e instanceof Element ? e.tagName + '.' + (e.getAttribute('class') || '') : String(e);
const listen = (d) => {
  if (!d || d.__e2eListening) return;
  d.__e2eListening = true;
  for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'focusin', 'focusout', 'keydown'])
    d.addEventListener(type, (e) => window.__e2eHeard.push([type, name(e.target), e.detail === undefined ?
      null : e.detail, Math.round(performance.now()), name(document.activeElement)]), true);
};
listen(document);
for (const f of document.querySelectorAll('iframe')) { try { listen(f.contentDocument); } catch (e) { /* not ours */ } }
"""
HEARD = "window.__e2eHeard = [];" + LISTEN


def heard(h, kind, label="reader"):
    """How many events of `kind` ("keydown", "click") the window's page has heard since its listening began (HEARD)."""
    h.in_window(label).run(LISTEN)
    return h.in_window(label).run("return window.__e2eHeard.filter(e => e[0] === arguments[0]).length;", kind)


def press_until_heard(h, press, kind, tries=3, label="reader"):
    """Makes the real input `press` until the window's page hears an event of `kind`: on a busy machine an X event
    given to the window while its focus is still moving reaches no page at all, and a test waits for what the page
    heard, not for what was sent. An event the page heard is never made again, so a fault in what the page does with
    it stays the test's failure."""
    for _ in range(tries):
        count = heard(h, kind, label)
        press()
        if holds_within(lambda: heard(h, kind, label) > count, 2):
            return
