# The reader window as the screen suites walk it: each book page at the reader's sizes with its drawers and, over
# a selection or a comic page, the note editor; the compact window with its tools and book picker. In the dark
# theme only the window's chrome and what a reader opens over the page are asked to go dark with it.
import time

from app_e2e import visible
from screen_steps import DARK_GROUNDS, GROUNDS, READER_SIZES, look, note_editor_open, set_size, settle
from shell_e2e import check, wait_for


def reader_ready(h, fmt):
    page = {"EPUB": ".epub-reader", "FB2": ".narvok-reader-page", "TXT": ".narvok-reader-page",
            "PDF": ".pdf-reader-page", "DIR": ".comic-reader"}[fmt]
    return h.in_window("reader").run(
        "const p = document.querySelector(arguments[0]);"
        " return !!p && p.dataset.busy !== 'true' && !document.querySelector('.reader-opening');", page)



def open_reader(h, publication, fmt):
    opened = h.invoke("main", "open_reader_window", {"publicationId": publication["id"]})
    check(opened["ok"], "open %s: %r" % (fmt, opened))
    check(wait_for(lambda: visible(h, "reader") is True, 15), "the reader window shows")
    check(wait_for(lambda: reader_ready(h, fmt), 20), "the %s page is ready" % fmt)
    settle(h, "reader")


def close_reader(h):
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")
    check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")


# The drawers each book page opens from its toolbar, by the toolbar button's icon.
DRAWERS = [("contents", "lucide-panel-left"), ("search", "lucide-search"), ("settings", "lucide-settings")]
TOGGLE = ("const b = [...document.querySelectorAll('.ebook-toolbar button, .comic-toolbar button')]"
          ".find(b => b.querySelector('svg.' + arguments[0])); if (b) b.click(); return !!b;")


# The lightness (0 black .. 1 white) of the title bar, its active tab and the page below.
FRAME_LIGHTNESS = """
const light = (el) => {
  const m = /rgba?\\(([^)]*)\\)/.exec(getComputedStyle(el).backgroundColor);
  const [r, g, b] = m[1].split(/[ ,]+/).map(Number);
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
};
return {titlebar: light(document.querySelector('.reader-window-titlebar')),
        tab: light(document.querySelector('.reader-tab[data-active="true"]')),
        page: light(document.querySelector('[data-reader-theme]'))};
"""


# The rows the page's toolbar takes (its controls' distinct tops).
TOOLBAR_ROWS = """
const bar = [...document.querySelectorAll('.ebook-toolbar')].find((b) => b.getClientRects().length);
if (!bar) return 0;
const tops = [...bar.children].filter((c) => c.getClientRects().length && c.getBoundingClientRect().width > 1)
  .map((c) => Math.round(c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2));
return new Set(tops.map((t) => Math.round(t / 20))).size;
"""

# The settings panel's slider labels that take more than one line, and the ink height of each font choice's label
# as its own face draws it (a canvas measures the letters in the stack the label is drawn in).
LABEL_LOOK = """
const lines = (el) => { const r = document.createRange(); r.selectNodeContents(el); return r.getClientRects().length; };
const wrapped = [...document.querySelectorAll('.reader-settings-panel .reader-settings-slider > span')]
  .filter((s) => s.getClientRects().length && lines(s) > 1).map((s) => s.textContent);
const ctx = document.createElement('canvas').getContext('2d');
const faces = [...document.querySelectorAll('.reader-font-families label')].filter((l) => l.getClientRects().length)
  .map((l) => {
    const s = getComputedStyle(l);
    const text = l.textContent.trim();
    ctx.font = s.fontSize + ' ' + s.fontFamily;
    return [text, Math.round(ctx.measureText(text).actualBoundingBoxAscent)];
  });
return {wrapped, faces};
"""


def labels_hold_their_size(h, fmt, tag, size):
    look_ = h.in_window("reader").run(LABEL_LOOK)
    check(look_["wrapped"] == [], "%s %s %s: the settings labels keep to one line: %r" % (fmt, tag, size, look_))
    heights = [height for _name, height in look_["faces"]]
    check(not heights or min(heights) >= 0.75 * max(heights),
          "%s %s %s: every font choice's label stands as high as its neighbours: %r" % (fmt, tag, size, look_))


