# End-to-end tests of the EPUB page with books whose trick lies in what the frame builds of a few kilobytes, part of
# the epub_bounds_e2e suite: four pictures of 23,000 x 23,000 pixels declared 10 x 10 (one of them inline, and the
# same one as an SVG <image> and a sheet's background), shown as our small picture while the book's own small
# picture and its text show, the reader's web process under 1 GB; a chapter of sixteen pictures each near that
# bound, where those past the section's total show as ours, and an album of twelve photographs after it, all shown;
# three chapters of photographs whose sections, shown together in continuous scroll, share that total; two books
# whose formatting elements HTML's tree builder opens again in every later block (one XHTML, one HTML), each
# showing its first chapter and then the refused page with the way back and the contents, by real keys and clicks,
# also in the night theme (with the interrupted page); a book whose sheets and SVG animate forever, left untouched
# for a minute on under five seconds of the web processes' processor time, and one of animated GIFs, AVIF sequences
# and SVG pictures animated by SMIL and their own keyframes shown through <img>, likewise; and a legitimate chapter
# slow to lay out (999 nested <div>s around 40,000 paragraphs) shown in both flows without the host's silence watch
# ending its page.
import base64
import ctypes
import os
import struct
import time

import xinput
from app_e2e import close_reader, visible
from engine_bounds_books import huge_png as png
from epub_e2e import epub_zip, first_visible
from pdf_e2e import web_process_rss_mb
from shell_e2e import check, patient, wait_for, web_processes_of
from webdriver import WebDriverError

page = None  # the epub_bounds_e2e module, given by bind()


def bind(module):
    global page
    page = module


def xhtml(title, body, head=""):
    return ('<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" '
            'xmlns:xlink="http://www.w3.org/1999/xlink"><head><title>%s</title>%s</head><body>%s</body></html>'
            % (title, head, body))


def write_book(path, title, chapters, resources=(), nav=True):
    """An EPUB 3 of `chapters` ((name, markup, media type)) and `resources` ((name, bytes or text, media type)), with
    a contents document listing each chapter by its first words."""
    items = [("c%d" % i, name, kind) for i, (name, _text, kind) in enumerate(chapters)]
    items += [("r%d" % i, name, kind) for i, (name, _data, kind) in enumerate(resources)]
    links = "".join('<li><a href="%s">%s</a></li>' % (name, name.split(".")[0].title()) for name, _t, _k in chapters)
    nav_doc = xhtml("Contents", '<nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol>%s</ol></nav>'
                    % links)
    manifest = "".join('<item id="%s" href="%s" media-type="%s"/>' % item for item in items)
    manifest += '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
    opf = ('<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
           'unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
           '<dc:identifier id="id">urn:uuid:%s</dc:identifier><dc:title>%s</dc:title><dc:language>en</dc:language>'
           '</metadata><manifest>%s</manifest><spine>%s</spine></package>'
           % (abs(hash(title)), title, manifest, "".join('<itemref idref="c%d"/>' % i for i in range(len(chapters)))))
    files = [(name, text) for name, text, _kind in chapters] + [(name, data) for name, data, _kind in resources]
    epub_zip(path, opf, files + [("nav.xhtml", nav_doc)])


HUGE = 23000


def huge_pictures(path):
    huge = png(HUGE, HUGE)
    pictures = "".join('<img id="huge%d" src="img/huge%d.png" width="10" height="10" alt=""/>' % (i, i)
                       for i in range(3))
    # The fourth inline, as a data URL in the chapter's own markup.
    pictures += '<img id="huge3" src="data:image/png;base64,%s" width="10" height="10" alt=""/>' % (
        base64.b64encode(huge).decode())
    body = ('<h1>Pictures</h1><p>Before the pictures.</p><p>%s</p><p><img id="small" src="img/small.png" alt=""/></p>'
            '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><image id="drawn" '
            'xlink:href="img/huge0.png" width="10" height="10"/></svg><div class="backed">Backed text.</div>'
            '<p>After the pictures.</p>' % pictures)
    sheet = ".backed { background-image: url(../img/huge1.png); background-size: 10px 10px; min-height: 20px }"
    resources = [("img/huge%d.png" % i, huge, "image/png") for i in range(3)]
    resources += [("img/small.png", png(300, 200), "image/png"), ("styles/book.css", sheet, "text/css")]
    head = '<link rel="stylesheet" type="text/css" href="styles/book.css"/>'
    write_book(path, "Huge Pictures", [("pictures.xhtml", xhtml("Pictures", body, head), "application/xhtml+xml")],
               resources)


FIRST = "<h1>Opening Chapter</h1><p>The first chapter is short and reads as any other.</p>"


def reopened_bold(path):
    # XML nests each paragraph inside 300 <b>s of their own classes inside a paragraph: HTML closes the outer
    # paragraph at the first inner one and opens the 300 again in each of the 300: some 600 elements become 90,000.
    opened = "".join('<b class="c%d">' % i for i in range(300))
    body = "<p>%s%s%s</p>" % (opened, "<p>x</p>" * 300, "</b>" * 300)
    chapters = [("opening.xhtml", xhtml("Opening", FIRST), "application/xhtml+xml"),
                ("reopened.xhtml", xhtml("Reopened", body), "application/xhtml+xml"),
                ("closing.xhtml", xhtml("Closing", "<h1>Closing Chapter</h1><p>Read after all.</p>"),
                 "application/xhtml+xml")]
    write_book(path, "Reopened Bold", chapters)


