// Places in drawn lines and offsets in the block's text, both ways: a selection's start becomes the offset a note
// keeps, and that offset becomes the drawn place again, also where a sentence repeats, at a line's start and in
// text whose white space the layout folds. Measuring is deterministic: every character 10 px, a space 5 px.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Block, TextSegment } from "../core/model";
import { layout, prepareBlocks, type LayoutLine } from "../layout/block-layout";
import { setMeasureBackend } from "../layout/prepared-text";
import { findLinePoint, getLineOffsets, getLineTextOffset, type LinePoint } from "./line-offsets";

beforeEach(() =>
  setMeasureBackend({ setFont: () => {}, measure: (t) => [...t].reduce((w, ch) => w + (ch === " " ? 5 : 10), 0) }),
);
afterEach(() => setMeasureBackend(undefined));

const seg = (text: string): TextSegment => ({ text, style: {}, source: {} });
const block = (id: string, segments: TextSegment[]): Block => ({
  id,
  type: "paragraph",
  style: {},
  blockGapBefore: 0,
  blockGapAfter: 0,
  segments,
});
const linesOf = (blocks: Block[], inlineSize = 260) =>
  layout(prepareBlocks(blocks), { inlineSize, lineHeight: 20, blockGap: 10 });

/** The drawn text from a point to the end of its line. */
const drawnFrom = (point: LinePoint) =>
  point.line.segments[point.fragmentIndex]!.text.slice(point.charIndex) +
  point.line.segments
    .slice(point.fragmentIndex + 1)
    .map((f) => f.text)
    .join("");

describe("places in lines and offsets in the block's text", () => {
  // "Tom ran. " nine times: a repeated sentence over several lines, with folded runs of spaces in the source.
  const sentence = "Tom  ran. ";
  const text = sentence.repeat(9);
  const repeated = block("p1", [seg("  " + text.slice(0, 35)), seg(text.slice(35))]);
  const raw = repeated.segments.map((s) => s.text).join("");
  const copies = [...raw.matchAll(/Tom/g)].map((m) => m.index!);

  it("maps every copy of a repeated word to its own drawn place and back", () => {
    const lines = linesOf([repeated]);
    expect(lines.length).toBeGreaterThan(2);
    for (const offset of copies) {
      const point = findLinePoint(lines, "p1", offset)!;
      expect(drawnFrom(point).startsWith("Tom")).toBe(true);
      expect(getLineTextOffset(lines, point.line, point.fragmentIndex, point.charIndex)).toBe(offset);
    }
    // Distinct copies land on distinct places.
    const places = copies.map((offset) => {
      const p = findLinePoint(lines, "p1", offset)!;
      return `${p.line.index}:${p.fragmentIndex}:${p.charIndex}`;
    });
    expect(new Set(places).size).toBe(copies.length);
  });

  it("gives the first drawn character of a line its line's start, in both segments and on every line", () => {
    const lines = linesOf([repeated]);
    for (const line of lines) {
      const start = getLineOffsets(lines, line)!.start;
      expect(getLineTextOffset(lines, line, 0, 0)).toBe(start);
      expect(findLinePoint(lines, "p1", start)!.line).toBe(line);
    }
  });

  it("gives a drawn space the offset of the character after it, across the source's folded run of spaces", () => {
    const lines = linesOf([repeated]);
    const line = lines[0]!;
    const k = line.segments.findIndex((f) => f.text.includes(" ran"));
    const offset = getLineTextOffset(lines, line, k, line.segments[k]!.text.indexOf(" ran"))!;
    expect(raw.slice(offset - 2, offset + 3)).toBe("  ran");
  });

  it("places an offset in the next line's text on that line, and one past the block at its end", () => {
    const two = [block("a", [seg("one two three four five six seven")]), block("b", [seg("eight nine")])];
    const lines = linesOf(two, 120);
    const second = lines.filter((l) => l.block?.id === "a")[1]!;
    const start = getLineOffsets(lines, second)!.start;
    // The space a line breaks at belongs to no line: its offset is drawn at the next line's start.
    expect(findLinePoint(lines, "a", start - 1)!.line).toBe(second);
    const last = lines.filter((l: LayoutLine) => l.block?.id === "a").at(-1)!;
    const end = findLinePoint(lines, "a", 10_000)!;
    expect(end.line).toBe(last);
    expect(drawnFrom(end)).toBe("");
    expect(findLinePoint(lines, "missing", 0)).toBeUndefined();
  });

  it("counts UTF-16 units: a character outside the BMP takes two", () => {
    const wide = block("w", [seg("𝒜𝒜 他说 他说")]);
    const lines = linesOf([wide]);
    const raw = "𝒜𝒜 他说 他说";
    const second = raw.lastIndexOf("他说");
    const point = findLinePoint(lines, "w", second)!;
    expect(drawnFrom(point)).toBe("他说");
    expect(getLineTextOffset(lines, point.line, point.fragmentIndex, point.charIndex)).toBe(second);
  });
});
