# End-to-end tests of how the EPUB page lays out books as publishers make them: a book whose horizontal cover is
# followed by vertical sections (read at the window's height in scrolled flow, turned with the keys), an English
# page of a book whose pages progress right to left, a book whose direction comes from its language, book sheets
# with @import and EPUB's namespaced attribute selectors, and a fixed-layout book of coloured panels. The page
# helpers are the EPUB suite's (epub_e2e.py).
import sys

import epub_e2e as page
import epub_entries_book
from app_e2e import close_reader, import_picked_books, open_in_reader, run_picked_book_suite
from screen_compare import changed_in_boxes
from shell_e2e import check, wait_for
from waits import steady

MOON = "月が出た。窓の外で風が鳴り、遠くの町の灯がひとつずつ消えていく。"
OPS = "http://www.idpf.org/2007/ops"


def package(title, manifest, spine, language="ja", meta="", spine_attributes=""):
    """The package document: `manifest` as (id, href, media type, properties), `spine` as idrefs."""
    items = "".join('<item id="%s" href="%s" media-type="%s"%s/>' % (i, href, kind,
                                                                      ' properties="%s"' % props if props else "")
                    for i, href, kind, props in manifest)
    return ('<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
            'unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
            '<dc:identifier id="id">urn:uuid:%s</dc:identifier><dc:title>%s</dc:title><dc:language>%s</dc:language>%s'
            '</metadata><manifest>%s</manifest><spine%s>%s</spine></package>'
            % (abs(hash(title)), title, language, meta, items, spine_attributes,
               "".join('<itemref idref="%s"/>' % i for i in spine)))


def xhtml(i):
    return (i, "%s.xhtml" % i, "application/xhtml+xml", "")


def mixed_vertical(path):
    # A horizontal cover, then two vertical sections set so by the book's sheet on their <body>, as many books do.
    head = '<link rel="stylesheet" href="vertical.css"/>'
    files = [("cover.xhtml", page.chapter("Cover", ["A horizontal cover page."]))]
    files += [("v%d.xhtml" % n, page.chapter("第%d章" % n, ["%d、%s" % (i, MOON * 3) for i in range(40)], head))
              for n in (1, 2)]
    files.append(("vertical.css", "body { writing-mode: vertical-rl; -webkit-writing-mode: vertical-rl; }"))
    opf = package("Mixed Moon", [xhtml("cover"), xhtml("v1"), xhtml("v2"), ("c", "vertical.css", "text/css", "")],
                  ["cover", "v1", "v2"], spine_attributes=' page-progression-direction="rtl"')
    page.epub_zip(path, opf, files)


ENGLISH = "This is a test of a page set in English inside a book whose pages turn from right to left."


def right_to_left_english(path):
    files = [("en%d.xhtml" % n, page.chapter("English %d" % n, ["%d. %s" % (i, ENGLISH) for i in range(30)]))
             for n in (1, 2)]
    opf = package("Leftward English", [xhtml("en1"), xhtml("en2")], ["en1", "en2"], language="en",
                  spine_attributes=' page-progression-direction="rtl"')
    page.epub_zip(path, opf, files)


ARABIC = "هذه صفحة مكتوبة بالعربية في كتاب لا يذكر اتجاه صفحاته."


def arabic_by_language(path):
    files = [("ar1.xhtml", page.chapter("الفصل", [ARABIC] * 20).replace("<html ", '<html dir="rtl" '))]
    opf = package("Arabic By Language", [xhtml("ar1")], ["ar1"], language="ar")
    page.epub_zip(path, opf, files)


def whole_sheets(path):
    # The linked sheet imports another (which imports it back) and hides the footnote by a namespaced selector.
    body = ('<p class="lead">The lead paragraph.</p><aside epub:type="footnote" id="n1"><p>A footnote.</p></aside>'
            '<p>%s</p>' % page.LATIN)
    text = page.chapter("Sheets", [], '<link rel="stylesheet" href="css/book.css"/>').replace("</h1>", "</h1>" + body)
    files = [("sheets.xhtml", text),
             ("css/book.css", '@import url("parts/lead.css");\n@namespace epub "%s";\n'
                              'aside[epub|type~="footnote"] { display: none; }\n' % OPS),
             ("css/parts/lead.css", '@import "../book.css";\np.lead { text-decoration: underline; }\n')]
    opf = package("Whole Sheets", [xhtml("sheets"), ("c1", "css/book.css", "text/css", ""),
                                   ("c2", "css/parts/lead.css", "text/css", "")], ["sheets"], language="en")
    page.epub_zip(path, opf, files)


