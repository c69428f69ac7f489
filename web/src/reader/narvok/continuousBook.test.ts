// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Block, Book, LayoutLine, ReflowableLocation, Section } from "narvok/renderer";
import { CONTINUOUS_SECTION_ID, ContinuousBook, stripBook } from "./continuousBook";
import { buildSectionPieces, cutBlock } from "./continuousPieces";
import { shiftPlan } from "./continuousUnits";
import { normaliseAnchor } from "./continuousAnchors";

const paragraph = (id: string, text: string, attrs?: Record<string, string>): Block => ({
  id,
  type: "paragraph",
  style: {},
  blockGapBefore: 8,
  blockGapAfter: 8,
  segments: [{ text, style: {}, source: {} }],
  ...(attrs ? { attrs } : {}),
});

function bookOf(sections: Block[][], toc: Book["toc"] = []): Book {
  return {
    sections: sections.map(
      (blocks, index): Section => ({
        id: `s${index}`,
        size: blocks.reduce((sum, b) => sum + b.segments.reduce((n, s) => n + s.text.length, 0), 0),
        getBlocks: async () => blocks,
      }),
    ),
    toc,
  };
}

const lineOn = (blockId: string, brelmTextOffset = 0): LayoutLine =>
  ({
    index: 0,
    kind: "text",
    block: { id: blockId } as Block,
    start: { segmentIndex: 0, cursor: { segmentIndex: 0, graphemeIndex: 0 } },
    brelmTextOffset,
  }) as unknown as LayoutLine;

const locationOf = (lines: LayoutLine[], fraction = 0): ReflowableLocation =>
  ({ range: { lines }, index: 0, fraction, totalFraction: 0, tocItem: null, reason: "scroll" }) as never;

describe("continuous book pieces", () => {
  it("cuts a 9,000-character paragraph into three pieces at 3,600 and 7,200, the later ones without ids", () => {
    const pieces = buildSectionPieces(2, [paragraph("p", "字".repeat(9_000), { id: "here", class: "x" })], {
      first: 4,
      last: 6,
    });
    expect([...pieces.ranges.get("p")!]).toEqual([
      { start: 0, end: 3_600, id: "brelm-continuous-block-2-0" },
      { start: 3_600, end: 7_200, id: "brelm-continuous-block-2-1" },
      { start: 7_200, end: 9_000, id: "brelm-continuous-block-2-2" },
    ]);
    expect(pieces.pieces.map((b) => b.attrs)).toEqual([{ id: "here", class: "x" }, { class: "x" }, { class: "x" }]);
    expect(pieces.pieces.map((b) => b.type)).toEqual(["paragraph", "paragraph", "paragraph"]);
    // Each piece goes to the unit its middle falls into.
    expect([...pieces.locations.values()].map((l) => l.unitIndex)).toEqual([4, 5, 6]);
    expect(pieces.anchors.get("here")).toBe("brelm-continuous-block-2-0");
  });

  it("places a paragraph among thousands of empty lines in the first unit, the lines spread over the rest", () => {
    const empty: Block = { ...paragraph("", ""), type: "break", segments: [] };
    const blocks = [
      paragraph("p", "Kept first paragraph"),
      ...Array.from({ length: 4_000 }, (_, i) => ({ ...empty, id: `b${i}` })),
    ];
    const units = [...buildSectionPieces(0, blocks, { first: 0, last: 15 }).locations.values()].map((l) => l.unitIndex);
    expect(units[0]).toBe(0);
    expect(new Set(units).size).toBe(16);
  });

  it("closes a piece where a segment was cut and keeps a block without text whole", () => {
    const block: Block = {
      ...paragraph("p", ""),
      segments: [
        { text: "a".repeat(3_000), style: {}, source: {} },
        { text: "b".repeat(1_000), style: { fontWeight: "bold" }, source: {} },
      ],
    };
    expect(cutBlock(block).map((p) => p.segments.map((s) => s.text.length))).toEqual([[3_000, 600], [400]]);
    const image: Block = { ...paragraph("img", ""), type: "image", segments: [] };
    expect(cutBlock(image)).toEqual([{ block: image, segments: [], originalOffset: 0, length: 0 }]);
  });
});

