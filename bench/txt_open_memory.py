#!/usr/bin/env python3
# A huge TXT book's content in the real app: the test build started through WebKitWebDriver on a fresh data root
# with one small TXT imported, whose managed file is then replaced by a novel of SIZE_MB (default 250) megabytes, in
# UTF-8 and then in GB18030; for each, the library page asks for "get_publication_content" as the reader page does,
# and the host's peak resident set is read from /proc before and after (the peak reset before the call). Printed: the
# rise of the host's peak beside the decoded text's size and the aim of about twice the text, the time of the call
# and the length the page received. Started by bench/txt_open_memory.sh, which provides the X server.
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from app_e2e import app_pids  # noqa: E402
from reader_e2e import status_bytes  # noqa: E402
from shell_e2e import Harness, app_session, wait_for  # noqa: E402
from webdriver import Driver, process_state  # noqa: E402

LINE = "The lantern by the river burned all evening while she read the letter again and again. "
CHINESE = "春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。灯下读书，窗外细雨，长夜将尽。"

FETCH = """
const t0 = performance.now();
const c = await window.__BRELM_HOST__.invoke('get_publication_content', {publicationId: args[0]});
return {length: (c.textContent || '').length, ms: performance.now() - t0};
"""


def novel(chars, sentence):
    chapter = "".join("Chapter %d\n\n%s\n" % (n, (sentence * 6 + "\n") * 40) for n in range(1, 50))
    return (chapter * (chars // len(chapter) + 1))[:chars]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--size-mb", type=int, default=250)
    args = ap.parse_args()
    home = tempfile.mkdtemp(prefix="brelm-txt-memory-")
    small = os.path.join(home, "novel.txt")
    with open(small, "w", encoding="utf-8") as f:
        f.write(novel(20000, LINE))
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               BRELM_TEST_DIALOG_ANSWER=json.dumps([small]))
    driver = Driver(env=env, log=open(os.path.join(home, "driver.log"), "wb"))
    session = None
    try:
        session = app_session(driver, os.path.abspath(args.binary))
        h = Harness(session, None, home)
        h.scan_windows(("main",), 60)
        h.invoke("main", "plugin:dialog|open", {"multiple": True})
        deadline = time.time() + 60
        while not h.invoke("main", "import_books", {"paths": [small]})["ok"] and time.time() < deadline:
            time.sleep(0.5)
        listed = h.invoke("main", "list_publications")["value"]
        publication = [p for p in listed if p["format"] == "TXT"][0]
        pids = app_pids(os.path.abspath(args.binary), home)
        host = [p for p in pids if (process_state(p) or (0,))[0] not in pids][0]
        size = args.size_mb * 1000 * 1000
        print("a TXT book's content through the real page (%s)" % os.popen("uptime").read().strip())
        for name, encoding, text in (("UTF-8", "utf-8", novel(size, LINE)),
                                     ("GB18030", "gb18030", novel(size // 2, CHINESE))):
            with open(publication["sourcePath"], "w", encoding=encoding) as f:
                f.write(text)
            text_bytes = len(text.encode("utf-8"))
            file_bytes = os.path.getsize(publication["sourcePath"])
            del text
            with open("/proc/%d/clear_refs" % host, "w") as f:
                f.write("5")
            before = status_bytes(host, "VmRSS")
            got = h.in_window("main").run_async(FETCH, publication["id"], timeout=600)
            rise = status_bytes(host, "VmHWM") - before
            print("  %-8s file %6.1f MB, text %6.1f MB in UTF-8: the host's peak rose %7.1f MB, %.2f times the text"
                  " (aim: about 2 times, %s); %.0f ms, %d characters received"
                  % (name, file_bytes / 1e6, text_bytes / 1e6, rise / 1e6, rise / text_bytes,
                     "met" if rise <= 2.25 * text_bytes else "NOT met", got["ms"], got["length"]))
            sys.stdout.flush()
    finally:
        if session:
            session.quit()
        driver.close()
        wait_for(lambda: not app_pids(os.path.abspath(args.binary), home), 30)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
