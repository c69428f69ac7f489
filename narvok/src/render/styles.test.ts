// Reader styles, themes and lengths.
import { describe, expect, it } from "vitest";
import { BUILT_IN_THEMES, mergeReaderStyles, normalizeReaderStyles, parseLength } from "./styles";

// The two built-in themes as written down for the product, not as the code happens to hold them: a changed colour
// in the code must fail here.
const NORMAL = {
  id: "normal",
  label: "Normal",
  color: "#111827",
  background: "#ffffff",
  pageBackground: "#ffffff",
  pageShadow: "0 1px 4px rgba(0, 0, 0, 0.18)",
  accentColor: "#2563eb",
  selectionBackground: "rgba(37, 99, 235, 0.22)",
  selectionColor: "#111827",
};
const NIGHT_FIXED_PAGES = {
  background: "#111827",
  text: { strategy: "force", color: "#e5e7eb" },
  vector: { strategy: "map-neutral", foreground: "#e5e7eb", background: "#111827" },
  image: { strategy: "preserve" },
};
const NIGHT = {
  id: "night",
  label: "Night",
  color: "#e5e7eb",
  background: "#0f172a",
  pageBackground: "#111827",
  pageShadow: "0 1px 8px rgba(0, 0, 0, 0.45)",
  fixedPageVisualAppearance: NIGHT_FIXED_PAGES,
  accentColor: "#60a5fa",
  selectionBackground: "rgba(96, 165, 250, 0.32)",
  selectionColor: "#f8fafc",
};
const DERIVED = [
  "color",
  "background",
  "pageBackground",
  "pageShadow",
  "fixedPageVisualAppearance",
  "selectionBackground",
  "selectionColor",
] as const;

describe("themes", () => {
  it("are the two built-in themes with their exact colours", () => {
    expect(BUILT_IN_THEMES.normal).toEqual(NORMAL);
    expect(BUILT_IN_THEMES.night).toEqual(NIGHT);
  });

  it("replaces every theme colour when the theme changes, unless the patch sets one", () => {
    const normal = normalizeReaderStyles({ theme: "normal", fontSize: 18 });
    expect(normal).toEqual({
      theme: "normal",
      fontSize: 18,
      color: "#111827",
      background: "#ffffff",
      pageBackground: "#ffffff",
      pageShadow: "0 1px 4px rgba(0, 0, 0, 0.18)",
      selectionBackground: "rgba(37, 99, 235, 0.22)",
      selectionColor: "#111827",
    });
    const night = mergeReaderStyles(normal, { theme: "night" });
    for (const field of DERIVED) expect(night[field]).toEqual(NIGHT[field]);
    expect(night.fontSize).toBe(18);
    expect(mergeReaderStyles(normal, { theme: "night", color: "red" }).color).toBe("red");
    expect(mergeReaderStyles(normal, { fontSize: 20 }).color).toBe("#111827");
    // Back from night to normal: the night theme's recolouring of fixed pages goes with it.
    expect(mergeReaderStyles(night, { theme: "normal" }).fixedPageVisualAppearance).toBeUndefined();
    expect(night).not.toHaveProperty("accentColor");
    expect(night).not.toHaveProperty("label");
  });

  it("leaves styles with an unknown theme as they are, and joins css", () => {
    const styles = { theme: "sepia", fontSize: 16 };
    expect(normalizeReaderStyles(styles)).toBe(styles);
    const custom = { ...NORMAL, id: "mine", css: "a{}" };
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
