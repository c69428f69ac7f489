// @vitest-environment jsdom
// The CBZ parser and the registration of the built-in parsers, over archives written by the test.
import { describe, expect, it } from "vitest";
import { ParserRegistry } from "../core/registry";
import { getContentUnits } from "../core/units";
import { BrowserDOMAdapter } from "./browser-adapter";
import { ArrayBufferBlob } from "./blob";
import { builtInParsers, registerBuiltInParsers } from "./builtin";
import { CbzParser, type CbzFixedDocument } from "./cbz";
import { writeZip } from "./zip-fixture";
import { pngHeader } from "./image-fixture";

const enc = new TextEncoder();
const png = pngHeader;
const adapter = new BrowserDOMAdapter();
const open = (bytes: Uint8Array) => new CbzParser().parse(bytes, { domAdapter: adapter });

const comicInfo = `<?xml version="1.0"?><ComicInfo><Title> </Title><Series>Saga</Series><Number>3</Number><Count>9</Count><Writer>W</Writer><LanguageISO>fr</LanguageISO></ComicInfo>`;
const comment = JSON.stringify({
  "ComicBookInfo/1.0": {
    title: "From comment",
    publisher: "P",
    issue: 4,
    credits: [
      { person: "A", role: "Artist" },
      { person: "B", role: "Writer" },
    ],
  },
});

