// @vitest-environment jsdom
// The DOM that the reflowable content renderer builds for each kind of line, the mirrored paddings of a spread,
// mark tagging in the shared offset unit, and the refusal of image sources outside the page's own memory.
// Measuring is deterministic: every character 10 px, a space 5 px.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Block, TextSegment } from "../core/model";
import { layout, prepareBlocks } from "../layout/block-layout";
import { INITIAL_COLUMN_LAYOUT, type ColumnLayout } from "../layout/page-geometry";
import { setMeasureBackend } from "../layout/prepared-text";
import { getLineOffsets } from "./line-offsets";
import {
  BrowserReflowableContentRenderer,
  BrowserReflowableMarkLayerDecorator,
  type ReflowableRenderContext,
} from "./reflowable-content";
import type { ReaderMark } from "./marks";

beforeEach(() =>
  setMeasureBackend({ setFont: () => {}, measure: (t) => [...t].reduce((w, ch) => w + (ch === " " ? 5 : 10), 0) }),
);
afterEach(() => setMeasureBackend(undefined));

const seg = (text: string, extra: Partial<TextSegment> = {}): TextSegment => ({
  text,
  style: {},
  source: {},
  ...extra,
});
const block = (id: string, type: Block["type"], segments: TextSegment[], extra: Partial<Block> = {}): Block => ({
  id,
  type,
  style: {},
  blockGapBefore: 0,
  blockGapAfter: 0,
  segments,
  ...extra,
});

const columnLayout = (extra: Partial<ColumnLayout> = {}): ColumnLayout => ({
  ...INITIAL_COLUMN_LAYOUT,
  columnWidth: 300,
  columns: 1,
  pageHeight: 1000,
  columnHeight: 1000,
  pagePaddingInline: 20,
  pagePaddingInlineStart: 20,
  pagePaddingInlineEnd: 20,
  ...extra,
});

function contextOf(blocks: Block[], layoutOverrides: Partial<ColumnLayout> = {}, inlineSize = 260) {
  const prepared = prepareBlocks(blocks);
  const lines = layout(prepared, { inlineSize, lineHeight: 20, blockGap: 10 });
  const l = columnLayout(layoutOverrides);
  const context: ReflowableRenderContext = {
    sectionIndex: 2,
    pageIndex: 0,
    layoutMode: "paginated",
    layout: l,
    lines,
    prepared,
    styles: {},
    baseTextStyle: { fontFamily: "serif", fontSize: 16 },
    lineHeightPixels: 20,
    sourceScrollTop: 0,
    sourceViewportHeight: l.columnHeight * l.columns,
    surfaceWidth: l.columnWidth * l.columns,
    surfaceHeight: l.pageHeight,
  };
  return { context, lines };
}

const render = (context: ReflowableRenderContext, marks: ReaderMark[] = []) => {
  const surface = new BrowserReflowableContentRenderer().renderSurface(context);
  new BrowserReflowableMarkLayerDecorator({ getMarks: () => marks }).decorate(surface);
  return { surface, content: surface.layers[0]!.content };
};

const TALL_IMAGE = { src: "", originalSrc: "", isCover: false, style: {}, width: 100, height: 50 };

