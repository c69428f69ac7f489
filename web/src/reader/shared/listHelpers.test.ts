// @vitest-environment node
import { describe, expect, it } from "vitest";
import { chapterPageRange, clampIndex, dedupe, indexAtProgression, pageRange } from "./listHelpers";

describe("list and page helpers", () => {
  it("keeps the first entry of each trimmed label and drops empty ones", () => {
    const kept = dedupe([{ label: " " }, { label: "A" }, { label: "A " }, { label: "B" }], (entry) => entry.label);
    expect(kept.map((entry) => entry.label)).toEqual(["A", "B"]);
  });

  it.each([
    [0.5, 4, 2],
    [0, 4, 0],
    [1, 4, 3],
    [2, 4, 3],
    [-1, 4, 0],
    [0.7, 1, 0],
    [Number.NaN, 5, 0],
  ])("index at progression %s of %s entries is %s", (p, count, expected) => {
    expect(indexAtProgression(p, count)).toBe(expected);
  });

  it("clamps an index into the list", () => {
    expect(clampIndex(7.6, 5)).toBe(4);
    expect(clampIndex(-2, 5)).toBe(0);
    expect(clampIndex(3, 0)).toBe(0);
  });

  it.each([
    [[5, 3], { current: 3, end: 3, total: 3 }],
    [[2, 10, 3, true], { current: 2, end: 3, total: 10 }],
    [[4, 10, 2, true], { current: 4, end: 4, total: 10 }],
    [[4, 10, 9, false], { current: 4, end: 4, total: 10 }],
    [[0, Number.POSITIVE_INFINITY], { current: 1, end: 1, total: 1 }],
    [[2.9, 7.8], { current: 2, end: 2, total: 7 }],
  ] as const)("page range %j", (args, expected) => {
    expect(pageRange(...(args as unknown as [number, number, number?, boolean?]))).toEqual(expected);
  });

  it("counts pages inside a chapter", () => {
    expect(chapterPageRange(12, 12, 40, 10, 20)).toEqual({ current: 3, end: 3, total: 10 });
    expect(chapterPageRange(12, 13, 40, 10, 20, true)).toEqual({ current: 3, end: 4, total: 10 });
    // The last chapter runs to the end of the book; a page past it stays on the chapter's last page.
    expect(chapterPageRange(45, 45, 40, 31)).toEqual({ current: 10, end: 10, total: 10 });
  });
});
