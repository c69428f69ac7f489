// Page geometry, slicing of the source column into pages, position conversions and book progress.
import { describe, expect, it } from "vitest";
import type { LayoutLine } from "./block-layout";
import {
  INITIAL_COLUMN_LAYOUT,
  blockPadding,
  countPages,
  findReadablePage,
  getColumnIndexAt,
  getColumnPadding,
  getLinePosition,
  getScrollTopForFraction,
  getScrollTopForSourceTop,
  getSectionFraction,
  getSourceWindow,
  mapSourceTop,
  resolvePageGeometry,
  type ColumnLayout,
  type PageGeometryInput,
} from "./page-geometry";
import { SectionProgress } from "./section-progress";

const desktop: PageGeometryInput = {
  layoutMode: "paginated",
  maxColumnCount: 2,
  availableInlineSize: 1200 - 64,
  availableBlockSize: 800,
  gap: 0,
  minColumnWidth: 360,
  maxColumnWidth: 960,
  pagePaddingInline: 24,
  pagePaddingBlock: blockPadding("paginated", 32, 800),
};

describe("resolvePageGeometry", () => {
  it("fits two viewport columns of 568 px with 520 px of text", () => {
    expect(resolvePageGeometry({ ...desktop, pageFit: "viewport" })).toMatchObject({
      columns: 2,
      columnWidth: 568,
      inlineSize: 520,
      pageHeight: 800,
      pageFit: "viewport",
    });
  });

  it("fits two paper pages with automatic fit and no padding styles", () => {
    const g = resolvePageGeometry(desktop);
    const page = (800 * 0.92 * (148 / 210) * 2) / 2;
    expect(g.pageFit).toBe("paper");
    expect(g.columnWidth).toBeCloseTo(page, 6);
    expect(g.columnWidth).toBeCloseTo(518.7, 1);
    expect(g.pageFrameHeight).toBeCloseTo(736, 6);
    expect(g.pageFrameTop).toBeCloseTo(32, 6);
    expect(g.pagePaddingBlockStart).toBeCloseTo(32 + (page * 15) / 148, 6);
    expect(g.pagePaddingBlockStart).toBeCloseTo(84.6, 1);
    expect(g.pagePaddingInlineStart).toBeCloseTo((page * 16) / 148, 6);
    expect(g.pagePaddingInlineEnd).toBeCloseTo((page * 22) / 148, 6);
  });

  it.each([
    ["a narrow viewport", { availableInlineSize: 600 - 64, availableBlockSize: 900 }, 1, "viewport"],
    ["scrolled mode", { layoutMode: "scrolled" as const, pageFit: "paper" }, 1, "viewport"],
    ["one allowed column", { maxColumnCount: 1 }, 1, "paper"],
  ])("%s", (_name, change, columns, fit) => {
    const g = resolvePageGeometry({ ...desktop, ...change });
    expect([g.columns, g.pageFit]).toEqual([columns, fit]);
    if (columns === 1 && fit === "paper") expect(g.pagePaddingInlineStart).toBe(g.pagePaddingInlineEnd);
  });
});

const line = (top: number, height = 20): LayoutLine => ({
  index: 0,
  kind: "text",
  start: null,
  end: null,
  text: "",
  width: 0,
  top,
  height,
  inlineOffset: 0,
  segments: [],
});

const twoColumns: ColumnLayout = {
  ...INITIAL_COLUMN_LAYOUT,
  columns: 2,
  columnWidth: 500,
  columnHeight: 700,
  pageHeight: 800,
  pagePaddingBlockStart: 50,
  pagePaddingInlineStart: 10,
  pagePaddingInlineEnd: 30,
  pageCount: 3,
};

