// The engine page's search back end: the parsed book's content units searched one at a time with the engine's
// own search (case-insensitive, 58 characters of context), a yield to the page whenever a slice of work is used
// up, each result with its place in the book as a progression, and the block range the jump marks.
//
// Offsets are UTF-16 code units in the block's unfolded text, the unit every mark and locator of the engine uses.
import type { Block, Book } from "narvok/renderer";
import { foldCase } from "narvok/text";
import {
  EXCERPT_CONTEXT_CHARS,
  SEARCH_RUN_CHARS,
  SEARCH_SLICE_MS,
  collapseWhiteSpace,
  searchAborted,
  yieldToPage,
} from "./searchLimits";
import { probeNeedle } from "./textProbe";
import type { SearchHit } from "./useBookSearch";

export type EngineModule = Pick<
  typeof import("narvok/renderer"),
  | "searchUnitBlocks"
  | "getContentUnits"
  | "getUnitBlocks"
  | "extractBlocks"
  | "getBlockSourceText"
  | "getBlockText"
  | "foldWhiteSpaceWithOffsets"
>;

export interface EngineSearchResult extends SearchHit {
  unitIndex: number;
  matchIndex: number;
  blockId?: string;
  start: number;
  end: number;
  match: string;
  pageIndex?: number;
  sectionIndex: number;
  progression: number;
}

export interface EngineSearchOptions {
  /** The section start fractions of the book, when the renderer knows them. */
  fractions: readonly number[];
  /** The fallback title of a unit without a contents label: the section's number from 1 in words. */
  untitled: (sectionNumber: number) => string;
  /**
   * A quick test of whether section `index` may hold a match, given the query's `probeNeedle`: a section it turns
   * away is passed over without its blocks being made (a TXT book tests its plain text).
   */
  probe?: (index: number, needle: string) => boolean;
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, Number.isFinite(x) ? x : 0));

/** A result's place in the book: its offset in its section, placed between the section's fractions. */
export function resultProgression(
  sectionIndex: number,
  sectionCount: number,
  fractions: readonly number[],
  offsetInSection: number,
  sectionLength: number,
): number {
  const count = Math.max(1, sectionCount);
  const known = fractions[sectionIndex];
  const a = known ?? sectionIndex / count;
  const b = known !== undefined ? (fractions[sectionIndex + 1] ?? 1) : (sectionIndex + 1) / count;
  const inside = sectionLength > 0 ? clamp01(offsetInSection / sectionLength) : 0;
  return clamp01(a + (b - a) * inside);
}

/**
 * Searches the book for at most `collectLimit` matches, unit by unit and, in a long unit, a run of blocks at a
 * time; the page gets its turn whenever the work since the last yield has used up a slice. Stops with an
 * AbortError once `signal` is aborted.
 */
export async function searchEngineBook(
  engine: EngineModule,
  book: Book,
  query: string,
  collectLimit: number,
  signal: AbortSignal,
  options: EngineSearchOptions,
): Promise<EngineSearchResult[]> {
  const out: EngineSearchResult[] = [];
  const units = engine.getContentUnits(book);
  const sectionCount = Math.max(1, book.sections.length || units.length);
  const searchOptions = { contextChars: EXCERPT_CONTEXT_CHARS };
  let sliceStart = performance.now();
  const pause = async () => {
    if (performance.now() - sliceStart < SEARCH_SLICE_MS) return;
    await yieldToPage();
    if (signal.aborted) throw searchAborted();
    sliceStart = performance.now();
  };
  const needle = options.probe ? probeNeedle(query) : "";
  for (let u = 0; u < units.length && out.length < collectLimit; u++) {
    if (signal.aborted) throw searchAborted();
    const unit = units[u]!;
    if (options.probe && unit.sectionIndex !== undefined && !options.probe(unit.sectionIndex, needle)) {
      await pause();
      continue;
    }
    const blocks = await engine.getUnitBlocks(book, unit);
    if (signal.aborted) throw searchAborted();
    // Block start offsets in the section, for the progressions; measured once the unit has a match.
    let starts: Map<string, number> | undefined;
    let length = 0;
    let matchIndex = 0;
    for (let first = 0; first < blocks.length && out.length < collectLimit; ) {
      let last = first;
      for (let run = 0; last < blocks.length && run < SEARCH_RUN_CHARS; last++) run += blocks[last]!.text.length;
      const found = engine.searchUnitBlocks(
        unit,
        first === 0 && last === blocks.length ? blocks : blocks.slice(first, last),
        query,
        { ...searchOptions, maxResults: collectLimit - out.length },
        matchIndex,
      );
      matchIndex += found.length;
      first = last;
      if (found.length > 0 && !starts) {
        starts = new Map();
        for (const block of blocks) {
          if (!starts.has(block.id)) starts.set(block.id, length);
          length += block.text.length;
        }
      }
      for (const hit of found) {
        const sectionIndex = hit.sectionIndex ?? hit.pageIndex ?? hit.unitIndex;
        const blockStart = hit.blockId !== undefined ? (starts!.get(hit.blockId) ?? 0) : 0;
        out.push({
          id: `${hit.unitId}-${hit.matchIndex}-${out.length}`,
          title: hit.unitTitle?.trim() || options.untitled(sectionIndex + 1),
          excerpt: collapseWhiteSpace(hit.excerpt),
          unitIndex: hit.unitIndex,
          matchIndex: hit.matchIndex,
          blockId: hit.blockId,
          start: hit.start,
          end: hit.end,
          match: hit.match,
          pageIndex: hit.pageIndex,
          sectionIndex,
          progression: resultProgression(sectionIndex, sectionCount, options.fractions, blockStart + hit.start, length),
        });
      }
      if (first < blocks.length) await pause();
    }
    await pause();
  }
  return out;
}

/** The shown match: the block range the jump marks and highlights. */
export interface EngineSearchTarget {
  sectionIndex: number;
  blockId?: string;
  endBlockId?: string;
  start: number;
  end: number;
  match: string;
}

/**
 * The target of a result in the blocks the renderer shows. A section that offers only its markup document is
 * searched by the engine as one block of the whole section's text, while the renderer lays out the blocks it
 * extracts from that document; the match is then found again as the same occurrence among those blocks.
 */
export async function renderedTarget(
  engine: EngineModule,
  book: Book,
  result: EngineSearchResult,
): Promise<EngineSearchTarget> {
  const plain: EngineSearchTarget = {
    sectionIndex: result.sectionIndex,
    blockId: result.blockId,
    start: result.start,
    end: result.end,
    match: result.match,
  };
  const section = book.sections[result.sectionIndex];
  if (!section || section.getBlocks || section.getSegments || !section.getDocument) return plain;
  const document = await section.getDocument();
  if (!document) return plain;
  const blocks: Block[] = engine.extractBlocks(document.nodes);
  // The engine's case fold keeps every offset, as its search does, so the occurrences count the same.
  const needle = foldCase(result.match);
  if (!needle) return plain;
  let seen = 0;
  for (const block of blocks) {
    const folded = engine.getBlockText(block);
    const lower = foldCase(folded);
    for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + needle.length)) {
      if (seen++ !== result.matchIndex) continue;
      const mapped = engine.foldWhiteSpaceWithOffsets(engine.getBlockSourceText(block.segments ?? []));
      const toSource = mapped.text === folded ? mapped.offsets : undefined;
      const end = at + needle.length;
      return {
        sectionIndex: result.sectionIndex,
        blockId: block.id,
        start: toSource ? toSource[at]! : at,
        end: toSource ? toSource[end - 1]! + 1 : end,
        match: result.match,
      };
    }
  }
  return plain;
}
