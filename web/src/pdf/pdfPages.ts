// The pages of an open PDF as one small value, whatever their number: the count, page 1's size standing in for
// every page not measured yet, the labels, and the sizes measured so far. Nothing here grows with the page count
// except the labels pdf.js hands over, and the count is capped before they are asked for: a file of a few
// kilobytes can declare a page tree of 10^8 pages, and one object per page would take the web process with it.
import { type PdfFit, type PdfPageSize, scrollPageSize } from "./pdfGeometry";

/**
 * The most pages a PDF may have to be shown. Above it the file is refused before anything is made per page; it also
 * keeps the scroll view's track (the sum of the page heights) inside the web view's largest layout size.
 */
export const PDF_PAGE_LIMIT = 20_000;

export interface PdfPageList {
  readonly count: number;
  /** Page 1's size at scale 1, the estimate of every page not measured yet. */
  readonly estimate: PdfPageSize;
  /** The document's page labels, or null when it has none. */
  readonly labels: readonly string[] | null;
  /** Sizes at scale 1 of the pages measured so far (those a view came near). */
  readonly measured: ReadonlyMap<number, PdfPageSize>;
}

export const EMPTY_PAGE_LIST: PdfPageList = {
  count: 0,
  estimate: { width: 1, height: 1 },
  labels: null,
  measured: new Map(),
};

export function pdfPageList(count: number, first: PdfPageSize, labels: readonly string[] | null): PdfPageList {
  return {
    count,
    estimate: first,
    labels: labels && labels.length > 0 ? labels : null,
    measured: new Map([[0, first]]),
  };
}

export function pdfPageSize(list: PdfPageList, index: number): PdfPageSize {
  return list.measured.get(index) ?? list.estimate;
}

/** The document's label of a page, else its number from 1. */
export function pdfPageLabel(list: PdfPageList, index: number): string {
  return list.labels?.[index] || String(index + 1);
}

/** The list with one page's measured size; the same list when the size is what the page already had. */
export function withMeasuredSize(list: PdfPageList, index: number, size: PdfPageSize): PdfPageList {
  if (index < 0 || index >= list.count) return list;
  const known = pdfPageSize(list, index);
  // A page as large as its estimate changes nothing, so a document of equal pages never lays out again.
  if (known.width === size.width && known.height === size.height) return list;
  const measured = new Map(list.measured);
  measured.set(index, size);
  return { ...list, measured };
}

/** Where the scroll view places its pages: page boxes one under the other, in CSS pixels. */
export interface PdfScrollLayout {
  tops: Float64Array;
  heights: Float64Array;
  widths: Float64Array;
  total: number;
}

/**
 * The scroll view's positions: one box size for every unmeasured page and one per measured page, so the work is
 * one pass of numbers over the count and no object per page.
 */
export function scrollLayout(
  list: PdfPageList,
  fit: PdfFit,
  viewWidth: number,
  viewHeight: number,
  topPadding: number,
  gap: number,
): PdfScrollLayout {
  const tops = new Float64Array(list.count);
  const heights = new Float64Array(list.count);
  const widths = new Float64Array(list.count);
  const standard = scrollPageSize(list.estimate, fit, viewWidth, viewHeight);
  let y = topPadding;
  for (let i = 0; i < list.count; i++) {
    const own = list.measured.get(i);
    const size = own ? scrollPageSize(own, fit, viewWidth, viewHeight) : standard;
    tops[i] = y;
    heights[i] = size.height;
    widths[i] = size.width;
    y += size.height + gap;
  }
  return { tops, heights, widths, total: y };
}
