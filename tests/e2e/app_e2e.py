#!/usr/bin/env python3
# End-to-end tests of the application as a user meets it: the real executable (test build) with its start-up
# sequence, real commands through the page bridge, the comic import dialog with the test build's dialog stand-in,
# a comic turned by real X clicks and keys, the reader window's close, close-to-tray, the single running copy and
# quitting after the windows saved.
import json
import os
import subprocess
import sys
import tempfile
import time

import xinput
from shell_e2e import check, end_web_processes, holds_within, open_by_click, pids_on_home, run_suite, suite_args, \
    tiny_png, wait_for


def invoke_when_ready(h, label, command, args=None, seconds=10):
    # The page may call before start-up has registered the state; the answer then says so and a retry succeeds.
    deadline = time.time() + seconds
    while True:
        answer = h.invoke(label, command, args)
        if answer["ok"] or "state not managed" not in json.dumps(answer, ensure_ascii=False) or time.time() > deadline:
            return answer
        time.sleep(0.2)


def visible(h, label):
    # Asked in the library window: its page runs for the whole process (the reader's may be replaced by a fresh one).
    return h.invoke("main", "plugin:window|is_visible", {"label": label})["value"]


def test_real_commands_through_the_bridge(h):
    platform = invoke_when_ready(h, "main", "get_app_platform")
    check(platform["ok"], "get_app_platform answers: %r" % platform)
    check("Linux" in json.dumps(platform["value"]), "the real operating system is reported: %r" % platform)
    tray = invoke_when_ready(h, "main", "get_close_to_tray")
    check(tray == {"ok": True, "value": True}, "close-to-tray is on by default: %r" % tray)
    missing = h.invoke("main", "get_publication_content", {"publicationId": "nope"})
    check(not missing["ok"], "an unknown publication is refused: %r" % missing)


def test_comic_import_dialog_previews_and_imports_a_picked_folder(h):
    s = h.in_window("main")
    # The library window renders its page once its first listing has answered.
    open_by_click(s, '[data-testid="import-comics"]', '[data-testid="comic-import-folders"]',
                  "the library window shows its import entry", "the comic import dialog opens")
    s.run("document.querySelector('[data-testid=\"comic-import-folders\"]').click();")
    want = "Comic · 2 页"
    check(wait_for(lambda: want in (s.run("return Array.from(document.querySelectorAll('.comic-import-preview li'))"
                                          ".map(li => li.textContent).join('|');") or ""), 10),
          "the picked folder is previewed with its pages")
    h.screenshot("main", "screenshot-comic-import.png")
    s.run("document.querySelector('[data-testid=\"comic-import-confirm\"]').click();")
    # The library window shows the import's summary as a toast (the bare frame as a status line).
    check(wait_for(lambda: "已导入 1 项" in (s.run("return Array.from(document.querySelectorAll("
                                                  "'[data-testid=\"toast\"], [data-testid=\"import-summary\"]'))"
                                                  ".map(e => e.textContent).join('|');") or ""), 20),
          "the import reports one comic imported")
    listed = h.invoke("main", "list_publications")
    check(listed["ok"] and len(listed["value"]) == 1 and listed["value"][0]["kind"] == "comic",
          "the library lists the imported comic: %r" % listed)


