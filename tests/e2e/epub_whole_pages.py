# End-to-end tests of whole pages in the EPUB page, run in the sheets suite (epub_sheets_e2e.py), which shares its
# app start: sections of one picture wherever they stand in the spine (an advertisement plate after a cover kept out
# of the reading order, a plate in a wrapper between chapters), each one screen at most in every mode; fixed-layout
# pages in continuous scroll, centred whichever way the book reads, and a screen wide or high whatever spreads the
# book asks for; and the location bar after a reading-mode change, which names the page shown.
import epub_e2e as page
from app_e2e import close_reader, open_in_reader
from epub_layout_e2e import on_screen, package, xhtml
from shell_e2e import check, tiny_png, wait_for

AD_WIDTH, AD_HEIGHT = 645, 818


def picture_page(title, body):
    return ('<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml">'
            '<head><title>%s</title></head><body>%s</body></html>' % (title, body))


def advertised(path):
    # A cover out of the reading order, an advertisement plate drawn at its own size, a chapter, a plate in a
    # wrapper between chapters, a chapter.
    text = lambda title: page.chapter(title, ["%d. %s" % (i, page.LATIN) for i in range(12)])  # noqa: E731
    files = [("cover.png", tiny_png(600, 900, rgba=(0x30, 0x60, 0xC0, 0xFF))),
             ("ad.png", tiny_png(AD_WIDTH, AD_HEIGHT, rgba=(0xC0, 0x80, 0x20, 0xFF))),
             ("plate.png", tiny_png(AD_WIDTH, AD_HEIGHT, rgba=(0x20, 0xA0, 0x60, 0xFF))),
             ("cover.xhtml", picture_page("Cover", '<img src="cover.png" alt="Cover"/>')),
             ("ad.xhtml", picture_page("Advert", '<img src="ad.png" alt="Advertisement"/>')),
             ("one.xhtml", text("One")),
             ("plate.xhtml", picture_page("Plate", '<div class="plate"><p><img src="plate.png" alt=""/></p></div>')),
             ("two.xhtml", text("Two"))]
    manifest = [xhtml(i) for i in ("cover", "ad", "one", "plate", "two")]
    manifest += [("i%d" % n, name, "image/png", "") for n, name in enumerate(("cover.png", "ad.png", "plate.png"))]
    opf = package("Advertised", manifest, ["cover", "ad", "one", "plate", "two"], language="en")
    opf = opf.replace('<itemref idref="cover"/>', '<itemref idref="cover" linear="no"/>')
    page.epub_zip(path, opf, files)


