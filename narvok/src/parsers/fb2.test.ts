// @vitest-environment jsdom
// The FB2 and FBZ parser over books written by the test.
import { describe, expect, it, vi } from "vitest";
import { extractBlocks } from "../core/blocks";
import { ParserRegistry } from "../core/registry";
import { resolveSectionIndex } from "../core/units";
import { BrowserDOMAdapter } from "./browser-adapter";
import { MAX_FB2_DOCUMENT_BYTES, MAX_FB2_IMAGE_BYTES, MAX_FB2_TEXT_CHARS } from "../core/limits";
import { ArrayBufferBlob } from "./blob";
import { createFb2Parser, decodeFb2Bytes, Fb2Parser } from "./fb2";
import { takeBinaries } from "./fb2-pieces";
import { pngHeader as pngOfSize } from "./image-fixture";
import { understatedZip, writeZip } from "./zip-fixture";

const enc = new TextEncoder();
const pngHeader = new Uint8Array([
  0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 0, 1, 0, 0, 0, 0, 0x80,
]);
const pngBase64 = btoa(String.fromCharCode(...pngHeader));

function fb2(body: string, extra = "", description = ""): string {
  return `<?xml version="1.0" encoding="UTF-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
  <description>${description}</description>
  ${body}
  ${extra}
</FictionBook>`;
}

const DESCRIPTION = `<title-info>
    <genre>sf</genre><genre> adventure </genre>
    <author><first-name>Ivan</first-name><middle-name>P.</middle-name><last-name>Petrov</last-name></author>
    <author><nickname>Ghost</nickname><first-name>Anna</first-name><last-name>K</last-name></author>
    <translator><last-name>Only</last-name></translator>
    <book-title> The  Book </book-title>
    <annotation><p>About <emphasis>it</emphasis></p></annotation>
    <date value="2001-02-03">2001</date>
    <coverpage><image l:href="#cover.png"/></coverpage>
    <lang>en</lang>
  </title-info>
  <document-info><id>doc-1</id><date>2020</date></document-info>
  <publish-info><publisher>House</publisher></publish-info>`;

const BOOK = fb2(
  `<body>
    <title><p>Book title</p></title>
    <section id="s1"><title><p>Chapter <strong>One</strong></p></title>
      <p>Text <emphasis>em</emphasis> more<a l:href="#n1" type="note">1</a></p>
      <image l:href="#cover.png"/>
      <poem><stanza><v>line</v></stanza></poem>
      <table><tr align="center"><td colspan="2">cell</td></tr></table>
    </section>
    <section><p id="deep">No title &amp; &lt;here&gt;</p><empty-line/><unknown>dropped</unknown></section>
  </body>
  <body name="notes"><title><p>Notes</p></title><section id="n1"><p>The note</p></section></body>
  <body name="comments"><section id="c1"><p>Comment</p></section></body>`,
  `<binary id="cover.png" content-type="image/png">${pngBase64}</binary>`,
  DESCRIPTION,
);

const adapter = new BrowserDOMAdapter();
const open = (input: Parameters<Fb2Parser["parse"]>[0]) => new Fb2Parser().parse(input, { domAdapter: adapter });

