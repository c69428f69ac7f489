# End-to-end tests of vertical books in the EPUB page's continuous scroll, driven by real X keys: a book mixing
# horizontal and vertical-rl sections whose spine runs left to right, a wholly vertical-rl book whose spine runs
# right to left and whose first section fits the screen (both turned by PageDown to their last section and back
# by PageUp), and a vertical book with a horizontal cover whose last contents entry names a fragment of its last
# section (the jump stays there); and the right-to-left books of epub_rtl_books.py. The page helpers are the EPUB suite's (epub_e2e.py).
import sys
import time

import epub_e2e as page
import epub_rtl_books as rtl
import xinput
from app_e2e import close_reader, import_picked_books, run_picked_book_suite
from epub_layout_e2e import MOON, package, xhtml
from shell_e2e import check, wait_for

VERTICAL = "body { writing-mode: vertical-rl; -webkit-writing-mode: vertical-rl; }"
SHEET = '<link rel="stylesheet" href="vertical.css"/>'
MARK = "ここが目当ての段落です。"


def vertical_chapter(title, paragraphs):
    return page.chapter(title, ["%d、%s" % (i, MOON * 3) for i in range(paragraphs)], SHEET)


def mixed_left_to_right(path):
    # Horizontal and vertical sections alternating, the spine left to right (no page progression named).
    files = [("cover.xhtml", page.chapter("Cover", ["A horizontal cover page."])),
             ("v1.xhtml", vertical_chapter("第1章", 24)),
             ("h2.xhtml", page.chapter("Interlude", ["%d. %s" % (i, page.LATIN) for i in range(6)])),
             ("v3.xhtml", vertical_chapter("第3章", 24)),
             ("vertical.css", VERTICAL)]
    opf = package("Mixed Forward", [xhtml("cover"), xhtml("v1"), xhtml("h2"), xhtml("v3"),
                                    ("c", "vertical.css", "text/css", "")], ["cover", "v1", "h2", "v3"])
    page.epub_zip(path, opf, files)


def wholly_vertical(path):
    # Five vertical sections read right to left; the first, a title page, fits the screen.
    files = [("s1.xhtml", page.chapter("扉", ["夜の町。"], SHEET))]
    files += [("s%d.xhtml" % n, vertical_chapter("第%d章" % n, 20)) for n in range(2, 6)]
    files.append(("vertical.css", VERTICAL))
    opf = package("Whole Night", [xhtml("s%d" % n) for n in range(1, 6)] + [("c", "vertical.css", "text/css", "")],
                  ["s%d" % n for n in range(1, 6)], spine_attributes=' page-progression-direction="rtl"')
    page.epub_zip(path, opf, files)


def vertical_contents(path):
    # A horizontal cover, four vertical sections; the contents' last entry names a paragraph deep in the last one.
    last = vertical_chapter("第4章", 40).replace("<p>30、", '<p id="mark">%s</p><p>30、' % MARK)
    files = [("cover.xhtml", page.chapter("Cover", ["A horizontal cover page."]))]
    files += [("v%d.xhtml" % n, vertical_chapter("第%d章" % n, 30)) for n in (1, 2, 3)]
    files += [("v4.xhtml", last), ("vertical.css", VERTICAL)]
    entries = [("v1.xhtml", "第1章"), ("v2.xhtml", "第2章"), ("v3.xhtml", "第3章"), ("v4.xhtml#mark", "目当て")]
    files.append(("nav.xhtml", '<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>nav</title></head><body>'
                  '<nav epub:type="toc"><ol>%s</ol></nav></body></html>' % (page.XHTML_NS, "".join(
                      '<li><a href="%s">%s</a></li>' % entry for entry in entries))))
    opf = package("Moon Contents", [xhtml("cover")] + [xhtml("v%d" % n) for n in range(1, 5)] +
                  [("c", "vertical.css", "text/css", ""), ("nav", "nav.xhtml", "application/xhtml+xml", "nav")],
                  ["cover", "v1", "v2", "v3", "v4"], spine_attributes=' page-progression-direction="rtl"')
    page.epub_zip(path, opf, files)


BOOKS = [("mixed-forward.epub", mixed_left_to_right), ("whole-night.epub", wholly_vertical),
         ("moon-contents.epub", vertical_contents)] + rtl.BOOKS

# The section on screen: the heading of the frame that covers the most of the reading area, with that frame's box
# against the host's and its writing mode.
ON_SCREEN_SECTION = """
const host = document.querySelector('.epub-render-host'); if (!host) return null;
const h = host.getBoundingClientRect(); let best = null, most = 0;
for (const frame of host.querySelectorAll('iframe')) {
  const f = frame.getBoundingClientRect(); const doc = frame.contentDocument; if (!doc || !doc.body) continue;
  const area = Math.max(0, Math.min(f.right, h.right) - Math.max(f.left, h.left)) *
    Math.max(0, Math.min(f.bottom, h.bottom) - Math.max(f.top, h.top));
  if (area > most) { most = area; best = {title: (doc.querySelector('h1') || {}).textContent || null,
    mode: getComputedStyle(doc.body).writingMode, left: f.left - h.left, right: f.right - h.left,
    top: f.top - h.top, bottom: f.bottom - h.top, width: h.width, height: h.height}; }
}
return best;
"""


