# End-to-end tests of the EPUB page with books made as publishers make them, part of the epub_e2e suite: SVG and
# PNG spine items, a spine item of a kind nothing shows, style rules with child combinators, a vertical book with a
# horizontal alternate sheet and right-to-left pages, and a fixed-layout book of several plates. `bind` gives this
# module the suite's page helpers (epub_e2e.py), which it uses as they stand.

from app_e2e import close_reader, open_in_reader
from shell_e2e import check, tiny_png, wait_for

page = None  # the epub_e2e module, given by bind()

XHTML_NS = 'xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"'
MOON = "月が出た。窓の外で風が鳴り、遠くの町の灯がひとつずつ消えていく。"


def bind(module):
    global page
    page = module


def package(title, manifest, spine, meta="", spine_attributes="", identifier=None):
    """The package document of a book: `manifest` as (id, href, media type, extra attributes), `spine` as idrefs;
    its unique identifier `identifier`, else one made from the title."""
    items = "".join('<item id="%s" href="%s" media-type="%s"%s/>' % (i, href, kind, (" " + extra) if extra else "")
                    for i, href, kind, extra in manifest)
    return ('<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
            'unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
            '<dc:identifier id="id">%s</dc:identifier><dc:title>%s</dc:title><dc:language>ja</dc:language>%s'
            '</metadata><manifest>%s</manifest><spine%s>%s</spine></package>'
            % (identifier or "urn:uuid:%d" % abs(hash(title)), title, meta, items, spine_attributes,
               "".join('<itemref idref="%s"/>' % i for i in spine)))


def pictures(path):
    # An SVG document sized only by width and height, a PNG image, then a text section.
    svg = ('<?xml version="1.0" encoding="UTF-8"?><svg xmlns="http://www.w3.org/2000/svg" width="600" height="800">'
           '<rect x="0" y="0" width="600" height="800" fill="#3a7"/><text x="40" y="80" font-size="40">Harbour map'
           '</text></svg>')
    files = [("map.svg", svg), ("plate.png", tiny_png(300, 500)),
             ("words.xhtml", page.chapter("Words", ["%d. %s" % (i, page.LATIN) for i in range(10)]))]
    opf = package("Picture Spine", [("m", "map.svg", "image/svg+xml", ""), ("p", "plate.png", "image/png", ""),
                                    ("w", "words.xhtml", "application/xhtml+xml", "")], ["m", "p", "w"])
    page.epub_zip(path, opf, files)


def odd_section(path):
    # The first spine item is of a kind no page shows and has no fallback; the second is text.
    files = [("odd.bin", "\x00\x01 not a document"), ("after.xhtml", page.chapter("After", ["After the odd one."]))]
    opf = package("Odd Section", [("o", "odd.bin", "application/x-unknown", ""),
                                  ("a", "after.xhtml", "application/xhtml+xml", "")], ["o", "a"])
    page.epub_zip(path, opf, files)


def poem(path):
    # Each line of the poem is a span made a block by a child-combinator rule of the linked sheet; the section's own
    # <style> sets its title apart with another.
    lines = "".join("<span>Line %d of the poem.</span>" % n for n in range(1, 5))
    text = page.chapter("Poem", [], '<link rel="stylesheet" href="poem.css"/>'
                        '<style>body > h1 { letter-spacing: 0.5em; }</style>').replace(
        "</h1>", '</h1><p class="poem">%s</p>' % lines)
    files = [("poem.xhtml", text), ("poem.css", "p.poem > span { display: block; }\n"
                                                ".poem[title=\"a&b\"], .none < .x { color: red; }\n")]
    opf = package("Poem Lines", [("p", "poem.xhtml", "application/xhtml+xml", ""),
                                 ("c", "poem.css", "text/css", "")], ["p"])
    page.epub_zip(path, opf, files)


