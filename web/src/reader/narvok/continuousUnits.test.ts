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

  const even = (count: number, size = 3_600) => Array.from({ length: count }, () => size);

  it.each([
    ["a one-unit book", 0, even(1), { first: 0, last: 0 }],
    ["the first unit", 0, even(10), { first: 0, last: 2 }],
    ["the last unit", 9, even(10), { first: 7, last: 9 }],
    ["a middle unit", 4, even(10), { first: 3, last: 5 }],
    // 110-character poems: ahead until 3,600 characters from the target on, behind where the book ends first.
    ["a poem in the middle of 300", 150, even(300, 110), { first: 149, last: 182 }],
    ["a poem near the end", 298, even(300, 110), { first: 267, last: 299 }],
    ["a 1,000-character section", 4, even(10, 1_000), { first: 3, last: 7 }],
    ["one-character sections", 500, even(1_000_000, 1), { first: 499, last: 546 }],
    ["an out-of-range unit", 12, even(10), { first: 7, last: 9 }],
  ])("holds a jump's window around %s", (_name, unit, sizes, expected) => {
    expect(windowAround(unit, sizes)).toEqual(expected);
  });

  it("never passes the size target, even when short units would reach further", () => {
    expect(windowAround(3, [...even(5, 110), 17_900, ...even(5, 110)])).toEqual({ first: 0, last: 4 });
  });
});