PANEL = "rgb(20, 90, 160)"


def coloured_panels(path):
    files = []
    for n in (1, 2):
        head = ('<meta name="viewport" content="width=600, height=800"/><style>body { margin: 0; width: 600px;'
                ' height: 800px; background: rgb(250, 220, 40); } .panel { width: 600px; height: 400px;'
                ' background-color: %s; color: rgb(255, 255, 255); }</style>' % PANEL)
        files.append(("p%d.xhtml" % n, page.chapter("Panel %d" % n, [], head).replace(
            "</h1>", '</h1><div class="panel">Panel text %d</div>' % n)))
    opf = package("Coloured Panels", [xhtml("p1"), xhtml("p2")], ["p1", "p2"], language="en",
                  meta='<meta property="rendition:layout">pre-paginated</meta>')
    page.epub_zip(path, opf, files)


def right_to_left_plates(path):
    # A fixed-layout book of four 600 x 800 plates whose pages progress right to left.
    files = []
    for n in range(1, 5):
        head = ('<meta name="viewport" content="width=600, height=800"/><style>body { margin: 0; width: 600px;'
                ' height: 800px; } .panel { width: 600px; height: 720px; background-color: %s; }</style>' % PANEL)
        files.append(("plate%d.xhtml" % n, page.chapter("Plate %d" % n, [], head).replace(
            "</h1>", '</h1><div class="panel">Plate text %d</div>' % n)))
    opf = package("Leftward Plates", [xhtml("plate%d" % n) for n in range(1, 5)],
                  ["plate%d" % n for n in range(1, 5)],
                  meta='<meta property="rendition:layout">pre-paginated</meta>',
                  spine_attributes=' page-progression-direction="rtl"')
    page.epub_zip(path, opf, files)


EDGES = ("The quick brown fox jumps over the lazy dog while the reader turns another page of the evening.",
         "Chaff and leaf off the staff: the chief's scarf flew past a surf of ivy, stiff as a cliff.")


def justified_edges(path):
    # Plain and italic paragraphs whose justified lines end in letters that ink past their advance (s, e, f, y).
    paragraphs = ["%d. %s" % (i, " ".join([EDGES[0]] * 3)) if i % 2 else "<i>%d. %s</i>" % (i, " ".join([EDGES[1]] * 3))
                  for i in range(60)]
    opf = package("Justified Edges", [xhtml("edges")], ["edges"], language="en")
    page.epub_zip(path, opf, [("edges.xhtml", page.chapter("Edges", paragraphs))])


BOOKS = [("mixed-moon.epub", mixed_vertical), ("leftward-plates.epub", right_to_left_plates), ("leftward-english.epub", right_to_left_english),
         ("arabic-by-language.epub", arabic_by_language), ("whole-sheets.epub", whole_sheets),
         ("coloured-panels.epub", coloured_panels), ("justified-edges.epub", justified_edges)]

# Each shown frame's box against the host's and what the tests ask of its document.
FRAMES = """
const host = document.querySelector('.epub-render-host'); if (!host) return [];
const h = host.getBoundingClientRect();
return [...host.querySelectorAll('iframe')].map(frame => {
  const f = frame.getBoundingClientRect(); const doc = frame.contentDocument;
  const style = (selector, property) => { const e = doc && doc.querySelector(selector);
    return e ? getComputedStyle(e)[property] : null; };
  return {
    host: {width: h.width, height: h.height},
    frame: {left: f.left - h.left, top: f.top - h.top, width: f.width, height: f.height},
    writingMode: doc && doc.body ? getComputedStyle(doc.body).writingMode : null,
    title: doc ? (doc.querySelector('h1') || {}).textContent || null : null,
    paragraphDirection: style('body > p', 'direction'),
    leadDecoration: style('p.lead', 'textDecorationLine'),
    footnoteDisplay: style('aside', 'display'),
    panelBackground: style('.panel', 'backgroundColor'),
    panelColour: style('.panel', 'color'),
    // The first block whose first line is inside the reading area: which page is on screen, in either direction.
    pointText: (() => { if (!doc) return null;
      for (const block of doc.querySelectorAll('p')) { const r = block.getClientRects()[0]; if (!r) continue;
        const left = f.left + r.left, top = f.top + r.top;
        if (left >= h.left - 1 && left + r.width <= h.right + 1 && top >= h.top - 1 && top + r.height <= h.bottom + 1)
          return block.textContent.slice(0, 12); }
      return null; })(),
  };
});
"""


