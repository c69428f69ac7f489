// What the shared book chrome shows for a PDF, kept free of pdf.js and React: the outline as contents entries with
// their "pdf-page:<n>" targets, the page a contents target or a slider position leads to, and the page numbers of
// the location bar (counted from the start of the current outline chapter for a comic shown as PDF).
import type { TocEntry } from "../bookChrome";
import { chapterPageRange, pageRange } from "../shared/listHelpers";
import type { PdfOutlineEntry } from "../../pdf/pdfRuntime";

const TARGET_PREFIX = "pdf-page:";

export const pdfPageTarget = (pageIndex: number) => `${TARGET_PREFIX}${pageIndex}`;

/** The page index a "pdf-page:<n>" target names, or undefined for any other text. */
export function pageOfTarget(target: string): number | undefined {
  if (!target.startsWith(TARGET_PREFIX)) return undefined;
  const index = Number(target.slice(TARGET_PREFIX.length));
  return Number.isSafeInteger(index) && index >= 0 ? index : undefined;
}

export function pdfTocEntries(outline: readonly PdfOutlineEntry[]): TocEntry[] {
  return outline.map((entry) => ({ depth: entry.depth, label: entry.label, target: pdfPageTarget(entry.pageIndex) }));
}

/** The contents target of a page: the page of the last outline entry at or before it, else the page itself. */
export function outlineTargetFor(outline: readonly PdfOutlineEntry[], pageIndex: number): string {
  let target: PdfOutlineEntry | undefined;
  for (const entry of outline) if (entry.pageIndex <= pageIndex) target = entry;
  return pdfPageTarget(target ? target.pageIndex : pageIndex);
}

/** The page a slider position (percent) seeks to: round(p × (pages − 1)). */
export function seekPageIndex(percent: number, pageCount: number): number {
  const p = Math.min(1, Math.max(0, Number.isFinite(percent) ? percent / 100 : 0));
  return Math.round(p * Math.max(0, pageCount - 1));
}

/**
 * The page numbers of the location bar for the shown pages (indices): "<first>" or "<first>–<last>" over the
 * document's pages, or, for a comic, counted from its current outline chapter's first page to the next chapter's.
 */
export function pdfPageNumbers(
  shown: readonly number[],
  pageCount: number,
  outline: readonly PdfOutlineEntry[],
  comic: boolean,
): { page: string; total: number } {
  const first = (shown[0] ?? 0) + 1;
  const last = (shown[shown.length - 1] ?? 0) + 1;
  const two = shown.length > 1;
  let range = pageRange(first, pageCount, last, two);
  if (comic && outline.length > 0) {
    const starts = [...new Set(outline.map((entry) => entry.pageIndex + 1))].sort((a, b) => a - b);
    let chapterStart = 1;
    let next: number | undefined;
    for (const start of starts) {
      if (start <= first) chapterStart = start;
      else {
        next = start;
        break;
      }
    }
    range = chapterPageRange(first, last, pageCount, chapterStart, next, two);
  }
  const page = two && range.end > range.current ? `${range.current}–${range.end}` : String(range.current);
  return { page, total: range.total };
}
