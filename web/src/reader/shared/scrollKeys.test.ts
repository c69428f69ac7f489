// The scrolling keys of a scrolling view: which keys they are and how far each scrolls.
import { describe, expect, it } from "vitest";
import { LINE_STEP_PX, scrollFor, scrollKeyOf } from "./scrollKeys";

describe("the scrolling keys", () => {
  it.each([
    [{ key: "ArrowDown" }, "line-down"],
    [{ key: "ArrowUp" }, "line-up"],
    [{ key: "Home" }, "start"],
    [{ key: "End" }, "end"],
    [{ key: "ArrowDown", shiftKey: true }, undefined],
    [{ key: "End", ctrlKey: true }, undefined],
    [{ key: "PageDown" }, undefined],
  ])("%o is %s", (init, key) => {
    expect(scrollKeyOf(new KeyboardEvent("keydown", init))).toBe(key);
  });

  const screen = { top: 100, bottom: 700 };
  it.each([
    ["a line down", "line-down", { top: -2000, bottom: 3000 }, LINE_STEP_PX],
    ["a line up", "line-up", { top: -2000, bottom: 3000 }, -LINE_STEP_PX],
    ["Home to the section's start above", "start", { top: -2000, bottom: 3000 }, -2100],
    ["End to the section's end below", "end", { top: -2000, bottom: 3000 }, 2300],
    ["Home with the start on screen", "start", { top: 300, bottom: 3000 }, 0],
    ["End with a short section's end on screen", "end", { top: -2000, bottom: 400 }, 0],
  ] as const)("%s", (_name, key, section, by) => {
    expect(scrollFor(key, screen, section)).toBe(by);
  });
});
