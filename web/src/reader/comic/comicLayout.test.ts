// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  type ComicPage,
  comicProgression,
  readComicVolumes,
  readStoredPosition,
  spreadPages,
  spreadStarts,
  stripFitRatio,
  turnTarget,
} from "./comicLayout";

const page = (index: number, width = 800, height = 1200): ComicPage => ({ index, path: `h${index}`, width, height });
const portrait = (count: number) => Array.from({ length: count }, (_, index) => page(index));
const volumeAt = (start: number, count: number) => ({
  id: `v${start}`,
  title: `V${start}`,
  index: start,
  startPageIndex: start,
  pageCount: count,
});

describe("two-page spreads", () => {
  it.each([
    ["volume starts 0 and 4, cover alone", portrait(6), [volumeAt(0, 4), volumeAt(4, 2)], true, true, [0, 1, 3, 4, 5]],
    ["no cover alone", portrait(6), [volumeAt(0, 4), volumeAt(4, 2)], false, true, [0, 2, 4]],
    [
      "a wide page alone",
      [page(0), page(1), page(2, 1200, 1000), page(3), page(4)],
      [volumeAt(0, 5)],
      true,
      true,
      [0, 1, 2, 3],
    ],
    [
      "a wide page paired when allowed",
      [page(0), page(1), page(2, 1200, 1000), page(3)],
      [volumeAt(0, 4)],
      true,
      false,
      [0, 1, 3],
    ],
  ])("%s", (_name, pages, volumes, coverSolo, widePageSolo, expected) => {
    expect(spreadStarts(pages, volumes, { coverSolo, widePageSolo })).toEqual(expected);
  });

  it("shows a spread in reading order and turns from spread to spread, never past the last", () => {
    const starts = [0, 1, 3, 4, 5];
    expect(spreadPages(starts, 2, 6, "rtl")).toEqual([2, 1]);
    expect(spreadPages(starts, 1, 6, "ltr")).toEqual([1, 2]);
    expect(turnTarget("double", starts, 2, 1, 6)).toBe(3);
    expect(turnTarget("double", starts, 2, -1, 6)).toBe(0);
    expect(turnTarget("double", starts, 5, 1, 6)).toBe(5);
    expect(turnTarget("single", starts, 5, 1, 6)).toBe(5);
    expect(turnTarget("single", starts, 2, 1, 6)).toBe(3);
  });
});

describe("positions", () => {
  it.each([
    ['{"pageIndex":3,"offsetY":0.4}', 10, { pageIndex: 3, offsetY: 0.4, relocationRequired: false }],
    ['{"pageIndex":30,"offsetY":7}', 10, { pageIndex: 9, offsetY: 1, relocationRequired: false }],
    ['{"pageIndex":5,"relocationRequired":true}', 10, { pageIndex: 0, offsetY: 0, relocationRequired: true }],
    ["not json", 10, { pageIndex: 0, offsetY: 0, relocationRequired: false }],
    [null, 10, { pageIndex: 0, offsetY: 0, relocationRequired: false }],
  ])("reads %s", (locator, count, expected) => {
    expect(readStoredPosition(locator, count)).toEqual(expected);
  });

  it("gives the progression of pages and of the strip", () => {
    const at = (pageIndex: number, offsetY = 0) => ({ format: "comic" as const, pageIndex, pageCount: 5, offsetY });
    expect(comicProgression(at(2), false)).toBe(0.5);
    expect(comicProgression(at(2, 0.5), true)).toBe(0.5);
    expect(comicProgression({ ...at(0, 0.5), pageCount: 1 }, true)).toBe(0);
  });

  it("gives a comic without volumes one volume of every page", () => {
    expect(readComicVolumes([], "p", 7, "Complete")).toEqual([
      { id: "p-complete", title: "Complete", index: 0, startPageIndex: 0, pageCount: 7 },
    ]);
  });

  it("sizes the strip by the narrowest ordinary page", () => {
    expect(stripFitRatio([])).toBe(0.72);
    expect(stripFitRatio([page(0, 700, 1000), page(1, 100, 1000), page(2, 900, 1000)])).toBe(0.7);
    expect(stripFitRatio([page(0, 100, 1000)])).toBe(0.55);
  });
});
