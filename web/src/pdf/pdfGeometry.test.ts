// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  coverCssWidth,
  locateInPage,
  mergeRects,
  pageViewPages,
  pageViewSize,
  renderPixelRatio,
  renderSet,
  scrollLocation,
  scrollPageSize,
  turnedPage,
} from "./pdfGeometry";
import { pdfLocator, pdfStartPlace } from "./pdfLocator";
import { joinPageText } from "./pdfText";

// A 600 × 800 page at scale 1: the viewport transform flips y.
const page = { width: 600, height: 800 };
const viewport = [1, 0, 0, -1, 0, 800];

describe("locating a match", () => {
  it("merges a match spanning two items of one line into one box, in fractions of the page", () => {
    const { spans } = joinPageText([
      { str: "Hello", transform: [12, 0, 0, 12, 60, 600], width: 30, height: 12 },
      { str: "world", transform: [12, 0, 0, 12, 94, 600], width: 30, height: 12, hasEOL: true },
    ]);
    const located = locateInPage(2, spans, viewport, page, 3, 8);
    expect(located.pageIndex).toBe(2);
    expect(located.rects).toHaveLength(1);
    const [rect] = located.rects;
    expect(rect!.left).toBeCloseTo((60 + 18) / 600, 5);
    expect(rect!.left + rect!.width).toBeCloseTo((94 + 12) / 600, 5);
    expect(rect!.top).toBeCloseTo(188 / 800, 5);
    expect(rect!.height).toBeCloseTo(12 / 800, 5);
    expect(located.offsetY).toBe(0);
  });

  it("keeps boxes of two lines apart and puts the first a quarter below the top", () => {
    const merged = mergeRects([
      { left: 0.1, top: 0.6, width: 0.2, height: 0.02 },
      { left: 0.1, top: 0.5, width: 0.3, height: 0.02 },
    ]);
    expect(merged.map((r) => r.top)).toEqual([0.5, 0.6]);
    const { spans } = joinPageText([{ str: "deep", transform: [10, 0, 0, 10, 10, 80], width: 20, height: 10 }]);
    expect(locateInPage(0, spans, viewport, page, 0, 4).offsetY).toBeCloseTo(710 / 800 - 0.24, 5);
  });

  it("drops nothing but empty boxes: a range outside every span gives no rectangle", () => {
    const { spans } = joinPageText([{ str: "abc", transform: [10, 0, 0, 10, 0, 0], width: 15, height: 10 }]);
    expect(locateInPage(0, spans, viewport, page, 5, 9).rects).toEqual([]);
  });
});

describe("render and fit arithmetic", () => {
  it.each([
    [2000, 3000, 2, 2, 1],
    [600, 800, 2, 2, 2],
    [600, 800, 3, 2, 2],
    [600, 800, 0.5, 2, 1],
    [600, 800, 2, 1, 1],
  ])("a %i × %i page at display ratio %f (max %f) renders at ratio %f", (w, h, dpr, max, expected) => {
    expect(renderPixelRatio(w, h, dpr, max)).toBeCloseTo(expected, 6);
  });

  it("fits scroll-view pages to the width or to the whole view", () => {
    expect(scrollPageSize(page, "width", 656, 500)).toEqual({ width: 600, height: 800 });
    expect(scrollPageSize(page, "height", 656, 432)).toEqual({ width: 300, height: 400 });
  });

  it("shows only the last page in a two-page spread at the end, and fits every shown page whole", () => {
    expect(pageViewPages(4, "double", 5)).toEqual([4]);
    expect(pageViewPages(2, "double", 5)).toEqual([2, 3]);
    expect(pageViewPages(9, "single", 5)).toEqual([4]);
    expect(pageViewSize(page, 2, 1266, 836)).toEqual({ width: 600, height: 800 });
  });

  it("turns two pages in a spread and one otherwise, within the document", () => {
    expect([turnedPage(0, 1, true, 5), turnedPage(4, 1, true, 5), turnedPage(1, -1, true, 5), turnedPage(2, 1, false, 5)]).toEqual([2, 4, 0, 3]);
  });

  it("sizes a cover within 600 × 900 and scales small pages up at most twice", () => {
    expect(coverCssWidth({ width: 1200, height: 1600 })).toBe(600);
    expect(coverCssWidth({ width: 100, height: 100 })).toBe(200);
    expect(coverCssWidth({ width: 600, height: 3600 })).toBe(150);
  });
});

describe("scroll view location and render set", () => {
  const tops = [16, 844, 1672];
  const heights = [800, 800, 800];
  it("takes the first page whose bottom is below the top and the fraction scrolled past", () => {
    expect(scrollLocation(tops, heights, 0)).toEqual({ pageIndex: 0, offsetY: 0 });
    expect(scrollLocation(tops, heights, 1044)).toEqual({ pageIndex: 1, offsetY: 0.25 });
    expect(scrollLocation(tops, heights, 816)).toEqual({ pageIndex: 1, offsetY: 0 });
    expect(scrollLocation(tops, heights, 99999).pageIndex).toBe(2);
  });

  it("draws intersecting pages and two either side, else the current page only", () => {
    expect([...renderSet([10], 0, 100)].sort((a, b) => a - b)).toEqual([8, 9, 10, 11, 12]);
    expect([...renderSet([], 7, 100)]).toEqual([7]);
    expect([...renderSet([0], 0, 2)].sort()).toEqual([0, 1]);
  });
});

describe("PDF locator", () => {
  it("writes jumps by whole pages, scroll reports with the part scrolled past, and 0 for a one-page PDF", () => {
    expect(pdfLocator(2, 0, 5, false)).toEqual({ format: "pdf", offsetY: 0, pageCount: 5, pageIndex: 2, progression: 0.5 });
    expect(pdfLocator(2, 0.4, 5, true).progression).toBeCloseTo(0.6, 6);
    expect(pdfLocator(4, 1, 5, true).progression).toBe(1);
    expect(pdfLocator(0, 0.7, 1, true).progression).toBe(0);
    expect(Object.keys(pdfLocator(1, 0, 3, false))).toEqual(["format", "offsetY", "pageCount", "pageIndex", "progression"]);
  });

  it("reads the stored page back, else the page of the progression, clamped", () => {
    expect(pdfStartPlace('{"pageIndex":2,"offsetY":0.3,"progression":0.9}', undefined, 5)).toEqual({ pageIndex: 2, offsetY: 0.3, progression: 0.9 });
    expect(pdfStartPlace('{"progression":0.5}', undefined, 5)).toEqual({ pageIndex: 2, offsetY: 0, progression: 0.5 });
    expect(pdfStartPlace(null, 1, 5).pageIndex).toBe(4);
    expect(pdfStartPlace("not json", undefined, 5)).toEqual({ pageIndex: 0, offsetY: 0, progression: 0 });
    expect(pdfStartPlace('{"pageIndex":40}', undefined, 3).pageIndex).toBe(2);
  });
});
