// Reading positions of the engine page: the locator written after every relocate of a reflowable book, and the
// first navigation that brings a reopened book back to it (a chapter start, else the anchor line, else the
// progression). Anchors are the parsed book's block id and a UTF-16 offset in that block's text.
import type { BrowserRenderer, LayoutLine, ReflowableLocation, SectionProgress } from "narvok/renderer";
import { getLineOffsets, getLinePosition } from "narvok/renderer";

export interface StoredLocator {
  anchorBlockId?: string;
  anchorTextOffset?: number;
  anchorViewportOffset?: number;
  chapterStart?: boolean;
  fraction?: number;
  progression?: number;
  sectionIndex?: number;
}

export function parseStoredLocator(json: string | null | undefined): StoredLocator {
  if (!json) return {};
  try {
    const value: unknown = JSON.parse(json);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as StoredLocator) : {};
  } catch {
    return {};
  }
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, Number.isFinite(x) ? x : 0));

export interface Anchor {
  blockId: string;
  textOffset: number;
  viewportOffset: number;
}

/**
 * Whether a line may anchor the view whose top is `sourceTop`: scrolled, any line reaching more than a pixel below
 * the top; paginated, only a line wholly on the page — a line the page break cuts was mostly read on the page
 * before. The web view keeps whole-pixel scroll positions and drops the fraction: a view scrolled to a line whose top
 * lies at 704.6 stands at 704, and the line above, ending at 704.6, must not become the anchor.
 */
export function anchorCandidate(line: LayoutLine, sourceTop: number, mode: string): boolean {
  return mode === "paginated" ? line.top >= sourceTop - 0.5 : line.top + line.height > sourceTop + 1;
}

/** The first visible line that belongs to a block: the place a reopened book comes back to. */
export function captureAnchor(renderer: BrowserRenderer, location: ReflowableLocation): Anchor | undefined {
  const sourceTop = renderer.getSourceScrollTop();
  const line =
    location.range.lines.find((l: LayoutLine) => l.block && anchorCandidate(l, sourceTop, renderer.layoutMode)) ??
    location.range.lines.find((l: LayoutLine) => l.block);
  if (!line?.block) return undefined;
  const offsets = getLineOffsets(renderer.lines, line);
  const paginated = renderer.layoutMode === "paginated";
  const top = getLinePosition(line, renderer.columnLayout, renderer.layoutMode).top;
  return {
    blockId: line.block.id,
    textOffset: offsets?.start ?? 0,
    viewportOffset: paginated ? 0 : Math.max(0, top - renderer.scroller.scrollTop),
  };
}

/** The locator written after a relocate, its fields in the order the host keeps them. */
export function relocateLocator(
  format: string,
  location: ReflowableLocation,
  sectionCount: number,
  anchor: Anchor | undefined,
  /** In the continuous book: the global progression and the original section shown. */
  mapped?: { progression: number; sectionIndex: number },
): { locator: Record<string, unknown>; progression: number } {
  const progression = clamp01(
    mapped
      ? mapped.progression
      : Number.isFinite(location.totalFraction)
        ? location.totalFraction
        : (location.index + location.fraction) / Math.max(1, sectionCount),
  );
  const locator: Record<string, unknown> = {};
  if (anchor) {
    locator["anchorBlockId"] = anchor.blockId;
    locator["anchorTextOffset"] = anchor.textOffset;
    locator["anchorViewportOffset"] = anchor.viewportOffset;
  }
  Object.assign(locator, {
    format: format.toLowerCase(),
    fraction: location.fraction,
    progression,
    sectionIndex: mapped ? mapped.sectionIndex : location.index,
  });
  return { locator, progression };
}

/** What a relocate of a fixed-layout book (a CBZ or ZIP the engine shows page by page) reports to the page. */
export interface FixedRelocation {
  index: number;
  fraction: number;
  totalFraction?: number;
  tocItem?: { href?: string } | null;
}

/**
 * The locator, progression and contents target of a fixed-layout relocate. Such a book has no text-anchor renderer
 * and no lines, so its place is the page (its section) and the fraction through the book.
 */
export function fixedRelocateLocator(
  format: string,
  location: FixedRelocation,
  sectionCount: number,
): { locator: Record<string, unknown>; progression: number; tocTarget: string } {
  const { locator, progression } = relocateLocator(
    format,
    { ...location, totalFraction: location.totalFraction ?? Number.NaN } as unknown as ReflowableLocation,
    sectionCount,
    undefined,
  );
  return { locator, progression, tocTarget: location.tocItem?.href ?? "" };
}

export interface FirstNavigation {
  sectionIndex: number;
  chapterStart: boolean;
  progression: number;
  anchor?: Anchor;
}

