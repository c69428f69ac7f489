// Line fitting over prepared texts measured with a deterministic backend (10 px per character, 5 px a space,
// 6 px a hyphen).
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fitNextLine, lineText, measureNaturalWidth, type LineCursor } from "./line-fit";
import { prepareText, setMeasureBackend, type PrepareOptions } from "./prepared-text";

beforeEach(() =>
  setMeasureBackend({
    setFont: () => {},
    measure: (text) => [...text].reduce((w, ch) => w + (ch === " " ? 5 : ch === "-" ? 6 : 10), 0),
  }),
);
afterEach(() => setMeasureBackend(undefined));

function lines(text: string, maxWidth: number, options: PrepareOptions = {}): [string, number][] {
  const p = prepareText(text, "16px serif", true, options);
  const out: [string, number][] = [];
  const cursor: LineCursor = { segmentIndex: 0, graphemeIndex: 0 };
  for (let guard = 0; guard < 100; guard++) {
    const before = { ...cursor };
    const width = fitNextLine(p, cursor, maxWidth);
    if (width === undefined) break;
    // The start of a line is where the cursor lands after skipping what a line never starts with.
    out.push([lineText(p, before, cursor).replace(/^ +/, ""), width]);
  }
  return out;
}

describe("fitNextLine", () => {
  it("ends a line after a hanging space", () => {
    expect(lines("one two", 40)).toEqual([
      ["one ", 30],
      ["two", 30],
    ]);
    expect(lines("one two", 65)).toEqual([["one two", 65]]);
  });

  it("splits a word wider than the line by graphemes", () => {
    expect(lines("abcdefg", 25)).toEqual([
      ["ab", 20],
      ["cd", 20],
      ["ef", 20],
      ["g", 10],
    ]);
  });

  it("takes one grapheme per line at a width of 0", () => {
    expect(lines("abc", 0).map(([t]) => t)).toEqual(["a", "b", "c"]);
  });

  it("breaks at the soft hyphen that still fits and shows the hyphen", () => {
    const result = lines("co\u00adop\u00aderation", 50);
    expect(result[0]).toEqual(["coop-", 46]);
    expect(result.slice(1)).toEqual([
      ["erati", 50],
      ["on", 20],
    ]);
  });

  it("may end a line between two segments without a break between them", () => {
    const result = lines("well-known", 60);
    expect(result).toEqual([
      ["well-", 46],
      ["known", 50],
    ]);
  });

  it("advances a tab to the next stop", () => {
    // Tab stop = 8 spaces = 40 px.
    expect(lines("\tx", 200, { whiteSpace: "pre-wrap" })).toEqual([["\tx", 50]]);
    expect(lines("abc\tx", 200, { whiteSpace: "pre-wrap" })).toEqual([["abc\tx", 50]]);
  });

  it("adds one trailing letter spacing to a reported line", () => {
    expect(lines("abc", 100, { letterSpacing: 1 })).toEqual([["abc", 33]]);
  });

  it("gives an empty line for an empty chunk between forced breaks", () => {
    expect(lines("a\n\nb", 100, { whiteSpace: "pre-wrap" })).toEqual([
      ["a", 10],
      ["", 0],
      ["b", 10],
    ]);
  });

  it("gives no line for an empty text", () => {
    const p = prepareText("", "16px serif", true);
    expect(fitNextLine(p, { segmentIndex: 0, graphemeIndex: 0 }, 100)).toBeUndefined();
  });
});

describe("measureNaturalWidth", () => {
  it("is the widest chunk laid out as one line", () => {
    expect(measureNaturalWidth(prepareText("ab cd\nabcdef", "16px serif", true, { whiteSpace: "pre-wrap" }))).toBe(60);
    expect(measureNaturalWidth(prepareText("ab cd", "16px serif", true))).toBe(45);
  });
});
