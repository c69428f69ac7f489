// @vitest-environment node
import { describe, expect, it } from "vitest";
import { advanceFieldClocks, flattenLeaves } from "./fieldClocks";

describe("field clocks", () => {
  it("flattens plain objects into dotted leaves and keeps lists, empty objects and texts whole", () => {
    expect([...flattenLeaves({ font: { size: 18, family: "serif" }, margins: [1, 2], extra: {} })]).toEqual([
      ["font.size", "18"],
      ["font.family", '"serif"'],
      ["margins", "[1,2]"],
      ["extra", "{}"],
    ]);
    expect([...flattenLeaves("dark")]).toEqual([["", '"dark"']]);
    expect([...flattenLeaves(undefined)]).toEqual([]);
  });

  it.each<[string, unknown, unknown, Record<string, number>, Record<string, number>]>([
    ["a text change takes the change time", "warm", "dark", {}, { "": 1_000 }],
    ["or the previous clock + 1 when that is larger", "warm", "dark", { "": 5_000 }, { "": 5_001 }],
    ["an equal value leaves every clock", "dark", "dark", { "": 7 }, { "": 7 }],
    ["a first value gets a clock", undefined, "en-US", {}, { "": 1_000 }],
    [
      "only the changed member moves; removed paths keep theirs",
      { font: { size: 18 }, theme: "paper", old: 1 },
      { font: { size: 20 }, theme: "paper" },
      { "font.size": 10, theme: 20, old: 30 },
      { "font.size": 1_000, theme: 20, old: 1_000 },
    ],
  ])("%s", (_name, before, after, clocks, expected) => {
    expect(advanceFieldClocks(before, after, clocks, 1_000)).toEqual(expected);
  });
});
