#!/usr/bin/env python3
# The driver of bench/page_ceiling.sh: the memory ceiling's reaction to a reader page growing fast, and the idle cost
# of the short memory poll. The reader page's growth is a script the WebDriver runs in it (24 MB written every
# 100 ms); the web process is sampled from /proc every 20 ms until WebKit ends it: its resident size (VmRSS) and its
# anonymous part (RssAnon, what WebKit's footprint follows). WebDriver's session ends with the process it drives, so
# each run starts the app afresh.
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from engine_page_e2e import fb2  # noqa: E402
from reader_e2e import reader_ready  # noqa: E402
from reader_ceiling_e2e import GROW  # noqa: E402
from reader_process_e2e import process_memory_mb as status, web_processes  # noqa: E402
from shell_e2e import Harness, app_session, wait_for  # noqa: E402
from webdriver import Driver, WebDriverError  # noqa: E402

BINARY = os.path.abspath(os.environ["BINARY"])
ROOT = os.environ["ROOT"]
RUNS = int(os.environ.get("RUNS", "3"))
IDLE = int(os.environ.get("IDLE", "60"))
CEILING_MB = 1536  # host/src/platform/page_ceiling.cpp
AIM_MB = 2048


def cpu_ticks(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


def children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    found = []
    for child in map(int, out):
        found += [child] + children(child)
    return found


def home_for(name):
    home = os.path.join(ROOT, name)
    os.makedirs(os.path.join(home, "picked"), exist_ok=True)
    return home


def app_env(home, extra=None):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"))
    env.update(extra or {})
    return env


def one_growth(run):
    home = home_for("grow%d" % run)
    book = os.path.join(home, "picked", "small.fb2")
    with open(book, "wb") as f:
        f.write(fb2("Small", "<section>" + "<p>A few words of a small book.</p>" * 50 + "</section>"))
    extra = {"BRELM_TEST_DIALOG_ANSWER": json.dumps([book])}
    if os.environ.get("POLL"):
        extra["BRELM_TEST_MEMORY_POLL_SECONDS"] = os.environ["POLL"]
    env = app_env(home, extra)
    driver = Driver(env=env, log=open(os.path.join(ROOT, "driver-%d.log" % run), "wb"))
    session = None
    try:
        session = app_session(driver, BINARY)
        h = Harness(session, os.path.join(home, "share", "Brelm-Reader"), ROOT)
        h.find_windows()
        picked = h.invoke("main", "plugin:dialog|open", {"multiple": True})["value"]
        wait_for(lambda: h.invoke("main", "import_books", {"paths": picked})["ok"], 30)
        publication = h.invoke("main", "list_publications")["value"][0]
        h.invoke("main", "open_reader_window", {"publicationId": publication["id"]})
        if not wait_for(lambda: reader_ready(h), 30):
            raise AssertionError("the book did not open")
        host = [p for p in children(os.getpid()) if os.path.realpath("/proc/%d/exe" % p) == os.path.realpath(BINARY)]
        reader = web_processes(host[0])[-1]
        h.in_window("reader").run(GROW)
        samples = []
        start = time.time()
        while time.time() - start < 60:
            s = status(reader)
            if s is None:
                break
            samples.append((time.time() - start, s))
            time.sleep(0.02)
        ended = time.time() - start
        crossed = next((t for t, s in samples if s["RssAnon"] >= CEILING_MB), None)
        first = next(t for t, s in samples if s["RssAnon"] >= 400)
        last = samples[-1]
        rate = (last[1]["RssAnon"] - 400) / max(last[0] - first, 1e-3)
        return {"peak_rss": max(s["VmRSS"] for _, s in samples), "peak_anon": max(s["RssAnon"] for _, s in samples),
                "reaction": ended - crossed if crossed is not None else None, "rate": rate,
                "ended": ended < 60}
    finally:
        if session:
            try:
                session.quit()
            except WebDriverError:
                pass  # the session went with the page's process
        driver.close()


def idle_cost():
    """Two copies side by side, WebKit's default poll and ours; their web processes' processor time over IDLE s."""
    apps = []
    for name, extra in (("default poll 30 s", {"BRELM_TEST_MEMORY_POLL_SECONDS": "30"}), ("our poll", {})):
        home = home_for("idle-" + name.split()[0])
        apps.append((name, subprocess.Popen([BINARY], env=app_env(home, extra), stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)))
    try:
        wait_for(lambda: all(len(web_processes(p.pid)) == 2 for _, p in apps), 30)
        time.sleep(20)  # past the start, the reader page's warm-up and the host's memory release
        before = {name: {w: cpu_ticks(w) for w in web_processes(p.pid)} for name, p in apps}
        time.sleep(IDLE)
        hz = os.sysconf("SC_CLK_TCK")
        for name, p in apps:
            spent = [(cpu_ticks(w) or 0) - t for w, t in before[name].items() if t is not None]
            print("idle %s: web processes %s spent %s ms of processor time over %d s (total %d ms)"
                  % (name, "+".join(str(w) for w in before[name]), "+".join("%d" % (s * 1000 / hz) for s in spent),
                     IDLE, sum(spent) * 1000 / hz))
    finally:
        for _, p in apps:
            p.kill()
            p.wait()


def main():
    runs = []
    for run in range(RUNS):
        result = one_growth(run)
        runs.append(result)
        print("run %d: grew %.0f MB/s; ended=%s; peak resident %.0f MB, peak anonymous %.0f MB (%+.0f MB past the "
              "ceiling), ended %.2f s after the anonymous memory crossed it"
              % (run + 1, result["rate"], result["ended"], result["peak_rss"], result["peak_anon"],
                 result["peak_anon"] - CEILING_MB, result["reaction"] if result["reaction"] is not None else -1))
    print("figure: peak resident median %.0f MB, worst %.0f MB (aim under %d MB); past the ceiling median %.0f MB; "
          "reaction median %.2f s; yardstick: the ceiling %d MB"
          % (statistics.median(r["peak_rss"] for r in runs), max(r["peak_rss"] for r in runs), AIM_MB,
             statistics.median(r["peak_anon"] - CEILING_MB for r in runs),
             statistics.median(r["reaction"] or 0 for r in runs), CEILING_MB))
    if IDLE > 0:
        idle_cost()


if __name__ == "__main__":
    main()
