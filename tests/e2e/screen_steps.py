# The steps the screen suites share: the seeded library (a book of each kind with a full-size cover, reading records,
# notes and a shelf), choosing a language and a theme on the settings page as a reader does, looking at a screen
# (the layout check and a screenshot), the dialogs an import asks, signing in against the loopback reader-account
# server, and the start of a suite with its data root, file-dialog stand-in, keyring and server.
import datetime
import json
import os
import shutil
import sqlite3
import struct
import tempfile
import time
import uuid
import zlib

from account_server import LoopbackServer, start_keyring
from app_e2e import invoke_when_ready, kill_app, press_setting
from epub_e2e import epub3
from look_e2e import write_comic
from pdf_e2e import pdf_file
from reader_e2e import CHINESE, fb2_book, write_bytes
from screen_check import SCREEN_CHECK
from screen_seed import seed_covers_and_reading
from shell_e2e import check, run_suite, suite_args, wait_for

LANGUAGES = [("zh-CN", "简体中文", "zh-hans"), ("zh-TW", "繁體中文", "zh-hant"), ("en-US", "English", "en")]
# The library window goes no smaller than its own minimum, 1024 × 720 (a size below it is not a screen a reader sees).
LIBRARY_SIZES = [(1366, 768), (1024, 720)]
# The reader window's own minimum is 900 × 640; its compact mode sizes itself (760 × 420).
READER_SIZES = [(1366, 768), (900, 640)]
SHELF = "晚读"
FAULTS = []  # (screen, faults) of every screen checked, reported together at the end
# How many publications have reading records: the details page lists every one, a removed book's too, as reading
# records are kept for good.
RECORDED = {"publications": 0}
# (screen, faults) of the dark add-books dialog and the dark reader window, whose dark looks are mended apart, and
# the lightness (0 black .. 1 white) of their grounds in the dark theme, by screen and element.
DARK_ELSEWHERE = []
DARK_GROUNDS = {}

# The lightness of the first ground with a colour at or above each shown element named, null for one not shown.
GROUNDS = """
const light = (css) => {
  const el = [...document.querySelectorAll(css)].find((e) => e.getClientRects().length);
  for (let e = el; e; e = e.parentElement) {
    const m = /rgba?\\(([^)]*)\\)/.exec(getComputedStyle(e).backgroundColor);
    if (!m) continue;
    const p = m[1].split(/[\\s,\\/]+/).filter(Boolean).map(Number);
    if (p.length > 3 && p[3] < 0.5) continue;
    return Math.round((0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255 * 100) / 100;
  }
  return null;
};
return Object.fromEntries(arguments[0].map((css) => [css, light(css)]));
"""


def write_txt(path):
    # A title and an author line before the first chapter, as many Chinese novels begin.
    text = "山河入梦\n作者：林晚舟\n\n" + "".join(
        "第%s章 春夜\n\n%s\n" % (n, "\n".join(CHINESE * 3 for _ in range(30))) for n in "一二")
    with open(path, "wb") as f:
        f.write(text.encode("utf-8"))


