// The arithmetic of the PDF views, kept free of pdf.js and the DOM so that it can be checked on its own: where a
// text match lies on its page, how large a page canvas may grow, how the two views fit pages into the window,
// which page the scroll view is at, and the scale of a first-page cover.
import type { PdfTextSpan } from "./pdfText";

/** A box in fractions 0..1 of the page box. */
export interface PdfRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface PdfLocatedMatch {
  offsetY: number;
  pageIndex: number;
  rects: PdfRect[];
}

export interface PdfPageSize {
  width: number;
  height: number;
}

const clamp = (x: number, low: number, high: number) => Math.min(high, Math.max(low, x));

/** Applies a PDF transform [a, b, c, d, e, f] to a point. */
function apply(m: readonly number[], x: number, y: number): [number, number] {
  return [m[0]! * x + m[2]! * y + m[4]!, m[1]! * x + m[3]! * y + m[5]!];
}

/** The box of the part [start, end) of one span, in fractions of the page, or null when it is empty. */
function spanBox(
  span: PdfTextSpan,
  start: number,
  end: number,
  viewport: readonly number[],
  page: PdfPageSize,
): PdfRect | null {
  const [a, b, , , e, f] = span.transform as [number, number, number, number, number, number];
  const unit = Math.hypot(a, b) || 1;
  const dx = a / unit;
  const dy = b / unit;
  // The perpendicular points up the glyphs (PDF user space has y upwards).
  const px = -dy;
  const py = dx;
  const length = Math.max(1, span.end - span.start);
  const f0 = (Math.max(start, span.start) - span.start) / length;
  const f1 = Math.max(f0, (Math.min(end, span.end) - span.start) / length);
  const g = Math.max(1, span.height, unit);
  const x0 = e + dx * span.width * f0;
  const y0 = f + dy * span.width * f0;
  const x1 = e + dx * span.width * f1;
  const y1 = f + dy * span.width * f1;
  const corners = [
    apply(viewport, x0, y0),
    apply(viewport, x1, y1),
    apply(viewport, x1 + px * g, y1 + py * g),
    apply(viewport, x0 + px * g, y0 + py * g),
  ];
  const xs = corners.map(([x]) => clamp(x / page.width, 0, 1));
  const ys = corners.map(([, y]) => clamp(y / page.height, 0, 1));
  const left = Math.min(...xs);
  const top = Math.min(...ys);
  const width = Math.max(...xs) - left;
  const height = Math.max(...ys) - top;
  return width > 0 && height > 0 ? { left, top, width, height } : null;
}

/** Joins boxes of one line: close vertical centres and no gap wider than a sliver between them. */
export function mergeRects(rects: readonly PdfRect[]): PdfRect[] {
  const sorted = [...rects].sort((p, q) => p.top - q.top || p.left - q.left);
  const merged: PdfRect[] = [];
  for (const rect of sorted) {
    const last = merged[merged.length - 1];
    if (last) {
      const centres = Math.abs(last.top + last.height / 2 - (rect.top + rect.height / 2));
      if (centres <= 0.45 * Math.max(last.height, rect.height) && rect.left <= last.left + last.width + 0.012) {
        const right = Math.max(last.left + last.width, rect.left + rect.width);
        const bottom = Math.max(last.top + last.height, rect.top + rect.height);
        last.left = Math.min(last.left, rect.left);
        last.top = Math.min(last.top, rect.top);
        last.width = right - last.left;
        last.height = bottom - last.top;
        continue;
      }
    }
    merged.push({ ...rect });
  }
  return merged;
}

/** Where the text [start, end) of a page lies, and the scroll offset that shows it a little below the top. */
export function locateInPage(
  pageIndex: number,
  spans: readonly PdfTextSpan[],
  viewport: readonly number[],
  page: PdfPageSize,
  start: number,
  end: number,
): PdfLocatedMatch {
  const boxes: PdfRect[] = [];
  for (const span of spans) {
    if (span.end <= start || span.start >= end) continue;
    const box = spanBox(span, start, end, viewport, page);
    if (box) boxes.push(box);
  }
  const rects = mergeRects(boxes);
  const offsetY = rects.length > 0 ? clamp(rects[0]!.top - 0.24, 0, 0.9) : 0;
  return { offsetY, pageIndex, rects };
}

const MAX_CANVAS_PIXELS = 6_000_000;

/** The CSS size of a page rendered at a CSS width. */
export function renderCssSize(page: PdfPageSize, cssWidth: number): { width: number; height: number; scale: number } {
  const scale = cssWidth / page.width;
  return { width: cssWidth, height: Math.max(1, Math.round(page.height * scale)), scale };
}

