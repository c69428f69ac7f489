// Content units, href resolution and unit text over small synthetic books.
import { describe, expect, it } from "vitest";
import { createMarkupDocument } from "./markup";
import type { Block, Book, Section, TextSegment } from "./model";
import {
  createSectionLookup,
  flattenTOC,
  foldWhiteSpace,
  foldWhiteSpaceWithOffsets,
  getContentUnit,
  getContentUnitCount,
  getContentUnits,
  getUnitBlocks,
  getUnitContent,
  getUnitText,
  normalizeHrefPath,
  resolveSectionIndex,
} from "./units";

const seg = (text: string, nodeType = "text"): TextSegment => ({ text, style: {}, source: { nodeType } });
const block = (id: string, type: Block["type"], segments: TextSegment[], extra: Partial<Block> = {}): Block => ({
  id,
  type,
  style: {},
  blockGapBefore: 0,
  blockGapAfter: 0,
  segments,
  ...extra,
});

describe("href resolution", () => {
  const book: Book = { sections: [{ id: "Text/ch01.xhtml" }, { id: "OEBPS/Text/ch02.xhtml" }, { id: 7 }] };

  it.each([
    ["../Text/ch01.xhtml#p3", 0],
    ["/Text/ch01.xhtml", 0],
    ["./Text/./ch01.xhtml", 0],
    ["OEBPS\\Text\\ch01.xhtml", -1],
    ["Text/ch02.xhtml", 1],
    ["ch02.xhtml#x", 1],
    ["#only-fragment", -1],
    ["", -1],
    ["missing.xhtml", -1],
  ])("%s resolves to %i", (href, expected) => {
    expect(resolveSectionIndex(book, href)).toBe(expected);
  });

  it("asks the book's resolveHref, then splitTOCHref by id, before paths", () => {
    const custom: Book = {
      sections: [{ id: "a" }, { id: 7 }, { id: "dir/c.html" }],
      resolveHref: (href) => (href === "filepos:10" ? { index: 2 } : href === "neg" ? { index: -1 } : null),
      splitTOCHref: (href) => (href.startsWith("n:") ? [Number(href.slice(2)), null] : [href, null]),
    };
    expect(resolveSectionIndex(custom, "filepos:10")).toBe(2);
    expect(resolveSectionIndex(custom, "n:7")).toBe(1);
    expect(resolveSectionIndex(custom, "c.html")).toBe(2);
    expect(resolveSectionIndex(custom, "neg")).toBe(-1);
  });

  it("normalises paths and lets a later duplicate replace the earlier lookup entry", () => {
    expect(normalizeHrefPath(" //a\\b/../c/./d.xhtml#f ")).toBe("a/c/d.xhtml");
    const lookup = createSectionLookup({ sections: [{ id: "x.html" }, { id: "./x.html" }] });
    expect(lookup.byPath.get("x.html")).toBe(1);
  });
});

describe("content units", () => {
  it("titles a section from its first table-of-contents entry in depth-first order", () => {
    const book: Book = {
      sections: [{ id: "a.html", size: 10, linear: "yes", format: "xhtml" }, { id: "b.html" }, { id: "c.html" }],
      toc: [
        { label: "Part", href: "a.html", subitems: [{ label: "Inner B", href: "b.html#x" }] },
        { label: "Second B", href: "b.html" },
        { label: "Nowhere", href: "zzz.html" },
      ],
    };
    expect(flattenTOC(book.toc).map((t) => t.label)).toEqual(["Part", "Inner B", "Second B", "Nowhere"]);
    const units = getContentUnits(book);
    expect(units.map((u) => [u.id, u.title, u.href])).toEqual([
      ["a.html", "Part", "a.html"],
      ["b.html", "Inner B", "b.html#x"],
      ["c.html", undefined, undefined],
    ]);
    expect(units[0]).toMatchObject({ kind: "section", sectionIndex: 0, size: 10, linear: "yes", format: "xhtml" });
  });

  it("makes page units for a fixed document, titled from toc, page list or page number", () => {
    const plain: Book = { sections: [], fixedDocument: { kind: "fixed-document", format: "cbz", pageCount: 3 } };
    expect(getContentUnits(plain).map((u) => [u.id, u.title, u.pageIndex])).toEqual([
      ["cbz:page:0", "Page 1", 0],
      ["cbz:page:1", "Page 2", 1],
      ["cbz:page:2", "Page 3", 2],
    ]);

    const labelled: Book = {
      sections: [],
      fixedDocument: { kind: "fixed-document", format: "pdf", pageCount: 3 },
      pageList: [
        { label: "i", href: "pdf:page:0" },
        { label: "ii", href: "pdf:page:1" },
      ],
      toc: [
        { label: "Chapter", href: "pdf:page:1" },
        { label: "Out of range", href: "pdf:page:9" },
      ],
      splitTOCHref: (href) => [Number(href.split(":")[2]), null],
    };
    expect(getContentUnits(labelled).map((u) => [u.id, u.title])).toEqual([
      ["pdf:page:0", "i"],
      ["pdf:page:1", "Chapter"],
      ["pdf:page:2", "Page 3"],
    ]);
  });

  it("caches units per book until its sections or toc list is replaced", () => {
    const book: Book = { sections: [{ id: "a" }] };
    const first = getContentUnits(book);
    expect(getContentUnits(book)).toBe(first);
    book.sections = [{ id: "a" }, { id: "b" }];
    expect(getContentUnits(book)).toHaveLength(2);
    book.toc = [{ label: "B", href: "b" }];
    expect(getContentUnits(book)[1]!.title).toBe("B");
  });

  it("counts and clamps unit indexes, and has no units for an empty book", () => {
    const book: Book = { sections: [{ id: "a" }, { id: "b" }] };
    expect(getContentUnitCount(book)).toBe(2);
    expect(getContentUnit(book, 7.9)?.id).toBe("b");
    expect(getContentUnit(book, -3)?.id).toBe("a");
    expect(getContentUnit(book, 1.5)?.id).toBe("b");
    const empty: Book = { sections: [] };
    expect(getContentUnitCount(empty)).toBe(0);
    expect(getContentUnits(empty)).toEqual([]);
    expect(getContentUnit(empty, 0)).toBeUndefined();
  });
});