def frames(h):
    return h.in_window("reader").run("return (() => {" + FRAMES + "})();")


def on_screen(measured):
    """The measured frames that stand inside the host at least in part."""
    return [f for f in measured if f["frame"]["left"] < f["host"]["width"] - 1 and
            f["frame"]["left"] + f["frame"]["width"] > 1 and f["frame"]["top"] < f["host"]["height"] - 1 and
            f["frame"]["top"] + f["frame"]["height"] > 1]


def shown(h):
    return on_screen(frames(h))


def test_import_the_books(h):
    formats = sorted(p["format"] for p in import_picked_books(h, len(BOOKS)))
    check(formats == ["EPUB"] * len(BOOKS), "every book is imported as an EPUB: %r" % formats)


def vertical_at_full_height(h):
    for f in shown(h):
        if f["writingMode"] == "vertical-rl" and f["frame"]["height"] >= f["host"]["height"] - 2:
            return f
    return None


def test_a_mixed_book_reads_its_vertical_sections_vertical(h):
    book = page.by_title(h)["Mixed Moon"]
    page.open_book(h, book)
    page.set_mode(h, "scrolled")
    check(wait_for(lambda: any(f["title"] == "Cover" for f in shown(h)), 10), "the cover shows first: %r" % shown(h))
    # Keys turn on from the horizontal cover into the vertical sections.
    first = page.first_visible(h)
    for _ in range(6):
        if vertical_at_full_height(h):
            break
        check(page.key_turns(h, "PageDown"), "PageDown moves on: %r" % shown(h))
    found = vertical_at_full_height(h)
    check(found is not None, "a vertical section reads vertical-rl at the reading area's height: %r" % shown(h))
    check(page.first_visible(h) not in (None, first), "PageDown moved on from the cover")
    h.screenshot("reader", "screenshot-epub-mixed-vertical-scrolled.png")
    # Once in the vertical section, PageDown moves along its lines.
    before = page.first_visible(h)
    page.press(h, "PageDown")
    check(wait_for(lambda: page.first_visible(h) not in (None, before), 5),
          "PageDown turns the vertical section: %r, was %r" % (page.first_visible(h), before))
    # Paginated: from the cover the keys reach the vertical text too.
    page.set_mode(h, "single")
    page.press(h, "Home")
    close_reader(h)
    page.open_book(h, book)
    page.set_mode(h, "single")
    for _ in range(4):
        if any(f["writingMode"] == "vertical-rl" for f in shown(h)):
            break
        check(page.key_turns(h, "ArrowLeft"), "ArrowLeft turns on: %r" % shown(h))
    check(any(f["writingMode"] == "vertical-rl" for f in shown(h)),
          "in paginated flow the keys turn from the cover into the vertical sections: %r" % shown(h))
    h.screenshot("reader", "screenshot-epub-mixed-vertical-paginated.png")
    page.set_mode(h, "scrolled")
    close_reader(h)


def test_an_english_page_of_a_right_to_left_book_reads_left_to_right(h):
    book = page.by_title(h)["Leftward English"]
    page.open_book(h, book)
    for mode in ("single", "double", "scrolled"):
        page.set_mode(h, mode)
        check(wait_for(lambda: any(f["paragraphDirection"] for f in shown(h)), 8), "the page shows: %r" % shown(h))
        directions = sorted({f["paragraphDirection"] for f in shown(h) if f["paragraphDirection"]})
        check(directions == ["ltr"], "in %s flow the English text computes direction ltr: %r" % (mode, directions))
        if mode == "single":
            h.screenshot("reader", "screenshot-epub-rtl-english.png")
            at = lambda: [f["pointText"] for f in shown(h) if f["pointText"]]  # noqa: E731
            check(wait_for(lambda: at() == ["0. This is a"], 5),
                  "the book opens at its first page, reading from the left: %r" % at())
            page.press(h, "ArrowLeft")
            check(wait_for(lambda: at() not in ([], ["0. This is a"]), 5),
                  "ArrowLeft turns the right-to-left book forward: %r" % at())
            page.press(h, "ArrowRight")
            check(wait_for(lambda: at() == ["0. This is a"], 5), "and ArrowRight back: %r" % at())
    close_reader(h)


