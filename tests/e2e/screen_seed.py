# What a reader's library holds after some weeks, for the screen check: a cover picture of a real cover's size
# (600 × 900) on every book and reading records on three days (today among them) for every publication, so the
# details page, the statistics with today's books and their dialogs show what a reader sees rather than their
# empty states.
import datetime
import os
import struct
import zlib

from shell_e2e import check

COVER_SIZE = (600, 900)


def cover_png(width, height, tone):
    """A PNG of `width` × `height` in a top-to-bottom gradient of one tone (0..2), cheap to write at full size."""
    rows = []
    for y in range(height):
        shade = 60 + 150 * y // height
        pixel = [(shade, 90, 200 - shade // 2), (90, shade, 140), (200 - shade // 2, 110, shade)][tone % 3]
        rows.append(b"\x00" + bytes(pixel) * width)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 6))
            + chunk(b"IEND", b""))


def seed_covers_and_reading(h, by_format):
    """Gives each book a 600 × 900 cover (the comic keeps its first page) and every publication three days of
    reading."""
    incoming = os.path.join(h.data_root, "incoming")
    os.makedirs(incoming, exist_ok=True)
    for n, fmt in enumerate(("EPUB", "FB2", "TXT", "PDF")):
        path = os.path.join(incoming, "cover-%s.png" % fmt.lower())
        with open(path, "wb") as f:
            f.write(cover_png(COVER_SIZE[0], COVER_SIZE[1], n))
        changed = h.invoke("main", "set_publication_cover_from_path",
                           {"publicationId": by_format[fmt]["id"], "path": path})
        check(changed["ok"], "the %s book takes its cover: %r" % (fmt, changed))
    today = datetime.date.today()
    for n, publication in enumerate(by_format.values()):
        for days_ago, minutes in ((6, 18 + 4 * n), (1, 42 - 5 * n), (0, 12)):
            day = (today - datetime.timedelta(days=days_ago)).isoformat()
            recorded = h.invoke("main", "record_reading_time", {"input": {
                "publicationId": publication["id"], "seconds": minutes * 60, "startSession": True,
                "activityDate": day}})
            check(recorded["ok"], "reading time is recorded: %r" % recorded)
