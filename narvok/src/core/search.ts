// Search over the text of a whole book or of chosen units. Matches never overlap; results carry the unit, the
// block they came from and a context excerpt. A caller that searches a long book runs one unit at a time and
// yields to the page between units (`searchBookByUnit` does exactly that per unit).
import type { Block, Book } from "./model";
import {
  foldWhiteSpaceWithOffsets,
  getBlockSourceText,
  getContentUnits,
  getUnitBlocks,
  type ContentUnit,
  type UnitBlock,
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

/** What every result and every unit's list of results say of their unit, in this order. */
const unitFieldsOf = (unit: ContentUnit) => ({
  unitIndex: unit.index,
  unitId: unit.id,
  unitKind: unit.kind,
  unitTitle: unit.title,
  sectionIndex: unit.sectionIndex,
  pageIndex: unit.pageIndex,
});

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
 * the block's unfolded text. Most blocks fold only at their ends, and then the folded text is the unfolded one
 * moved by its leading white space (a number here); a block that folds inside gets the table of every character's
 * place. Undefined where the searched text is not a block's own text (images, tables). Built only for a block
 * with a match: a search reads every block of the book, but few of them match.
 */
type SourceMap = number | number[] | undefined;

function sourceMapOf(block: Block | undefined, folded: string): SourceMap {
  if (!block || block.type === "image" || block.type === "table") return undefined;
  const source = getBlockSourceText(block.segments ?? []);
  // Folding drops the leading white space, turns every run of white space into one space and drops the rest at
  // the end; when the folded text stands unchanged right after the leading run, no run inside was touched.
  const lead = source.length - source.trimStart().length;
  // A slice compared whole, not `startsWith`: V8 walks a long text through that unit by unit, some twenty times
  // slower, and it was the costliest step of a match.
  if (source.slice(lead, lead + folded.length) === folded) return lead;
  const mapped = foldWhiteSpaceWithOffsets(source);
  return mapped.text === folded ? mapped.offsets : undefined;
}

/**
 * A test that plain ASCII text cannot hold a folded ASCII needle, made without lower-casing the text. Every
 * locale lower-cases an ASCII character to its ASCII lower case or to a letter beyond ASCII (the Turkic dotless
 * ı), one unit for one, so a match needs the needle's letters there in one case or the other: what a
 * case-insensitive pattern finds. Most blocks of a book hold no match and are passed over this way.
 */
function asciiProbe(needle: string): RegExp | undefined {
  if (!/^[\x00-\x7f]*$/.test(needle)) return undefined;
  return new RegExp(needle.replace(/[\\^$.*+?()[\]{}|/-]/g, "\\$&"), "i");
}

/**
 * The matches of `query` in one unit's blocks, as `getUnitBlocks` gives them, at most `maxResults`, numbered
 * from `firstMatchIndex`. A caller that walks a long unit a run of blocks at a time passes the number of matches
 * its earlier runs found, so that the numbers are those of a search of the whole unit.
 */
export function searchUnitBlocks(
  unit: ContentUnit,
  blocks: readonly UnitBlock[],
  query: string,
  options: SearchOptions = {},
  firstMatchIndex = 0,
): SearchResult[] {
  const caseSensitive = options.caseSensitive ?? false;
  const limit = limitOf(options.maxResults, 100);
  const contextChars = limitOf(options.contextChars, 48);
  // The fold keeps every offset, so a match found in the folded text lies at the same units of the text itself.
  const needle = caseSensitive ? query : foldCase(query);
  const results: SearchResult[] = [];
  if (!needle || limit === 0) return results;
  const probe = caseSensitive ? undefined : asciiProbe(needle);
  let matchIndex = firstMatchIndex;
  const fields = unitFieldsOf(unit);
  for (const piece of blocks) {
    const text = piece.text;
    if (piece.plainAscii && probe && !probe.test(text)) continue;
    const haystack = caseSensitive ? text : piece.plainAscii ? text.toLocaleLowerCase() : foldCase(text);
    let toSource: SourceMap | null = null;
    let from = 0;
    while (from <= haystack.length) {
      const at = haystack.indexOf(needle, from);
      if (at < 0) break;
      const end = at + query.length;
      from = Math.max(at + 1, end);
      if (options.wholeWord && (isWordAt(text, at - 1) || isWordAt(text, end))) continue;
      if (toSource === null) toSource = sourceMapOf(piece.sourceBlock, text);
      const beforeStart = Math.max(0, at - contextChars);
      const afterEnd = Math.min(text.length, end + contextChars);
      const before = text.slice(beforeStart, at);
      const match = text.slice(at, end);
      const after = text.slice(end, afterEnd);
      const result: SearchResult = {
        query,
        ...fields,
        matchIndex: matchIndex++,
        start: typeof toSource === "number" ? at + toSource : toSource ? toSource[at]! : at,
        end: typeof toSource === "number" ? end + toSource : toSource ? toSource[end - 1]! + 1 : end,
        before,
        match,
        after,
        excerpt: `${beforeStart > 0 ? "..." : ""}${before}${match}${after}${afterEnd < text.length ? "..." : ""}`,
      };
      if (piece.id !== undefined) {
        result.blockId = piece.id;
        result.blockType = piece.type;
      }
      results.push(result);
      if (results.length >= limit) return results;
    }
  }
  return results;
}

export async function searchBook(book: Book, query: string, options: SearchOptions = {}): Promise<SearchResult[]> {
  const limit = limitOf(options.maxResults, 100);
  const needle = options.caseSensitive ? query : foldCase(query);
  const results: SearchResult[] = [];
  if (!needle || limit === 0) return results;

  for (const unit of unitsToSearch(getContentUnits(book), options)) {
    // Only the unit's blocks are searched: a unit without blocks has no text of its own here.
    const blocks = await getUnitBlocks(book, unit);
    const found = searchUnitBlocks(unit, blocks, query, { ...options, maxResults: limit - results.length });
    for (const result of found) results.push(result);
    if (results.length >= limit) return results;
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
    out.push({ ...unitFieldsOf(unit), results });
  }
  return out;
}