def reopened_font(path):
    # An HTML chapter of 700 <font>s of their own colours never closed, then 700 paragraphs: 1,400 tags that HTML's
    # tree builder makes half a million elements of.
    opened = "".join('<font color="#%06x">' % i for i in range(700))
    markup = "<html><head><title>Font</title></head><body>%s%s</body></html>" % (opened, "<p>x" * 700)
    chapters = [("opening.xhtml", xhtml("Opening", FIRST), "application/xhtml+xml"),
                ("reopened.html", markup, "text/html")]
    write_book(path, "Reopened Font", chapters)


MOTION_SHEET = ("@keyframes grow { from { width: 10%; font-size: 10px } to { width: 90%; font-size: 40px } }"
                " .grows { animation: grow 0.5s linear infinite alternate; background: #cde; }"
                " @keyframes spin { to { transform: rotate(360deg) } } .spins { animation: spin 1s linear infinite;"
                " display: inline-block } p { transition: color 30s linear }")


def endless_motion(path):
    body = ('<h1>Motion</h1><div class="grows">Growing and shrinking for ever.</div><p><span class="spins">@</span>'
            ' spinning.</p><svg xmlns="http://www.w3.org/2000/svg" width="200" height="60"><rect width="20" '
            'height="20"><animate attributeName="x" from="0" to="180" dur="0.5s" repeatCount="indefinite"/>'
            '</rect></svg><p>%s</p>' % ("Still text. " * 40))
    head = "<style>%s</style>" % MOTION_SHEET
    write_book(path, "Endless Motion", [("motion.xhtml", xhtml("Motion", body, head), "application/xhtml+xml")])


def animated_gif(side, frames, shade):
    """A GIF of `frames` frames of `side` x `side` pixels, black and one grey in turn, 50 ms each, looping for ever.
    Its LZW codes start the table afresh every two pixels, so that every code stays three bits wide."""
    bits, held, out = 0, 0, bytearray()

    def code(value):
        nonlocal bits, held
        bits |= value << held
        held += 3
        while held >= 8:
            out.append(bits & 255)
            bits >>= 8
            held -= 8
    frames_data = b""
    for frame in range(frames):
        out.clear()
        bits, held = 0, 0
        pixel = frame % 2
        for i in range(side * side):
            if i % 2 == 0:
                code(4)  # clear
            code(pixel)
        code(5)  # end
        if held:
            out.append(bits & 255)
        blocks = b"".join(bytes([len(out[i:i + 255])]) + bytes(out[i:i + 255]) for i in range(0, len(out), 255))
        frames_data += (b"\x21\xf9\x04\x04\x05\x00\x00\x00" + b"\x2c" + struct.pack("<HHHH", 0, 0, side, side)
                        + b"\x00\x02" + blocks + b"\x00")
    palette = bytes([0, 0, 0, shade, shade, shade])
    return (b"GIF89a" + struct.pack("<HH", side, side) + b"\x80\x00\x00" + palette
            + b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00" + frames_data + b";")


class _AvifData(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t)]


def animated_avif(side, frames, track_only=False):
    """An AVIF sequence of `frames` frames of `side` x `side`, encoded by libavif (the web view's own decoder
    library): its encoder writes the first frame as the primary item beside the track. `track_only`: the item's
    "meta" box renamed "free", which leaves the track alone (offsets into the file unchanged)."""
    avif = ctypes.CDLL("libavif.so.15")
    avif.avifImageCreate.restype = ctypes.c_void_p
    avif.avifImageCreate.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int]
    avif.avifImageAllocatePlanes.argtypes = [ctypes.c_void_p, ctypes.c_int]
    avif.avifImageDestroy.argtypes = [ctypes.c_void_p]
    avif.avifEncoderCreate.restype = ctypes.c_void_p
    avif.avifEncoderAddImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint32]
    avif.avifEncoderFinish.argtypes = [ctypes.c_void_p, ctypes.POINTER(_AvifData)]
    avif.avifEncoderDestroy.argtypes = [ctypes.c_void_p]
    avif.avifRWDataFree.argtypes = [ctypes.POINTER(_AvifData)]
    image = avif.avifImageCreate(side, side, 8, 1)  # 4:4:4; its planes' bytes are whatever they hold
    encoder = avif.avifEncoderCreate()
    out = _AvifData()
    try:
        check(avif.avifImageAllocatePlanes(image, 1) == 0, "libavif allocates the frame")
        for _ in range(frames):
            check(avif.avifEncoderAddImage(encoder, image, 1, 0) == 0, "libavif takes a frame")
        check(avif.avifEncoderFinish(encoder, ctypes.byref(out)) == 0, "libavif writes the sequence")
        data = bytearray(ctypes.string_at(out.data, out.size))
    finally:
        avif.avifRWDataFree(ctypes.byref(out))
        avif.avifEncoderDestroy(encoder)
        avif.avifImageDestroy(image)
    check(data[8:12] == b"avis" and b"moov" in data, "libavif made a sequence")
    if track_only:
        at = data.index(b"meta")
        data[at:at + 4] = b"free"
    return bytes(data)


MOVING_SVG = ('<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><style>@keyframes turn { to {'
              ' transform: rotate(360deg) } } .turns { animation: turn 0.5s linear infinite; transform-origin: 50px'
              ' 50px }</style><rect class="turns" x="20" y="20" width="60" height="60" fill="#68a"/><circle r="10"'
              ' cy="50" fill="#a64"><animate attributeName="cx" from="0" to="100" dur="0.5s"'
              ' repeatCount="indefinite"/></circle></svg>')


