#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (small valid inputs of each kind) into the folder given as the
first argument, one sub-folder per target. Python 3 standard library only; every seed is made here."""
import io
import os
import struct
import sys
import zipfile
import zlib


def png(width=3, height=2):
    raw = b"".join(b"\x00" + b"".join(bytes((x * 40 % 256, y * 60 % 256, 90)) for x in range(width))
                   for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def bmp(width=2, height=2):
    row = b"\x10\x20\x30" * width
    row += b"\x00" * ((4 - len(row) % 4) % 4)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def gif():
    return (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
            b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


def zip_of(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, *method in entries:
            z.writestr(zipfile.ZipInfo(name), data, compress_type=method[0] if method else zipfile.ZIP_DEFLATED)
    return out.getvalue()


CONTAINER = (b'<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
             b'<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
             b'</rootfiles></container>')
OPF = ('<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
       'unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">x'
       '</dc:identifier><dc:title>雨夜</dc:title><dc:creator>作者</dc:creator><meta name="cover" content="c"/>'
       '</metadata><manifest><item id="c" href="cover.png" media-type="image/png" properties="cover-image"/>'
       '<item id="t" href="t.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="t"/>'
       '</spine></package>').encode()


def epub():
    return zip_of([("mimetype", b"application/epub+zip", zipfile.ZIP_STORED),
                   ("META-INF/container.xml", CONTAINER), ("OEBPS/content.opf", OPF),
                   ("OEBPS/cover.png", png()), ("OEBPS/t.xhtml", b"<html><body><p>Rain</p></body></html>")])


def mobi():
    """A PDB with a MOBI record 0 (PalmDOC header, MOBI header, EXTH with a cover offset) and one image record."""
    title = b"Rain"
    exth_records = struct.pack(">II", 201, 12) + struct.pack(">I", 0) + struct.pack(">II", 100, 8 + 6) + b"Author"
    exth = b"EXTH" + struct.pack(">II", 12 + len(exth_records), 2) + exth_records
    mobi_header = bytearray(232)
    mobi_header[0:4] = b"MOBI"
    struct.pack_into(">I", mobi_header, 4, 232)
    struct.pack_into(">I", mobi_header, 8, 2)       # mobi type
    struct.pack_into(">I", mobi_header, 12, 65001)  # utf-8
    struct.pack_into(">I", mobi_header, 0x6C - 16, 1)  # first image record
    struct.pack_into(">I", mobi_header, 0x80 - 16, 0x40)  # EXTH flag
    name_offset = 16 + len(mobi_header) + len(exth)
    struct.pack_into(">II", mobi_header, 0x54 - 16, name_offset, len(title))
    record0 = struct.pack(">HHIHHHH", 1, 0, 4, 1, 4096, 0, 0) + bytes(mobi_header) + exth + title + b"\x00\x00"
    image = png()
    records = [record0, image]
    header = bytearray(78)
    header[0:len(title)] = title
    header[60:68] = b"BOOKMOBI"
    struct.pack_into(">H", header, 76, len(records))
    offset = 78 + 8 * len(records) + 2
    table = b""
    for i, record in enumerate(records):
        table += struct.pack(">II", offset, i * 2)
        offset += len(record)
    return bytes(header) + table + b"\x00\x00" + b"".join(records)


def rar5():
    return b"Rar!\x1a\x07\x01\x00" + b"\x33\x92\xb5\xe5\x0a\x01\x05\x06\x00\x05\x01\x01\x80\x80\x00"


def seeds():
    novel = "第一章 风起\r\n“天下大势，分久必合。”他说。\r\n第二章 雨\r\nChapter 3 — 𠀋 end\r\n"
    yield "txt", "utf8", novel.encode()
    yield "txt", "gb18030", novel.encode("gb18030")
    yield "txt", "utf16le", b"\xff\xfe" + novel.encode("utf-16-le")
    yield "txt", "utf16be-bare", "Chapter 1\nRain.\n".encode("utf-16-be")
    yield "txt", "mojibake", novel.encode().decode("gb18030", errors="replace").encode("utf-8")
    yield "json", "record", b'{"id":"n1","tags":["a","\\u4e2d"],"n":-0,"x":1.5e3,"o":{"k":[null,true,false]}}'
    yield "json", "strings", b'["\\"q\\\\\\n\\t\\u0001","\xe4\xb8\xad",""]'
    yield "xml", "container", CONTAINER
    yield "xml", "opf", OPF
    yield "xml", "comicinfo", ('<?xml version="1.0"?><ComicInfo><Title>海</Title><Pages><Page Image="0" '
                               'Type="FrontCover"/></Pages></ComicInfo>').encode()
    yield "archive", "zip", zip_of([("a/001.png", png()), ("a/002.txt", b"x" * 300), ("b/", b"")])
    yield "archive", "zip-stored", zip_of([("p.png", png(), zipfile.ZIP_STORED)])
    yield "archive", "rar5", b"R" + rar5()
    yield "epub", "epub3", epub()
    yield "kindle", "mobi", mobi()
    yield "comic_manifest", "manifest", (
        '{"version":1,"title":"海","packages":[{"title":"卷一","sha256":"' + "a" * 64 + '","sizeBytes":10,'
        '"pages":[{"entry":"001.png","sha256":"' + "b" * 64 + '","sizeBytes":5,"width":3,"height":2}]}]}').encode()
    for kind, text in enumerate([
            '{"href":"c1.xhtml","cfi":"epubcfi(/6/2!/4/2)","progression":0.5}',
            '{"kind":"pdf","page":3,"pageCount":10}',
            '{"offset":40,"progression":0.25}',
            '{"pageIndex":1,"pageCount":2}',
            '{"kind":"comic","volumeId":"v1","pageIndex":0}']):
        yield "locator", "kind%d" % kind, bytes([kind]) + text.encode()
    yield "images", "png", png()
    yield "images", "bmp", bmp()
    yield "images", "gif", gif()


def main():
    root = sys.argv[1]
    for target, name, data in seeds():
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
