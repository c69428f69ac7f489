#!/usr/bin/env python3
# End-to-end tests of PDF reading in the real app: a generated 3-page PDF imported through the library's own import
# button with the first-page-cover setting on (its card shows the generated cover), opened on the pdf.js page,
# scrolled to page 3 in the scroll view, switched to the page view, closed and reopened at page 3; a screenshot of
# each. A 12-page PDF with an outline is read on the shared book chrome: the outline drawer jumps, the location
# bar's slider seeks, the settings panel changes the fit, and it reopens at the same page. A PDF of 1.5 kB whose
# page tree counts 10^8 pages is refused with its message while the web processes stay small. A generated 300-page
# PDF gives the figure of "reader-open" to the first page painted and the canvases left after scrolling through it
# (pages far away released).
import hashlib
import json
import struct
import sys
import time

from app_e2e import close_reader, run_picked_book_suite, visible
from shell_e2e import check, patient, wait_for, web_processes_of
from waits import steady


def pdf_bytes(objects, trailer=b""):
    """The file of a PDF whose objects are numbered 1..n in `objects` (number -> body), the catalog being object 1:
    each object at its offset, then the cross-reference table and the trailer (with `trailer`'s entries added)."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (number, objects[number])
    xref = len(out)
    count = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % count
    for number in range(1, count):
        out += b"%010d 00000 n \n" % offsets[number]
    out += b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (count, trailer, xref)
    return bytes(out)


def pdf_from_pages(pages, outline=()):
    """A PDF of Letter pages in Helvetica (font /F1), one page per list of content-stream lines in `pages`, with a
    flat outline of (title, page index) items when `outline` is given."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    kids = []
    for n, lines in enumerate(pages):
        page_id, content_id = 4 + 2 * n, 5 + 2 * n
        kids.append(b"%d 0 R" % page_id)
        stream = b"\n".join(lines)
        objects[content_id] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream)
        objects[page_id] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R"
                            b" /Resources << /Font << /F1 3 0 R >> >> >>" % content_id)
    objects[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), len(pages))
    if outline:
        root = 4 + 2 * len(pages)
        items = [root + 1 + i for i in range(len(outline))]
        for i, (title, page) in enumerate(outline):
            links = b""
            if i > 0:
                links += b" /Prev %d 0 R" % items[i - 1]
            if i + 1 < len(items):
                links += b" /Next %d 0 R" % items[i + 1]
            objects[items[i]] = b"<< /Title (%s) /Parent %d 0 R /Dest [%d 0 R /Fit]%s >>" % (
                title.encode(), root, 4 + 2 * page, links)
        objects[root] = b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (items[0], items[-1], len(items))
        objects[1] = b"<< /Type /Catalog /Pages 2 0 R /Outlines %d 0 R >>" % root
    return pdf_bytes(objects)


def rc4(key, data):
    state = list(range(256))
    j = 0
    for i in range(256):
        j = (j + state[i] + key[i % len(key)]) % 256
        state[i], state[j] = state[j], state[i]
    out, i, j = bytearray(), 0, 0
    for byte in data:
        i = (i + 1) % 256
        j = (j + state[i]) % 256
        state[i], state[j] = state[j], state[i]
        out.append(byte ^ state[(state[i] + state[j]) % 256])
    return bytes(out)


PASSWORD_PAD = bytes.fromhex("28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a")


