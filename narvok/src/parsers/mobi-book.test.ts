// @vitest-environment jsdom
// MOBI 6 books built by the test, opened through the parser entry: sections cut at page breaks, filepos anchors
// and links, the guide and its table of contents, recindex images as URLs, and which inputs the parser takes.
import { describe, expect, it } from "vitest";
import type { BookInput, URLFactory } from "../core/model";
import { ArrayBufferBlob } from "./blob";
import { BrowserDOMAdapter } from "./browser-adapter";
import { createMobiParser, type MobiParser } from "./mobi";
import { ascii, buildPdb, buildRecord0, compressPalmDoc, withTrailingEntries } from "./mobi-fixture";
import { cleanMobi6Markup } from "./mobi6";
import { decodeMobi6TextStream, type Mobi6TextStream } from "./mobi6-text";

const adapter = new BrowserDOMAdapter();

function testUrls() {
  const created: string[] = [];
  const revoked: string[] = [];
  const factory: URLFactory = {
    createURL: (data) => {
      const url = `test:${created.length + 1}:${new TextDecoder().decode(data as Uint8Array)}`;
      created.push(url);
      return url;
    },
    revokeURL: (url) => revoked.push(url),
  };
  return { factory, created, revoked };
}

const pad = (n: number) => String(n).padStart(10, "0");

function mobi6Stream(): { stream: string; tocAt: number; chapterAt: number } {
  const s0 =
    '<html><head><title>Sea &amp; Shore</title><guide><reference type="toc" title="Contents" filepos=AAAAAAAAAA />' +
    "</guide></head><body>" +
    '<p>Cover <img recindex="00001"> and <img recindex=00009></p>';
  const s1 = "<mbp:pagebreak/><p>Contents</p><p><a filepos=BBBBBBBBBB>Chapter one</a></p><br>";
  const s2 = "<mbp:pagebreak/><h2>Chapter one</h2><p>Text &amp; more<p/></body></html>";
  const tocAt = s0.length;
  const chapterAt = s0.length + s1.length + "<mbp:pagebreak/>".length;
  const stream = (s0 + s1 + s2).replace("AAAAAAAAAA", pad(tocAt)).replace("BBBBBBBBBB", pad(chapterAt));
  return { stream, tocAt, chapterAt };
}

function mobi6File(extra: Parameters<typeof buildRecord0>[0] = {}, picture = ascii("IMAGE")): Uint8Array {
  const bytes = ascii(mobi6Stream().stream);
  const texts = [bytes.subarray(0, 100), bytes.subarray(100)].map((part) =>
    withTrailingEntries(compressPalmDoc(part), [ascii("tr")]),
  );
  const record0 = buildRecord0({ numTextRecords: 2, trailingFlags: 0x2, resourceStart: 3, title: "Sea", ...extra });
  return buildPdb([record0, ...texts, picture]);
}

async function openMobi6(picture?: Uint8Array) {
  const urls = testUrls();
  const book = await createMobiParser().parse(mobi6File({}, picture).buffer as ArrayBuffer, {
    domAdapter: adapter,
    urlFactory: urls.factory,
  });
  return { book, urls };
}

