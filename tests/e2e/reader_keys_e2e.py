#!/usr/bin/env python3
# The reader window's keys and looks, driven by real X input (xinput.py): a reading mode chosen in the toolbar's
# select gives the keys back to the page, and so does its menu dismissed with Escape, no Escape that dismisses it
# leaving the book; Down and Up, Home and End scroll an EPUB and an FB2 book in scrolled flow after a contents row
# and a picker entry (reader_scroll_keys.py); Escape in full screen leaves full screen and keeps the tabs, a later one
# leaves the book (at the first window size, and again at 1366 x 768 in English); a window hidden in full screen comes back out of it, at its size; and the dark app theme on the
# add-books dialog and the reader window's frame, while the page's own chrome keeps its reading theme until the
# night swatch is chosen, with the reading settings panel in the night theme. Page Down with the real key after each
# kind of the chrome's controls, in every book page (reader_chrome_keys.py). A screenshot of each.
import os
import sys
import time

import epub_e2e
import reader_chrome_keys as chrome_keys
import reader_scroll_keys as scroll_keys
import xinput
from app_e2e import app_pids, invoke_when_ready, press_setting, run_picked_book_suite, visible
from pdf_e2e import pdf_writer
from reader_e2e import fb2_book, mobi_book, txt_book, write_bytes
from real_input_e2e import epub_place
from screen_check import SCREEN_CHECK
from screen_steps import settle
from shell_e2e import check, patient, tiny_png, wait_for
from waits import steady

MODE_SELECT = ".reader-mode-select select"
FULLSCREEN_BUTTON = ".ebook-toolbar > .icon-button:last-child"

# The background of the first element matching arguments[0], as [red, green, blue, alpha] (0..255, alpha 0..1); the
# first opaque ancestor's when the element's own is transparent.
BACKGROUND = """
let e = document.querySelector(arguments[0]); if (!e) return null;
for (; e; e = e.parentElement) {
  const m = getComputedStyle(e).backgroundColor.match(/[\\d.]+/g).map(Number);
  if (m.length === 3 || m[3] > 0) return m.length === 3 ? [...m, 1] : m;
}
return null;
"""


def reader(h):
    return h.in_window("reader")


def fullscreen(h):
    answer = h.invoke("reader", "plugin:window|is_fullscreen")
    check(answer["ok"], "is_fullscreen answers: %r" % answer)
    return answer["value"]


def inner_size(h):
    answer = h.invoke("reader", "plugin:window|inner_size")
    check(answer["ok"], "inner_size answers: %r" % answer)
    return answer["value"]


def page_in_full_screen(h, on):
    """Whether the page itself holds the window for in full screen (`on`) or out of it: the window frame and the
    book toolbar's button both, as the page's Escape leaves full screen only while it knows it is in it."""
    return reader(h).run(
        "const b = document.querySelector(arguments[0]), s = document.querySelector('.reader-window-shell');"
        " return !!b && !!s && b.getAttribute('aria-pressed') === arguments[1] && s.dataset.fullscreen === arguments[1];",
        FULLSCREEN_BUTTON, "true" if on else "false")


def at_rest(h, label="reader"):
    """The window's page at rest (screen_steps' SETTLED), with a bound for a busy machine: before a look at it."""
    return settle(h, label, bound=patient(3.0))


def mode(h):
    return reader(h).run("return document.querySelector(arguments[0]).value;", MODE_SELECT)


def tab_count(h):
    return reader(h).run("return document.querySelectorAll('.reader-tab').length;")


def lightness(h, label, css):
    """The relative lightness (0 black .. 1 white) of the background under `css` in the window `label`."""
    colour = h.in_window(label).run("return (function () {" + BACKGROUND + "}).apply(null, arguments);", css)
    check(colour, "%s has a background in the %s window" % (css, label))
    r, g, b = colour[:3]
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255


def by_format(h, fmt):
    return next(p for p in h.invoke("main", "list_publications")["value"] if p["format"] == fmt)


def open_epub(h):
    epub_e2e.open_book(h, by_format(h, "EPUB"))
    epub_e2e.settled(h)