describe("Fb2Parser.parse", () => {
  it("names a chapter without a title in the words the caller gives", async () => {
    const book = await new Fb2Parser().parse(enc.encode(BOOK), {
      domAdapter: adapter,
      untitledSectionLabel: (n) => `第${n}章`,
    });
    expect(book.toc?.map((item) => item.label)).toEqual(["Book title", "Chapter One", "第3章", "Notes", "Notes 2"]);
  });

  it("numbers only the chapters that hold text and takes a bold first paragraph as a heading", async () => {
    const book = await new Fb2Parser().parse(
      enc.encode(
        fb2(
          `<body>
            <section><image l:href="#cover.png"/></section>
            <section><p><strong>第一章 开端</strong></p><p>正文。</p></section>
            <section><p>没有标题的一章。</p></section>
            <section><p><strong>加粗的一句</strong>后面还有正文，这不是标题。</p></section>
          </body>`,
          `<binary id="cover.png" content-type="image/png">${pngBase64}</binary>`,
        ),
      ),
      { domAdapter: adapter, untitledSectionLabel: (n) => `第${n}章` },
    );
    expect(book.toc).toEqual([
      { label: "第一章 开端", href: "1" },
      { label: "第2章", href: "2" },
      { label: "第3章", href: "3" },
    ]);
    // The cover page stays the book's first section, only without a number.
    expect(book.sections).toHaveLength(4);
  });

  it("cuts the main body into sections and every further body into one non-linear section", async () => {
    const book = await open(enc.encode(BOOK));
    expect(book.toc).toEqual([
      { label: "Book title", href: "0" },
      { label: "Chapter One", href: "1" },
      { label: "Section 3", href: "2" },
      { label: "Notes", href: "3" },
      { label: "Notes 2", href: "4" },
    ]);
    expect(book.sections.map((s) => [s.id, s.linear, s.format])).toEqual([
      [0, undefined, "xhtml"],
      [1, undefined, "xhtml"],
      [2, undefined, "xhtml"],
      [3, "no", "xhtml"],
      [4, "no", "xhtml"],
    ]);
    const xhtml = await book.sections[1]!.load!();
    expect(
      xhtml.startsWith(
        '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head></head><body>',
      ),
    ).toBe(true);
    // The size counts the text markup: the inline picture is bounded with the book's images.
    const picture = `src="data:image/png;base64,${pngBase64}"`;
    expect(book.sections[1]!.size).toBe(enc.encode(xhtml).length - picture.length);
    expect(xhtml).toContain(
      '<p class="p">Text <em class="emphasis">em</em> more<a class="a" href="#n1" type="noteref">1</a></p>',
    );
    expect(xhtml).toContain(
      `<img class="image" src="data:image/png;base64,${pngBase64}" alt="" title="" width="256" height="128">`,
    );
    expect(xhtml).toContain('<tr class="tr" align="center"><td class="td" colspan="2">cell</td></tr>');
    expect(await book.sections[2]!.load!()).toContain(
      '<p id="deep" class="p">No title &amp; &lt;here&gt;</p><br class="empty-line"></br>',
    );
    expect(await book.sections[2]!.load!()).not.toContain("dropped");
    expect(await book.sections[3]!.load!()).toContain('<body class="notesBodyType">');
  });

  it("gives markup documents that block extraction reads, with the note link marked", async () => {
    const book = await open(enc.encode(BOOK));
    const doc = await book.sections[1]!.getDocument!();
    const blocks = extractBlocks(doc!.nodes);
    expect(blocks.map((b) => b.type)).toEqual(["chapter", "paragraph", "image", "blockquote", "table"]);
    const link = blocks[1]!.segments.find((s) => s.text === "1");
    expect(link?.source.attrs?.["data-narvok-role"]).toBe("noteref");
  });

  it("resolves links by section number and element id", async () => {
    const book = await open(enc.encode(BOOK));
    expect(book.resolveHref!("2")).toEqual({ index: 2 });
    expect(book.resolveHref!("#n1")).toMatchObject({ index: 3 });
    expect(book.resolveHref!("#deep")).toMatchObject({ index: 2 });
    expect(book.resolveHref!("#s1")?.index).toBe(1);
    expect(book.resolveHref!("#c1")?.index).toBe(4);
    expect(book.resolveHref!("#missing")).toBeNull();
    expect(book.resolveHref!("x")).toBeNull();
    expect(book.splitTOCHref!("3#n1")).toEqual(["3", "n1"]);
    expect(book.splitTOCHref!("#n1")).toEqual(["", "n1"]);
    expect(resolveSectionIndex(book, "#n1")).toBe(3);
  });

  it("reads metadata and the cover", async () => {
    const book = await open(enc.encode(BOOK));
    expect(book.metadata).toEqual({
      title: "The Book",
      language: "en",
      author: [{ name: "Ivan P. Petrov", sortAs: "Petrov, Ivan P." }, { name: "Ghost" }],
      translator: [{ name: "Only", sortAs: "Only" }],
      subject: ["sf", "adventure"],
      published: "2001-02-03",
      description: '<p class="p">About <em class="emphasis">it</em></p>',
      identifier: "doc-1",
      modified: "2020",
      publisher: "House",
    });
    const cover = await book.getCover!();
    expect(cover?.type).toBe("image/png");
    expect(new Uint8Array(await cover!.arrayBuffer())).toEqual(pngHeader);
    const noCover = await open(enc.encode(fb2("<body><section><p>x</p></section></body>")));
    expect(await noCover.getCover!()).toBeNull();
  });

  it("never fetches a cover that names an outside address", async () => {
    const outside = fb2(
      "<body><section><p>x</p></section></body>",
      "",
      `<title-info><coverpage><image l:href="https://tracker.example/c.png"/></coverpage></title-info>`,
    );
    expect(await (await open(enc.encode(outside))).getCover!()).toBeNull();
  });

  it("opens an FBZ archive whose member has an upper-case suffix", async () => {
    const zip = writeZip([
      { name: "readme.txt", data: "x" },
      { name: "BOOK.FB2", data: fb2("<body><section><title><p>Zipped</p></title></section></body>"), method: 8 },
    ]);
    const book = await open(new ArrayBufferBlob(zip.buffer as ArrayBuffer, "", "book.fbz"));
    expect(book.toc?.[0]?.label).toBe("Zipped");
  });

  it("decodes a book by the encoding its declaration names", async () => {
    const head = enc.encode(
      `<?xml version="1.0" encoding="windows-1251"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><body><section><p>`,
    );
    const privet = new Uint8Array([0xcf, 0xf0, 0xe8, 0xe2, 0xe5, 0xf2]);
    const tail = enc.encode("</p></section></body></FictionBook>");
    const bytes = new Uint8Array([...head, ...privet, ...tail]);
    const book = await open(bytes);
    expect(await book.sections[0]!.load!()).toContain("Привет");
    expect(decodeFb2Bytes(enc.encode(`<?xml version="1.0" encoding="no-such"?>é`))).toContain("é");
  });

  it("opens a book with a nested-entity internal subset without expanding it", async () => {
    // The parser strips the subset itself, so no adapter (this one records what it is given) ever sees it.
    class RecordingAdapter extends BrowserDOMAdapter {
      readonly seen: string[] = [];
      override parseXML(markup: string) {
        this.seen.push(markup);
        return super.parseXML(markup);
      }
      override parseHTML(markup: string, mediaType?: string) {
        this.seen.push(markup);
        return super.parseHTML(markup, mediaType);
      }
    }
    const recording = new RecordingAdapter();
    const laughs = `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE FictionBook [
  <!ENTITY a "ha">
  <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">
  <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;">
  <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;">
]>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">
  <description><title-info><book-title>&d;</book-title></title-info></description>
  <body><section><p>Laugh: &d; &amp; done</p></section></body>
</FictionBook>`;
    const book = await new Fb2Parser().parse(enc.encode(laughs), { domAdapter: recording });
    const section = await book.sections[0]!.load!();
    expect(section).toContain("Laugh: &amp;d; &amp; done");
    expect(section).not.toContain("ha");
    expect(book.metadata?.title).toBe("&d;");
    expect(recording.seen.length).toBeGreaterThan(0);
    for (const text of recording.seen) expect(text).not.toContain("<!ENTITY");
  });

  it.each([
    [
      "no DOM adapter",
      () => new Fb2Parser().parse(enc.encode(BOOK), {}),
      "ADAPTER_REQUIRED",
      "domAdapter is required but was not provided in ParserOptions",
    ],
    [
      "a URL text",
      () => open("http://x/book.fb2"),
      "UNSUPPORTED_INPUT",
      "FB2 parser cannot parse URL strings; provide a File, Blob, or ArrayBuffer",
    ],
    ["malformed XML", () => open(enc.encode("<FictionBook><body>")), "ADAPTER_PARSE_ERROR", undefined],
    [
      "a ZIP without FB2",
      () => open(writeZip([{ name: "a.txt", data: "x" }])),
      "PARSE_ERROR",
      "No .fb2 file found in archive",
    ],
  ])("fails on %s", async (_name, run, code, message) => {
    const failure = run();
    await expect(failure).rejects.toMatchObject({ code });
    if (message) await expect(failure).rejects.toMatchObject({ message });
  });
});

