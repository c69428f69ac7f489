# End-to-end tests of publisher books' pictures and pages in the EPUB page, run in the sheets suite
# (epub_sheets_e2e.py), which shares its app start: pictures and sheet backgrounds whose file names end in one
# another's names (each shows its own picture); a cover sized by its width alone (the screen's height in continuous
# scroll, one page in one-page mode, whose first PageDown shows the text after it); portrait fixed-layout pages (each
# a screen high in continuous scroll, so that PageDown shows the next); a section whose language only xml:lang
# names and one that names none (given none, whatever the book's: no French quotes in a French book's English
# section), with -epub- declarations in style attributes kept by the theme and a paragraph hyphenated where WebKit
# has the language's dictionary; upright Latin letters and letters asked in full width (-epub-fullwidth) in vertical
# text, one em each and none over the next; and the web view able to play a section's MP4 audio and video (AAC,
# H.264), whose decoders GStreamer's libav plugin brings.
import epub_e2e as page
from app_e2e import close_reader, open_in_reader
from epub_layout_e2e import package, xhtml
from shell_e2e import check, tiny_png, wait_for

# Four pictures, two pairs whose names end in each other's; each of its own size, so a swapped one shows.
PICTURES = [("4.png", 40), ("14.png", 14), ("bg.png", 20), ("topbg.png", 30)]
NAMES_CSS = ".top { background-image: url(topbg.png); width: 60px; height: 60px; }\n" \
            ".bg { background-image: url('bg.png'); width: 60px; height: 60px; }\n"


def ending_names(path):
    body = ('<p>Pictures.</p><img id="p14" src="14.png" alt="14"/><img id="p4" src="4.png" alt="4"/>'
            '<div class="top"></div><div class="bg"></div>'
            '<div id="inline" style="background-image: url(&quot;topbg.png&quot;); width: 60px; height: 60px"></div>')
    text = page.chapter("Names", []).replace("</body>", body + "</body>").replace(
        "</head>", '<link rel="stylesheet" href="names.css"/></head>')
    files = [(name, tiny_png(size, size)) for name, size in PICTURES]
    files += [("names.xhtml", text), ("names.css", NAMES_CSS)]
    manifest = [xhtml("names"), ("css", "names.css", "text/css", "")]
    manifest += [("i%d" % n, name, "image/png", "") for n, (name, _) in enumerate(PICTURES)]
    page.epub_zip(path, package("Ending Names", manifest, ["names"], language="en"), files)


def wide_cover(path):
    # A portrait cover sized by its width alone, as converters write it, then a chapter.
    cover = page.chapter("Cover", []).replace('<h1 id="top">Cover</h1>', '<div><img src="cover.png" alt="Cover"'
                                              ' style="width: 100%"/></div>').replace("<title>Cover</title>",
                                                                                   "<title>cover</title>")
    files = [("cover.png", tiny_png(600, 900, rgba=(0x30, 0x60, 0xC0, 0xFF))), ("cover.xhtml", cover),
             ("text.xhtml", page.chapter("Text", ["%d. %s" % (i, page.LATIN) for i in range(30)]))]
    opf = package("Wide Cover", [xhtml("cover"), ("img", "cover.png", "image/png", ""), xhtml("text")],
                  ["cover", "text"], language="en")
    page.epub_zip(path, opf, files)


def portrait_pages(path):
    # Three 600 x 1000 fixed-layout pages.
    files = []
    for n in range(1, 4):
        head = ('<meta name="viewport" content="width=600, height=1000"/><style>body { margin: 0; width: 600px;'
                ' height: 1000px; background: #c8e0c8; }</style>')
        files.append(("p%d.xhtml" % n, page.chapter("Page %d" % n, [], head)))
    opf = package("Portrait Pages", [xhtml("p%d" % n) for n in range(1, 4)], ["p%d" % n for n in range(1, 4)],
                  language="en", meta='<meta property="rendition:layout">pre-paginated</meta>')
    page.epub_zip(path, opf, files)


