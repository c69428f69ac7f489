// The engine page's search back end: the parsed book's content units searched one at a time with the engine's
// own search (case-insensitive, 58 characters of context), a yield to the page between units, each result with
// its place in the book as a progression, and the block range the jump marks.
//
// Offsets are UTF-16 code units in the block's unfolded text, the unit every mark and locator of the engine uses.
import type { Block, Book, SearchResult } from "narvok/renderer";
import { foldCase } from "narvok/text";
import { EXCERPT_CONTEXT_CHARS, collapseWhiteSpace, searchAborted, yieldToPage } from "./searchLimits";
import type { SearchHit } from "./useBookSearch";

export type EngineModule = Pick<
  typeof import("narvok/renderer"),
  | "searchBook"
  | "getContentUnitCount"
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

interface SectionOffsets {
  starts: Map<string, number>;
  length: number;
}

/**
 * Searches the book for at most `collectLimit` matches, unit by unit, yielding between units; stops with an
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
  const unitCount = engine.getContentUnitCount(book);
  const sectionCount = Math.max(1, book.sections.length || unitCount);
  // Block start offsets per section, for the progressions; only sections with matches are measured.
  const offsets = new Map<number, SectionOffsets>();
  const offsetsOf = async (unitIndex: number): Promise<SectionOffsets> => {
    let known = offsets.get(unitIndex);
    if (!known) {
      const starts = new Map<string, number>();
      let length = 0;
      for (const block of await engine.getUnitBlocks(book, unitIndex)) {
        if (!starts.has(block.id)) starts.set(block.id, length);
        length += block.text.length;
      }
      known = { starts, length };
      offsets.set(unitIndex, known);
    }
    return known;
  };
  for (let unit = 0; unit < unitCount && out.length < collectLimit; unit++) {
    if (signal.aborted) throw searchAborted();
    const found: SearchResult[] = await engine.searchBook(book, query, {
      contextChars: EXCERPT_CONTEXT_CHARS,
      maxResults: collectLimit - out.length,
      scope: "unit",
      unitIndex: unit,
    });
    if (signal.aborted) throw searchAborted();
    if (found.length > 0) {
      const measured = await offsetsOf(unit);
      for (const hit of found) {
        const sectionIndex = hit.sectionIndex ?? hit.pageIndex ?? hit.unitIndex;
        const blockStart = hit.blockId !== undefined ? (measured.starts.get(hit.blockId) ?? 0) : 0;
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
          progression: resultProgression(
            sectionIndex,
            sectionCount,
            options.fractions,
            blockStart + hit.start,
            measured.length,
          ),
        });
      }
    }
    await yieldToPage();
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
