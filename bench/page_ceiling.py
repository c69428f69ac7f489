#!/usr/bin/env python3
# The driver of bench/page_ceiling.sh: how far past its memory ceiling a reader page gets before the host's memory
# watch ends its process, for a page that grows in one script task (its main thread never free) and one that grows
# in slices paced at RATE MB a second (default 1,400). The reader's web process is sampled from /proc every 5 ms
# (VmRSS, the resident size the ceiling is kept on); the moment of the end is the host's own trace line, on the same
# boot clock. WebDriver's session ends with the process it drives, so each run starts the app afresh.
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from engine_page_e2e import fb2  # noqa: E402
from reader_e2e import reader_ready  # noqa: E402
from reader_ceiling_e2e import READER_ONE_TASK  # noqa: E402
from reader_process_e2e import process_memory_mb as status, start_ticks, web_processes  # noqa: E402
from smaps_by_mapping import descendants  # noqa: E402
from shell_e2e import Harness, app_session, wait_for  # noqa: E402
from webdriver import Driver, WebDriverError  # noqa: E402

BINARY = os.path.abspath(os.environ["BINARY"])
ROOT = os.environ["ROOT"]
RUNS = int(os.environ.get("RUNS", "3"))
RATE = float(os.environ.get("RATE", "1400"))
CEILING_MB = 1792  # the reader's, host/src/platform/page_ceiling.cpp (MiB)
AIM_MB = 2048
HZ = os.sysconf("SC_CLK_TCK")

# Writes 24 MB blocks, each task until the paced total is reached, then yields for 10 ms.
SLICED = """
window.__hold = [];
const started = performance.now();
const step = () => {
  while (window.__hold.length * 24 < %f * (performance.now() - started) / 1000) {
    const a = new Uint8Array(24 << 20); a.fill(7); window.__hold.push(a);
  }
  setTimeout(step, 10);
};
setTimeout(step, 0);
return true;
""" % RATE


def boot_ms():
    return time.clock_gettime(time.CLOCK_BOOTTIME) * 1000.0


def one_growth(name, trick, run):
    home = os.path.join(ROOT, "%s-%d" % (name.replace(" ", "-"), run))
    os.makedirs(os.path.join(home, "picked"), exist_ok=True)
    book = os.path.join(home, "picked", "small.fb2")
    with open(book, "wb") as f:
        f.write(fb2("Small", "<section>" + "<p>A few words of a small book.</p>" * 50 + "</section>"))
    trace = os.path.join(home, "trace.txt")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               BRELM_TEST_DIALOG_ANSWER=json.dumps([book]), BRELM_TEST_STARTUP_TRACE=trace)
    driver = Driver(env=env, log=open(os.path.join(home, "driver.log"), "wb"))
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
        host = [p for p in descendants(driver.process.pid) if os.path.realpath("/proc/%d/exe" % p) == BINARY][0]
        origin = start_ticks(host) * 1000.0 / HZ
        reader = web_processes(host)[-1]
        h.in_window("reader").run(trick)
        samples = []
        deadline = time.time() + 60
        while time.time() < deadline:
            s = status(reader)
            if s is None or (samples and s["VmRSS"] < samples[-1][1] - 64):
                break  # gone, or giving its memory back as it ends
            samples.append((boot_ms(), s["VmRSS"]))
            time.sleep(0.005)
        wait_for(lambda: ended_line(trace), 10)
        line = ended_line(trace)
        crossed = next((t for t, rss in samples if rss >= CEILING_MB), None)
        first = next((t, rss) for t, rss in samples if rss >= 400)
        before = [(t, rss) for t, rss in samples if t <= (crossed or samples[-1][0])]
        rate = (before[-1][1] - first[1]) / max((before[-1][0] - first[0]) / 1000, 1e-3)
        end_at = origin + line[0] if line else None
        return {"peak": max(rss for _, rss in samples), "watched": line[1] if line else None, "rate": rate,
                "reaction": (end_at - crossed) / 1000 if line and crossed else None}
    finally:
        if session:
            try:
                session.quit()
            except WebDriverError:
                pass  # the session went with the page's process
        driver.close()


def ended_line(trace):
    """(ms since the host started, resident MiB) of the watch's end of the reader page, or None."""
    try:
        with open(trace) as f:
            for line in f:
                if "page reader past its ceiling (" in line:
                    return float(line.split(" ", 1)[0]), int(line.rsplit("(", 1)[1].split()[0])
    except OSError:
        pass
    return None


def main():
    for name, trick in (("one task", READER_ONE_TASK), ("sliced", SLICED)):
        runs = []
        for run in range(RUNS):
            r = one_growth(name, trick, run)
            runs.append(r)
            print("%s run %d: grew %.0f MB/s; the watch read %s MiB as it ended it (%+d past the ceiling), peak "
                  "seen %.0f MB; ended %s after the resident size crossed the ceiling"
                  % (name, run + 1, r["rate"], r["watched"], (r["watched"] or 0) - CEILING_MB, r["peak"],
                     "%.3f s" % r["reaction"] if r["reaction"] is not None else "?"))
            sys.stdout.flush()
        worst = max(max(r["peak"], r["watched"] or 0) for r in runs)
        print("figure %s: worst resident %.0f MB (aim under %d), past the ceiling at most %+.0f MB, reaction median "
              "%.3f s, worst %.3f s (aim 0.2 s at 1,400 MB/s); yardstick: the ceiling %d MB"
              % (name, worst, AIM_MB, worst - CEILING_MB,
                 statistics.median(r["reaction"] or 0 for r in runs), max(r["reaction"] or 0 for r in runs),
                 CEILING_MB))


if __name__ == "__main__":
    main()