def test_import_the_books(h):
    picked = h.invoke("main", "plugin:dialog|open", {"multiple": True})
    check(picked["ok"] and len(picked["value"]) == len(BOOKS), "the dialog stand-in picks the books: %r" % picked)
    comic = [p for p in picked["value"] if p.endswith("Harbour")]
    books = [p for p in picked["value"] if p not in comic]
    check(invoke_when_ready(h, "main", "import_books", {"paths": books}, 30)["ok"], "the books are imported")
    check(invoke_when_ready(h, "main", "import_comic_directories", {"paths": comic}, 30)["ok"], "the comic too")
    listed = h.invoke("main", "list_publications")["value"]
    check(len(listed) == len(BOOKS), "the library lists every book: %r" % [p["format"] for p in listed])


def test_a_reading_mode_chosen_in_the_select_gives_the_keys_back(h):
    open_epub(h)
    epub_e2e.set_mode(h, "scrolled")
    x = xinput.window(h, "reader")
    # The select's own menu, opened and answered with the real pointer and keys.
    x.open_select(MODE_SELECT)
    x.key("Down")
    x.key("Return")
    check(wait_for(lambda: mode(h) in ("single", "double"), 5), "the menu's choice turns the book to pages: %r"
          % mode(h))
    chosen = mode(h)
    check(wait_for(lambda: not reader(h).run(
        "return document.activeElement === document.querySelector(arguments[0]);", MODE_SELECT), 3),
        "the select lets go of the focus once the choice is made")
    epub_e2e.settled(h)
    # Still so once the layout settled (the pointer left over it keeps only its hover look).
    focus = reader(h).run("const s = document.querySelector(arguments[0]);"
                          " return [document.activeElement.tagName, s.matches(':focus')];",
                          MODE_SELECT)
    check(focus[0] != "SELECT" and not focus[1], "the select has not taken the focus back: %r" % focus)
    h.screenshot("reader", "screenshot-keys-mode-chosen.png")
    for gesture, key in (("the Right key", "Right"), ("Page Down", "Next"), ("space", "space"),
                         ("the Down key", "Down"), ("the Up key", "Up")):
        epub_e2e.settled(h)
        before = epub_place(h)
        x.key(key)
        check(wait_for(lambda: epub_place(h)[0] is not None and epub_place(h) != before, 5),
              "%s turns the page after the choice (still %r)" % (gesture, before))
        check(mode(h) == chosen, "%s leaves the reading mode as chosen: %r" % (gesture, mode(h)))


def select_focused(h):
    return reader(h).run("return document.activeElement === document.querySelector(arguments[0]);", MODE_SELECT)


def test_escape_after_the_reading_mode_menu_gives_the_keys_back(h):
    """The reading-mode menu opened with the real pointer and dismissed with Escape: Page Down turns the book and
    leaves the mode as it was; no Escape that dismisses the menu leaves the book, a later one does."""
    open_epub(h)
    epub_e2e.set_mode(h, "scrolled")
    tabs = tab_count(h)
    x = xinput.window(h, "reader")
    windows = set(xinput.shown_windows(h))
    menu_open = lambda: bool(set(xinput.shown_windows(h)) - windows)  # noqa: E731
    x.open_select(MODE_SELECT)
    x.key("Escape")
    check(wait_for(lambda: not menu_open() and not select_focused(h), 5),
          "the select lets go of the focus once its menu is dismissed: %s" % reader(h).run(chrome_keys.FOCUSED))
    for after in ("the menu dismissed", "an Escape at once after the click"):
        epub_e2e.settled(h)
        check(visible(h, "reader") is True and tab_count(h) == tabs,
              "the reader keeps its tabs after %s: visible %r, %r tabs" % (after, visible(h, "reader"), tab_count(h)))
        # The scrolled view's own place: its paragraphs repeat, so two screens may start with the same words.
        before = scroll_keys.at_rest(h, "EPUB")
        x.key("Next")
        check(wait_for(lambda: scroll_keys.place(h, "EPUB") not in (None, before), 5),
              "Page Down turns the book after %s (still %r; focus on %s)"
              % (after, before, reader(h).run(chrome_keys.FOCUSED)))
        check(mode(h) == "scrolled", "Page Down leaves the reading mode after %s: %r" % (after, mode(h)))
        if after != "the menu dismissed":
            break
        # An Escape the moment after the click, which the page may hear before the menu has taken the keys (a
        # busy page): it closes the menu, or the menu opened after it is closed by the next.
        x.click_element(MODE_SELECT)
        x.key("Escape")
        if steady(menu_open, 5):
            x.key("Escape")
        check(wait_for(lambda: not menu_open() and not select_focused(h), 5),
              "the menu is closed and the select lets go: %s" % reader(h).run(chrome_keys.FOCUSED))
    h.screenshot("reader", "screenshot-keys-mode-menu-dismissed.png")
    x.key("Escape")
    check(wait_for(lambda: visible(h, "reader") is False, 10), "a later Escape leaves the book")