def password_protected_pdf(user=b"secret", owner=b"keeper"):
    """A one-page PDF under the standard security handler, revision 2 (RC4, 40-bit key), that opens only with the
    user password `user`: its content stream is encrypted with the object's key, as a reader must decrypt it."""
    pad = lambda word: (word + PASSWORD_PAD)[:32]
    o_value = rc4(hashlib.md5(pad(owner)).digest()[:5], pad(user))
    permissions = -44
    file_id = hashlib.md5(b"brelm password test").digest()
    key = hashlib.md5(pad(user) + o_value + struct.pack("<i", permissions) + file_id).digest()[:5]
    u_value = rc4(key, PASSWORD_PAD)
    stream = rc4(hashlib.md5(key + struct.pack("<I", 4)[:3] + b"\0\0").digest()[:10],
                 b"BT /F1 24 Tf 72 700 Td (Locked page) Tj ET")
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
                  b" /Resources << /Font << /F1 5 0 R >> >> >>",
               4: b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream),
               5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               6: b"<< /Filter /Standard /V 1 /R 2 /O <%s> /U <%s> /P %d >>" % (
                   o_value.hex().encode(), u_value.hex().encode(), permissions)}
    return pdf_bytes(objects, b" /Encrypt 6 0 R /ID [<%s> <%s>]" % (file_id.hex().encode(), file_id.hex().encode()))


def broken_root_pdf():
    """A PDF whose trailer names a catalog that does not exist."""
    return pdf_from_pages([[b"BT /F1 24 Tf 72 700 Td (Rootless) Tj ET"]]).replace(b"/Root 1 0 R", b"/Root 9 0 R")


def pdf_page_tree_bomb(levels=8, fan_out=10):
    """A PDF of under 2 kB whose page tree counts fan_out ** levels pages: each /Pages node lists its one child
    `fan_out` times, so every page of the count is reachable and pdf.js takes the count as true."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    for level in range(levels):
        node, child = 2 + level, 3 + level
        objects[node] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
            b" ".join([b"%d 0 R" % child] * fan_out), fan_out ** (levels - level))
        if level > 0:
            objects[node] = objects[node][:-2] + b" /Parent %d 0 R >>" % (node - 1)
    leaf = 2 + levels
    objects[leaf] = b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] >>" % (leaf - 1)
    return pdf_bytes(objects)


def pdf_file(pages, title, outline=()):
    """A PDF of `pages` Letter pages, each with a heading and a few lines of Helvetica text."""
    streams = []
    for n in range(pages):
        lines = [b"BT /F1 28 Tf 72 700 Td (%s page %d) Tj ET" % (title.encode(), n + 1)]
        lines += [b"BT /F1 12 Tf 72 %d Td (Line %d of page %d: the river runs on.) Tj ET" % (660 - 16 * i, i + 1, n + 1)
                  for i in range(20)]
        lines.append(b"0.2 0.4 0.8 rg 72 100 %d 40 re f" % (50 + 4 * n))
        streams.append(lines)
    return pdf_from_pages(streams, outline)


def pdf_page(h):
    return h.in_window("reader").run(
        "const p = document.querySelector('.pdf-reader-page');"
        " if (!p || document.querySelector('.reader-opening')) return null;"
        " return {busy: p.dataset.busy, page: Number(p.dataset.pageIndex),"
        "  drawn: document.querySelectorAll('canvas[aria-label^=\"PDF page\"]').length,"
        "  scroll: !!document.querySelector('[data-testid=pdf-scroll-view]'),"
        "  paged: !!document.querySelector('[data-testid=pdf-page-view]'),"
        "  placeholder: !!document.querySelector('.reader-placeholder-page'),"
        "  error: (document.querySelector('.narvok-reader-error') || {}).textContent || ''};")


# Whether every page box the view shows has its page drawn (a canvas, its spinner gone), and one at least is shown.
SHOWN_PAGES_DRAWN = """
const v = document.querySelector('[data-testid=pdf-scroll-view], [data-testid=pdf-page-view]');
if (!v) return false;
const b = v.getBoundingClientRect();
const shown = [...v.querySelectorAll('.pdf-page-box')].filter(p => {
  const r = p.getBoundingClientRect(); return r.height > 0 && r.bottom > b.top && r.top < b.bottom; });
return shown.length > 0 && shown.every(p => p.dataset.drawn === 'true' && !!p.querySelector('canvas')
  && !p.querySelector('.pdf-page-spinner'));
