// Line fitting: where the next line of a prepared text ends for a maximum width, from the stored advances
// alone (nothing is measured here). Lines may end between any two segments, at spaces and other break kinds,
// at soft hyphens (which then show), and inside an over-long word by graphemes; trailing spaces hang.
import { getEngineProfile } from "./text-analysis";
import { graphemesOf as clustersOf } from "./graphemes";
import { breakableFitAdvancesOf, type PreparedText } from "./prepared-text";
import type { SegmentKind } from "./text-analysis";

export interface LineCursor {
  segmentIndex: number;
  graphemeIndex: number;
}

const BREAK_KINDS = new Set<SegmentKind>(["space", "preserved-space", "tab", "zero-width-break", "soft-hyphen"]);
const SKIPPED_AT_LINE_START = new Set<SegmentKind>(["space", "zero-width-break", "soft-hyphen"]);

const graphemeCache = new WeakMap<PreparedText, Map<number, string[]>>();

function graphemesOf(p: PreparedText, index: number): string[] {
  let perText = graphemeCache.get(p);
  if (!perText) graphemeCache.set(p, (perText = new Map()));
  let list = perText.get(index);
  if (!list) {
    list = clustersOf(p.segments?.[index] ?? "");
    perText.set(index, list);
  }
  return list;
}

function chunkIndexOf(p: PreparedText, segmentIndex: number): number {
  let lo = 0;
  let hi = p.chunks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (p.chunks[mid]!.consumedEndSegmentIndex > segmentIndex) hi = mid;
    else lo = mid + 1;
  }
  return lo < p.chunks.length ? lo : -1;
}

/** Moves the cursor to where the next line starts; the chunk it lies in, or -1 when no line is left. */
function normalizeCursor(p: PreparedText, cursor: LineCursor): number {
  for (;;) {
    if (cursor.segmentIndex >= p.widths.length) return -1;
    const ci = chunkIndexOf(p, cursor.segmentIndex);
    if (ci < 0) return -1;
    const chunk = p.chunks[ci]!;
    if (cursor.graphemeIndex > 0) return ci;
    if (chunk.startSegmentIndex === chunk.endSegmentIndex && cursor.segmentIndex === chunk.startSegmentIndex) return ci;
    let s = Math.max(cursor.segmentIndex, chunk.startSegmentIndex);
    while (s < chunk.endSegmentIndex && SKIPPED_AT_LINE_START.has(p.kinds[s]!)) s++;
    if (s < chunk.endSegmentIndex) {
      cursor.segmentIndex = s;
      cursor.graphemeIndex = 0;
      return ci;
    }
    if (chunk.consumedEndSegmentIndex >= p.widths.length) return -1;
    cursor.segmentIndex = chunk.consumedEndSegmentIndex;
    cursor.graphemeIndex = 0;
  }
}

interface Pending {
  /** Segment index after the break. */
  after: number;
  fit: number;
  paint: number;
  kind: SegmentKind;
}

function walkLine(
  p: PreparedText,
  cursor: LineCursor,
  limit: number,
  chunkEnd: number,
  consumedEnd: number,
): number | undefined {
  const ls = p.letterSpacing;
  const spacingCount = (i: number) => (ls !== 0 ? (p.spacingGraphemeCounts?.[i] ?? 0) : 0);
  const lineStart = { ...cursor };
  let w = 0;
  let hasContent = false;
  let pending: Pending | undefined;
  let addedAfterPending = false;
  // Where the line ends: before segment `endSegment`, at grapheme `endGrapheme` of it when that is above 0.
  let endSegment = cursor.segmentIndex;
  let endGrapheme = 0;

  const finish = (width: number, segment: number, grapheme: number): number => {
    cursor.segmentIndex = segment;
    cursor.graphemeIndex = grapheme;
    return width + trailingSpacing(p, lineStart, segment, grapheme);
  };

  /** Fills graphemes of segment i from g; true when the line ended inside the segment. */
  const fill = (i: number, g: number): boolean => {
    const advances = breakableFitAdvancesOf(p, i) ?? [p.widths[i]!];
    for (let k = g; k < advances.length; k++) {
      const a = advances[k]!;
      if (!hasContent) {
        w += a;
        hasContent = true;
        continue;
      }
      if (w + ls + a + ls > limit) {
        endSegment = i;
        endGrapheme = k;
        return true;
      }
      w += ls + a;
    }
    endSegment = i + 1;
    endGrapheme = 0;
    return false;
  };

  for (let i = cursor.segmentIndex; i < chunkEnd; i++) {
    const kind = p.kinds[i]!;
    const startGrapheme = i === cursor.segmentIndex ? cursor.graphemeIndex : 0;
    if (kind === "soft-hyphen" && startGrapheme === 0) {
      if (hasContent) {
        endSegment = i + 1;
        pending = { after: i + 1, fit: w + p.discretionaryHyphenWidth, paint: w + p.discretionaryHyphenWidth, kind };
        addedAfterPending = false;
      }
      continue;
    }
    const spacing = ls !== 0 && hasContent && spacingCount(i) > 0 ? ls : 0;
    let advance = p.widths[i]!;
    if (kind === "tab") {
      const stop = p.tabStopAdvance > 0 ? p.tabStopAdvance : 0;
      if (stop === 0) advance = 0;
      else {
        const r = (w + spacing) % stop;
        advance = Math.abs(r) <= 0.000001 ? stop : stop - r;
      }
    }
    const full = spacing + advance;
    const fitBase = kind === "tab" ? advance + (spacingCount(i) > 0 ? ls : 0) : p.lineEndFitAdvances[i]!;
    const paintBase = kind === "tab" ? advance : p.lineEndPaintAdvances[i]!;
    const endFit = fitBase === 0 ? 0 : fitBase + spacing;
    const endPaint = paintBase === 0 ? 0 : paintBase + spacing;
    const recordBreak = () => {
      if (!BREAK_KINDS.has(kind)) return;
      pending = { after: i + 1, fit: w - full + endFit, paint: w - full + endPaint, kind };
      addedAfterPending = false;
    };

    if (!hasContent) {
      if (startGrapheme > 0 || (endFit > limit && breakableFitAdvancesOf(p, i))) {
        if (fill(i, startGrapheme)) return finish(w, endSegment, endGrapheme);
      } else {
        w += full;
        hasContent = true;
        endSegment = i + 1;
      }
      recordBreak();
      continue;
    }

    if (w + endFit > limit) {
      if (pending?.kind === "soft-hyphen" && pending.fit <= limit) return finish(pending.paint, pending.after, 0);
      if (BREAK_KINDS.has(kind) && w + endFit <= limit) return finish(w + endPaint, i + 1, 0);
      if (pending && pending.fit <= limit) {
        if (addedAfterPending) return finish(w, i, 0);
        return finish(pending.paint, pending.after, 0);
      }
      return finish(w, i, 0);
    }
    w += full;
    endSegment = i + 1;
    addedAfterPending = true;
    recordBreak();
  }
  if (!hasContent) return undefined;
  const width = pending && pending.after === consumedEnd ? pending.paint : w;
  return finish(width, consumedEnd, 0);
}

