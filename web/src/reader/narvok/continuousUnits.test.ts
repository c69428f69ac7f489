// @vitest-environment node
import { describe, expect, it } from "vitest";
import { cutLength, cutUnits, fractionsOf, pieceBounds, windowAround } from "./continuousUnits";

describe("continuous book units and pieces", () => {
  it.each([
    [[100], [100]],
    [[7_201], [2_401, 2_400, 2_400]],
    [[3_600], [3_600]],
    [[0], [1]],
  ])("cuts sections of %j characters into units of %j", (sizes, expected) => {
    expect(cutUnits(sizes).map((unit) => unit.size)).toEqual(expected);
  });

  it("numbers units across the book with their part of the section", () => {
    const units = cutUnits([100, 7_201]);
    expect(units.map((unit) => [unit.sectionIndex, unit.partIndex, unit.partCount])).toEqual([
      [0, 0, 1],
      [1, 0, 3],
      [1, 1, 3],
      [1, 2, 3],
    ]);
    expect(fractionsOf([1, 3])).toEqual([0, 0.25, 1]);
  });

  it("cuts a 9,000-character paragraph without breaks at 3,600 and 7,200", () => {
    expect(pieceBounds("字".repeat(9_000)).map((piece) => piece.end)).toEqual([3_600, 7_200, 9_000]);
  });

  it("cuts after a late break, not after an early one, and keeps surrogate pairs whole", () => {
    const early = "字".repeat(2_000) + "。" + "字".repeat(3_000);
    expect(cutLength(early, 3_600)).toBe(3_600);
    const late = "字".repeat(3_000) + "。" + "字".repeat(3_000);
    expect(cutLength(late, 3_600)).toBe(3_001);
    const emoji = "字".repeat(3_599) + "😀" + "字";
    expect(cutLength(emoji, 3_600)).toBe(3_599);
    expect(pieceBounds(emoji).map((piece) => emoji.slice(piece.start, piece.end).length)).toEqual([3_599, 3]);
  });

  it("holds three units around a unit, or all of a short book", () => {
    expect(windowAround(0, 1)).toEqual({ first: 0, last: 0 });
    expect(windowAround(0, 10)).toEqual({ first: 0, last: 2 });
    expect(windowAround(9, 10)).toEqual({ first: 7, last: 9 });
    expect(windowAround(4, 10)).toEqual({ first: 3, last: 5 });
  });
});
