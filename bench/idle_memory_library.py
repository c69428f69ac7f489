#!/usr/bin/env python3
# Idle memory with a library of every format beside an empty library, in the same run: the test build imports one
# book of about 1 MB per format (EPUB, MOBI, AZW3, FB2, TXT, PDF, CBZ) into a data root through WebKitWebDriver,
# then the executable is started RUNS times (default 3) on a fresh copy of that data root and on an empty one, the
# two alternating, and the proportional set size and private memory of the host, the library page, the waiting
# reader page and the network process are read 10 s after the start and again at SETTLE seconds (default 15).
# Prints each start's figures, then the medians of both libraries at both marks, the every-format library beside
# its aim (at most 250 MiB PSS) and the empty one as its yardstick. Called by idle_memory.sh, which gives it the
# display, the session bus and the two cores.
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from reader_open import seed_library  # noqa: E402
from reader_open_books import FORMATS, write_book  # noqa: E402
from smaps_by_mapping import descendants, print_largest, private_anonymous_kib, rollup_kib, started_at  # noqa: E402
from shell_e2e import end_web_processes  # noqa: E402
from webdriver import process_name  # noqa: E402

AIM_MIB = 250
EARLY_MARK_S = 10.0


def roles(host):
    """The app's processes by what they are: the library window's web process starts before the reader page's."""
    named = [("host", host)]
    others = descendants(host)
    web = sorted((p for p in others if process_name(p).startswith("WebKitWebProces")), key=started_at)
    for label, pid in zip(("library page", "waiting reader page"), web):
        named.append((label, pid))
    named.extend(("web process %d" % n, pid) for n, pid in enumerate(web[2:], 3))
    named.extend(("network process", p) for p in others if process_name(p).startswith("WebKitNetwork"))
    named.extend((process_name(p), p) for p in others
                 if p not in web and not process_name(p).startswith("WebKitNetwork"))
    return named


def reading(host):
    """{role: (PSS, private, anonymous)} in KiB for each process of the app now."""
    figures = {}
    for label, pid in roles(host):
        pss = rollup_kib(pid, ("Pss",))
        if pss:
            figures[label] = (pss, rollup_kib(pid, ("Private_Clean", "Private_Dirty")), private_anonymous_kib(pid))
            print_largest(pid, int(os.environ.get("MAPPINGS", "0")))
    return figures


def app_env(home):
    return dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
                XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"))


def one_start(binary, home, marks):
    """Starts the app on `home`; answers one reading per mark (seconds after the start)."""
    log = open(os.path.join(home, "app.log"), "wb")
    app = subprocess.Popen([binary], env=app_env(home), stdout=log, stderr=subprocess.STDOUT)
    start = time.monotonic()
    readings = []
    try:
        for mark in marks:
            time.sleep(max(0.0, start + mark - time.monotonic()))
            if app.poll() is not None:
                raise RuntimeError("the app ended early; see %s" % log.name)
            readings.append(reading(app.pid))
    finally:
        app.terminate()
        try:
            app.wait(20)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
        log.close()
        end_web_processes(home)
    return readings


def mib(kib):
    return kib / 1024


def print_start(title, marks, readings):
    print(title + " (PSS, private in MiB, at %s)" % " and ".join("%.0f s" % m for m in marks))
    labels = list(dict.fromkeys(label for r in readings for label in r))
    for label in labels + ["total"]:
        cells = []
        for r in readings:
            pss, private = (sum(v[0] for v in r.values()), sum(v[1] for v in r.values())) if label == "total" \
                else r.get(label, (0, 0, 0))[:2]
            cells.append("%8.1f %8.1f" % (mib(pss), mib(private)))
        print("  %-22s %s" % (label, "   ".join(cells)))


def median_of(readings, label, field):
    values = [sum(v[field] for v in r.values()) if label == "total" else r.get(label, (0, 0, 0))[field]
              for r in readings]
    return statistics.median(values) if values else 0


def summary(marks, empty, full):
    load = open("/proc/loadavg").read().split()[:3]
    for m, mark in enumerate(marks):
        e = [run[m] for run in empty]
        f = [run[m] for run in full]
        total = mib(median_of(f, "total", 0))
        print("%.0f s after the start, a library of every format: %.1f MiB PSS (aim: at most %d MiB, %s), %.1f MiB "
              "private, %.1f anonymous; the empty library (yardstick, same run): %.1f MiB PSS, %.1f private, %.1f "
              "anonymous" % (mark, total, AIM_MIB, "met" if total <= AIM_MIB else "NOT met",
                             mib(median_of(f, "total", 1)), mib(median_of(f, "total", 2)),
                             mib(median_of(e, "total", 0)), mib(median_of(e, "total", 1)),
                             mib(median_of(e, "total", 2))))
        for label in ("host", "library page", "waiting reader page", "network process"):
            print("  %-22s %8.1f MiB PSS %8.1f private   (empty library %8.1f PSS %8.1f private)"
                  % (label, mib(median_of(f, label, 0)), mib(median_of(f, label, 1)),
                     mib(median_of(e, label, 0)), mib(median_of(e, label, 1))))
    print("  medians of %d starts each (load %s)" % (len(full), " ".join(load)))


def main():
    binary = os.path.abspath(os.environ.get("BINARY", "build-test/host/brelm-reader"))
    settle = float(os.environ.get("SETTLE", "15"))
    runs = int(os.environ.get("RUNS", "3"))
    marks = sorted({EARLY_MARK_S, settle})
    root = tempfile.mkdtemp(prefix="brelm-idle-library-")
    try:
        picked = os.path.join(root, "picked")
        os.makedirs(picked)
        books = []
        for fmt in FORMATS:
            path, title, _ = write_book(picked, fmt, 1)
            books.append({"path": path, "title": title, "format": fmt})
        snapshot = os.path.join(root, "library")
        with open(os.path.join(root, "seed.log"), "wb") as log:
            seed_library(binary, books, snapshot, log)
        print("a library of %s (one book of about 1 MB each); CBR left out: no RAR writer on this machine"
              % ", ".join(FORMATS))
        empty_runs, full_runs = [], []
        for run in range(1, runs + 1):
            for name, runs_of in (("empty library", empty_runs), ("every format", full_runs)):
                home = os.path.join(root, "run%d-%s" % (run, name.split()[0]))
                if name == "every format":
                    shutil.copytree(snapshot, home, symlinks=True)
                else:
                    os.makedirs(home)
                readings = one_start(binary, home, marks)
                print_start("run %d, %s" % (run, name), marks, readings)
                runs_of.append(readings)
                shutil.rmtree(home, ignore_errors=True)
        summary(marks, empty_runs, full_runs)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
