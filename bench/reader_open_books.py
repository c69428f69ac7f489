#!/usr/bin/env python3
# The books the reader-opening benchmark opens: one per format and size (about 1 MB and 5 MB on disk), written by
# code each run from seeded pseudo-random English text, so that compressed formats compress as a novel does rather
# than a repeated sentence. Each book comes with its first chapter (or first page) as a plain HTML page, the
# yardstick the benchmark shows in the same reader window. The EPUB and PDF containers are the end-to-end suites'
# own writers; MOBI and KF8 are written here with PalmDOC-compressed 4 KiB text records, as books in the wild are
# (the suites' MOBI is uncompressed, and they have no KF8 writer). READER_BENCH_TEXT=chinese writes the same books in
# seeded Chinese text instead, set in the reading serif: an EPUB's first section then waits for the serif's faces.
import base64
import html
import os
import random
import struct
import sys
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import epub_e2e  # noqa: E402
import pdf_e2e  # noqa: E402

MB = 1024 * 1024
WORDS = ("the of and to in was he that it his her you as had with for she not at but be my on have him is said me "
         "which by so this all from they no were if would or when what there been one could very an who them man "
         "lantern river evening window morning garden letter winter journey silence harbour orchard candle shadow "
         "quietly slowly suddenly carefully never always perhaps almost nothing something everyone together "
         "house road field table door stone bridge forest mountain village station kitchen summer autumn "
         "walked looked turned thought remembered answered opened closed waited listened followed carried "
         "bright dark cold warm old young small great long short heavy narrow distant gentle strange").split()
CHINESE_WORDS = ("我们 他们 时候 没有 一个 自己 知道 什么 已经 看见 河流 夜晚 窗户 早晨 花园 信件 冬天 旅程 安静 港口 "
                 "果园 蜡烛 影子 慢慢 突然 小心 从来 总是 也许 几乎 房子 道路 田野 桌子 石头 桥梁 森林 山峰 村庄 "
                 "车站 厨房 夏天 秋天 走过 回想 回答 打开 关上 等待 听见 跟随 明亮 黑暗 寒冷 温暖 古老 遥远 奇怪").split()
CHINESE = os.environ.get("READER_BENCH_TEXT") == "chinese"
CHAPTER_PARAGRAPHS = 40  # about 24 KB of text a chapter, a novel's chapter


class Text:
    """Seeded sentences and paragraphs: the same seed gives the same book every run."""

    def __init__(self, seed):
        self.rng = random.Random(seed)

    def sentence(self):
        if CHINESE:
            words = [self.rng.choice(CHINESE_WORDS) for _ in range(self.rng.randint(4, 11))]
            return "".join(words) + self.rng.choice(("。", "。", "。", "？", "！"))
        words = [self.rng.choice(WORDS) for _ in range(self.rng.randint(8, 22))]
        return words[0].capitalize() + " " + " ".join(words[1:]) + self.rng.choice((".", ".", ".", "?", "!"))

    def paragraph(self):
        return ("" if CHINESE else " ").join(self.sentence() for _ in range(self.rng.randint(3, 7)))

    def chapter(self):
        return [self.paragraph() for _ in range(CHAPTER_PARAGRAPHS)]


def plain_page(title, paragraphs):
    """The yardstick: the chapter's text as a plain HTML page, no style beyond a readable measure."""
    body = "".join("<p>%s</p>" % html.escape(p) for p in paragraphs)
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body style=\"max-width:40em;margin:2em auto;font:18px/1.6 serif\"><h1>%s</h1>%s</body></html>"
            % (html.escape(title), html.escape(title), body))


def chapters_until(text, target, cost):
    """Chapters of `text` until `cost(chapters)` (the file's expected size) reaches `target` bytes."""
    chapters = []
    while not chapters or cost(chapters) < target:
        chapters.append(text.chapter())
    return chapters


# ---- EPUB, through the EPUB suite's writer.

