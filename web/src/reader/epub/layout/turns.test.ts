// @vitest-environment node
// The spreads a right-to-left fixed-layout book turns through, two pages at a time after its first, and how far a
// turn of scrolled flow moves along the lines of a section laid side by side before it moves on to the next one.
import { describe, expect, it } from "vitest";
import { alongTheLines, spreadTarget } from "./turns";
import { sectionEdge } from "./placement";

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

// A reading area 1000 x 700 at the page's (100, 50).
const host = { left: 100, top: 50, right: 1100, bottom: 750 };
const box = (left: number, right: number, top = 50, bottom = 750) => ({ left, top, right, bottom });

describe("alongTheLines", () => {
  it.each([
    // A vertical-rl section 2500 px wide whose start (its right edge) is on screen: forward goes left a screen...
    ["vertical-rl", box(-1400, 1100), 1, { left: -1000, top: 0 }],
    // ...at most to its left edge, and no further once that edge is on screen; back to the right likewise.
    ["vertical-rl", box(-300, 1100), 1, { left: -400, top: 0 }],
    ["vertical-rl", box(100, 1500), 1, undefined],
    ["vertical-rl", box(100, 1500), -1, { left: 400, top: 0 }],
    ["vertical-rl", box(-1400, 1100), -1, undefined],
    // A section that fits the screen has no room either way.
    ["vertical-rl", box(800, 1100), 1, undefined],
    ["vertical-rl", box(800, 1100), -1, undefined],
    // Vertical-lr runs to the right.
    ["vertical-lr", box(100, 2600), 1, { left: 1000, top: 0 }],
    ["vertical-lr", box(100, 2600), -1, undefined],
    // A horizontal section among them (a cover) runs down, then has no room left.
    ["horizontal", box(100, 1100, 50, 1950), 1, { left: 0, top: 700 }],
    ["horizontal", box(100, 1100, -1000, 900), 1, { left: 0, top: 150 }],
    ["horizontal", box(100, 1100, 50, 750), 1, undefined],
    ["horizontal", box(100, 1100, -100, 750), -1, { left: 0, top: -150 }],
  ] as const)("%s frame %j turning %i scrolls by %j", (flow, frame, direction, expected) => {
    expect(alongTheLines(frame, host, flow, direction)).toEqual(expected);
  });
});

describe("sectionEdge", () => {
  it.each([
    // The next vertical-rl section, laid to the right (a left-to-right spine) or to the left: its right edge at the
    // screen's right; the previous one from its end, its left edge at the screen's left.
    ["vertical-rl", box(2000, 4500), "start", { left: 3400, top: 0 }],
    ["vertical-rl", box(-3000, -500), "start", { left: -1600, top: 0 }],
    ["vertical-rl", box(-3000, -500), "end", { left: -3100, top: 0 }],
    // A section that fits the screen shows from its start either way.
    ["vertical-rl", box(-500, -200), "end", { left: -1300, top: 0 }],
    ["vertical-lr", box(2000, 4500), "start", { left: 1900, top: 0 }],
    ["vertical-lr", box(2000, 4500), "end", { left: 3400, top: 0 }],
    // A horizontal section from its top, or from its bottom when it is taller than the screen.
    ["horizontal", box(1100, 2100, -300, 2000), "start", { left: 1000, top: -350 }],
    ["horizontal", box(1100, 2100, -300, 2000), "end", { left: 1000, top: 1250 }],
    ["horizontal", box(-900, 100, 50, 400), "end", { left: -1000, top: 0 }],
  ] as const)("%s frame %j from its %s scrolls by %j", (flow, frame, edge, expected) => {
    expect(sectionEdge(frame, host, flow, edge)).toEqual(expected);
  });
});
