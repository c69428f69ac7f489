// @vitest-environment jsdom
// Block layout from extracted blocks of small XHTML snippets, over a deterministic measuring backend
// (every character 10 px, a space 5 px).
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { extractBlocks } from "../core/blocks";
import { parseMarkup } from "../core/markup";
import type { BlockImage } from "../core/model";
import { BrowserDOMAdapter } from "../parsers/browser-adapter";
import { setMeasureBackend } from "./prepared-text";
import { getVisibleLineWindow, imageSize, layout, prepareBlocks, prepareSegments, snapToPage } from "./block-layout";

beforeEach(() =>
  setMeasureBackend({ setFont: () => {}, measure: (t) => [...t].reduce((w, ch) => w + (ch === " " ? 5 : 10), 0) }),
);
afterEach(() => setMeasureBackend(undefined));

const adapter = new BrowserDOMAdapter();
const blocksOf = (markup: string) => extractBlocks(parseMarkup(markup, adapter));
const lay = (markup: string, inlineSize = 400, maxBlockHeight?: number) =>
  layout(prepareBlocks(blocksOf(markup)), { inlineSize, lineHeight: 25, maxBlockHeight });

describe("layout", () => {
  it("gives one placeholder line for a section of white space", () => {
    expect(lay("<p>  </p><div> </div>")).toEqual([
      {
        index: 0,
        kind: "text",
        start: null,
        end: null,
        text: "",
        width: 0,
        top: 0,
        height: 25,
        inlineOffset: 0,
        segments: [],
      },
    ]);
  });

  it("stacks a heading and a paragraph with the heading's gap after", () => {
    const [h, p] = lay("<h2>Head</h2><p>Body text</p>");
    const headingLineHeight = (1.42 - 0.16) * 16 * 1.45;
    expect(h).toMatchObject({ kind: "text", text: "Head", top: 0, width: 40 });
    expect(h!.height).toBeCloseTo(headingLineHeight);
    expect(p!.top).toBeCloseTo(headingLineHeight + 0.6 * 16);
    expect(p!.segments.map((f) => [f.segmentIndex, f.text])).toEqual([[1, "Body text"]]);
  });

  it("indents list items by depth and keeps a minimum text width", () => {
    const lines = lay("<ul><li>a<ul><li>b<ul><li>deep words here</li></ul></li></ul></li></ul>", 100);
    expect(lines.map((l) => l.inlineOffset)).toEqual([0, 26.4, 52.8, 52.8, 52.8]);
    // The third item is laid out at max(64, 100 - 52.8) = 64 px.
    expect(lines.map((l) => l.text)).toEqual(["• a", "• b", "• deep", "words", "here"]);
  });

  it("moves boxes, not text, to the next page", () => {
    expect(snapToPage(700, 200, 800, 25)).toBe(800);
    expect(snapToPage(0, 900, 800, 25)).toBe(0);
    expect(snapToPage(790, 900, 800, 25)).toBe(815);
    expect(snapToPage(700, 200, undefined, 25)).toBe(700);
    const image: BlockImage = { src: "x", originalSrc: "x", isCover: false, style: {}, width: 400, height: 900 };
    expect(imageSize(image, 400, 25, 800)).toEqual({ width: 400, height: 800 });
  });

  it("sizes images from attributes, styles and fallbacks", () => {
    const base: BlockImage = { src: "x", originalSrc: "x", isCover: false, style: {} };
    expect(imageSize({ ...base, isCover: true }, 300, 25)).toEqual({ width: 300, height: 405 });
    expect(imageSize({ ...base, isCover: true }, 300, 25, 700)).toEqual({ width: 300, height: 700 });
    expect(imageSize(base, 300, 25)).toEqual({ width: 300, height: 225 });
    expect(imageSize({ ...base, width: 100, height: 10 }, 300, 25)).toEqual({ width: 100, height: 50 });
    expect(imageSize({ ...base, style: { maxWidth: 200, width: 500 }, aspectRatio: 2 }, 300, 25)).toEqual({
      width: 200,
      height: 100,
    });
  });

  // A converter's cover page: an SVG around the picture, an <img> with empty lines beside it, an FB2 paragraph.
  const SVG_COVER =
    '<div><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100%"' +
    ' height="100%" viewBox="0 0 600 900"><image width="600" height="900" xlink:href="cover.jpg"/></svg></div>';
  it.each([
    // markup, area (width x height), paginated, the picture's size
    [SVG_COVER, 800, 600, true, { width: 400, height: 600 }],
    [SVG_COVER, 800, 600, false, { width: 400, height: 600 }],
    [SVG_COVER, 300, 600, false, { width: 300, height: 450 }],
    ['<p><br/></p><div><img src="c.png" alt="cover"/></div><br/>', 800, 600, true, { width: 800, height: 600 }],
    ['<p><img src="c.png" width="60" height="90"/></p>', 800, 600, false, { width: 400, height: 600 }],
  ])("fits the picture alone in its section to the area: %s in %d x %d", (markup, width, height, paged, size) => {
    const lines = layout(prepareBlocks(blocksOf(markup)), {
      inlineSize: width,
      lineHeight: 25,
      pictureHeight: height,
      ...(paged ? { maxBlockHeight: height } : {}),
    });
    expect(lines.map((l) => [l.kind, l.top, { width: l.width, height: l.height }])).toEqual([["image", 0, size]]);
  });

  it("leaves a picture as it is beside text or another picture", () => {
    for (const markup of [`${SVG_COVER}<p>Chapter 1</p>`, `${SVG_COVER}<hr/>`, SVG_COVER + SVG_COVER]) {
      const lines = layout(prepareBlocks(blocksOf(markup)), { inlineSize: 800, lineHeight: 25, pictureHeight: 600 });
      expect(lines[0]).toMatchObject({ kind: "image", width: 600, height: 900 });
    }
  });

  it("keeps an image and its caption on one page", () => {
    const markup = `<p>${"x ".repeat(40)}</p><img src="a.png" width="400" height="420"/><p class="Caption">Figure 1: a caption</p>`;
    const lines = lay(markup, 400, 500);
    const image = lines.find((l) => l.kind === "image")!;
    const caption = lines.find((l) => l.text.startsWith("Figure"))!;
    expect(image.top).toBe(500);
    expect(Math.floor(caption.top / 500)).toBe(1);
  });

  it("lays a preformatted block out as one box", () => {
    const [pre] = lay("<pre>one\n\nthree</pre>");
    const padding = 0.75 * 0.92 * 16;
    expect(pre).toMatchObject({ kind: "pre", text: "one\n\nthree", width: 50 });
    expect(pre!.height).toBeCloseTo(Math.max(50, 3 * 25 + 2 * padding));
  });

  it("sizes table rows from the estimate and separators across the line", () => {
    const lines = lay("<table><tr><td>a</td><td>b</td></tr></table><hr/>");
    expect(lines.map((l) => [l.kind, l.text, l.width])).toEqual([
      ["table", "a b", 400],
      ["separator", "", 400],
    ]);
    expect(lines[0]!.height).toBeGreaterThanOrEqual(1.5 * 12.8 * 1.25);
  });

  it("prepares plain segments as paragraphs cut at line feeds", () => {
    const prepared = prepareSegments([
      { text: "one\ntwo", style: {}, source: {} },
      { text: " more\n\n", style: {}, source: {} },
    ]);
    expect(prepared.blocks.map((b) => [b.block.id, b.block.segments.map((s) => s.text)])).toEqual([
      ["paragraph-0", ["one"]],
      ["paragraph-1", ["two", " more"]],
    ]);
  });

  it("takes the single-run path for a Chinese paragraph and the rich path with a bold run", () => {
    const chinese = prepareBlocks(blocksOf(`<p>${"中文的段落".repeat(4)}</p>`));
    const mixed = prepareBlocks(blocksOf(`<p>${"中文的段落".repeat(4)}<b>粗</b></p>`));
    expect(chinese.blocks[0]!.prepared?.kind).toBe("simple");
    expect(mixed.blocks[0]!.prepared?.kind).toBe("rich");
  });
});

describe("getVisibleLineWindow", () => {
  it("finds the lines in a scroll range with overscan", () => {
    const lines = lay(Array.from({ length: 10 }, (_v, i) => `<p>line${i}</p>`).join(""));
    const tops = lines.map((l) => l.top);
    const window = getVisibleLineWindow(lines, tops[4]! + 1, 30, 1);
    expect([window.startIndex, window.endIndex]).toEqual([3, 6]);
    expect(window.offsetTop).toBe(tops[3]);
    expect(window.totalHeight).toBe(lines[9]!.top + lines[9]!.height);
    expect(getVisibleLineWindow([], 0, 100)).toEqual({
      startIndex: 0,
      endIndex: 0,
      offsetTop: 0,
      totalHeight: 0,
      lines: [],
    });
  });
});