def container_direction(h):
    return h.in_window("reader").run("const c = document.querySelector('.epub-render-host .epub-container');"
                                     " return c ? getComputedStyle(c).direction : null;")


def test_a_book_without_a_direction_takes_its_language_s(h):
    book = page.by_title(h)["Arabic By Language"]
    open_in_reader(h, book, page.reader_ready, "EPUB page", 25)
    page.set_mode(h, "single")
    check(wait_for(lambda: container_direction(h) == "rtl", 8),
          "an Arabic book whose spine names no direction progresses right to left: %r" % container_direction(h))
    directions = sorted({f["paragraphDirection"] for f in shown(h) if f["paragraphDirection"]})
    check(directions == ["rtl"], "its text reads right to left: %r" % directions)
    page.set_mode(h, "scrolled")
    close_reader(h)


def test_book_sheets_apply_whole(h):
    book = page.by_title(h)["Whole Sheets"]
    page.open_book(h, book)
    seen = [f for f in shown(h) if f["leadDecoration"] is not None]
    check(seen and seen[0]["leadDecoration"] == "underline", "the imported sheet's rule applies: %r" % seen)
    check(seen[0]["footnoteDisplay"] == "none", "the namespaced [epub|type] rule hides the footnote: %r" % seen)
    check(not page.on_screen(h, "A footnote."), "the footnote is not on screen")
    h.screenshot("reader", "screenshot-epub-whole-sheets.png")
    close_reader(h)


def test_fixed_layout_pages_keep_their_colours(h):
    book = page.by_title(h)["Coloured Panels"]
    page.open_book(h, book)
    for mode in ("single", "scrolled"):
        page.set_mode(h, mode)
        check(wait_for(lambda: any(f["panelBackground"] for f in shown(h)), 8), "a panel shows: %r" % shown(h))
        colours = {(f["panelBackground"], f["panelColour"]) for f in shown(h) if f["panelBackground"]}
        check(colours == {(PANEL, "rgb(255, 255, 255)")},
              "in %s flow the panels keep their own colours: %r" % (mode, colours))
    h.screenshot("reader", "screenshot-epub-coloured-panels.png")
    close_reader(h)


SPREAD = """
const host = document.querySelector('.epub-render-host'); const h = host.getBoundingClientRect();
return [...host.querySelectorAll('iframe')].map(frame => { const f = frame.getBoundingClientRect();
  const t = frame.contentDocument && frame.contentDocument.querySelector('h1');
  return {title: t ? t.textContent : null, left: f.left - h.left, right: f.right - h.left, width: h.width}; })
  .filter(f => f.right > 1 && f.left < f.width - 1).sort((a, b) => b.left - a.left);
"""


def spread(h):
    """The shown plates, right to left, each with its frame's place in the reading area."""
    return h.in_window("reader").run("return (() => {" + SPREAD + "})();")


def whole_spread(h, titles):
    shown_now = spread(h)
    return [f["title"] for f in shown_now] == titles and all(
        f["left"] >= -1.5 and f["right"] <= f["width"] + 1.5 and f["right"] - f["left"] > f["width"] / 2 - 20
        for f in shown_now)


def test_a_right_to_left_fixed_layout_book_turns_whole_spreads(h):
    book = page.by_title(h)["Leftward Plates"]
    open_in_reader(h, book, page.reader_ready, "EPUB page", 25)
    page.set_mode(h, "double")
    check(wait_for(lambda: [f["title"] for f in spread(h)] == ["Plate 1"], 8),
          "the first plate stands alone: %r" % spread(h))
    page.press(h, "ArrowLeft")
    check(wait_for(lambda: whole_spread(h, ["Plate 2", "Plate 3"]), 8),
          "ArrowLeft shows the next two plates whole, the first on the right: %r" % spread(h))
    h.screenshot("reader", "screenshot-epub-rtl-plates-double.png")
    page.press(h, "PageDown")
    check(wait_for(lambda: [f["title"] for f in spread(h)] == ["Plate 4"], 8), "then the last plate: %r" % spread(h))
    page.press(h, "ArrowRight")
    check(wait_for(lambda: whole_spread(h, ["Plate 2", "Plate 3"]), 8), "ArrowRight turns back: %r" % spread(h))
    page.set_mode(h, "scrolled")
    close_reader(h)


