# End-to-end tests of how the EPUB page reads what books ask of the page in their sheets: three covers sized by
# percentages as publishers and converters write them (each fitted to the reading area in scrolled and in one-page
# flow), EPUB-prefixed properties (emphasis dots and upright numbers drawn), vertical text in the font's vertical
# forms, and the text of a right-to-left book that names no direction of its own (left to right, as in any HTML
# page); and the publisher books of epub_fitting_books.py and the whole pages of epub_whole_pages.py. The page
# helpers are the EPUB suite's.
import sys

import epub_e2e as page
import epub_fitting_books as fitting
import epub_whole_pages as whole
from app_e2e import close_reader, import_picked_books, open_in_reader, run_picked_book_suite
from epub_layout_e2e import on_screen, package, xhtml
from screen_compare import changed_in_boxes
from shell_e2e import check, tiny_png, wait_for

XHTML = 'xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"'
COVER_WIDTH, COVER_HEIGHT = 600, 900


def cover_page(title, head, body):
    return ('<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html><html %s><head><title>%s</title>%s</head>'
            '<body>%s</body></html>' % (XHTML, title, head, body))


# Each cover as books write it: root and body at 100 % with the picture's max-height at 100 %; the SVG wrapper at
# 100 % of a 100 % body; a 100 % block holding a picture 100 % high.
COVERS = [
    ("cover-a", cover_page("cover-a", "<style>html, body { height: 100%; margin: 0; padding: 0; }"
                                      " img { max-height: 100%; max-width: 100%; }</style>",
                           '<img src="cover.png" alt="Cover"/>')),
    ("cover-b", cover_page("cover-b", "<style>html, body { height: 100%; margin: 0; padding: 0; }</style>",
                           '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"'
                           ' version="1.1" width="100%%" height="100%%" viewBox="0 0 %d %d"'
                           ' preserveAspectRatio="xMidYMid meet"><image width="%d" height="%d"'
                           ' xlink:href="cover.png"/></svg>' % (COVER_WIDTH, COVER_HEIGHT, COVER_WIDTH, COVER_HEIGHT))),
    ("cover-c", cover_page("cover-c", "<style>div.cover { height: 100%; text-align: center; }"
                                      " div.cover img { height: 100%; }</style>",
                           '<div class="cover"><img src="cover.png" alt="Cover"/></div>')),
]


def percent_covers(path):
    files = [("cover.png", tiny_png(COVER_WIDTH, COVER_HEIGHT, rgba=(0xC0, 0x30, 0x40, 0xFF)))]
    files += [(i + ".xhtml", text) for i, text in COVERS]
    files.append(("text.xhtml", page.chapter("Text", ["%d. %s" % (i, page.LATIN) for i in range(30)])))
    opf = package("Percent Covers", [xhtml(i) for i, _ in COVERS] + [("img", "cover.png", "image/png", ""),
                                                                     xhtml("text")],
                  [i for i, _ in COVERS] + ["text"], language="en")
    page.epub_zip(path, opf, files)


# WebKitGTK takes -epub-text-emphasis-style and -color as they are; it drops the position and the upright combination.
EMPHASIS_CSS = (".dots { font-size: 2em; -epub-text-emphasis-style: filled dot;"
                " -epub-text-emphasis-color: rgb(200, 0, 0); -epub-text-emphasis-position: under right; }\n"
                ".tcy { -epub-text-combine-horizontal: all; }\n"
                "body.tate { -epub-writing-mode: vertical-rl; writing-mode: vertical-rl; }\n")
PLAIN = "夜来风雨声，花落知多少。"


def emphasis_dots(path):
    head = '<link rel="stylesheet" href="marks.css"/>'
    flat = page.chapter("Marks", ['<span class="dots">%s</span>' % PLAIN, PLAIN], head)
    line = '第<span class="tcy">100</span>回、<span class="forms">ラーメン「カ」、。</span>%s' % PLAIN
    tate = page.chapter("縦", [line] * 6, head).replace("<body>", '<body class="tate">')
    files = [("marks.xhtml", flat), ("tate.xhtml", tate), ("marks.css", EMPHASIS_CSS)]
    opf = package("Emphasis Marks", [xhtml("marks"), xhtml("tate"), ("c", "marks.css", "text/css", "")],
                  ["marks", "tate"], language="zh")
    page.epub_zip(path, opf, files)


ARABIC = "هذه صفحة مكتوبة بالعربية في كتاب لا يذكر اتجاه نصه."


def arabic_without_dir(path):
    files = [("ar%d.xhtml" % n, page.chapter("الفصل %d" % n, [ARABIC] * 12).replace("<html ", '<html lang="ar" '))
             for n in (1, 2)]
    opf = package("Arabic Without Dir", [xhtml("ar1"), xhtml("ar2")], ["ar1", "ar2"], language="ar",
                  spine_attributes=' page-progression-direction="rtl"')
    page.epub_zip(path, opf, files)


BOOKS = [("percent-covers.epub", percent_covers), ("emphasis-marks.epub", emphasis_dots),
         ("arabic-without-dir.epub", arabic_without_dir)] + fitting.BOOKS + whole.BOOKS

