// A PDF page's text as one string, and search through the page texts. pdf.js hands a page's text as positioned
// items; search and the match highlight need one string with offsets that lead back to those items, so the items
// are joined here (a space between two words that pdf.js split into separate items, a line feed at each line end)
// and every non-empty item keeps its span of the joined text with its geometry.
// Offsets are UTF-16 code units of the joined text.
import { foldCase } from "narvok/text";

/** The part of a text item the join needs (pdf.js `TextItem`). */
export interface PdfTextItemLike {
  str: string;
  transform: number[];
  width: number;
  height: number;
  hasEOL?: boolean;
}

export interface PdfTextSpan {
  start: number;
  end: number;
  text: string;
  transform: number[];
  width: number;
  height: number;
}

export interface PdfPageText {
  text: string;
  spans: PdfTextSpan[];
  /** The page size and viewport transform at scale 1, which map span geometry to the page box. */
  width: number;
  height: number;
  viewportTransform: number[];
}

export interface PdfSearchHit {
  end: number;
  excerpt: string;
  match: string;
  pageIndex: number;
  start: number;
}

const ASCII_WORD = /[A-Za-z0-9]/;
const EXCERPT_RADIUS = 58;
export const PDF_SEARCH_LIMIT = 101;

/** Joins a page's text items; marked-content entries (no `str`) are skipped. */
export function joinPageText(items: readonly unknown[]): { text: string; spans: PdfTextSpan[] } {
  let text = "";
  const spans: PdfTextSpan[] = [];
  for (const raw of items) {
    if (!raw || typeof (raw as PdfTextItemLike).str !== "string") continue;
    const item = raw as PdfTextItemLike;
    if (item.str.length > 0) {
      // Two items that meet letter to letter are two words pdf.js cut apart.
      if (text.length > 0 && ASCII_WORD.test(text[text.length - 1]!) && ASCII_WORD.test(item.str[0]!)) text += " ";
      const start = text.length;
      text += item.str;
      spans.push({
        start,
        end: text.length,
        text: item.str,
        transform: item.transform,
        width: item.width,
        height: item.height,
      });
    }
    if (item.hasEOL) text += "\n";
  }
  return { text, spans };
}

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

/** The text around a match, clipped to the page, with white space collapsed. */
export function excerptAround(text: string, start: number, end: number): string {
  return collapse(text.slice(Math.max(0, start - EXCERPT_RADIUS), Math.min(text.length, end + EXCERPT_RADIUS)));
}

/** The query as the search compares it; empty means no search. */
export function normalizeQuery(query: string): string {
  return foldCase(query.trim());
}

/**
 * Appends the occurrences of a normalised query in one page's text to `hits`, stopping at `limit` hits in all.
 * The page text is folded as the query is, which keeps every offset, so a match is found at the page text's units.
 */
export function searchPageText(
  text: string,
  pageIndex: number,
  needle: string,
  hits: PdfSearchHit[],
  limit: number,
): void {
  if (!needle) return;
  const lower = foldCase(text);
  let from = 0;
  while (hits.length < limit) {
    const start = lower.indexOf(needle, from);
    if (start < 0) return;
    const end = start + needle.length;
    hits.push({ end, excerpt: excerptAround(text, start, end), match: text.slice(start, end), pageIndex, start });
    from = start + Math.max(1, needle.length);
  }
}
