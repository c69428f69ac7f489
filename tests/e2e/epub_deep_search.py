# End-to-end test of a search in the legitimate deep chapter (999 nested <div>s around 40,000 paragraphs,
# epub_frame_books.py's Deep Divs), part of the epub_bounds_e2e suite, driven by real X keys and pointer clicks: the
# drawer opened from the toolbar finds the chapter's last paragraph, and its result picked with the pointer opens the
# page that holds it, with its mark and no failure line (the match's position, written in the book's nesting, names
# steps the frame's parser does not nest to); A+ pressed there by the pointer shows the same text in the larger font,
# the location bar at the same place.

import xinput
from app_e2e import close_reader
from epub_e2e import TOC_ROWS, first_visible
from epub_frame_books import open_from_the_library
from shell_e2e import check, wait_for

page = None  # the epub_bounds_e2e module, given by bind()


def bind(module):
    global page
    page = module


LAST = "Deep line 39999."
# The toolbar's search button, by its label in any of the three languages.
SEARCH_BUTTON = ", ".join('header button[aria-label="%s"]' % label
                          for label in ("\u641c\u7d22", "\u641c\u5c0b", "Search"))

STATE = ("const d = document.querySelector('.book-search-drawer');"
         " return {error: (document.querySelector('.reader-error') || {}).textContent || '',"
         "  running: !!(d && d.querySelector('.book-search-status')),"
         "  results: d ? [...d.querySelectorAll('.book-search-result')].map(b => b.textContent) : null};")


# The first and last paragraph on screen, by their text, found by halving over the shown frame's paragraphs in
# reading order. It makes no Range: a probe of one Range per character up to the chapter's last page leaves a
# million live Ranges in the frame, which every later change of its document moves (the page then falls silent).
SHOWN_PARAGRAPHS = """
const host = document.querySelector('.epub-render-host'); if (!host) return null;
const h = host.getBoundingClientRect();
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  if (getComputedStyle(frame).visibility === 'hidden') continue;
  const f = frame.getBoundingClientRect(); const doc = frame.contentDocument; if (!doc || !doc.body) continue;
  const ps = doc.getElementsByTagName('p');
  const box = i => { const b = ps[i].getBoundingClientRect();
    return {left: f.left + b.left, right: f.left + b.right, top: f.top + b.top, bottom: f.top + b.bottom}; };
  const before = b => b.right <= h.left + 1 || b.bottom <= h.top + 1;
  const after = b => b.left >= h.right - 1 || b.top >= h.bottom - 1;
  const first = (test) => { let low = 0, high = ps.length;
    while (low < high) { const mid = (low + high) >> 1; if (test(box(mid))) high = mid; else low = mid + 1; }
    return low; };
  const start = first(b => !before(b)), end = first(after);
  if (start < end) return [ps[start].textContent, ps[end - 1].textContent];
}
return null;
"""


def shown_paragraphs(h):
    """The first and last paragraph of the deep chapter on screen, or None."""
    return h.in_window("reader").run(SHOWN_PARAGRAPHS)


def line_number(text):
    return int(text.split()[-1].rstrip("."))


def body_font(h):
    return h.in_window("reader").run(
        "const f = document.querySelector('.epub-render-host iframe');"
        " return !!f && !!f.contentDocument.body && getComputedStyle(f.contentDocument.body).fontSize;")


def kept_place(before, shown, footer_before, footer_now):
    """Whether the page shows the text first shown before (on it, or opening it: a heavy chapter's page is the one
    that holds the anchored character, wherever it falls there) or text that followed it on that page, and the
    location bar names the same place, give or take the one location a page's new start may fall in."""
    if not shown or not footer_now:
        return False
    first, last = line_number(before[0]), line_number(before[1])
    start, end = line_number(shown[0]), line_number(shown[1])
    if not (start <= first <= end or first <= start <= last):
        return False
    return footer_now["total"] == footer_before["total"] and abs(footer_now["page"] - footer_before["page"]) <= 1


# The toolbar's larger-font button (A+).
LARGER_BUTTON = ".reader-font-size button:last-of-type"


def a_larger_font_keeps_the_place(h, x, press=None):
    """Presses A+ with the pointer (or `press()`) where the page stands and waits until the page shows, in the
    larger font, the text it showed before (or text that followed it on that page) with the location bar at the
    same place; answers (the place before, the place after, the seconds it took, the driver's longest script)."""
    from epub_e2e import font_size
    from epub_frame_books import footer, longest_wait, settled_answers
    before, footer_before = shown_paragraphs(h), footer(h)
    check(before and footer_before, "the place before the larger font is read: %r, %r" % (before, footer_before))
    size = font_size(h)
    (press or (lambda: x.click_element(LARGER_BUTTON)))()
    now = lambda: (shown_paragraphs(h), footer(h))  # noqa: E731

    def kept():
        shown, at = now()
        return kept_place(before, shown, footer_before, at)
    came, took, driver = longest_wait(
        h, lambda: body_font(h) == "%dpx" % (size + 1) and page.reader_ready(h) and kept(), 120)
    check(came, "the larger font keeps the place: %r at %r before, %r at %r now"
          % (before, footer_before, *now()))
    check(settled_answers(h), "the page settles in the larger font")
    check(kept(), "the place holds once the page has settled: %r at %r before, %r at %r now"
          % (before, footer_before, *now()))
    return (before, footer_before), now(), took, driver