def vertical(path):
    # The book's own sheet sets it vertical; the horizontal sheet is the alternate, which a reader leaves off.
    head = ('<link rel="stylesheet" href="vertical.css"/>'
            '<link rel="alternate stylesheet" title="横組み" href="horizontal.css"/>')
    files = [("v%d.xhtml" % n, page.chapter("第%d章" % n, ["%d、%s" % (i, MOON * 3) for i in range(40)], head))
             for n in (1, 2)]
    files += [("vertical.css", "html { writing-mode: vertical-rl; -webkit-writing-mode: vertical-rl; }"),
              ("horizontal.css", "html { writing-mode: horizontal-tb !important; }")]
    opf = package("Vertical Moon", [("v1", "v1.xhtml", "application/xhtml+xml", ""),
                                    ("v2", "v2.xhtml", "application/xhtml+xml", ""),
                                    ("cv", "vertical.css", "text/css", ""), ("ch", "horizontal.css", "text/css", "")],
                  ["v1", "v2"], spine_attributes=' page-progression-direction="rtl"')
    page.epub_zip(path, opf, files)


PLATES = 6


def plates(path):
    # A fixed-layout book of five 600 x 800 plates, each a few words, and a picture scroll five times as wide as
    # high; it asks for no spreads.
    sizes = [(600, 800)] * (PLATES - 1) + [(4000, 800)]
    files = []
    for n, (width, height) in enumerate(sizes, 1):
        head = ('<meta name="viewport" content="width=%d, height=%d"/><style>body { margin: 0; width: %dpx;'
                ' height: %dpx; } h1 { margin: 0; font-size: 30px; } .edge { position: absolute; right: 0; bottom: 0; }'
                '</style>' % (width, height, width, height))
        files.append(("plate%d.xhtml" % n, page.chapter("Plate %d" % n, ["Edge %d" % n], head).replace(
            "<p>Edge", '<p class="edge">Edge')))
    opf = package("Many Plates", [("p%d" % n, "plate%d.xhtml" % n, "application/xhtml+xml", "")
                                  for n in range(1, PLATES + 1)], ["p%d" % n for n in range(1, PLATES + 1)],
                  meta='<meta property="rendition:layout">pre-paginated</meta>'
                       '<meta property="rendition:spread">none</meta>')
    page.epub_zip(path, opf, files)


BOOKS = [("picture-spine.epub", pictures), ("odd-section.epub", odd_section), ("poem-lines.epub", poem),
         ("vertical-moon.epub", vertical), ("many-plates.epub", plates)]

# The shown frames' state: for each frame, its rectangle against the host's, and what the test asks of its document.
FRAMES = """
const host = document.querySelector('.epub-render-host'); if (!host) return [];
const h = host.getBoundingClientRect();
return [...host.querySelectorAll('iframe')].map(frame => {
  const f = frame.getBoundingClientRect(); const doc = frame.contentDocument;
  const box = (e) => { if (!e) return null; const r = e.getBoundingClientRect();
    return {left: f.left + r.left - h.left, top: f.top + r.top - h.top, right: f.left + r.right - h.left,
            bottom: f.top + r.bottom - h.top}; };
  const img = doc && doc.querySelector('body.brelm-picture-page > img');
  return {
    host: {width: h.width, height: h.height},
    frame: {left: f.left - h.left, top: f.top - h.top, right: f.right - h.left, bottom: f.bottom - h.top},
    svg: box(doc && doc.querySelector('body.brelm-picture-page > svg')),
    img: box(img), imgLoaded: !!img && img.complete && img.naturalWidth === 300,
    writingMode: doc ? getComputedStyle(doc.documentElement).writingMode : null,
    spanDisplay: doc && doc.querySelector('p.poem > span') ? getComputedStyle(doc.querySelector('p.poem > span')).display : null,
    h1Spacing: doc && doc.querySelector('h1') ? getComputedStyle(doc.querySelector('h1')).letterSpacing : null,
    edge: box(doc && doc.querySelector('.edge')), edgeText: doc && doc.querySelector('.edge') ? doc.querySelector('.edge').textContent : null, visible: getComputedStyle(frame).visibility !== 'hidden',
  };
});
"""


def frames(h):
    return h.in_window("reader").run("return (() => {" + FRAMES + "})();")


def inside(box, area, slack=1.5):
    return (box is not None and box["left"] >= -slack and box["top"] >= -slack and
            box["right"] <= area["width"] + slack and box["bottom"] <= area["height"] + slack)


