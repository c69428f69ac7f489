import { describe, expect, it } from "vitest";
import type { LayoutLine, ReflowableRenderContext } from "narvok/renderer";
import { INITIAL_COLUMN_LAYOUT } from "narvok/renderer";
import { BandedContentRenderer } from "./bandedContentRenderer";

const line = (index: number): LayoutLine =>
  ({
    index,
    kind: "text",
    start: null,
    end: null,
    text: `line ${index}`,
    width: 100,
    top: index * 20,
    height: 20,
    inlineOffset: 0,
    segments: [{ text: `line ${index}`, style: {}, gapBefore: 0, segmentIndex: 0 }],
  }) as unknown as LayoutLine;

function contextOf(lines: LayoutLine[], top: number, layoutMode: "scrolled" | "paginated" = "scrolled") {
  return {
    sectionIndex: 0,
    pageIndex: 0,
    layoutMode,
    layout: { ...INITIAL_COLUMN_LAYOUT, columnWidth: 600, columns: 1, columnHeight: 400, pageHeight: 400 },
    lines,
    prepared: { blocks: [], segments: [] },
    styles: {},
    baseTextStyle: { fontSize: 16 },
    lineHeightPixels: 20,
    sourceScrollTop: top,
    sourceViewportHeight: 400,
    surfaceWidth: 600,
    surfaceHeight: lines.length * 20,
  } as unknown as ReflowableRenderContext;
}

const shownLines = (surface: { layers: { content?: unknown }[] }) =>
  (surface.layers[0]!.content as HTMLElement).querySelectorAll("[data-narvok-line-index]").length;

describe("the banded content renderer", () => {
  const lines = Array.from({ length: 400 }, (_, i) => line(i));

  it("renders a band of four viewports and reuses it while the viewport stays inside", () => {
    const renderer = new BandedContentRenderer();
    const first = renderer.renderSurface(contextOf(lines, 2_000));
    // 1.5 viewports above and below a 400-pixel viewport: 1,600 pixels of 20-pixel lines, plus the overscan.
    expect(shownLines(first)).toBeGreaterThanOrEqual(80);
    expect(renderer.band).toMatchObject({ top: 1_400, bottom: 3_000 });
    expect(renderer.renderSurface({ ...contextOf(lines, 2_500), styles: renderer.band!.styles })).toBe(first);
    // Leaving the band renders a new one.
    expect(renderer.renderSurface({ ...contextOf(lines, 2_700), styles: renderer.band!.styles })).not.toBe(first);
  });

  it("draws a narrower first band until widened, and keeps it while the viewport stays inside", () => {
    const renderer = new BandedContentRenderer({ firstBandMargin: 0.5 });
    const first = renderer.renderSurface(contextOf(lines, 0));
    expect(renderer.band).toMatchObject({ top: 0, bottom: 600 });
    renderer.widen();
    expect(renderer.renderSurface({ ...contextOf(lines, 150), styles: renderer.band!.styles })).toBe(first);
    // The band the viewport leaves the first one for reaches the whole margin.
    renderer.renderSurface({ ...contextOf(lines, 400), styles: renderer.band!.styles });
    expect(renderer.band).toMatchObject({ top: 0, bottom: 1_400 });
  });

  it("is not reused after the continuous window moved, even inside it", () => {
    const renderer = new BandedContentRenderer();
    const context = contextOf(lines, 2_000);
    const first = renderer.renderSurface(context);
    renderer.setWindowEpoch(3);
    expect(renderer.renderSurface(context)).not.toBe(first);
  });

  it("hands the engine no lines to mark unless a search target is shown", () => {
    const renderer = new BandedContentRenderer();
    const context = contextOf(lines, 0);
    expect(renderer.renderSurface(context).metadata["lines"]).toEqual([]);
    renderer.setMarkLayerEnabled(true);
    expect((renderer.renderSurface(context).metadata["lines"] as unknown[]).length).toBeGreaterThan(0);
  });

  it("keeps no band of more than 520 lines, nor in paginated layout", () => {
    const dense = Array.from({ length: 2_000 }, (_, i) => ({ ...line(i), top: i * 2, height: 2 }));
    const renderer = new BandedContentRenderer();
    renderer.renderSurface(contextOf(dense as LayoutLine[], 1_000));
    expect(renderer.band).toBeNull();
    renderer.renderSurface(contextOf(lines, 2_000, "paginated"));
    expect(renderer.band).toBeNull();
  });
});