# The columns of the shown section frames and the last glyph of every line in them, in window pixels: each column's
# box from the body's multi-column geometry (the used width of its columns, as CSS computes it from the width the
# body leaves them, their width and their gap), each line's last glyph box from a range over that character.
LINE_ENDS = """
const host = document.querySelector('.epub-render-host').getBoundingClientRect();
const out = [];
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; if (!doc || !doc.body) continue;
  const f = frame.getBoundingClientRect(), b = doc.body.getBoundingClientRect();
  const s = getComputedStyle(doc.body);
  const padStart = parseFloat(s.paddingLeft), gap = parseFloat(s.columnGap) || 0;
  const room = doc.body.clientWidth - padStart - parseFloat(s.paddingRight);
  const asked = parseFloat(s.columnWidth) || room;
  const count = Math.max(1, Math.floor((room + gap) / (asked + gap)));
  const width = (room + gap) / count - gap, start = f.left + b.left + padStart;
  for (const p of doc.querySelectorAll('p')) {
    const last = new Map();
    const walker = doc.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode())
      for (let i = 0; i < node.data.length; i++) {
        if (/\s/.test(node.data[i])) continue;
        const range = doc.createRange(); range.setStart(node, i); range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect(); if (!r.width) continue;
        const key = Math.round(r.top), seen = last.get(key);
        if (!seen || seen.right < f.left + r.right) last.set(key, {glyph: node.data[i], left: f.left + r.left,
          right: f.left + r.right, top: f.top + r.top, bottom: f.top + r.bottom});
      }
    for (const glyph of last.values()) {
      if (glyph.right < host.left || glyph.left > host.right || glyph.top < host.top || glyph.bottom > host.bottom)
        continue;
      const column = Math.floor((glyph.left - start) / (width + gap));
      const left = start + column * (width + gap);
      out.push({...glyph, text: p.textContent.slice(0, 6), column: {left, right: left + width}});
    }
  }
}
return out;
"""

# The reference the page is compared with: the same layout with each column's clip opened into the whole gap (a
# transparent box shadow adds to the ink overflow WebKit clips a column to, and takes no room), so that the glyphs at
# a column's edge show as WebKit draws them.
UNCLIPPED = """
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; if (!doc || !doc.head) continue;
  let sheet = doc.querySelector('style[data-test-unclipped]');
  if (args[0] && !sheet) {
    sheet = doc.createElement('style'); sheet.setAttribute('data-test-unclipped', '');
    sheet.textContent = 'body > * { box-shadow: 40px 0 0 transparent, -40px 0 0 transparent !important; }';
    doc.head.appendChild(sheet);
  }
  if (!args[0] && sheet) sheet.remove();
}
return new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)));
"""


def set_font_size(h, size):
    window = h.in_window("reader")
    now = lambda: int(window.run("return document.querySelector('.reader-font-size-value').textContent;"))  # noqa: E731
    for _ in range(40):
        if now() == size:
            return
        before = now()
        window.run("document.querySelectorAll('.reader-font-size button')[arguments[0]].click();",
                   1 if before < size else 0)
        check(wait_for(lambda: now() != before, 1), "the font size button is taken at %d" % before)
    check(now() == size, "the font size reaches %d: %d" % (size, now()))


def line_ends(h):
    """The shown lines' last glyphs once the layout stands still (the same for a third of a second)."""
    window = h.in_window("reader")
    read = lambda: window.run("return (() => {" + LINE_ENDS + "})();") or None  # noqa: E731
    return steady(read, 10, quiet=0.35) or read() or []


def cut_glyphs(h, name):
    """The full lines whose last glyph the page draws otherwise than it does with the columns' clip opened wide,
    from a screenshot of each (named after `name`); None when the layout moved between the two."""
    window = h.in_window("reader")
    ends = line_ends(h)
    full = [e for e in ends if e["right"] >= e["column"]["right"] - 3]
    shown = h.screenshot("reader", name + ".png")
    window.run_async(UNCLIPPED, True)
    unclipped = h.screenshot("reader", name + "-unclipped.png")
    window.run_async(UNCLIPPED, False)
    if window.run("return (() => {" + LINE_ENDS + "})();") != ends:
        return ends, full, None
    # Each strip runs from the glyph's last few pixels into the gap, over the line's height.
    boxes = [{"left": e["column"]["right"] - 6, "right": e["column"]["right"] + 12, "top": e["top"],
              "bottom": e["bottom"]} for e in full]
    changed = changed_in_boxes(h.in_window("main"), shown, unclipped, boxes)
    return ends, full, ["%s…%s" % (e["text"], e["glyph"]) for e, n in zip(full, changed) if n > 0]