def test_opening_a_book_shows_the_reader_window_once_its_page_is_ready(h):
    listed = h.invoke("main", "list_publications")
    check(listed["ok"] and listed["value"], "a publication to open: %r" % listed)
    publication = listed["value"][0]
    check(visible(h, "reader") is False, "the reader window starts hidden")
    opened = h.invoke("main", "open_reader_window", {"publicationId": publication["id"]})
    check(opened == {"ok": True, "value": None}, "open_reader_window answers: %r" % opened)
    # The host only announces; the reader page shows its window itself once its opening screen is painted.
    check(wait_for(lambda: visible(h, "reader") is True, 10), "the reader window was shown by its page")
    check(h.invoke("main", "current_reader_publication_id") == {"ok": True, "value": publication["id"]},
          "the host knows which publication the reader shows")
    text = lambda: h.in_window("reader").run("return document.body.innerText;") or ""
    check(wait_for(lambda: publication["title"] in text(), 10), "the reader shows the book's title: %r" % text())
    check(wait_for(lambda: h.in_window("reader").run("return !document.querySelector('.reader-opening');"), 10),
          "the opening screen gives way to the book's page")
    # The page fills the window body: its first image is loaded and drawn at a real size.
    shown = lambda: h.in_window("reader").run(
        "const i = document.images[0]; if (!i) return false; const b = i.getBoundingClientRect();"
        " return i.complete && i.naturalWidth > 0 && b.width > 0 && b.height > 0;")
    check(wait_for(shown, 10), "the comic's first page is drawn in the reader window")
    h.screenshot("reader", "screenshot-reader-open.png")


# A reader page's toolbar band at the page's own width, at a width where its controls wrap, and back: the band holds
# its controls (no more than its padding below them) and the reading area begins right under it. The web view's grid
# kept a toolbar row's first height when the toolbar later wrapped or unwrapped, which is how a first screen could
# show the toolbar three rows tall over one row of controls.
TOOLBAR_AT_WIDTHS = """
const [width, barAt, areaAt] = args;
const stage = document.querySelector('.reader-content-stage');
const bar = document.querySelector(barAt);
const area = document.querySelector(areaAt);
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const measure = () => {
  const band = bar.getBoundingClientRect();
  const controls = Array.from(bar.children).map((c) => c.getBoundingClientRect()).filter((r) => r.height > 0);
  return {height: Math.round(band.height), rows: new Set(controls.map((r) => Math.round(r.top + r.height / 2))).size,
          slack: Math.round(band.bottom - Math.max(...controls.map((r) => r.bottom))),
          gap: Math.round(area.getBoundingClientRect().top - band.bottom)};
};
const seen = {wide: measure()};
stage.style.right = 'auto';
stage.style.width = width + 'px';
await frames();
seen.narrow = measure();
stage.style.right = '';
stage.style.width = '';
await frames();
seen.back = measure();
return seen;
"""

BAND_EPUB = "Band Book.epub"
BAND_PDF = "Band Pages.pdf"

# Each page as it is opened (the comic is already open), its toolbar and its reading area. 440 px wraps each toolbar.
TOOLBAR_PAGES = [
    ("comic", None, ".comic-toolbar", ".comic-spread, .comic-strip"),
    ("EPUB", BAND_EPUB, ".epub-reader > .ebook-toolbar", ".epub-reader .reading-workspace"),
    ("PDF", BAND_PDF, ".pdf-reader-page > .ebook-toolbar", ".pdf-reader-page .reading-workspace"),
]


def write_band_books(folder):
    # Loaded here, not at the top: these suites load this one for its helpers.
    from epub_e2e import epub3
    from pdf_e2e import pdf_file
    epub3(os.path.join(folder, BAND_EPUB))
    with open(os.path.join(folder, BAND_PDF), "wb") as f:
        f.write(pdf_file(3, "Band"))


def settled_page(page_at):
    return lambda h: h.in_window("reader").run(
        "const p = document.querySelector(arguments[0]);"
        " return !!p && p.dataset.busy === 'false' && !document.querySelector('.reader-opening');", page_at)


