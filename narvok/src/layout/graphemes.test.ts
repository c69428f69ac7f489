// The layout's grapheme clusters: text taken for one cluster a code unit must be so by ICU's own segmentation, the
// rest still goes through the segmenter, and laying out a long or deeply nested paragraph segments a number of
// texts bounded by its distinct words, never by its words or its nesting.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { extractBlocks } from "../core/blocks";
import { parseMarkup } from "../core/markup";
import { BrowserDOMAdapter } from "../parsers/browser-adapter";
import { layout, prepareBlocks } from "./block-layout";
import { graphemeCountOf, graphemesOf, isSingleUnitClusterText } from "./graphemes";
import { setMeasureBackend } from "./prepared-text";

const clusters = (text: string) =>
  Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text), (s) => s.segment);

const SINGLE_UNIT_RANGES: [number, number][] = [
  [0x09, 0x0a],
  [0x20, 0x7e],
  [0xa0, 0x2ff],
  [0x370, 0x482],
  [0x48a, 0x52f],
  [0x2010, 0x2027],
  [0x2030, 0x205e],
  [0x3000, 0x3029],
  [0x3030, 0x3098],
  [0x309b, 0x30ff],
  [0x3400, 0x4dbf],
  [0x4e00, 0x9fff],
  [0xac00, 0xd7a3],
  [0xff01, 0xff9d],
];

describe("grapheme clusters", () => {
  it("takes a code unit for a cluster only where ICU does, each unit beside any other of the set", () => {
    for (const [first, last] of SINGLE_UNIT_RANGES) {
      // Each unit beside its neighbours, a letter, a line feed and a Hangul syllable: none of them joins another.
      // Short texts: V8's segmenter takes time that grows with the square of a text's length.
      for (let start = first; start <= last; start += 64) {
        let text = "";
        for (let c = start; c <= Math.min(last, start + 63); c++) text += `${String.fromCharCode(c)}a\n가`;
        text += String.fromCharCode(start);
        expect(isSingleUnitClusterText(text)).toBe(true);
        expect(clusters(text)).toEqual(text.split(""));
      }
    }
  });

  it.each([
    ["a combining accent", "e\u0301te\u0301"],
    ["a carriage return and line feed", "a\r\nb"],
    ["a joined emoji", "\u{1F469}\u200D\u{1F4BB} ok"],
    ["a variation selector", "\u2764\uFE0F"],
    ["Hangul jamo", "\u1100\u1161\u11A8"],
    ["a kana voiced mark", "\u304B\u3099"],
    ["a halfwidth voiced mark", "\uFF76\uFF9E"],
    ["an ideographic tone mark", "\u4E2D\u302A"],
    ["a Devanagari conjunct", "\u0915\u094D\u0937\u093F"],
    ["a Cyrillic titlo", "\u0430\u0483"],
  ])("hands text with %s to the segmenter", (_name, text) => {
    expect(isSingleUnitClusterText(text)).toBe(false);
    expect(graphemesOf(text)).toEqual(clusters(text));
    expect(graphemeCountOf(text)).toBe(clusters(text).length);
  });
});

describe("segmentations made to lay a paragraph out", () => {
  const adapter = new BrowserDOMAdapter();
  let segment: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    setMeasureBackend({ setFont: () => {}, measure: (t) => 8 * t.length });
    segment = vi.spyOn(Intl.Segmenter.prototype, "segment");
  });
  afterEach(() => setMeasureBackend(undefined));

  const layOut = (markup: string) => {
    segment.mockClear();
    const lines = layout(prepareBlocks(extractBlocks(parseMarkup(markup, adapter))), {
      inlineSize: 600,
      lineHeight: 25,
    });
    return { lines: lines.length, segmentations: segment.mock.calls.length };
  };
  const nested = (depth: number, text: string) => `<p>${"<em>".repeat(depth)}${text}${"</em>".repeat(depth)}</p>`;
  const sentence = "The quick brown fox jumps over the lazy dog while the reader turns another page. ";

  it("segments a long paragraph's text once, however deep its emphasis nests", () => {
    const text = sentence.repeat(250);
    const flat = layOut(nested(0, text));
    const deep = layOut(nested(990, text));
    expect(deep.lines).toBe(flat.lines);
    // The paragraph's word segmentation and the word gap's two probes of its font.
    expect(flat.segmentations).toBeLessThanOrEqual(3);
    expect(deep.segmentations).toBe(flat.segmentations);
  });

  it("segments the words of a script that needs it once per distinct word, not once per word", () => {
    const words = ["\u0915\u094D\u0937\u093F", "\u0928\u092E\u0938\u094D\u0924\u0947", "\u0926\u0947\u0935"];
    const text = Array.from({ length: 3000 }, (_, n) => words[n % 3]).join(" ");
    expect(layOut(nested(10, text)).segmentations).toBeLessThanOrEqual(3 + 2 * words.length);
  });

  it("segments each of many short paragraphs once", () => {
    const paragraphs = Array.from({ length: 2000 }, (_, n) => `<p>w${n % 10}</p>`).join("");
    const { lines, segmentations } = layOut(paragraphs);
    expect(lines).toBe(2000);
    expect(segmentations).toBeLessThanOrEqual(2000 + 2);
  });
});