describe("MOBI 6 books", () => {
  it("cuts the text at page breaks and builds the guide and the table of contents", async () => {
    const { book } = await openMobi6();
    const { stream, tocAt, chapterAt } = mobi6Stream();
    expect(book.sections.map((s) => [s.id, s.format])).toEqual([
      [0, "html"],
      [1, "html"],
      [2, "html"],
    ]);
    expect(book.sections.reduce((sum, s) => sum + s.size!, 0)).toBe(stream.length);
    expect(book.landmarks).toEqual([{ label: "Contents", type: ["toc"], href: `filepos:${pad(tocAt)}` }]);
    expect(book.toc).toEqual([{ label: "Chapter one", href: `filepos:${pad(chapterAt)}` }]);
    expect(book.metadata?.title).toBe("Sea");
    // The head's title is the book's name, never a paragraph of its first section.
    const first = await book.sections[0]!.getBlocks!();
    expect(first.map((block) => [block.type, block.segments.map((segment) => segment.text).join("")])).toEqual([
      ["paragraph", "Cover  and "],
      ["image", ""],
    ]);
  });

  it("inserts filepos anchors and resolves filepos links to them", async () => {
    const { book } = await openMobi6();
    const { chapterAt } = mobi6Stream();
    const markup = await book.sections[2]!.createDocument!();
    expect(markup).toBe(`<a id="filepos${pad(chapterAt)}"></a><h2>Chapter one</h2><p>Text &amp; more<p></p>`);
    const resolved = book.resolveHref!(`filepos:${pad(chapterAt)}`)!;
    expect(resolved.index).toBe(2);
    const doc = new DOMParser().parseFromString(await book.sections[2]!.load!(), "text/html");
    expect((resolved.anchor!(doc) as Element).nextElementSibling?.textContent).toBe("Chapter one");
    expect(book.splitTOCHref!(`filepos:${chapterAt}`)).toEqual([2, `filepos${chapterAt}`]);
    expect(book.splitTOCHref!("chapter.html")).toEqual([0, null]);
    expect(book.resolveHref!("filepos:99999999")).toBeNull();
    expect(book.resolveHref!("#nothing")).toBeNull();
  });

  // The stream is scanned as text in pieces of 8 KiB: a page break across a piece boundary still cuts the text at
  // its byte offset, with high bytes (0x80-0x9f among them) before it.
  it.each([8180, 8188, 16380])("cuts at a page break that starts at byte %i", async (at) => {
    const head = `<p><a filepos=${pad(at)}>go</a>`;
    const filler = "caf\xe9 \x93q\x94 ".repeat(at).slice(0, at - head.length - 4);
    const stream = `${head}${filler}</p><mbp:pagebreak/><h2>Two</h2><p>end</p>`;
    const bytes = Uint8Array.from(stream, (c) => c.charCodeAt(0));
    const record0 = buildRecord0({ numTextRecords: 1, encoding: 1252 });
    const file = buildPdb([record0, compressPalmDoc(bytes)]);
    const book = await createMobiParser().parse(file.buffer as ArrayBuffer, {
      domAdapter: adapter,
      urlFactory: testUrls().factory,
    });
    expect(book.sections.map((s) => s.size)).toEqual([at, bytes.length - at]);
    expect(await book.sections[0]!.createDocument!()).toContain("caf\u00e9 ");
    expect(await book.sections[1]!.createDocument!()).toBe(`<a id="filepos${pad(at)}"></a><h2>Two</h2><p>end</p>`);
    expect(book.resolveHref!(`filepos:${pad(at)}`)?.index).toBe(1);
  });

  it("replaces recindex images by resource URLs, leaves missing ones, and revokes URLs on destroy", async () => {
    const { book, urls } = await openMobi6();
    const first = await book.sections[0]!.load!();
    expect(first).toContain('<img src="test:1:IMAGE"/>');
    expect(first).toContain('<img recindex="00009"/>');
    expect(first.startsWith('<html><head><meta charset="UTF-8"></head><body>')).toBe(true);
    expect(await book.sections[1]!.load!()).toContain(`<a href="filepos:${pad(mobi6Stream().chapterAt)}">`);
    const blocks = await book.sections[2]!.getBlocks!();
    expect(JSON.stringify(blocks)).toContain("Chapter one");
    book.destroy!();
    expect(urls.revoked).toEqual(urls.created);
  });

  it("shows our small picture for one whose header declares more pixels than the bound", async () => {
    const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
    const huge = new Uint8Array([
      0x89,
      ...ascii("PNG\r\n\x1a\n"),
      0,
      0,
      0,
      13,
      ...ascii("IHDR"),
      ...be32(23000),
      ...be32(23000),
      8,
      0,
      0,
      0,
      0,
    ]);
    const { book } = await openMobi6(huge);
    const first = await book.sections[0]!.load!();
    expect(first).toMatch(/<img src="test:1:<svg [^"]*/);
    book.destroy!();
  });

  it.each([
    ["http://example.com/", true],
    ["mailto:a@b", true],
    ["filepos:12", false],
    ["blob:abc", false],
    ["chapter.html", false],
  ])("treats %s as external: %s", async (href, external) => {
    const { book } = await openMobi6();
    expect(book.isExternal!(href)).toBe(external);
  });

  it.each([
    ['<!DOCTYPE html><HTML><body class="x"><p/>x</body></HTML>', "<p></p>x"],
    ["<img recindex='3' filepos=12><br></br><hr/>", '<img recindex="3" filepos="12"/><br/><hr/>'],
    ['<a filepos="5"/><span/><div id=a/>', '<a filepos="5"></a><span></span><div id=a></div>'],
    // A head's titles leave with its tags; a title in the body, or one never closed, is left as it stands.
    [
      "<HEAD><meta name=a><Title>Sea</title ><title lang=en>Shore</title><guide></guide></HEAD><p>Sea</p>",
      "<meta name=a/><guide></guide><p>Sea</p>",
    ],
    ["<head><title>A</title><body><title>B</title><p>c</p>", "<title>B</title><p>c</p>"],
    ["<head><title>A <p>b</p>", "<title>A <p>b</p>"],
    ["<head></head><head><title>A</title></head><p>b</p>", "<p>b</p>"],
  ])("cleans %s", (input, output) => {
    expect(cleanMobi6Markup(input)).toBe(output);
  });

  it("finds the titles of a hundred thousand heads in one pass over the section", () => {
    const heads = "<head><meta></head>".repeat(100_000);
    expect(cleanMobi6Markup(`${heads}<head><title>A</title></head><p>b</p>`)).toBe(
      `${"<meta/>".repeat(100_000)}<p>b</p>`,
    );
  });
});

