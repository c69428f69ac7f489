// @vitest-environment node
// The PDF page's chrome values: targets, the slider's seek page and the location bar's numbers, by chapter for a
// comic shown as PDF.
import { describe, expect, it } from "vitest";
import { outlineTargetFor, pageOfTarget, pdfPageNumbers, pdfTocEntries, seekPageIndex } from "./pdfChrome";

const outline = [
  { depth: 0, label: "One", pageIndex: 0 },
  { depth: 1, label: "One, part", pageIndex: 3 },
  { depth: 0, label: "Two", pageIndex: 10 },
];

describe("the PDF page's chrome values", () => {
  it("turns the outline into contents targets and back into pages", () => {
    expect(pdfTocEntries(outline).map((e) => [e.depth, e.target])).toEqual([
      [0, "pdf-page:0"],
      [1, "pdf-page:3"],
      [0, "pdf-page:10"],
    ]);
    expect([outlineTargetFor(outline, 9), outlineTargetFor(outline, 10), outlineTargetFor([], 4)]).toEqual([
      "pdf-page:3",
      "pdf-page:10",
      "pdf-page:4",
    ]);
    expect([pageOfTarget("pdf-page:12"), pageOfTarget("pdf-page:-1"), pageOfTarget("s1")]).toEqual([
      12,
      undefined,
      undefined,
    ]);
  });

  it.each([
    [0, 20, 0],
    [50, 20, 10],
    [100, 20, 19],
    [49.9, 3, 1],
    [100, 1, 0],
    [Number.NaN, 20, 0],
  ])("seeks %s%% of %s pages to page index %s", (percent, pages, index) => {
    expect(seekPageIndex(percent, pages)).toBe(index);
  });

  it.each([
    ["a book, one page", [4], false, { page: "5", total: 20 }],
    ["a book, two pages", [4, 5], false, { page: "5–6", total: 20 }],
    ["a comic inside its second chapter", [5], true, { page: "3", total: 7 }],
    ["a comic, two pages up to its last chapter's end", [18, 19], true, { page: "9–10", total: 10 }],
  ])("numbers %s", (_, shown, comic, expected) => {
    expect(pdfPageNumbers(shown as number[], 20, outline, comic as boolean)).toEqual(expected);
  });
});
