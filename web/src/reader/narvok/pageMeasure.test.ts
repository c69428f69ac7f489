// The page estimate's screen side: one figure for one book at one geometry, wherever the book opened — a title page
// of short lines and a page of full paragraphs give the same total — and a figure that follows the geometry.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  INITIAL_COLUMN_LAYOUT,
  layout,
  prepareBlocks,
  setMeasureBackend,
  type Block,
  type Book,
  type LayoutLine,
} from "narvok/renderer";
import { paragraphBlock as paragraph } from "../../../test/narvokBlocks";
import { PIECE_SIZE } from "./continuousUnits";
import {
  bookTextSample,
  measureScreenCharacters,
  SAMPLE_CHARS,
  sampleScreenCharacters,
  ScreenMeasure,
  SLICE_CHARS,
  type ScreenGeometry,
} from "./pageMeasure";
import { pageEstimate, screenCharacters } from "./positions";

// Ten pixels a character, five a space.
beforeEach(() =>
  setMeasureBackend({ setFont: () => {}, measure: (t) => [...t].reduce((w, ch) => w + (ch === " " ? 5 : 10), 0) }),
);
afterEach(() => setMeasureBackend(undefined));

const sentence = "the quick brown fox jumps over the lazy dog ";

function book(): Book {
  const title = ["A Title", "by Someone", "Contents", "One", "Two", "Three"].map((text, i) => paragraph(`t${i}`, text));
  const body = Array.from({ length: 300 }, (_, i) => paragraph(`b${i}`, sentence.repeat(6 + (i % 5))));
  const size = (blocks: typeof body) => blocks.reduce((sum, block) => sum + block.segments[0]!.text.length, 0);
  return {
    sections: [
      { id: "title", size: size(title), getBlocks: async () => title },
      { id: "body", size: size(body), getBlocks: async () => body },
    ],
  };
}

function geometry(width: number, height: number, mode: "paginated" | "scrolled" = "paginated"): ScreenGeometry {
  return {
    columnLayout: {
      ...INITIAL_COLUMN_LAYOUT,
      columnWidth: width,
      columns: 1,
      columnHeight: height,
      pagePaddingInlineStart: 20,
      pagePaddingInlineEnd: 20,
    },
    layoutMode: mode,
    getLineHeightPixels: () => 24,
    getBaseTextStyle: () => ({ fontFamily: "serif", fontSize: 16, lineHeight: 1.5 }),
    getSourceViewportHeight: () => height,
  };
}

const shownLines = (texts: string[]) => ({ range: { lines: texts.map((text) => ({ text }) as LayoutLine) } as never });

describe("the characters of one screen", () => {
  it("are the same on a title screen and on a screen of full paragraphs, so the total is too", async () => {
    const parsed = book();
    const titleScreen = shownLines(["A Title", "by Someone", "Contents"]);
    const bodyScreen = shownLines(Array.from({ length: 24 }, () => sentence.repeat(2)));
    // What one screen alone said: totals four times apart and more.
    expect(screenCharacters(bodyScreen) / screenCharacters(titleScreen)).toBeGreaterThan(4);
    const atTitle = await measureScreenCharacters(parsed, geometry(600, 800), titleScreen);
    const atBody = await measureScreenCharacters(book(), geometry(600, 800), bodyScreen);
    expect(atTitle).toBeGreaterThan(500);
    expect(atBody).toBe(atTitle);
    const size = parsed.sections.reduce((sum, section) => sum + Number(section.size), 0);
    expect(pageEstimate(size, atTitle, 0).total).toBe(pageEstimate(size, atBody, 0.5).total);
  });

  it("follow the geometry: a wider and taller screen holds more", async () => {
    const parsed = book();
    const small = await measureScreenCharacters(parsed, geometry(400, 600), null);
    const large = await measureScreenCharacters(parsed, geometry(800, 1200), null);
    const scrolled = await measureScreenCharacters(parsed, geometry(400, 600, "scrolled"), null);
    expect(large / small).toBeGreaterThan(3);
    expect(large / small).toBeLessThan(6);
    expect(Math.abs(scrolled - small) / small).toBeLessThan(0.1);
  });

  it("fall back on the lines shown for a book without text to sample", async () => {
    const pictures: Book = { sections: [{ id: "p", size: 1, getBlocks: async () => [] }] };
    expect(await measureScreenCharacters(pictures, geometry(600, 800), shownLines(["caption", "more"]))).toBe(11);
    const broken: Book = { sections: [{ id: "x", size: 9, getBlocks: async () => Promise.reject(new Error("bad")) }] };
    expect(await measureScreenCharacters(broken, geometry(600, 800), null)).toBe(0);
  });
});

