#!/usr/bin/env python3
# End-to-end look of both windows: the library window and the reader window (a comic and an engine book) in the
# light and the dark theme, each kept as a screenshot; a check over the computed styles of every shown element that
# no colour lies outside the design tokens; and the comic footer with a 200-character title, whose title must be
# cut with an ellipsis and never run into the page counter.
import os
import sys

from app_e2e import invoke_when_ready, run_picked_book_suite, visible
from reader_e2e import fb2_book, reader_ready
from shell_e2e import check, tiny_png, wait_for

LONG_TITLE = ("Very long comic title " * 10)[:200]

# Every colour the style sheets name as a design token (custom properties "--brelm-…"), resolved for the theme the
# root element has now, then every shown element's colours compared with them by their red, green and blue (an
# alpha of a token, as color-mix with transparent gives, is the same colour). Content is left out: pictures, the
# book text the engine paints and elements that show a colour the user or the book chose.
COLOUR_CHECK = r"""
const planted = arguments[0] ? document.body.appendChild(document.createElement('div')) : null;
if (planted) { planted.className = 'planted'; planted.textContent = 'x'; planted.style.background = '#123456'; }
const probe = document.createElement('span');
document.body.appendChild(probe);
const channels = (text) => {
  let m = /^rgba?\(([^)]*)\)$/.exec(text);
  if (m) {
    const p = m[1].split(/[\s,\/]+/).filter(Boolean).map(Number);
    return p.length > 3 && p[3] === 0 ? 'transparent' : p.slice(0, 3).map(Math.round);
  }
  m = /^color\(srgb ([^)]*)\)$/.exec(text);
  if (m) {
    const p = m[1].split(/[\s\/]+/).filter(Boolean).map(Number);
    return p.length > 3 && p[3] === 0 ? 'transparent' : p.slice(0, 3).map((v) => Math.round(v * 255));
  }
  return null;
};
const resolve = (value) => {
  if (!CSS.supports('color', value)) return null;
  probe.style.color = '';
  probe.style.color = value;
  return channels(getComputedStyle(probe).color);
};
const names = new Set();
const walk = (rules) => {
  for (const rule of rules) {
    if (rule.style) for (let i = 0; i < rule.style.length; i++) if (rule.style[i].startsWith('--brelm-')) names.add(rule.style[i]);
    if (rule.cssRules) walk(rule.cssRules);
  }
};
for (const sheet of document.styleSheets) { try { walk(sheet.cssRules); } catch (e) { /* another origin */ } }
const root = getComputedStyle(document.documentElement);
const tokens = [];
for (const name of names) {
  const c = resolve(root.getPropertyValue(name).trim());
  if (Array.isArray(c)) tokens.push(c);
}
probe.remove();
const known = (c) => c === 'transparent' || tokens.some((t) => t.every((v, i) => Math.abs(v - c[i]) <= 1));
const CONTENT = 'img, canvas, svg image, iframe, video, [data-own-colours], .narvok-render-host, .book-card-cover, .shelf-icon';
const bad = [];
for (const el of document.querySelectorAll('body *')) {
  if (el.closest(CONTENT) || !el.getClientRects().length) continue;
  const s = getComputedStyle(el);
  if (s.visibility === 'hidden') continue;
  const props = ['color', 'background-color'];
  for (const side of ['top', 'right', 'bottom', 'left'])
    if (s.getPropertyValue('border-' + side + '-style') !== 'none' && parseFloat(s.getPropertyValue('border-' + side + '-width')) > 0)
      props.push('border-' + side + '-color');
  if (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) props.push('outline-color');
  for (const prop of props) {
    const c = channels(s.getPropertyValue(prop));
    if (c && !known(c)) {
      const name = el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '');
      bad.push(name + ' ' + prop + ' ' + s.getPropertyValue(prop));
    }
  }
}
if (planted) planted.remove();
return {tokens: tokens.length, bad: [...new Set(bad)].slice(0, 20)};
"""


def write_comic(path):
    os.makedirs(path)
    for name in ("001.png", "002.png", "003.png"):
        with open(os.path.join(path, name), "wb") as f:
            f.write(tiny_png(60, 90))


def write_fb2(path):
    with open(path, "wb") as f:
        f.write(fb2_book("Fox Tales"))


BOOKS = [(LONG_TITLE, write_comic), ("fox-tales.fb2", write_fb2)]
SHOT_PREFIX = "screenshot-look-"