def shown_inside(h, key, plate=None):
    """The frame box named `key` that lies whole inside the host, when one does (of plate number `plate`, when
    given)."""
    for frame in frames(h):
        if plate is not None and frame["edgeText"] != "Edge %d" % plate:
            continue
        if frame[key] and frame["visible"] and inside(frame[key], frame["host"]):
            return frame[key]
    return None


def error_line(h):
    return h.in_window("reader").run("const e = document.querySelector('.epub-reader .reader-error');"
                                     " return e ? e.textContent : null;")


def test_svg_and_image_spine_items_show(h):
    book = page.by_title(h)["Picture Spine"]
    open_in_reader(h, book, page.reader_ready, "EPUB page", 25)
    page.set_mode(h, "single")
    check(wait_for(lambda: shown_inside(h, "svg") is not None, 10),
          "the SVG spine item shows whole in the reading area: %r" % frames(h))
    check(page.on_screen(h, "Harbour map"), "the SVG document's own text is on screen")
    page.set_mode(h, "scrolled")
    check(wait_for(lambda: shown_inside(h, "svg") is not None, 10),
          "in scrolled flow the SVG spine item shows whole as well: %r" % frames(h))
    page.set_mode(h, "single")
    h.screenshot("reader", "screenshot-epub-svg-spine.png")
    page.press(h, "PageDown")
    check(wait_for(lambda: shown_inside(h, "img") is not None and any(f["imgLoaded"] for f in frames(h)), 10),
          "the PNG spine item shows whole on a page of its own: %r" % frames(h))
    image = shown_inside(h, "img")
    host = frames(h)[0]["host"]
    check(image["bottom"] - image["top"] > host["height"] * 0.6, "the image is fitted to the page: %r" % image)
    check(error_line(h) is None, "no error is shown: %r" % error_line(h))
    h.screenshot("reader", "screenshot-epub-image-spine.png")
    page.press(h, "PageDown")
    check(wait_for(lambda: page.on_screen(h, "0. The quick"), 10), "the text section follows")
    close_reader(h)


def test_a_section_that_cannot_show_says_why(h):
    book = page.by_title(h)["Odd Section"]
    open_in_reader(h, book, lambda h: error_line(h) is not None and not h.in_window("reader").run(
        "return !!document.querySelector('.reader-opening');"), "EPUB page", 25)
    text = error_line(h)
    check(text.startswith("无法打开 EPUB：") and "application/x-unknown" in text, "the page says why: %r" % text)
    page.set_mode(h, "single")
    page.press(h, "PageDown")
    check(wait_for(lambda: page.on_screen(h, "After the odd one."), 10), "the next section can still be reached")
    h.screenshot("reader", "screenshot-epub-odd-section.png")
    close_reader(h)


def test_child_combinator_rules_apply(h):
    book = page.by_title(h)["Poem Lines"]
    page.open_book(h, book)
    shown = [f for f in frames(h) if f["spanDisplay"]]
    check(shown and shown[0]["spanDisplay"] == "block", "the linked sheet's 'p.poem > span' applies: %r" % shown)
    check(shown[0]["h1Spacing"] not in (None, "normal", "0px"), "the section's own 'body > h1' applies: %r" % shown)
    h.screenshot("reader", "screenshot-epub-poem.png")
    close_reader(h)


def writing_modes(h):
    return sorted({f["writingMode"] for f in frames(h) if f["writingMode"]})


