#!/usr/bin/env python3
# End-to-end test of a relaunch during the quit: with close-to-tray off, the library window is closed while the
# reader page is too busy to answer the save request (so the windows' save takes its whole bound), and the app is
# started again 0.3 s later. The new launch must wait for the old copy to end and show a library window of its own.
import os
import sys
import tempfile
import threading
import time

import xinput
from app_e2e import app_pids, invoke_when_ready, kill_app, visible
from shell_e2e import Harness, app_session, check, run_suite, suite_args, wait_for
from webdriver import Driver, process_name

# Keeps the reader page's thread busy for longer than the quit's save bound (1.5 s) and the relaunch's wait, so
# that its answer to the save request cannot come before the bound.
# A message task, not a timer: a hidden page's timers are held back.
BUSY_READER_PAGE = ("const busy = arguments[0]; const c = new MessageChannel(); c.port1.onmessage = () => {"
                    " const end = performance.now() + busy; while (performance.now() < end) {} };"
                    " c.port2.postMessage(0);")
RELAUNCH_AFTER = 0.3


def host_pids(h):
    # Without the host's watchdog: a forked copy of the same executable, named apart.
    return [pid for pid in app_pids(h.binary, h.home) if process_name(pid) != "brelm-watchdog"]


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def test_a_relaunch_during_the_quits_save_shows_a_library_window(h):
    check(invoke_when_ready(h, "main", "set_close_to_tray", {"enabled": False}) == {"ok": True, "value": None},
          "close-to-tray is turned off")
    check(h.invoke("main", "e2e_start_page", {"label": "reader"})["ok"], "the reader page runs")
    check(wait_for(lambda: h.in_window("reader").run("return !!window.__BRELM_HOST__;"), 20),
          "the reader page has its bridge")
    old = host_pids(h)
    check(len(old) == 1, "one copy of the app runs: %r" % old)
    # The second launch goes through its own WebDriver, started beforehand so that the launch itself is on time.
    log = open(os.path.join(h.out_dir, "relaunch-driver.log"), "wb")
    driver = Driver(env=h.env, log=log)
    started = {}
    try:
        # The library window's own close button, clicked with the real pointer.
        x = xinput.window(h, "main")
        close_at = x.element_center(".library-titlebar-close")
        h.in_window("reader").run(BUSY_READER_PAGE, 8000)
        x.click(*close_at)
        closed_at = time.time()

        def relaunch():
            try:
                started["session"] = app_session(driver, h.binary)
            except Exception as e:  # noqa: BLE001 - reported by the check below
                started["error"] = e
            started["at"] = time.time()

        time.sleep(max(0.0, closed_at + RELAUNCH_AFTER - time.time()))
        launched_at = time.time()
        quitting_at_launch = alive(old[0])
        launching = threading.Thread(target=relaunch)
        launching.start()
        check(quitting_at_launch, "the relaunch comes while the old copy is still quitting")
        check(wait_for(lambda: not alive(old[0]), 40), "the old copy ends")
        ended_at = time.time()
        # A launch that the quitting copy answered "shown" has ended at once: no copy would run now.
        check(wait_for(lambda: host_pids(h), 30), "a copy of the app runs after the old one ended")
        launching.join(60)
        check("session" in started, "the relaunched app starts: %r" % started.get("error"))
        print("old copy ended %.2f s after the close; the relaunch (at %.2f s) was running %.2f s after the close"
              % (ended_at - closed_at, launched_at - closed_at, started["at"] - closed_at))
        new = host_pids(h)
        check(len(new) == 1 and new[0] != old[0], "the app now runs as a new process: %r (was %r)" % (new, old))
        h2 = Harness(started["session"], h.data_root, h.out_dir)
        h2.find_windows()
        check(wait_for(lambda: visible(h2, "main") is True, 20), "the new process shows its library window")
        # On the X screen too: a viewable window of the new process.
        check(wait_for(lambda: xinput._app_windows(new), 10), "the new process has a window on the screen")
        check(wait_for(lambda: h2.in_window("main").run(
            "return !!document.querySelector('.library-titlebar');"), 20), "the library window draws its page")
        h2.screenshot("main", "screenshot-relaunch-library.png")
    finally:
        if "session" in started:
            started["session"].quit()
        driver.close()
        log.close()


TESTS = [test_a_relaunch_during_the_quits_save_shows_a_library_window]


def main():
    args = suite_args()
    home = tempfile.mkdtemp(prefix="brelm-relaunch-e2e-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"))
    binary = os.path.abspath(args.binary)
    return run_suite(TESTS, binary, args.out, home, env, os.path.join(home, "share", "Brelm-Reader"),
                     "relaunch-driver-first.log", lambda: kill_app(binary, home))


if __name__ == "__main__":
    sys.exit(main())