describe("unit text", () => {
  const table: Block = block("t", "table", [], {
    table: {
      columnCount: 2,
      rowIndex: 0,
      rowCount: 1,
      rows: [
        {
          cells: [
            { text: "A1", header: false },
            { text: "B1", header: false },
          ],
        },
      ],
    },
  });
  const sections: Section[] = [
    {
      id: "blocks",
      getBlocks: async () => [
        block("p1", "paragraph", [seg("Hello\u00a0\u3000 "), seg("\uFFFC", "img"), seg("world")]),
        block("img", "image", [], {
          image: { src: "x", originalSrc: "x", title: "Figure", isCover: false, style: {} },
        }),
        block("empty", "paragraph", [seg("   ")]),
        table,
      ],
      // Never reached: blocks win.
      loadText: async () => "ignored",
    },
    { id: "segments", getSegments: async () => [seg("one "), seg("\uFFFC", "img"), seg(" two")] },
    { id: "nulldoc", getDocument: async () => null, loadText: async () => "  from\n\ttext  " },
    { id: "picture", format: "image", load: async () => "<img alt='never'/>" },
    {
      // Markup alone, as a first piece of an FB2 chapter offers it: the blocks the renderer shows, each apart.
      id: "document",
      getDocument: async () =>
        createMarkupDocument([
          { type: "style", children: [{ type: "text", text: "p{}" }] },
          { type: "h2", children: [{ type: "text", text: "Harbour Lights" }] },
          {
            type: "p",
            children: [
              { type: "text", text: "The boat " },
              { type: "em", children: [{ type: "text", text: "came" }] },
              { type: "text", text: " in." },
            ],
          },
        ]),
      loadText: async () => "ignored",
    },
    {
      id: "markup",
      load: async () => "<style>p{}</style><p>a&amp;lt;b</p><script>alert(1)</script><p>c&nbsp;d &quot;e&#39;</p>",
    },
  ];
  const book: Book = { sections };

  it.each([
    [0, "Hello world Figure A1 B1"],
    [1, "one two"],
    [2, "from text"],
    [3, ""],
    [4, "Harbour Lights The boat came in."],
    [5, `a&lt;b c d "e'`],
  ])("section %i", async (index, expected) => {
    expect(await getUnitText(book, index)).toBe(expected);
  });

  it("gives unit blocks with their texts and drops empty ones", async () => {
    expect((await getUnitBlocks(book, 0)).map((b) => [b.id, b.type, b.text])).toEqual([
      ["p1", "paragraph", "Hello world"],
      ["img", "image", "Figure"],
      ["t", "table", "A1 B1"],
    ]);
    expect((await getUnitBlocks(book, 1)).map((b) => [b.id, b.type])).toEqual([["segments-body", "container"]]);
    expect((await getUnitBlocks(book, 2)).map((b) => [b.id, b.type, b.text])).toEqual([
      ["nulldoc-body", "paragraph", "from text"],
    ]);
    expect(await getUnitBlocks(book, 3)).toEqual([]);
  });

  it("folds exactly the white space of \\s, wherever it stands, and maps the folded text back", () => {
    // The folds take shortcuts (a trim alone, a unit-by-unit space test); each must agree with the plain rule.
    const plain = (text: string) => text.replace(/[\s\u00a0\u3000\ufeff]+/gu, " ").trim();
    const wrong: string[] = [];
    for (let unit = 0; unit <= 0xffff; unit++) {
      const c = String.fromCharCode(unit);
      for (const text of [`a${c}b`, `${c}a ${c}b${c}`, `a ${c}`, `a${c} b`, `${c}${c}`]) {
        const mapped = foldWhiteSpaceWithOffsets(text);
        if (foldWhiteSpace(text) !== plain(text) || mapped.text !== plain(text)) wrong.push(text);
      }
    }
    expect(wrong).toEqual([]);
    const raw = "\n  Call me\u00a0\u00a0 Ishmael. \tSome  years ";
    const mapped = foldWhiteSpaceWithOffsets(raw);
    expect(mapped.text).toBe("Call me Ishmael. Some years");
    expect([...mapped.text].map((_, i) => raw[mapped.offsets[i]!]).join("")).toBe("Call me\u00a0Ishmael. Some years");
  });

  it("says which block texts are plain ASCII, whose case folds in one call", async () => {
    const texts = [" Plain text, one space apart. ", "two  spaces", "a\ttab", "café", "İstanbul", "line\nbreak"];
    const book: Book = {
      sections: [{ id: "s", getBlocks: async () => texts.map((t, i) => block(`p${i}`, "paragraph", [seg(t)])) }],
    };
    expect((await getUnitBlocks(book, 0)).map((b) => [b.text, b.plainAscii])).toEqual([
      ["Plain text, one space apart.", true],
      ["two spaces", false],
      ["a tab", false],
      ["café", false],
      ["İstanbul", false],
      ["line break", false],
    ]);
  });

  // A block's folded text is kept from one read to the next; a block changed in between must not get the old one.
  it.each<[string, (b: Block) => void]>([
    ["a segment's text replaced", (b) => (b.segments![0]!.text = "  Ströme  fließen ")],
    ["a segment's text lengthened", (b) => (b.segments![0]!.text += "\tmore")],
    ["the segments replaced", (b) => (b.segments = [seg("plain again")])],
    ["a segment turned into an image", (b) => (b.segments![1]!.source = { nodeType: "img" })],
    ["the id changed", (b) => (b.id = "renamed")],
    ["the type changed", (b) => (b.type = "heading")],
    ["it became an image", (b) => Object.assign(b, { type: "image", image: { src: "f.png", alt: "A  figure" } })],
  ])("folds a block anew once %s", async (_name, change) => {
    const changing = block("p", "paragraph", [seg(" One two"), seg(" three ")]);
    const book: Book = { sections: [{ id: "s", getBlocks: async () => [changing] }] };
    const [before] = await getUnitBlocks(book, 0);
    expect(before).toMatchObject({ id: "p", type: "paragraph", text: "One two three", plainAscii: true });
    change(changing);
    // The same block made afresh, never read before, gives what the changed one must.
    const fresh = structuredClone(changing);
    const [expected] = await getUnitBlocks({ sections: [{ id: "s", getBlocks: async () => [fresh] }] }, 0);
    const [after] = await getUnitBlocks(book, 0);
    expect({ ...after!, sourceBlock: undefined }).toEqual({ ...expected!, sourceBlock: undefined });
    expect(after!.sourceBlock).toBe(changing);
  });

  it("gives every read entries of its own", async () => {
    const blocks = [block("p", "paragraph", [seg("text")])];
    const book: Book = { sections: [{ id: "s", getBlocks: async () => blocks }] };
    const [first] = await getUnitBlocks(book, 0);
    first!.text = "changed by a caller";
    expect((await getUnitBlocks(book, 0))[0]!.text).toBe("text");
  });

  it("reports unit content and its UTF-16 length, and an empty record for an unknown index", async () => {
    const content = await getUnitContent(book, 1, { includeBlocks: true });
    expect(content).toMatchObject({ text: "one two", charCount: 7 });
    expect(content.blocks).toHaveLength(1);
    expect(await getUnitContent(book, 99, { includeBlocks: true })).toEqual({
      unit: { index: 0, id: 0, kind: "section" },
      text: "",
      charCount: 0,
      blocks: [],
    });
  });

  it("reads page text from text or runs", async () => {
    const pages: Book = {
      sections: [],
      fixedDocument: {
        kind: "fixed-document",
        format: "pdf",
        pageCount: 3,
        getPageText: async (page) =>
          page === 0 ? { text: " a  b " } : page === 1 ? { runs: [{ text: "x" }, { text: "\u{1F600}" }] } : null,
      },
    };
    expect([await getUnitText(pages, 0), await getUnitText(pages, 1), await getUnitText(pages, 2)]).toEqual([
      "a b",
      "x\u{1F600}",
      "",
    ]);
    expect(await getUnitBlocks(pages, 1)).toMatchObject([{ type: "page", text: "x\u{1F600}" }]);
    expect((await getUnitContent(pages, 1)).charCount).toBe(3);
  });
});