describe("BrowserReflowableContentRenderer", () => {
  it("builds each kind of line with its position and data attributes", () => {
    const blocks = [
      block("p1", "paragraph", [seg("Hello "), seg("world", { style: { fontWeight: "700", color: "red" } })], {
        style: { textAlign: "center" },
      }),
      block("img1", "image", [], { image: { ...TALL_IMAGE, src: "blob:abc", alt: "A cat" } }),
      block("hr", "separator", []),
      block("code", "pre", [seg("let x = 1;")]),
      block("t", "table", [], {
        table: {
          columnCount: 2,
          columnWeights: [1, 2],
          rowIndex: 0,
          rowCount: 1,
          rows: [
            {
              cells: [
                { text: "Head", header: true },
                { text: "<b>cell</b>", header: false, align: "end" },
              ],
            },
          ],
        },
      }),
    ];
    const { context } = contextOf(blocks);
    const { surface, content } = render(context);
    expect(surface).toMatchObject({ id: "reflowable:2:0", kind: "reflowable-page", scale: 1, height: 1000 });
    expect(content.dataset["narvokReflowableContentLayer"]).toBe("true");
    const byType = (type: string) => content.querySelector<HTMLElement>(`[data-block-type="${type}"]`)!;

    const text = byType("paragraph");
    expect(text.dataset).toMatchObject({ blockId: "p1", narvokLineIndex: "0", sourceTop: "0" });
    expect([text.style.left, text.style.whiteSpace, text.style.textAlign]).toEqual(["20px", "pre", "center"]);
    const spans = [...text.querySelectorAll("span")];
    expect(spans.map((s) => s.textContent)).toEqual(["Hello", "world"]);
    expect([spans[1]!.style.fontWeight, spans[1]!.style.color, spans[1]!.style.marginLeft]).toEqual([
      "700",
      "red",
      "5px",
    ]);

    const figure = byType("image");
    expect(figure.tagName).toBe("FIGURE");
    expect(figure.querySelector("img")!.getAttribute("src")).toBe("blob:abc");
    expect(figure.querySelector("img")!.alt).toBe("A cat");

    const rule = byType("separator").firstElementChild as HTMLElement;
    expect([rule.style.borderTopStyle, rule.style.opacity]).toEqual(["solid", "0.35"]);
    const pre = byType("pre");
    expect([pre.tagName, pre.textContent, pre.style.fontFamily]).toEqual([
      "PRE",
      "let x = 1;",
      "ui-monospace, SFMono-Regular, Menlo, Consolas, monospace",
    ]);

    const row = byType("table");
    expect(row.getAttribute("role")).toBe("row");
    const grid = row.firstElementChild as HTMLElement;
    expect(grid.style.gridTemplateColumns).toBe("minmax(0, 1fr) minmax(0, 2fr)");
    expect([...grid.children].map((c) => [c.tagName, c.textContent])).toEqual([
      ["STRONG", "Head"],
      ["SPAN", "<b>cell</b>"],
    ]);
    expect((grid.children[1] as HTMLElement).style.textAlign).toBe("right");
  });

  it("refuses image sources that would leave the page, showing the alt text", () => {
    const blocks = [
      block("img", "image", [], { image: { ...TALL_IMAGE, src: "https://tracker.example/p.png", alt: "Map" } }),
      block("p", "paragraph", [
        seg("Note"),
        seg("\u2060", {
          source: { nodeType: "img", attrs: { src: "file:///etc/passwd", alt: "[1]" } },
          break: "never",
          extraWidth: 11,
        }),
      ]),
    ];
    const { context } = contextOf(blocks);
    const { content } = render(context);
    expect(content.querySelectorAll("img")).toHaveLength(0);
    expect(content.querySelector("figure")!.textContent).toBe("Map");
    expect(content.querySelector('[data-block-id="p"]')!.textContent).toContain("[1]");
  });

  it("mirrors the inline paddings on the right-hand page of a spread", () => {
    const text = "word ".repeat(20).trim();
    const { context, lines } = contextOf([block("p", "paragraph", [seg(text)])], {
      columns: 2,
      columnHeight: 40,
      pagePaddingInlineStart: 16,
      pagePaddingInlineEnd: 30,
    });
    expect(lines.length).toBeGreaterThan(2);
    const { content } = render(context);
    const lefts = [...content.querySelectorAll<HTMLElement>("[data-narvok-line-index]")].map((el) => el.style.left);
    // Two lines per 40 px column: the first column starts after 16 px, the second (at 300) after the larger 30 px.
    expect(lefts.slice(0, 4)).toEqual(["16px", "16px", "330px", "330px"]);
  });

  it("renders the window plus four lines of overscan, the last lines when the window lies below them", () => {
    const text = "word ".repeat(200).trim();
    const { context, lines } = contextOf([block("p", "paragraph", [seg(text)])], {}, 100);
    const below = { ...context, layoutMode: "scrolled" as const, sourceScrollTop: 1e6, sourceViewportHeight: 100 };
    const { content } = render(below);
    const indexes = [...content.querySelectorAll<HTMLElement>("[data-narvok-line-index]")].map((el) =>
      Number(el.dataset["narvokLineIndex"]),
    );
    expect(indexes).toEqual([lines.length - 5, lines.length - 4, lines.length - 3, lines.length - 2, lines.length - 1]);
  });
});

describe("marks on lines", () => {
  // 26 characters per 260 px line: "aaaa bbbb ..." wraps after every 5 words.
  const words = Array.from({ length: 15 }, (_, i) => String.fromCharCode(97 + i).repeat(4));
  const oneSegment = block("b1", "paragraph", [seg(words.join(" "))]);

  it("places each line of a block in UTF-16 units of the unfolded block text", () => {
    const spaced = block("b1", "paragraph", [
      seg("  " + words.slice(0, 5).join("   ")),
      seg(" " + words.slice(5).join(" ")),
    ]);
    const { lines } = contextOf([spaced]);
    const raw = spaced.segments.map((s) => s.text).join("");
    const found = lines.map((line) => {
      const o = getLineOffsets(lines, line)!;
      return raw.slice(o.start, o.end).trim().split(/\s+/)[0];
    });
    expect(found).toEqual(["aaaa", "ffff", "kkkk"]);
    const first = getLineOffsets(lines, lines[0]!)!;
    expect(first.start).toBe(2);
    expect(getLineOffsets(lines, lines[1]!)!.start).toBe(first.end);
  });

  it("tags only the line a highlight falls on, with the mark's ids, kinds, classes and data", () => {
    const { context, lines } = contextOf([oneSegment]);
    const second = getLineOffsets(lines, lines[1]!)!;
    const mark: ReaderMark = {
      id: "n1",
      kind: "highlight",
      location: {
        start: { type: "reflowable", sectionIndex: 2, blockId: "b1", offset: second.start + 1 },
        end: { type: "reflowable", sectionIndex: 2, blockId: "b1", offset: second.start + 3 },
      },
      data: { color: "yellow" },
    };
    const other: ReaderMark = { id: "x", location: { type: "reflowable", sectionIndex: 3 } };
    const { content } = render(context, [mark, other]);
    const tagged = [...content.querySelectorAll<HTMLElement>("[data-mark-ids]")];
    expect(tagged.map((el) => el.dataset["narvokLineIndex"])).toEqual(["1"]);
    expect(tagged[0]!.dataset).toMatchObject({ markIds: "n1", markKinds: "highlight", markColor: "yellow" });
    expect(tagged[0]!.classList.contains("narvok-mark-highlight")).toBe(true);
  });

  it("offers the visible lines as text chunks whose ranges search hits carry", async () => {
    const { context, lines } = contextOf([oneSegment]);
    const { surface } = render(context);
    const chunks = await surface.textProvider!.getText();
    expect(chunks.map((c) => c.id)).toEqual(["reflowable:2:line:0", "reflowable:2:line:1", "reflowable:2:line:2"]);
    const hits = await surface.textProvider!.search("HHHH");
    expect(hits).toHaveLength(1);
    expect(hits[0]!.range.start).toEqual({
      type: "reflowable",
      sectionIndex: 2,
      blockId: "b1",
      offset: getLineOffsets(lines, lines[1]!)!.start,
    });
  });
});
