// @vitest-environment jsdom
// FB2 chapters past a section bound, cut into pieces at element boundaries. The bounds are scaled down here (a
// thousand blocks a section, two hundred a piece, a hundred elements deep) so that books of a few thousand
// paragraphs show what a book of 150,000 does, at the speed of a unit test.
import { describe, expect, it, vi } from "vitest";
import { extractBlocks } from "../core/blocks";
import type { Book } from "../core/model";
import { resolveSectionIndex } from "../core/units";
import { BrowserDOMAdapter } from "./browser-adapter";
import { Fb2Parser } from "./fb2";
import { checkFb2Nesting } from "./fb2-pieces";

vi.mock("../core/limits", async (original) => ({
  ...(await original<typeof import("../core/limits")>()),
  MAX_SECTION_BLOCKS: 1_000,
  MAX_SECTION_TEXT_CHARS: 40_000,
  MAX_PIECE_BLOCKS: 200,
  MAX_PIECE_TEXT_CHARS: 8_000,
  MAX_FB2_NESTING: 100,
}));

const enc = new TextEncoder();
const adapter = new BrowserDOMAdapter();
const open = (text: string) => new Fb2Parser().parse(enc.encode(text), { domAdapter: adapter });
const fb2 = (bodies: string) =>
  `<?xml version="1.0" encoding="UTF-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink"><description/>${bodies}</FictionBook>`;
const textOf = async (section: Book["sections"][number]) => {
  const blocks = extractBlocks((await section.getDocument!())!.nodes);
  return { blocks: blocks.length, text: blocks.map((b) => b.segments.map((s) => s.text).join("")).join("|") };
};

// Books of thousands of paragraphs parsed in jsdom take seconds on a loaded machine.
describe("FB2 chapters past a section bound", { timeout: 60_000 }, () => {
  it("are cut into bounded pieces, every paragraph kept in order, ids, notes and contents leading to the right piece", async () => {
    const paragraphs = Array.from({ length: 1_500 }, (_, i) =>
      i === 1_300 ? `<p id="late">Late <a l:href="#n1" type="note">1</a></p>` : `<p>${i}</p>`,
    ).join("");
    const book = await open(
      fb2(
        `<body><section id="one"><title><p>The One</p></title>${paragraphs}</section><section><p>After</p></section></body>` +
          `<body name="notes"><section id="n1"><p>The note</p></section></body>`,
      ),
    );
    const pieces = book.sections.length - 2;
    expect(pieces).toBeGreaterThanOrEqual(8);
    const shown: string[] = [];
    for (const section of book.sections.slice(0, pieces)) {
      const { blocks, text } = await textOf(section);
      expect(blocks).toBeLessThanOrEqual(200);
      shown.push(text);
    }
    const expected = Array.from({ length: 1_500 }, (_, i) => (i === 1_300 ? "Late 1" : String(i)));
    expect(shown.join("|").split("|").slice(-1_500)).toEqual(expected);
    // One contents entry for the chapter, on its first piece; the chapters after it keep their numbers.
    expect(book.toc).toEqual([
      { label: "The One", href: "0" },
      { label: "Section 2", href: String(pieces) },
      { label: "Notes 1", href: String(pieces + 1) },
    ]);
    const late = book.resolveHref!("#late")!.index;
    expect(late).toBeGreaterThan(4);
    expect(await book.sections[late]!.load!()).toContain('<p id="late" class="p">Late');
    expect(book.resolveHref!("#one")!.index).toBe(0);
    expect(book.resolveHref!("#n1")!.index).toBe(pieces + 1);
    expect(resolveSectionIndex(book, String(pieces))).toBe(pieces);
    // The first piece's blocks keep the ids of the whole chapter; a later piece's generated ids name the piece, so a
    // position saved before the cut never lands on another chapter's paragraph of the same number.
    const blocksOf = async (section: Book["sections"][number]) =>
      section.getBlocks ? section.getBlocks() : extractBlocks((await section.getDocument!())!.nodes);
    const firstIds = (await blocksOf(book.sections[0]!)).map((b) => b.id);
    expect(firstIds).toContain("paragraph-3");
    expect(firstIds.every((id) => !id.startsWith("piece-"))).toBe(true);
    const lateIds = (await blocksOf(book.sections[late]!)).map((b) => b.id);
    expect(lateIds).toContain("late");
    expect(lateIds.filter((id) => id !== "late").every((id) => id.startsWith(`piece-${late}-`))).toBe(true);
  });

  it("cut a nested section inside its own tag, and a long notes body too", async () => {
    const inner = Array.from({ length: 1_200 }, (_, i) => `<p>${i}</p>`).join("");
    const notes = Array.from({ length: 1_200 }, (_, i) => `<section id="n${i}"><p>note ${i}</p></section>`).join("");
    const book = await open(
      fb2(`<body><section><section id="inner">${inner}</section></section></body><body name="notes">${notes}</body>`),
    );
    const first = await book.sections[0]!.load!();
    const second = await book.sections[1]!.load!();
    expect(first).toContain('<section id="inner" class="section">');
    expect(second).toContain('<section class="section">');
    expect(second).not.toContain('id="inner"');
    const noteSection = book.resolveHref!("#n1100")!.index;
    expect(book.sections[noteSection]!.linear).toBe("no");
    expect(await book.sections[noteSection]!.load!()).toContain("note 1100");
    expect(noteSection).toBeGreaterThan(book.resolveHref!("#n5")!.index);
  });

  it("leave a chapter of no more blocks than a piece whole, and cut one of more inside the section bounds", async () => {
    const chapter = (count: number) =>
      `<section>${Array.from({ length: count }, (_, i) => `<p>${i}</p>`).join("")}</section>`;
    const whole = await open(fb2(`<body>${chapter(190)}</body>`));
    expect(whole.sections).toHaveLength(1);
    expect((await textOf(whole.sections[0]!)).blocks).toBe(190);
    // 900 tiny paragraphs pass no section bound, yet the page reads them a piece at a time.
    const tiny = await open(fb2(`<body>${chapter(900)}</body>`));
    expect(tiny.sections.length).toBeGreaterThanOrEqual(5);
    const counts = await Promise.all(tiny.sections.map(async (s) => (await textOf(s)).blocks));
    expect(Math.max(...counts)).toBeLessThanOrEqual(200);
    expect(counts.reduce((a, b) => a + b, 0)).toBe(900);
  });
});

