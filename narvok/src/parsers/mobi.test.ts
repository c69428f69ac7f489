// MOBI container tests on files built byte by byte: headers and EXTH metadata, the KF8 boundary, PalmDOC and
// HUFF/CDIC decoding, trailing entries, fonts, the NCX index, and damaged or hostile files.
import { zlibSync } from "fflate";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BlobLike } from "../core/model";
import { ArrayBufferBlob } from "./blob";
import { MobiContainer } from "./mobi-container";
import {
  decompressPalmDoc,
  huffCdicDecompressor,
  MAX_TEXT_RECORD_BYTES,
  trailingEntryStripper,
} from "./mobi-decompress";
import {
  ascii,
  be16,
  be32,
  buildHuffCdic,
  buildPdb,
  buildRecord0,
  compressPalmDoc,
  concatBytes,
  withTrailingEntries,
  type Record0Options,
} from "./mobi-fixture";
import { localeLanguageTag } from "./mobi-headers";

const blobOf = (bytes: Uint8Array) => new ArrayBufferBlob(bytes.slice().buffer as ArrayBuffer);
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

function openBook(records: Uint8Array[], offsets?: number[]) {
  return MobiContainer.open(blobOf(buildPdb(records, offsets)));
}

function simpleBook(options: Record0Options, body = "<p>Hello, world</p>"): Uint8Array[] {
  return [buildRecord0({ numTextRecords: 1, ...options }), compressPalmDoc(ascii(body))];
}

afterEach(() => vi.restoreAllMocks());

describe("PalmDOC decompression", () => {
  it.each([
    ["plain bytes and NUL", [0x41, 0x00, 0x7f], [0x41, 0x00, 0x7f]],
    ["a literal run copies high bytes unchanged", [0x03, 0xc3, 0xa9, 0x01, 0x42], [0xc3, 0xa9, 0x01, 0x42]],
    ["a space pair", [0xc1], [0x20, 0x41]],
    ["a back-reference", [0x61, 0x62, 0x63, 0x80, 0x18], [0x61, 0x62, 0x63, 0x61, 0x62, 0x63]],
    [
      "an overlapping back-reference",
      [0x61, 0x80, 0x0f],
      [0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61],
    ],
    ["a literal run cut short by the record end", [0x41, 0x05, 0x42], [0x41, 0x42]],
  ])("%s", (_name, input, expected) => {
    expect([...decompressPalmDoc(new Uint8Array(input))]).toEqual(expected);
  });

  it("round-trips text through the fixture compressor", () => {
    const source = ascii(
      "The cat sat on the mat. The cat sat on the mat again, and again, and again. \u0001\u00ff".repeat(20),
    );
    const packed = compressPalmDoc(source);
    expect(packed.length).toBeLessThan(source.length / 2);
    expect(decompressPalmDoc(packed)).toEqual(source);
  });

  it("hands out records that the next record's decoding leaves alone", () => {
    const first = decompressPalmDoc(new Uint8Array([0x41, 0x42]));
    decompressPalmDoc(new Uint8Array([0x43, 0x44, 0x45]));
    expect([...first]).toEqual([0x41, 0x42]);
  });

  it.each([
    ["points before the start", [0x41, 0x80, 0x10]],
    ["has distance zero", [0x41, 0x42, 0x80, 0x00]],
  ])("refuses a back-reference that %s", (_name, input) => {
    expect(() => decompressPalmDoc(new Uint8Array(input))).toThrow(expect.objectContaining({ code: "CORRUPTED_FILE" }));
  });

  it("caps what one record may expand to", () => {
    const bomb = [0x61, ...new Array(20000).fill([0x80, 0x0f]).flat()];
    expect(() => decompressPalmDoc(new Uint8Array(bomb))).toThrow(/size limit/);
    expect(MAX_TEXT_RECORD_BYTES).toBe(65536);
  });

  // Each kind of token, after plain bytes, ends the output exactly at the limit; one plain byte more passes it.
  it.each([
    ["a plain byte", [0x41], 1],
    ["a literal run", [0x02, 0xe9, 0xe9], 2],
    ["a space pair", [0xc1], 2],
    ["a back-reference", [0x80, 0x08], 3],
  ])("lets %s fill a record to its limit and no further", (_name, token, produced) => {
    const after = (plain: number) => new Uint8Array([...new Array(plain).fill(0x41), ...token]);
    expect(decompressPalmDoc(after(MAX_TEXT_RECORD_BYTES - produced)).length).toBe(MAX_TEXT_RECORD_BYTES);
    expect(() => decompressPalmDoc(after(MAX_TEXT_RECORD_BYTES - produced + 1))).toThrow(/size limit/);
  });
});

