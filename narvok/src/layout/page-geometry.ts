// Reflowable page geometry: how the viewport size turns into one or two columns (optionally paper-shaped
// pages), how the tall source column of a laid-out section is cut into column-high slices placed on pages,
// and how scroll positions, pages and section fractions convert into each other. Pure arithmetic.
import type { LayoutLine } from "./block-layout";

export type LayoutMode = "paginated" | "scrolled";

export interface ColumnLayout {
  margin: number;
  gap: number;
  columnWidth: number;
  columns: number;
  pageHeight: number;
  pageFrameHeight: number;
  pageFrameTop: number;
  columnHeight: number;
  pagePaddingInline: number;
  pagePaddingInlineStart: number;
  pagePaddingInlineEnd: number;
  pagePaddingBlock: number;
  pagePaddingBlockStart: number;
  pagePaddingBlockEnd: number;
  pageFit: "paper" | "viewport";
  totalHeight: number;
  pageCount: number;
}

export const INITIAL_COLUMN_LAYOUT: Readonly<ColumnLayout> = {
  margin: 32,
  gap: 0,
  columnWidth: 0,
  columns: 1,
  pageHeight: 0,
  pageFrameHeight: 0,
  pageFrameTop: 0,
  columnHeight: 0,
  pagePaddingInline: 24,
  pagePaddingInlineStart: 24,
  pagePaddingInlineEnd: 24,
  pagePaddingBlock: 0,
  pagePaddingBlockStart: 0,
  pagePaddingBlockEnd: 0,
  pageFit: "viewport",
  totalHeight: 0,
  pageCount: 1,
};

export interface PageGeometryInput {
  layoutMode: LayoutMode;
  maxColumnCount: number;
  availableInlineSize: number;
  availableBlockSize: number;
  gap: number;
  minColumnWidth: number;
  maxColumnWidth: number;
  pagePaddingInline: number;
  pagePaddingBlock: number;
  pageFit?: string;
  usePaperPadding?: boolean;
}

export interface PageGeometry {
  columns: number;
  columnWidth: number;
  inlineSize: number;
  pageHeight: number;
  pageFrameHeight: number;
  pageFrameTop: number;
  pagePaddingInline: number;
  pagePaddingInlineStart: number;
  pagePaddingInlineEnd: number;
  pagePaddingBlock: number;
  pagePaddingBlockStart: number;
  pagePaddingBlockEnd: number;
  pageFit: "paper" | "viewport";
}

const PAPER_ASPECT = 148 / 210;
const PAPER_HEIGHT_SHARE = 0.92;

/** The block padding of a page for a viewport height and margin. */
export function blockPadding(layoutMode: LayoutMode, margin: number, viewportHeight: number): number {
  const cap = Math.max(12, 0.14 * viewportHeight);
  return layoutMode === "paginated" ? Math.min(Math.max(20, margin), cap) : Math.min(Math.max(12, 0.5 * margin), cap);
}

export function getColumnCount(
  layoutMode: LayoutMode,
  maxColumnCount: number,
  inlineSize: number,
  gap: number,
  minColumnWidth: number,
): number {
  return layoutMode === "paginated" && maxColumnCount >= 2 && inlineSize >= 2 * minColumnWidth + gap ? 2 : 1;
}