# The paragraph is wider than its longest word: a word runs over two lines only where it is hyphenated.
LONG_WORDS = "Incomprehensibilities characteristically internationalization extraordinarily uncharacteristically " * 2
HYPHENATED = "-epub-hyphens: auto; -epub-text-align-last: right; width: 14em"
DICTIONARY = "/usr/share/hyphen/hyph_en_US.dic"


def language_kept(path):
    body = '<p id="own" style="%s">%s</p><p id="none" lang="zxx" style="%s">%s</p>' % (
        HYPHENATED, LONG_WORDS, HYPHENATED, LONG_WORDS)
    lang = page.chapter("Lang", []).replace("</body>", body + "</body>").replace("<html ", '<html xml:lang="en" ', 1)
    # A French book whose second section, English, names no language: its quotations are drawn with the quotes
    # of no language in particular, not with a French one's (« »), as one given the book's language was.
    plain = page.chapter("Plain", ['No language of its own, <q class="q">quoted</q>'
                                   ' and <q class="q" lang="fr">quoted</q>.'])
    files = [("lang.xhtml", lang), ("plain.xhtml", plain)]
    opf = package("Language Kept", [xhtml("lang"), xhtml("plain")], ["lang", "plain"], language="fr")
    page.epub_zip(path, opf, files)


def upright_latin(path):
    head = ('<style>body { writing-mode: vertical-rl; -webkit-writing-mode: vertical-rl; }'
            ' .up { text-orientation: upright; -webkit-text-orientation: upright; }'
            ' .wide { text-transform: -epub-fullwidth; }</style>')
    text = page.chapter("縦", ['縦書きの<span class="up">ABCDEFGHIJ</span>文字と'
                              '<span style="-epub-text-orientation: upright" class="own">WXYZ</span>。'
                              '全角の<span class="wide">KLMN</span>と'
                              '<span style="text-transform: -epub-fullwidth" class="wide-own">PQRS</span>。'] * 3, head)
    page.epub_zip(path, package("Upright Latin", [xhtml("v")], ["v"], language="ja"), [("v.xhtml", text)])


BOOKS = [("ending-names.epub", ending_names), ("language-kept.epub", language_kept),
         ("upright-latin.epub", upright_latin), ("wide-cover.epub", wide_cover), ("portrait-pages.epub", portrait_pages)]

# Each picture's natural width as drawn, and each background's URL, in the section's frame.
PICTURES_SHOWN = """
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; if (!doc || !doc.getElementById('p14')) continue;
  const bg = (selector) => getComputedStyle(doc.querySelector(selector)).backgroundImage;
  return {p14: doc.getElementById('p14').naturalWidth, p4: doc.getElementById('p4').naturalWidth,
          top: bg('.top'), bg: bg('.bg'), inline: bg('#inline')};
}
return null;
"""


def test_resources_ending_in_one_anothers_names_show_their_own(h):
    open_in_reader(h, page.by_title(h)["Ending Names"], page.reader_ready, "EPUB page", 25)
    run = lambda: h.in_window("reader").run("return (() => {" + PICTURES_SHOWN + "})();")
    check(wait_for(lambda: (run() or {}).get("p14") == 14 and run()["p4"] == 40, 10),
          "14.png and 4.png each show their own picture: %r" % run())
    shown = run()
    for key in ("top", "bg", "inline"):
        check(shown[key].startswith('url("blob:'), "the %s background is the book's picture: %r" % (key, shown))
    check(shown["top"] != shown["bg"] and shown["inline"] == shown["top"],
          "topbg.png and bg.png are told apart, in the sheet and in a style attribute: %r" % shown)
    close_reader(h)


def measured(h):
    import epub_sheets_e2e as sheets
    return sheets.frames(h), sheets.shown(h)