def epub_book(path, title, target):
    text = Text(1)
    files = []
    compressed = [0]

    def cost(chapters):
        body = epub_e2e.chapter("Chapter %d" % len(chapters), [html.escape(p) for p in chapters[-1]])
        files.append(("c%d.xhtml" % len(chapters), body))
        compressed[0] += len(zlib.compress(body.encode(), 6)) + 100
        return compressed[0]

    chapters = chapters_until(text, target, cost)
    nav = ('<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>Contents</title></head><body>'
           '<nav epub:type="toc"><ol>%s</ol></nav></body></html>'
           % (epub_e2e.XHTML_NS, "".join('<li><a href="c%d.xhtml">Chapter %d</a></li>' % (n, n)
                                         for n in range(1, len(chapters) + 1))))
    epub_e2e.write_epub(path, title, files, ["c%d" % n for n in range(1, len(chapters) + 1)], nav=nav)
    return plain_page("Chapter 1", chapters[0])


# ---- FB2 and TXT.

def fb2_book(path, title, target):
    text = Text(2)
    sections = []

    def cost(chapters):
        n = len(chapters)
        sections.append('<section id="c%d"><title><p>Chapter %d</p></title>%s</section>'
                        % (n, n, "".join("<p>%s</p>" % html.escape(p) for p in chapters[-1])))
        return sum(len(s) for s in sections)

    chapters = chapters_until(text, target, cost)
    data = ('<?xml version="1.0" encoding="UTF-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">'
            "<description><title-info><book-title>%s</book-title><lang>en</lang></title-info></description>"
            "<body>%s</body></FictionBook>" % (title, "".join(sections))).encode("utf-8")
    with open(path, "wb") as f:
        f.write(data)
    return plain_page("Chapter 1", chapters[0])


def txt_book(path, title, target):
    text = Text(3)
    parts = []

    def cost(chapters):
        parts.append("Chapter %d\n\n%s\n\n" % (len(chapters), "\n\n".join(chapters[-1])))
        return sum(len(p) for p in parts)

    chapters = chapters_until(text, target, cost)
    with open(path, "wb") as f:
        f.write(("%s\n\n" % title + "".join(parts)).encode("utf-8"))
    return plain_page("Chapter 1", chapters[0])


# ---- MOBI 6 and KF8 (AZW3).

def palmdoc(record):
    """PalmDOC compression of one text record: back references of 3 to 10 bytes within 2047 bytes (found through a
    table of the last place of every three bytes), space-plus-letter pairs and escaped high bytes."""
    out = bytearray()
    last = {}
    i, n = 0, len(record)
    while i < n:
        if i + 3 <= n:
            key = record[i:i + 3]
            j = last.get(key)
            last[key] = i
            if j is not None and i - j <= 2047:
                length = 3
                while length < 10 and i + length < n and record[j + length] == record[i + length]:
                    length += 1
                value = 0x8000 | ((i - j) << 3) | (length - 3)
                out += bytes((value >> 8, value & 0xFF))
                i += length
                continue
        byte = record[i]
        if byte == 0x20 and i + 1 < n and 0x40 <= record[i + 1] <= 0x7F:
            out.append(record[i + 1] ^ 0x80)
            i += 2
        elif 0x01 <= byte <= 0x08 or byte >= 0x80:
            out += bytes((1, byte))
            i += 1
        else:
            out.append(byte)
            i += 1
    return bytes(out)


def text_records(data):
    return [palmdoc(data[i:i + 4096]) for i in range(0, len(data), 4096)]


def record0(title, text_length, text_count, version=6, first_resource=0xFFFFFFFF, fdst=0xFFFFFFFF,
            skel=0xFFFFFFFF, frag=0xFFFFFFFF, indx=0xFFFFFFFF, cover=None):
    """Record 0: the PalmDOC header (PalmDOC compression), the MOBI header and an EXTH block with the title (and,
    given `cover`, the index among the resources of the cover picture)."""
    head = bytearray(16 + 264)
    struct.pack_into(">HHIHHH", head, 0, 2, 0, text_length, text_count, 4096, 0)
    head[16:20] = b"MOBI"
    struct.pack_into(">IIIII", head, 20, 264, 2, 65001, 4242, version)
    for offset, value in ((108, first_resource), (112, 0xFFFFFFFF), (116, 0), (128, 0x50), (192, fdst), (240, 0),
                          (244, indx), (248, frag), (252, skel), (260, 0xFFFFFFFF)):
        struct.pack_into(">I", head, offset, value)
    name = title.encode()
    fields = [(503, name), (524, b"en"), (100, b"Bench Author")]
    if cover is not None:
        fields.append((201, struct.pack(">I", cover)))
    entries = b"".join(struct.pack(">II", kind, 8 + len(value)) + value for kind, value in fields)
    exth = b"EXTH" + struct.pack(">II", 12 + len(entries), len(fields)) + entries
    struct.pack_into(">II", head, 84, len(head) + len(exth), len(name))
    return bytes(head) + exth + name + b"\0\0"


