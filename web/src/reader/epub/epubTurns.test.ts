// @vitest-environment node
// The spreads a right-to-left fixed-layout book turns through, two pages at a time after its first.
import { describe, expect, it } from "vitest";
import { spreadTarget } from "./epubTurns";

describe("spreadTarget", () => {
  // Five pages, the first alone: spreads [0], [1, 2], [3, 4].
  it.each([
    [[0], 1, 1],
    [[1, 2], 1, 3],
    [[3, 4], 1, undefined],
    [[3, 4], -1, 1],
    [[1, 2], -1, 0],
    [[0], -1, undefined],
    [[2], 1, 3],
  ] as const)("from %j turning %i shows page %s", (shown, direction, expected) => {
    expect(spreadTarget(shown, direction, 5)).toBe(expected);
  });
});