def test_toolbar_bands_follow_their_controls(h):
    picked = os.path.join(h.home, "picked")
    with open(os.path.join(h.home, "dialog-answer.json"), "w") as f:
        json.dump([os.path.join(picked, book) for _name, book, _bar, _area in TOOLBAR_PAGES if book], f)
    formats = {p["format"]: p for p in import_picked_books(h, 2)}
    wrong = []
    for name, book, bar_at, area_at in TOOLBAR_PAGES:
        if book:
            check(name in formats, "the %s is imported: %r" % (name, sorted(formats)))
            open_in_reader(h, formats[name], settled_page(bar_at.split(" ")[0]), "%s page" % name, 30)
        seen = h.in_window("reader").run_async(TOOLBAR_AT_WIDTHS, 440, bar_at, area_at)
        check(seen["narrow"]["rows"] > seen["wide"]["rows"], "the %s toolbar wraps on a narrow page: %r" % (name, seen))
        # Every page is measured before the verdict, so that one run names each page whose band is wrong.
        if not all(0 <= state["slack"] <= 10 and state["gap"] == 0 for state in seen.values()):
            wrong.append("%s: the band does not hold its controls or the reading area does not start under it: %r"
                         % (name, seen))
        elif seen["back"] != seen["wide"]:
            wrong.append("%s: the band does not come back to its height at the page's width: %r" % (name, seen))
    check(not wrong, "each toolbar's band follows its controls: %s" % "; ".join(wrong))


# Where the comic stands: the location bar's page text and the pages on screen.
COMIC_PLACE = ("return [document.querySelector('.comic-location .progress-page').textContent,"
               " [...document.querySelectorAll('.comic-stage')].map(s => Number(s.dataset.pageIndex))];")
# A point in the page area near its left or right side (arguments[0]: 'left' or 'right'), in page coordinates.
COMIC_SIDE = """
const area = document.querySelector('.comic-spread').getBoundingClientRect();
const x = arguments[0] === 'left' ? area.left + area.width * 0.05 : area.right - area.width * 0.05;
return [x, area.top + area.height / 2];
"""


def test_comic_pages_turn_by_real_clicks_and_keys(h):
    """Real X clicks in the page area and the real arrow keys turn the comic's two pages, read right to left (the
    default) and left to right."""
    x = xinput.window(h, "reader")
    reader = h.in_window("reader")
    place = lambda: reader.run(COMIC_PLACE)  # noqa: E731
    first, second = ["1 / 2", [0]], ["2 / 2", [1]]
    check(wait_for(lambda: place() == first, 10), "the comic opens on its first page: %r" % place())

    # What the page's clicks reached, for the message when a turn does not come.
    reader.run("window.__comicClicks = []; window.addEventListener('click', (e) => window.__comicClicks.push("
               "[e.clientX, e.clientY, e.target.className]), true);")

    def turns(gesture, act, want):
        act()
        check(wait_for(lambda: place() == want, 10), "%s turns the comic to %r (shows %r; clicks seen %r)"
              % (gesture, want, place(), reader.run("return window.__comicClicks;")))

    def click_side(side):
        return lambda: x.click(*reader.run(COMIC_SIDE, side))

    # Right to left: the next page lies to the left.
    turns("a click on the left of the pages (right to left)", click_side("left"), second)
    h.screenshot("reader", "screenshot-comic-real-turned.png")
    turns("the Right key (right to left)", lambda: x.key("Right"), first)
    turns("the Left key (right to left)", lambda: x.key("Left"), second)
    turns("a click on the right of the pages (right to left)", click_side("right"), first)
    turns("the Left key (right to left)", lambda: x.key("Left"), second)
    # The volume list beside the pages takes its own clicks, near its left side too (the pages' turning edge once
    # lay over it there).
    check(reader.run("return !!document.querySelector('.comic-contents .comic-volume');"),
          "the volume list is open beside the pages")
    turns("a click on the volume's entry", lambda: x.click(*reader.run(
        "const r = document.querySelector('.comic-volume').getBoundingClientRect();"
        " return [r.left + 12, r.top + r.height / 2];")), first)
    # A real click on the toolbar's left-to-right button, then the same gestures the other way round.
    x.click_element(".comic-direction button:first-child")
    check(wait_for(lambda: reader.run("return document.querySelector('.comic-direction button:first-child')"
                                      ".getAttribute('aria-pressed');") == "true", 5), "left to right is chosen")
    turns("the Right key (left to right)", lambda: x.key("Right"), second)
    turns("the Left key (left to right)", lambda: x.key("Left"), first)
    turns("a click on the right of the pages (left to right)", click_side("right"), second)
    turns("a click on the left of the pages (left to right)", click_side("left"), first)
    x.click_element(".comic-direction button:last-child")
    check(wait_for(lambda: reader.run("return document.querySelector('.comic-direction button:last-child')"
                                      ".getAttribute('aria-pressed');") == "true", 5), "right to left again")