describe("continuous book window", () => {
  it("has one unit for a 100-character book, and never shifts it", async () => {
    const continuous = new ContinuousBook(bookOf([[paragraph("p", "x".repeat(100))]]));
    expect(continuous.units.length).toBe(1);
    expect(await continuous.setWindowAround(0)).toBe(true);
    expect(continuous.window).toEqual({ first: 0, last: 0 });
    expect(continuous.windowNeedsShift({ first: 0, last: 0 }, 1)).toBe(false);
    expect(continuous.windowNeedsShift({ first: 0, last: 0 }, -1)).toBe(false);
    const section = continuous.book.sections[0]!;
    expect(section.id).toBe(CONTINUOUS_SECTION_ID);
    expect(section.size).toBe(100);
    expect((await section.getBlocks!()).map((b) => b.id)).toEqual(["brelm-continuous-block-0-0"]);
    expect(continuous.book.destroy).toBeUndefined();
  });

  it("never asks for a shift when scrolling backwards from the first unit, but does forwards at the edge", async () => {
    const continuous = new ContinuousBook(bookOf([[paragraph("p", "x".repeat(36_000))]]));
    expect(continuous.units.length).toBe(10);
    await continuous.setWindowAround(0);
    expect(continuous.window).toEqual({ first: 0, last: 2 });
    expect(continuous.windowNeedsShift({ first: 0, last: 0 }, -1)).toBe(false);
    expect(continuous.windowNeedsShift({ first: 1, last: 1 }, 1)).toBe(false);
    expect(continuous.windowNeedsShift({ first: 2, last: 2 }, 1)).toBe(true);
    expect(continuous.windowNeedsShift({ first: 3, last: 3 }, -1)).toBe(true);
    expect(await continuous.shiftWindow({ first: 2, last: 2 }, 1)).toBe(true);
    expect(continuous.window).toEqual({ first: 1, last: 5 });
  });

  it.each([
    // Forwards: the visible unit, up to three beyond it, then filling behind, within 18,000 characters and 5 units.
    [{ first: 2, last: 2 }, 1, [3_600, 3_600, 3_600, 3_600, 3_600, 3_600, 3_600, 3_600], { first: 1, last: 5 }],
    [{ first: 5, last: 5 }, -1, [3_600, 3_600, 3_600, 3_600, 3_600, 3_600, 3_600, 3_600], { first: 2, last: 6 }],
    [{ first: 6, last: 7 }, 1, [3_600, 3_600, 3_600, 3_600, 3_600, 3_600, 3_600, 3_600], { first: 3, last: 7 }],
    [{ first: 0, last: 0 }, 1, [9_000, 9_000, 9_000, 9_000], { first: 0, last: 2 }],
    [{ first: 0, last: 0 }, -1, [100, 100], { first: 0, last: 1 }],
    // Short poems: ahead until 3,600 characters lie beyond the visible ones, within 48 units.
    [{ first: 150, last: 155 }, 1, Array.from({ length: 300 }, () => 110), { first: 150, last: 188 }],
    [{ first: 150, last: 155 }, -1, Array.from({ length: 300 }, () => 110), { first: 117, last: 155 }],
    [{ first: 150, last: 155 }, 1, Array.from({ length: 300 }, () => 1), { first: 150, last: 197 }],
  ] as const)("plans the shift of %j going %d", (range, direction, sizes, expected) => {
    expect(shiftPlan(range, direction, sizes)).toEqual(expected);
  });

  it("evicts sections two units away from the window and drops a stale commit", async () => {
    const sections = Array.from({ length: 8 }, (_, i) => [paragraph(`b${i}`, "y".repeat(3_000))]);
    const commits: number[][] = [];
    const events: string[] = [];
    const continuous = new ContinuousBook(
      bookOf(sections),
      (c) => commits.push([c.start, c.end, c.epoch]),
      (e) => events.push(e),
    );
    await continuous.setWindowAround(0);
    expect(continuous.containsSection(2)).toBe(true);
    expect(continuous.pieceLocation("brelm-continuous-block-0-0")?.originalBlockId).toBe("b0");
    // Two changes asked at once: only the later one commits.
    const first = continuous.setWindowAround(5, "navigation");
    const second = continuous.setWindowAround(6, "navigation");
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect(events).toContain("window-commit-stale");
    expect(commits).toEqual([
      [0, 2, 1],
      [5, 7, 2],
    ]);
    // Section 0 lies more than two units before unit 5: its pieces are forgotten.
    expect(continuous.pieceLocation("brelm-continuous-block-0-0")).toBeUndefined();
    // Section 4, loaded by the superseded change, is near the window and stays.
    expect(continuous.pieceLocation("brelm-continuous-block-4-0")).toBeDefined();
    expect(events).toContain("section-cache-evict");
  });
});