# In a compact mode: which of the page's toolbar, drawers and location bar still show, and the share of the window's
# height the page's reading area has.
COMPACT_ROOM = """
const shown = (css) => [...document.querySelectorAll(css)].some((e) => e.getClientRects().length);
const area = document.querySelector('.reading-workspace, .narvok-page-gutter, .comic-stage, .comic-reader-stage,'
  + ' .pdf-reader-page, .comic-reader');
const chrome = ['.ebook-toolbar', '.toc-drawer', '.reader-settings-panel', '.reader-location-bar', '.comic-location',
                '.comic-contents'].filter(shown);
return {chrome, share: area ? area.getBoundingClientRect().height / window.innerHeight : 0};
"""


# Selects the first words of the first line wholly in the engine page's view and asks for the context menu there,
# as a right click on a selection does.
SELECT_FIRST_WORDS = """
const view = document.querySelector('[data-narvok-viewport-scroller]');
if (!view) return false;
const v = view.getBoundingClientRect();
const line = [...document.querySelectorAll('[data-narvok-line-index]')].find((e) => {
  const r = e.getBoundingClientRect();
  return (e.textContent || '').trim().length >= 6 && r.height > 0 && r.top >= v.top && r.bottom <= v.bottom
    && r.left >= v.left && r.right <= v.right;
});
if (!line) return false;
const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
let node = walker.nextNode();
while (node && node.data.trim().length < 4) node = walker.nextNode();
if (!node) return false;
const at = node.data.search(/\\S/);
const range = document.createRange();
range.setStart(node, at);
range.setEnd(node, Math.min(node.data.length, at + 4));
const selection = getSelection();
selection.removeAllRanges();
selection.addRange(range);
const r = range.getBoundingClientRect();
line.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: r.left + 2,
                                                  clientY: r.top + 2}));
return !!document.querySelector('.reader-selection-menu');
"""


# The same over an EPUB's section, whose words lie in the frames of the render host.
SELECT_EPUB_WORDS = """
const host = document.querySelector('.epub-render-host');
if (!host) return false;
const h = host.getBoundingClientRect();
for (const frame of host.querySelectorAll('iframe')) {
  const doc = frame.contentDocument;
  if (!doc) continue;
  const f = frame.getBoundingClientRect();
  for (const p of doc.querySelectorAll('p')) {
    const text = p.firstChild;
    if (!text || text.nodeType !== 3 || text.data.trim().length < 6) continue;
    const at = text.data.search(/\\S/);
    const range = doc.createRange();
    range.setStart(text, at);
    range.setEnd(text, at + 4);
    const b = range.getClientRects()[0];
    if (!b) continue;
    const x = f.left + b.left + 2, y = f.top + b.top + b.height / 2;
    if (x < h.left || x > h.right || y < h.top || y > h.bottom) continue;
    doc.getSelection().removeAllRanges();
    doc.getSelection().addRange(range);
    host.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: x, clientY: y}));
    return !!document.querySelector('.reader-selection-menu');
  }
}
return false;
"""

# A comic's note belongs to a page: the context menu over the first page shown.
COMIC_PAGE_MENU = """
const page = [...document.querySelectorAll('[data-has-note]')].find((e) => e.getClientRects().length);
if (!page) return false;
const r = page.getBoundingClientRect();
page.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: r.left + r.width / 2,
                                                  clientY: r.top + r.height / 2}));
return !!document.querySelector('.reader-selection-menu');
"""


def reader_note_editor(h, fmt, tag, size, noted=None):
    """The note editor over a book page, opened from a selection's (or a comic page's) menu as a reader opens
    it."""
    reader = h.in_window("reader")
    menu = {"EPUB": SELECT_EPUB_WORDS, "DIR": COMIC_PAGE_MENU}.get(fmt, SELECT_FIRST_WORDS)
    check(wait_for(lambda: reader.run(menu), 5), "a selection in the %s page opens its menu" % fmt)
    reader.run("[...document.querySelectorAll('.reader-selection-menu [role=menuitem]')].pop().click();")
    note_editor_open(h, "reader", "reader-note-%s-%s-%s" % (fmt.lower(), tag, size), noted)


