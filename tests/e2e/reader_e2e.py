#!/usr/bin/env python3
# End-to-end tests of reading books in the real app: generated FB2, MOBI, AZW3 and GB18030 TXT books imported through
# the dialog stand-in, each opened from the library on the engine's reader page (its text, not the placeholder), a
# page turned with a key, the reader closed and the book reopened at the same place; a screenshot of each.
import argparse
import json
import os
import struct
import sys
import tempfile
import time

from app_e2e import app_pids, invoke_when_ready, visible
from shell_e2e import check, run_suite, wait_for

SENTENCE = "The quick brown fox jumps over the lazy dog while the reader turns another page of the evening. "
CHINESE = "春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。"


def fb2_book(title):
    sections = "".join(
        '<section id="c%d"><title><p>Chapter %d</p></title>%s</section>'
        % (c, c, "".join("<p>%d.%d %s</p>" % (c, p, SENTENCE * 3) for p in range(40)))
        for c in range(1, 4))
    return ('<?xml version="1.0" encoding="UTF-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">'
            "<description><title-info><book-title>%s</book-title><lang>en</lang></title-info></description>"
            "<body>%s</body></FictionBook>" % (title, sections)).encode("utf-8")


def mobi_book(title):
    """A MOBI 6 book of uncompressed 4 KiB text records with a title in its EXTH header."""
    html = "<html><body>" + "".join(
        "<h2>Chapter %d</h2>%s<mbp:pagebreak/>" % (c, "".join("<p>%d.%d %s</p>" % (c, p, SENTENCE * 3)
                                                                 for p in range(40)))
        for c in range(1, 4)) + "</body></html>"
    text = html.encode("utf-8")
    records = [text[i:i + 4096] for i in range(0, len(text), 4096)]
    name = title.encode("utf-8")
    exth_entry = struct.pack(">II", 503, 8 + len(name)) + name
    exth = b"EXTH" + struct.pack(">II", 12 + len(exth_entry), 1) + exth_entry
    mobi = bytearray(264)
    mobi[0:4] = b"MOBI"
    struct.pack_into(">IIII", mobi, 4, 264, 2, 65001, 4242)
    struct.pack_into(">I", mobi, 20, 6)
    head = bytearray(16) + mobi
    struct.pack_into(">HHIHHH", head, 0, 1, 0, len(text), len(records), 4096, 0)
    for offset in (108, 112, 192, 244, 248, 252, 260):
        struct.pack_into(">I", head, offset, 0xFFFFFFFF)
    struct.pack_into(">I", head, 116, 0)
    struct.pack_into(">I", head, 128, 0x50)
    struct.pack_into(">II", head, 84, len(head) + len(exth), len(name))
    record0 = bytes(head) + exth + name + b"\0\0"
    all_records = [record0] + records
    pdb = bytearray(78)
    pdb[0:len(b"Generated")] = b"Generated"
    pdb[60:68] = b"BOOKMOBI"
    struct.pack_into(">H", pdb, 76, len(all_records))
    position = 78 + 8 * len(all_records) + 2
    entries = b""
    for i, record in enumerate(all_records):
        entries += struct.pack(">IBBH", position, 0, 0, i)
        position += len(record)
    return bytes(pdb) + entries + b"\0\0" + b"".join(all_records)


def txt_book():
    chapters = "".join("第%s章 春夜\n\n%s\n" % (n, "\n".join(CHINESE * 6 for _ in range(40))) for n in "一二三")
    return chapters.encode("gb18030")


BOOKS = [
    ("Fox Tales", "fox-tales.fb2", lambda: fb2_book("Fox Tales")),
    ("Mobi Nights", "mobi-nights.mobi", lambda: mobi_book("Mobi Nights")),
    # The engine opens a Kindle file from its MOBI 6 part when it has no KF8 part, as here.
    ("Kindle Days", "kindle-days.azw3", lambda: mobi_book("Kindle Days")),
    ("spring-night", "spring-night.txt", txt_book),
]

FIRST_VISIBLE_LINE = (
    "const s = document.querySelector('[data-narvok-viewport-scroller]'); if (!s) return null;"
    " const top = s.getBoundingClientRect().top;"
    " const lines = [...document.querySelectorAll('[data-narvok-line-index]')]"
    "   .filter(e => e.textContent.trim() && e.getBoundingClientRect().bottom > top + 1);"
    " lines.sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top"
    "   || a.getBoundingClientRect().left - b.getBoundingClientRect().left);"
    " return lines.length ? lines[0].textContent.trim() : null;")