def moving_pictures(path):
    # Eight animated GIFs shown at 100 x 100 and two SVG pictures that animate themselves (SMIL and their own
    # keyframes), shown through <img>: none of it is the section's own document, which the settle reaches.
    pictures = "".join('<img id="gif%d" src="img/moving%d.gif" width="100" height="100" alt=""/>' % (i, i)
                       for i in range(8))
    pictures += '<img id="svg0" src="img/moving.svg" width="100" height="100" alt=""/>'
    pictures += "".join('<img id="avif%d" src="img/moving%d.avif" width="100" height="100" alt=""/>' % (i, i)
                        for i in range(2))
    pictures += '<img id="svg1" src="data:image/svg+xml;base64,%s" width="100" height="100" alt=""/>' % (
        base64.b64encode(MOVING_SVG.encode()).decode())
    body = "<h1>Moving Pictures</h1><p>Pictures that move.</p><p>%s</p><p>%s</p>" % (pictures, "Still text. " * 40)
    resources = [("img/moving%d.gif" % i, animated_gif(100, 6, 64 + 16 * i), "image/gif") for i in range(8)]
    resources.append(("img/moving.svg", MOVING_SVG, "image/svg+xml"))
    # Two AVIF sequences, one with its first frame as the primary item and one of a track alone.
    resources += [("img/moving%d.avif" % i, animated_avif(100, 4, track_only=i == 1), "image/avif") for i in range(2)]
    write_book(path, "Moving Pictures", [("moving.xhtml", xhtml("Moving", body), "application/xhtml+xml")],
               resources)


CROWD = 16
PHOTOS = 12


def many_pictures(path):
    # A chapter of sixteen distinct pictures each near the one-picture bound (8,000 x 8,000 less a few pixels),
    # declared 10 x 10: together 4 GB decoded, a book of about a megabyte. Then a legitimate chapter of twelve
    # photographs of 2,000 x 3,000.
    crowd = "".join('<img id="crowd%d" src="img/crowd%d.png" width="10" height="10" alt=""/>' % (i, i)
                    for i in range(CROWD))
    photos = "".join('<p><img id="photo%d" src="img/photo%d.png" width="100" alt=""/></p>' % (i, i)
                     for i in range(PHOTOS))
    chapters = [("crowd.xhtml", xhtml("Crowd", "<h1>Crowd</h1><p>A crowd of pictures.</p><p>%s</p>" % crowd),
                 "application/xhtml+xml"),
                ("photos.xhtml", xhtml("Photos", "<h1>Photographs</h1><p>An album.</p>%s" % photos),
                 "application/xhtml+xml")]
    resources = [("img/crowd%d.png" % i, png(8000 - i), "image/png") for i in range(CROWD)]
    resources += [("img/photo%d.png" % i, png(2000, 3000), "image/png") for i in range(PHOTOS)]
    write_book(path, "Many Pictures", chapters, resources)


CHAPTER_PHOTOS = 5
PHOTO_CHAPTERS = 3


def photo_chapters(path):
    # Three short chapters of five photographs of 4,000 x 3,000 each: 60 million pixels a chapter, under a section's
    # total, past it for any two a scrolled flow shows together.
    chapters = []
    for n in range(PHOTO_CHAPTERS):
        photos = "".join('<img id="c%dp%d" src="img/c%dp%d.png" width="100" alt=""/>' % (n, i, n, i)
                         for i in range(CHAPTER_PHOTOS))
        chapters.append(("album%d.xhtml" % n, xhtml("Album %d" % n, "<h1>Album %d</h1><p>Photographs %d.</p><p>%s</p>"
                                                    % (n, n, photos)), "application/xhtml+xml"))
    resources = [("img/c%dp%d.png" % (n, i), png(4000, 3000), "image/png")
                 for n in range(PHOTO_CHAPTERS) for i in range(CHAPTER_PHOTOS)]
    write_book(path, "Photo Chapters", chapters, resources)


def deep_divs(path):
    # A legitimate chapter inside every bound, slow to lay out: 999 nested <div>s around 40,000 paragraphs, between
    # two ordinary ones.
    body = "<div>" * 999 + "".join("<p>Deep line %d.</p>" % n for n in range(40_000)) + "</div>" * 999
    chapters = [("opening.xhtml", xhtml("Opening", FIRST), "application/xhtml+xml"),
                ("deep.xhtml", xhtml("Deep", body), "application/xhtml+xml"),
                ("closing.xhtml", xhtml("Closing", "<h1>Closing Chapter</h1><p>Read after all.</p>"),
                 "application/xhtml+xml")]
    write_book(path, "Deep Divs", chapters)


BOOKS = [("huge-pictures.epub", huge_pictures), ("reopened-bold.epub", reopened_bold),
         ("reopened-font.epub", reopened_font), ("endless-motion.epub", endless_motion),
         ("moving-pictures.epub", moving_pictures), ("many-pictures.epub", many_pictures),
         ("photo-chapters.epub", photo_chapters),
         ("deep-divs.epub", deep_divs)]

IN_FRAMES = ("for (const f of document.querySelectorAll('.epub-render-host iframe')) {"
             " const d = f.contentDocument; if (!d) continue; const found = (%s)(d); if (found) return found; }"
             " return null;")


def in_frames(h, finder):
    return h.in_window("reader").run(IN_FRAMES % finder)