"""


def pages_at_rest(h):
    """Waits until the PDF view's shown pages are drawn and the page is at rest (screen_steps' SETTLED), before a
    screenshot."""
    from screen_steps import settle  # screen_steps reads this suite's books: imported once both are loaded
    wait_for(lambda: h.in_window("reader").run(SHOWN_PAGES_DRAWN), 10)
    settle(h, "reader")


def set_mode(h, mode):
    """Chooses a reading mode in the toolbar's mode selector."""
    h.in_window("reader").run(
        "const s = document.querySelector('.ebook-toolbar .reader-mode-select select');"
        " if (s.value !== arguments[0]) { s.value = arguments[0]; s.dispatchEvent(new Event('change', {bubbles: true})); }",
        mode)


def chrome(h):
    """What the shared chrome shows: the location bar's texts, the slider, the drawers and the disabled controls."""
    return h.in_window("reader").run(
        "const q = (s) => document.querySelector(s); const text = (s) => (q(s) || {}).textContent || '';"
        " const search = q('.ebook-toolbar button[aria-label=\"搜索\"]');"
        " return {toolbar: !!q('.pdf-reader-page > .ebook-toolbar'), chapter: text('.reader-location-bar .progress-chapter'),"
        "  page: text('.reader-location-bar .progress-page'), slider: Number((q('.reader-location-bar input') || {}).value),"
        "  toc: document.querySelectorAll('.reader-toc-drawer .toc-row').length,"
        "  fontsDisabled: !!(q('.reader-font-families') || {}).disabled,"
        "  searchIcon: !!search && !!search.querySelector('svg') && !search.textContent.includes('\u2315')};")


def open_pdf(h, publication):
    check(h.invoke("main", "open_reader_window", {"publicationId": publication["id"]})["ok"], "open the PDF")
    check(wait_for(lambda: visible(h, "reader") is True, 15), "the reader window shows")
    check(wait_for(lambda: (pdf_page(h) or {}).get("busy") == "false", 30),
          "the PDF opens on the pdf.js page: %r" % pdf_page(h))
    state = pdf_page(h)
    check(not state["placeholder"] and not state["error"], "no placeholder and no error: %r" % state)


def by_title(h, title):
    listed = h.invoke("main", "list_publications")
    return next((p for p in listed.get("value") or [] if p["title"].startswith(title) or title in (p.get("sourcePath") or "")), None)


def test_import_with_first_page_cover(h):
    main = h.in_window("main")
    main.run("localStorage.setItem('brelm-reader:pdf-first-page-cover', 'true');")
    check(wait_for(lambda: main.run("const b = document.querySelector('button.library-add');"
                                    " return !!b && !b.disabled;"), 20), "the library's import button is shown")
    # The library's own button opens the add-publication dialog; its local pane runs the import flow (the dialog
    # stand-in picks both PDFs), cover step included.
    main.run("document.querySelector('button.library-add').click();")
    check(wait_for(lambda: main.run("return !!document.querySelector('.local-import-pane button');"), 10),
          "the add-publication dialog opens on its local pane")
    main.run("document.querySelector('.local-import-pane button').click();")
    check(wait_for(lambda: by_title(h, "three-pages") is not None, 30), "the 3-page PDF is imported")
    check(wait_for(lambda: (by_title(h, "three-pages") or {}).get("coverPath"), 30),
          "a first-page cover is stored: %r" % by_title(h, "three-pages"))
    check(wait_for(lambda: main.run("return [...document.querySelectorAll('img')].some(i => i.complete"
                                    " && i.naturalWidth > 0 && /cover/i.test(i.src + i.className));"), 15),
          "the card shows the generated cover")
    h.screenshot("main", "screenshot-pdf-library-cover.png")