export function resolvePageGeometry(input: PageGeometryInput): PageGeometry {
  const W = input.availableInlineSize;
  const H = input.availableBlockSize;
  const gap = input.gap;
  const columns = getColumnCount(input.layoutMode, input.maxColumnCount, W, gap, input.minColumnWidth);
  const fit = input.pageFit ?? "auto";
  const paper = input.layoutMode !== "scrolled" && (fit === "paper" || (fit !== "viewport" && W >= 640 && H >= 520));
  const pad = input.pagePaddingInline;
  const blockPad = input.pagePaddingBlock;

  if (!paper) {
    const columnWidth = Math.max(1, Math.min(input.maxColumnWidth, columns === 1 ? W : (W - gap) / 2));
    return {
      columns,
      columnWidth,
      inlineSize: Math.max(1, columnWidth - 2 * pad),
      pageHeight: H,
      pageFrameHeight: H,
      pageFrameTop: 0,
      pagePaddingInline: pad,
      pagePaddingInlineStart: pad,
      pagePaddingInlineEnd: pad,
      pagePaddingBlock: blockPad,
      pagePaddingBlockStart: blockPad,
      pagePaddingBlockEnd: blockPad,
      pageFit: "viewport",
    };
  }

  const e = columns;
  const share = e === 1 ? 0.94 : 0.96;
  const spread = Math.max(
    1,
    Math.min(
      input.maxColumnWidth * e + gap * (e - 1),
      W * share,
      H * PAPER_HEIGHT_SHARE * PAPER_ASPECT * e + gap * (e - 1),
    ),
  );
  const page = Math.max(1, (spread - gap * (e - 1)) / e);
  const frameHeight = Math.min(H * PAPER_HEIGHT_SHARE, page / PAPER_ASPECT);
  const frameTop = Math.max(0, (H - frameHeight) / 2);
  const usePaper = input.usePaperPadding !== false;
  let start = usePaper ? (page * 16) / 148 : pad;
  let end = usePaper ? (page * 22) / 148 : pad;
  if (e === 1) start = end = (start + end) / 2;
  const blockStart = usePaper ? frameTop + (page * 15) / 148 : blockPad;
  const blockEnd = usePaper ? frameTop + (page * 20) / 148 : blockPad;
  return {
    columns,
    columnWidth: page,
    inlineSize: Math.max(1, page - start - end),
    pageHeight: H,
    pageFrameHeight: frameHeight,
    pageFrameTop: frameTop,
    pagePaddingInline: (start + end) / 2,
    pagePaddingInlineStart: start,
    pagePaddingInlineEnd: end,
    pagePaddingBlock: (blockStart + blockEnd) / 2,
    pagePaddingBlockStart: blockStart,
    pagePaddingBlockEnd: blockEnd,
    pageFit: "paper",
  };
}

export function mapSourceTop(top: number, columnHeight: number): { sourceColumn: number; offset: number } {
  const c = Math.max(1, columnHeight);
  const t = Math.max(0, top);
  let k = Math.floor(t / c);
  let offset = t - k * c;
  const epsilon = Math.max(1e-7, c * 1e-9);
  if (offset < 0 && offset > -epsilon) offset = 0;
  if (offset >= c - epsilon) {
    k += 1;
    offset = 0;
  }
  return { sourceColumn: k, offset };
}

export function getLinePosition(
  line: LayoutLine,
  layout: ColumnLayout,
  layoutMode: LayoutMode,
): { top: number; left: number } {
  if (layoutMode === "scrolled") return { top: line.top + layout.pagePaddingBlockStart, left: 0 };
  const { sourceColumn, offset } = mapSourceTop(line.top, layout.columnHeight);
  const page = Math.floor(sourceColumn / layout.columns);
  const column = sourceColumn % layout.columns;
  return {
    top: page * layout.pageHeight + layout.pagePaddingBlockStart + offset,
    left: column * (layout.columnWidth + layout.gap),
  };
}

export function getColumnPadding(layout: ColumnLayout, columnIndex: number): { start: number; end: number } {
  const start = layout.pagePaddingInlineStart ?? layout.pagePaddingInline;
  const end = layout.pagePaddingInlineEnd ?? layout.pagePaddingInline;
  // Facing pages mirror their margins.
  return layout.columns >= 2 && columnIndex % 2 === 1 ? { start: end, end: start } : { start, end };
}

export function getColumnIndexAt(layout: ColumnLayout, left: number): number {
  const index = Math.round(Math.max(0, left) / Math.max(1, layout.columnWidth + layout.gap));
  return Math.min(Math.max(0, index), layout.columns - 1);
}

const pageOfLine = (line: LayoutLine, columnHeight: number, columns: number) =>
  Math.floor(mapSourceTop(line.top, columnHeight).sourceColumn / columns);

export function countPages(lines: readonly LayoutLine[], columnHeight: number, columns: number): number {
  let last = 0;
  for (const line of lines) if (line.height > 0) last = Math.max(last, pageOfLine(line, columnHeight, columns));
  return Math.max(1, last + 1);
}

