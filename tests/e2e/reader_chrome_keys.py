# Page Down with the real key after each kind of the reader chrome's controls, in every book page: a contents row,
# a toolbar button, a theme swatch, a font radio, the reading-mode select (its menu answered with real keys) and an
# entry of the window's book picker each hand the keys back to the book once chosen with the pointer; the search
# field keeps them while typed in. Shared by the reader keys suite, on its own app start.
import time

import epub_e2e
import xinput
from app_e2e import COMIC_PLACE, open_in_reader
from pdf_e2e import pdf_page
from reader_e2e import FIRST_VISIBLE_LINE, reader_ready as engine_ready
from shell_e2e import check, holds_within, wait_for
from waits import steady as steady_value
from xinput import HEARD, LISTEN, heard, press_until_heard  # noqa: F401 (the keys suite uses them from here)

LOCATION = "return (document.querySelector('.reader-location-bar, .comic-location') || {}).textContent || '';"
PDF_SCROLL = ("const s = document.querySelector('[data-testid=pdf-scroll-view]');"
              " return s ? Math.round(s.scrollTop) : null;")
FOCUSED = ("const f = document.activeElement;"
           " return f === document.body ? 'body' : f.tagName + '.' + f.className + '#' + (f.value || '');")


def reader(h):
    return h.in_window("reader")


def place(h, kind):
    """What the page shows, told apart from its next page."""
    r = reader(h)
    if kind == "EPUB":
        return (epub_e2e.first_visible(h), r.run(LOCATION))
    if kind == "PDF":
        return ((pdf_page(h) or {}).get("page"), r.run(PDF_SCROLL), r.run(LOCATION))
    if kind == "DIR":
        return tuple(map(str, r.run(COMIC_PLACE)))
    return (r.run(FIRST_VISIBLE_LINE), r.run(LOCATION))


def steady(h, kind, seconds=10):
    """The place once it stayed the same for half a second (a layout after a choice is done)."""
    return steady_value(lambda: place(h, kind), seconds)


def page_down_turns(h, kind, after):
    """The real Page Down key turns the page after the choice `after`."""
    before = steady(h, kind)
    focus = reader(h).run(FOCUSED)
    press_until_heard(h, lambda: xinput.window(h, "reader").key("Next"), "keydown")
    check(wait_for(lambda: place(h, kind) != before, 5),
          "Page Down turns the %s page after %s (still %r; focus on %s; the page heard %r)"
          % (kind, after, before, focus, reader(h).run("return window.__e2eHeard || null;")))


def click(h, css, after):
    x = xinput.window(h, "reader")
    check(wait_for(lambda: reader(h).run("return !!document.querySelector(arguments[0]);", css), 5),
          "the %s page shows %s (%s)" % (css, after, css))
    reader(h).run(HEARD)
    x.click_element(css)


def choose_in_select(h, css):
    """Opens the select's own menu with the pointer and answers it with the real keys."""
    x = xinput.window(h, "reader")
    value, last = reader(h).run("const s = document.querySelector(arguments[0]);"
                                " return [s.value, s.selectedIndex === s.options.length - 1];", css)
    x.open_select(css)
    x.key("Up" if last else "Down")
    x.key("Return")
    check(wait_for(lambda: reader(h).run("return document.querySelector(arguments[0]).value;", css) != value, 5),
          "the menu of %s makes its choice" % css)


BOOK_TOOLBAR = ".ebook-toolbar"
CONTENTS_TOGGLE = BOOK_TOOLBAR + " button[aria-pressed]:has(svg.lucide-panel-left)"


def book_controls(h, kind):
    """Each kind of the book pages' chrome control, chosen with the real pointer, then Page Down."""
    if not reader(h).run("return !!document.querySelector('.reader-toc-drawer');"):
        click(h, CONTENTS_TOGGLE, "the contents toggle")
    page_down_turns(h, kind, "the contents toggle (a toolbar button)")
    # A MOBI 6 book's contents are its headings where it has no index; this one lists none.
    if kind != "MOBI":
        click(h, ".reader-toc-drawer .toc-row", "a contents row")
        page_down_turns(h, kind, "a contents row")
    click(h, ".reader-theme-swatches .theme-swatch[data-theme=\"sepia\"]", "the sepia swatch")
    page_down_turns(h, kind, "a theme swatch")
    if kind != "PDF":
        click(h, ".reader-font-families label:last-of-type input", "the last font radio")
        page_down_turns(h, kind, "a font radio")
    choose_in_select(h, ".reader-mode-select select")
    page_down_turns(h, kind, "the reading-mode select")
    h.screenshot("reader", "screenshot-keys-chrome-%s.png" % kind.lower())