describe("trailing entries", () => {
  const body = ascii("text body");
  it.each([
    ["no flags", 0x0, withTrailingEntries(body, [])],
    ["multibyte only", 0x1, withTrailingEntries(body, [], 2)],
    ["one other entry", 0x2, withTrailingEntries(body, [ascii("index")])],
    ["one entry then multibyte", 0x3, withTrailingEntries(body, [ascii("idx")], 3)],
    ["two entries", 0x6, withTrailingEntries(body, [ascii("first"), ascii("second entry")])],
  ])("%s", (_name, flags, record) => {
    expect(text(trailingEntryStripper(flags)(record))).toBe("text body");
  });

  it("reads a multi-byte entry size and never goes below empty", () => {
    const payload = new Uint8Array(200).fill(0x55);
    const size = payload.length + 2;
    const record = concatBytes(body, payload, [0x80 | (size >> 7), size & 0x7f]);
    expect(text(trailingEntryStripper(0x2)(record))).toBe("text body");
    expect(trailingEntryStripper(0x7)(new Uint8Array([0xff])).length).toBe(0);
  });
});

describe("HUFF/CDIC decompression", () => {
  it("decodes through a codebook where every byte codes itself, expanding nested entries once", () => {
    const decode = huffCdicDecompressor(buildHuffCdic({ 0x01: { bytes: ascii("ab"), plain: false } }));
    expect(text(decode(ascii("Hi there")))).toBe("Hi there");
    expect(text(decode(new Uint8Array([0x58, 0x01, 0x01])))).toBe("Xabab");
  });

  it.each([
    ["an entry that refers to itself", { 0x07: { bytes: new Uint8Array([0x07]), plain: false } }, [0x07]],
    [
      "two entries that refer to each other",
      { 1: { bytes: new Uint8Array([2]), plain: false }, 2: { bytes: new Uint8Array([1]), plain: false } },
      [1],
    ],
  ])("fails cleanly on %s", (_name, entries, input) => {
    const decode = huffCdicDecompressor(buildHuffCdic(entries));
    expect(() => decode(new Uint8Array(input))).toThrow(expect.objectContaining({ code: "CORRUPTED_FILE" }));
    // The failed entry is not left marked as in progress for the next record.
    expect(() => decode(new Uint8Array(input))).toThrow(/refers to itself/);
  });

  it.each([
    ["HUFF", (r: Uint8Array[]) => [ascii("HUFX"), r[1]!], "Invalid HUFF record"],
    ["truncated HUFF tables", (r: Uint8Array[]) => [r[0]!.subarray(0, 200), r[1]!], "Invalid HUFF record"],
    ["CDIC", (r: Uint8Array[]) => [r[0]!, concatBytes(ascii("CDIX"), r[1]!.subarray(4))], "Invalid CDIC record"],
    ["truncated CDIC", (r: Uint8Array[]) => [r[0]!, r[1]!.subarray(0, 600)], "Invalid CDIC record"],
  ])("refuses a damaged %s", (_name, damage, message) => {
    expect(() => huffCdicDecompressor(damage(buildHuffCdic()))).toThrow(message);
  });

  it("opens a book whose text is HUFF/CDIC coded", async () => {
    const [huff, cdic] = buildHuffCdic();
    const record0 = buildRecord0({ compression: 0x4448, numTextRecords: 1, huffcdic: 2, numHuffcdic: 2 });
    const book = await openBook([record0, ascii("<p>Huffman</p>"), huff!, cdic!]);
    expect(text(await book.loadText(0))).toBe("<p>Huffman</p>");
  });
});