def mark(h):
    """The search's CSS mark in a shown frame: its text, its paragraph, whether it is on screen (the search suite's
    reading of it; imported here, once both suites' modules are loaded)."""
    from search_e2e import EPUB_MARKED
    return h.in_window("reader").run(EPUB_MARKED)


def state(h):
    return h.in_window("reader").run(STATE) or {}


def marked_last(h):
    found = mark(h)
    return bool(found and found["onScreen"] and found["text"] == LAST and found["paragraph"] == LAST)


def test_the_deep_chapters_last_paragraph_is_found_and_opens_marked_and_a_larger_font_keeps_it(h):
    book = page.by_title(h)["Deep Divs"]
    window = h.in_window("reader")
    # The book was left at the deep chapter's last page (epub_frame_books.py's test before this one), its window
    # closed: opened again from the library by the pointer, it shows that page with its contents, and the host's
    # silence watch never took the page for a hung one meanwhile (its waits for the page's life sign are the figure).
    shown = lambda: (page.reader_ready(h) and page.on_screen(h, LAST)  # noqa: E731
                     and window.run("return " + TOC_ROWS + ".length;") == 3)
    took, longest, silence, waits = open_from_the_library(h, book, shown)
    check(page.on_screen(h, LAST) and first_visible(h) != "Deep line 0.",
          "the book opens at the deep chapter's last page: %r" % first_visible(h))
    check(all(wait < page.SILENCE_BOUND_MS for wait in waits) and not page.trace_lines("silent past its bound"),
          "the host's watch never ended the page: %r" % waits)
    print("figure: the book opened again at the deep chapter's last page from the library, shown after %.1f s;"
          " the host's waits of 2 s or more for the page's life sign %r ms, the page's longest silence %.0f ms, the"
          " driver's longest script %.0f ms" % (took, waits, silence, longest))
    page.set_mode(h, "single")
    x = xinput.window(h, "reader")
    # From there its opening chapter is reached by its contents row, picked by pointer.
    x.click_element(".reader-toc-drawer .toc-row")
    check(wait_for(lambda: page.reader_ready(h) and page.on_screen(h, "The first chapter is short"), 60),
          "Deep Divs shows its first chapter: %r" % first_visible(h))
    check(not page.on_screen(h, LAST), "the last paragraph is not on screen yet")
    x.click(*x.element_center(SEARCH_BUTTON))
    check(wait_for(lambda: window.run("const i = document.querySelector('.book-search-field input');"
                                      " return !!i && document.activeElement === i;"), 10),
          "the toolbar's search button opens the drawer with its field focused")
    x.type_text(LAST)
    x.key("Return")
    check(wait_for(lambda: not state(h).get("running") and len(state(h).get("results") or []) == 1, 60),
          "the search finds the chapter's last paragraph once: %r" % state(h))
    x.click_element(".book-search-result")
    # The deep chapter is put back a piece a task before it is shown: the page has shown the result once it is at
    # rest with the mark on screen (a mark in a frame still being laid out is no result shown).
    shown = wait_for(lambda: (page.reader_ready(h) and marked_last(h)) or bool(state(h).get("error")), 120)
    check(shown and not state(h).get("error"), "the result opens with no failure line: %r" % state(h))
    check(marked_last(h), "the result opens at the last paragraph, marked on screen: %r (shown %r)"
          % (mark(h), shown_paragraphs(h)))
    check(page.on_screen(h, LAST), "the last paragraph is on screen")
    check(page.page_at_rest(h) is not None, "the page comes to rest")
    print("figure: the deep chapter's last paragraph found by the search and opened marked, by the pointer")
    # A larger font there lays the chapter out again in place, a part at a time: the same text stays on screen.
    (before, _), (after, at), took, _ = a_larger_font_keeps_the_place(h, x)
    print("figure: A+ on the deep chapter's last page: %s to %s shown before, %s to %s after %.1f s, location %d / %d"
          % (before[0], before[1], after[0], after[1], took, at["page"], at["total"]))
    h.screenshot("reader", "screenshot-epub-deep-search.png")
    close_reader(h)


TESTS = [test_the_deep_chapters_last_paragraph_is_found_and_opens_marked_and_a_larger_font_keeps_it]