def test_a_cover_sized_by_its_width_fits_the_screen(h):
    import epub_sheets_e2e as sheets
    open_in_reader(h, page.by_title(h)["Wide Cover"], page.reader_ready, "EPUB page", 25)
    page.set_mode(h, "scrolled")
    cover = lambda: next((f for f in measured(h)[0] if f["title"] == "cover" and f["drawn"]), None)
    check(wait_for(lambda: cover() is not None, 10), "the cover is laid out: %r" % measured(h)[0])
    f = cover()
    page.settled(h, 5)
    check(abs(cover()["frame"]["top"]) <= 1, "a new book opens at its start, its cover's top: %r" % cover())
    check(sheets.fitted(f, f["frame"]["width"], 0.95) and f["frame"]["height"] <= f["host"]["height"] + 2,
          "in continuous scroll the cover fits the screen whole: %r" % f)
    h.screenshot("reader", "screenshot-epub-wide-cover-scrolled.png")
    page.set_mode(h, "single")
    check(wait_for(lambda: [g["title"] for g in measured(h)[1]] == ["cover"], 10),
          "one page shows the cover: %r" % measured(h)[1])
    f = measured(h)[1][0]
    check(f["frame"]["width"] <= f["host"]["width"] + 1 and sheets.fitted(f, f["host"]["width"], 0.85),
          "in one page the cover is one page wide, its picture fitted: %r" % f)
    check(page.key_turns(h, "PageDown"), "PageDown turns from the cover")
    check(wait_for(lambda: (page.first_visible(h) or "").startswith("Text"), 8),
          "the first PageDown shows the text after the cover: %r" % page.first_visible(h))
    page.set_mode(h, "scrolled")
    close_reader(h)


def test_portrait_fixed_pages_fit_the_screen_in_continuous_scroll(h):
    import epub_sheets_e2e as sheets
    open_in_reader(h, page.by_title(h)["Portrait Pages"], page.reader_ready, "EPUB page", 25)
    page.set_mode(h, "scrolled")
    first = lambda: next((f for f in sheets.shown(h) if f["title"] == "Page 1"), None)
    check(wait_for(lambda: first() is not None, 10), "the first page shows: %r" % sheets.frames(h))
    f = first()
    check(f["frame"]["height"] <= f["host"]["height"] + 2 and f["frame"]["width"] <= f["host"]["width"] + 1,
          "a portrait page is one screen high at most: %r" % f)
    h.screenshot("reader", "screenshot-epub-portrait-page-scrolled.png")
    page.press(h, "PageDown")
    check(wait_for(lambda: any(g["title"] == "Page 2" and g["frame"]["top"] < g["host"]["height"] / 2
                               for g in sheets.shown(h)), 8),
          "PageDown brings the next page on screen: %r" % sheets.shown(h))
    close_reader(h)


# Per paragraph: its style as computed and how many of its words run over two lines; each frame's root language.
LANGUAGES = """
const out = {roots: {}};
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; if (!doc || !doc.body) continue;
  out.roots[doc.title] = doc.documentElement.getAttribute('lang');
  const quotes = [...doc.querySelectorAll('.q')].map(q => q.getBoundingClientRect().width);
  if (quotes.length) out.quotes = quotes;
  for (const p of doc.querySelectorAll('p[id]')) {
    const style = getComputedStyle(p); const text = p.firstChild; let split = 0;
    for (const m of text.data.matchAll(/\\S+/g)) {
      const r = doc.createRange(); r.setStart(text, m.index); r.setEnd(text, m.index + m[0].length);
      if (new Set([...r.getClientRects()].map(b => Math.round(b.top))).size > 1) split++;
    }
    out[p.id] = {hyphens: style.hyphens || style.webkitHyphens, last: style.textAlignLast, split,
                 colour: style.color, inline: p.getAttribute('style')};
  }
}
return out;
"""