/** A zipped FB2 whose one section is `bytes` of repeated text, its member's headers declaring 2 KB. */
function understatedFbz(bytes: number): Uint8Array {
  const [head, tail] = fb2("<body><section><p>@</p></section></body>").split("@");
  return understatedZip("book.fb2", head!, "The same sentence once more. ", bytes, tail!);
}

const memory = () =>
  (
    globalThis as unknown as { process: { memoryUsage(): { arrayBuffers: number; heapUsed: number } } }
  ).process.memoryUsage();

describe("the FB2 document bound", () => {
  it.each([
    ["a decompression stream", false],
    ["fflate", true],
  ])(
    "refuses a zipped document that inflates past it, counted as it inflates, whatever the headers say (%s)",
    async (_name, withoutStream) => {
      if (withoutStream) vi.stubGlobal("DecompressionStream", undefined);
      try {
        const fbz = understatedFbz(2 * MAX_FB2_DOCUMENT_BYTES);
        expect(fbz.length).toBeLessThan(2 * 1024 * 1024);
        const before = memory();
        await expect(open(new ArrayBufferBlob(fbz.buffer as ArrayBuffer, "", "bomb.fbz"))).rejects.toMatchObject({
          code: "LIMIT_EXCEEDED",
        });
        const after = memory();
        const grown = after.arrayBuffers + after.heapUsed - before.arrayBuffers - before.heapUsed;
        // Chunks up to the bound are held until it is passed, no more: far below the bomb's size.
        expect(grown).toBeLessThan(MAX_FB2_DOCUMENT_BYTES + 40 * 1024 * 1024);
      } finally {
        vi.unstubAllGlobals();
      }
    },
    60_000,
  );

  it("admits a zipped document below it and refuses a plain one above it unread", async () => {
    const book = await open(new ArrayBufferBlob(understatedFbz(64 * 1024).buffer as ArrayBuffer, "", "ok.fbz"));
    expect(book.sections).toHaveLength(1);
    const big = {
      size: MAX_FB2_DOCUMENT_BYTES + 1,
      slice: (start = 0, end = 0) => new ArrayBufferBlob(new ArrayBuffer(Math.max(0, Math.min(end, 64) - start))),
      arrayBuffer: vi.fn(),
    };
    await expect(open(big as unknown as ArrayBufferBlob)).rejects.toMatchObject({ code: "LIMIT_EXCEEDED" });
    expect(big.arrayBuffer).not.toHaveBeenCalled();
  });
});