def test_the_arrows_home_and_end_scroll_after_a_contents_row_and_the_picker(h):
    """In scrolled flow, an EPUB and an FB2 book: Down and Up scroll by a line's step, End and Home to the shown
    section's ends, after a contents row and after a picker entry chosen with the real pointer."""
    open_epub(h)
    scroll_keys.in_scrolled_flow(h, "EPUB")
    scroll_keys.contents_row(h, "Chapter Two")
    scroll_keys.shows_section(h, "EPUB", "Chapter Two")
    scroll_keys.epub_keys(h, "a contents row")
    fb2 = by_format(h, "FB2")
    chrome_keys.pick(h, fb2, "FB2")
    check(scroll_keys.scrolled(h), "the FB2 book opens in scrolled flow as the EPUB was read")
    scroll_keys.shows_section(h, "FB2", "Chapter 1")
    scroll_keys.engine_keys(h, 1, "a picker entry")
    h.screenshot("reader", "screenshot-keys-scroll-fb2.png")
    scroll_keys.contents_row(h, "Chapter 2")
    scroll_keys.shows_section(h, "FB2", "Chapter 2")
    scroll_keys.engine_keys(h, 2, "a contents row")
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")
    check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")
    chrome_keys.open_kind(h, fb2, "FB2")
    chrome_keys.pick(h, by_format(h, "EPUB"), "EPUB")
    scroll_keys.shows_section(h, "EPUB", "Chapter Two")
    scroll_keys.epub_keys(h, "a picker entry")
    h.screenshot("reader", "screenshot-keys-scroll-epub.png")
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")
    check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")
    # The EPUB in a tab of its own, as the tests after this one find it.
    open_epub(h)


def escape_in_full_screen(h, shot=""):
    """Full screen from the toolbar's button, left with Escape at the window's size; a later Escape leaves the book.
    `shot` tells the screenshots of a run apart."""
    size = inner_size(h)
    x = xinput.window(h, "reader")
    x.click_element(FULLSCREEN_BUTTON)
    check(wait_for(lambda: fullscreen(h) is True, 5), "the toolbar's button puts the reader in full screen")
    check(wait_for(lambda: page_in_full_screen(h, True) and inner_size(h) != size, 5),
          "the page knows it is in full screen, at the screen's size: %r" % inner_size(h))
    at_rest(h)
    h.screenshot("reader", "screenshot-keys-fullscreen%s.png" % shot)
    x.key("Escape")
    check(wait_for(lambda: fullscreen(h) is False, 5), "Escape leaves full screen")
    check(wait_for(lambda: inner_size(h) == size, 5), "at the size it had: %r, was %r" % (inner_size(h), size))
    # The page has taken the Escape as leaving full screen, and has come to rest since (a tab closed by it would
    # have changed the page).
    check(wait_for(lambda: page_in_full_screen(h, False), 5), "the page knows it left full screen")
    at_rest(h)
    check(visible(h, "reader") is True and tab_count(h) == 1,
          "the reader stays with its tab: visible %r, %r tabs" % (visible(h, "reader"), tab_count(h)))
    check(wait_for(lambda: epub_place(h)[0] is not None, 5), "the book still shows its text")
    h.screenshot("reader", "screenshot-keys-fullscreen-left%s.png" % shot)
    xinput.window(h, "reader").key("Escape")
    check(wait_for(lambda: visible(h, "reader") is False, 10), "a later Escape leaves the book as before")


def test_escape_in_full_screen_leaves_full_screen_first(h):
    escape_in_full_screen(h)