def palm_database(records):
    pdb = bytearray(78)
    pdb[0:5] = b"Bench"
    pdb[60:68] = b"BOOKMOBI"
    struct.pack_into(">H", pdb, 76, len(records))
    position = 78 + 8 * len(records) + 2
    entries = b""
    for i, record in enumerate(records):
        entries += struct.pack(">IBBH", position, 0, 0, i)
        position += len(record)
    return bytes(pdb) + entries + b"\0\0" + b"".join(records)


def mobi_book(path, title, target):
    text = Text(4)
    parts = []
    compressed = [0]

    def cost(chapters):
        part = "<h2>Chapter %d</h2>%s<mbp:pagebreak/>" % (
            len(chapters), "".join("<p>%s</p>" % html.escape(p) for p in chapters[-1]))
        parts.append(part)
        compressed[0] += len(zlib.compress(part.encode(), 1)) * 14 // 10  # PalmDOC: about 1.4 times fast deflate
        return compressed[0]

    chapters = chapters_until(text, target, cost)
    data = ("<html><head></head><body>" + "".join(parts) + "</body></html>").encode()
    records = text_records(data)
    with open(path, "wb") as f:
        f.write(palm_database([record0(title, len(data), len(records))] + records))
    return plain_page("Chapter 1", chapters[0])


def varint(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, value & 0x7F)
        value >>= 7
    out[-1] |= 0x80
    return bytes(out)


def indx_header(length, idxt, count, cncx):
    head = bytearray(length)
    head[0:4] = b"INDX"
    struct.pack_into(">I", head, 4, length)
    struct.pack_into(">III", head, 20, idxt, count, 65001)
    struct.pack_into(">I", head, 52, cncx)
    return bytes(head)


def index_records(tags, entries, labels=None):
    """One INDX index: its header with the tag table, one record of entries (name, control byte, values) and, with
    labels, one CNCX record of them."""
    tagx = (b"TAGX" + struct.pack(">II", 12 + (len(tags) + 1) * 4, 1)
            + b"".join(bytes((tag, per, 1 << i, 0)) for i, (tag, per) in enumerate(tags)) + bytes((0, 0, 0, 1)))
    head = indx_header(192, 0, 1, 1 if labels else 0) + tagx
    bodies = []
    for name, values in entries:
        control, encoded = 0, b""
        for i, (tag, _per) in enumerate(tags):
            if tag in values:
                control |= 1 << i
                encoded += b"".join(varint(v) for v in values[tag])
        bodies.append(bytes((len(name),)) + name.encode() + bytes((control,)) + encoded)
    positions, position = [], 192
    for body in bodies:
        positions.append(position)
        position += len(body)
    entry_record = (indx_header(192, position, len(entries), 0) + b"".join(bodies) + b"IDXT"
                    + b"".join(struct.pack(">H", p) for p in positions))
    records = [head, entry_record]
    if labels:
        records.append(b"".join(varint(len(label.encode())) + label.encode() for label in labels))
    return records