describe("Fb2Parser.canParse", () => {
  const parser = new Fb2Parser();
  const named = (name: string, data: Uint8Array) => new ArrayBufferBlob(data.buffer as ArrayBuffer, "", name);

  it.each([
    ["a path ending .FB2.ZIP", "C:/Books/x.FB2.ZIP", true],
    ["a path ending .epub", "x.epub", false],
    ["a named .fbz file", named("book.fbz", new Uint8Array()), true],
    ["a named .txt file holding FB2", named("book.txt", enc.encode(BOOK)), false],
    ["plain bytes holding FB2", enc.encode(BOOK), true],
    ["plain bytes of a ZIP with an .fb2 member", writeZip([{ name: "in/b.fb2", data: BOOK }]), true],
    ["plain bytes of a ZIP without one", writeZip([{ name: "b.xml", data: BOOK, method: 8 }]), false],
    ["random bytes", new Uint8Array([1, 2, 3]), false],
  ])("%s", async (_name, input, expected) => {
    expect(await parser.canParse(input)).toBe(expected);
  });

  it("is found by the registry", async () => {
    const registry = new ParserRegistry();
    registry.register("fb2", createFb2Parser);
    const book = await registry.open(enc.encode(BOOK), { domAdapter: adapter });
    expect(book.sections).toHaveLength(5);
  });
});

