// Rich inline layout over a deterministic backend: in "10px" fonts a character is 10 px and a space 5 px; in
// "20px" fonts everything is twice as wide. CJK characters are as wide as the font size.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setMeasureBackend } from "./prepared-text";
import {
  layoutInlineLines,
  materializeLine,
  prepareInline,
  prepareRichInline,
  usesSimplePath,
  type InlineItem,
} from "./rich-inline";

let scale = 1;
beforeEach(() =>
  setMeasureBackend({
    setFont: (font) => {
      scale = font.startsWith("20px") ? 2 : 1;
    },
    measure: (text) =>
      [...text].reduce((w, ch) => w + scale * (ch === " " ? 5 : /[\u3400-\u9fff]/.test(ch) ? 10 : 10), 0),
  }),
);
afterEach(() => setMeasureBackend(undefined));

const A = "10px serif";
const B = "20px sans";

function layout(items: InlineItem[], width: number) {
  const prepared = prepareInline(items);
  return layoutInlineLines(prepared, width).map((line) => {
    const m = materializeLine(prepared, line);
    return { width: m.width, fragments: m.fragments.map((f) => [f.itemIndex, f.gapBefore, f.text]) };
  });
}

describe("rich inline layout", () => {
  it("turns white space at run edges into the word gap of the run before", () => {
    expect(
      layout(
        [
          { text: "one ", font: A },
          { text: "two", font: B },
        ],
        200,
      ),
    ).toEqual([
      {
        width: 30 + 5 + 60,
        fragments: [
          [0, 0, "one"],
          [1, 5, "two"],
        ],
      },
    ]);
    // When the second run starts the line, its gap is 0.
    expect(
      layout(
        [
          { text: "one ", font: A },
          { text: "two", font: B },
        ],
        60,
      ),
    ).toEqual([
      { width: 30, fragments: [[0, 0, "one"]] },
      { width: 60, fragments: [[1, 0, "two"]] },
    ]);
  });

  it("yields one gap for a run of only spaces between two runs", () => {
    const prepared = prepareRichInline([
      { text: "a ", font: A },
      { text: "   ", font: B },
      { text: " b", font: A },
    ]);
    expect(prepared.items.map((i) => i.gapBefore)).toEqual([0, 5]);
    expect(prepared.itemsBySourceItemIndex[1]).toBeUndefined();
  });

  it("never splits an atomic noteref and moves it to the next line when the line is full", () => {
    const items: InlineItem[] = [
      { text: "abcd", font: A },
      { text: "\uFFFC", font: A, break: "never", extraWidth: 11 },
    ];
    expect(layout(items, 55).map((l) => l.fragments.map((f) => f[0]))).toEqual([[0], [1]]);
    expect(layout(items, 100)).toEqual([
      {
        width: 40 + 10 + 11,
        fragments: [
          [0, 0, "abcd"],
          [1, 0, "\uFFFC"],
        ],
      },
    ]);
  });

  it("moves a long word of a second font whole to the next line when it fits there", () => {
    const lines = layout(
      [
        { text: "ab ", font: A },
        { text: "wordy", font: B },
      ],
      110,
    );
    expect(lines.map((l) => l.fragments.map((f) => f[2]))).toEqual([["ab"], ["wordy"]]);
  });

  it("splits a run across lines inside the run", () => {
    const lines = layout([{ text: "aa bb cc", font: A }], 50);
    expect(lines.map((l) => l.fragments.map((f) => f[2]))).toEqual([["aa bb "], ["cc"]]);
  });
});

describe("single-run path", () => {
  const chinese = "的一是不了人我在有他这为之大来以个中上们";

  it("applies to one mostly CJK run only", () => {
    expect(usesSimplePath([{ text: chinese, font: A }])).toBe(true);
    expect(usesSimplePath([{ text: "short 中文", font: A }])).toBe(false);
    expect(usesSimplePath([{ text: chinese, font: A, letterSpacing: 1 }])).toBe(false);
    expect(
      usesSimplePath([
        { text: chinese, font: A },
        { text: "x", font: A },
      ]),
    ).toBe(false);
  });

  it("breaks 20 CJK characters at a width of 7.5 characters after every 7", () => {
    const lines = layout([{ text: chinese, font: A }], 75);
    expect(lines.map((l) => (l.fragments[0]![2] as string).length)).toEqual([7, 7, 6]);
    expect(lines[0]!.width).toBe(70);
  });

  it("never starts a line with a space and keeps a Latin word whole", () => {
    const text = "的一是不了人 word 我在有他这为之大来";
    const lines = layout([{ text, font: A }], 100);
    const texts = lines.map((l) => l.fragments[0]![2] as string);
    expect(texts.every((t) => !t.startsWith(" "))).toBe(true);
    expect(texts.some((t) => t.includes("word"))).toBe(true);
    expect(texts.join("").replace(/ /g, "")).toBe(text.replace(/ /g, ""));
  });
});

describe("the single-run CJK path", () => {
  it("never starts a line with closing punctuation nor ends one with an opening bracket", () => {
    setMeasureBackend({ setFont: () => {}, measure: (t) => [...t].length * 10 });
    const text = "「春眠不觉晓，处处闻啼鸟。」夜来风雨声，花落知多少。".repeat(6);
    for (let width = 60; width <= 260; width += 5) {
      const prepared = prepareInline([{ text, font: "16px serif" }]);
      expect(prepared.kind).toBe("simple");
      const lines = layoutInlineLines(prepared, width).map((l) => materializeLine(prepared, l).fragments[0]!.text!);
      expect(lines.join("")).toBe(text);
      for (const line of lines.slice(1)) expect(line, `at ${width} px`).not.toMatch(/^[，。」]/);
      for (const line of lines.slice(0, -1)) expect(line, `at ${width} px`).not.toMatch(/「$/);
    }
  });
});