describe("the book's sample", () => {
  it("takes a paragraph of a megabyte a piece at a time, as far as a section's share goes", async () => {
    const text = sentence.repeat(Math.ceil(1_000_000 / sentence.length));
    const sample = await bookTextSample({
      sections: [{ id: "one", size: text.length, getBlocks: async () => [paragraph("long", text)] }],
    });
    const lengths = sample.map((block) => block.segments.reduce((sum, s) => sum + s.text.length, 0));
    expect(Math.max(...lengths)).toBeLessThanOrEqual(PIECE_SIZE);
    expect(lengths.reduce((a, b) => a + b, 0)).toBeLessThan(SAMPLE_CHARS / 4 + PIECE_SIZE);
    expect(sample.map((block) => block.segments.map((s) => s.text).join("")).join("")).toBe(
      text.slice(
        0,
        lengths.reduce((a, b) => a + b, 0),
      ),
    );
  });
});

describe("the sample laid out a slice at a time", () => {
  // Paragraphs of many lengths, headings with gaps of their own and preformatted blocks, which a paginated layout
  // moves to the next page when they would cross one: each slice must go on exactly where the one before ended.
  const mixed = (): Block[] =>
    Array.from({ length: 120 }, (_, i): Block => {
      if (i % 17 === 0)
        return { ...paragraph(`h${i}`, `Chapter ${i}`), type: "heading", blockGapBefore: 30, blockGapAfter: 14 };
      if (i % 23 === 5)
        return { ...paragraph(`p${i}`, "line one\nline two\nline three"), type: "pre", blockGapAfter: 6 };
      return { ...paragraph(`b${i}`, sentence.repeat(1 + (i % 9))), blockGapAfter: i % 3 === 0 ? 9 : 0 };
    });

  // The figure of the whole sample laid out in one go.
  const atOnce = (sample: Block[], shape: ScreenGeometry) => {
    const columns = shape.columnLayout;
    const paginated = shape.layoutMode === "paginated";
    const lineHeight = shape.getLineHeightPixels();
    const lines = layout(prepareBlocks(sample, { baseStyle: shape.getBaseTextStyle() }), {
      inlineSize: columns.columnWidth - columns.pagePaddingInlineStart - columns.pagePaddingInlineEnd,
      lineHeight,
      blockGap: lineHeight / 2,
      ...(paginated ? { maxBlockHeight: columns.columnHeight } : {}),
    });
    const height = lines[lines.length - 1]!.top + lines[lines.length - 1]!.height - lines[0]!.top;
    const chars = lines.reduce((sum, line) => sum + line.text.length, 0);
    return (chars * (paginated ? columns.columnHeight : shape.getSourceViewportHeight())) / height;
  };

  it.each([
    ["paginated", geometry(600, 300)],
    ["scrolled", geometry(600, 300, "scrolled")],
  ])("gives the figure of the whole sample laid out at once (%s), free between the slices", async (_mode, shape) => {
    const sample = mixed();
    const total = sample.reduce((sum, block) => sum + block.segments[0]!.text.length, 0);
    let pauses = 0;
    const sliced = await sampleScreenCharacters(
      sample,
      shape,
      () => false,
      async () => void pauses++,
    );
    expect(sliced).toBeCloseTo(atOnce(sample, shape), 9);
    expect(pauses).toBeGreaterThanOrEqual(Math.ceil(total / (SLICE_CHARS + 400)));
  });

  it("gives up between two slices once the figure is no longer wanted", async () => {
    let pauses = 0;
    const figure = await sampleScreenCharacters(
      mixed(),
      geometry(600, 300),
      () => pauses > 0,
      async () => void pauses++,
    );
    expect(figure).toBe(0);
    expect(pauses).toBe(1);
  });
});

describe("the screen measure of an open book", () => {
  it("keeps one figure, and drops a measure that a forget overtook", async () => {
    const frames: (() => void)[] = [];
    vi.stubGlobal("requestAnimationFrame", (run: () => void) => frames.push(run));
    try {
      const renderer = { ...geometry(600, 800), getLocation: () => shownLines(["x"]), scroller: { clientHeight: 800 } };
      const target = () => ({ book: book(), renderer: renderer as never });
      const measure = new ScreenMeasure();
      let measured = 0;
      measure.request(target, () => measured++);
      measure.request(target, () => measured++);
      expect(frames).toHaveLength(1);
      measure.forget();
      frames.shift()!();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(measure.chars).toBeUndefined();
      measure.request(target, () => measured++);
      frames.shift()!();
      await vi.waitFor(() => expect(measured).toBe(1), { timeout: 10_000 });
      expect(measure.chars).toBe(await measureScreenCharacters(book(), geometry(600, 800), null));
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("held, keeps the request made meanwhile and measures once released", async () => {
    const frames: (() => void)[] = [];
    vi.stubGlobal("requestAnimationFrame", (run: () => void) => frames.push(run));
    try {
      const renderer = { ...geometry(600, 800), getLocation: () => shownLines(["x"]), scroller: { clientHeight: 800 } };
      const measure = new ScreenMeasure(true);
      let measured = 0;
      measure.request(
        () => ({ book: book(), renderer: renderer as never }),
        () => measured++,
      );
      expect(frames).toHaveLength(0);
      measure.release();
      expect(frames).toHaveLength(1);
      frames.shift()!();
      await vi.waitFor(() => expect(measured).toBe(1), { timeout: 10_000 });
      expect(measure.chars).toBe(await measureScreenCharacters(book(), geometry(600, 800), null));
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