def test_scroll_page_view_and_reopen(h):
    publication = by_title(h, "three-pages")
    check(publication is not None, "the PDF is in the library")
    open_pdf(h, publication)
    window = h.in_window("reader")
    check(wait_for(lambda: pdf_page(h)["scroll"] and pdf_page(h)["drawn"] >= 1, 15), "the scroll view draws pages")
    window.run("const v = document.querySelector('[data-testid=pdf-scroll-view]'); v.scrollTop = v.scrollHeight;")
    check(wait_for(lambda: pdf_page(h)["page"] == 2, 10), "scrolled to page 3: %r" % pdf_page(h))
    pages_at_rest(h)
    h.screenshot("reader", "screenshot-pdf-scroll-page3.png")
    set_mode(h, "single")
    check(wait_for(lambda: pdf_page(h)["paged"] and pdf_page(h)["page"] == 2, 10), "page view at page 3: %r" % pdf_page(h))
    check(wait_for(lambda: window.run("return !!document.querySelector('canvas[aria-label=\"PDF page 3\"]');"), 10),
          "the page view draws page 3")
    pages_at_rest(h)
    h.screenshot("reader", "screenshot-pdf-page-view.png")
    check(wait_for(lambda: '"pageIndex":2' in json.dumps(h.invoke("main", "get_publication_content", {
        "publicationId": publication["id"]})["value"]["progress"] or {}).replace(" ", "").replace('\\"', '"'), 10),
          "the place on page 3 is saved")
    close_reader(h)
    open_pdf(h, publication)
    check(wait_for(lambda: pdf_page(h)["page"] == 2, 10), "reopens at page 3: %r" % pdf_page(h))
    pages_at_rest(h)
    h.screenshot("reader", "screenshot-pdf-reopened.png")
    close_reader(h)


def test_large_pdf_opens_fast_and_releases_far_pages(h):
    publication = by_title(h, "long-300")
    check(publication is not None, "the 300-page PDF is in the library")
    h.in_window("main").run("localStorage.setItem('brelm-reader:ebook', '');")
    open_pdf(h, publication)  # the reader's page runs from the open on
    window = h.in_window("reader")
    set_mode(h, "scrolled")
    check(wait_for(lambda: pdf_page(h)["scroll"], 10), "the scroll view is shown")
    traces = window.run("return JSON.parse(localStorage.getItem('brelm-reader:performance-traces-v1') || '[]');")
    painted = [t["milestones"].get("pdf-first-page-painted") for t in traces if t.get("format") == "PDF"]
    # Through the book ten pages a step, each step's place reported before the next.
    for step in range(1, 31):
        was = pdf_page(h)["page"]
        window.run("const v = document.querySelector('[data-testid=pdf-scroll-view]');"
                   " v.scrollTop = v.scrollHeight * %f;" % (step / 30.0))
        check(wait_for(lambda: (pdf_page(h) or {}).get("page") != was, 5),
              "the scroll to %d/30 of the book moves the place on from page %d" % (step, was + 1))
    # The canvases once the view has drawn its last pages and let go of the far ones: their count no longer moving.
    pages_at_rest(h)
    canvases = ("return [...document.querySelectorAll('canvas[aria-label^=\"PDF page\"]')]"
                ".reduce((a, c) => [a[0] + 1, a[1] + c.width * c.height * 4], [0, 0]);")
    left = steady(lambda: window.run(canvases))
    full = window.run("const c = document.querySelector('canvas[aria-label^=\"PDF page\"]');"
                      " return c ? c.width * c.height * 4 * 300 : 0;")
    print("figure: reader-open to first PDF page painted (300 pages): %s ms (yardstick: the 3-page PDF %s ms)"
          % (painted[0] if painted else "?", painted[-1] if len(painted) > 1 else "?"))
    print("figure: after scrolling 300 pages, %d canvases hold %.1f MB (all pages drawn would hold %.1f MB)"
          % (left[0], left[1] / 1e6, full / 1e6))
    check(left[0] <= 12, "far pages hold no canvas: %r" % left)
    h.screenshot("reader", "screenshot-pdf-300-scrolled.png")
    close_reader(h)


