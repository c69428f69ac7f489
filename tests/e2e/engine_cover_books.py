#!/usr/bin/env python3
# Books whose first page is their cover, laid out as a common converter writes them: a KF8 (AZW3) file whose first
# file is a title page of one SVG wrapping the 600 x 900 cover picture, its EXTH header naming that picture the
# cover, and an FB2 file whose first section holds the cover picture alone (the same picture its title-info names
# as the cover page). Chapter 1 follows, the first entry of each book's contents. The KF8 file is written with the
# reader-open bench's Kindle parts (PalmDOC records, INDX indexes).
import base64
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import reader_open_books as kindle  # noqa: E402

COVER_WIDTH, COVER_HEIGHT = 600, 900
CHAPTER_LINE = "Chapter one begins on the page after the cover."
PARAGRAPH = "The harbour lights came on one by one while the ferry crossed the bay in the evening. "
SVG_PAGE = ('<div><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" version="1.1"'
            ' width="100%%%%" height="100%%%%" viewBox="0 0 %d %d" preserveAspectRatio="xMidYMid meet">'
            '<image width="%d" height="%d" xlink:href="%%s"/></svg></div>'
            % (COVER_WIDTH, COVER_HEIGHT, COVER_WIDTH, COVER_HEIGHT))


def cover_png():
    # engine_bounds_books imports the engine page suite, which imports this module: taken when first asked.
    from engine_bounds_books import huge_png
    return huge_png(COVER_WIDTH, COVER_HEIGHT)


def chapter_paragraphs():
    return "<p>%s</p>%s" % (CHAPTER_LINE, "".join("<p>%d %s</p>" % (n, PARAGRAPH * 3) for n in range(30)))


def converter_azw3(title="Harbour Cover"):
    """Two files, each a skeleton around an empty body and one fragment: the title page, then chapter 1."""
    files = [SVG_PAGE % "kindle:embed:0001?mime=image/png", "<h2>Chapter 1</h2>" + chapter_paragraphs()]
    raw, skeletons, fragments = [], [], []
    for n, fragment in enumerate(files):
        head = ('<html xmlns="http://www.w3.org/1999/xhtml"><head><title>%s</title></head><body>'
                % ("Cover" if n == 0 else "Chapter 1"))
        tail = "</body></html>"
        start = sum(len(r.encode()) for r in raw)
        skeletons.append(("SKEL%05d" % n, {1: [1], 6: [start, len((head + tail).encode())]}))
        fragments.append(("%d" % (start + len(head.encode())), {2: [0], 4: [n], 6: [0, len(fragment.encode())]}))
        raw.append(head + tail + fragment)
    data = "".join(raw).encode()
    records = kindle.text_records(data)
    fdst = b"FDST" + struct.pack(">II", 12, 1) + struct.pack(">II", 0, len(data))
    skel = kindle.index_records([(1, 1), (6, 2)], skeletons)
    frag = kindle.index_records([(2, 1), (4, 1), (6, 2)], fragments, ["P-//*[@aid='0']"])
    # The contents: one entry, chapter 1 (the second fragment), as the converter lists the book's own chapters.
    ncx = kindle.index_records([(1, 1), (3, 1), (4, 1), (6, 2)], [("0", {1: [0], 3: [0], 4: [0], 6: [1, 0]})],
                               ["Chapter 1"])
    first = 1 + len(records)
    places = {"fdst": first, "skel": first + 1, "frag": first + 1 + len(skel)}
    places["indx"] = places["frag"] + len(frag)
    resources = places["indx"] + len(ncx)
    head = kindle.record0(title, len(data), len(records), version=8, first_resource=resources, fdst=places["fdst"],
                          skel=places["skel"], frag=places["frag"], indx=places["indx"], cover=0)
    picture = cover_png()
    return kindle.palm_database([head] + records + [fdst] + skel + frag + ncx + [picture, b"\xe9\x8e\r\n"])


def converter_fb2(title="Lantern Cover"):
    """The cover picture alone in the body's first section, then chapter 1."""
    picture = base64.b64encode(cover_png()).decode()
    return ('<?xml version="1.0" encoding="UTF-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"'
            ' xmlns:l="http://www.w3.org/1999/xlink"><description><title-info><book-title>%s</book-title>'
            '<coverpage><image l:href="#cover.png"/></coverpage><lang>en</lang></title-info></description><body>'
            '<section><p><image l:href="#cover.png"/></p></section>'
            '<section><title><p>Chapter 1</p></title>%s</section></body>'
            '<binary id="cover.png" content-type="image/png">%s</binary></FictionBook>'
            % (title, chapter_paragraphs(), picture)).encode("utf-8")
