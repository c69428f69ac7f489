# End-to-end tests of the EPUB page with more books made as publishers make them, part of the epub_e2e suite: a
# navigation document in a folder of its own (its entries move the view; an entry of one picture is named by its alt
# text), a picture in the spine with a text description as its fallback and an <img> of a PSD with a PNG fallback,
# a chapter that frames another of the book's documents and names a picture the book lacks, and fonts the test
# obfuscates itself (IDPF and Adobe). `bind` gives this module the suite's page helpers (epub_e2e.py).
import hashlib
import time

from app_e2e import close_reader, open_in_reader
from epub_publisher_books import error_line, package
from shell_e2e import check, tiny_png, wait_for

page = None  # the epub_e2e module, given by bind()

UUID = "7d3c1f6e-2b4a-4c8e-9f10-5a6b7c8d9e0f"
MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"


def bind(module):
    global page
    page = module


def nav_folder(path):
    # The navigation document sits in OEBPS/nav/, the chapters in OEBPS/text/: every link climbs one folder.
    nav = ('<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>nav</title></head><body><nav epub:type="toc">'
           '<ol><li><a href="../text/one.xhtml">One</a></li><li><a href="../text/two.xhtml#middle">Two, halfway</a></li>'
           '<li><a href="../text/three.xhtml"><img src="../img/three.png" alt="Chapter Three"/></a></li></ol></nav>'
           '</body></html>' % page.XHTML_NS)
    two = page.chapter("Two", ["%d. %s" % (i, page.LATIN) for i in range(40)]).replace(
        "<p>20. ", '<p id="middle">Halfway mark.</p><p>20. ')
    files = [("nav/toc.xhtml", nav), ("text/one.xhtml", page.chapter("One", ["First chapter words."])),
             ("text/two.xhtml", two), ("text/three.xhtml", page.chapter("Three", ["Third chapter words."])),
             ("img/three.png", tiny_png(40, 20))]
    opf = package("Nav Folder", [("nav", "nav/toc.xhtml", "application/xhtml+xml", 'properties="nav"'),
                                 ("c1", "text/one.xhtml", "application/xhtml+xml", ""),
                                 ("c2", "text/two.xhtml", "application/xhtml+xml", ""),
                                 ("c3", "text/three.xhtml", "application/xhtml+xml", ""),
                                 ("i3", "img/three.png", "image/png", "")], ["c1", "c2", "c3"])
    page.epub_zip(path, opf, files)


def picture_fallback(path):
    # A PNG in the spine whose fallback is its text description; a chapter showing a PSD whose fallback is a PNG.
    described = page.chapter("Described", ["A text description of the plate."])
    shown = page.chapter("Scan", ["Below, the scan."]).replace("</body>", '<img class="scan" src="scan.psd" alt=""/></body>')
    files = [("plate.png", tiny_png(300, 500)), ("described.xhtml", described), ("scan.xhtml", shown),
             ("scan.psd", b"8BPS not drawable"), ("scan.png", tiny_png(120, 80))]
    opf = package("Picture Fallback", [("p", "plate.png", "image/png", 'fallback="d"'),
                                       ("d", "described.xhtml", "application/xhtml+xml", ""),
                                       ("s", "scan.xhtml", "application/xhtml+xml", ""),
                                       ("psd", "scan.psd", "image/vnd.adobe.photoshop", 'fallback="png"'),
                                       ("png", "scan.png", "image/png", "")], ["p", "s"])
    page.epub_zip(path, opf, files)


def framed(path):
    # A chapter framing another document of the book, and naming a picture the book does not hold.
    outer = page.chapter("Outer", ["Words before the frame."]).replace(
        "</body>", '<iframe src="inner.xhtml" style="width: 400px; height: 200px"></iframe>'
                   '<img src="missing.png" alt=""/><p>Words after the frame.</p></body>')
    files = [("outer.xhtml", outer), ("inner.xhtml", page.chapter("Inner", ["Framed words of the book."]))]
    opf = package("Framed Page", [("o", "outer.xhtml", "application/xhtml+xml", ""),
                                  ("i", "inner.xhtml", "application/xhtml+xml", "")], ["o"])
    page.epub_zip(path, opf, files)


def masked(data, key, count):
    return bytes(b ^ key[i % len(key)] if i < count else b for i, b in enumerate(data))