describe("the MOBI parser entry", () => {
  const unreadable = (name?: string) =>
    ({
      ...(name ? { name } : {}),
      size: 100,
      slice() {
        throw new Error("must not be read");
      },
      arrayBuffer() {
        throw new Error("must not be read");
      },
    }) as unknown as BookInput;

  it.each([
    ["a path ending .mobi", "/books/Sea.mobi" as BookInput, true],
    ["a named input ending .AZW3, unread", unreadable("Sea.AZW3"), true],
    ["a named MOBI file ending .bin", new File([mobi6File().slice().buffer as ArrayBuffer], "book.bin"), false],
    ["unnamed MOBI bytes", mobi6File().buffer as BookInput, true],
    ["an unnamed MOBI blob", new ArrayBufferBlob(mobi6File().slice().buffer as ArrayBuffer) as BookInput, true],
    [
      "unnamed other bytes",
      ascii("PK\u0003\u0004 not a book at all, long enough to pass sixty-eight bytes.").buffer as BookInput,
      false,
    ],
    ["an unreadable unnamed blob", unreadable(), false],
  ])("canParse: %s", async (_name, input, expected) => {
    expect(await createMobiParser().canParse(input)).toBe(expected);
  });

  it.each([
    ["no adapters", mobi6File().buffer, {}, "ADAPTER_REQUIRED"],
    ["a path", "Sea.mobi", { domAdapter: adapter, urlFactory: testUrls().factory }, "UNSUPPORTED_INPUT"],
    ["a number", 42, { domAdapter: adapter, urlFactory: testUrls().factory }, "UNSUPPORTED_INPUT"],
    [
      "a KF8 book without its indexes",
      mobi6File({ version: 8 }).buffer,
      { domAdapter: adapter, urlFactory: testUrls().factory },
      "CORRUPTED_FILE",
    ],
  ])("parse refuses %s", async (_name, input, options, code) => {
    await expect(createMobiParser().parse(input as BookInput, options)).rejects.toMatchObject({ code });
  });
});

describe("a MOBI 6 text stream decompressed ahead", () => {
  const sectionTexts = async (book: Awaited<ReturnType<MobiParser["parse"]>>) =>
    Promise.all(book.sections.map((section) => section.createDocument!()));
  const parseWith = (file: Uint8Array, mobiTextStream?: Promise<Mobi6TextStream | undefined>) =>
    createMobiParser().parse(file.slice().buffer as ArrayBuffer, {
      domAdapter: adapter,
      urlFactory: testUrls().factory,
      ...(mobiTextStream ? { mobiTextStream } : {}),
    });

  it("is the stream the parser reads, and the book opened from it is the same book", async () => {
    const file = mobi6File();
    const ahead = await decodeMobi6TextStream(new ArrayBufferBlob(file.slice().buffer as ArrayBuffer));
    expect(ahead).toMatchObject({ startRecord: 0, textRecords: 2 });
    expect(new TextDecoder().decode(ahead!.stream)).toBe(mobi6Stream().stream);
    const plain = await parseWith(file);
    const fromAhead = await parseWith(file, Promise.resolve(ahead));
    expect(await sectionTexts(fromAhead)).toEqual(await sectionTexts(plain));
    expect(fromAhead.toc).toEqual(plain.toc);
    expect(fromAhead.sections.map((s) => s.size)).toEqual(plain.sections.map((s) => s.size));
    // The stream given is the one read: the parser does not decompress the text again.
    const given = { startRecord: 0, textRecords: 2, stream: ascii("<p>given</p>") };
    expect(await sectionTexts(await parseWith(file, Promise.resolve(given)))).toEqual(["<p>given</p>"]);
  });

  // Only a stream of the part the parser opens is taken: a stream of other records, a failed decode or none at all
  // leaves the parser to decompress the file's own text.
  it.each([
    ["of another record count", { startRecord: 0, textRecords: 3 }],
    ["of another part", { startRecord: 5, textRecords: 2 }],
  ])("a stream %s is ignored", async (_name, numbers) => {
    const file = mobi6File();
    const foreign = { ...numbers, stream: ascii("<p>another book</p>") };
    const book = await parseWith(file, Promise.resolve(foreign));
    expect((await sectionTexts(book)).join("")).toContain("Chapter one");
  });

  it.each([
    ["a rejected decode", () => Promise.reject(new Error("worker gone"))],
    ["no stream", () => Promise.resolve(undefined)],
  ])("%s leaves the parser to decompress the text", async (_name, ahead) => {
    const book = await parseWith(mobi6File(), ahead());
    expect((await sectionTexts(book)).join("")).toContain("Chapter one");
  });

  it.each([
    ["a KF8 book", mobi6File({ version: 8 })],
    ["a damaged file", ascii("BOOKMOBI but nothing else")],
  ])("gives nothing for %s", async (_name, file) => {
    expect(await decodeMobi6TextStream(new ArrayBufferBlob(file.slice().buffer as ArrayBuffer))).toBeUndefined();
  });
});