def choose_language(h, name, language):
    """Chooses the interface language on the library window's settings page; both windows follow."""
    h.in_window("main").run("document.querySelectorAll('.rail-utilities > button.rail-entry')[4].click();")
    press_setting(h, name, name, "return document.documentElement.lang;", language)
    # Back to the library's first page (the session looked at the reader window last).
    h.in_window("main").run("document.querySelectorAll('.app-rail .rail-entry')[0].click();")


def test_escape_in_full_screen_at_a_laptop_size_in_english(h):
    choose_language(h, "English", "en-US")
    try:
        open_epub(h)
        check(h.invoke("reader", "plugin:window|set_size", {"width": 1366, "height": 768})["ok"], "set the size")
        check(wait_for(lambda: inner_size(h) == {"width": 1366, "height": 768}, 5),
              "the reader is 1366 x 768: %r" % inner_size(h))
        at_rest(h)
        escape_in_full_screen(h, "-1366-en")
    finally:
        choose_language(h, "简体中文", "zh-CN")


def test_a_window_hidden_in_full_screen_comes_back_out_of_it(h):
    open_epub(h)
    size = inner_size(h)
    check(fullscreen(h) is False, "the book opens out of full screen")
    x = xinput.window(h, "reader")
    chrome_keys.press_until_heard(h, lambda: x.click_element(FULLSCREEN_BUTTON), "click")
    check(wait_for(lambda: fullscreen(h) is True, 5), "the reader goes full screen")
    check(wait_for(lambda: page_in_full_screen(h, True) and inner_size(h) != size, 5),
          "the page knows it is in full screen, at the screen's size: %r" % inner_size(h))
    at_rest(h)
    # Ctrl+W closes the only tab, which hides the window while it is in full screen.
    x.key("ctrl+w")
    check(wait_for(lambda: visible(h, "reader") is False, 10), "closing the last tab hides the reader")
    open_epub(h)
    check(fullscreen(h) is False, "the next book's open shows the window out of full screen")
    check(wait_for(lambda: inner_size(h) == size, 5),
          "at the size it had before full screen: %r, was %r" % (inner_size(h), size))
    h.screenshot("reader", "screenshot-keys-back-from-hidden-fullscreen.png")
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")
    check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")


def choose_app_theme(h, label_text, theme):
    """Chooses the app theme on the library window's settings page, as a user does."""
    main = h.in_window("main")
    main.run("[...document.querySelectorAll('.app-rail button')].find(b => b.textContent.includes('设置')).click();")
    check(wait_for(lambda: main.run(
        "const b = [...document.querySelectorAll('.settings-choice-row button')]"
        ".find(b => b.textContent.trim() === arguments[0]); if (!b) return false; b.click(); return true;",
        label_text), 10), "the settings page offers the %s theme" % theme)
    check(wait_for(lambda: main.run("return document.documentElement.dataset.theme;") == theme, 5),
          "the library window takes the %s theme" % theme)
    main.run("document.querySelectorAll('.app-rail .rail-entry')[0].click();")