def test_justified_lines_keep_their_last_glyph_whole(h):
    # Justified lines end exactly at their column's edge and their last letter inks a pixel or two past it: in one
    # and two pages, at a few sizes and window widths, every line's last glyph box stands in its column and the page
    # shows each column's edge as it shows with the columns' clip opened wide (no letter cut at the margin).
    book = page.by_title(h)["Justified Edges"]
    page.open_book(h, book)
    window = h.in_window("reader")
    was = h.invoke("reader", "plugin:window|inner_size")["value"]
    size_was = int(window.run("return document.querySelector('.reader-font-size-value').textContent;"))
    cut_anywhere = []
    for width, height in ((1280, 820), (1120, 760)):
        h.invoke("reader", "plugin:window|set_size", {"width": width, "height": height})
        wait_for(lambda: h.invoke("reader", "plugin:window|inner_size")["value"] == {"width": width, "height": height},
                 3)
        check(wait_for(lambda: page.first_visible(h) is not None, 8),
              "the page shows text in a %dx%d window" % (width, height))
        for mode in ("double", "single"):
            page.set_mode(h, mode)
            for size in (19, 23, 30):
                set_font_size(h, size)
                page.settled(h)
                label = "%s at %dpx in a %dx%d window" % (mode, size, width, height)
                for _ in range(3):
                    ends, full, cut = cut_glyphs(h, "screenshot-epub-justified-%s-%d-%d" % (mode, size, width))
                    if cut is not None:
                        break
                check(cut is not None, "%s: the layout stands still for two screenshots" % label)
                check(len(full) >= 4, "%s shows full justified lines: %r" % (label, ends[:4]))
                outside = [e for e in ends
                           if e["right"] > e["column"]["right"] + 1 or e["left"] < e["column"]["left"] - 1]
                check(not outside, "%s: every line's last glyph box lies in its column: %r" % (label, outside[:3]))
                if cut:
                    cut_anywhere.append("%s: %s" % (label, ", ".join(cut[:6])))
    check(not cut_anywhere, "the last glyphs of justified lines are drawn whole: %s" % "; ".join(cut_anywhere))
    set_font_size(h, size_was)
    h.invoke("reader", "plugin:window|set_size", was)
    close_reader(h)


# Watches every frame the reader window draws from now on (answers once it has seen two): whether the render host
# shows any text then.
WATCH_FRAMES = """
window.__framesSeen = [];
const look = () => {
  const host = document.querySelector('.epub-render-host');
  let text = false;
  if (host) {
    const h = host.getBoundingClientRect();
    text = [...host.querySelectorAll('iframe')].some((frame) => {
      const doc = frame.contentDocument;
      if (!doc || !doc.body || getComputedStyle(frame).visibility === 'hidden') return false;
      const f = frame.getBoundingClientRect();
      const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!n.data.trim()) continue;
        const r = doc.createRange(); r.selectNodeContents(n);
        for (const b of r.getClientRects()) {
          const left = f.left + b.left, top = f.top + b.top;
          if (left + b.width > h.left && left < h.right && top + b.height > h.top && top < h.bottom) return true;
        }
      }
      return false;
    });
  }
  window.__framesSeen.push([Math.round(performance.now()), innerWidth, text]);
  if (window.__framesWatched) requestAnimationFrame(look);
};
window.__framesWatched = true;
requestAnimationFrame(look);
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
"""


RESIZES = ((1180, 780), (1300, 840), (1040, 800))
# Sizes whose reading area keeps two fixed pages side by side (a narrower one shows one page: other pages are shown).
SPREAD_RESIZES = ((1180, 780), (1300, 840), (1120, 800))