function trailingSpacing(p: PreparedText, lineStart: LineCursor, endSegment: number, endGrapheme: number): number {
  const ls = p.letterSpacing;
  if (ls === 0) return 0;
  const counts = p.spacingGraphemeCounts ?? [];
  if (endGrapheme > 0) return (counts[endSegment] ?? 0) > 0 ? ls : 0;
  for (let i = endSegment - 1; i >= lineStart.segmentIndex; i--) {
    const kind = p.kinds[i]!;
    if (kind === "space" || kind === "zero-width-break" || kind === "hard-break") continue;
    if (kind === "soft-hyphen") {
      if (i === endSegment - 1) return 0;
      continue;
    }
    if ((counts[i] ?? 0) > 0) return ls;
    if (i === lineStart.segmentIndex && lineStart.graphemeIndex > 0) return ls;
    return 0;
  }
  return 0;
}

/** Moves the cursor to where the next line starts (past what a line never starts with); false when none is left. */
export function normalizeLineCursor(p: PreparedText, cursor: LineCursor): boolean {
  return normalizeCursor(p, cursor) >= 0;
}

/** The width of the next line, moving the cursor to its end; undefined when no line is left. */
export function fitNextLine(p: PreparedText, cursor: LineCursor, maxWidth: number): number | undefined {
  const ci = normalizeCursor(p, cursor);
  if (ci < 0) return undefined;
  const chunk = p.chunks[ci]!;
  if (chunk.startSegmentIndex === chunk.endSegmentIndex && cursor.graphemeIndex === 0) {
    cursor.segmentIndex = chunk.consumedEndSegmentIndex;
    return 0;
  }
  const limit = maxWidth + getEngineProfile().lineFitEpsilon;
  return walkLine(p, cursor, limit, chunk.endSegmentIndex, chunk.consumedEndSegmentIndex);
}

/** The widest line when every chunk is laid out as one line. */
export function measureNaturalWidth(p: PreparedText): number {
  const cursor: LineCursor = { segmentIndex: 0, graphemeIndex: 0 };
  let widest = 0;
  for (let width = fitNextLine(p, cursor, Infinity); width !== undefined; width = fitNextLine(p, cursor, Infinity)) {
    widest = Math.max(widest, width);
  }
  return widest;
}

/** The text between two cursors, without soft hyphens and forced breaks; a hyphen when the line ends at one. */
export function lineText(p: PreparedText, start: LineCursor, end: LineCursor): string {
  let text = "";
  for (let i = start.segmentIndex; i <= end.segmentIndex && i < p.kinds.length; i++) {
    const kind = p.kinds[i]!;
    const from = i === start.segmentIndex ? start.graphemeIndex : 0;
    if (i === end.segmentIndex) {
      if (end.graphemeIndex > 0) text += graphemesOf(p, i).slice(from, end.graphemeIndex).join("");
      break;
    }
    if (kind === "soft-hyphen" || kind === "hard-break") continue;
    text += from > 0 ? graphemesOf(p, i).slice(from).join("") : (p.segments?.[i] ?? "");
  }
  const last = end.graphemeIndex === 0 ? end.segmentIndex - 1 : -1;
  if (last >= start.segmentIndex && p.kinds[last] === "soft-hyphen") text += "-";
  return text;
}