def test_the_dark_app_theme_on_the_add_books_dialog_and_the_reader_frame(h):
    choose_app_theme(h, "深色", "dark")
    main = h.in_window("main")
    check(wait_for(lambda: main.run("return !!document.querySelector('.library-add:not([disabled])');"), 10),
          "the library shows its add button")
    xinput.window(h, "main").click_element(".library-add")
    check(wait_for(lambda: main.run("return !!document.querySelector('.add-publication-dialog');"), 10),
          "the add button opens the add-books dialog")
    at_rest(h, "main")
    h.screenshot("main", "screenshot-keys-dark-add-books.png")
    dialog = lightness(h, "main", ".add-publication-dialog")
    button = lightness(h, "main", ".add-publication-dialog button:not(.primary)")
    check(dialog < 0.3 and button < 0.3, "the add-books dialog is dark: dialog %.2f, button %.2f" % (dialog, button))
    xinput.window(h, "main").key("Escape")
    check(wait_for(lambda: not main.run("return !!document.querySelector('.add-publication-dialog');"), 5),
          "Escape closes the dialog")

    open_epub(h)
    check(wait_for(lambda: reader(h).run("return document.documentElement.dataset.theme;") == "dark", 5),
          "the reader window follows the dark theme")
    at_rest(h)
    h.screenshot("reader", "screenshot-keys-dark-reader-paper.png")
    frame = {css: lightness(h, "reader", css) for css in (".reader-window-titlebar", ".reader-tab[data-active]")}
    check(all(v < 0.3 for v in frame.values()), "the title bar and its tabs follow the dark theme: %r" % frame)
    # The page's toolbar and drawer are in its reading theme ("paper" here), as the reading theme is the page's.
    epub_e2e.open_contents(h)
    check(wait_for(lambda: reader(h).run("return !!document.querySelector('.reader-toc-drawer');"), 5),
          "the contents drawer opens")
    at_rest(h)
    page = {css: lightness(h, "reader", css) for css in (".ebook-toolbar", ".reader-toc-drawer")}
    check(all(v > 0.7 for v in page.values()), "the toolbar and drawer keep the paper reading theme: %r" % page)
    # The night swatch, chosen with the real pointer, takes the page's chrome dark with it.
    xinput.window(h, "reader").click_element(".reader-theme-swatches .theme-swatch[data-theme=\"dark\"]")
    check(wait_for(lambda: reader(h).run(
        "return document.querySelector('[data-reader-theme]').dataset.readerTheme;") == "dark", 5),
        "the night swatch is chosen")
    at_rest(h)
    h.screenshot("reader", "screenshot-keys-dark-reader-night.png")
    night = {css: lightness(h, "reader", css) for css in (".ebook-toolbar", ".reader-toc-drawer",
                                                          ".reader-window-titlebar")}
    check(all(v < 0.3 for v in night.values()), "with the night swatch every band is dark: %r" % night)


    settings_panel_in_the_night(h, "epub")
    # Back to the paper theme for what follows.
    xinput.window(h, "reader").click_element(".reader-theme-swatches .theme-swatch[data-theme=\"paper\"]")


def settings_panel_in_the_night(h, tag):
    """With the night swatch chosen: the reading settings panel follows it, its heading above its first row."""
    xinput.window(h, "reader").click_element(".ebook-toolbar button:has(svg.lucide-settings)")
    check(wait_for(lambda: reader(h).run("return !!document.querySelector('.reader-settings-panel');"), 5),
          "the settings toggle opens the reading settings panel")
    at_rest(h)
    h.screenshot("reader", "screenshot-keys-settings-night-%s.png" % tag)
    faults = reader(h).run(SCREEN_CHECK)
    check(not faults, "the reading settings panel in the night theme passes the screen check: %r" % faults)
    panel = {css: lightness(h, "reader", css) for css in (
        ".reader-settings-panel", ".reader-settings-panel .reader-window-settings",
        ".reader-settings-panel .reader-settings-heading button")}
    check(all(v < 0.3 for v in panel.values()), "the reading settings panel is dark in the night theme: %r" % panel)
    order = reader(h).run(
        "const p = document.querySelector('.reader-settings-panel');"
        " const top = (css) => p.querySelector(css).getBoundingClientRect().top;"
        " return [top('.reader-settings-heading h2'), top('.reader-window-settings')];")
    check(order[0] < order[1], "the panel's heading stands above its first row: %r" % order)
    xinput.window(h, "reader").key("Escape")
    check(wait_for(lambda: not reader(h).run("return !!document.querySelector('.reader-settings-panel');"), 5),
          "Escape closes the panel")


def test_page_down_after_each_chrome_control_in_every_book_page(h):
    """Each kind of chrome control chosen with the real pointer, then the real Page Down, in each book page; in the
    light app theme, the night reading theme's settings panel of the engine and PDF pages."""
    choose_app_theme(h, "浅色", "light")
    for fmt in ("EPUB", "FB2", "MOBI", "TXT", "PDF"):
        book = by_format(h, fmt)
        chrome_keys.open_kind(h, book, fmt)
        if fmt in ("FB2", "PDF"):
            xinput.window(h, "reader").click_element(".reader-theme-swatches .theme-swatch[data-theme=\"dark\"]")
            settings_panel_in_the_night(h, fmt.lower())
        chrome_keys.book_controls(h, fmt)
        if fmt == "EPUB":
            chrome_keys.search_field_keeps_the_keys(h, fmt)
            chrome_keys.picker_entry_hands_back_the_keys(h, by_format(h, "FB2"), "FB2")
        check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")
        check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")
    comic = by_format(h, "DIR")
    chrome_keys.open_kind(h, comic, "DIR")
    chrome_keys.comic_controls(h)