describe("opening a MOBI file", () => {
  it("reads the record table, headers, EXTH metadata and text", async () => {
    const exth: Record0Options["exth"] = [
      [100, "Ann Author"],
      [100, "Bob &amp; Co"],
      [101, "Pub &lt;House&gt;"],
      [103, "About it"],
      [105, "Fiction"],
      [105, "Sea"],
      [106, "2020-01-02"],
      [108, "Ed Itor"],
      [109, "All rights"],
      [503, "EXTH &quot;Title&quot;"],
      [524, "fr"],
      [524, "de"],
      [999, "unknown tag"],
    ];
    const body = "<html><body><p>Hello</p><mbp:pagebreak/></body></html>";
    const first = withTrailingEntries(compressPalmDoc(ascii(body.slice(0, 20))), [ascii("x")], 1);
    const second = withTrailingEntries(compressPalmDoc(ascii(body.slice(20))), [ascii("yy")], 0);
    const book = await openBook([
      buildRecord0({ numTextRecords: 2, trailingFlags: 0x3, uid: 777, exth }),
      first,
      second,
    ]);
    expect(book.isKf8).toBe(false);
    expect(book.pdbInfo).toEqual({ name: "Test Book", type: "BOOK", creator: "MOBI", numRecords: 3 });
    expect(book.numTextRecords).toBe(2);
    expect(text(await book.loadText(0)) + text(await book.loadText(1))).toBe(body);
    expect(book.getMetadata()).toEqual({
      identifier: "777",
      title: 'EXTH "Title"',
      author: [{ name: "Ann Author" }, { name: "Bob & Co" }],
      publisher: "Pub <House>",
      language: "fr",
      published: "2020-01-02",
      description: "About it",
      rights: "All rights",
      subject: ["Fiction", "Sea"],
      contributor: [{ name: "Ed Itor" }],
    });
    await expect(book.loadText(2)).rejects.toThrow("Record index out of bounds");
    expect(await book.getNCX()).toBeUndefined();
  });

  it("falls back to the header title and the locale language, and decodes windows-1252", async () => {
    const record0 = buildRecord0({ encoding: 1252, localeLanguage: 12, localeRegion: 12, title: "Cafe" });
    const latin = concatBytes(record0.subarray(0, record0.length - 3), [0xe9, 0, 0]);
    const book = await openBook([latin, compressPalmDoc(new Uint8Array([0x51, 0xe9, 0xfc]))]);
    expect(book.getMetadata()).toMatchObject({ title: "Caf\u00e9", language: "fr-CA" });
    expect(book.decode(await book.loadText(0))).toBe("Q\u00e9\u00fc");
  });

  it.each([
    [9, 36, "en"],
    [9, 39, "en"],
    [9, 4, "en-US"],
    [26, 4, "hr"],
    [26, 8, "sr"],
    [7, 200, "de"],
    [40, 0, undefined],
  ])("locale language %i region %i gives %s", (language, region, tag) => {
    expect(localeLanguageTag(language, region)).toBe(tag);
  });

  it("returns the cover from the resource records, or the thumbnail when the cover index is none", async () => {
    const resources = [ascii("image-zero"), ascii("image-one")];
    for (const [exth, expected] of [
      [[[201, 1]], "image-one"],
      [
        [
          [201, 0xffffffff],
          [202, 0],
        ],
        "image-zero",
      ],
    ] as const) {
      const record0 = buildRecord0({ resourceStart: 2, exth: exth.map(([t, v]) => [t, v]) });
      const book = await openBook([record0, compressPalmDoc(ascii("x")), ...resources]);
      const cover = await book.getCover();
      expect(text(new Uint8Array(await cover!.arrayBuffer()))).toBe(expected);
    }
    const plain = await openBook(simpleBook({}));
    expect(await plain.getCover()).toBeUndefined();
  });

  it("decodes obfuscated, compressed fonts and strips media headers", async () => {
    const font = ascii("OTTO font data ".repeat(100));
    const packed = zlibSync(font);
    const key = new Uint8Array(16).map((_, i) => i * 7 + 1);
    const obfuscated = packed.slice();
    for (let i = 0; i < Math.min(1024, obfuscated.length); i++) obfuscated[i]! ^= key[i % 16]!;
    const fontRecord = concatBytes(
      ascii("FONT"),
      be32(font.length),
      be32(3),
      be32(40),
      be32(16),
      be32(24),
      key,
      obfuscated,
    );
    const video = concatBytes(ascii("VIDE"), new Array(8).fill(0), ascii("movie"));
    const other = ascii("JPEG bytes");
    const records = [buildRecord0({ resourceStart: 2 }), compressPalmDoc(ascii("x")), fontRecord, video, other];
    const { unzlibSync } = await import("fflate");
    const book = await MobiContainer.open(blobOf(buildPdb(records)), { unzlib: unzlibSync });
    expect(await book.loadResource(0)).toEqual(font);
    expect(text(await book.loadResource(1))).toBe("movie");
    expect(text(await book.loadResource(2))).toBe("JPEG bytes");
    await expect(book.loadResource(3)).rejects.toThrow("Record index out of bounds");

    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const broken = await MobiContainer.open(blobOf(buildPdb(records)), {
      unzlib: () => {
        throw new Error("bad zlib");
      },
    });
    expect(await broken.loadResource(0)).toEqual(packed);
    expect(warn).toHaveBeenCalledWith("Failed to decompress font", expect.any(Error));
  });
});