def at_rest(h, label, quiet=0.15):
    """Waits for the window's page to come to rest (screen_steps' SETTLED) before it is looked at."""
    from screen_steps import settle  # screen_steps reads this suite's comic: imported once both are loaded
    return settle(h, label, quiet=quiet)


def shot(h, label, name):
    path = os.path.join(h.out_dir, "%s%s.png" % (SHOT_PREFIX, name))
    size = h.in_window(label).screenshot(path)
    check(size > 1000, "screenshot %s written (%d bytes)" % (name, size))


def set_theme(h, theme):
    """Chooses the application theme on the library window's settings page, as a user does; the reader window
    follows through the shared storage."""
    main = h.in_window("main")
    main.run("[...document.querySelectorAll('.app-rail button')].find(b => b.textContent.includes('设置')).click();")
    label = {"light": "浅色", "dark": "深色", "warm": "暖色"}[theme]
    check(wait_for(lambda: main.run(
        "const b = [...document.querySelectorAll('.settings-choice-row button')]"
        ".find(b => b.textContent.trim() === arguments[0]); if (!b) return false; b.click(); return true;", label), 10),
        "the settings page offers the %s theme" % theme)
    check(wait_for(lambda: main.run("return document.documentElement.dataset.theme;") == theme, 5),
          "the library window takes the %s theme" % theme)
    at_rest(h, "main")
    shot(h, "main", "settings-%s" % theme)
    no_colour_outside_tokens(h, "main", "the settings page (%s)" % theme)
    for entry, name in (("读书笔记", "notes"), ("阅读统计", "stats"), ("阅读详情", "details")):
        main.run("[...document.querySelectorAll('.app-rail button')].find(b => b.textContent.includes(arguments[0]))"
                 ".click();", entry)
        check(wait_for(lambda: main.run("return [...document.querySelectorAll('.app-rail button')]"
                                        ".some(b => b.textContent.includes(arguments[0])"
                                        " && b.getAttribute('aria-current') === 'page');", entry), 10),
              "the rail opens the %s page" % name)
        if name == "stats":
            check(wait_for(lambda: main.run("return document.querySelectorAll('.stats-trend-legend > span').length;")
                           > 0, 10), "the statistics page draws its trend chart")
        at_rest(h, "main", quiet=0.5)
        shot(h, "main", "%s-%s" % (name, theme))
        no_colour_outside_tokens(h, "main", "the %s page (%s)" % (name, theme))
        if name == "stats":
            trend_chart_reads_clearly(h)


# Each axis text of the trend chart once; the legend's entries and its range each in a place of its own.
TREND_LAYOUT = """
const texts = (css) => [...document.querySelectorAll(css)].map((t) => t.textContent);
const boxes = [...document.querySelectorAll('.stats-trend-legend > span')].map((s) => {
  const r = s.getBoundingClientRect(); return [r.left, r.right, r.top, r.bottom];
});
return {durations: texts('.trend-duration-tick'), titles: texts('.trend-title-tick'), legend: boxes};
"""


def trend_chart_reads_clearly(h):
    layout = h.in_window("main").run(TREND_LAYOUT)
    for axis in ("durations", "titles"):
        ticks = layout[axis]
        check(ticks and len(set(ticks)) == len(ticks), "the %s axis writes each text once: %r" % (axis, ticks))
    legend = layout["legend"]
    check(len(legend) == 3, "the legend has its two entries and the range: %r" % legend)
    for before, after in zip(legend, legend[1:]):
        apart = after[0] >= before[1] + 8 or after[2] >= before[3]
        check(apart, "the legend's parts stand apart: %r" % legend)


def library_page(h, kind):
    """Shows the library of books (kind 0) or of comics (kind 1); each holds one publication here."""
    main = h.in_window("main")
    main.run("document.querySelectorAll('.app-rail .rail-entry')[arguments[0]].click();", kind)
    check(wait_for(lambda: main.run("return document.querySelectorAll('.book-card').length;") == 1, 10),
          "the library shows its publication")


def no_colour_outside_tokens(h, label, where):
    planted = h.in_window(label).run(COLOUR_CHECK, True)
    check(planted["bad"] == ["div.planted background-color rgb(18, 52, 86)"],
          "the check finds a colour planted outside the tokens in %s: %r" % (where, planted))
    found = h.in_window(label).run(COLOUR_CHECK, False)
    check(found["tokens"] > 20, "the tokens are found in the style sheets of %s: %r" % (where, found))
    check(not found["bad"], "every colour of %s is a token: %r" % (where, found["bad"]))


