#!/usr/bin/env python3
# The hostile and careless books of the engine-bounds suite beyond FB2's nesting, each made here: a MOBI 6 file of
# one <pre> of two million lines, a KF8 chapter nested 100,000 deep, an FB2 of 300,000 empty lines, TXT books of
# two million short lines and of 15 MiB of line breaks, and a 41 MB MOBI 6 section inside a list its converter never
# closed, and an FB2 of four pictures of 23,000 x 23,000 pixels. The KF8 file is written with the reader-open bench's
# Kindle parts (PalmDOC records, INDX indexes).
import base64
import os
import struct
import sys
import zlib

from engine_page_e2e import fb2
from reader_e2e import mobi_file

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import reader_open_books as kindle  # noqa: E402

SENTENCE = "The quick brown fox jumps over the lazy dog while the reader turns another page of the evening. "
PRE_LINES = 2_000_000


def kept_lines_mobi():
    """One <pre> of two million lines, 4 MB: inside the text bound, every line a line box of its own."""
    lines = "Kept first line\n" + "x\n" * (PRE_LINES - 2) + "Kept last line\n"
    return mobi_file("Kept Lines", "<html><body><h2>Listing</h2><pre>%s</pre></body></html>" % lines)


def unclosed_list_mobi(megabytes=41):
    """A converter's list opened near the start and never closed, then `megabytes` MB of numbered paragraphs."""
    paragraphs, size, n = [], 0, 0
    while size < megabytes * 1024 * 1024:
        paragraphs.append("<p>%06d %s</p>" % (n, SENTENCE * 3))
        size += len(paragraphs[-1])
        n += 1
    return mobi_file("Unclosed List", "<html><body><h2>Open List</h2><ul><li>The only item</li>%s</body></html>"
                     % "".join(paragraphs))


def kf8_file(title, fragment):
    """A KF8 book of one chapter: one skeleton around an empty body and `fragment` inserted into it."""
    head = '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>%s</title></head><body>' % title
    tail = "</body></html>"
    data = (head + tail + fragment).encode()
    records = kindle.text_records(data)
    fdst = b"FDST" + struct.pack(">II", 12, 1) + struct.pack(">II", 0, len(data))
    skel = kindle.index_records([(1, 1), (6, 2)], [("SKEL00000", {1: [1], 6: [0, len(head) + len(tail)]})])
    frag = kindle.index_records([(2, 1), (4, 1), (6, 2)], [("%d" % len(head), {2: [0], 4: [0], 6: [0, len(
        fragment.encode())]})], ["P-//*[@aid='0']"])
    ncx = kindle.index_records([(1, 1), (3, 1), (4, 1), (6, 2)], [("0", {1: [0], 3: [0], 4: [0], 6: [0, 0]})],
                               [title])
    first = 1 + len(records)
    places = {"fdst": first, "skel": first + 1, "frag": first + 1 + len(skel)}
    places["indx"] = places["frag"] + len(frag)
    resources = places["indx"] + len(ncx)
    record0 = kindle.record0(title, len(data), len(records), version=8, first_resource=resources,
                             fdst=places["fdst"], skel=places["skel"], frag=places["frag"], indx=places["indx"])
    return kindle.palm_database([record0] + records + [fdst] + skel + frag + ncx + [b"\xe9\x8e\r\n"])


def nested_kf8():
    """A chapter of 100,000 <div> elements nested one in the other around one paragraph."""
    return kf8_file("Nested Kindle", "<div>" * 100_000 + "<p>Too deep</p>" + "</div>" * 100_000)


def empty_lines_fb2(count=300_000):
    """`count` empty lines (each a line break of its own) between two paragraphs."""
    return fb2("Empty Lines", "<section><p>Kept first paragraph</p>%s<p>Kept last paragraph</p></section>"
               % ("<empty-line/>" * count))


def short_lines_txt():
    """Two million short lines, each a sentence and so a paragraph of its own: 16 M characters."""
    lines = "".join("短句%07d。\n" % n for n in range(2_000_000))
    return ("开头一句。\n" + lines).encode("utf-8")


def line_breaks_txt():
    """A line, 15 MiB of line breaks, a line."""
    return ("开头一句。\n" + "\n" * (15 * 1024 * 1024) + "结尾一句。\n").encode("utf-8")


def huge_png(width, height=None):
    """A grey PNG of `width` x `height` pixels (square without a height), every row zero: a few hundred kilobytes
    whatever its pixels."""
    height = width if height is None else height

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    packer = zlib.compressobj(9)
    row = b"\0" * (width + 1)
    data = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def huge_binaries_fb2(side=23_000):
    """Four <binary> pictures of `side` x `side` pixels shown between two paragraphs."""
    picture = base64.b64encode(huge_png(side)).decode()
    images = "".join('<image l:href="#h%d"/>' % i for i in range(4))
    binaries = "".join('<binary id="h%d" content-type="image/png">%s</binary>' % (i, picture) for i in range(4))
    return ('<?xml version="1.0" encoding="UTF-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"'
            ' xmlns:l="http://www.w3.org/1999/xlink"><description><title-info><book-title>Huge Binaries</book-title>'
            '<lang>en</lang></title-info></description><body><section><p>Before the pictures.</p>%s'
            '<p>After the pictures.</p></section></body>%s</FictionBook>' % (images, binaries)).encode("utf-8")