def azw3_book(path, title, target):
    """A KF8 book: one skeleton (the page around an empty body) and one fragment (the chapter) per chapter, read in
    text order; a style sheet as the second flow; a one-entry table of contents."""
    text = Text(5)
    raw = []
    compressed = [0]
    skeletons, fragments = [], []

    def cost(chapters):
        n = len(chapters)
        head = ('<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter %d</title>'
                '<link href="kindle:flow:0001?mime=text/css"/></head><body>' % n)
        tail = "</body></html>"
        fragment = '<div id="c%d"><h2>Chapter %d</h2>%s</div>' % (
            n, n, "".join("<p>%s</p>" % html.escape(p) for p in chapters[-1]))
        start = sum(len(r) for r in raw)
        skeletons.append(("SKEL%05d" % (n - 1), {1: [1], 6: [start, len(head) + len(tail)]}))
        fragments.append(("%d" % (start + len(head)), {2: [0], 4: [n - 1], 6: [0, len(fragment)]}))
        raw.append(head + tail + fragment)
        compressed[0] += len(zlib.compress(raw[-1].encode(), 1)) * 14 // 10
        return compressed[0]

    chapters = chapters_until(text, target, cost)
    flow0 = "".join(raw).encode()
    data = flow0 + b"p { margin: 0 0 0.6em; text-indent: 1.5em }"
    records = text_records(data)
    fdst = b"FDST" + struct.pack(">II", 12, 2) + struct.pack(">IIII", 0, len(flow0), len(flow0), len(data))
    skel = index_records([(1, 1), (6, 2)], skeletons)
    frag = index_records([(2, 1), (4, 1), (6, 2)], fragments, ["P-//*[@aid='0']"])
    ncx = index_records([(1, 1), (3, 1), (4, 1), (6, 2)], [("0", {1: [0], 3: [0], 4: [0], 6: [0, 0]})], ["Chapter 1"])
    first = 1 + len(records)
    places = {"fdst": first, "skel": first + 1, "frag": first + 1 + len(skel)}
    places["indx"] = places["frag"] + len(frag)
    resources = places["indx"] + len(ncx)
    head = record0(title, len(data), len(records), version=8, first_resource=resources, fdst=places["fdst"],
                   skel=places["skel"], frag=places["frag"], indx=places["indx"])
    with open(path, "wb") as f:
        f.write(palm_database([head] + records + [fdst] + skel + frag + ncx + [b"\xe9\x8e\r\n"]))
    return plain_page("Chapter 1", chapters[0])


# ---- PDF, through the PDF suite's writer.

def pdf_escape(line):
    return line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def pdf_book(path, title, target):
    text = Text(6)
    pages, lines_of_first = [], None
    size = 0
    while size < target:
        lines, words = [], []
        for paragraph in text.chapter()[:6]:
            for word in paragraph.split():
                words.append(word)
                if sum(len(w) + 1 for w in words) > 88:
                    lines.append(" ".join(words))
                    words = []
            if words:
                lines.append(" ".join(words))
                words = []
        lines = lines[:46]
        stream = [b"BT /F1 18 Tf 72 740 Td (%s page %d) Tj ET" % (title.encode(), len(pages) + 1)]
        stream += [b"BT /F1 10 Tf 72 %d Td (%s) Tj ET" % (712 - 14 * i, pdf_escape(line).encode())
                   for i, line in enumerate(lines)]
        pages.append(stream)
        size += sum(len(s) + 1 for s in stream) + 200
        if lines_of_first is None:
            lines_of_first = lines
    with open(path, "wb") as f:
        f.write(pdf_e2e.pdf_from_pages(pages))
    return plain_page("%s page 1" % title, [" ".join(lines_of_first)])


# ---- CBZ: PNG pages of a comic's size.

def png(width, height, rng):
    """An 8-bit grey PNG of noise in four levels: about two bits a pixel after deflate, as a scanned page."""
    levels = bytes((b & 0xC0) for b in range(256))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + rng.randbytes(width).translate(levels) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def cbz_book(path, title, target):
    rng = random.Random(7)
    pages, size = [], 0
    while size < target:
        pages.append(png(1000, 1400, rng))
        size += len(pages[-1])
    with zipfile.ZipFile(path, "w") as z:
        for n, page in enumerate(pages, 1):
            z.writestr("%s/page-%03d.png" % (title, n), page)
    # The yardstick is the first page as a plain page's image; the benchmark turns the bytes into a blob URL.
    return {"image": base64.b64encode(pages[0]).decode()}


FORMATS = {
    "EPUB": ("epub", epub_book),
    "MOBI": ("mobi", mobi_book),
    "AZW3": ("azw3", azw3_book),
    "FB2": ("fb2", fb2_book),
    "TXT": ("txt", txt_book),
    "PDF": ("pdf", pdf_book),
    "CBZ": ("cbz", cbz_book),
}


def write_book(folder, fmt, megabytes):
    """Writes the book of `fmt` of about `megabytes` MB into `folder`; answers (path, title, yardstick), the
    yardstick being the plain page's HTML or, for a comic, its first page."""
    extension, make = FORMATS[fmt]
    title = "bench-%s-%dmb" % (extension, megabytes)
    path = os.path.join(folder, title + "." + extension)
    yardstick = make(path, title, megabytes * MB)
    return path, title, yardstick