def pictures_shown(h):
    """The small picture's width as decoded, and for each huge one whether it is ours: a picture wider than tall
    (theirs are square), decoded far smaller than their headers say. None before the pictures load."""
    return in_frames(h, "d => { const small = d.getElementById('small'); if (!small || !small.complete) return null;"
                        " const ours = i => !i || !i.complete ? null"
                        " : i.naturalWidth > 0 && i.naturalWidth < 1000 && i.naturalHeight < i.naturalWidth;"
                        " return {small: small.naturalWidth,"
                        " huge: [0, 1, 2, 3].map(i => ours(d.getElementById('huge' + i)))}; }")


def test_pictures_past_the_pixel_bound_show_as_ours_within_a_gigabyte(h):
    book = page.by_title(h)["Huge Pictures"]
    with page.PeakMemory(h.home) as memory:
        page.open_book(h, book)
        check(wait_for(lambda: (pictures_shown(h) or {}).get("small") == 300
                       and None not in pictures_shown(h)["huge"], 30), "the pictures load: %r" % pictures_shown(h))
        check(page.on_screen(h, "Before the pictures."), "the chapter's text shows")
        page.page_at_rest(h)  # whatever the frame decodes, it has decoded
        shown = pictures_shown(h)
        check(shown == {"small": 300, "huge": [True] * 4}, "the huge pictures show as ours, the small one as itself:"
              " %r" % shown)
        h.screenshot("reader", "screenshot-epub-huge-pictures.png")
        after = web_process_rss_mb(h.home, largest=True)
    print("figure: 4 pictures of %d x %d pixels declared 10 x 10: largest web process before %d MB, peak %d MB,"
          " after %d MB (bound: 1024 MB; unbounded, one such picture took the page past 2.9 GB)"
          % (HUGE, HUGE, memory.before, memory.peak, after))
    check(memory.peak < 1024, "the reader's web process stays under 1 GB: %d MB" % memory.peak)
    close_reader(h)


def widths(prefix, count):
    return ("d => { const all = [...Array(%d).keys()].map(i => d.getElementById('%s' + i));"
            " if (!all[0] || all.some(i => !i || !i.complete)) return null; return all.map(i => i.naturalWidth); }"
            % (count, prefix))


def test_a_section_of_many_large_pictures_shows_under_the_ceiling(h):
    """Sixteen pictures each near the one-picture bound in one chapter: the first that fits the section's total
    shows as itself, the rest as ours, and the page stays up; the next chapter's twelve photographs all show."""
    book = page.by_title(h)["Many Pictures"]
    ended = lambda: len(page.trace_lines("page reader process ended")) + len(page.trace_lines("past its ceiling"))
    ended_before = ended()
    with page.PeakMemory(h.home) as memory:
        page.open_book(h, book)
        page.set_mode(h, "single")
        check(wait_for(lambda: page.on_screen(h, "A crowd of pictures."), 15), "the crowded chapter shows")
        check(wait_for(lambda: in_frames(h, widths("crowd", CROWD)), 60),
              "its pictures load: %r" % in_frames(h, widths("crowd", CROWD)))
        page.page_at_rest(h)
        crowd = in_frames(h, widths("crowd", CROWD))
        crowd_peak, crowd_after = memory.peak, web_process_rss_mb(h.home, largest=True)
        h.screenshot("reader", "screenshot-epub-many-pictures.png")
        xinput.press_until_heard(h, lambda: xinput.window(h, "reader").key("Right"), "keydown")
        check(wait_for(lambda: page.on_screen(h, "An album."), 20), "the album chapter shows after a key (the page"
              " heard %r)" % h.in_window("reader").run("return (window.__e2eHeard || []).slice(-6);"))
        check(wait_for(lambda: in_frames(h, widths("photo", PHOTOS)), 60),
              "its photographs load: %r" % in_frames(h, widths("photo", PHOTOS)))
        page.page_at_rest(h)
        photos = in_frames(h, widths("photo", PHOTOS))
        photos_after = web_process_rss_mb(h.home, largest=True)
    theirs = sum(1 for width in crowd if width >= 7000)
    print("figure: a chapter of %d pictures of about 8,000 x 8,000 declared 10 x 10: %d shown as themselves, %d as"
          " ours; largest web process before %d MB, peak %d MB, %d MB once shown (the page's ceiling: 1,792 MB);"
          " then %d photographs of 2,000 x 3,000 all shown: %s, %d MB once shown, peak over both %d MB"
          % (CROWD, theirs, CROWD - theirs, memory.before, crowd_peak, crowd_after, PHOTOS,
             photos == [2000] * PHOTOS, photos_after, memory.peak))
    # The section's total takes one picture near the one-picture bound; ours is drawn at the size declared.
    check(crowd[0] >= 7000 and all(width < 1000 for width in crowd[1:]),
          "the first shows as itself and the rest as ours: %r" % crowd)
    check(photos == [2000] * PHOTOS, "every photograph of the album shows as itself: %r" % photos)
    check(memory.peak < 1536, "the reader's web process stays well under its ceiling: %d MB" % memory.peak)
    check(ended() == ended_before, "the page was never ended: %r" % page.trace_lines("page reader")[-8:])
    close_reader(h)


# The photographs of every section frame alive in the page: for each, whether it shows as itself (decoded at the
# size its header gives) or as ours; null while one is still loading.
PHOTOS_ALIVE = """
const alive = {};
for (const f of document.querySelectorAll('.epub-render-host iframe')) {
  const d = f.contentDocument; if (!d) continue;
  for (const i of d.querySelectorAll('img[id^="c"]')) {
    if (!i.complete) return null;
    alive[i.id] = i.naturalWidth === 4000;
  }
}
return alive;
"""