def write_png(path, width=640, height=400):
    """A picture of two bands of colour, as an avatar chosen from a photograph."""
    row = b"\x00" + b"".join(bytes((40 + x * 200 // width, 120, 180 - x * 120 // width)) for x in range(width))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def pick(h, answer):
    """What the next file dialog answers: a list of paths, or None (cancelled)."""
    with open(PICK["file"] + ".tmp", "w") as f:
        json.dump(answer, f)
    os.replace(PICK["file"] + ".tmp", PICK["file"])


# The stand-in's answer file, the five books, the avatar picture, the files of the import dialogs (a same-named
# FB2 and TXT), and the PDF read and removed before any sign-in with the file of its name the history dialog meets.
PICK = {"file": None, "books": None, "avatar": None, "other": None, "other_txt": None, "history": None,
        "history_again": None}
BOOKS = [("spring-fox.epub", epub3), ("fox-tales.fb2", write_bytes(lambda: fb2_book("Fox Tales"))),
         ("shan-he.txt", write_txt), ("river.pdf", write_bytes(lambda: pdf_file(3, "River"))),
         ("Harbour", write_comic)]


# Resolves once the window's page has come to rest after a step: its frames drawn, no finite animation or transition
# running (an endless one, such as a progress bar's, is part of the screen), every picture and face loaded, and its
# markup (and that of the frames it may read) unchanged over a quiet stretch in which an answer from the host would
# have landed; at most `bound` seconds, after which the screen is looked at as it stands.
SETTLED = """
const [quietMs, boundMs] = arguments;
const until = performance.now() + boundMs;
const frame = () => new Promise((done) => { requestAnimationFrame(() => done()); setTimeout(done, 100); });
const documents = () => [document, ...[...document.querySelectorAll('iframe')].map((f) => {
  try { return f.contentDocument; } catch (e) { return null; }
}).filter(Boolean)];
let changed = performance.now();
// Only what can change the screen counts: an attribute or text set again to the value it had changes nothing, and
// neither does a change inside an element that is not drawn in its window (a measuring box, a frame's hidden page)
// or the screenshot's own flickering pixel.
const same = (r) => r.type === 'attributes' ? r.target.getAttribute(r.attributeName) === r.oldValue
  : r.type === 'characterData' && r.target.data === r.oldValue;
const nudge = (node) => node.nodeType === 1 && node.closest('[data-screenshot-nudge]') !== null;
const drawn = (node) => {
  const el = node.nodeType === 1 ? node : node.parentElement;
  if (!el || !el.isConnected || nudge(el)) return false;
  const view = el.ownerDocument.defaultView;
  const box = el.getBoundingClientRect();
  return el.getClientRects().length > 0 && box.bottom > 0 && box.right > 0 && box.top < view.innerHeight
    && box.left < view.innerWidth && view.getComputedStyle(el).visibility !== 'hidden';
};
const counts = (r) => !same(r) && drawn(r.target)
  && !(r.type === 'childList' && [...r.addedNodes, ...r.removedNodes].every(nudge));
const watch = new MutationObserver((records) => {
  if (records.some(counts)) changed = performance.now();
});
const watched = new Set();
const busy = () => documents().some((d) => {
  if (!watched.has(d)) {
    watched.add(d);
    watch.observe(d, {subtree: true, childList: true, attributes: true, characterData: true,
      attributeOldValue: true, characterDataOldValue: true});
  }
  return (d.fonts && d.fonts.status !== 'loaded')
    || [...d.images].some((i) => !i.complete)
    || d.getAnimations().some((a) => a.playState === 'running'
         && a.effect && a.effect.getComputedTiming().endTime !== Infinity);
});
try {
  for (;;) {
    await frame();
    await frame();
    const moving = busy();
    if (performance.now() > until) return false;
    if (!moving && performance.now() - changed >= quietMs) return true;
  }
} finally {
  watch.disconnect();
}
"""


def settle(h, label, quiet=0.15, bound=3.0):
    """Waits until the window's page has come to rest (SETTLED); false when it was still moving at `bound`."""
    rested = h.in_window(label).run_async(SETTLED, int(quiet * 1000), int(bound * 1000), timeout=bound + 10)
    if not rested:
        print("   the %s window was still changing after %.0f s" % (label, bound))
    return rested


def shot(h, label, name):
    path = os.path.join(h.out_dir, "screenshot-screens-%s.png" % name)
    h.in_window(label).screenshot(path)


def look(h, label, name, noted=None):
    """Checks the window's page as it stands and keeps its picture; a fault is noted (in FAULTS, or the list
    `noted`), not raised, so that every screen is seen in one run."""
    settle(h, label)
    faults = h.in_window(label).run(SCREEN_CHECK)
    shot(h, label, name)
    if faults:
        (FAULTS if noted is None else noted).append((name, faults))
        print("   %s: %d faults" % (name, len(faults)))
        for fault in faults:
            print("      " + fault)


def set_size(h, label, width, height):
    h.invoke(label, "plugin:window|set_size", {"width": width, "height": height})
    size = lambda: h.invoke(label, "plugin:window|inner_size")["value"]  # noqa: E731
    check(wait_for(lambda: size() == {"width": width, "height": height}, 5),
          "the %s window takes the size %d × %d: %r" % (label, width, height, size()))
    settle(h, label)


def rail(h, page):
    """Opens a page of the library window's rail: "account", "notes", "statistics", "details" or "settings"."""
    order = ["account", "notes", "statistics", "details", "settings"]
    h.in_window("main").run("document.querySelectorAll('.rail-utilities > button.rail-entry')[arguments[0]].click();",
                            order.index(page))
    settle(h, "main")


def library(h, kind=0):
    h.in_window("main").run("document.querySelectorAll('.app-rail .rail-entry')[arguments[0]].click();", kind)
    check(wait_for(lambda: h.in_window("main").run("return document.querySelectorAll('.book-card').length > 0;"), 10),
          "the library shows its cards")


def choose_language(h, language, name):
    rail(h, "settings")
    press_setting(h, name, name, "return document.documentElement.lang;", language)


def publications(h):
    return {p["format"]: p for p in h.invoke("main", "list_publications")["value"]}


def choose_theme(h, name, theme):
    """Chooses the application theme on the settings page, as a reader does; the reader window follows."""
    rail(h, "settings")
    press_setting(h, name, "the %s theme" % theme, "return document.documentElement.dataset.theme;", theme)



def open_by_click(h, opener, shown, what):
    main = h.in_window("main")
    main.run("document.querySelector(arguments[0]).click();", opener)
    check(wait_for(lambda: main.run("return !!document.querySelector(arguments[0]);", shown), 5),
          "the %s opens" % what)


def closed_by_click(h, closer, shown, what):
    main = h.in_window("main")
    main.run("document.querySelector(arguments[0]).click();", closer)
    check(wait_for(lambda: not main.run("return !!document.querySelector(arguments[0]);", shown), 5),
          "the %s closes" % what)



# names above them, the colour radios out of sight behind their dots.
NOTE_EDITOR = """
const form = document.querySelector('.reader-note-dialog');
if (!form) return null;
const r = (el) => el.getBoundingClientRect();
const title = r(form.querySelector('h2')), close = r(form.querySelector('.dialog-close'));
const area = form.querySelector('textarea');
const name = r(area.parentElement.querySelector('span')), field = r(area), frame = r(form);
const radios = [...form.querySelectorAll('input[type="radio"]')];
return {
  closeBesideTitle: close.left >= title.right - 1 && close.top < title.bottom && close.bottom > title.top,
  closeSmall: close.width <= 48,
  fieldWide: field.width >= 0.8 * (frame.width - 40),
  nameAbove: name.bottom <= field.top + 1,
  overWindow: getComputedStyle(form.parentElement).position === 'fixed',
  radiosOutOfSight: radios.length > 0 && radios.every((e) => parseFloat(getComputedStyle(e).opacity) < 0.05),
  dots: form.querySelectorAll('.annotation-dot').length === radios.length,
};
"""


def note_editor_open(h, label, name, noted=None):
    """Checks the open note editor's frame and the screen, then closes it with its close button."""
    window = h.in_window(label)
    check(wait_for(lambda: window.run("return !!document.querySelector('.reader-note-dialog textarea');"), 5),
          "the note editor opens (%s)" % name)
    look(h, label, name, noted)
    frame = window.run(NOTE_EDITOR)
    check(frame and all(frame.values()), "the note editor takes the shared dialog frame (%s): %r" % (name, frame))
    window.run("document.querySelector('.reader-note-dialog .dialog-close').click();")
    check(wait_for(lambda: not window.run("return !!document.querySelector('.reader-note-dialog');"), 5),
          "the note editor closes (%s)" % name)



def test_import_and_prepare(h):
    picked = h.invoke("main", "plugin:dialog|open", {"multiple": True})
    check(picked["ok"] and len(picked["value"]) == len(BOOKS), "the dialog stand-in picks the books: %r" % picked)
    books = [p for p in picked["value"] if not p.endswith("Harbour")]
    check(invoke_when_ready(h, "main", "import_books", {"paths": books}, 30)["ok"], "books imported")
    comic = [p for p in picked["value"] if p.endswith("Harbour")]
    check(invoke_when_ready(h, "main", "import_comic_directories", {"paths": comic}, 30)["ok"], "comic imported")
    by_format = publications(h)
    check(sorted(by_format) == ["DIR", "EPUB", "FB2", "PDF", "TXT"], "every format is listed: %r" % sorted(by_format))
    shelf = h.invoke("main", "create_shelf", {"name": SHELF, "publicationType": "ebook", "icon": "books",
                                              "color": "#5F8F7F"})
    check(shelf["ok"], "a shelf is made: %r" % shelf)
    for fmt in ("EPUB", "FB2"):
        check(h.invoke("main", "add_publication_to_shelf", {"publicationId": by_format[fmt]["id"],
                                                            "shelfId": shelf["value"]["id"]})["ok"], "shelved")
    for n, (kind, quote) in enumerate((("highlight", "the river runs on"), ("note", "Line 3 of page 2"))):
        pdf = by_format["PDF"]
        saved = h.invoke("main", "save_reader_note", {"input": {
            "id": str(uuid.uuid4()), "publicationId": pdf["id"], "publicationType": "ebook", "format": "PDF",
            "publicationTitle": pdf["title"], "publicationAuthor": "", "annotationKind": kind,
            "targetKind": "text", "locatorJson": json.dumps({"kind": "pdf", "pageIndex": n}), "quoteText": quote,
            "noteText": "夜读的笔记" if kind == "note" else "", "tags": ["夜读"], "color": "yellow"}})
        check(saved["ok"], "a %s is stored: %r" % (kind, saved))
    seed_covers_and_reading(h, by_format)
    RECORDED["publications"] = len(by_format)
    check(h.invoke("main", "e2e_broadcast", {"event": "reader-sync-changed", "payload": None})["ok"], "broadcast")
    library(h)


def test_sign_in(h):
    signed = invoke_when_ready(h, "main", "reader_login", {"input": {"userName": "reader", "password": "pw"}}, 30)
    check(signed["ok"], "reader_login against the loopback server: %r" % signed)
    # The page before the reload keeps a mark, so the wait below sees only the page loaded again.
    h.in_window("main").run("window.__beforeReload = true; location.reload();")
    check(wait_for(lambda: h.in_window("main").run(
        "return !window.__beforeReload && !!document.querySelector('.rail-avatar')"
        " && !document.querySelector('.startup-splash');"), 20),
        "the library window comes back signed in")
    seed_conflicts(h)


def first_sync_confirmed(db):
    row = db.execute("SELECT c.bootstrap_version FROM reader_sync_cursor c JOIN reader_account_cache a"
                     " ON a.account_id = c.account_id AND a.is_active = 1").fetchone()
    return bool(row and row[0])


def seed_conflicts(h):
    """Two conflicts only the reader can settle, as a sync leaves them: a book whose file name meets another's in
    the cloud, and a change of a kind this version does not know. They are planted once the first sync after the
    sign-in is confirmed, as a later sync leaves them: the confirmation settles every file-name conflict still open
    (a busy run confirmed it after the planting, and the sync detail listed one conflict)."""
    db = sqlite3.connect(os.path.join(h.data_root, "reader.sqlite3"), timeout=10)
    try:
        check(wait_for(lambda: first_sync_confirmed(db), 60), "the first sync after the sign-in is confirmed")
        with db:
            account = db.execute("SELECT account_id FROM reader_account_cache WHERE is_active = 1").fetchone()
            check(account, "the signed-in account is kept")
            for entity, kind in (("PUBLICATION", "FILENAME_CONFLICT"), ("READING_GOAL", "REMOTE_CHANGED")):
                db.execute("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id,"
                           " conflict_kind, local_json, remote_json, status, created_at)"
                           " VALUES (?, ?, ?, ?, ?, '{}', '{}', 'PENDING', '2026-03-02T08:00:00Z')",
                           (str(uuid.uuid4()), account[0], entity, str(uuid.uuid4()), kind))
    finally:
        db.close()
    check(h.invoke("main", "e2e_broadcast", {"event": "reader-sync-changed", "payload": None})["ok"], "broadcast")



def import_dialog(h, paths, dialog, name, inspect=None):
    """Adds `paths` from the add-books dialog's local pane, checks the decision dialog the import asks (its frame
    through `inspect`, then its screen), and cancels it."""
    main = h.in_window("main")
    pick(h, paths)
    try:
        library(h)
        open_by_click(h, ".library-add", ".add-publication-dialog", "add-books dialog")
        main.run("document.querySelector('.add-publication-modes button[data-mode=\"local\"]').click();")
        main.run("document.querySelector('.local-import-pane button').click();")
        check(wait_for(lambda: main.run("return !!document.querySelector(arguments[0]);", dialog), 20),
              "the import asks in its %s dialog" % name)
        if inspect:
            inspect(h, name)
        look(h, "main", name)
        closed_by_click(h, dialog + " .dialog-close", dialog, "%s dialog" % name)
        check(wait_for(lambda: not main.run("return !!document.querySelector('.library-import-busy');"), 10),
              "the cancelled batch ends")
        # The add-books dialog gives way to the batch it starts.
        if main.run("return !!document.querySelector('.add-publication-dialog');"):
            closed_by_click(h, ".add-publication-header > .icon-button", ".add-publication-dialog",
                            "add-books dialog")
    finally:
        pick(h, PICK["books"])


def close_ends_title_row(h, name):
    frame = h.in_window("main").run(
        "const r = (css) => document.querySelector(css).getBoundingClientRect();"
        " return [r('.filename-conflict-header .dialog-close').right, r('.filename-conflict-dialog').right];")
    check(frame[1] - frame[0] <= 40, "the close button ends the dialog's title row (%s): %r" % (name, frame))


def same_name_dialogs(h, tag, sizes=LIBRARY_SIZES):
    """The dialog an import asks about a book of the same file name: one in the library, and one removed while
    signed in, whose copy the cloud keeps (it offers the cloud's file)."""
    for width, height in sizes:
        set_size(h, "main", width, height)
        size = "%dx%d" % (width, height)
        import_dialog(h, [PICK["other"]], ".filename-conflict-dialog", "filename-conflict-%s-%s" % (tag, size),
                      close_ends_title_row)
        import_dialog(h, [PICK["other_txt"]], ".filename-conflict-dialog",
                      "filename-conflict-cloud-%s-%s" % (tag, size), close_ends_title_row)


def remove_txt_signed_in(h):
    txt = publications(h)["TXT"]
    check(h.invoke("main", "remove_publication", {"publicationId": txt["id"]})["ok"], "the TXT book is removed")


# The removed PDF's reading: minutes on days before today, and a position on its second page.
HISTORY_READING = ((3, 25), (1, 22))


def test_remove_a_read_book_signed_out(h):
    """A PDF read on two days and left on its second page, removed (its reading data stay) while no account is
    signed in: its history belongs to no account and has no cloud copy, so a file of its name with other content
    asks the history dialog, never the same-name one. Imported, read and removed through the app's commands."""
    pick(h, [PICK["history"]])
    try:
        picked = h.invoke("main", "plugin:dialog|open", {"multiple": True})
    finally:
        pick(h, PICK["books"])
    check(picked["ok"] and picked["value"] == [PICK["history"]], "the stand-in picks the PDF: %r" % picked)
    imported = invoke_when_ready(h, "main", "import_books", {"paths": picked["value"]}, 30)
    check(imported["ok"] and [r["status"] for r in imported["value"]] == ["imported"],
          "the PDF is imported: %r" % imported)
    book = imported["value"][0]["publication"]
    saved = h.invoke("main", "save_reading_progress", {"input": {
        "publicationId": book["id"], "locatorJson": json.dumps({"kind": "pdf", "pageIndex": 1}),
        "progression": 0.5}})
    check(saved["ok"], "its position is kept: %r" % saved)
    today = datetime.date.today()
    for days_ago, minutes in HISTORY_READING:
        recorded = h.invoke("main", "record_reading_time", {"input": {
            "publicationId": book["id"], "seconds": minutes * 60, "startSession": True,
            "activityDate": (today - datetime.timedelta(days=days_ago)).isoformat()}})
        check(recorded["ok"], "its reading time is recorded: %r" % recorded)
    check(h.invoke("main", "remove_publication", {"publicationId": book["id"]})["ok"], "the PDF is removed")
    check(book["id"] not in [p["id"] for p in h.invoke("main", "list_publications")["value"]],
          "the removed PDF leaves the library")
    RECORDED["publications"] += 1


# The history dialog's entries (their texts, the number of choices each offers and the one chosen) and how far its
# close button stands from the dialog's right edge.
HISTORY_ENTRIES = """
const dialog = document.querySelector('.import-history-dialog');
const r = (el) => el.getBoundingClientRect();
const entries = [...dialog.querySelectorAll('.import-history-entry')];
return {texts: entries.map((li) => li.querySelector('.import-history-texts').innerText),
        choices: entries.map((li) => li.querySelectorAll('option').length),
        chosen: entries.map((li) => li.querySelector('select').value),
        closeGap: r(dialog).right - r(dialog.querySelector('.import-history-header .dialog-close')).right};
"""


def history_entry_names_the_book(h, name):
    entries = h.in_window("main").run(HISTORY_ENTRIES)
    minutes = sum(m for _, m in HISTORY_READING)
    text = " ".join(entries["texts"])
    check(len(entries["texts"]) == 1 and os.path.basename(PICK["history_again"]) in text
          and "有阅读进度" in text and str(minutes) in text,
          "the history dialog names the removed book, its position and its %d minutes (%s): %r"
          % (minutes, name, entries))
    check(entries["choices"] == [3] and entries["chosen"] == ["MERGE"],
          "it offers the three choices, restoring first (%s): %r" % (name, entries))
    check(entries["closeGap"] <= 40, "the close button ends the dialog's title row (%s): %r" % (name, entries))


def history_dialog(h, tag, sizes=LIBRARY_SIZES):
    """The dialog an import asks when a file takes the name of a removed book whose reading data stay."""
    for width, height in sizes:
        set_size(h, "main", width, height)
        import_dialog(h, [PICK["history_again"]], ".import-history-dialog",
                      "import-history-%s-%dx%d" % (tag, width, height), history_entry_names_the_book)


def test_every_screen_passed_its_check(h):
    check(not FAULTS, "%d screens show faults: %s" % (len(FAULTS), "; ".join(
        "%s: %s" % (name, faults[0]) for name, faults in FAULTS[:12])))




def run_screens(tests, name, account=True):
    """Writes the books and pictures the suite picks, starts a keyring and the loopback reader-account server when
    the suite signs in (`account`), and runs `tests` against one start of the app."""
    args = suite_args()
    home = tempfile.mkdtemp(prefix="brelm-%s-e2e-" % name)
    server_dir = tempfile.mkdtemp(prefix="brelm-%s-e2e-server-" % name)
    picked = os.path.join(home, "picked")
    os.makedirs(picked)
    paths = []
    for book, write in BOOKS:
        paths.append(os.path.join(picked, book))
        write(paths[-1])
    elsewhere, removed = os.path.join(home, "elsewhere"), os.path.join(home, "removed")
    PICK.update(file=os.path.join(home, "dialog-answer.json"), books=paths, avatar=os.path.join(home, "face.png"),
                other=os.path.join(elsewhere, "fox-tales.fb2"), other_txt=os.path.join(elsewhere, "shan-he.txt"),
                history=os.path.join(removed, "night-river.pdf"),
                history_again=os.path.join(elsewhere, "night-river.pdf"))
    write_png(PICK["avatar"])
    os.makedirs(elsewhere)
    os.makedirs(removed)
    write_bytes(lambda: fb2_book("Fox Tales, Second Edition"))(PICK["other"])
    write_bytes(lambda: ("山河入梦（修订本）\n\n" + CHINESE * 40).encode("utf-8"))(PICK["other_txt"])
    write_bytes(lambda: pdf_file(4, "Night River"))(PICK["history"])
    write_bytes(lambda: pdf_file(5, "Night River, Revised"))(PICK["history_again"])
    pick(None, paths)
    server = keyring = None
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"), NO_PROXY="127.0.0.1",
               no_proxy="127.0.0.1", BRELM_TEST_DIALOG_ANSWER_FILE=PICK["file"])
    if account:
        try:
            server = LoopbackServer(server_dir)
        except Exception as e:  # noqa: BLE001 - without the server the signed-in screens cannot be reached
            print("FAIL starting the loopback server: %s" % e)
            print("0 passed, %d failed" % len(tests))
            return 1
        env.update(BRELM_TEST_READER_API_BASE_URL=server.base, BRELM_TEST_READER_API_CA_FILE=server.cert)
        keyring = start_keyring(home)
    binary = os.path.abspath(args.binary)

    def kill_left_over():
        kill_app(binary, home)
        if keyring:
            keyring.terminate()
            keyring.wait(10)
        if server:
            server.close()
        shutil.rmtree(server_dir, ignore_errors=True)

    return run_suite(tests, binary, args.out, home, env, os.path.join(home, "share", "Brelm-Reader"),
                     "%s-driver.log" % name, kill_left_over)