def fixed_pages(title, width, height, count, colour, spread=None, direction=None):
    def write(path):
        files = []
        for n in range(1, count + 1):
            # A coloured panel under the title shows the page's box on screen (the theme draws the body's own).
            head = ('<meta name="viewport" content="width=%d, height=%d"/><style>body { margin: 0; width: %dpx;'
                    ' height: %dpx; } .panel { height: %dpx; background: %s; }</style>'
                    % (width, height, width, height, height * 3 // 4, colour))
            files.append(("p%d.xhtml" % n, page.chapter("Page %d" % n, [], head).replace(
                "</h1>", '</h1><div class="panel"></div>')))
        meta = '<meta property="rendition:layout">pre-paginated</meta>'
        if spread:
            meta += '<meta property="rendition:spread">%s</meta>' % spread
        opf = package(title, [xhtml("p%d" % n) for n in range(1, count + 1)],
                      ["p%d" % n for n in range(1, count + 1)], language="en", meta=meta,
                      spine_attributes=' page-progression-direction="%s"' % direction if direction else "")
        page.epub_zip(path, opf, files)
    return write


# Four short sections, each shorter than the spacing of the book's locations: one location, and one page, each.
SECTIONS = ("Alpha", "Beta", "Gamma", "Delta")


def four_sections(path):
    files = [("%s.xhtml" % name.lower(), page.chapter(name, ["%s %d. %s" % (name, i, page.LATIN) for i in range(4)]))
             for name in SECTIONS]
    opf = package("Four Sections", [xhtml(name.lower()) for name in SECTIONS], [name.lower() for name in SECTIONS],
                  language="en")
    page.epub_zip(path, opf, files)


BOOKS = [("advertised.epub", advertised),
         ("leftward-portraits.epub", fixed_pages("Leftward Portraits", 600, 1000, 3, "#c8d8e8", direction="rtl")),
         ("rightward-portraits.epub", fixed_pages("Rightward Portraits", 600, 1000, 3, "#c8e0c8")),
         ("landscapes-both.epub", fixed_pages("Landscapes Both", 900, 600, 4, "#e0d0c0", spread="both")),
         ("landscapes-none.epub", fixed_pages("Landscapes None", 900, 600, 4, "#d0c0e0", spread="none")),
         ("four-sections.epub", four_sections)]

# Each frame's box against the host's, its document's title and its picture's box as drawn (by the contain fit of
# its natural size into its box).
FRAMES = """
const host = document.querySelector('.epub-render-host'); if (!host) return [];
const h = host.getBoundingClientRect();
return [...host.querySelectorAll('iframe')].map(frame => {
  const f = frame.getBoundingClientRect(); const doc = frame.contentDocument;
  let drawn = null; const img = doc && doc.querySelector('body img');
  if (img && img.naturalWidth) { const r = img.getBoundingClientRect();
    const fit = Math.min(1, r.width / img.naturalWidth, r.height / img.naturalHeight);
    const contain = getComputedStyle(img).objectFit === 'contain';
    drawn = {top: f.top - h.top + r.top, width: contain ? img.naturalWidth * fit : r.width,
             height: contain ? img.naturalHeight * fit : r.height}; }
  // A page's width: a column's in paginated flow, the area's in scrolled flow.
  const column = doc && doc.body ? parseFloat(getComputedStyle(doc.body).columnWidth) : NaN;
  return {title: doc ? doc.title : null, host: {width: h.width, height: h.height},
          page: column > 0 ? Math.min(column, h.width) : h.width,
          frame: {left: f.left - h.left, top: f.top - h.top, width: f.width, height: f.height}, drawn};
});
"""


def frames(h):
    return h.in_window("reader").run("return (() => {" + FRAMES + "})();")


def frame(h, title):
    return next((f for f in frames(h) if f["title"] == title), None)


def location_bar(h):
    return h.in_window("reader").run(
        "const p = document.querySelector('.reader-location-bar .progress-page'); return p && p.textContent;")


def within_screen(f):
    """Whether a picture section's frame and its drawn picture stand within one reading area."""
    if not f or not f["drawn"]:
        return False
    area = f["host"]
    return (f["frame"]["height"] <= area["height"] + 2 and f["drawn"]["height"] <= area["height"] + 1.5
            and f["drawn"]["width"] <= area["width"] + 1.5)


def as_large_as_fits(f):
    """Whether a section's picture is one screen at most and kept at its own size where that fits, else as large as
    the page allows (its height or its width binding)."""
    return within_screen(f) and (f["drawn"]["height"] >= min(AD_HEIGHT, f["host"]["height"]) - 2 or
                                 f["drawn"]["width"] >= min(AD_WIDTH, f["page"]) - 2)


def check_advert(h, mode):
    check(wait_for(lambda: [f["title"] for f in on_screen(frames(h))][:1] == ["Advert"], 10),
          "%s: the book opens on the advertisement: %r" % (mode, on_screen(frames(h))))
    check(wait_for(lambda: as_large_as_fits(frame(h, "Advert")), 5),
          "%s: the advertisement is one screen at most, as large as fits: %r" % (mode, frame(h, "Advert")))
    advert = frame(h, "Advert")
    print("%s: advertisement frame %.0f high, drawn %.0f x %.0f in a %.0f x %.0f area, pages %.0f wide"
          % (mode, advert["frame"]["height"], advert["drawn"]["width"], advert["drawn"]["height"],
             advert["host"]["width"], advert["host"]["height"], advert["page"]))


def test_pictures_of_their_own_sections_fit_the_screen_in_every_mode(h):
    open_in_reader(h, page.by_title(h)["Advertised"], page.reader_ready, "EPUB page", 25)
    # The advertisement shows no text for the mode change to wait on: the checks wait for its frame.
    page.set_mode(h, "scrolled", settle=0)
    check_advert(h, "continuous scroll")
    h.screenshot("reader", "screenshot-epub-advert-scrolled.png")
    for mode in ("single", "double"):
        page.set_mode(h, mode, settle=0)
        check_advert(h, "%s pages" % mode)
    h.screenshot("reader", "screenshot-epub-advert-double.png")
    page.set_mode(h, "scrolled", settle=0)
    check(wait_for(lambda: within_screen(frame(h, "Advert")), 10), "back in continuous scroll: %r" % frames(h))
    for _ in range(10):
        plate = frame(h, "Plate")
        if plate and plate["drawn"] and abs(plate["frame"]["top"]) < plate["host"]["height"] / 2:
            break
        page.key_turns(h, "PageDown", may_stay=True)
    plate = frame(h, "Plate")
    check(within_screen(plate), "the plate between chapters is one screen at most as well: %r" % plate)
    h.screenshot("reader", "screenshot-epub-plate-scrolled.png")
    close_reader(h)


def first_page(h, title):
    open_in_reader(h, page.by_title(h)[title], page.reader_ready, "EPUB page", 25)
    page.set_mode(h, "scrolled")
    check(wait_for(lambda: (frame(h, "Page 1") or {}).get("frame", {}).get("width", 0) > 10, 10),
          "%s shows its first page: %r" % (title, frames(h)))
    page.settled(h, 5)
    return frame(h, "Page 1")


def test_fixed_pages_in_continuous_scroll_stand_centred_either_way(h):
    for title in ("Rightward Portraits", "Leftward Portraits"):
        f = first_page(h, title)
        left, right = f["frame"]["left"], f["host"]["width"] - f["frame"]["left"] - f["frame"]["width"]
        print("%s: %.0f px left of the page, %.0f px right" % (title, left, right))
        check(abs(left - right) <= 2 and f["frame"]["height"] <= f["host"]["height"] + 2,
              "%s: the page stands in the middle of the reading area, a screen high at most: %r" % (title, f))
        h.screenshot("reader", "screenshot-epub-%s-scrolled.png" % title.split()[0].lower())
        close_reader(h)


def test_fixed_pages_are_a_screen_wide_or_high_whatever_spreads_they_ask(h):
    sizes = {}
    for title in ("Landscapes None", "Landscapes Both"):
        f = first_page(h, title)
        sizes[title] = (round(f["frame"]["width"]), round(f["frame"]["height"]))
        area = f["host"]
        print("%s: page %d x %d in a %.0f x %.0f area" % ((title,) + sizes[title] + (area["width"], area["height"])))
        scale = min(area["width"] / 900, area["height"] / 600)
        check(abs(f["frame"]["width"] - 900 * scale) <= 2 and abs(f["frame"]["height"] - 600 * scale) <= 2,
              "%s: a page is fitted whole to the reading area (%.0f x %.0f): %r"
              % (title, 900 * scale, 600 * scale, f))
        if title == "Landscapes Both":
            h.screenshot("reader", "screenshot-epub-spread-both-scrolled.png")
        close_reader(h)


def shown_section(h):
    """The section at the start of the reading area (in continuous scroll, the one at its top)."""
    shown = sorted(on_screen(frames(h)), key=lambda f: (f["frame"]["top"], f["frame"]["left"]))
    return shown[0]["title"] if shown else None


def test_the_location_bar_names_the_page_shown_after_a_mode_change(h):
    open_in_reader(h, page.by_title(h)["Four Sections"], page.reader_ready, "EPUB page", 25)
    page.set_mode(h, "single")
    check(wait_for(lambda: location_bar(h) == "第 1 / 4 页", 10), "the locations are counted: %r" % location_bar(h))
    check(page.key_turns(h, "PageDown") and wait_for(lambda: shown_section(h) == "Beta", 5),
          "PageDown shows the second section: %r" % frames(h))
    check(wait_for(lambda: location_bar(h) == "第 2 / 4 页", 5), "and the bar follows: %r" % location_bar(h))
    seen = []
    for mode in ("scrolled", "double", "single", "scrolled", "single"):
        page.set_mode(h, mode)
        page.settled(h, 5)
        shown = shown_section(h)
        expected = "第 %d / 4 页" % (SECTIONS.index(shown) + 1) if shown in SECTIONS else None
        named = wait_for(lambda: location_bar(h) == expected, 5)
        seen.append((mode, shown, location_bar(h)))
        check(named, "after a change to %s the location bar names the page shown: %r" % (mode, seen))
    print("mode, section shown, location bar: %r" % seen)
    h.screenshot("reader", "screenshot-epub-location-after-mode.png")
    close_reader(h)


TESTS = [test_pictures_of_their_own_sections_fit_the_screen_in_every_mode,
         test_fixed_pages_in_continuous_scroll_stand_centred_either_way,
         test_fixed_pages_are_a_screen_wide_or_high_whatever_spreads_they_ask,
         test_the_location_bar_names_the_page_shown_after_a_mode_change]