describe("the KF8 part", () => {
  function combined(boundaryRecord: Uint8Array, boundary = 3) {
    const record0 = buildRecord0({ title: "Old", resourceStart: 2, exth: [[121, boundary]] });
    return [
      record0,
      compressPalmDoc(ascii("mobi6 text")),
      ascii("resource 0"),
      boundaryRecord,
      compressPalmDoc(ascii("kf8 text")),
    ];
  }

  it("opens the part after the boundary with indexes relative to it and resources from record 0", async () => {
    const book = await openBook(combined(buildRecord0({ title: "New", version: 8, resourceStart: 99 })));
    expect(book.isKf8).toBe(true);
    expect(book.startRecord).toBe(3);
    expect(text(await book.loadText(0))).toBe("kf8 text");
    expect(await book.loadMagic(0)).toBe("\0\u0002\0\0");
    expect(text(await book.loadResource(0))).toBe("resource 0");
    expect(book.getMetadata().title).toBe("New");
    expect(book.headers.kf8).toMatchObject({ resourceStart: 99, fdst: 0xffffffff });
  });

  it("treats record 0 of version 8 as KF8 at once", async () => {
    const book = await openBook(simpleBook({ version: 8 }));
    expect([book.isKf8, book.startRecord]).toEqual([true, 0]);
  });

  it.each([
    ["a boundary record without a MOBI header", ascii("not a header at all, just some bytes here")],
    ["an encrypted boundary part", buildRecord0({ version: 8, encryption: 2 })],
  ])("falls back to MOBI 6 with a warning for %s", async (_name, boundaryRecord) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const book = await openBook(combined(boundaryRecord));
    expect([book.isKf8, book.startRecord]).toEqual([false, 0]);
    expect(text(await book.loadText(0))).toBe("mobi6 text");
    expect(warn).toHaveBeenCalledWith("Failed to open KF8; falling back to MOBI", expect.anything());
  });

  it("ignores a boundary of 0xFFFFFFFF and one outside the table", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect((await openBook(combined(buildRecord0({ version: 8 }), 0xffffffff))).isKf8).toBe(false);
    expect(warn).not.toHaveBeenCalled();
    expect((await openBook(combined(buildRecord0({ version: 8 }), 4000))).isKf8).toBe(false);
  });
});