describe("FB2 sections past a bound", () => {
  it("open an illustrated book whose pictures pass the text bound, its sections sized by their text", async () => {
    const picture = pngBase64 + "A".repeat(4 * 1024 * 1024);
    const binaries = Array.from(
      { length: 10 },
      (_, i) => `<binary id="i${i}.png" content-type="image/png">${picture}</binary>`,
    ).join("");
    const body = Array.from(
      { length: 10 },
      (_, i) => `<section><p>Picture ${i}</p><image l:href="#i${i}.png"/></section>`,
    ).join("");
    const book = await open(enc.encode(fb2(`<body>${body}</body>`, binaries)));
    expect(book.sections).toHaveLength(10);
    expect(book.sections[3]!.size).toBeLessThan(1024);
    expect(await book.sections[3]!.load!()).toContain(`src="data:image/png;base64,${picture}"`);
  }, 60_000);
});

describe("the FB2 text and image bounds", () => {
  const image = (id: string, length: number) =>
    `<binary id="${id}" content-type="image/jpeg">${"A".repeat(length)}</binary>`;

  it.each([
    ["text under its bound beside images under theirs", MAX_FB2_TEXT_CHARS - 4096, MAX_FB2_IMAGE_BYTES / 2, undefined],
    ["images past their bound", 1024, MAX_FB2_IMAGE_BYTES / 2 + 1, "fb2-images"],
    ["text past its bound", MAX_FB2_TEXT_CHARS + 1, 1024, "fb2-text"],
  ])("are measured apart: %s", (_name, textLength, imageLength, limit) => {
    const document = `<FictionBook><body><p>${"t".repeat(textLength)}</p></body>${image("a", imageLength)}${image("b", imageLength)}</FictionBook>`;
    if (!limit) {
      const { text, binaries } = takeBinaries(document);
      expect(text.length).toBe(textLength + "<FictionBook><body><p></p></body></FictionBook>".length);
      expect(binaries.get("b")).toMatchObject({ contentType: "image/jpeg" });
      expect(binaries.get("b")!.data.length).toBe(imageLength);
      return;
    }
    expect(() => takeBinaries(document)).toThrow(expect.objectContaining({ code: "LIMIT_EXCEEDED", limit }));
  });

  it("take prefixed and empty images, and leave a document of unclosed image tags to the XML parser in one pass", () => {
    const { text, binaries } = takeBinaries(
      `<FictionBook><body/><fb:binary id="a&amp;b" content-type='image/gif'>R0lG</fb:binary><binary id="e"/></FictionBook>`,
    );
    expect(text).toBe("<FictionBook><body/></FictionBook>");
    expect(binaries.get("a&b")).toEqual({ contentType: "image/gif", data: "R0lG" });
    expect(binaries.get("e")).toEqual({ contentType: "", data: "" });
    const unclosed = `<FictionBook>${'<binary id="x">AAAA'.repeat(200_000)}`;
    expect(takeBinaries(unclosed).text).toBe(unclosed);
  });
});

describe("FB2 pictures past the pixel bound", () => {
  it("are ours however they are given: a data URL in a link, a binary of any declared type", async () => {
    const huge = btoa(String.fromCharCode(...pngOfSize(23000, 23000)));
    const body =
      `<body><section><p>Pictures</p><image l:href="DATA:image/png;base64,${huge}"/>` +
      `<image l:href="#octets"/><image l:href="#text"/><image l:href="#small"/></section></body>`;
    const binaries =
      `<binary id="octets" content-type="application/octet-stream">${huge}</binary>` +
      `<binary id="text" content-type="text/plain">${huge}</binary>` +
      `<binary id="small" content-type="application/octet-stream">${pngBase64}</binary>`;
    const book = await open(enc.encode(fb2(body, binaries)));
    const markup = await book.sections[0]!.load!();
    expect(markup).not.toContain(huge.slice(0, 40));
    expect(markup.match(/src="data:image\/svg\+xml;charset=utf-8,/g)).toHaveLength(3);
    expect(markup).toContain(`src="data:application/octet-stream;base64,${pngBase64}"`);
  });
});
