// Book search: non-overlapping matches, whole words, limits and excerpts.
import { describe, expect, it } from "vitest";
import type { Block, Book } from "./model";
import { foldCase } from "./case-fold";
import { searchBook, searchBookByUnit } from "./search";

function paragraphs(...texts: string[]): Block[] {
  return texts.map((text, i) => ({
    id: `p${i}`,
    type: "paragraph",
    style: {},
    blockGapBefore: 0,
    blockGapAfter: 0,
    segments: [{ text, style: {}, source: { nodeType: "text" } }],
  }));
}

function bookOf(...sections: string[][]): Book {
  return {
    sections: sections.map((texts, i) => ({ id: `s${i}.html`, getBlocks: async () => paragraphs(...texts) })),
    toc: [{ label: "First", href: "s0.html" }],
  };
}

describe("searchBook", () => {
  it("reports offsets in the unfolded block text, the unit marks and locators share", async () => {
    const raw = "\n  Call me\u00a0\u00a0 Ishmael.   Some years ago";
    const [hit, second] = await searchBook(bookOf([raw]), "me ishmael");
    expect(raw.slice(hit!.start, hit!.end)).toBe("me\u00a0\u00a0 Ishmael");
    expect(hit!.match).toBe("me Ishmael");
    const [years] = await searchBook(bookOf([raw]), "years");
    expect(raw.slice(years!.start, years!.end)).toBe("years");
    expect(second).toBeUndefined();
  });

  it("finds non-overlapping matches and numbers them per unit", async () => {
    const results = await searchBook(bookOf(["aaaa", "xaa"], ["aa"]), "aa");
    expect(results.map((r) => [r.unitIndex, r.blockId, r.start, r.end, r.matchIndex])).toEqual([
      [0, "p0", 0, 2, 0],
      [0, "p0", 2, 4, 1],
      [0, "p1", 1, 3, 2],
      [1, "p0", 0, 2, 0],
    ]);
    expect(results[0]).toMatchObject({ query: "aa", unitId: "s0.html", unitKind: "section", unitTitle: "First" });
  });

  it.each([
    ["cats", false],
    ["_cat", false],
    ["cat1", false],
    ["écat", false],
    ["cat, dog", true],
    ["(cat)", true],
    ["the cat", true],
  ])("whole word cat in %j: %s", async (text, found) => {
    const results = await searchBook(bookOf([text]), "cat", { wholeWord: true });
    expect(results.length > 0).toBe(found);
  });

  it("folds case unless asked not to", async () => {
    const book = bookOf(["Cat CAT cat"]);
    expect(await searchBook(book, "CAT")).toHaveLength(3);
    expect(await searchBook(book, "CAT", { caseSensitive: true })).toHaveLength(1);
  });

  it("keeps offsets and excerpts right after a character whose lower case is longer", async () => {
    // "İ" lower-cases to two units; every hit after it in the block must still point at its own text.
    const raw = "İzmir and İstanbul: the cat sat, the CAT ran";
    const results = await searchBook(bookOf([raw]), "cat");
    expect(results.map((r) => [r.start, r.end, raw.slice(r.start, r.end), r.match])).toEqual([
      [24, 27, "cat", "cat"],
      [37, 40, "CAT", "CAT"],
    ]);
    expect(results[0]!.before).toBe("İzmir and İstanbul: the ");
    expect(results[1]!.excerpt).toBe(`${raw}`);
    const [istanbul] = await searchBook(bookOf([raw]), "istanbul");
    expect(raw.slice(istanbul!.start, istanbul!.end)).toBe("İstanbul");
  });

  it.each([
    ["final sigma in the text", "ΟΔΟΣ οδος", "οδοσ", 2],
    ["final sigma in the query", "ΟΔΟΣ οδοσ", "ΟΔΟς", 2],
    ["letters beyond the BMP", "𐐀𐐀 x 𐐨", "𐐨", 3],
  ])("folds %s unit for unit", async (_name, text, query, count) => {
    const results = await searchBook(bookOf([text]), query);
    expect(results).toHaveLength(count);
    for (const r of results) expect(foldCase(text.slice(r.start, r.end))).toBe(foldCase(query));
  });

  it.each(["$5^2", "(1+1)", "[X]", "{A}|B", "X-Y/Z", "C:\\DIR", "A.B", "TOTAL:"])(
    "finds %s, pattern characters and all, in plain ASCII text passed over by its probe",
    async (query) => {
      const text = "Costs $5^2 (1+1) [x] {a}|b x-y/z C:\\dir a.b axb total: one";
      const book = bookOf(["nothing to see here", text, "still nothing"]);
      const results = await searchBook(book, query);
      expect(results.map((r) => [r.blockId, text.slice(r.start, r.end).toUpperCase()])).toEqual([["p1", query]]);
    },
  );

  it.each([
    [2.7, 2],
    [-1, 0],
    [0, 0],
    [undefined, 5],
  ])("maxResults %s gives %i results", async (maxResults, count) => {
    expect(await searchBook(bookOf(["x x x x x"]), "x", { maxResults })).toHaveLength(count);
  });

  it("builds excerpts with ellipses only where the context is cut", async () => {
    const text = "0123456789needle" + "z".repeat(60);
    const [result] = await searchBook(bookOf([text]), "needle");
    expect(result!.before).toBe("0123456789");
    expect(result!.after).toBe("z".repeat(48));
    expect(result!.excerpt).toBe("0123456789needle" + "z".repeat(48) + "...");
    const [short] = await searchBook(bookOf(["ab needle cd"]), "needle", { contextChars: 1 });
    expect(short!.excerpt).toBe("... needle ...");
    const [none] = await searchBook(bookOf(["ab needle cd"]), "needle", { contextChars: -5 });
    expect(none!.excerpt).toBe("...needle...");
  });

  it("limits the units by unitIndexes before scope", async () => {
    const book = bookOf(["hit"], ["hit"], ["hit"]);
    const units = async (options: object) => (await searchBook(book, "hit", options)).map((r) => r.unitIndex);
    expect(await units({ unitIndexes: [2, 0.4, 2, 9] })).toEqual([2, 0]);
    expect(await units({ scope: "unit", unitIndex: 1 })).toEqual([1]);
    expect(await units({ scope: "unit", unitIndexes: [0] })).toEqual([0]);
    expect(await units({})).toEqual([0, 1, 2]);
    expect(await searchBook(book, "")).toEqual([]);
  });

  it("never shows an inline footnote image in the searched text", async () => {
    const book: Book = {
      sections: [
        {
          id: "s",
          getBlocks: async () => [
            {
              id: "p",
              type: "paragraph",
              style: {},
              blockGapBefore: 0,
              blockGapAfter: 0,
              segments: [
                { text: "word", style: {}, source: { nodeType: "text" } },
                { text: "\uFFFC", style: {}, source: { nodeType: "img" }, break: "never" },
                { text: "next", style: {}, source: { nodeType: "text" } },
              ],
            },
          ],
        },
      ],
    };
    expect(await searchBook(book, "\uFFFC")).toEqual([]);
    expect((await searchBook(book, "wordnext"))[0]!.excerpt).toBe("wordnext");
  });

  it("searches page text of a fixed document without blocks", async () => {
    const book: Book = {
      sections: [],
      fixedDocument: {
        kind: "fixed-document",
        format: "pdf",
        pageCount: 2,
        getPageText: async (p) => ({ text: `page ${p} end` }),
      },
    };
    const results = await searchBook(book, "end");
    expect(results.map((r) => [r.unitKind, r.pageIndex, r.blockType])).toEqual([
      ["page", 0, "page"],
      ["page", 1, "page"],
    ]);
  });
});

describe("searchBookByUnit", () => {
  it("applies the limit per unit and lists only units with matches, in unit order", async () => {
    const grouped = await searchBookByUnit(bookOf(["a a a"], ["none"], ["a a"]), "a", { maxResults: 2 });
    expect(grouped.map((g) => [g.unitIndex, g.results.length])).toEqual([
      [0, 2],
      [2, 2],
    ]);
  });
});
