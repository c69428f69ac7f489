# Down and Up, Home and End with the real keys in the scrolling views of an EPUB and an FB2 book, after a contents
# row and after an entry of the window's book picker chosen with the real pointer: a line's step either way, the
# shown section's start to the top of the screen and its end to the bottom. Shared by the reader keys suite.
import epub_e2e
import reader_chrome_keys as chrome_keys
import xinput
from reader_e2e import SET_SELECT
from shell_e2e import check, wait_for
from waits import steady

# EPUB: the scrolled container's top, and the section most on screen: its title, and how far its top stands from
# the screen's top and its bottom from the screen's bottom (both 0 when the section is aligned there).
EPUB_PLACE = """
const host = document.querySelector('.epub-render-host'); if (!host) return null;
const c = [...host.querySelectorAll('*')].find(e => e.scrollHeight > e.clientHeight + 1
  && /(auto|scroll)/.test(getComputedStyle(e).overflowY));
if (!c) return null;
const b = c.getBoundingClientRect(); let best = null, most = 0;
for (const f of c.querySelectorAll('iframe')) {
  const r = f.getBoundingClientRect(), a = Math.max(0, Math.min(r.bottom, b.bottom) - Math.max(r.top, b.top));
  if (a > most && f.contentDocument) [best, most] = [f, a];
}
if (!best) return null;
const r = best.getBoundingClientRect();
return [best.contentDocument.title, Math.round(r.top - b.top), Math.round(r.bottom - b.bottom)];
"""

# The engine page: the scroller's top, and the lines on screen (first and last), with the screen's own text.
ENGINE_PLACE = """
const s = document.querySelector('[data-narvok-viewport-scroller]'); if (!s) return null;
const b = s.getBoundingClientRect();
const lines = [...document.querySelectorAll('[data-narvok-line-index]')].filter(e => {
  const r = e.getBoundingClientRect(); return e.textContent.trim() && r.bottom > b.top + 1 && r.top < b.bottom - 1; });
if (!lines.length) return null;
lines.sort((x, y) => x.getBoundingClientRect().top - y.getBoundingClientRect().top);
return [Math.round(s.scrollTop), lines[0].textContent.trim(), lines.map(e => e.textContent.trim()).join(' ')];
"""

# Marks the contents row whose text is arguments[0], for the pointer to find.
MARK_ROW = ("document.querySelectorAll('[data-e2e-row]').forEach(e => e.removeAttribute('data-e2e-row'));"
            " const row = [...document.querySelectorAll('.reader-toc-drawer .toc-row')]"
            "   .find(e => e.textContent.trim().startsWith(arguments[0]));"
            " if (!row) return false; row.setAttribute('data-e2e-row', ''); return true;")


def reader(h):
    return h.in_window("reader")


def place(h, kind):
    return reader(h).run("return (() => {" + (EPUB_PLACE if kind == "EPUB" else ENGINE_PLACE) + "})();")


def at_rest(h, kind):
    return steady(lambda: place(h, kind), 10)


def scrolls(h, kind, key, moved, after):
    """The real `key` moves the scrolled view so that `moved(before, now)` holds."""
    before = at_rest(h, kind)
    check(before is not None, "the %s page shows its scrolled view (%s)" % (kind, after))
    xinput.window(h, "reader").key(key)
    check(wait_for(lambda: (place(h, kind) is not None and moved(before, place(h, kind))), 5),
          "%s scrolls the %s book after %s: %r, now %r (focus on %s)"
          % (key, kind, after, before, place(h, kind), reader(h).run(chrome_keys.FOCUSED)))
    return at_rest(h, kind)


def epub_keys(h, after):
    """Down and Up by a line's step within the section, End to its end, Home to its start."""
    down = lambda b, n: n[0] == b[0] and -80 <= n[1] - b[1] < 0  # noqa: E731
    up = lambda b, n: n[0] == b[0] and 0 < n[1] - b[1] <= 80  # noqa: E731
    scrolls(h, "EPUB", "Down", down, after)
    scrolls(h, "EPUB", "Down", down, after)
    scrolls(h, "EPUB", "Up", up, after)
    end = scrolls(h, "EPUB", "End", lambda b, n: n[0] == b[0] and abs(n[2]) <= 1, after)
    check(end[1] < 0, "End shows the end of a section longer than the screen: %r" % (end,))
    scrolls(h, "EPUB", "Home", lambda b, n: n[0] == b[0] and abs(n[1]) <= 1, after)


def engine_keys(h, chapter, after):
    """Down and Up by a line's step, End to the chapter's last lines (the next chapter's title below the screen),
    Home to its title."""
    scrolls(h, "FB2", "Down", lambda b, n: 0 < n[0] - b[0] <= 80, after)
    scrolls(h, "FB2", "Down", lambda b, n: 0 < n[0] - b[0] <= 80, after)
    scrolls(h, "FB2", "Up", lambda b, n: -80 <= n[0] - b[0] < 0, after)
    last = "%d.39 " % chapter
    scrolls(h, "FB2", "End", lambda b, n: last in n[2] and "Chapter %d" % (chapter + 1) not in n[2], after)
    scrolls(h, "FB2", "Home", lambda b, n: n[1] == "Chapter %d" % chapter, after)


def contents_row(h, text):
    """The contents row `text` chosen with the real pointer; the view shows its section."""
    if not reader(h).run("return !!document.querySelector('.reader-toc-drawer');"):
        chrome_keys.click(h, chrome_keys.CONTENTS_TOGGLE, "the contents toggle")
    check(wait_for(lambda: reader(h).run(MARK_ROW, text), 5), "the contents list %s" % text)
    xinput.window(h, "reader").click_element("[data-e2e-row]")


def shows_section(h, kind, title):
    """The view shows the section `title` from its start."""
    if kind == "EPUB":
        # A contents entry puts the section's first line at the top, its frame's top margin above the screen.
        shown = lambda: (place(h, kind) or [None, None])[0] == title and -200 <= place(h, kind)[1] <= 1  # noqa: E731
    else:
        shown = lambda: (place(h, kind) or [None, None])[1] == title  # noqa: E731
    check(wait_for(shown, 10), "the %s view shows %s from its start: %r" % (kind, title, place(h, kind)))


def scrolled(h):
    return reader(h).run("return !!document.querySelector('[data-flow=\"scrolled\"]');")


def in_scrolled_flow(h, kind):
    """The page in scrolled flow, chosen in the toolbar's select by script (the choices under test come after)."""
    if kind == "EPUB":
        epub_e2e.set_mode(h, "scrolled")
    elif not scrolled(h):
        reader(h).run(SET_SELECT, ".reader-mode-select select", "scrolled")
    check(wait_for(lambda: scrolled(h), 5), "the %s page scrolls" % kind)
    check(at_rest(h, kind) is not None, "the %s page shows its scrolled view" % kind)