export function firstNavigation(
  stored: StoredLocator,
  recordProgression: number | undefined,
  sectionCount: number,
  progress: Pick<SectionProgress, "getFractions">,
): FirstNavigation {
  const last = Math.max(0, sectionCount - 1);
  const numeric = typeof stored.sectionIndex === "number" && Number.isFinite(stored.sectionIndex);
  const sectionIndex = numeric ? Math.min(last, Math.max(0, Math.floor(stored.sectionIndex!))) : 0;
  const chapterStart = !!stored.chapterStart && numeric;
  const start = progress.getFractions()[sectionIndex] ?? 0;
  const progression = clamp01(chapterStart ? start : (stored.progression ?? recordProgression ?? 0));
  const anchor =
    !chapterStart && typeof stored.anchorBlockId === "string" && typeof stored.anchorTextOffset === "number"
      ? {
          blockId: stored.anchorBlockId,
          textOffset: stored.anchorTextOffset,
          viewportOffset: typeof stored.anchorViewportOffset === "number" ? stored.anchorViewportOffset : 0,
        }
      : undefined;
  return { sectionIndex, chapterStart, progression, ...(anchor ? { anchor } : {}) };
}

/** The line holding an anchor: the block's line whose text range takes the offset, else its last line. */
export function findAnchorLine(lines: readonly LayoutLine[], anchor: Anchor): LayoutLine | undefined {
  let found: LayoutLine | undefined;
  for (const line of lines) {
    if (line.block?.id !== anchor.blockId) continue;
    const offsets = getLineOffsets(lines, line);
    if (!found || (offsets && offsets.start <= anchor.textOffset)) found = line;
    if (offsets && anchor.textOffset < offsets.end) break;
  }
  return found;
}

/** Shows the anchor's line where it was: its page, or scrolled to its old distance below the viewport top. */
export function restoreAnchor(renderer: BrowserRenderer, anchor: Anchor): boolean {
  const line = findAnchorLine(renderer.lines, anchor);
  if (!line) return false;
  if (renderer.layoutMode === "paginated") {
    const layout = renderer.columnLayout;
    renderer.pageIndex = Math.floor(line.top / Math.max(1, layout.columnHeight * layout.columns));
    renderer.applyPageScroll("restore");
    return true;
  }
  const top = renderer.getScrollTopForSourceTop(line.top) - anchor.viewportOffset;
  renderer.suppressNextScrollRelocate = true;
  const before = renderer.scroller.scrollTop;
  renderer.scroller.scrollTop = Math.max(0, top);
  if (renderer.scroller.scrollTop === before) renderer.suppressNextScrollRelocate = false;
  renderer.renderVisibleLines();
  renderer.emitRelocate("restore");
  return true;
}

/** The page estimate: `bookSize` characters at `screenChars` a screen (at least 120), the page at `progression`. */
export function pageEstimate(
  bookSize: number,
  screenChars: number,
  progression: number,
): { page: number; total: number } {
  const perPage = Math.max(120, Math.floor(Number.isFinite(screenChars) ? screenChars : 0));
  const total = Math.max(1, Math.ceil(Math.max(1, bookSize) / perPage));
  const page = Math.min(total, Math.max(1, Math.ceil(clamp01(progression) * total)));
  return { page, total };
}

/** The book's text size for the estimate: every section counted with at least one character. */
export const bookTextSize = (sections: readonly { size?: number }[]) =>
  sections.reduce((sum, section) => sum + Math.max(1, Number(section.size) || 0), 0);

/** The characters of the lines shown at a location. */
export const screenCharacters = (location: Pick<ReflowableLocation, "range">) =>
  location.range.lines.reduce((sum, line) => sum + (line.text?.length ?? 0), 0);

/** The locator written once a programmatic navigation settled, its fields in that write's order. */
export function settledLocator(
  format: string,
  anchor: Anchor | undefined,
  sectionIndex: number,
  progression: number,
): Record<string, unknown> {
  return {
    format: format.toLowerCase(),
    ...(anchor
      ? {
          anchorBlockId: anchor.blockId,
          anchorTextOffset: anchor.textOffset,
          anchorViewportOffset: anchor.viewportOffset,
        }
      : {}),
    sectionIndex,
    progression: clamp01(progression),
  };
}

/**
 * The locator a note or highlight made on the page carries. With the place the selection starts at, the note keeps
 * it as the anchor pair and the progression there; without one, the reading position's rounded progression.
 */
export function narvokNoteLocator(input: {
  sectionIndex: number;
  progressPercent: number;
  chapterTitle: string;
  selectedText: string;
  place?: { blockId: string; textOffset: number; progression: number } | undefined;
}): string {
  const place = input.place;
  return JSON.stringify({
    kind: "narvok",
    sectionIndex: input.sectionIndex,
    progression: clamp01(place ? place.progression : input.progressPercent / 100),
    chapterTitle: input.chapterTitle,
    rawQuote: input.selectedText.trim().slice(0, 1_000),
    ...(place ? { anchorBlockId: place.blockId, anchorTextOffset: place.textOffset } : {}),
  });
}