def test_the_books_language_reaches_its_frames(h):
    import os
    open_in_reader(h, page.by_title(h)["Language Kept"], page.reader_ready, "EPUB page", 25)
    page.set_mode(h, "scrolled")
    run = lambda: h.in_window("reader").run("return (() => {" + LANGUAGES + "})();")
    check(wait_for(lambda: "own" in run(), 10), "the first section is laid out: %r" % run())
    for _ in range(6):
        if "Plain" in run()["roots"]:
            break
        page.key_turns(h, "PageDown", may_stay=True)
    check("Plain" in run()["roots"], "the second section is laid out: %r" % run())
    seen = run()
    check(seen["roots"] == {"Lang": "en", "Plain": None},
          "a root's xml:lang is its lang, and a root without one is given none: %r" % seen["roots"])
    plain, french = seen["quotes"]
    check(abs(french - plain) >= 1,
          "a quotation of the section without a language has no French quotes, the book's language: %r"
          % seen["quotes"])
    own = seen["own"]
    check(own["hyphens"] == "auto" and own["last"] == "right" and "-epub-hyphens" in own["inline"],
          "the -epub- declarations of a style attribute apply beside the theme's colours: %r" % own)
    print("words over two lines: %d in English, %d in no language" % (own["split"], seen["none"]["split"]))
    if os.path.exists(DICTIONARY):
        check(own["split"] > 0 and seen["none"]["split"] == 0,
              "the English paragraph is hyphenated, the one of no language is not: %r" % seen)
    else:
        print("NOTE %s is not installed: hyphenation is not looked at" % DICTIONARY)
    h.screenshot("reader", "screenshot-epub-language-kept.png")
    close_reader(h)


# Each upright letter's box down the line (top, bottom) and the font size, by the selector of its run.
UPRIGHT_BOXES = """
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; if (!doc || !doc.querySelector('.up')) continue;
  const out = {size: parseFloat(getComputedStyle(doc.querySelector('.up')).fontSize)};
  for (const selector of ['.up', '.own', '.wide', '.wide-own']) {
    const text = doc.querySelector(selector).firstChild; out[selector] = [];
    for (let i = 0; i < text.data.length; i++) {
      const r = doc.createRange(); r.setStart(text, i); r.setEnd(text, i + 1); const b = r.getBoundingClientRect();
      out[selector].push([b.top, b.bottom]);
    }
  }
  return out;
}
return null;
"""


def test_upright_latin_letters_stand_apart_in_vertical_text(h):
    open_in_reader(h, page.by_title(h)["Upright Latin"], page.reader_ready, "EPUB page", 25)
    run = lambda: h.in_window("reader").run("return (() => {" + UPRIGHT_BOXES + "})();")
    check(wait_for(lambda: run() is not None, 10), "the vertical section is laid out")
    page.settled(h, 5)
    boxes = run()
    for selector in (".up", ".own", ".wide", ".wide-own"):
        letters = boxes[selector]
        advances = [b[0] - a[0] for a, b in zip(letters, letters[1:])]
        check(all(abs(advance - boxes["size"]) < 1 for advance in advances) and
              all(b[0] >= a[1] - 0.5 for a, b in zip(letters, letters[1:])),
              "the upright letters of %s are one em apart and clear of one another: %r" % (selector, letters))
    h.screenshot("reader", "screenshot-epub-upright-latin.png")
    close_reader(h)


# What the web view answers for MP4 audio and video of the codecs books carry: "probably" once it has their decoders.
CAN_PLAY = """
const media = document.createElement('video');
return ['audio/mp4; codecs="mp4a.40.2"', 'video/mp4; codecs="avc1.42E01E, mp4a.40.2"'].map(t => media.canPlayType(t));
"""


def test_mp4_audio_and_video_can_play(h):
    answers = h.in_window("main").run(CAN_PLAY)
    check(answers == ["probably", "probably"],
          "the web view plays MP4 audio (AAC) and video (H.264), whose decoders scripts/install-deps installs"
          " (gstreamer1.0-libav): %r" % answers)


TESTS = [test_resources_ending_in_one_anothers_names_show_their_own, test_the_books_language_reaches_its_frames,
         test_upright_latin_letters_stand_apart_in_vertical_text, test_a_cover_sized_by_its_width_fits_the_screen,
         test_portrait_fixed_pages_fit_the_screen_in_continuous_scroll, test_mp4_audio_and_video_can_play]