def open_publication(h, publication, ready):
    opened = h.invoke("main", "open_reader_window", {"publicationId": publication["id"]})
    check(opened["ok"], "open %s: %r" % (publication["title"][:20], opened))
    check(wait_for(lambda: visible(h, "reader") is True, 15), "the reader window shows")
    check(wait_for(ready, 20), "the page of %s is ready" % publication["format"])
    at_rest(h, "reader")


def comic_ready(h):
    return h.in_window("reader").run(
        "return !document.querySelector('.reader-opening') && !!document.querySelector('.comic-reader img');")


def by_format(h):
    return {p["format"]: p for p in h.invoke("main", "list_publications")["value"]}


def test_import(h):
    picked = h.invoke("main", "plugin:dialog|open", {"multiple": True})
    check(picked["ok"] and len(picked["value"]) == 2, "the dialog stand-in picks the comic and the book: %r" % picked)
    comic, book = picked["value"]
    check(invoke_when_ready(h, "main", "import_comic_directories", {"paths": [comic]}, 30)["ok"], "comic imported")
    check(invoke_when_ready(h, "main", "import_books", {"paths": [book]}, 30)["ok"], "book imported")
    check(sorted(by_format(h)) == ["DIR", "FB2"], "both are listed: %r" % sorted(by_format(h)))
    # Imported behind the page's back: a sync change makes the library window load its listing again.
    check(h.invoke("main", "e2e_broadcast", {"event": "reader-sync-changed", "payload": None})["ok"], "broadcast")


def test_both_windows_light_and_dark(h):
    formats = by_format(h)
    for theme in ("light", "dark"):
        set_theme(h, theme)
        for kind, name in ((0, "books"), (1, "comics")):
            library_page(h, kind)
            at_rest(h, "main")
            shot(h, "main", "library-%s-%s" % (name, theme))
            no_colour_outside_tokens(h, "main", "the library window's %s (%s)" % (name, theme))
        for fmt, ready, name in (("DIR", lambda: comic_ready(h), "comic"),
                                 ("FB2", lambda: reader_ready(h), "book")):
            open_publication(h, formats[fmt], ready)
            check(wait_for(lambda: h.in_window("reader").run("return document.documentElement.dataset.theme;")
                           == theme, 5), "the reader window follows the %s theme" % theme)
            shot(h, "reader", "reader-%s-%s" % (name, theme))
            no_colour_outside_tokens(h, "reader", "the reader window's %s page (%s)" % (name, theme))
            check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")
            check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")


FOOTER = r"""
const title = document.querySelector('.comic-location .progress-chapter');
const page = document.querySelector('.comic-location .progress-page');
if (!title || !page) return null;
const a = title.getBoundingClientRect(), b = page.getBoundingClientRect();
return {text: title.textContent, cut: title.scrollWidth > title.clientWidth,
        ellipsis: getComputedStyle(title).textOverflow, apart: a.right <= b.left, page: page.textContent,
        pageWhole: page.scrollWidth <= page.clientWidth + 1};
"""


def test_comic_footer_with_a_200_character_title(h):
    open_publication(h, by_format(h)["DIR"], lambda: comic_ready(h))
    footer = h.in_window("reader").run(FOOTER)
    check(footer and footer["text"] == LONG_TITLE, "the footer names the volume: %r" % footer)
    check(footer["cut"] and footer["ellipsis"] == "ellipsis", "the long title is cut with an ellipsis: %r" % footer)
    check(footer["apart"] and footer["pageWhole"], "title and counter stay apart, the counter whole: %r" % footer)
    shot(h, "reader", "comic-footer")
    # The page's own dark reading theme: the toolbar, drawer and footer follow it, still in token colours.
    h.in_window("reader").run("document.querySelector('.comic-themes .theme-swatch[data-theme=\"dark\"]').click();")
    check(wait_for(lambda: h.in_window("reader").run(
        "return document.querySelector('.comic-reader').dataset.readerTheme;") == "dark", 5), "the dark page theme")
    at_rest(h, "reader")
    shot(h, "reader", "comic-reading-dark")
    no_colour_outside_tokens(h, "reader", "the comic page in its dark reading theme")
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")


TESTS = [test_import, test_both_windows_light_and_dark, test_comic_footer_with_a_200_character_title]

if __name__ == "__main__":
    sys.exit(run_picked_book_suite(TESTS, "brelm-look-e2e-", "look-driver.log", BOOKS))
