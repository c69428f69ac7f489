// Search of a TXT book that tests each section's plain text before making its blocks: it finds exactly what the
// search of every section's blocks finds (hits whose lines the paragraph joins, across the cut between two
// sections, in every fold of case, at offsets in UTF-16 units of the unfolded block text), and makes the blocks of
// the sections that may hold a match only.
import { describe, expect, it } from "vitest";
import * as engine from "narvok/renderer";
import type { Book } from "narvok/renderer";
import { TXT_SECTION_LIMIT, buildTxtBook, txtSectionProbe } from "../narvok/txtBook";
import { type EngineSearchResult, searchEngineBook } from "./engineSearch";
import { holdsAcrossSpace, probeNeedle, stretchMayHold } from "./textProbe";

const signal = new AbortController().signal;
const base = { fractions: [], untitled: (n: number) => `Section ${n}` };

/** The book's sections, counting how many times each one's blocks are made. */
function counted(book: Book): number[] {
  const made = book.sections.map(() => 0);
  book.sections.forEach((section, i) => {
    const read = section.getBlocks!;
    section.getBlocks = () => {
      made[i]! += 1;
      return read();
    };
  });
  return made;
}

const search = (book: Book, query: string, probe: boolean, limit = 1e6) =>
  searchEngineBook(engine, book, query, limit, signal, { ...base, ...(probe ? { probe: txtSectionProbe(book) } : {}) });

const place = (r: EngineSearchResult) => ({ block: r.blockId, start: r.start, end: r.end, match: r.match });

// A book of lines a paragraph joins: Chinese lines run together, Latin ones with a space, a Greek and a Turkish
// word in capitals, a character beyond the BMP before a match, and enough filler for several sections with a
// paragraph cut where one section ends.
function sampleText(): string {
  const filler = "平静的一行文字没有要找的词。\n".repeat(Math.ceil((TXT_SECTION_LIMIT * 2.5) / 15));
  return [
    "第一章 开始\n",
    "　　山河\n岁月在这里\n",
    "　　the old lan\ntern glows\n",
    "　　ΟΔΟΣ and İSTANBUL and LANTERN, \u212Aelvin\n",
    "　　𠀀𠀀lantern after two astral characters\n",
    filler,
    "　　Far Lantern at the end\n",
  ].join("");
}

describe("TXT search in pieces", () => {
  it("finds what the search of every section's blocks finds, at the same places", async () => {
    const text = sampleText();
    const book = buildTxtBook(
      text,
      [{ title: "第一章 开始", progression: 0, startOffset: 0, level: 1, confidence: "strict" }],
      {
        title: "T",
      },
    );
    expect(book.sections.length).toBeGreaterThan(2);
    const queries = [
      "河岁",
      "lan tern",
      "LANTERN",
      "οδοσ",
      "ΟΔΟς",
      "istanbul",
      "kelvin",
      "平静的一行",
      "far lantern",
      "missing",
    ];
    for (const query of queries) {
      const all = await search(book, query, false);
      const probed = await search(book, query, true);
      expect(probed.map(place), query).toEqual(all.map(place));
      expect(
        probed.map((r) => r.excerpt),
        query,
      ).toEqual(all.map((r) => r.excerpt));
      expect(
        probed.map((r) => r.progression),
        query,
      ).toEqual(all.map((r) => r.progression));
    }
    // Offsets count the unfolded block text: its two-space indent, and a character beyond the BMP as two units.
    const [joined] = await search(book, "河岁", true);
    expect(joined).toMatchObject({ start: 3, end: 5, match: "河岁" });
    const astral = (await search(book, "lantern", true)).find((r) => r.excerpt.includes("astral"))!;
    expect(astral).toMatchObject({ start: 6, end: 13, match: "lantern" });
    const spanning = await search(book, "lan tern", true);
    expect(spanning.map((r) => r.match)).toEqual(["lan tern"]);
  });

  it("makes the blocks of the sections that may hold a match only", async () => {
    const book = buildTxtBook(sampleText(), [], { title: "T" });
    const made = counted(book);
    const found = await search(book, "far lantern", true);
    expect(found).toHaveLength(1);
    expect(made.filter((n) => n > 0)).toHaveLength(1);
    expect(made[made.length - 1]).toBe(1);
    made.fill(0);
    expect(await search(book, "nowhere", true)).toEqual([]);
    expect(made.every((n) => n === 0)).toBe(true);
  });

  it("compares the plain text leaving white space and case aside", () => {
    const cases: [string, string, boolean][] = [
      ["the lan\ntern", "lantern", true],
      ["the lan\r\n　　tern", "lan tern", true],
      ["山河\n岁月", "河岁", true],
      ["lanter", "lantern", false],
      ["lan-tern", "lantern", false],
      ["", "a", false],
    ];
    for (const [text, query, holds] of cases) {
      expect(holdsAcrossSpace(text.toLocaleLowerCase(), probeNeedle(query)), `${query} in ${text}`).toBe(holds);
      // The same test on the unfolded text, as a section's stretch is tested (ASCII needles by a pattern).
      expect(stretchMayHold(`x ${text} y`, 2, 2 + text.length, probeNeedle(query)), `${query} in ${text}`).toBe(holds);
    }
    const stretches: [string, string, boolean][] = [
      ["THE LAN\nTERN", "lantern", true],
      ["\u0130stanbul", "istanbul", true],
      ["\u212Aelvin", "kelvin", true],
      ["a.b", "a.b", true],
      ["axb", "a.b", false],
      ["x [y] z", "[y]", true],
    ];
    for (const [text, query, holds] of stretches) {
      expect(stretchMayHold(text, 0, text.length, probeNeedle(query)), `${query} in ${text}`).toBe(holds);
    }
  });
});