def resize_watched(h, label, sizes=RESIZES):
    """Resizes the reader window to each of `sizes`, watching every frame drawn meanwhile; the frames without text."""
    window, blank = h.in_window("reader"), []
    was = h.invoke("reader", "plugin:window|inner_size")["value"]
    for width, height in sizes:
        window.run_async(WATCH_FRAMES)
        h.invoke("reader", "plugin:window|set_size", {"width": width, "height": height})
        check(wait_for(lambda: h.invoke("reader", "plugin:window|inner_size")["value"] == {"width": width,
                                                                                          "height": height}, 3),
              "the window takes %dx%d" % (width, height))
        page.settled(h)
        seen = window.run("window.__framesWatched = false; return window.__framesSeen;")
        check(len(seen) > 5 and seen[-1][1] != seen[0][1],
              "the frames watched cover the resize from %r: %r" % (was, seen[:3] + seen[-3:]))
        blank += ["%s %dx%d: %d ms" % (label, width, height, frame[0] - seen[0][0]) for frame in seen if not frame[2]]
        was = {"width": width, "height": height}
    return blank


def test_a_resized_window_keeps_its_page_drawn(h):
    # Each resize of the window lays the shown sections out again, in two pages and in scrolled flow (the two view
    # managers), reflowable and fixed: no frame in between shows an empty reading area (epub.js emptied its stage
    # and loaded the section anew, a fifth of a second of blank page each time), and a fixed spread stays whole.
    was = h.invoke("reader", "plugin:window|inner_size")["value"]
    blank = []
    book = page.by_title(h)["Justified Edges"]
    page.open_book(h, book)
    page.set_mode(h, "double")
    for _ in range(2):
        check(page.key_turns(h, "ArrowRight"), "the page turns")
    for mode in ("double", "scrolled"):
        page.set_mode(h, mode)
        blank += resize_watched(h, "reflowable " + mode)
    h.invoke("reader", "plugin:window|set_size", was)
    close_reader(h)

    plates = page.by_title(h)["Leftward Plates"]
    open_in_reader(h, plates, page.reader_ready, "EPUB page", 25)
    page.set_mode(h, "double")
    # The book opens where it was left: at its first plate, or at the second spread when the suite turned to it.
    check(wait_for(lambda: [f["title"] for f in spread(h)] in (["Plate 1"], ["Plate 2", "Plate 3"]), 8),
          "the book opens at its start: %r" % spread(h))
    if [f["title"] for f in spread(h)] == ["Plate 1"]:
        page.press(h, "ArrowLeft")
    check(wait_for(lambda: whole_spread(h, ["Plate 2", "Plate 3"]), 8), "the second spread shows: %r" % spread(h))
    blank += resize_watched(h, "fixed double", SPREAD_RESIZES)
    check(wait_for(lambda: whole_spread(h, ["Plate 2", "Plate 3"]), 8),
          "the spread stays whole in its new size: %r" % spread(h))
    h.screenshot("reader", "screenshot-epub-rtl-plates-resized.png")
    h.invoke("reader", "plugin:window|set_size", {"width": 1040, "height": 800})
    check(wait_for(lambda: [f["title"] for f in spread(h)] == ["Plate 2"], 8),
          "too narrow for two pages, the spread's first page shows alone: %r" % spread(h))
    page.set_mode(h, "scrolled")
    blank += resize_watched(h, "fixed scrolled")
    check(not blank, "every frame after a resize shows text (frames without any, after the watch began: %s)"
          % ", ".join(blank))
    h.invoke("reader", "plugin:window|set_size", was)
    close_reader(h)


TESTS = [test_import_the_books, test_a_right_to_left_fixed_layout_book_turns_whole_spreads, test_a_mixed_book_reads_its_vertical_sections_vertical,
         test_an_english_page_of_a_right_to_left_book_reads_left_to_right,
         test_a_book_without_a_direction_takes_its_language_s, test_book_sheets_apply_whole,
         test_fixed_layout_pages_keep_their_colours, test_justified_lines_keep_their_last_glyph_whole,
         test_a_resized_window_keeps_its_page_drawn]

# A section of a hundred contents entries, reached by key and by the contents (epub_entries_book.py).
BOOKS += epub_entries_book.BOOKS
TESTS += epub_entries_book.TESTS


def main():
    return run_picked_book_suite(TESTS, "brelm-epub-layout-e2e-", "epub-layout-driver.log", BOOKS)


if __name__ == "__main__":
    sys.exit(main())