# Each frame's box against the host's, with its document's title and its picture's box as drawn: an image's by the
# contain fit of its natural size into its box, an SVG's by the box of the <image> it draws.
FRAMES = """
const host = document.querySelector('.epub-render-host'); if (!host) return [];
const h = host.getBoundingClientRect();
return [...host.querySelectorAll('iframe')].map(frame => {
  const f = frame.getBoundingClientRect(); const doc = frame.contentDocument;
  let drawn = null;
  const img = doc && doc.querySelector('body img'); const image = doc && doc.querySelector('body svg image');
  if (image) { const r = image.getBoundingClientRect(); drawn = {top: r.top, width: r.width, height: r.height}; }
  else if (img && img.naturalWidth) { const r = img.getBoundingClientRect();
    const fit = getComputedStyle(img).objectFit === 'contain'
      ? Math.min(r.width / img.naturalWidth, r.height / img.naturalHeight) : 1;
    const w = fit === 1 ? r.width : img.naturalWidth * fit, hh = fit === 1 ? r.height : img.naturalHeight * fit;
    drawn = {top: r.top + (r.height - hh) / 2, width: w, height: hh}; }
  const p = doc && doc.querySelector('body > p');
  return {title: doc ? doc.title : null, host: {width: h.width, height: h.height},
          frame: {left: f.left - h.left, top: f.top - h.top, width: f.width, height: f.height}, drawn,
          paragraphDirection: p ? getComputedStyle(p).direction : null};
});
"""


def frames(h):
    return h.in_window("reader").run("return (() => {" + FRAMES + "})();")


def shown(h):
    return on_screen(frames(h))


def test_import_the_books(h):
    formats = sorted(p["format"] for p in import_picked_books(h, len(BOOKS)))
    check(formats == ["EPUB"] * len(BOOKS), "every book is imported as an EPUB: %r" % formats)


def fitted(f, width, fill):
    """Whether a cover's picture is drawn whole in the reading area (`width` wide) and fills `fill` of it one way."""
    d, area = f["drawn"], f["host"]["height"]
    return (d is not None and d["height"] <= area + 1.5 and d["width"] <= width + 1.5 and
            max(d["height"] / area, d["width"] / width) >= fill)


def test_percentage_covers_fit_the_reading_area_in_both_flows(h):
    book = page.by_title(h)["Percent Covers"]
    open_in_reader(h, book, page.reader_ready, "EPUB page", 25)
    page.set_mode(h, "scrolled")
    page.press(h, "Home")
    check(wait_for(lambda: [f["title"] for f in shown(h)][:1] == ["cover-a"], 10),
          "the book opens at its first cover: %r" % shown(h))
    seen = {}
    for _ in range(12):
        for f in frames(h):
            if f["title"] in ("cover-a", "cover-b", "cover-c") and f["drawn"]:
                seen[f["title"]] = f
        if len(seen) == 3 and any(f["title"] == "Text" for f in shown(h)):
            break
        if "cover-b" in [f["title"] for f in shown(h)]:
            h.screenshot("reader", "screenshot-epub-percent-cover-scrolled.png")
        page.key_turns(h, "PageDown", may_stay=True)
    check(sorted(seen) == ["cover-a", "cover-b", "cover-c"], "every cover is laid out: %r" % sorted(seen))
    for title, f in sorted(seen.items()):
        check(f["frame"]["height"] >= f["host"]["height"] - 2,
              "in scrolled flow %s's frame is the reading area's height at least: %r" % (title, f))
        check(fitted(f, f["frame"]["width"], 0.95),
              "in scrolled flow %s's picture fits the screen whole: %r" % (title, f))
    page.set_mode(h, "single")
    for _ in range(6):
        if [f["title"] for f in shown(h)] == ["cover-a"]:
            break
        page.key_turns(h, "ArrowLeft", may_stay=True)
    for title in ("cover-a", "cover-b", "cover-c"):
        check(wait_for(lambda: [f["title"] for f in shown(h)] == [title] and shown(h)[0]["drawn"], 8),
              "one page shows %s: %r" % (title, shown(h)))
        f = shown(h)[0]
        # epub.js keeps a picture in 95 % of the page less its padding.
        check(fitted(f, f["host"]["width"], 0.85), "in one page %s's picture fits the page: %r" % (title, f))
        if title == "cover-b":
            h.screenshot("reader", "screenshot-epub-percent-cover-single.png")
        page.press(h, "ArrowRight")
    page.set_mode(h, "scrolled")
    close_reader(h)