describe("damaged and hostile files", () => {
  it.each([
    ["a missing MOBI header", simpleBook({ magic: "MOBX" }), "CORRUPTED_FILE", "Missing MOBI header"],
    [
      "a bad EXTH magic",
      simpleBook({ exth: [[100, "x"]], exthMagic: "EXTX" }),
      "CORRUPTED_FILE",
      "Invalid EXTH header",
    ],
    ["an unknown compression", simpleBook({ compression: 10 }), "PARSE_ERROR", "Unknown compression type: 10"],
    ["an encrypted book", simpleBook({ encryption: 2 }), "UNSUPPORTED_FORMAT", "Encrypted book is not supported"],
    [
      "a HUFF book without HUFF records",
      simpleBook({ compression: 0x4448, huffcdic: 1, numHuffcdic: 1 }),
      "CORRUPTED_FILE",
      "Invalid HUFF record",
    ],
  ])("refuses %s", async (_name, records, code, message) => {
    await expect(openBook(records)).rejects.toMatchObject({ code, message });
  });

  it("refuses files shorter than their record list", async () => {
    const file = buildPdb(simpleBook({}));
    for (const cut of [40, 82]) {
      await expect(MobiContainer.open(blobOf(file.subarray(0, cut)))).rejects.toMatchObject({ code: "CORRUPTED_FILE" });
    }
  });

  it("clamps record offsets that run backwards or past the end", async () => {
    const records = simpleBook({ numTextRecords: 2 });
    records.push(ascii("tail"));
    const file = buildPdb(records);
    const start0 = 78 + 3 * 8 + 2;
    const book = await MobiContainer.open(blobOf(buildPdb(records, [start0, 10_000_000, start0 + 4])));
    expect(book.pdb.records.map((r) => r.end - r.start)).toEqual([file.length - start0, 0, file.length - start0 - 4]);
    expect((await book.loadText(0)).length).toBe(0);
    expect((await book.loadRecord(2)).length).toBeGreaterThan(0);
  });

  // A page's file answers every range read with a round trip: the text must not cost one per record.
  it("reads the text records in one range, and record by record once that range is released", async () => {
    const bodies = ["<p>one</p>", "<p>two</p>", "<p>three</p>"];
    const records = [buildRecord0({ numTextRecords: 3 }), ...bodies.map((b) => compressPalmDoc(ascii(b)))];
    const file = buildPdb(records);
    const reads: number[][] = [];
    const counting = (blob: ArrayBufferBlob, from: number): BlobLike => ({
      size: blob.size,
      slice: (start = 0, end = blob.size) => {
        reads.push([from + start, from + end]);
        return counting(blob.slice(start, end), from + start);
      },
      arrayBuffer: () => blob.arrayBuffer(),
    });
    const book = await MobiContainer.open(counting(blobOf(file), 0));
    reads.length = 0;
    const texts = [];
    for (let i = 0; i < 3; i++) texts.push(text(await book.loadText(i)));
    expect(texts).toEqual(bodies);
    expect(reads).toEqual([[book.pdb.records[1]!.start, book.pdb.records[3]!.end]]);
    book.releaseTextSpan();
    expect(text(await book.loadText(1))).toBe("<p>two</p>");
    expect(reads.at(-1)).toEqual([book.pdb.records[2]!.start, book.pdb.records[2]!.end]);
  });

  it("stops at EXTH entries whose length runs outside the block", async () => {
    const record0 = buildRecord0({
      exth: [
        [100, "Kept"],
        [101, "Lost"],
      ],
    });
    const view = new DataView(record0.buffer);
    const second = 280 + 12 + 12;
    view.setUint32(second + 4, 0x7fffffff);
    const book = await openBook([record0, compressPalmDoc(ascii("x"))]);
    expect(book.getMetadata()).toMatchObject({ author: [{ name: "Kept" }] });
    expect(book.getMetadata().publisher).toBeUndefined();
  });
});

