// The PDF page's search back end: the pdf.js text of the pages searched in order (the PDF runtime reads one page
// at a time, so the page gets its turn between pages), each match with its page, its title and its progression.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { searchPdf } from "../../pdf/pdfRuntime";
import { type PdfPageList, pdfPageLabel } from "../../pdf/pdfPages";
import { collapseWhiteSpace, searchAborted } from "./searchLimits";
import type { SearchHit } from "./useBookSearch";

export interface PdfSearchResult extends SearchHit {
  start: number;
  end: number;
  match: string;
  pageIndex: number;
  sectionIndex: number;
  progression: number;
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, Number.isFinite(x) ? x : 0));

export async function searchPdfBook(
  document: PDFDocumentProxy,
  pages: PdfPageList,
  query: string,
  collectLimit: number,
  signal: AbortSignal,
  pageTitle: (label: string) => string,
): Promise<PdfSearchResult[]> {
  const hits = await searchPdf(document, query, signal, collectLimit);
  if (signal.aborted) throw searchAborted();
  const count = Math.max(pages.count, document.numPages);
  return hits.map((hit, number) => ({
    id: `pdf-${hit.pageIndex}-${hit.start}-${number}`,
    title: pageTitle(pdfPageLabel(pages, hit.pageIndex)),
    excerpt: collapseWhiteSpace(hit.excerpt),
    start: hit.start,
    end: hit.end,
    match: hit.match,
    pageIndex: hit.pageIndex,
    sectionIndex: hit.pageIndex,
    progression: clamp01(hit.pageIndex / Math.max(1, count - 1)),
  }));
}