/** An adapter that counts the nodes handed out: the work of every walk over a tree, whatever walks it. */
class CountingAdapter extends BrowserDOMAdapter {
  visited = 0;
  override getChildNodes(node: Parameters<BrowserDOMAdapter["getChildNodes"]>[0]) {
    const children = super.getChildNodes(node);
    this.visited += children.length;
    return children;
  }
}

describe("FB2 sections nested deep", { timeout: 60_000 }, () => {
  const nested = (depth: number, inner: string) =>
    fb2(`<body>${"<section>".repeat(depth)}${inner}${"</section>".repeat(depth)}</body>`);

  it("are cut with the work of the same text nested once, every paragraph kept in order", async () => {
    const paragraphs = Array.from({ length: 1_500 }, (_, i) => `<p>${i}</p>`).join("");
    const work = async (depth: number) => {
      const counting = new CountingAdapter();
      const book = await new Fb2Parser().parse(enc.encode(nested(depth, paragraphs)), { domAdapter: counting });
      const texts: string[] = [];
      for (const section of book.sections) texts.push((await textOf(section)).text);
      return { visited: counting.visited, texts: texts.join("|").split("|").filter(Boolean), pieces: book.sections };
    };
    const once = await work(1);
    const deep = await work(90);
    expect(deep.pieces.length).toBeGreaterThanOrEqual(8);
    expect(deep.texts).toEqual(Array.from({ length: 1_500 }, (_, i) => String(i)));
    // The deep book has 89 more elements than the shallow, and each piece reopens them: cutting it may not walk its
    // paragraphs once a level.
    expect(deep.visited).toBeLessThan(once.visited * 1.5);
    const first = await deep.pieces[0]!.load!();
    const second = await deep.pieces[1]!.load!();
    expect(first.match(/<section class="section">/g)).toHaveLength(89);
    expect(second.match(/<section class="section">/g)).toHaveLength(89);
    expect(second.match(/<\/section>/g)).toHaveLength(89);
  });

  it("past the engine's bound are refused by that bound before anything parses them", async () => {
    await expect(open(nested(120, "<p>deep</p>"))).rejects.toMatchObject({
      code: "LIMIT_EXCEEDED",
      limit: "fb2-nesting",
    });
  });

  it.each([
    ["tags inside every bound", `<a>${"<b>".repeat(99)}${"</b>".repeat(99)}</a>`, false],
    ["one too deep", `<a><c>${"<b>".repeat(99)}${"</b>".repeat(99)}</c></a>`, true],
    ["siblings, however many", `<a>${"<b><i/></b>".repeat(5_000)}</a>`, false],
    ["empty elements", `<a>${'<b x="1"/>'.repeat(500)}</a>`, false],
    [
      "tag text in comments, CDATA, instructions and values",
      `<a>${"<!-- <b> --><![CDATA[<b>]]><?p <b> ?><c v=\"<b>\" w='>'/>".repeat(200)}</a>`,
      false,
    ],
  ])("are counted on the text: %s", (_, text, refused) => {
    if (refused) expect(() => checkFb2Nesting(text)).toThrow(/nest deeper/);
    else expect(() => checkFb2Nesting(text)).not.toThrow();
  });
});