describe("continuous book mapping", () => {
  const long = () =>
    bookOf(
      [
        [paragraph("intro", "a".repeat(500), { id: "start" })],
        [paragraph("h", "Chapter"), paragraph("long", "字".repeat(14_000), { id: "deep" })],
      ],
      [
        { label: "One", href: "s0" },
        { label: "Two", href: "s1#deep" },
      ],
    );

  it("resolves a link to a block cut into four pieces to the first piece", async () => {
    const continuous = new ContinuousBook(long());
    await continuous.setWindowAround(1);
    expect(continuous.resolveHref("s1#deep")).toEqual({ index: 0, anchor: "brelm-continuous-block-1-1" });
    expect(continuous.resolveHref("s1")).toEqual({ index: 0, anchor: "brelm-continuous-block-1-0" });
    expect(continuous.resolveHref(`${CONTINUOUS_SECTION_ID}#x`)).toEqual({ index: 0, anchor: "x" });
    expect(continuous.resolveHref("nowhere")).toBeNull();
    expect(continuous.splitTOCHref("s1#deep")).toEqual([CONTINUOUS_SECTION_ID, "deep"]);
    expect(continuous.splitTOCHref("s1")).toEqual([CONTINUOUS_SECTION_ID, "brelm-continuous-block-1-0"]);
  });

  it("maps a position in the third piece back to the paragraph and its offset, and ranges forth", async () => {
    const continuous = new ContinuousBook(long());
    await continuous.setWindowAround(1);
    expect(continuous.originalAnchor({ blockId: "brelm-continuous-block-1-3", textOffset: 10 })).toEqual({
      blockId: "long",
      textOffset: 7_210,
      sectionIndex: 1,
    });
    expect(continuous.originalAnchor({ blockId: "elsewhere", textOffset: 3 })).toEqual({
      blockId: "elsewhere",
      textOffset: 3,
    });
    expect(continuous.mapBlockRange(1, "long", 3_590, 3_610)).toEqual({
      blockId: "brelm-continuous-block-1-1",
      start: 3_590,
      endBlockId: "brelm-continuous-block-1-2",
      end: 10,
    });
    expect(continuous.mapBlockRange(1, undefined, 1, 2)).toEqual({ start: 1, end: 2 });
  });

  it("names the entry of the place last known when a location shows no line of a loaded piece", async () => {
    // Three hundred short poems, an entry each, as a window of a few of them holds.
    const poems = Array.from({ length: 300 }, (_, n) => [paragraph(`p${n}`, `Poem ${n + 1} wind over the river.`)]);
    const continuous = new ContinuousBook(
      bookOf(
        poems,
        poems.map((_, n) => ({ label: `Poem ${n + 1}`, href: `s${n}` })),
      ),
    );
    await continuous.setWindowAround(149);
    const window = continuous.window!;
    expect(window.last - window.first).toBeGreaterThan(4);
    // Nothing known yet: no answer, so the caller's progression decides.
    expect(continuous.tocTargetAtLocation(locationOf([], 0.7))).toBe("");
    // A restore puts the 150th poem on screen; a stale layout's relocation follows.
    continuous.notePlace("brelm-continuous-block-149-0");
    expect(continuous.tocTargetAtLocation(locationOf([lineOn("elsewhere")], 0.7))).toBe("s149");
    // A shown line counts over the restore, and is kept in turn.
    expect(continuous.tocTargetAtLocation(locationOf([lineOn("brelm-continuous-block-151-0")]))).toBe("s151");
    expect(continuous.tocTargetAtLocation(locationOf([], 0.2))).toBe("s151");
    // Once the window has left that poem, the remembered place is no place of the screen's.
    await continuous.setWindowAround(10);
    expect(continuous.tocTargetAtLocation(locationOf([], 0.2))).toBe("");
    continuous.notePlace("brelm-continuous-block-149-0");
    expect(continuous.tocTargetAtLocation(locationOf([]))).toBe("");
  });

  it("gives progressions, sections and contents targets of a location in the whole book", async () => {
    const continuous = new ContinuousBook(long());
    await continuous.setWindowAround(1);
    const inPiece = locationOf([lineOn("brelm-continuous-block-1-2", 100)]);
    // Section 1 spans 500/14,507 .. 1 of the book; the line is 7,307 characters into its 14,007.
    const a = 500 / 14_507;
    expect(continuous.globalProgression(inPiece)).toBeCloseTo(a + ((1 - a) * (7 + 3_600 + 100)) / 14_007, 6);
    expect(continuous.sectionIndexAtLocation(inPiece)).toBe(1);
    expect(continuous.tocTargetAtLocation(inPiece)).toBe("s1#deep");
    expect(continuous.tocTargetAtLocation(locationOf([lineOn("brelm-continuous-block-1-0")]))).toBe("s1#deep");
    expect(continuous.sectionAtProgression(0.01)).toBe(0);
    expect(continuous.sectionAtProgression(1)).toBe(1);
    expect(continuous.tocTargetAtProgression(0.01)).toBe("s0");
    // A location without a known line keeps the entry of the place last shown.
    expect(continuous.tocTargetAtLocation(locationOf([]))).toBe("s1#deep");
    // Without a known line the window's share of the book is used.
    // The window holds units 0..2: the 500 characters of section 0 and two units of 3,502 of section 1.
    expect(continuous.globalProgression(locationOf([], 0.5))).toBeCloseTo((0.5 * (500 + 7_004)) / 14_507, 6);
  });

  it.each([
    ["#note-1", "note-1"],
    ["  [id='x y'] ", "x y"],
    ["[name=top]", "top"],
    ["chapter.html#caf%C3%A9", "café"],
    [{ id: "obj" }, "obj"],
    [{ name: "nm" }, "nm"],
    [(doc: { getElementById(id: string): unknown }) => doc.getElementById("fn"), "fn"],
    [
      () => {
        throw new Error("no");
      },
      undefined,
    ],
    ["", undefined],
  ])("normalises the anchor %j", (anchor, expected) => {
    expect(normaliseAnchor(anchor)).toBe(expected);
  });

  it("makes a strip book of plain paragraphs without gaps or styles", async () => {
    const book = bookOf([[{ ...paragraph("h", "Title"), type: "heading", style: { fontSize: 30 } }]]);
    const [block] = await stripBook(book).sections[0]!.getBlocks!();
    expect(block).toMatchObject({ id: "h", type: "paragraph", style: {}, blockGapBefore: 0, blockGapAfter: 0 });
    expect(block!.segments[0]!.style).toEqual({});
  });
});