def section(h):
    return h.in_window("reader").run("return (() => {" + ON_SCREEN_SECTION + "})();")


def title(h):
    shown = section(h)
    return shown and shown["title"]


def real_turn(h, x, key):
    """Presses `key` on the X keyboard and answers whether the view moved (the first visible text changed)."""
    before = page.place_on_screen(h), section(h)
    x.key(key)
    return wait_for(lambda: page.first_visible(h) is not None and (page.place_on_screen(h), section(h)) != before, 8)


def turn_to(h, x, key, wanted, most):
    """Turns by `key` until the section titled `wanted` is on screen; the titles passed on the way."""
    seen = [title(h)]
    for _ in range(most):
        if seen[-1] == wanted:
            break
        check(real_turn(h, x, key), "%s moves the view on from %r (passed %r)" % (key, section(h), seen))
        page.settled(h, 5)
        if title(h) != seen[-1]:
            seen.append(title(h))
    return seen


def open_scrolled(h, name):
    book = page.by_title(h)[name]
    page.open_book(h, book)
    page.set_mode(h, "scrolled")
    return xinput.window(h, "reader")


def test_import_the_books(h):
    formats = sorted(p["format"] for p in import_picked_books(h, len(BOOKS)))
    check(formats == ["EPUB"] * len(BOOKS), "every book is imported as an EPUB: %r" % formats)


def check_turned_through(h, x, name, titles, shot):
    check(wait_for(lambda: title(h) == titles[0], 10), "%s opens at its first section: %r" % (name, section(h)))
    seen = turn_to(h, x, "Page_Down", titles[-1], 40)
    check(seen[-1] == titles[-1], "PageDown reaches the last section of %s: %r" % (name, seen))
    check(seen == titles, "on the way it shows every section in reading order: %r" % seen)
    last = section(h)
    check(last["mode"] == "vertical-rl" and last["height"] - 2 <= last["bottom"] - last["top"],
          "the last section reads vertical at the reading area's height: %r" % last)
    h.screenshot("reader", shot)
    back = turn_to(h, x, "Page_Up", titles[0], 40)
    check(back[-1] == titles[0], "PageUp turns back to the first section: %r" % back)


def test_a_mixed_left_to_right_book_turns_to_its_last_section(h):
    x = open_scrolled(h, "Mixed Forward")
    check_turned_through(h, x, "the mixed book", ["Cover", "第1章", "Interlude", "第3章"],
                         "screenshot-epub-vertical-mixed-last.png")
    close_reader(h)


def test_a_wholly_vertical_book_turns_past_a_first_section_that_fits(h):
    x = open_scrolled(h, "Whole Night")
    check_turned_through(h, x, "the vertical book", ["扉", "第2章", "第3章", "第4章", "第5章"],
                         "screenshot-epub-vertical-whole-last.png")
    close_reader(h)


def toc_click(h, index):
    page.open_contents(h)
    check(wait_for(lambda: h.in_window("reader").run("return " + page.TOC_ROWS + ".length;") == 4, 5),
          "the contents list four entries")
    h.in_window("reader").run("[..." + page.TOC_ROWS + "][arguments[0]].click();", index)


def stays_on(h, text, seconds):
    """Whether `text` stays on screen for `seconds`, looked at every tenth of a second; the first look without it."""
    end = time.time() + seconds
    while time.time() < end:
        if not page.on_screen(h, text):
            return False, section(h)
        time.sleep(0.1)
    return True, None


def test_a_contents_jump_to_a_fragment_of_a_vertical_book_stays(h):
    open_scrolled(h, "Moon Contents")
    for attempt in range(2):
        toc_click(h, 3)
        check(wait_for(lambda: page.on_screen(h, MARK), 10),
              "the last entry shows its paragraph (jump %d): %r" % (attempt + 1, section(h)))
        kept, lost = stays_on(h, MARK, 3)
        check(kept, "the paragraph stays on screen for 3 s (jump %d), it gave way to %r" % (attempt + 1, lost))
        shown = section(h)
        check(shown["title"] == "第4章" and shown["mode"] == "vertical-rl",
              "the last section stays vertical: %r" % shown)
        check("正在恢复阅读位置" not in h.in_window("reader").run("return document.body.innerText;"),
              "no restore line is left on the page")
        if attempt == 0:
            h.screenshot("reader", "screenshot-epub-vertical-contents-jump.png")
            toc_click(h, 0)
            check(wait_for(lambda: title(h) == "第1章", 10), "the first entry shows its section: %r" % section(h))
            check(not page.on_screen(h, MARK), "and the paragraph is gone from the screen")
    close_reader(h)


TESTS = [test_import_the_books, test_a_mixed_left_to_right_book_turns_to_its_last_section,
         test_a_wholly_vertical_book_turns_past_a_first_section_that_fits,
         test_a_contents_jump_to_a_fragment_of_a_vertical_book_stays] + rtl.TESTS


def main():
    return run_picked_book_suite(TESTS, "brelm-epub-vertical-e2e-", "epub-vertical-driver.log", BOOKS)


if __name__ == "__main__":
    sys.exit(main())
