// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Block, LayoutLine } from "narvok/renderer";
import { prepareBlocks, setMeasureBackend } from "narvok/renderer";
import { TextAnchorRenderer, layoutAroundAnchor, splitBlockAt } from "./textAnchorRenderer";

// Ten pixels a character, five a space: 40 characters fill a 400-pixel line.
beforeEach(() =>
  setMeasureBackend({ setFont: () => {}, measure: (t) => [...t].reduce((w, ch) => w + (ch === " " ? 5 : 10), 0) }),
);
afterEach(() => setMeasureBackend(undefined));

const words = (n: number, from = 0) =>
  Array.from({ length: n }, (_, i) => `w${String(from + i).padStart(3, "0")}`).join(" ");
const paragraph = (id: string, text: string): Block => ({
  id,
  type: "paragraph",
  style: {},
  blockGapBefore: 10,
  blockGapAfter: 10,
  segments: [{ text, style: {}, source: {} }],
});
const options = { baseStyle: { fontSize: 16, lineHeight: 1.5 }, inlineSize: 400, lineHeight: 24, viewportOffset: 0 };
const offsetOf = (line: LayoutLine) => (line as LayoutLine & { brelmTextOffset?: number }).brelmTextOffset;

describe("the text-anchor renderer's layout", () => {
  it("cuts a block's segments at the anchor, leaving no gap between the parts", () => {
    const block: Block = {
      ...paragraph("p", ""),
      segments: [
        { text: "abc", style: {}, source: {} },
        { text: "defg", style: { fontWeight: "bold" }, source: {} },
      ],
    };
    const { before, after } = splitBlockAt(block, 5);
    expect(before!.segments.map((s) => s.text)).toEqual(["abc", "de"]);
    expect(after.segments.map((s) => [s.text, s.style.fontWeight])).toEqual([["fg", "bold"]]);
    expect([before!.blockGapAfter, after.blockGapBefore, before!.blockGapBefore, after.blockGapAfter]).toEqual([
      0, 0, 10, 10,
    ]);
    expect(splitBlockAt(block, 0).before).toBeNull();
  });

  it("opens a page with the anchored line in paginated layout, its offset carried on the line", () => {
    const text = words(60);
    const blocks = [paragraph("a", words(30, 100)), paragraph("b", text), paragraph("c", words(10, 200))];
    const anchorOffset = text.indexOf("w035");
    const laid = layoutAroundAnchor(
      blocks,
      { blockId: "b", textOffset: anchorOffset },
      {
        ...options,
        pageSpan: 240,
        columnHeight: 240,
      },
    )!;
    const first = laid.lines.find((line) => line.top >= laid.anchorTop)!;
    expect(laid.anchorTop % 240).toBe(0);
    expect(first.block!.id).toBe("b");
    expect(first.text.trim().startsWith("w035")).toBe(true);
    expect(offsetOf(first)).toBe(anchorOffset);
    // The part before the anchor ends before the anchor's page; every line is numbered again in order.
    expect(
      laid.lines.filter((line) => line.top < laid.anchorTop).every((line) => line.top + line.height <= laid.anchorTop),
    ).toBe(true);
    expect(laid.lines.map((line) => line.index)).toEqual(laid.lines.map((_, i) => i));
    expect(laid.lines.every((line) => ["a", "b", "c"].includes(line.block!.id))).toBe(true);
  });

  it("keeps the anchored line's distance below the viewport top in scrolled layout", () => {
    const blocks = [paragraph("a", words(30)), paragraph("b", words(20, 100))];
    const laid = layoutAroundAnchor(blocks, { blockId: "b", textOffset: 0 }, { ...options, viewportOffset: 90 })!;
    const beforeBottom = Math.max(...laid.lines.filter((l) => l.block!.id === "a").map((l) => l.top + l.height));
    expect(laid.anchorTop).toBe(beforeBottom + 90);
    // An anchor at offset 0 keeps the whole block: its first line starts the block's text.
    const first = laid.lines.find((l) => l.block!.id === "b")!;
    expect([first.top, offsetOf(first)]).toEqual([laid.anchorTop, 0]);
  });

  it.each([
    { mode: "paginated", blockId: "b", textOffset: 47 },
    { mode: "scrolled", blockId: "b", textOffset: 47 },
    { mode: "paginated", blockId: "c", textOffset: 0 },
    { mode: "scrolled", blockId: "pre", textOffset: 6 },
  ])(
    "lays out the same lines from the section's prepared blocks as from new ones ($mode, $blockId at $textOffset)",
    ({ mode, blockId, textOffset }) => {
      const pre: Block = {
        ...paragraph("pre", ""),
        type: "pre",
        segments: [
          { text: "one two\nthree", style: {}, source: {} },
          { text: " four\nfive", style: { fontWeight: "bold" }, source: {} },
        ],
      };
      const blocks = [
        paragraph("a", words(30, 100)),
        { ...paragraph("blank", "   ") },
        pre,
        paragraph("b", words(60)),
        paragraph("c", words(25, 200)),
      ];
      const paged = mode === "paginated" ? { pageSpan: 240, columnHeight: 240 } : {};
      const at = { blockId, textOffset };
      const fresh = layoutAroundAnchor(blocks, at, { ...options, ...paged })!;
      const prepared = prepareBlocks(blocks, { baseStyle: options.baseStyle });
      const kept = prepared.blocks.map((entry) => entry.block);
      const reused = layoutAroundAnchor(kept, at, { ...options, ...paged, prepared })!;
      expect(reused).toEqual(layoutAroundAnchor(kept, at, { ...options, ...paged })!);
      expect(reused.lines.map((line) => [line.text, line.top])).toEqual(
        fresh.lines.map((line) => [line.text, line.top]),
      );
      // Prepared in another base style, the blocks are prepared again in the one asked for.
      const other = prepareBlocks(blocks, { baseStyle: { fontSize: 20, lineHeight: 1.5 } });
      expect(layoutAroundAnchor(kept, at, { ...options, ...paged, prepared: other })).toEqual(reused);
    },
  );

  it("gives nothing for an anchor whose block is gone", () => {
    expect(layoutAroundAnchor([paragraph("a", "x")], { blockId: "gone", textOffset: 3 }, options)).toBeUndefined();
  });
});

