// Search over the text of a whole book or of chosen units. Matches never overlap; results carry the unit, the
// block they came from and a context excerpt. A caller that searches a long book runs one unit at a time and
// yields to the page between units (`searchBookByUnit` does exactly that per unit).
import type { Block, Book } from "./model";
import {
  foldWhiteSpaceWithOffsets,
  getBlockSourceText,
  getContentUnits,
  getUnitContent,
  type ContentUnit,
} from "./units";
import { foldCase } from "./case-fold";

export interface SearchOptions {
  caseSensitive?: boolean;
  wholeWord?: boolean;
  maxResults?: number;
  contextChars?: number;
  scope?: "unit" | "book";
  unitIndex?: number;
  unitIndexes?: number[];
}

export interface SearchResult {
  query: string;
  unitIndex: number;
  unitId: string | number;
  unitKind: "section" | "page";
  unitTitle?: string;
  sectionIndex?: number;
  pageIndex?: number;
  blockId?: string;
  blockType?: string;
  matchIndex: number;
  start: number;
  end: number;
  before: string;
  match: string;
  after: string;
  excerpt: string;
}

export interface UnitSearchResults {
  unitIndex: number;
  unitId: string | number;
  unitKind: "section" | "page";
  unitTitle?: string;
  sectionIndex?: number;
  pageIndex?: number;
  results: SearchResult[];
}

const WORD_CHARACTER = /[\p{L}\p{N}_]/u;

function limitOf(value: number | undefined, fallback: number): number {
  if (value === undefined || Number.isNaN(value)) return fallback;
  return Math.max(0, Math.floor(value));
}

function unitsToSearch(units: ContentUnit[], options: SearchOptions): ContentUnit[] {
  if (options.unitIndexes) {
    const seen = new Set<number>();
    const out: ContentUnit[] = [];
    for (const raw of options.unitIndexes) {
      const index = Math.floor(raw);
      if (seen.has(index)) continue;
      seen.add(index);
      const unit = units[index];
      if (unit) out.push(unit);
    }
    return out;
  }
  if (options.scope === "unit") {
    const unit = units[Math.floor(options.unitIndex ?? 0)];
    return unit ? [unit] : [];
  }
  return units;
}

function isWordAt(text: string, index: number): boolean {
  if (index < 0 || index >= text.length) return false;
  const cp = text.codePointAt(index)!;
  // Step back onto the high surrogate when `index` points at a low one.
  const ch =
    cp >= 0xdc00 && cp <= 0xdfff && index > 0
      ? String.fromCodePoint(text.codePointAt(index - 1)!)
      : String.fromCodePoint(cp);
  return WORD_CHARACTER.test(ch);
}

/**
 * Matches are found in the folded block text, but reported in the unit every offset shares: UTF-16 code units in
 * the block's unfolded text. Undefined where the searched text is not a block's own text (images, tables, pages).
 */
function sourceOffsetsOf(block: Block | undefined, folded: string): number[] | undefined {
  if (!block || block.type === "image" || block.type === "table") return undefined;
  const mapped = foldWhiteSpaceWithOffsets(getBlockSourceText(block.segments ?? []));
  return mapped.text === folded ? mapped.offsets : undefined;
}

export async function searchBook(book: Book, query: string, options: SearchOptions = {}): Promise<SearchResult[]> {
  const caseSensitive = options.caseSensitive ?? false;
  const limit = limitOf(options.maxResults, 100);
  const contextChars = limitOf(options.contextChars, 48);
  // The fold keeps every offset, so a match found in the folded text lies at the same units of the text itself.
  const fold = (text: string) => (caseSensitive ? text : foldCase(text));
  const needle = fold(query);
  const results: SearchResult[] = [];
  if (!needle || limit === 0) return results;

  for (const unit of unitsToSearch(getContentUnits(book), options)) {
    const content = await getUnitContent(book, unit.index, { includeBlocks: true });
    const texts =
      content.blocks && content.blocks.length > 0
        ? content.blocks.map((b) => ({ text: b.text, blockId: b.id, blockType: b.type, block: b.sourceBlock }))
        : [{ text: content.text, blockId: undefined, blockType: undefined, block: undefined }];
    let matchIndex = 0;
    for (const piece of texts) {
      const haystack = fold(piece.text);
      const toSource = sourceOffsetsOf(piece.block, piece.text);
      let from = 0;
      while (from <= haystack.length) {
        const at = haystack.indexOf(needle, from);
        if (at < 0) break;
        const end = at + query.length;
        from = Math.max(at + 1, end);
        if (options.wholeWord && (isWordAt(piece.text, at - 1) || isWordAt(piece.text, end))) continue;
        const beforeStart = Math.max(0, at - contextChars);
        const afterEnd = Math.min(piece.text.length, end + contextChars);
        const before = piece.text.slice(beforeStart, at);
        const match = piece.text.slice(at, end);
        const after = piece.text.slice(end, afterEnd);
        const result: SearchResult = {
          query,
          unitIndex: unit.index,
          unitId: unit.id,
          unitKind: unit.kind,
          unitTitle: unit.title,
          sectionIndex: unit.sectionIndex,
          pageIndex: unit.pageIndex,
          matchIndex: matchIndex++,
          start: toSource ? toSource[at]! : at,
          end: toSource ? toSource[end - 1]! + 1 : end,
          before,
          match,
          after,
          excerpt: `${beforeStart > 0 ? "..." : ""}${before}${match}${after}${afterEnd < piece.text.length ? "..." : ""}`,
        };
        if (piece.blockId !== undefined) {
          result.blockId = piece.blockId;
          result.blockType = piece.blockType;
        }
        results.push(result);
        if (results.length >= limit) return results;
      }
    }
  }
  return results;
}

export async function searchBookByUnit(
  book: Book,
  query: string,
  options: SearchOptions = {},
): Promise<UnitSearchResults[]> {
  const out: UnitSearchResults[] = [];
  const { unitIndexes, ...rest } = options;
  const units = unitIndexes
    ? unitsToSearch(getContentUnits(book), options).sort((a, b) => a.index - b.index)
    : getContentUnits(book);
  for (const unit of units) {
    const results = await searchBook(book, query, { ...rest, scope: "unit", unitIndex: unit.index });
    if (results.length === 0) continue;
    out.push({
      unitIndex: unit.index,
      unitId: unit.id,
      unitKind: unit.kind,
      unitTitle: unit.title,
      sectionIndex: unit.sectionIndex,
      pageIndex: unit.pageIndex,
      results,
    });
  }
  return out;
}
