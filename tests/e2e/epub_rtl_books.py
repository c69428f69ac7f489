# End-to-end tests of right-to-left books in the EPUB page, driven by real X keys: a Hebrew book whose spine runs
# right to left (with one English chapter among its five) and an Arabic book whose spine names no direction, each
# read to its last chapter by PageDown and back by PageUp in continuous scroll, one page and two pages, with the
# location bar to its end and start, and by the wheel in continuous scroll; with the frames' width and the web
# process's memory flat on the way. The English chapter reads left to right in every mode. A Hebrew title and author
# with a Latin word read right to left on the library card.
# The suite's tests run in the vertical books' suite (epub_vertical_e2e.py), which shares its app start.
import epub_e2e as page
from app_e2e import close_reader
from epub_layout_e2e import package, xhtml
from pdf_e2e import web_process_rss_mb
from shell_e2e import check, holds_within, wait_for

HEBREW = "בראשית ברא הסופר את הספר והקורא הופך את דפיו אחד אחרי השני בערב הארוך והשקט של החורף."
ARABIC = "في البدء كتب الكاتب كتابه وكان القارئ يقلب صفحاته واحدة بعد أخرى في المساء الطويل الهادئ."
ENGLISH = "An English chapter in a book whose pages turn from right to left reads from left to right all the same."


def rtl_chapter(title, sentence, paragraphs, language):
    text = page.chapter(title, ["%d. %s" % (i, sentence) for i in range(paragraphs)])
    return text.replace("<html ", '<html dir="rtl" xml:lang="%s" ' % language, 1)


def hebrew_spine(path):
    # Five chapters, the third in English; the spine says right to left.
    files = [("c%d.xhtml" % n, rtl_chapter("פרק %d" % n, HEBREW, 14, "he")) for n in (1, 2, 4, 5)]
    files.insert(2, ("c3.xhtml", page.chapter("English 3", ["%d. %s" % (i, ENGLISH) for i in range(14)])))
    ids = ["c%d" % n for n in range(1, 6)]
    opf = package("Hebrew Spine", [xhtml(i) for i in ids], ids, language="he",
                  spine_attributes=' page-progression-direction="rtl"')
    page.epub_zip(path, opf, files)


def arabic_unnamed(path):
    # Five Arabic chapters; the spine names no page progression (the book's language gives it).
    files = [("c%d.xhtml" % n, rtl_chapter("الفصل %d" % n, ARABIC, 14, "ar")) for n in range(1, 6)]
    ids = ["c%d" % n for n in range(1, 6)]
    page.epub_zip(path, package("Arabic Unnamed", [xhtml(i) for i in ids], ids, language="ar"), files)


# A Hebrew title and author each holding a Latin word: drawn on a left-to-right base the Hebrew word would stand
# left of the Latin one, as the words of no Hebrew line do.
MIXED_TITLE = "ספר Brelm"
MIXED_AUTHOR = "דוד Smith"


def mixed_title(path):
    opf = package(MIXED_TITLE, [xhtml("c1")], ["c1"], language="he",
                  meta="<dc:creator>%s</dc:creator>" % MIXED_AUTHOR)
    page.epub_zip(path, opf, [("c1.xhtml", rtl_chapter("פרק 1", HEBREW, 2, "he"))])


BOOKS = [("hebrew-spine.epub", hebrew_spine), ("arabic-unnamed.epub", arabic_unnamed),
         ("mixed-title.epub", mixed_title)]
HEBREW_TITLES = ["פרק 1", "פרק 2", "English 3", "פרק 4", "פרק 5"]
ARABIC_TITLES = ["الفصل %d" % n for n in range(1, 6)]

# The widest frame of the render host, and the direction the English chapter's frame lays its root out in. Only
# frames on screen count: the next section laid out ahead sits in a view of no size until it is turned to (one of
# another direction than the stage's is laid out anew then).
FRAMES = """
const host = document.querySelector('.epub-render-host'); if (!host) return null;
let widest = 0, english = null;
for (const frame of host.querySelectorAll('iframe')) {
  const box = frame.parentElement.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) continue;
  widest = Math.max(widest, frame.getBoundingClientRect().width);
  const doc = frame.contentDocument; if (!doc || !doc.body) continue;
  const h1 = doc.querySelector('h1');
  if (h1 && h1.textContent.startsWith('English')) english = {root: getComputedStyle(doc.documentElement).direction,
    text: getComputedStyle(doc.querySelector('p')).direction};
}
return {widest, english, hostWidth: host.getBoundingClientRect().width};
"""


def frames(h):
    return h.in_window("reader").run("return (() => {" + FRAMES + "})();")


def read_through(h, x, titles, mode):
    """PageDown from the first chapter to the last and PageUp back, in `mode`; checks widths, memory and the English
    chapter's direction on the way."""
    import epub_vertical_e2e as vertical
    widest, english, numbers = 0, [], []
    seen = [vertical.title(h)]
    check(seen[0] == titles[0], "%s: the book stands at its first chapter: %r" % (mode, vertical.section(h)))
    for _ in range(60):
        if seen[-1] == titles[-1]:
            break
        check(vertical.real_turn(h, x, "Page_Down"),
              "%s: PageDown moves on from %r (passed %r)" % (mode, vertical.section(h), seen))
        page.settled(h, 5)
        shown = frames(h)
        widest = max(widest, shown["widest"])
        if shown["english"]:
            english.append(shown["english"])
        if vertical.title(h) == "English 3":
            # Its pages come in the order of its paragraphs (its heading, before them, as -1).
            numbers.append(tuple(page.first_visible_at(h) or (-1, 0)))
        if vertical.title(h) != seen[-1]:
            seen.append(vertical.title(h))
    check(seen == titles, "%s: PageDown shows every chapter in reading order to the last: %r" % (mode, seen))
    check(numbers == sorted(numbers) and (len(numbers) >= 2 or titles != HEBREW_TITLES or mode == "scrolled"),
          "%s: the English chapter's pages come in reading order: %r" % (mode, numbers))
    return widest, english


