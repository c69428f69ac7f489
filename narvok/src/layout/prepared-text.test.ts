// Prepared text over a deterministic measuring backend: 10 px per Latin character, 16 px per CJK character,
// 5 px for a space, 6 px for a hyphen, 30 px for an emoji on the canvas (20 px rendered).
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fitNextLine } from "./line-fit";
import { detectEngineProfile } from "./text-analysis";
import { breakableFitAdvancesOf, cjkUnits, prepareText, setMeasureBackend, type MeasureBackend } from "./prepared-text";

const measured: string[] = [];

function widthOf(text: string): number {
  let width = 0;
  for (const ch of text) {
    if (ch === " ") width += 5;
    else if (ch === "-") width += 6;
    else if (/\p{Extended_Pictographic}/u.test(ch)) width += 30;
    else if (/[\u3000-\u9fff\uff00-\uffef]/.test(ch)) width += 16;
    else width += 10;
  }
  return width;
}

const fake: MeasureBackend = {
  setFont: () => {},
  measure: (text) => {
    measured.push(text);
    return widthOf(text);
  },
  measureRenderedEmoji: () => 20,
};

beforeEach(() => {
  measured.length = 0;
  setMeasureBackend(fake);
});
afterEach(() => setMeasureBackend(undefined));

describe("prepareText", () => {
  it("prepares a text of spaces to empty lists", () => {
    expect(prepareText("   ", "16px serif", true)).toMatchObject({
      widths: [],
      kinds: [],
      chunks: [],
      simpleLineWalkFastPath: true,
    });
  });

  it("records widths and line-end advances per kind", () => {
    const p = prepareText("ab cd\u00adef", "16px serif", true);
    expect(p.segments).toEqual(["ab", " ", "cd", "\u00ad", "ef"]);
    expect(p.widths).toEqual([20, 5, 20, 0, 20]);
    expect(p.lineEndFitAdvances).toEqual([20, 0, 20, 6, 20]);
    expect(p.lineEndPaintAdvances).toEqual([20, 0, 20, 6, 20]);
    expect(p.discretionaryHyphenWidth).toBe(6);
    expect(p.tabStopAdvance).toBe(40);
    expect(p.simpleLineWalkFastPath).toBe(false);
    expect(breakableFitAdvancesOf(p, 0)).toEqual([10, 10]);
    expect(breakableFitAdvancesOf(p, 1)).toBeNull();
  });

  it("adds letter spacing between graphemes and once more at a line end", () => {
    const p = prepareText("ab", "16px serif", false, { letterSpacing: 2 });
    expect(p.widths).toEqual([22]);
    expect(p.lineEndFitAdvances).toEqual([24]);
    expect(p.spacingGraphemeCounts).toEqual([2]);
    expect(p.discretionaryHyphenWidth).toBe(10);
    expect(p.simpleLineWalkFastPath).toBe(false);
  });

  it("keeps preserved spaces painted and maps chunks to prepared segments", () => {
    const p = prepareText("你好 x\ny", "16px serif", true, { whiteSpace: "pre-wrap" });
    expect(p.segments).toEqual(["你", "好", " ", "x", "\n", "y"]);
    expect(p.lineEndFitAdvances[2]).toBe(0);
    expect(p.lineEndPaintAdvances[2]).toBe(5);
    expect(p.chunks).toEqual([
      { startSegmentIndex: 0, endSegmentIndex: 4, consumedEndSegmentIndex: 5 },
      { startSegmentIndex: 5, endSegmentIndex: 6, consumedEndSegmentIndex: 6 },
    ]);
  });

  it("measures each distinct text once per font", () => {
    prepareText("abcdefghij abcdefghij", "16px serif");
    prepareText("abcdefghij", "16px serif");
    expect(measured.filter((t) => t === "abcdefghij")).toHaveLength(1);
    prepareText("abcdefghij", "18px serif");
    expect(measured.filter((t) => t === "abcdefghij")).toHaveLength(2);
  });

  it("measures a word's letters only when a line must split it, in the font it was prepared in", () => {
    const fonts: string[] = [];
    setMeasureBackend({ ...fake, setFont: (font) => fonts.push(font) });
    const p = prepareText("abcdef gh", "16px serif", true);
    prepareText("other", "20px sans");
    expect(measured).not.toContain("a");
    const cursor = { segmentIndex: 0, graphemeIndex: 0 };
    // Only the six-letter word is wider than the line: it is split after four letters, the short one never.
    expect(fitNextLine(p, cursor, 45)).toBe(40);
    expect(cursor).toEqual({ segmentIndex: 0, graphemeIndex: 4 });
    expect(measured).toContain("a");
    expect(measured).not.toContain("g");
    expect(fonts[fonts.length - 1]).toBe("16px serif");
    expect(breakableFitAdvancesOf(p, 0)).toEqual([10, 10, 10, 10, 10, 10]);
  });

  it("corrects canvas emoji widths by the rendered width", () => {
    const p = prepareText("hi \u{1F600}", "16px serif", true);
    expect(p.widths[2]).toBe(20);
    expect(prepareText("hi", "16px serif").widths).toEqual([20]);
  });

  it("records bidi levels at the segment starts only when segments are kept", () => {
    // The leading blanks are dropped by normalisation, so the levels must be read at offsets of the normalised
    // text, not of the text as given.
    const text = "  ab \u05e9\u05dc\u05d5\u05dd 12";
    const kept = prepareText(text, "16px serif", true);
    expect(kept.segments).toEqual(["ab", " ", "\u05e9\u05dc\u05d5\u05dd", " ", "12"]);
    expect(Array.from(kept.segLevels!)).toEqual([0, 0, 1, 1, 2]);
    expect(prepareText(text, "16px serif", false).segLevels).toBeUndefined();
    expect(prepareText("ab 12", "16px serif", true).segLevels).toBeUndefined();
  });

  it("keeps a keep-all CJK run as one unit that may be split by graphemes", () => {
    const p = prepareText("中文字符", "16px serif", true, { wordBreak: "keep-all" });
    expect(p.segments).toEqual(["中文字符"]);
    expect(p.widths).toEqual([64]);
    expect(breakableFitAdvancesOf(p, 0)).toEqual([16, 16, 16, 16]);
  });
});

describe("cjkUnits", () => {
  const chromium = detectEngineProfile({ userAgent: "Chrome/1" });

  it.each([
    ["你好，世界", ["你", "好，", "世", "界"]],
    ["「字好", ["「字", "好"]],
    ["abc中", ["abc", "中"]],
  ])("%s", (text, expected) => {
    expect(cjkUnits(text, chromium).map((u) => u.text)).toEqual(expected);
  });

  it("carries a character after a closing quote only where the profile does", () => {
    const safari = detectEngineProfile({ userAgent: "Safari/1", vendor: "Apple Computer, Inc." });
    expect(cjkUnits("字”好", chromium).map((u) => u.text)).toEqual(["字”好"]);
    expect(cjkUnits("字”好", safari).map((u) => u.text)).toEqual(["字”", "好"]);
  });
});