def test_sections_shown_together_share_the_pictures_total(h):
    """Three chapters of photographs, each under the section's total alone, in continuous scroll: the first chapter
    shows whole, and the sections alive together never hold more than the total, at the start and at the end."""
    book = page.by_title(h)["Photo Chapters"]
    total = 80 * 1024 * 1024
    photo = 4000 * 3000
    alive = lambda: h.in_window("reader").run(PHOTOS_ALIVE)
    ended = lambda: len(page.trace_lines("page reader process ended")) + len(page.trace_lines("past its ceiling"))
    ended_before = ended()
    held = []
    with page.PeakMemory(h.home) as memory:
        page.open_book(h, book)
        page.set_mode(h, "scrolled", settle=20)
        check(wait_for(lambda: page.on_screen(h, "Photographs 0."), 15), "the first chapter shows")
        # The flow loads the next chapter below the first, which is short.
        check(wait_for(lambda: (alive() or {}).get("c1p0") is not None, 60),
              "the next chapter is alive beside the first: %r" % alive())
        page.page_at_rest(h)
        first = alive()
        held.append(sum(first.values()) * photo)
        check(all(first["c0p%d" % i] for i in range(CHAPTER_PHOTOS)), "the first chapter shows whole: %r" % first)
        check(held[0] <= total, "the sections alive hold at most the total: %r" % first)
        x = xinput.window(h, "reader")
        last = "c%dp0" % (PHOTO_CHAPTERS - 1)
        for _ in range(40):
            if (alive() or {}).get(last) is not None and page.on_screen(h, "Photographs %d." % (PHOTO_CHAPTERS - 1)):
                break
            x.key("Page_Down")
            wait_for(lambda: alive() is not None, 20)
        page.page_at_rest(h)
        later = alive()
        held.append(sum(later.values()) * photo)
    print("figure: %d chapters of %d photographs of 4,000 x 3,000 in continuous scroll: pictures held by the"
          " sections alive %s million pixels (the total: %d million); largest web process before %d MB, peak %d MB"
          " (the page's ceiling: 1,792 MB)" % (PHOTO_CHAPTERS, CHAPTER_PHOTOS, [n // 10**6 for n in held],
                                                total // 10**6, memory.before, memory.peak))
    check(later.get(last) is not None, "the last chapter is reached: %r" % later)
    check(held[1] <= total, "the sections alive hold at most the total: %r" % later)
    check(ended() == ended_before, "the page was never ended: %r" % page.trace_lines("page reader")[-8:])
    close_reader(h)


def refused_page(h):
    return h.in_window("reader").run(
        "const p = document.querySelector('.reader-refused-section'); if (!p) return null;"
        " const buttons = [...p.querySelectorAll('button')].map(b => b.getBoundingClientRect());"
        " return {title: p.querySelector('h1').textContent,"
        " reason: p.querySelector('.reader-refused-reason').textContent,"
        " buttons: [...p.querySelectorAll('button')].map(b => b.textContent),"
        " gap: buttons.length === 2 ? Math.round(buttons[1].left - buttons[0].right) : null,"
        " ground: getComputedStyle(p).backgroundColor};")


def location_bar(h):
    return h.in_window("reader").run(
        "const bar = document.querySelector('.reader-location-bar'); if (!bar) return null;"
        " const text = (name) => bar.querySelector(name)?.textContent ?? null;"
        " return {chapter: text('.progress-chapter'), page: text('.progress-page')};")


def set_reading_theme(h, theme):
    h.in_window("reader").run("document.querySelector(arguments[0]).click();",
                              ".ebook-toolbar .theme-swatch[data-theme='%s']" % theme)
    check(wait_for(lambda: h.in_window("reader").run(
        "return document.querySelector('.epub-reader').dataset.readerTheme;") == theme, 10),
          "the page takes the %s reading theme" % theme)


def test_formatting_elements_opened_again_leave_the_first_chapter_and_the_way_back(h):
    for title in ("Reopened Font", "Reopened Bold"):
        book = page.by_title(h)[title]
        with page.PeakMemory(h.home) as memory:
            page.open_book(h, book)
            # One page at a time: the refused chapter is then the only one on screen, and the next one alone.
            page.set_mode(h, "single")
            check(wait_for(lambda: page.on_screen(h, "The first chapter is short"), 10),
                  "%s shows its first chapter" % title)
            started = time.monotonic()
            x = xinput.window(h, "reader")
            x.key("Right")
            check(wait_for(lambda: refused_page(h) is not None, 60), "%s: the next chapter is refused" % title)
            took = time.monotonic() - started
            shown = refused_page(h)
            check(shown["title"] == title and "《%s》的章节超出安全限制" % title in shown["reason"],
                  "%s: the refused page names the book and the bound: %r" % (title, shown))
            check(shown["buttons"] == ["返回书架", "目录"], "with the way back and the contents: %r" % shown)
            check(shown["gap"] is not None and shown["gap"] >= 8, "the two buttons stand apart: %r" % shown)
            # The refused chapter has no counted pages: the bar names it and no page of the chapter before.
            check(wait_for(lambda: location_bar(h) == {"chapter": "Reopened", "page": None}, 5),
                  "%s: the location bar names the refused chapter, with no page: %r" % (title, location_bar(h)))
            page.page_at_rest(h)  # whatever the turn started has finished
        print("figure: %s refused %.1f s after the key, largest web process before %d MB, peak %d MB"
              " (bound: 1024 MB)" % (title, took, memory.before, memory.peak))
        check(memory.peak < 1024, "%s: the reader's web process stays under 1 GB: %d MB" % (title, memory.peak))
        if title == "Reopened Bold":
            set_reading_theme(h, "dark")
            check(wait_for(lambda: refused_page(h)["ground"] == "rgb(32, 35, 33)", 5),
                  "the refused page stands in the night theme: %r" % refused_page(h))
            h.screenshot("reader", "screenshot-epub-refused-section-night.png")
            x.click_element(".reader-refused-section button.primary")
            check(wait_for(lambda: h.in_window("reader").run("return !!document.querySelector('.reader-toc-drawer');"),
                           10), "the contents open from the refused page")
            row = h.in_window("reader").run(
                "const row = [...document.querySelectorAll('.reader-toc-drawer .toc-row')]"
                ".find(r => r.textContent.includes('Closing')); if (!row) return null;"
                " const r = row.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];")
            check(row is not None, "the contents list the chapter after the refused one")
            x.click(*row)
            check(wait_for(lambda: page.on_screen(h, "Read after all."), 20), "the chapter after it reads")
            check(wait_for(lambda: refused_page(h) is None, 5), "the refused page leaves with the refused chapter: %r"
                  % page.frame_texts(h))
            interrupted_page_in_the_night_theme(h)
            set_reading_theme(h, "paper")
        close_reader(h)


def interrupted_page_in_the_night_theme(h):
    """The page the reader window shows after its page's process was ended (here the host's mark given to a fresh
    load of the page), in the night theme the reader chose, its two buttons apart."""
    window = h.in_window("reader")
    window.run("window.__beforeReplace = true; const url = new URL(location.href);"
               " url.searchParams.set('interrupted', 'memory'); location.replace(url.href);")
    shown = ("const p = document.querySelector('.reader-opening[data-error=\"true\"]'); if (!p) return null;"
             " const b = [...p.querySelectorAll('.reader-opening-actions button')].map(b => b.getBoundingClientRect());"
             " return {theme: p.dataset.readerTheme, ground: getComputedStyle(p).backgroundColor,"
             " gap: b.length === 2 ? Math.round(b[1].left - b[0].right) : null};")
    where = ("return {loadedAgain: !window.__beforeReplace, address: location.href, state: document.readyState,"
             " opening: document.querySelectorAll("
             "'.reader-opening').length, text: document.body ? document.body.innerText.slice(0, 200) : null};")
    check(wait_for(lambda: window.run(shown) is not None, 20),
          "the interrupted page shows: %r; the host's trace of the page: %r"
          % (window.run(where), page.trace_lines("page reader")[-12:]))
    page_shown = window.run(shown)
    check(page_shown["theme"] == "dark" and page_shown["ground"] == "rgb(32, 35, 33)",
          "the interrupted page stands in the night theme: %r" % page_shown)
    check(page_shown["gap"] is not None and page_shown["gap"] >= 8, "its two buttons stand apart: %r" % page_shown)
    page.page_at_rest(h)
    h.screenshot("reader", "screenshot-interrupted-night.png")
    window.run("document.querySelector('.reader-opening-actions button.primary').click();")
    check(wait_for(lambda: page.reader_ready(h), 30), "the retry opens the book again")


def web_cpu_seconds(home):
    """The processor time the run's web processes have used so far, in seconds."""
    ticks = 0
    for pid in web_processes_of(home):
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            continue
    return ticks / os.sysconf("SC_CLK_TCK")


def settled_minute(h):
    """From a shown chapter: its web processes' processor time until it settles, at a minute's rate, and then over
    a minute untouched."""
    shown_at, shown_cpu = time.monotonic(), web_cpu_seconds(h.home)
    check(wait_for(lambda: in_frames(h, "d => !!d.getElementById('brelm-settled')"), 15),
          "the chapter settles a few seconds after it shows")
    before = (web_cpu_seconds(h.home) - shown_cpu) / max(time.monotonic() - shown_at, 0.1) * 60
    start = web_cpu_seconds(h.home)
    time.sleep(60)  # the minute untouched is what is measured
    return before, web_cpu_seconds(h.home) - start


def test_a_book_left_untouched_settles_whatever_its_sheets_animate(h):
    book = page.by_title(h)["Endless Motion"]
    page.open_book(h, book)
    check(wait_for(lambda: page.on_screen(h, "Growing and shrinking"), 10), "the animated chapter shows")
    # Yardstick, in the same run: the seconds the book animates before it settles.
    animating, used = settled_minute(h)
    h.screenshot("reader", "screenshot-epub-endless-motion.png")
    print("figure: web processes' processor time over 60 s with an endlessly animated book shown untouched: %.1f s"
          " (aim: under 5 s; yardstick, the same book while it still animated: %.1f s a minute)" % (used, animating))
    check(used < 5.0, "the untouched book settles: %.1f s of processor time in the minute" % used)
    close_reader(h)


def test_animated_pictures_left_untouched_stand_still(h):
    book = page.by_title(h)["Moving Pictures"]
    page.open_book(h, book)
    check(wait_for(lambda: page.on_screen(h, "Pictures that move."), 10), "the chapter of moving pictures shows")
    shown = ("d => { const ids = [...Array(8).keys()].map(i => 'gif' + i).concat(['svg0', 'svg1', 'avif0', 'avif1']);"
             " const all = ids.map(id => d.getElementById(id)); if (all.some(i => !i || !i.complete)) return null;"
             " return all.map(i => i.naturalWidth); }")
    check(wait_for(lambda: in_frames(h, shown), 30), "the pictures load: %r" % in_frames(h, shown))
    # Each AVIF sequence decodes as its first frame (ours would be 320 wide; the track alone decodes only so).
    check(in_frames(h, shown) == [100] * 12, "every picture shows at its size: %r" % in_frames(h, shown))
    before_settle, used = settled_minute(h)
    h.screenshot("reader", "screenshot-epub-moving-pictures.png")
    print("figure: web processes' processor time over 60 s with 8 animated GIFs, 2 self-animating SVG pictures"
          " and 2 AVIF sequences"
          " shown untouched: %.1f s (aim: under 5 s; the same page before its settle, at a minute's rate: %.1f s)"
          % (used, before_settle))
    check(used < 5.0, "the untouched pictures stand still: %.1f s of processor time in the minute" % used)
    close_reader(h)


def longest_wait(h, shown, seconds):
    """Waits up to `seconds` (stretched for a busy machine) for `shown()`, asking the reader's page a script of nothing all the while; answers
    whether it came, the seconds it took and the longest the page took to answer (what the host's life sign sees)."""
    started, longest = time.monotonic(), 0.0
    while time.monotonic() - started < patient(seconds):
        asked = time.monotonic()
        try:
            h.in_window("reader").run("return 0;")
            came = shown()
        except (WebDriverError, TimeoutError):
            came = False  # the driver, or our wait for its answer, gave up on a page busy past it: asked again
        longest = max(longest, time.monotonic() - asked)
        if came:
            return True, time.monotonic() - started, longest
        time.sleep(0.2)
    return False, time.monotonic() - started, longest


def settled_answers(h, seconds=60):
    """Waits until the reader's page has answered at once for two seconds on end: the host's life sign (asked every
    second) has then been answered too, and its trace holds every long wait of the page."""
    quick_since, deadline = None, time.monotonic() + patient(seconds)
    while time.monotonic() < deadline:
        asked = time.monotonic()
        try:
            h.in_window("reader").run("return 0;")
        except (WebDriverError, TimeoutError):
            pass
        if time.monotonic() - asked > 0.5:
            quick_since = None
        elif quick_since is None:
            quick_since = asked
        elif asked - quick_since >= 2.0:
            return True
        time.sleep(0.1)
    return False


FOOTER = ("const q = s => (document.querySelector('.reader-location-bar ' + s) || {}).textContent || '';"
          " const m = /(\\d+) \\/ (\\d+)/.exec(q('.progress-page'));"
          " return m ? {page: +m[1], total: +m[2], percent: q('.progress-label')} : null;")


def footer(h):
    return h.in_window("reader").run(FOOTER)


def footer_reads_the_chapter_start_and_rises(h, x):
    """At the deep chapter's start the footer gives an early page of the book's count, not its last and 100 %; the
    page number rises as keys turn the chapter's pages (a location, 1,024 characters, is six of its short-lined
    pages: the number names the location that holds the page's start)."""
    check(wait_for(lambda: footer(h) is not None, 60), "the footer counts the book's pages: %r" % footer(h))
    start = footer(h)
    check(start["page"] < start["total"] // 10 and start["percent"] != "100%",
          "the chapter's first page reads early in the book: %r" % start)
    for _ in range(10):
        line = first_visible(h)
        x.key("Right")
        check(wait_for(lambda: page.reader_ready(h) and first_visible(h) not in (None, line), 30),
              "a key turns the deep chapter's page: %r" % first_visible(h))
        if footer(h)["page"] > start["page"]:
            break
    turned = footer(h)
    check(start["page"] < turned["page"] < turned["total"] and turned["percent"] != "100%",
          "the page number rises with the keys: %r, then %r" % (start, turned))
    return start


def the_chapter_end_is_reached(h, x, start):
    """The contents row of the closing chapter jumps past the deep chapter, and the key back from there shows the
    deep chapter's last paragraph (the section loaded and laid out anew, shown from its end), on a page the footer
    counts past the chapter's start and before the closing chapter."""
    from epub_e2e import TOC_ROWS
    window = h.in_window("reader")
    last = "Deep line 39999."
    check(wait_for(lambda: window.run("return " + TOC_ROWS + ".length;") == 3, 10), "the contents list three chapters")
    window.run("[..." + TOC_ROWS + "][2].click();")
    check(wait_for(lambda: page.reader_ready(h) and page.on_screen(h, "Read after all."), 60),
          "the contents row shows the closing chapter: %r" % page.frame_texts(h))
    x.key("Left")
    shown, back, _ = longest_wait(h, lambda: page.reader_ready(h) and page.on_screen(h, last), 90)
    check(shown, "the key back shows the deep chapter's last page: %r" % page.frame_texts(h))
    check(settled_answers(h), "the page settles at the chapter's end")
    check(wait_for(lambda: (footer(h) or {}).get("page", 0) > start["page"], 30), "the footer moves: %r" % footer(h))
    end = footer(h)
    check(start["page"] < end["page"] < end["total"],
          "the last paragraph's page is counted past the chapter's start, before the closing chapter: %r, then %r"
          % (start, end))
    return "its last paragraph shown by the key back from the closing chapter %.1f s" % back


def close_by_the_pointer(h):
    """Closes the reader window by its own close button, with the real pointer."""
    xinput.window(h, "reader").click_element(".reader-window-close")
    check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader window closes by its close button")


def host_waits(since):
    """The host's waits of 2 s or more for the reader page's life sign in its trace, past the first `since`, in ms."""
    return [int(line.rsplit(" ", 2)[1]) for _, line in page.trace_lines("page reader answered after")[since:]]


# The opened page's own watch of its silences: a 4 ms timer started by the first script the page answers after the
# open (arguments[0] true drops an earlier open's first); answers its longest gap so far, in ms.
OPEN_GAPS = """
let g = window.__brelmOpenGaps;
if (arguments[0]) { if (g) clearInterval(g.timer); delete window.__brelmOpenGaps; return null; }
if (!g) {
  g = window.__brelmOpenGaps = {last: performance.now(), longest: 0};
  g.timer = setInterval(() => { const now = performance.now(); g.longest = Math.max(g.longest, now - g.last);
    g.last = now; }, 4);
}
return Math.max(g.longest, performance.now() - g.last);
"""


def open_from_the_library(h, book, shown, seconds=90):
    """Opens `book` from its card in the library with the real pointer, as a reader does, and waits for `shown()`
    while asking the page a script of nothing all along (longest_wait), then for the page to settle. Answers the
    seconds from the click until shown, the driver's longest wait for the page, the page's own longest silence
    from the first script it answered after the click (OPEN_GAPS) and the host's own waits of 2 s or more for its
    life sign since the click (its trace), all three in ms."""
    main = h.in_window("main")
    card = '[data-publication-id="%s"] .book-card-open' % book["id"]
    check(wait_for(lambda: main.run("return !!document.querySelector(arguments[0]);", card), 10),
          "the library shows the book's card")
    gaps = lambda start: h.in_window("reader").run(OPEN_GAPS, start)  # noqa: E731
    try:
        gaps(True)
    except WebDriverError:
        pass  # the window closed by its button is gone, and its page with it
    heard = len(page.trace_lines("page reader answered after"))
    xinput.window(h, "main").click_element(card)
    came, took, longest = longest_wait(h, lambda: gaps(False) is not None and shown(), seconds)
    check(came and settled_answers(h), "%s shows from the library and settles" % book["title"])
    silence = gaps(False)
    return took, longest * 1000, silence, host_waits(heard)


def test_a_legitimate_chapter_slow_to_lay_out_shows(h):
    """A chapter of deep <div>s inside every bound (no formatting element among them) shows from its start when a
    key turns to it, and again when it is scrolled and paginated anew; the host's silence watch never ends its page
    (its waits for the page's life sign are printed, read once the page has settled). Its footer reads its place in
    the book's page count, and its last paragraph is reached by the key back from the closing chapter."""
    book = page.by_title(h)["Deep Divs"]
    page.open_book(h, book)
    page.set_mode(h, "single")
    check(wait_for(lambda: page.on_screen(h, "The first chapter is short"), 10), "Deep Divs shows its first chapter")
    heard = len(page.trace_lines("page reader answered after"))
    figures = []
    x = xinput.window(h, "reader")
    deep_shown = lambda: page.reader_ready(h) and first_visible(h) == "Deep line 0."
    for mode in (None, "scrolled", "single"):
        # The key turns to the deep chapter; each new flow then shows it where it was, at its start.
        if mode:
            page.set_mode(h, mode)
        else:
            x.key("Right")
        shown, took, longest = longest_wait(h, deep_shown, 90)
        check(shown, "the deep chapter shows %s within 90 s: %r" % (mode or "at the key", page.frame_texts(h)))
        figures.append("%s %.1f s (the driver's longest script %.1f s)"
                       % (mode or "paginated at the key", took, longest))
    check(not page.refusals(h), "the chapter is not refused: %r" % page.refusals(h))
    check(settled_answers(h), "the page settles")
    start = footer_reads_the_chapter_start_and_rises(h, x)
    figures.append(the_chapter_end_is_reached(h, x, start))
    waits = [wait / 1000 for wait in host_waits(heard)]
    print("figure: a chapter of 999 nested <div>s around 40,000 paragraphs shown %s; the host's waits of 2 s or"
          " more for the page's life sign: %r (the host's silence bound: 20 s; here %d s)"
          % ("; ".join(figures), waits, page.SILENCE_BOUND_MS // 1000))
    # How long the page may stay silent is an aim of its own (the figure above); what the test holds is that the
    # host's watch never took the page for a hung one.
    check(not page.trace_lines("silent past its bound") and not page.trace_lines("page reader process ended"),
          "the host never ended the page: %r" % page.trace_lines("page reader"))
    h.screenshot("reader", "screenshot-epub-deep-divs.png")
    # The place at the chapter's end is saved: the search test opens the book there again.
    check(page.saves_at_rest(h, book, 30), "the place at the chapter's end is saved")
    close_by_the_pointer(h)


TESTS = [test_pictures_past_the_pixel_bound_show_as_ours_within_a_gigabyte,
         test_a_section_of_many_large_pictures_shows_under_the_ceiling,
         test_sections_shown_together_share_the_pictures_total,
         test_formatting_elements_opened_again_leave_the_first_chapter_and_the_way_back,
         test_a_book_left_untouched_settles_whatever_its_sheets_animate,
         test_animated_pictures_left_untouched_stand_still,
         test_a_legitimate_chapter_slow_to_lay_out_shows]