def test_shared_chrome_outline_slider_fit_and_reopen(h):
    publication = by_title(h, "outlined-12")
    check(publication is not None, "the outlined PDF is in the library")
    h.in_window("main").run("localStorage.setItem('brelm-reader:ebook', '');")
    open_pdf(h, publication)  # the reader's page runs from the open on
    window = h.in_window("reader")
    set_mode(h, "scrolled")
    check(wait_for(lambda: pdf_page(h)["scroll"] and pdf_page(h)["drawn"] >= 1, 15), "the scroll view draws pages")
    shown = chrome(h)
    check(shown["toolbar"] and shown["fontsDisabled"] and shown["searchIcon"],
          "the shared toolbar with fixed fonts and the icon set's search button: %r" % shown)
    check(wait_for(lambda: chrome(h)["page"] == "第 1 / 12 页", 10),
          "the location bar names the page: %r" % chrome(h))
    check(chrome(h)["chapter"] == "Opening", "the first chapter is named at the start: %r" % chrome(h))
    h.screenshot("reader", "screenshot-pdf-chrome.png")

    # The outline drawer jumps to its entry's page.
    window.run("if (!document.querySelector('.reader-toc-drawer'))"
               " document.querySelector('.ebook-toolbar button[aria-label=\"目录\"]').click();")
    check(wait_for(lambda: chrome(h)["toc"] == 3, 10), "the drawer lists the outline: %r" % chrome(h))
    window.run("[...document.querySelectorAll('.reader-toc-drawer .toc-row')].find(r => r.textContent.includes('Middle')).click();")
    check(wait_for(lambda: pdf_page(h)["page"] == 5, 10), "the outline entry opens page 6: %r" % pdf_page(h))
    check(wait_for(lambda: chrome(h)["chapter"] == "Middle", 10), "the location bar names its chapter: %r" % chrome(h))
    pages_at_rest(h)
    h.screenshot("reader", "screenshot-pdf-outline-jump.png")

    # The slider seeks to round(p x (pages - 1)): 100 % is the last page.
    window.run("const input = document.querySelector('.reader-location-bar input[type=range]');"
               " const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
               " set.call(input, '100'); input.dispatchEvent(new Event('input', {bubbles: true}));"
               " input.dispatchEvent(new KeyboardEvent('keyup', {key: 'End', bubbles: true}));")
    check(wait_for(lambda: pdf_page(h)["page"] == 11, 10), "the slider seeks to page 12: %r" % pdf_page(h))
    check(wait_for(lambda: chrome(h)["chapter"] == "Ending" and chrome(h)["slider"] == 100, 10),
          "the bar follows: %r" % chrome(h))
    pages_at_rest(h)
    h.screenshot("reader", "screenshot-pdf-slider-seek.png")

    # The settings panel's page fit: fit to height makes the page boxes smaller than fit to width.
    def box_width():
        return window.run("const b = document.querySelector('.pdf-page-box'); return b ? b.getBoundingClientRect().width : 0;")
    window.run("document.querySelector('.reader-settings-toggle').click();")
    check(wait_for(lambda: window.run("return !!document.querySelector('.reader-settings-panel');"), 10),
          "the settings panel opens")
    wide = box_width()
    window.run("[...document.querySelectorAll('.reader-settings-panel button')].find(b => b.textContent === '适合高度').click();")
    check(wait_for(lambda: 0 < box_width() < wide - 20, 10), "fit to height narrows the pages: %r → %r" % (wide, box_width()))
    check(wait_for(lambda: pdf_page(h)["page"] == 11, 5), "the fit change keeps page 12: %r" % pdf_page(h))
    pages_at_rest(h)
    h.screenshot("reader", "screenshot-pdf-settings-fit.png")
    window.run("[...document.querySelectorAll('.reader-settings-panel button')].find(b => b.textContent === '适合宽度').click();")
    check(wait_for(lambda: '"pageIndex":11' in json.dumps(h.invoke("main", "get_publication_content", {
        "publicationId": publication["id"]})["value"]["progress"] or {}).replace(" ", "").replace('\\"', '"'), 10),
          "the place on page 12 is saved")
    close_reader(h)
    open_pdf(h, publication)
    check(wait_for(lambda: pdf_page(h)["page"] == 11, 10), "reopens at page 12: %r" % pdf_page(h))
    check(wait_for(lambda: chrome(h)["chapter"] == "Ending", 10), "with its chapter: %r" % chrome(h))
    pages_at_rest(h)
    h.screenshot("reader", "screenshot-pdf-chrome-reopened.png")
    close_reader(h)