def test_a_quit_past_a_busy_page_ends_within_its_bound(h):
    """Closing the library window while the reader page's main thread is held (as a heavy chapter's layout holds
    it): past the windows' 1.5 s save the host ends that page's process and the quit finishes, long before the
    page's work would have let it go."""
    check(h.invoke("main", "set_close_to_tray", {"enabled": False})["ok"], "closing quits")
    open_epub(h)
    pids = app_pids(h.binary, h.home)
    check(pids, "the app's process is found")
    # Held for a minute from the page's next task, so that this call itself comes back. A page held cannot be asked:
    # it says that it is about to be held on a channel the library window hears.
    h.in_window("main").run("window.__e2eHeld = false; const c = new BroadcastChannel('e2e-held');"
                            " c.onmessage = () => { window.__e2eHeld = true; c.close(); };")
    reader(h).run("setTimeout(() => { new BroadcastChannel('e2e-held').postMessage('held');"
                  " const end = Date.now() + 60000; while (Date.now() < end) {} }, 50);")
    check(wait_for(lambda: h.in_window("main").run("return window.__e2eHeld;"), 5),
          "the reader page's main thread is held")
    started = time.time()
    try:
        h.invoke("main", "plugin:window|close")
    except Exception:  # noqa: BLE001 - the process may end before this call's answer reaches the driver
        pass
    check(wait_for(lambda: not app_pids(h.binary, h.home), 30),
          "the process ended while the page was busy (%.1f s after the close)" % (time.time() - started))
    took = time.time() - started
    print("quit past a busy reader page: the process ended %.1f s after the close (the save's bound 1.5 s)" % took)
    # The host's own word that it ended the page rather than wait for it (its log is the driver's).
    with open(os.path.join(h.out_dir, "reader-keys-driver.log"), "rb") as f:
        log = f.read().decode("utf-8", "replace")
    check("the reader window's page did not save within the quit's bound" in log,
          "the host ended the busy page's process past the bound (%.1f s)" % took)


TESTS = [test_import_the_books, test_a_reading_mode_chosen_in_the_select_gives_the_keys_back,
         test_escape_after_the_reading_mode_menu_gives_the_keys_back,
         test_the_arrows_home_and_end_scroll_after_a_contents_row_and_the_picker,
         test_escape_in_full_screen_leaves_full_screen_first, test_escape_in_full_screen_at_a_laptop_size_in_english,
         test_a_window_hidden_in_full_screen_comes_back_out_of_it,
         test_the_dark_app_theme_on_the_add_books_dialog_and_the_reader_frame,
         test_page_down_after_each_chrome_control_in_every_book_page,
         # Last: it ends the app.
         test_a_quit_past_a_busy_page_ends_within_its_bound]


def write_comic(path):
    os.makedirs(path)
    for n in range(1, 13):
        with open(os.path.join(path, "%03d.png" % n), "wb") as f:
            f.write(tiny_png(60, 90, (20 * n, 90, 120, 255)))


BOOKS = [("spring-fox.epub", epub_e2e.epub3), ("fox-tales.fb2", write_bytes(lambda: fb2_book("Fox Tales"))),
         ("mobi-nights.mobi", write_bytes(lambda: mobi_book("Mobi Nights"))),
         ("spring-night.txt", write_bytes(txt_book)), ("twelve-pages.pdf", pdf_writer(12, "twelve-pages", [("Part One", 0), ("Part Two", 6)])),
         ("Harbour", write_comic)]


def main():
    if not xinput.available():
        print("FAIL xdotool is missing: scripts/install-deps installs it")
        return 1
    return run_picked_book_suite(TESTS, "brelm-reader-keys-e2e-", "reader-keys-driver.log", BOOKS)


if __name__ == "__main__":
    sys.exit(main())