def test_a_vertical_book_reads_vertical(h):
    book = page.by_title(h)["Vertical Moon"]
    page.open_book(h, book)
    for mode in ("scrolled", "single"):
        page.set_mode(h, mode)
        check(wait_for(lambda: writing_modes(h) == ["vertical-rl"], 8),
              "in %s flow the book reads vertical-rl, its alternate sheet off: %r" % (mode, writing_modes(h)))
        h.screenshot("reader", "screenshot-epub-vertical-%s.png" % mode)
    first = page.first_visible(h)
    page.press(h, "ArrowLeft")
    check(wait_for(lambda: page.first_visible(h) not in (None, first), 5),
          "ArrowLeft turns a right-to-left book forward: %r, was %r" % (page.first_visible(h), first))
    for _ in range(2):
        check(page.key_turns(h, "ArrowLeft"), "ArrowLeft turns on")
    place = page.settled(h)
    check(wait_for(lambda: page.saved_locator(h, book).get("progression", 0) > 0, 10),
          "the vertical position is saved: %r" % page.saved_locator(h, book))
    check(page.saves_at_rest(h, book), "the saves come to rest: %r" % page.saved_locator(h, book))
    close_reader(h)
    page.open_book(h, book)
    check(wait_for(lambda: page.on_screen(h, place[:12]), 10),
          "the book reopens at its place: %r, was %r" % (page.first_visible(h), place))
    check(writing_modes(h) == ["vertical-rl"], "and reads vertical again: %r" % writing_modes(h))
    # Scrolled flow: the reader moves on, and the book reopens there too.
    page.set_mode(h, "scrolled")
    first = page.settled(h)
    for _ in range(3):
        check(page.key_turns(h, "PageDown"), "PageDown scrolls on")
    place = page.settled(h)
    check(place not in (None, first), "in scrolled flow the book moves on: %r, was %r" % (place, first))
    check(page.saves_at_rest(h, book), "the saves come to rest: %r" % page.saved_locator(h, book))
    close_reader(h)
    page.open_book(h, book)
    check(wait_for(lambda: page.on_screen(h, place[:12]), 10),
          "in scrolled flow the book reopens at its place: %r, was %r" % (page.first_visible(h), place))
    close_reader(h)


def page_count_text(h):
    """The location bar's "n / total" without the page wording around it ("第 n / total 页")."""
    text = h.in_window("reader").run("return document.querySelector('.reader-location-bar .progress-page').textContent;")
    return text.removeprefix("第 ").removesuffix(" 页") if text else text


def shown_frames(h):
    return [f for f in frames(h) if f["visible"] and f["frame"]["right"] > 1 and f["frame"]["left"] < f["host"]["width"] - 1
            and f["frame"]["bottom"] > 1 and f["frame"]["top"] < f["host"]["height"] - 1]


def full_width(h, edge=None):
    """The first shown plate (with the edge text `edge`, when given) when it is scaled whole into the reading area
    (the area's height or its width, whichever binds, filled), in the middle of its width, its right edge not cut."""
    for f in shown_frames(h):
        width, height = f["host"]["width"], f["host"]["height"]
        frame = f["frame"]
        across, down = frame["right"] - frame["left"], frame["bottom"] - frame["top"]
        fills = abs(across - width) < 2 or abs(down - height) < 2
        centred = abs(frame["left"] - (width - frame["right"])) < 2
        if f["edge"] and (edge is None or f["edgeText"] == edge) and fills and centred and across <= width + 1.5 and \
                down <= height + 1.5 and frame["right"] - 40 < f["edge"]["right"] <= frame["right"] + 1.5:
            return f
    return None


def picture_scroll_whole(h):
    """The picture scroll at the book's end, in scrolled flow, when it is on screen from its top to its bottom, scaled
    whole into the reading area."""
    f = full_width(h, "Edge %d" % PLATES)
    return f if f and f["frame"]["top"] >= -1.5 and f["frame"]["bottom"] <= f["host"]["height"] + 1.5 else None


SCROLLER = "const c = document.querySelector('.epub-render-host .epub-container');"


def scroll_top(h):
    return h.in_window("reader").run(SCROLLER + " return c ? c.scrollTop : null;")


def scrolled_to_end(h):
    return h.in_window("reader").run(SCROLLER + " return !!c && c.scrollTop + c.clientHeight + 1 >= c.scrollHeight;")


def plate_at_top(h):
    """The plate of the first character on screen (its heading or its edge text), as a number."""
    text = page.first_visible(h) or ""
    return int(text.split()[1]) if text.startswith(("Plate ", "Edge ")) else None