def reader_screens(h, fmt, tag, noted=None, sizes=READER_SIZES):
    reader = h.in_window("reader")
    for width, height in sizes:
        set_size(h, "reader", width, height)
        size = "%dx%d" % (width, height)
        look(h, "reader", "reader-%s-%s-%s" % (fmt.lower(), tag, size), noted)
        rows = reader.run(TOOLBAR_ROWS)
        check(rows == 1, "the %s toolbar keeps to one row at %s: %r rows" % (fmt, size, rows))
        # The drawers take their room where there is least of it.
        if width != sizes[-1][0]:
            continue
        for drawer, icon in DRAWERS:
            if not reader.run(TOGGLE, icon):
                continue
            look(h, "reader", "reader-%s-%s-%s-%s" % (fmt.lower(), drawer, tag, size), noted)
            if drawer == "settings":
                labels_hold_their_size(h, fmt, tag, size)
            reader.run(TOGGLE, icon)
            settle(h, "reader")
        if fmt in ("FB2", "TXT", "EPUB", "DIR"):
            reader_note_editor(h, fmt, tag, size, noted)
    if noted is not None:
        # The window's own chrome; the page's toolbars keep the book's reading theme.
        DARK_GROUNDS["reader-%s-%s" % (fmt.lower(), tag)] = reader.run(GROUNDS, [
            ".reader-window-titlebar", ".reader-tab[data-active=\"true\"]"])
        return
    reader.run("window.dispatchEvent(new Event('brelm-reader:compact-enter'));")
    check(wait_for(lambda: reader.run(
        "return document.querySelector('.reader-window-shell').dataset.compact === 'true';"), 5), "compact mode")
    # The compact window is at most 760 px wide: its page is looked at once the window has taken that size.
    check(wait_for(lambda: reader.run("return innerWidth <= 760;"), 5), "the compact window takes its size")
    settle(h, "reader")
    look(h, "reader", "reader-%s-compact-%s" % (fmt.lower(), tag))
    room = reader.run(COMPACT_ROOM)
    check(not room["chrome"] and room["share"] > 0.9, "the compact window gives the page its room: %r" % room)
    # The tools shown on demand, then the book picker.
    reader.run("document.querySelector('.reader-window-shell').dispatchEvent(new MouseEvent('contextmenu',"
               " {bubbles: true, cancelable: true, clientX: 200, clientY: 200}));")
    look(h, "reader", "reader-%s-compact-tools-%s" % (fmt.lower(), tag))
    if fmt == "EPUB":
        reader.run("[...document.querySelectorAll('.reader-window-titlebar button')][0].click();")
        check(wait_for(lambda: reader.run("return !!document.querySelector('.reader-book-picker li');"), 5),
              "the book picker lists the library")
        look(h, "reader", "reader-picker-%s" % tag)
        lines = reader.run(
            "return [...document.querySelectorAll('.reader-book-picker li button')].map((b) => {"
            " const [title, note] = b.children; if (!note) return true;"
            " return note.getBoundingClientRect().top >= title.getBoundingClientRect().bottom - 1; });")
        check(lines and all(lines), "each picked book shows its title above its author: %r" % lines)
        focus = reader.run("const f = document.activeElement; const s = getComputedStyle(f);"
                           " return {tag: f.tagName, outline: s.outlineStyle, width: s.outlineWidth};")
        check(focus["tag"] != "H2", "the picker's heading takes no focus block: %r" % focus)
        reader.run("const o = document.querySelector('.reader-window-overlay');"
                   " o.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));")
        settle(h, "reader")
    reader.run("document.querySelector('.reader-window-normal').click();")
    check(wait_for(lambda: reader.run(
        "return document.querySelector('.reader-window-shell').dataset.compact === 'false';"), 5), "normal mode")