def comic_controls(h):
    click(h, ".comic-direction button:first-child", "the left-to-right button")
    page_down_turns(h, "DIR", "a toolbar button")
    click(h, ".comic-themes .theme-swatch[data-theme=\"sepia\"]", "the sepia swatch")
    page_down_turns(h, "DIR", "a theme swatch")
    choose_in_select(h, ".comic-fit select")
    page_down_turns(h, "DIR", "the image-fit select")
    if reader(h).run("return !!document.querySelector('.comic-contents .comic-volume');"):
        click(h, ".comic-contents .comic-volume", "a volume row")
        page_down_turns(h, "DIR", "a volume row")
    h.screenshot("reader", "screenshot-keys-chrome-comic.png")


def search_field_keeps_the_keys(h, kind):
    """Typed in, the search field keeps the focus: Page Down turns nothing there."""
    click(h, BOOK_TOOLBAR + " button:has(svg.lucide-search)", "the search toggle")
    field = ".book-search-drawer input"
    check(wait_for(lambda: reader(h).run("return !!document.querySelector(arguments[0]);", field), 5),
          "the search drawer opens")
    x = xinput.window(h, "reader")
    x.click_element(field)
    x.type_text("fox")
    before = steady(h, kind)
    x.key("Next")
    # What is checked is that nothing happens: the page is given the time a turn takes to show.
    time.sleep(0.8)
    state = reader(h).run("const f = document.activeElement; return [f.tagName, f.value];")
    check(state == ["INPUT", "fox"] and place(h, kind) == before,
          "the search field keeps the focus while typed in: %r, place %r was %r" % (state, place(h, kind), before))
    x.key("Escape")
    check(wait_for(lambda: not reader(h).run("return !!document.querySelector(arguments[0]);", field), 5),
          "Escape closes the search drawer")


def ready_for(kind):
    if kind == "EPUB":
        return epub_e2e.reader_ready
    if kind == "PDF":
        return lambda h: (pdf_page(h) or {}).get("busy") == "false"
    if kind == "DIR":
        return lambda h: reader(h).run("return !!document.querySelector('.comic-stage') "
                                       "&& !document.querySelector('.reader-opening');")
    return engine_ready


def open_kind(h, publication, kind):
    open_in_reader(h, publication, ready_for(kind), "%s page" % kind, 25)
    check(wait_for(lambda: place(h, kind)[0] is not None, 10), "%s shows its page" % publication["title"])


def pick(h, publication, kind):
    """Another book picked from the window's + picker with the real pointer; it opens."""
    # A click lost on a busy page leaves the picker closed: the button is pressed again while no picker shows.
    for _ in range(3):
        click(h, ".reader-window-titlebar button:has(svg.lucide-plus)", "the new-tab button")
        if wait_for(lambda: reader(h).run("return !!document.querySelector('.reader-book-picker');"), 10):
            break
    entry = ".reader-book-picker li button[data-publication-id=\"%s\"]" % publication["id"]
    check(wait_for(lambda: reader(h).run("return !!document.querySelector(arguments[0]);", entry), 10),
          "the picker lists %s" % publication["title"])
    xinput.window(h, "reader").click_element(entry)
    check(wait_for(lambda: not reader(h).run("return !!document.querySelector('.reader-book-picker');")
                   and ready_for(kind)(h), 20), "the picked book opens")


def picker_entry_hands_back_the_keys(h, publication, kind):
    """Another book picked from the window's + picker with the pointer: Page Down turns it at once."""
    pick(h, publication, kind)
    page_down_turns(h, kind, "a picker entry")