def reader_ready(h):
    return h.in_window("reader").run(
        "const p = document.querySelector('.narvok-reader-page');"
        " return !!p && p.dataset.busy === 'false' && !document.querySelector('.reader-opening')"
        " && document.querySelectorAll('[data-narvok-line-index]').length > 0;")


def open_book(h, publication):
    opened = h.invoke("main", "open_reader_window", {"publicationId": publication["id"]})
    check(opened["ok"], "open %s: %r" % (publication["title"], opened))
    check(wait_for(lambda: visible(h, "reader") is True, 15), "the reader window shows %s" % publication["title"])
    check(wait_for(lambda: reader_ready(h), 20),
          "%s opens on the engine page: %r" % (publication["title"], h.in_window("reader").run(
              "return document.body.innerText.slice(0, 300);")))
    check(not h.in_window("reader").run("return !!document.querySelector('.reader-placeholder-page');"),
          "%s does not reach the placeholder page" % publication["title"])


def test_import_the_books(h):
    picked = h.invoke("main", "plugin:dialog|open", {"multiple": True})
    check(picked["ok"] and len(picked["value"]) == len(BOOKS), "the dialog stand-in picks the books: %r" % picked)
    imported = invoke_when_ready(h, "main", "import_books", {"paths": picked["value"]}, 30)
    check(imported["ok"], "import_books answers: %r" % imported)
    listed = h.invoke("main", "list_publications")
    check(listed["ok"] and len(listed["value"]) == len(BOOKS), "the library lists every book: %r" % listed)


def test_each_book_opens_turns_and_comes_back_to_its_place(h):
    listed = h.invoke("main", "list_publications")["value"]
    by_format = {p["format"]: p for p in listed}
    for fmt in ("FB2", "MOBI", "AZW3", "TXT"):
        check(fmt in by_format, "a %s book was imported: %r" % (fmt, sorted(by_format)))
        publication = by_format[fmt]
        open_book(h, publication)
        window = h.in_window("reader")
        first = window.run("return " + "(() => {" + FIRST_VISIBLE_LINE + "})();")
        check(first, "%s shows its text" % fmt)
        window.run("document.querySelector('.narvok-reader-host').click();"
                   "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'PageDown', bubbles: true}));")
        turned = lambda: window.run("return (() => {" + FIRST_VISIBLE_LINE + "})();")
        check(wait_for(lambda: turned() not in (None, first), 5), "PageDown turns the page of %s" % fmt)
        time.sleep(0.6)  # let the scroll settle before the place is read
        place = turned()
        window.screenshot(os.path.join(h.out_dir, "screenshot-reader-%s.png" % fmt.lower()))
        check(wait_for(lambda: json.dumps(h.invoke("main", "get_publication_content",
                                                   {"publicationId": publication["id"]})["value"]["progress"]
                                          or {}).find("anchorBlockId") >= 0, 10),
              "%s saved its reading position" % fmt)
        check(h.invoke("reader", "plugin:window|close")["ok"], "close the reader")
        check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")
        open_book(h, publication)
        check(wait_for(lambda: turned() == place, 10),
              "%s reopens at the same place: %r, was %r" % (fmt, turned(), place))
        check(h.invoke("reader", "plugin:window|close")["ok"], "close the reader again")
        check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden again")


TESTS = [test_import_the_books, test_each_book_opens_turns_and_comes_back_to_its_place]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="brelm-reader-e2e-")
    picked = os.path.join(home, "picked")
    os.makedirs(picked)
    paths = []
    for _title, name, make in BOOKS:
        path = os.path.join(picked, name)
        with open(path, "wb") as f:
            f.write(make())
        paths.append(path)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               BRELM_TEST_DIALOG_ANSWER=json.dumps(paths))
    binary = os.path.abspath(args.binary)

    def kill_left_over():
        for pid in app_pids(binary, home):
            os.kill(pid, 9)

    return run_suite(TESTS, binary, args.out, home, env, os.path.join(home, "share", "Brelm-Reader"),
                     "reader-driver.log", kill_left_over)


if __name__ == "__main__":
    sys.exit(main())