// The web view's scroller: the size given (read as it stands), and whole-pixel scroll positions with the fraction
// dropped.
function standInScroller(renderer: TextAnchorRenderer, size: { width: number; height: number }): void {
  let scrollTop = 0;
  Object.defineProperty(renderer.scroller, "clientWidth", { get: () => size.width });
  Object.defineProperty(renderer.scroller, "clientHeight", { get: () => size.height });
  Object.defineProperty(renderer.scroller, "scrollTop", {
    get: () => scrollTop,
    set: (value: number) => (scrollTop = Math.max(0, Math.floor(value))),
  });
}

/** A renderer in a container of the document, over a scroller of 400 × 240 pixels. */
function mountedRenderer(layout: "paginated" | "scrolled", styles: Record<string, unknown> = {}) {
  const container = document.createElement("div");
  document.body.append(container);
  const renderer = new TextAnchorRenderer({
    container,
    layout,
    styles: { margin: "0px", fontSize: "16px", ...styles },
  });
  standInScroller(renderer, { width: 400, height: 240 });
  return { container, renderer };
}

describe("the text-anchor renderer", () => {
  it("draws a section's load once, on the page where the load ends up", async () => {
    const { container, renderer } = mountedRenderer("paginated", { lineHeight: 1.5 });
    const pages: number[] = [];
    const pipeline = (renderer as unknown as { surfacePipeline: { render: (c: { pageIndex: number }) => unknown } })
      .surfacePipeline;
    const render = pipeline.render.bind(pipeline);
    pipeline.render = (context) => {
      pages.push(context.pageIndex);
      return render(context);
    };
    const text = words(200);
    renderer.open({ sections: [{ id: "s", getBlocks: async () => [paragraph("b", text)] }] } as never);
    await renderer.goTo(0);
    expect(pages).toEqual([0]);
    pages.length = 0;
    const anchorOffset = text.indexOf("w150");
    await renderer.restoreTextAnchor({ blockId: "b", textOffset: anchorOffset, sectionIndex: 0, viewportOffset: 0 });
    // The anchored page is the last drawn.
    expect(pages[pages.length - 1]).toBeGreaterThan(0);
    renderer.destroy();
    container.remove();
  });

  it("shows a section opened at its start from its first part, and one loaded to a kept anchor whole", async () => {
    const { container, renderer } = mountedRenderer("scrolled");
    const blocks = Array.from({ length: 200 }, (_, i) => paragraph(`p${i}`, words(20, i * 20)));
    const shownAtLoad: number[] = [];
    renderer.on("load", () => shownAtLoad.push(new Set(renderer.lines.map((line) => line.block?.id)).size));
    renderer.open({ sections: [{ id: "s", getBlocks: async () => blocks }] } as never);
    await renderer.goTo(0);
    // The first screen came before the rest was prepared; the load's end has the whole section laid out.
    expect(shownAtLoad[0]).toBeLessThan(100);
    expect(new Set(renderer.lines.map((line) => line.block?.id)).size).toBe(200);
    shownAtLoad.length = 0;
    const placed = await renderer.restoreTextAnchor({
      blockId: "p150",
      textOffset: 0,
      sectionIndex: 0,
      viewportOffset: 0,
    });
    expect(placed).toBe(true);
    expect(shownAtLoad).toEqual([200]);
    expect(renderer.captureTextAnchor()?.blockId).toBe("p150");
    renderer.destroy();
    container.remove();
  });

  it.each([30, 31, 32, 33, 34, 35])(
    "keeps the place of word %d through a window that is not laid out yet",
    async (word) => {
      const container = document.createElement("div");
      document.body.append(container);
      const renderer = new TextAnchorRenderer({
        container,
        layout: "scrolled",
        styles: { margin: "0px", fontSize: "18px", lineHeight: 1.9 },
      });
      // The web view's scroller: a size set below, and whole-pixel scroll positions with the fraction dropped.
      const size = { width: 67, height: 0 };
      standInScroller(renderer, size);
      const text = words(60);
      const blocks = [paragraph("a", words(30, 100)), paragraph("b", text)];
      renderer.open({ sections: [{ id: "s", getBlocks: async () => blocks }] } as never);
      const anchorOffset = text.indexOf(`w0${word}`);
      await renderer.restoreTextAnchor({ blockId: "b", textOffset: anchorOffset, sectionIndex: 0, viewportOffset: 0 });
      // Scroll relocates arrive while the window has no height and its lines hold a word each.
      renderer.emitRelocate("scroll");
      size.width = 420;
      size.height = 300;
      renderer.relayout();
      renderer.emitRelocate("scroll");
      const top = renderer.captureTextAnchor();
      expect([top?.blockId, top?.textOffset]).toEqual(["b", anchorOffset]);
      renderer.destroy();
      container.remove();
    },
  );
});
