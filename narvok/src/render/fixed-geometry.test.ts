// Fixed page geometry and the page sequence: viewports under rotation, fits, spreads, spread steps and targets.
import { describe, expect, it } from "vitest";
import {
  createFixedPageViewport,
  fitFixedPage,
  fitFixedSpread,
  getFixedColumnCount,
  layoutFixedSpread,
  nextSpreadStart,
  previousSpreadStart,
} from "./fixed-geometry";
import { FixedPageSequence } from "./fixed-sequence";
import { fakeFixedDocument, fixedBook } from "./fixed-fixture";

const page = { index: 0, width: 600, height: 800 };

describe("createFixedPageViewport", () => {
  it.each([
    [0, 600, 800, [2, 0, 0, 2, 0, 0]],
    [90, 800, 600, [0, 2, -2, 0, 1600, 0]],
    [180, 600, 800, [-2, 0, 0, -2, 1200, 1600]],
    [270, 800, 600, [0, -2, 2, 0, 0, 1200]],
  ])("rotation %i gives %i × %i per unit of scale and its transform", (rotation, w, h, transform) => {
    const v = createFixedPageViewport(page, { scale: 2, rotation, devicePixelRatio: 1.5 });
    expect([v.cssWidth, v.cssHeight]).toEqual([w * 2, h * 2]);
    expect([v.pixelWidth, v.pixelHeight]).toEqual([w * 3, h * 3]);
    expect(v.transform).toEqual(transform);
    expect(v.pixelScaleX).toBe(1.5);
  });

  it.each([
    [{ ...page, index: -1 }, {}, "Invalid fixed page index -1"],
    [{ ...page, index: 1.5 }, {}, "Invalid fixed page index 1.5"],
    [{ ...page, width: 0 }, {}, "page.width must be a positive finite number"],
    [{ ...page, height: NaN }, {}, "page.height must be a positive finite number"],
    [page, { scale: -1 }, "scale must be a positive finite number"],
    [page, { devicePixelRatio: Infinity }, "devicePixelRatio must be a positive finite number"],
    [page, { rotation: 45 }, "Invalid fixed page rotation 45; expected 0, 90, 180, or 270"],
  ])("refuses %o %o", (p, options, message) => {
    expect(() => createFixedPageViewport(p, options)).toThrow(new RangeError(message));
  });

  it("takes the page's own rotation when the option has none", () => {
    expect(createFixedPageViewport({ ...page, rotation: 90 }).cssWidth).toBe(800);
  });
});

describe("fits", () => {
  it("fits one page inside the margin, capped by maxInlineSize and clamped", () => {
    const fit = fitFixedPage(page, { width: 1200, height: 800 });
    expect(fit.scale).toBeCloseTo(736 / 800);
    expect(fitFixedPage(page, { width: 1200, height: 800 }, { styles: { maxInlineSize: 300 } }).scale).toBe(0.5);
    expect(fitFixedPage(page, { width: 1200, height: 800 }, { maxScale: 0.25 }).scale).toBe(0.25);
    expect(fitFixedPage(page, { width: 1200, height: 800 }, { styles: { margin: "8px" } }).scale).toBeCloseTo(0.98);
  });

  it("fits a spread to the narrowest column and centres shorter pages", () => {
    const pages = [page, { index: 1, width: 600, height: 400 }];
    const fit = fitFixedSpread(pages, { width: 1200, height: 800 });
    expect(fit.scale).toBeCloseTo(736 / 800);
    expect([fit.spreadWidth, fit.spreadHeight, fit.gap]).toEqual([1200, 800, 0]);
    const slots = layoutFixedSpread(pages, fit);
    expect(slots.map((s) => [s.x, s.y])).toEqual([
      [0, 0],
      [600, 200],
    ]);
    expect(fitFixedSpread(pages, { width: 1200, height: 800 }, { gap: 20 }).gap).toBeCloseTo(20 / fit.scale, 1);
  });

  it.each([
    ["paginated", 2, 1200, 2],
    ["paginated", 2, 703, 1],
    ["paginated", 2, 704, 2],
    ["paginated", 1, 1200, 1],
    ["scrolled", 2, 1200, 1],
  ])("%s with at most %i columns at width %i shows %i", (layout, max, width, columns) => {
    expect(getFixedColumnCount(layout, max, { width, height: 800 })).toBe(columns);
  });

  it("steps through a 9-page spread document", () => {
    expect(nextSpreadStart(0, 9, 2)).toBe(2);
    expect(nextSpreadStart(6, 9, 2)).toBe(8);
    expect(nextSpreadStart(8, 9, 1)).toBeUndefined();
    expect(nextSpreadStart(7, 9, 2)).toBeUndefined();
    expect(previousSpreadStart(1, 9, 2)).toBe(0);
    expect(previousSpreadStart(0, 9, 2)).toBeUndefined();
    expect(nextSpreadStart(NaN, 9, 0)).toBe(1);
  });
});

describe("FixedPageSequence", () => {
  const open = async (count: number, start?: number) => {
    const doc = fakeFixedDocument(count);
    return { doc, sequence: await FixedPageSequence.fromBook(fixedBook(doc, count), start) };
  };

  it("resolves numbers, hrefs and page targets; p5 fails without moving", async () => {
    const { sequence } = await open(8);
    const moves: [number | string, boolean, number][] = [
      ["page:5", true, 5],
      ["app:page:2", true, 2],
      ["CBZ:PAGE:3", true, 3],
      ["7.png", true, 6],
      ["p5", false, 6],
      ["page:", false, 6],
      [99, true, 7],
      [-3, true, 0],
    ];
    for (const [target, ok, index] of moves) {
      expect([target, sequence.goTo(target), sequence.index]).toEqual([target, ok, index]);
    }
  });

  it("loads only the start page and releases what it is not told to keep", async () => {
    const { doc, sequence } = await open(50, 10);
    expect([...doc.loaded]).toEqual([10]);
    await sequence.loadPages([11, 12]);
    sequence.retain([12]);
    expect([...doc.loaded]).toEqual([12]);
    expect([...sequence.pages.keys()]).toEqual([12]);
  });

  it("reports fractions, contents item and location", async () => {
    const { sequence } = await open(5);
    expect(sequence.goToFraction(0.6)).toBe(true);
    expect(sequence.index).toBe(2);
    expect(sequence.getSectionFractions()).toEqual([0, 0.25, 0.5, 0.75, 1]);
    expect(sequence.getLocation("page")).toEqual({
      index: 2,
      fraction: 0.5,
      totalFraction: 0.5,
      pageItem: { label: "p3", href: "3.png" },
      tocItem: { label: "p3", href: "3.png" },
      reason: "page",
    });
    expect(sequence.next() && sequence.next() && sequence.next()).toBe(false);
    expect((await open(1)).sequence.getSectionFractions()).toEqual([0, 1]);
  });

  it("refuses a book without a fixed document", async () => {
    await expect(FixedPageSequence.fromBook({ sections: [] })).rejects.toThrow(
      "FixedPageSequence requires a fixedDocument book",
    );
  });
});