MARK_BOX = """
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; const span = doc && doc.querySelector(arguments[0]); if (!span) continue;
  const f = frame.getBoundingClientRect(), r = span.getBoundingClientRect(), s = getComputedStyle(span);
  const size = parseFloat(s.fontSize);
  return {left: f.left + r.left - size, right: f.left + r.right + size, top: f.top + r.top - size,
          bottom: f.top + r.bottom + size, width: r.width, height: r.height, size,
          emphasis: s.textEmphasisStyle || s.webkitTextEmphasisStyle,
          position: s.textEmphasisPosition || s.webkitTextEmphasisPosition, combine: s.textCombineUpright,
          writingMode: getComputedStyle(doc.body).writingMode};
}
return null;
"""
NO_MARKS = """
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const span = frame.contentDocument && frame.contentDocument.querySelector('.dots');
  if (span) span.style.setProperty('text-emphasis-style', arguments[0] ? 'none' : '');
}
return new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)));
"""

VERTICAL_FEATURES = """
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const span = frame.contentDocument && frame.contentDocument.querySelector('.forms');
  if (span) return getComputedStyle(span).fontFeatureSettings;
}
return null;
"""
NO_FORMS = """
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const sheet = frame.contentDocument && frame.contentDocument.querySelector('style[data-brelm-vertical-forms]');
  if (sheet) sheet.media = arguments[0] ? 'not all' : '';
}
return new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)));
"""

def test_prefixed_properties_are_drawn(h):
    book = page.by_title(h)["Emphasis Marks"]
    page.open_book(h, book)
    window = h.in_window("reader")
    box = lambda selector: window.run("return (function () {" + MARK_BOX + "}).apply(null, arguments);",  # noqa: E731
                                      selector)
    check(wait_for(lambda: box(".dots") is not None, 8), "the emphasised text shows")
    marks = box(".dots")
    check(marks["emphasis"] not in (None, "", "none"), "the prefixed emphasis rule applies: %r" % marks)
    check("under" in (marks["position"] or ""), "the prefixed emphasis position applies: %r" % marks)
    with_marks = h.screenshot("reader", "screenshot-epub-emphasis-marks.png")
    window.run_async(NO_MARKS, True)
    without = h.screenshot("reader", "screenshot-epub-emphasis-marks-off.png")
    window.run_async(NO_MARKS, False)
    shot = {k: marks[k] for k in ("left", "right", "top", "bottom")}
    changed = changed_in_boxes(h.in_window("main"), with_marks, without, [shot])
    check(changed[0] > 20, "the emphasis dots are drawn (pixels that go with them: %d)" % changed[0])
    # The vertical section sets its three-digit number upright in one em.
    page.set_mode(h, "single")
    for _ in range(4):
        tcy = box(".tcy")
        if tcy and tcy["writingMode"] == "vertical-rl" and tcy["height"] > 0:
            break
        page.key_turns(h, "ArrowRight", may_stay=True)
    tcy = box(".tcy")
    check(tcy is not None and tcy["writingMode"] == "vertical-rl", "the vertical section shows: %r" % tcy)
    check(tcy["combine"] == "all", "the prefixed text-combine rule applies: %r" % tcy)
    check(tcy["height"] <= tcy["size"] * 1.3, "the number stands upright in one em of its column: %r" % tcy)
    h.screenshot("reader", "screenshot-epub-text-combine.png")
    # The vertical section has the font's vertical forms: without them the long vowel mark, the brackets and the
    # comma and full stop are drawn otherwise.
    forms = box(".forms")
    check("vert" in (window.run(VERTICAL_FEATURES) or ""), "the vertical section asks for vertical forms")
    with_forms = h.screenshot("reader", "screenshot-epub-vertical-forms.png")
    window.run_async(NO_FORMS, True)
    without_forms = h.screenshot("reader", "screenshot-epub-vertical-forms-off.png")
    window.run_async(NO_FORMS, False)
    changed = changed_in_boxes(h.in_window("main"), with_forms, without_forms,
                               [{k: forms[k] for k in ("left", "right", "top", "bottom")}])
    check(changed[0] > 20, "the vertical forms are drawn (pixels that go with them: %d)" % changed[0])
    page.set_mode(h, "scrolled")
    close_reader(h)


def test_text_without_a_direction_reads_left_to_right(h):
    # An Arabic book whose pages progress right to left and whose sections name no direction: HTML sets such text
    # left to right; the pages still turn right to left.
    book = page.by_title(h)["Arabic Without Dir"]
    open_in_reader(h, book, page.reader_ready, "EPUB page", 25)
    for mode in ("single", "scrolled"):
        page.set_mode(h, mode)
        check(wait_for(lambda: any(f["paragraphDirection"] for f in shown(h)), 8), "the page shows: %r" % shown(h))
        directions = sorted({f["paragraphDirection"] for f in shown(h) if f["paragraphDirection"]})
        check(directions == ["ltr"], "in %s flow the text computes direction ltr: %r" % (mode, directions))
    h.screenshot("reader", "screenshot-epub-arabic-without-dir.png")
    close_reader(h)


TESTS = [test_import_the_books, test_percentage_covers_fit_the_reading_area_in_both_flows,
         test_prefixed_properties_are_drawn, test_text_without_a_direction_reads_left_to_right]
TESTS += fitting.TESTS + whole.TESTS


def main():
    return run_picked_book_suite(TESTS, "brelm-epub-sheets-e2e-", "epub-sheets-driver.log", BOOKS)


if __name__ == "__main__":
    sys.exit(main())