export function clampPage(page: number, layout: Pick<ColumnLayout, "pageCount">): number {
  return Math.min(Math.max(0, Math.floor(page)), Math.max(1, layout.pageCount) - 1);
}

export function findReadablePage(
  lines: readonly LayoutLine[],
  layoutMode: LayoutMode,
  layout: ColumnLayout,
  page: number,
  direction: number,
): number | undefined {
  if (layoutMode === "scrolled") return 0;
  if (layout.pageCount <= 0 || (direction > 0 && page >= layout.pageCount) || (direction < 0 && page < 0))
    return undefined;
  const withContent = new Set<number>();
  for (const line of lines) if (line.height > 0) withContent.add(pageOfLine(line, layout.columnHeight, layout.columns));
  const p = clampPage(page, layout);
  if (withContent.has(p)) return p;
  if (direction > 0) {
    for (let q = p + 1; q < layout.pageCount; q++) if (withContent.has(q)) return q;
    return undefined;
  }
  if (direction < 0) {
    for (let q = p - 1; q >= 0; q--) if (withContent.has(q)) return q;
    return undefined;
  }
  for (let d = 1; p - d >= 0 || p + d < layout.pageCount; d++) {
    if (p - d >= 0 && withContent.has(p - d)) return p - d;
    if (p + d < layout.pageCount && withContent.has(p + d)) return p + d;
  }
  return undefined;
}

export interface ScrollViewport {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

export function getSourceWindow(
  layoutMode: LayoutMode,
  layout: ColumnLayout,
  viewport: ScrollViewport,
  pageIndex: number,
): { sourceScrollTop: number; sourceViewportHeight: number } {
  if (layoutMode === "paginated") {
    const height = layout.columnHeight * layout.columns;
    return { sourceScrollTop: clampPage(pageIndex, layout) * height, sourceViewportHeight: height };
  }
  return {
    sourceScrollTop: Math.max(0, viewport.scrollTop - layout.pagePaddingBlockStart),
    sourceViewportHeight: viewport.clientHeight + layout.pagePaddingBlockStart + layout.pagePaddingBlockEnd,
  };
}

export function getSectionFraction(
  layoutMode: LayoutMode,
  layout: ColumnLayout,
  viewport: ScrollViewport,
  pageIndex: number,
): number {
  if (layoutMode === "paginated")
    return layout.pageCount > 1 ? clampPage(pageIndex, layout) / (layout.pageCount - 1) : 0;
  const range = viewport.scrollHeight - viewport.clientHeight;
  return range > 0 ? Math.min(1, Math.max(0, viewport.scrollTop / range)) : 0;
}

export function getScrollTopForFraction(
  layoutMode: LayoutMode,
  layout: ColumnLayout,
  viewport: ScrollViewport,
  fraction: number,
): number {
  const f = Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
  if (layoutMode === "paginated") return clampPage(Math.round(f * (layout.pageCount - 1)), layout) * layout.pageHeight;
  return Math.max(0, viewport.scrollHeight - viewport.clientHeight) * f;
}

export function getScrollTopForSourceTop(sourceTop: number, layoutMode: LayoutMode, layout: ColumnLayout): number {
  if (layoutMode === "paginated") {
    return Math.floor(Math.max(0, sourceTop) / Math.max(1, layout.columnHeight * layout.columns)) * layout.pageHeight;
  }
  return Math.max(0, sourceTop) + layout.pagePaddingBlockStart;
}

export function getPageForScrollTop(layout: ColumnLayout, scrollTop: number): number {
  return Math.max(0, Math.floor(Math.max(0, scrollTop) / Math.max(1, layout.pageHeight)));
}

export function getPageScrollTop(layout: ColumnLayout, page: number): number {
  return clampPage(page, layout) * layout.pageHeight;
}

export function getSourceHeightForPages(
  layoutMode: LayoutMode,
  layout: ColumnLayout,
  viewport: ScrollViewport,
  pages: number,
): number {
  const n = Math.max(1, pages);
  return layoutMode === "paginated" ? layout.columnHeight * layout.columns * n : viewport.clientHeight * n;
}