describe("slicing the source column", () => {
  it("puts a line just below a boundary into the next slice", () => {
    expect(mapSourceTop(1400 - 1e-10, 700)).toEqual({ sourceColumn: 2, offset: 0 });
    expect(mapSourceTop(-5, 700)).toEqual({ sourceColumn: 0, offset: 0 });
    expect(mapSourceTop(750, 700)).toEqual({ sourceColumn: 1, offset: 50 });
  });

  it("places slices on pages and columns, with mirrored paddings", () => {
    expect(getLinePosition(line(750), twoColumns, "paginated")).toEqual({ top: 100, left: 500 });
    expect(getLinePosition(line(1450), twoColumns, "paginated")).toEqual({ top: 800 + 50 + 50, left: 0 });
    expect(getLinePosition(line(750), twoColumns, "scrolled")).toEqual({ top: 800, left: 0 });
    expect(getColumnPadding(twoColumns, 0)).toEqual({ start: 10, end: 30 });
    expect(getColumnPadding(twoColumns, 1)).toEqual({ start: 30, end: 10 });
    expect([getColumnIndexAt(twoColumns, 480), getColumnIndexAt(twoColumns, 9000)]).toEqual([1, 1]);
  });

  it("counts pages and skips pages without content", () => {
    // Page 1 (slices 2 and 3) holds only a zero-height line.
    const lines = [line(0), line(1500, 0), line(2900)];
    expect(countPages(lines, 700, 2)).toBe(3);
    expect(findReadablePage(lines, "paginated", twoColumns, 1, 1)).toBe(2);
    expect(findReadablePage(lines, "paginated", twoColumns, 1, -1)).toBe(0);
    expect(findReadablePage(lines, "paginated", twoColumns, 1, 0)).toBe(0);
    expect(findReadablePage(lines, "paginated", twoColumns, 3, 1)).toBeUndefined();
    expect(findReadablePage(lines, "scrolled", twoColumns, 5, 1)).toBe(0);
  });

  it("converts between pages, scroll tops and fractions", () => {
    const viewport = { scrollTop: 300, scrollHeight: 1300, clientHeight: 300 };
    expect(getSourceWindow("paginated", twoColumns, viewport, 1)).toEqual({
      sourceScrollTop: 1400,
      sourceViewportHeight: 1400,
    });
    expect(getSectionFraction("paginated", twoColumns, viewport, 1)).toBe(0.5);
    expect(getSectionFraction("scrolled", twoColumns, viewport, 0)).toBe(0.3);
    expect(getScrollTopForFraction("paginated", twoColumns, viewport, 0.8)).toBe(1600);
    expect(getScrollTopForFraction("scrolled", twoColumns, viewport, Number.NaN)).toBe(0);
    expect(getScrollTopForSourceTop(1500, "paginated", twoColumns)).toBe(800);
    expect(getScrollTopForSourceTop(1500, "scrolled", twoColumns)).toBe(1550);
  });
});

describe("SectionProgress", () => {
  const progress = new SectionProgress([{ size: 100 }, { size: 0 }, { size: 100 }, { size: 500, linear: "no" }]);

  it("measures progress by the sizes of linear sections", () => {
    expect(progress.sizes).toEqual([100, 0, 100, 0]);
    expect(progress.getProgress(2, 0.5)).toEqual({
      fraction: 0.75,
      section: { current: 2, total: 4 },
      location: { current: 0, total: 1 },
      remaining: { section: 50, total: 50 },
    });
  });

  it("maps a fraction back to a section, never an empty one", () => {
    const [index, within] = progress.getSection(0.5);
    expect(index).toBe(2);
    expect(within).toBeCloseTo(0, 9);
    expect(progress.getSection(0.25)).toEqual([0, expect.closeTo(0.5, 9)]);
    expect(progress.getSection(0)).toEqual([0, 0]);
    expect(progress.getSection(1)).toEqual([3, 1]);
    expect(new SectionProgress([]).getSection(0.5)).toEqual([0, 0]);
    expect(new SectionProgress([{ size: 0 }, { size: 0 }]).getSection(0.5)[0]).toBeLessThanOrEqual(1);
  });
});