def obfuscated_fonts(path):
    # One monospaced face masked with the IDPF algorithm, the same with Adobe's; the book's sheet sets a line in each.
    identifier = "urn:uuid:" + UUID
    with open(MONO, "rb") as f:
        font = f.read()
    idpf = masked(font, hashlib.sha1(identifier.encode()).digest(), 1040)
    adobe = masked(font, bytes.fromhex(UUID.replace("-", "")), 1024)
    sheet = ('@font-face { font-family: "Book Idpf"; src: url("../fonts/idpf.ttf"); }\n'
             '@font-face { font-family: "Book Adobe"; src: url("../fonts/adobe.ttf"); }\n'
             '.idpf { font-family: "Book Idpf", serif; } .adobe { font-family: "Book Adobe", serif; }\n')
    lines = "".join('<p><span class="%s">%s</span></p>' % (face, text)
                    for face in ("idpf", "adobe") for text in ("iiiiiiiiii", "WWWWWWWWWW"))
    text = page.chapter("Faces", [], '<link rel="stylesheet" href="../css/faces.css"/>').replace("</body>", lines + "</body>")
    files = [("text/faces.xhtml", text), ("css/faces.css", sheet), ("fonts/idpf.ttf", idpf),
             ("fonts/adobe.ttf", adobe)]
    encryption = ('<?xml version="1.0"?><encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" '
                  'xmlns:enc="http://www.w3.org/2001/04/xmlenc#">' + "".join(
                      '<enc:EncryptedData><enc:EncryptionMethod Algorithm="%s"/><enc:CipherData>'
                      '<enc:CipherReference URI="OEBPS/fonts/%s"/></enc:CipherData></enc:EncryptedData>' % (algorithm, name)
                      for algorithm, name in (("http://www.idpf.org/2008/embedding", "idpf.ttf"),
                                              ("http://ns.adobe.com/pdf/enc#RC", "adobe.ttf"))) + '</encryption>')
    opf = package("Masked Faces", [("t", "text/faces.xhtml", "application/xhtml+xml", ""),
                                   ("css", "css/faces.css", "text/css", ""),
                                   ("f1", "fonts/idpf.ttf", "font/ttf", ""),
                                   ("f2", "fonts/adobe.ttf", "font/ttf", "")], ["t"], identifier=identifier)
    page.epub_zip(path, opf, files, meta_inf=[("encryption.xml", encryption)])


BOOKS = [("nav-folder.epub", nav_folder), ("picture-fallback.epub", picture_fallback), ("framed-page.epub", framed),
         ("masked-faces.epub", obfuscated_fonts)]


def toc_labels(h):
    return h.in_window("reader").run("return [..." + page.TOC_ROWS + "].map(r => r.textContent.trim());")


def test_contents_of_a_navigation_in_its_own_folder(h):
    book = page.by_title(h)["Nav Folder"]
    page.open_book(h, book)
    page.set_mode(h, "single")
    page.open_contents(h)
    check(wait_for(lambda: len(toc_labels(h)) == 3, 5), "the contents list three entries: %r" % toc_labels(h))
    h.in_window("reader").run("[..." + page.TOC_ROWS + "][1].click();")
    check(wait_for(lambda: page.on_screen(h, "Halfway mark."), 10),
          "the entry moves the view to its place in the second chapter: %r, %r" % (page.first_visible(h), error_line(h)))
    check(error_line(h) is None, "no error is shown: %r" % error_line(h))
    check(toc_labels(h)[2] == "Chapter Three", "the entry of one picture is named by its alt text: %r" % toc_labels(h))
    h.screenshot("reader", "screenshot-epub-nav-folder.png")
    page.open_contents(h)
    h.in_window("reader").run("[..." + page.TOC_ROWS + "][2].click();")
    check(wait_for(lambda: page.on_screen(h, "Third chapter words."), 10), "the picture entry opens its chapter")
    close_reader(h)


PICTURES = """
const out = [];
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; if (!doc || !doc.body) continue;
  for (const img of doc.querySelectorAll('img'))
    out.push({page: doc.body.className, cls: img.className, width: img.naturalWidth, complete: img.complete});
  out.push({text: doc.body.textContent.trim().slice(0, 60)});
}
return out;
"""


def pictures(h):
    return h.in_window("reader").run("return (() => {" + PICTURES + "})();")


def test_a_picture_shows_before_its_text_fallback(h):
    book = page.by_title(h)["Picture Fallback"]
    open_in_reader(h, book, page.reader_ready, "EPUB page", 25)
    page.set_mode(h, "single")
    check(wait_for(lambda: any(p.get("page") == "brelm-picture-page" and p.get("width") == 300 for p in pictures(h)), 10),
          "the spine's picture is shown, not its description: %r" % pictures(h))
    check(not page.on_screen(h, "A text description"), "the text fallback is not shown")
    h.screenshot("reader", "screenshot-epub-picture-fallback.png")
    page.press(h, "PageDown")
    check(wait_for(lambda: any(p.get("cls") == "scan" and p.get("width") == 120 for p in pictures(h)), 10),
          "the <img> of a PSD shows its PNG fallback: %r" % pictures(h))
    close_reader(h)


