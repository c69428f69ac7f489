// Reader styles, themes and lengths.
import { describe, expect, it } from "vitest";
import { BUILT_IN_THEMES, mergeReaderStyles, normalizeReaderStyles, parseLength } from "./styles";

describe("themes", () => {
  it("replaces every theme colour when the theme changes, unless the patch sets one", () => {
    const normal = normalizeReaderStyles({ theme: "normal", fontSize: 18 });
    expect(normal.color).toBe(BUILT_IN_THEMES.normal.color);
    const night = mergeReaderStyles(normal, { theme: "night" });
    for (const field of [
      "color",
      "background",
      "pageBackground",
      "pageShadow",
      "fixedPageVisualAppearance",
      "selectionBackground",
      "selectionColor",
    ] as const) {
      expect(night[field]).toEqual(BUILT_IN_THEMES.night[field]);
    }
    expect(night.fontSize).toBe(18);
    expect(mergeReaderStyles(normal, { theme: "night", color: "red" }).color).toBe("red");
    expect(mergeReaderStyles(normal, { fontSize: 20 }).color).toBe(BUILT_IN_THEMES.normal.color);
    expect(night).not.toHaveProperty("accentColor");
  });

  it("leaves styles with an unknown theme as they are, and joins css", () => {
    const styles = { theme: "sepia", fontSize: 16 };
    expect(normalizeReaderStyles(styles)).toBe(styles);
    const custom = { ...BUILT_IN_THEMES.normal, id: "mine", css: "a{}" };
    expect(normalizeReaderStyles({ theme: custom, css: "b{}" }).css).toBe("a{}\nb{}");
    expect(normalizeReaderStyles({ theme: "normal", css: "" })).not.toHaveProperty("css");
  });
});

describe("parseLength", () => {
  it.each([
    [0, 32, 32],
    ["0px", 32, 0],
    ["0", 32, 0],
    ["  12.5px ", 0, 12.5],
    ["1em", 7, 7],
    ["-4px", 7, 7],
    [Infinity, 7, 7],
    [24, 7, 24],
    ["", 7, 7],
    [false, 7, 7],
  ])("%j with default %s", (value, fallback, expected) => {
    expect(parseLength(value, fallback)).toBe(expected);
  });
});
