#!/usr/bin/env python3
# Idle memory with one book open, and the web processes' growth over reader open/close cycles: the test build started
# by WebKitWebDriver on its own data root, a small EPUB imported through the dialog stand-in and opened in the reader
# window; after SETTLE seconds the proportional set size of the app and each of its helpers is printed. With CYCLES
# (default 0) the book is then closed and opened that many times and the library window's web process is measured
# again. With TXT_MB=N (default 0) a TXT book of N MB is then imported and opened through "get_publication_content"
# from the library window, and the host's peak resident set before and after the call is printed. Called by
# idle_memory.sh, which gives it the display and the session bus.
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from reader_process_e2e import epub, small_chapter  # noqa: E402
from shell_e2e import Harness, app_session, wait_for  # noqa: E402
from webdriver import Driver  # noqa: E402


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    found = []
    for child in map(int, out):
        found.append(child)
        found.extend(descendants(child))
    return found


def name(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")[:28]
    except OSError:
        return "?"


def is_web_process(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().startswith("WebKitWebProces")
    except OSError:
        return False


def report(title, app):
    total = 0
    print(title)
    for pid in [app] + descendants(app):
        kib = pss_kib(pid)
        if not kib:
            continue
        print("  %-28s %8.1f MiB" % (name(pid), kib / 1024))
        total += kib
    print("  %-28s %8.1f MiB" % ("total", total / 1024))
    return total


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure_large_txt(h, host, home, megabytes):
    path = os.path.join(home, "picked", "large.txt")
    line = ("第%d行 这是一本很长的小说，夜色里读者又翻过一页。" * 4 + "\n").encode("utf-8")
    with open(path, "wb") as f:
        written, n = 0, 0
        while written < megabytes * 1_000_000:
            chunk = b"".join(line.replace(b"%d", str(n + i).encode()) for i in range(1000))
            f.write(chunk)
            written += len(chunk)
            n += 1000
    h.in_window("main").run_async("await window.__BRELM_HOST__.invoke('import_books', {paths: [args[0]]});"
                                  " return true;", path, timeout=300)
    listed = h.invoke("main", "list_publications")["value"]
    book = [p for p in listed if p["format"] == "TXT"][0]
    before = peak_kib(host)
    rss = 0
    with open("/proc/%d/status" % host) as f:
        rss = int([x for x in f if x.startswith("VmRSS:")][0].split()[1])
    kind = h.in_window("main").run_async(
        "const v = await window.__BRELM_HOST__.invoke('get_publication_content', {publicationId: args[0]});"
        " return typeof v;", book["id"], timeout=300)
    after = peak_kib(host)
    print("get_publication_content of a %d MB TXT (%s): host resident %.0f MiB before, peak %.0f MiB before and"
          " %.0f MiB after" % (megabytes, kind, rss / 1024, before / 1024, after / 1024))


def main():
    binary = os.path.abspath(os.environ.get("BINARY", "build-test/host/brelm-reader"))
    settle = float(os.environ.get("SETTLE", "10"))
    cycles = int(os.environ.get("CYCLES", "0"))
    home = tempfile.mkdtemp(prefix="brelm-idle-book-")
    book = os.path.join(home, "picked", "book.epub")
    os.makedirs(os.path.dirname(book))
    with open(book, "wb") as f:
        f.write(epub("Idle", small_chapter()))
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               BRELM_TEST_DIALOG_ANSWER=json.dumps([book]))
    log = open(os.path.join(home, "driver.log"), "wb")
    driver = Driver(env=env, log=log)
    session = None
    try:
        session = app_session(driver, binary)
        h = Harness(session, None, home)
        h.scan_windows(("main",))
        app = driver.process.pid
        hosts = [p for p in descendants(app) if os.path.realpath("/proc/%d/exe" % p) == binary]
        host = hosts[0]
        time.sleep(settle)
        report("no book open:", host)
        picked = h.invoke("main", "plugin:dialog|open", {"multiple": True})["value"]
        deadline = time.time() + 30
        while not h.invoke("main", "import_books", {"paths": picked})["ok"] and time.time() < deadline:
            time.sleep(0.5)
        publication = h.invoke("main", "list_publications")["value"][0]
        visible = lambda: h.invoke("main", "plugin:window|is_visible", {"label": "reader"})["value"]  # noqa: E731

        def open_book():
            h.invoke("main", "open_reader_window", {"publicationId": publication["id"]})
            wait_for(visible, 30)
            wait_for(lambda: h.in_window("reader").run("return !document.querySelector('.reader-opening');"), 30)

        open_book()
        time.sleep(settle)
        report("one book open:", host)
        if cycles:
            # The library window's web process is the first one started; the reader's is replaced at every open.
            library = min(p for p in descendants(host) if is_web_process(p))
            before = pss_kib(library)
            for _ in range(cycles):
                h.invoke("main", "plugin:window|close", {"label": "reader"})
                wait_for(lambda: not visible(), 10)
                open_book()
            h.invoke("main", "plugin:window|close", {"label": "reader"})
            time.sleep(settle)
            after = pss_kib(library)
            report("after %d open/close cycles, book closed:" % cycles, host)
            print("the library window's web process: %.1f MiB before the cycles, %.1f MiB after"
                  % (before / 1024, after / 1024))
        txt_mb = int(os.environ.get("TXT_MB", "0"))
        if txt_mb:
            measure_large_txt(h, host, home, txt_mb)
    finally:
        if session:
            session.quit()
        driver.close()
        log.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