describe("CbzParser", () => {
  it("pages images in natural order and loads each page once, on request", async () => {
    const book = await open(
      writeZip([
        { name: "10.png", data: png(30, 40) },
        { name: "2.png", data: png(20, 10), method: 8 },
        { name: "1.bmp", data: enc.encode("BM not probed") },
        { name: "notes.txt", data: "skip" },
      ]),
    );
    expect(book.sections).toEqual([]);
    expect(book.rendition).toEqual({ layout: "pre-paginated" });
    expect(book.toc!.map((t) => t.href)).toEqual(["1.bmp", "2.png", "10.png"]);
    expect(book.pageList).toEqual(book.toc);
    const fixed = book.fixedDocument as CbzFixedDocument;
    expect(fixed.pageCount).toBe(3);
    expect(await fixed.getPage(0)).toEqual({ index: 0, width: 1000, height: 1414, label: "1.bmp" });
    const image = await fixed.getPageImage(1);
    expect(image).toMatchObject({ pageIndex: 1, width: 20, height: 10, mimeType: "image/png", alt: "2.png" });
    expect(image.src.startsWith("data:image/png;base64,")).toBe(true);
    expect(fixed.getPageImage(1)).not.toBe(fixed.getPageImage(2));
    expect((await fixed.getPages()).map((p) => [p.width, p.height])).toEqual([
      [1000, 1414],
      [20, 10],
      [30, 40],
    ]);
    await expect(fixed.getPage(3)).rejects.toThrow(new RangeError("Invalid CBZ page index 3"));
    await expect(fixed.getPage(0.5)).rejects.toThrow(RangeError);
    expect(book.resolveHref!("10.png")).toEqual({ index: 2 });
    expect(book.resolveHref!("nope")).toBeNull();
    expect(book.splitTOCHref!("2.png")).toEqual([1, null]);
    expect(book.splitTOCHref!("nope")).toEqual(["nope", null]);
    expect(getContentUnits(book).map((u) => [u.id, u.title])).toEqual([
      ["1.bmp", "1.bmp"],
      ["2.png", "2.png"],
      ["10.png", "10.png"],
    ]);
    const cover = await book.getCover!();
    expect(cover?.size).toBe(13);
  });

  it("merges root ComicInfo with the ComicBookInfo comment field by field", async () => {
    const book = await open(
      writeZip(
        [
          { name: "p.png", data: png(1, 1) },
          { name: "ComicInfo.xml", data: comicInfo },
          { name: "sub/ComicInfo.xml", data: "<ComicInfo><Title>Ignored</Title></ComicInfo>" },
        ],
        { comment: enc.encode(comment) },
      ),
    );
    expect(book.metadata).toEqual({
      title: "From comment",
      publisher: "P",
      language: "fr",
      author: [{ name: "W" }],
      belongsTo: { series: { name: "Saga", position: "3", total: "9" } },
    });
    const onlyComment = await open(
      writeZip(
        [
          { name: "p.png", data: png(1, 1) },
          { name: "ComicInfo.xml", data: "<broken" },
        ],
        { comment: enc.encode(comment) },
      ),
    );
    expect(onlyComment.metadata).toEqual({
      title: "From comment",
      publisher: "P",
      author: [{ name: "A (Artist), B (Writer)" }],
    });
  });

  it("fails when a page cannot be read, only when it is requested", async () => {
    const bytes = writeZip([
      { name: "a.png", data: png(1, 1) },
      { name: "b.png", data: png(1, 1) },
    ]);
    const second = 30 + "a.png".length + png(1, 1).length;
    bytes[second + 8] = 12; // the second member's compression method: unreadable
    const book = await open(bytes);
    const fixed = book.fixedDocument as CbzFixedDocument;
    expect((await fixed.getPage(0)).label).toBe("a.png");
    await expect(fixed.getPage(1)).rejects.toMatchObject({
      code: "PARSE_ERROR",
      message: "Failed to load b.png",
      format: "cbz",
    });
  });

  it.each([
    [
      "no images",
      () => open(writeZip([{ name: "a.txt", data: "x" }])),
      "PARSE_ERROR",
      "No image files found in archive",
    ],
    [
      "a URL text",
      () => new CbzParser().parse("x.cbz", { domAdapter: adapter }),
      "UNSUPPORTED_INPUT",
      "CBZ parser cannot parse URL strings; provide a File, Blob, or ArrayBuffer",
    ],
    [
      "no DOM adapter",
      () => new CbzParser().parse(writeZip([{ name: "a.png", data: "x" }]), {}),
      "ADAPTER_REQUIRED",
      "domAdapter is required but was not provided in ParserOptions",
    ],
  ])("fails on %s", async (_name, run, code, message) => {
    await expect(run()).rejects.toMatchObject({ code, message });
  });

  it.each([
    ["a .CBZ path", "books/x.CBZ", true],
    [
      "a named .zip holding images",
      new ArrayBufferBlob(writeZip([{ name: "a.png", data: "x" }]).buffer as ArrayBuffer, "", "source.zip"),
      false,
    ],
    ["a named .cbz holding nothing", new ArrayBufferBlob(new ArrayBuffer(0), "", "a.cbz"), true],
    [
      "an unnamed ZIP holding images",
      new ArrayBufferBlob(writeZip([{ name: "x/a.webp", data: "x" }]).buffer as ArrayBuffer),
      true,
    ],
    ["an unnamed ZIP without images", writeZip([{ name: "a.txt", data: "x" }]), false],
    ["bytes that are no ZIP", new Uint8Array([1, 2, 3, 4, 5]), false],
  ])("canParse %s", async (_name, input, expected) => {
    expect(await new CbzParser().canParse(input)).toBe(expected);
  });
});

describe("registerBuiltInParsers", () => {
  it("registers the built-in parsers with their own priorities and routes inputs to them", async () => {
    const registry = new ParserRegistry();
    registerBuiltInParsers(registry);
    expect(registry.list()).toEqual(builtInParsers.map((p) => p.name));
    const comic = await registry.open(writeZip([{ name: "1.png", data: png(2, 2) }]), { domAdapter: adapter });
    expect(comic.fixedDocument?.format).toBe("cbz");
    const fb2 = `<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><body><section><p>x</p></section></body></FictionBook>`;
    const book = await registry.open(enc.encode(fb2), { domAdapter: adapter });
    expect(book.sections).toHaveLength(1);
    await expect(registry.open(new Uint8Array([1, 2, 3]), { domAdapter: adapter })).rejects.toMatchObject({
      code: "UNSUPPORTED_FORMAT",
    });
  });
});
