# End-to-end tests of publisher books' pictures and pages in the EPUB page, run in the sheets suite
# (epub_sheets_e2e.py), which shares its app start: pictures and sheet backgrounds whose file names end in one
# another's names (each shows its own picture).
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


BOOKS = [("ending-names.epub", ending_names)]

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


TESTS = [test_resources_ending_in_one_anothers_names_show_their_own]