def switch_mode(h, mode):
    """Picks a reading mode and waits until the book is drawn anew: the frames shown before are marked first, so that
    no look after this one reads the layout from before the switch."""
    window = h.in_window("reader")
    window.run("document.querySelectorAll('.epub-render-host iframe').forEach(f => f.dataset.e2eBefore = 'true');")
    page.set_mode(h, mode)
    check(wait_for(lambda: window.run("const f = [...document.querySelectorAll('.epub-render-host iframe')];"
                                      " return f.length > 0 && !f.some(e => e.dataset.e2eBefore);"), 10),
          "the book is drawn anew in the %s layout" % mode)


def scroll_to_the_picture_scroll(h):
    """Turns on in scrolled flow until the picture scroll is whole on screen, each turn seen to move the view before
    the next: a turn still pending would move the view after the caller looked."""
    for _ in range(PLATES * 4):
        if picture_scroll_whole(h):
            return
        if scrolled_to_end(h):
            # The next plate is still being laid out below the end: a turn now would not move.
            check(wait_for(lambda: picture_scroll_whole(h) or not scrolled_to_end(h), 10),
                  "the plate after the end is laid out: %r" % shown_frames(h))
            continue
        before = scroll_top(h)
        page.press(h, "PageDown")
        check(wait_for(lambda: scroll_top(h) != before, 10), "PageDown scrolls on from %r" % before)
    check(picture_scroll_whole(h), "the picture scroll is shown to its end: %r" % shown_frames(h))


def test_fixed_layout_pages_fit_the_window(h):
    book = page.by_title(h)["Many Plates"]
    page.open_book(h, book)
    check(wait_for(lambda: page_count_text(h) == "1 / %d" % PLATES, 10),
          "the location bar counts the plates: %r" % page_count_text(h))
    page.set_mode(h, "scrolled")
    check(wait_for(lambda: full_width(h) is not None, 10),
          "in scrolled flow the plate is scaled whole into the reading area: %r" % shown_frames(h))
    # The picture scroll at the book's end is shown to its right end, not cut at the window's edge.
    scroll_to_the_picture_scroll(h)
    h.screenshot("reader", "screenshot-epub-plates-scrolled.png")
    # The plate above it is still on screen, and the first character on screen is the reader's place.
    top = plate_at_top(h)
    check(top is not None, "a plate's text is on screen: %r" % page.first_visible(h))
    check(wait_for(lambda: page_count_text(h) == "%d / %d" % (top, PLATES), 10),
          "the location bar names the plate at the top of the screen, %r: %r" % (top, page_count_text(h)))
    switch_mode(h, "single")
    check(wait_for(lambda: len(shown_frames(h)) == 1 and shown_inside(h, "edge", top) is not None and
                   page_count_text(h) == "%d / %d" % (top, PLATES), 10),
          "in paginated flow the plate at the top of the screen shows whole: %r, %r" % (page_count_text(h), frames(h)))
    if top < PLATES:
        page.press(h, "PageDown")
        check(wait_for(lambda: page_count_text(h) == "%d / %d" % (PLATES, PLATES), 10),
              "a turn moves on to the picture scroll: %r" % page_count_text(h))
    check(wait_for(lambda: shown_inside(h, "edge", PLATES) is not None, 10),
          "in paginated flow the whole picture scroll is inside the window: %r" % frames(h))
    page.press(h, "PageUp")
    check(wait_for(lambda: page_count_text(h) == "%d / %d" % (PLATES - 1, PLATES) and
                   shown_inside(h, "edge", PLATES - 1) is not None, 10),
          "a turn back moves one plate: %r, %r" % (page_count_text(h), frames(h)))
    # The book asks for no spreads: two pages side by side stay one plate at a time.
    switch_mode(h, "double")
    check(wait_for(lambda: len(shown_frames(h)) == 1 and shown_inside(h, "edge", PLATES - 1) is not None, 10),
          "a book without spreads shows the same plate whole in the two-page layout: %r" % shown_frames(h))
    h.screenshot("reader", "screenshot-epub-plates-double.png")
    close_reader(h)


TESTS = [test_svg_and_image_spine_items_show, test_a_section_that_cannot_show_says_why,
         test_child_combinator_rules_apply, test_a_vertical_book_reads_vertical, test_fixed_layout_pages_fit_the_window]
