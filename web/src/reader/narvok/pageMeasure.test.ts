// The page estimate's screen side: one figure for one book at one geometry, wherever the book opened — a title page
// of short lines and a page of full paragraphs give the same total — and a figure that follows the geometry.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { INITIAL_COLUMN_LAYOUT, setMeasureBackend, type Book, type LayoutLine } from "narvok/renderer";
import { paragraphBlock as paragraph } from "../../../test/narvokBlocks";
import { measureScreenCharacters, ScreenMeasure, type ScreenGeometry } from "./pageMeasure";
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
      await vi.waitFor(() => expect(measured).toBe(1));
      expect(measure.chars).toBe(await measureScreenCharacters(book(), geometry(600, 800), null));
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