# For the section frames and the frames inside them: where each nested frame's document comes from and its text.
FRAMED = """
const out = [];
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; if (!doc) continue;
  for (const inner of doc.querySelectorAll('iframe')) {
    const d = inner.contentDocument;
    out.push({href: d ? d.location.href : null, text: d && d.body ? d.body.textContent.trim() : null});
  }
}
return out;
"""

# A frame of a path the book lacks, added to each shown book document and to the frame inside it. The app answers
# any path it does not know with its start page; the book document policy lets no such request be made, so each
# probe stays empty. Also, what each book document's head starts with: the policy.
PROBE = """
const probe = (doc) => {
  const frame = doc.createElement('iframe'); frame.className = 'probe'; frame.src = 'probe-missing.xhtml';
  doc.body.append(frame);
};
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; if (!doc || !doc.body) continue;
  for (const inner of doc.querySelectorAll('iframe')) if (inner.contentDocument && inner.contentDocument.body) probe(inner.contentDocument);
  probe(doc);
}
"""
PROBED = """
const out = {probes: [], policies: []};
const look = (doc) => {
  const first = doc.head && doc.head.firstElementChild;
  out.policies.push(first ? first.getAttribute('http-equiv') : null);
  for (const p of doc.querySelectorAll('iframe.probe')) {
    const d = p.contentDocument;
    out.probes.push({href: d ? d.location.href : null, text: d && d.body ? d.body.textContent.trim().slice(0, 40) : ''});
  }
};
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; if (!doc) continue;
  look(doc);
  for (const inner of doc.querySelectorAll('iframe:not(.probe)')) if (inner.contentDocument) look(inner.contentDocument);
}
return out;
"""


def framed_state(h):
    return h.in_window("reader").run("return (() => {" + FRAMED + "})();")


def probed(h):
    return h.in_window("reader").run("return (() => {" + PROBED + "})();")


def test_a_frame_shows_the_book_document_and_never_the_app(h):
    book = page.by_title(h)["Framed Page"]
    page.open_book(h, book)
    check(wait_for(lambda: any((n["text"] or "").find("Framed words of the book.") >= 0 for n in framed_state(h)), 10),
          "the frame shows the book's own document: %r" % framed_state(h))
    check(all((n["href"] or "").startswith("blob:") for n in framed_state(h)),
          "the framed document comes from a book URL: %r" % framed_state(h))
    check(page.on_screen(h, "Words after the frame."), "the chapter's text goes on after the frame")
    h.screenshot("reader", "screenshot-epub-framed.png")
    check(probed(h)["policies"] == ["Content-Security-Policy"] * 2,
          "the chapter and the framed document both start with the book document policy: %r" % probed(h))
    h.in_window("reader").run(PROBE)
    # A pause, not a wait: a load the page refuses leaves the probe's frame at about:blank, as it stands before
    # the load starts, and may end without a load event; nothing tells that the probe is over, only that it did
    # not show the app in this time.
    time.sleep(2.0)
    state = probed(h)
    check(len(state["probes"]) == 2 and all(p["href"] == "about:blank" and p["text"] == "" for p in state["probes"]),
          "a frame of a book asking for a path the book lacks gets nothing, not the app: %r" % state["probes"])
    close_reader(h)


FACES = """
const out = {};
for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
  const doc = frame.contentDocument; if (!doc) continue;
  for (const face of ['idpf', 'adobe']) {
    const spans = doc.querySelectorAll('span.' + face); if (spans.length < 2) continue;
    out[face] = [...spans].map(s => s.getBoundingClientRect().width);
  }
  if (doc.fonts) out.faces = [...doc.fonts].filter(f => /^"?Book /.test(f.family)).map(f => f.family.replace(/"/g, '') + ':' + f.status).sort();
}
return out;
"""


def faces(h):
    return h.in_window("reader").run("return (() => {" + FACES + "})();")


def monospaced(widths):
    return widths is not None and len(widths) == 2 and widths[0] > 0 and abs(widths[0] - widths[1]) < 1


def test_obfuscated_fonts_are_the_faces_drawn(h):
    book = page.by_title(h)["Masked Faces"]
    page.open_book(h, book)
    check(wait_for(lambda: faces(h).get("faces") == ["Book Adobe:loaded", "Book Idpf:loaded"], 10),
          "both obfuscated faces load: %r" % faces(h))
    shown = faces(h)
    check(monospaced(shown.get("idpf")) and monospaced(shown.get("adobe")),
          "the lines are drawn in the monospaced faces, not the proportional fallback: %r" % shown)
    h.screenshot("reader", "screenshot-epub-masked-faces.png")
    close_reader(h)


TESTS = [test_contents_of_a_navigation_in_its_own_folder, test_a_picture_shows_before_its_text_fallback,
         test_a_frame_shows_the_book_document_and_never_the_app, test_obfuscated_fonts_are_the_faces_drawn]