/** The device pixels per CSS pixel of a page canvas: the display's, at most `max`, and at most 6 megapixels. */
export function renderPixelRatio(cssWidth: number, cssHeight: number, devicePixelRatio: number, max = 2): number {
  const ratio = Math.min(max, Math.max(1, devicePixelRatio || 1));
  const capped = Math.min(ratio, Math.sqrt(MAX_CANVAS_PIXELS / Math.max(1, cssWidth * cssHeight)));
  return Math.max(1, capped);
}

export type PdfFit = "width" | "height";

/** The size of a page box in the scroll view. */
export function scrollPageSize(page: PdfPageSize, fit: PdfFit, viewWidth: number, viewHeight: number): PdfPageSize {
  const availableWidth = Math.max(1, viewWidth - 56);
  const availableHeight = Math.max(1, viewHeight - 32);
  const byWidth = availableWidth / page.width;
  const scale = fit === "width" ? byWidth : Math.min(byWidth, availableHeight / page.height);
  return { width: Math.max(1, Math.round(page.width * scale)), height: Math.max(1, Math.round(page.height * scale)) };
}

export const PAGE_VIEW_GAP = 18;

/** The pages the page view shows: one, or the page and the next when there is a next. */
export function pageViewPages(pageIndex: number, layout: "single" | "double", pageCount: number): number[] {
  const first = clamp(pageIndex, 0, Math.max(0, pageCount - 1));
  return layout === "double" && first + 1 < pageCount ? [first, first + 1] : [first];
}

/** The size of each page box in the page view: every shown page fitted whole into the view. */
export function pageViewSize(page: PdfPageSize, shown: number, viewWidth: number, viewHeight: number): PdfPageSize {
  const width = Math.max(1, (viewWidth - 48 - PAGE_VIEW_GAP * (shown - 1)) / shown);
  const height = Math.max(1, viewHeight - 36);
  const scale = Math.min(width / page.width, height / page.height);
  return { width: Math.max(1, Math.round(page.width * scale)), height: Math.max(1, Math.round(page.height * scale)) };
}

export interface PdfViewLocation {
  pageIndex: number;
  offsetY: number;
}

/** The first page whose bottom lies below `y`, the last page when none does (the tops ascend). */
function pageAt(tops: ArrayLike<number>, heights: ArrayLike<number>, y: number): number {
  let low = 0;
  let high = tops.length - 1;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (tops[mid]! + heights[mid]! > y) high = mid;
    else low = mid + 1;
  }
  return low;
}

/** The scroll view's location: the first page whose bottom lies below the scroll top, and how far into it. */
export function scrollLocation(
  tops: ArrayLike<number>,
  heights: ArrayLike<number>,
  scrollTop: number,
): PdfViewLocation {
  if (tops.length === 0) return { pageIndex: 0, offsetY: 0 };
  const index = pageAt(tops, heights, scrollTop + 1);
  const offsetY = clamp((scrollTop - tops[index]!) / Math.max(1, heights[index]!), 0, 1);
  return { pageIndex: index, offsetY };
}

/**
 * The pages that lie within `margin` view heights above or below the viewport: what an intersection observer with
 * that root margin would see, computed from the positions, so that only these pages need a box at all.
 */
export function pagesNearViewport(
  tops: ArrayLike<number>,
  heights: ArrayLike<number>,
  scrollTop: number,
  viewHeight: number,
  margin = 1.2,
): number[] {
  if (tops.length === 0 || viewHeight <= 0) return [];
  const from = scrollTop - margin * viewHeight;
  const to = scrollTop + viewHeight + margin * viewHeight;
  const near: number[] = [];
  for (let i = pageAt(tops, heights, from); i < tops.length && tops[i]! < to; i++) near.push(i);
  return near;
}

/** The pages that hold canvases: each intersecting page and two on either side, or the current page alone. */
export function renderSet(intersecting: Iterable<number>, current: number, pageCount: number, around = 2): Set<number> {
  const set = new Set<number>();
  const add = (centre: number) => {
    for (let i = Math.max(0, centre - around); i <= Math.min(pageCount - 1, centre + around); i++) set.add(i);
  };
  for (const index of intersecting) add(index);
  if (set.size === 0 && pageCount > 0) set.add(clamp(current, 0, pageCount - 1));
  return set;
}

/** The CSS width of a first-page cover: at most 600 × 900, scaled between 0.1 and 2. */
export function coverCssWidth(page: PdfPageSize): number {
  const ratio = clamp(Math.min(600 / page.width, 900 / page.height), 0.1, 2);
  return Math.max(1, Math.round(page.width * ratio));
}

/** The page after a turn: two pages in a two-page spread, else one, within the document. */
export function turnedPage(pageIndex: number, direction: -1 | 1, spread: boolean, pageCount: number): number {
  return clamp(pageIndex + direction * (spread ? 2 : 1), 0, Math.max(0, pageCount - 1));
}