describe("the NCX index", () => {
  // Tags: 1 offset, 2 size, 3 label, 4 heading level, 21 parent, 22 first child, 23 last child.
  const TAGS = [
    [1, 1, 0x01, 0],
    [2, 1, 0x02, 0],
    [3, 1, 0x04, 0],
    [4, 1, 0x08, 0],
    [21, 1, 0x10, 0],
    [22, 1, 0x20, 0],
    [23, 1, 0x40, 0],
    [0, 0, 0, 1],
  ];
  const varint = (value: number) => (value < 128 ? [0x80 | value] : [value >> 7, 0x80 | (value & 0x7f)]);

  function indxHeader(numRecords: number, idxt: number, numCncx: number, length: number): number[] {
    const header = new Array(length).fill(0);
    header.splice(0, 4, ...ascii("INDX"));
    header.splice(4, 4, ...be32(length));
    header.splice(20, 4, ...be32(idxt));
    header.splice(24, 4, ...be32(numRecords));
    header.splice(28, 4, ...be32(65001));
    header.splice(52, 4, ...be32(numCncx));
    return header;
  }

  function ncxRecords(
    entries: { offset: number; label: number; level: number; parent?: number; child?: [number, number] }[],
  ) {
    const tagx = concatBytes(ascii("TAGX"), be32(12 + TAGS.length * 4), be32(1), TAGS.flat());
    const head = concatBytes(indxHeader(1, 0, 1, 192), tagx);
    const bodies: number[][] = entries.map((e, i) => {
      let control = 0x01 | 0x02 | 0x04 | 0x08;
      const values = [...varint(e.offset), ...varint(100), ...varint(e.label), ...varint(e.level)];
      if (e.parent !== undefined) {
        control |= 0x10;
        values.push(...varint(e.parent));
      }
      if (e.child) {
        control |= 0x60;
        values.push(...varint(e.child[0]), ...varint(e.child[1]));
      }
      const name = ascii(String(i).padStart(3, "0"));
      return [name.length, ...name, control, ...values];
    });
    const positions: number[] = [];
    let position = 192;
    for (const body of bodies) {
      positions.push(position);
      position += body.length;
    }
    const idxt = position;
    const entryRecord = concatBytes(
      indxHeader(entries.length, idxt, 0, 192),
      bodies.flat(),
      ascii("IDXT"),
      positions.flatMap(be16),
    );
    const cncx = concatBytes([0x85], ascii("First"), [0x86], ascii("Second"), [0x85], ascii("Child"));
    return [head, entryRecord, cncx];
  }

  it("builds the tree of labelled entries with children under their parents", async () => {
    const index = ncxRecords([
      { offset: 0, label: 0, level: 0, child: [2, 2] },
      { offset: 500, label: 6, level: 0 },
      { offset: 50, label: 13, level: 1, parent: 0 },
    ]);
    const book = await openBook([buildRecord0({ indx: 2 }), compressPalmDoc(ascii("x")), ...index]);
    const ncx = await book.getNCX();
    expect(ncx!.map((e) => [e.label, e.offset, e.size, e.headingLevel])).toEqual([
      ["First", 0, 100, 0],
      ["Second", 500, 100, 0],
    ]);
    expect(ncx![0]!.children!.map((e) => [e.index, e.label, e.parent])).toEqual([[2, "Child", 0]]);
    expect(ncx![1]!.children).toBeUndefined();
  });

  it("survives parent cycles, absent labels and positions outside the record", async () => {
    const index = ncxRecords([
      { offset: 0, label: 999, level: 0, parent: 1, child: [1, 1] },
      { offset: 1, label: 0, level: 0, parent: 0, child: [0, 0] },
    ]);
    const entryRecord = index[1]!;
    const broken = concatBytes(entryRecord, be16(60000));
    new DataView(broken.buffer).setUint32(24, 3);
    const book = await openBook([buildRecord0({ indx: 2 }), compressPalmDoc(ascii("x")), index[0]!, broken, index[2]!]);
    const ncx = await book.getNCX();
    expect(ncx!.map((e) => e.label)).toEqual(["", "First"]);
    await expect(book.readIndex(0)).rejects.toThrow("Invalid INDX record");
  });
});