def test_reader_close_tells_every_window(h):
    h.in_window("main").run("window.__closed = 0; window.__BRELM_HOST__.listen('reader-closed', () => window.__closed++);")
    h.invoke("main", "plugin:window|show", {"label": "reader"})
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader window")
    check(wait_for(lambda: h.in_window("main").run("return window.__closed;") == 1), "reader-closed reached main")
    check(wait_for(lambda: visible(h, "reader") is False), "the reader window is hidden, not ended")
    check(h.invoke("main", "current_reader_publication_id") == {"ok": True, "value": None}, "no current publication")


def test_close_to_tray_hides_and_a_second_copy_shows_it(h):
    check(h.invoke("main", "plugin:window|close")["ok"], "close the library window")
    check(wait_for(lambda: visible(h, "main") is False), "with close-to-tray on the library window only hides")
    check(h.invoke("main", "get_app_platform")["ok"], "the process goes on")
    second = subprocess.run([h.binary], env=h.env, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(second.returncode == 0, "a second launch ends with 0 (got %d)" % second.returncode)
    check(wait_for(lambda: visible(h, "main") is True, 10), "the second launch brought the library window back")


def press_setting(h, name, what, read, value):
    """Presses the choice labelled `name` on the library window's settings page (already shown) and waits until both
    windows' `read` script gives `value`; `what` names the choice in the failure."""
    main = h.in_window("main")
    # A choice is a selection, so pressing it again is harmless: it is pressed again while the page has not taken it
    # (a button disabled while the preferences load, or replaced as the page renders, lets a first press go by).
    press = ("const b = [...document.querySelectorAll('.settings-choice')].find(b => b.textContent.trim() === arguments[0]);"
             " if (!b || b.disabled) return false; if (b.getAttribute('aria-pressed') !== 'true') b.click(); return true;")
    check(wait_for(lambda: main.run(press, name), 10), "the settings page offers %s" % what)
    for _ in range(5):
        if holds_within(lambda: main.run(read) == value, 2):
            break
        main.run(press, name)
    for label in ("main", "reader"):
        check(wait_for(lambda: h.in_window(label).run(read) == value, 10),
              "the %s window takes %s" % (label, what))


def app_pids(binary, home):
    return pids_on_home(home, lambda exe: exe == os.path.realpath(binary))


def import_picked_books(h, count):
    """Imports the `count` books the dialog stand-in picks; answers the library's listing afterwards."""
    picked = h.invoke("main", "plugin:dialog|open", {"multiple": True})
    check(picked["ok"] and len(picked["value"]) == count, "the dialog stand-in picks the books: %r" % picked)
    imported = invoke_when_ready(h, "main", "import_books", {"paths": picked["value"]}, 30)
    check(imported["ok"], "import_books answers: %r" % imported)
    listed = h.invoke("main", "list_publications")
    check(listed["ok"], "list_publications answers: %r" % listed)
    return listed["value"]


def open_in_reader(h, publication, ready, page_name, seconds=20):
    """Opens `publication` in the reader window and waits until `ready(h)` holds, on the page named `page_name`."""
    opened = h.invoke("main", "open_reader_window", {"publicationId": publication["id"]})
    check(opened["ok"], "open %s: %r" % (publication["title"], opened))
    check(wait_for(lambda: visible(h, "reader") is True, 15), "the reader window shows %s" % publication["title"])
    # The page's visibility beside its text: a hidden page gets no animation frames, which once held an open.
    check(wait_for(lambda: ready(h), seconds),
          "%s opens on the %s: %r" % (publication["title"], page_name, h.in_window("reader").run(
              "return document.visibilityState + ': ' + document.body.innerText.slice(0, 300);")))
    check(not h.in_window("reader").run("return !!document.querySelector('.reader-placeholder-page');"),
          "%s does not reach the placeholder page" % publication["title"])


def close_reader(h):
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")
    check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")


def kill_app(binary, home):
    """Kills what is left of the app at `binary` started on `home`, then waits for its WebKit helpers to end (the
    host's watchdog ends them): one still running writes its storage into `home` after the suite removed it."""
    for pid in app_pids(binary, home):
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
    end_web_processes(home)


def test_closing_without_tray_saves_then_exits(h):
    check(h.invoke("main", "set_close_to_tray", {"enabled": False}) == {"ok": True, "value": None}, "turn it off")
    # Both windows record the host's save request where it outlives the process (the reader's page is loaded ahead
    # of need; the seam makes sure it runs).
    h.invoke("main", "e2e_start_page", {"label": "reader"})
    for label in ("main", "reader"):
        h.in_window(label).run("window.__BRELM_HOST__.listen('reader-flush-request', m => "
                               "localStorage.setItem('e2e:flush:' + window.__BRELM_HOST__.windowLabel, "
                               "JSON.stringify(m.payload)));")
    pids = app_pids(h.binary, h.home)
    check(pids, "the app's process is found")
    try:
        h.invoke("main", "plugin:window|close")
    except Exception:  # noqa: BLE001 - the process may end before this call's answer reaches the driver
        pass
    check(wait_for(lambda: not app_pids(h.binary, h.home), 10), "the process ended after its windows saved")


TESTS = [
    test_real_commands_through_the_bridge,
    test_comic_import_dialog_previews_and_imports_a_picked_folder,
    test_opening_a_book_shows_the_reader_window_once_its_page_is_ready,
    test_comic_pages_turn_by_real_clicks_and_keys,
    # Opens an EPUB and a PDF after the comic.
    test_toolbar_bands_follow_their_controls,
    test_reader_close_tells_every_window,
    test_close_to_tray_hides_and_a_second_copy_shows_it,
    test_closing_without_tray_saves_then_exits,
]


def run_picked_book_suite(tests, prefix, log_name, books, binary=None):
    """Runs a suite of the real app on a fresh data root whose open dialog answers with the given book files:
    `books` is a list of (file name, write(path)) pairs, written into a picked folder first; `binary` (default the
    command line's --binary) is the build started."""
    args = suite_args()
    home = tempfile.mkdtemp(prefix=prefix)
    picked = os.path.join(home, "picked")
    os.makedirs(picked)
    paths = []
    for name, write in books:
        path = os.path.join(picked, name)
        write(path)
        paths.append(path)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               BRELM_TEST_DIALOG_ANSWER=json.dumps(paths))
    binary = os.path.abspath(binary or args.binary)
    return run_suite(tests, binary, args.out, home, env, os.path.join(home, "share", "Brelm-Reader"), log_name,
                     lambda: kill_app(binary, home))


def main():
    args = suite_args()
    home = tempfile.mkdtemp(prefix="brelm-app-e2e-")
    comic = os.path.join(home, "picked", "Comic")
    os.makedirs(comic)
    # Two pages of their own colours, so that a screenshot shows which one is up.
    for name, rgba in (("001.png", (0x33, 0x7E, 0x69, 0xFF)), ("002.png", (0xD8, 0x6A, 0x1E, 0xFF))):
        with open(os.path.join(comic, name), "wb") as f:
            f.write(tiny_png(280, 400, rgba=rgba))
    write_band_books(os.path.dirname(comic))
    # The dialog stand-in answers from a file read at each dialog: the comic's folder first, the books later.
    answer = os.path.join(home, "dialog-answer.json")
    with open(answer, "w") as f:
        json.dump([comic], f)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"), BRELM_TEST_DIALOG_ANSWER_FILE=answer)
    binary = os.path.abspath(args.binary)
    return run_suite(TESTS, binary, args.out, home, env, os.path.join(home, "share", "Brelm-Reader"),
                     "app-driver.log", lambda: kill_app(binary, home))


if __name__ == "__main__":
    sys.exit(main())