MODES = ("scrolled", "single", "double")


def check_book(h, name, titles, modes=None):
    import epub_vertical_e2e as vertical
    book = page.by_title(h)[name]
    page.open_book(h, book)
    x = vertical.xinput.window(h, "reader")
    for mode in modes or MODES:
        page.set_mode(h, mode)
        memory_before = web_process_rss_mb(h.home, largest=True)
        widest, english = read_through(h, x, titles, mode)
        host_width = frames(h)["hostWidth"]
        # A paginated chapter's frame is its pages side by side; a short chapter holds a handful.
        check(widest <= host_width * 8, "%s: no frame grows past a chapter's pages: %.0f px (area %.0f)"
              % (mode, widest, host_width))
        memory_after = web_process_rss_mb(h.home, largest=True)
        print("%s, %s: widest frame %.0f px (reading area %.0f), web process %.0f → %.0f MiB"
              % (name, mode, widest, host_width, memory_before, memory_after))
        check(memory_after - memory_before < 60, "%s: the web process's memory stays flat: %.0f → %.0f MiB"
              % (mode, memory_before, memory_after))
        h.screenshot("reader", "screenshot-epub-rtl-%s-%s-last.png" % (name.split()[0].lower(), mode))
        # Its frame and its text read left to right in every mode.
        wanted = {"root": "ltr", "text": "ltr"}
        for shown in english:
            check(shown == wanted, "%s: the English chapter reads left to right: %r" % (mode, shown))
        if titles == HEBREW_TITLES:
            check(english, "%s: the English chapter was shown on the way" % mode)
        back = vertical.turn_to(h, x, "Page_Up", titles[0], 60)
        check(back[-1] == titles[0] and back == titles[::-1][:len(back)],
              "%s: PageUp turns back through the chapters to the first: %r" % (mode, back))
        if mode == "scrolled":
            wheeled_through(h, x, titles)
        seek(h, 97)
        check(wait_for(lambda: vertical.title(h) == titles[-1], 10),
              "%s: the location bar near its end shows the last chapter: %r" % (mode, vertical.section(h)))
        seek(h, 0)
        check(wait_for(lambda: vertical.title(h) == titles[0], 10),
              "%s: the location bar at its start shows the first chapter: %r" % (mode, vertical.section(h)))
    close_reader(h)


def seek(h, percent):
    import engine_page_e2e
    h.in_window("reader").run(engine_page_e2e.SEEK, percent)
    page.settled(h, 5)


def wheeled_through(h, x, titles):
    """Wheel strokes down over the reading area until the last chapter shows; the chapters passed on the way."""
    import epub_vertical_e2e as vertical
    area = h.in_window("reader").run("const r = document.querySelector('.epub-render-host').getBoundingClientRect();"
                                     " return [r.left + r.width / 2, r.top + r.height / 2];")
    seen = [vertical.title(h)]
    for _ in range(80):
        if seen[-1] == titles[-1]:
            break
        x.wheel(area[0], area[1], 5)
        holds_within(lambda: vertical.title(h) != seen[-1], 1)  # most strokes stay in a chapter
        if vertical.title(h) != seen[-1]:
            seen.append(vertical.title(h))
    check(seen == titles, "scrolled: the wheel scrolls through every chapter to the last: %r" % seen)


def test_a_hebrew_book_reads_to_its_end_in_every_mode(h):
    check_book(h, "Hebrew Spine", HEBREW_TITLES)


def test_an_arabic_book_without_a_spine_direction_reads_to_its_end(h):
    check_book(h, "Arabic Unnamed", ARABIC_TITLES)


# Where the first and the last word of each library card text that is `arguments[0]` are drawn, by its class.
CARD_WORDS = """
const out = {};
for (const el of document.querySelectorAll('.book-card-title, .book-card-author span, .book-card-cover-author')) {
  const text = [...el.childNodes].find(n => n.nodeType === 3 && arguments[0].includes(n.data.trim()) && n.data.trim());
  if (!text) continue;
  const at = (word) => {
    const start = text.data.indexOf(word); const r = document.createRange();
    r.setStart(text, start); r.setEnd(text, start + word.length); return r.getBoundingClientRect().left;
  };
  const [first, ...rest] = text.data.trim().split(' ');
  out[el.className || 'author'] = {first: at(first), last: at(rest[rest.length - 1]),
                                   direction: getComputedStyle(el).direction};
}
return out;
"""


def test_a_right_to_left_title_and_author_read_right_to_left_on_their_card(h):
    main = h.in_window("main")
    words = lambda: main.run(CARD_WORDS, [MIXED_TITLE, MIXED_AUTHOR])  # noqa: E731
    check(wait_for(lambda: "book-card-title" in words(), 10), "the book's card shows: %r" % words())
    seen = words()
    check(all(w["first"] > w["last"] and w["direction"] == "rtl" for w in seen.values()),
          "each Hebrew text's first word stands right of its Latin one: %r" % seen)
    h.screenshot("main", "screenshot-epub-rtl-title-card.png")


TESTS = [test_a_hebrew_book_reads_to_its_end_in_every_mode,
         test_an_arabic_book_without_a_spine_direction_reads_to_its_end,
         test_a_right_to_left_title_and_author_read_right_to_left_on_their_card]