def web_process_rss_mb(home, largest=False):
    """The summed resident memory of the web processes started for this run (their HOME is the run's home), or with
    `largest` that of the largest one."""
    each = []
    for pid in web_processes_of(home):
        try:
            with open("/proc/%d/status" % pid) as f:
                each.extend(int(line.split()[1]) // 1024 for line in f if line.startswith("VmRSS:"))
        except OSError:
            continue
    return max(each, default=0) if largest else sum(each)


def test_page_tree_of_10_to_the_8_pages_is_refused_within_bounds(h):
    publication = by_title(h, "page-tree-bomb")
    check(publication is not None, "the page-tree PDF is in the library")
    before = web_process_rss_mb(h.home)
    check(h.invoke("main", "open_reader_window", {"publicationId": publication["id"]})["ok"], "open the PDF")
    peak = before
    deadline = time.time() + patient(30)
    error = ""
    while time.time() < deadline:
        peak = max(peak, web_process_rss_mb(h.home))
        error = (pdf_page(h) or {}).get("error") or ""
        if error:
            break
        time.sleep(0.1)
    print("figure: web processes before %d MB, peak while refusing the 10^8-page tree %d MB" % (before, peak))
    check("100000000" in error, "the page count is refused with its message: %r" % error)
    check(peak - before < 400, "the web processes stay within 400 MB of where they were: %d → %d MB" % (before, peak))
    h.screenshot("reader", "screenshot-pdf-page-tree-refused.png")
    close_reader(h)


def test_protected_and_damaged_pdfs_say_why(h):
    for title, wanted in (("password-protected", "无法打开：这本书受密码保护，无法在这里打开"),
                          ("broken-root", "无法打开：文件已损坏，或者不是 PDF")):
        publication = by_title(h, title)
        check(publication is not None, "%s is in the library" % title)
        check(h.invoke("main", "open_reader_window", {"publicationId": publication["id"]})["ok"], "open %s" % title)
        check(wait_for(lambda: (pdf_page(h) or {}).get("error"), 30), "%s ends on an error: %r" % (title, pdf_page(h)))
        check(pdf_page(h)["error"] == wanted, "%s says why in our words: %r" % (title, pdf_page(h)["error"]))
        h.screenshot("reader", "screenshot-pdf-%s.png" % title)
        close_reader(h)


TESTS = [test_import_with_first_page_cover, test_scroll_page_view_and_reopen,
         test_shared_chrome_outline_slider_fit_and_reopen, test_page_tree_of_10_to_the_8_pages_is_refused_within_bounds,
         test_large_pdf_opens_fast_and_releases_far_pages, test_protected_and_damaged_pdfs_say_why]


def pdf_writer(pages, title, outline=()):
    def write(path):
        with open(path, "wb") as f:
            f.write(pdf_file(pages, title, outline))
    return write


def bomb_writer(path):
    with open(path, "wb") as f:
        f.write(pdf_page_tree_bomb())


def bytes_writer(make):
    def write(path):
        with open(path, "wb") as f:
            f.write(make())
    return write


def main():
    books = [(name, pdf_writer(pages, name[:-4])) for name, pages in (("three-pages.pdf", 3), ("long-300.pdf", 300))]
    books.append(("outlined-12.pdf", pdf_writer(12, "outlined-12", [("Opening", 0), ("Middle", 5), ("Ending", 10)])))
    books.append(("page-tree-bomb.pdf", bomb_writer))
    books += [(name, bytes_writer(make)) for name, make in (("password-protected.pdf", password_protected_pdf),
                                                             ("broken-root.pdf", broken_root_pdf))]
    return run_picked_book_suite(TESTS, "brelm-pdf-e2e-", "pdf-driver.log", books)


if __name__ == "__main__":
    sys.exit(main())
