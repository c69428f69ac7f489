// Rich inline layout: a paragraph of styled runs (several fonts and sizes, atomic noteref images) laid out into
// lines. Each run is prepared with its own font, white space at run edges becomes a measured gap, and lines are
// filled run by run. One long run of mostly CJK text takes a cheaper per-character path.
import { fitNextLine, lineText, normalizeLineCursor, type LineCursor } from "./line-fit";
import { measureBackend, onMeasureBackendChange, prepareText, type PreparedText } from "./prepared-text";
import { CJK_NO_START, CLOSING_PUNCTUATION, OPENING_PUNCTUATION } from "./text-classes";

export interface InlineItem {
  text: string;
  font: string;
  letterSpacing?: number;
  break?: "normal" | "never";
  extraWidth?: number;
}

export interface PreparedInlineItem {
  break: "normal" | "never";
  endSegmentIndex: number;
  endGraphemeIndex: number;
  extraWidth: number;
  gapBefore: number;
  naturalWidth: number;
  prepared: PreparedText;
  sourceItemIndex: number;
}

export interface PreparedInline {
  kind: "rich";
  items: PreparedInlineItem[];
  itemsBySourceItemIndex: (PreparedInlineItem | undefined)[];
}

export interface InlineCursor {
  itemIndex: number;
  segmentIndex: number;
  graphemeIndex: number;
}

export interface InlineFragment {
  itemIndex: number;
  gapBefore: number;
  occupiedWidth: number;
  start: LineCursor;
  end: LineCursor;
  text?: string;
}

export interface InlineLine {
  fragments: InlineFragment[];
  width: number;
  end: InlineCursor;
}

export interface SimplePreparedText {
  kind: "simple";
  item: InlineItem;
  text: string;
  graphemes: string[];
  prefixWidths: number[];
}

const EDGE_SPACE = /^[ \t\n\f\r]*/;

function naturalLine(prepared: PreparedText): { width: number; end: LineCursor } | undefined {
  const cursor: LineCursor = { segmentIndex: 0, graphemeIndex: 0 };
  const width = fitNextLine(prepared, cursor, Infinity);
  return width === undefined ? undefined : { width, end: cursor };
}

// The word gap of each font and letter spacing, kept for the page's life: asked afresh for every paragraph, two
// texts prepared per paragraph cost a book of 150,000 short paragraphs 300,000 word segmentations.
const wordGaps = new Map<string, number>();
onMeasureBackendChange(() => wordGaps.clear());

function wordGap(item: InlineItem): number {
  const ls = item.letterSpacing ?? 0;
  const key = `${item.font}|${ls}`;
  let gap = wordGaps.get(key);
  if (gap === undefined) {
    const spaced = naturalLine(prepareText("A A", item.font, true, { letterSpacing: ls }))?.width ?? 0;
    const tight = naturalLine(prepareText("AA", item.font, true, { letterSpacing: ls }))?.width ?? 0;
    gap = Math.max(0, spaced - tight);
    wordGaps.set(key, gap);
  }
  return gap;
}

export function prepareRichInline(items: readonly InlineItem[]): PreparedInline {
  const out: PreparedInline = { kind: "rich", items: [], itemsBySourceItemIndex: [] };
  let pendingGap = 0;
  items.forEach((item, index) => {
    const leading = EDGE_SPACE.exec(item.text)![0];
    const rest = item.text.slice(leading.length);
    const trailing = /[ \t\n\f\r]*$/.exec(rest)![0];
    const core = rest.slice(0, rest.length - trailing.length);
    out.itemsBySourceItemIndex[index] = undefined;
    if (!core) {
      if (item.text && pendingGap === 0) pendingGap = wordGap(item);
      return;
    }
    const gapBefore = pendingGap > 0 ? pendingGap : leading ? wordGap(item) : 0;
    const prepared = prepareText(core, item.font, true, { letterSpacing: item.letterSpacing ?? 0 });
    const line = naturalLine(prepared);
    if (!line) {
      pendingGap = trailing ? wordGap(item) : 0;
      return;
    }
    const preparedItem: PreparedInlineItem = {
      break: item.break ?? "normal",
      endSegmentIndex: line.end.segmentIndex,
      endGraphemeIndex: line.end.graphemeIndex,
      extraWidth: item.extraWidth ?? 0,
      gapBefore,
      naturalWidth: line.width,
      prepared,
      sourceItemIndex: index,
    };
    out.items.push(preparedItem);
    out.itemsBySourceItemIndex[index] = preparedItem;
    pendingGap = trailing ? wordGap(item) : 0;
  });
  return out;
}

const atItemStart = (c: InlineCursor) => c.segmentIndex === 0 && c.graphemeIndex === 0;

function atItemEnd(item: PreparedInlineItem, c: { segmentIndex: number; graphemeIndex: number }): boolean {
  return (
    c.segmentIndex > item.endSegmentIndex ||
    (c.segmentIndex === item.endSegmentIndex && c.graphemeIndex >= item.endGraphemeIndex)
  );
}

function further(a: LineCursor, b: LineCursor): boolean {
  return a.segmentIndex > b.segmentIndex || (a.segmentIndex === b.segmentIndex && a.graphemeIndex > b.graphemeIndex);
}

export function nextInlineLine(
  prepared: PreparedInline,
  maxWidth: number,
  cursor: InlineCursor = { itemIndex: 0, segmentIndex: 0, graphemeIndex: 0 },
): InlineLine | undefined {
  const limit = Math.max(1, maxWidth);
  let w = 0;
  let room = limit;
  const fragments: InlineFragment[] = [];
  let c: InlineCursor = { ...cursor };
  const nextItem = () => {
    c = { itemIndex: c.itemIndex + 1, segmentIndex: 0, graphemeIndex: 0 };
  };
  const place = (item: PreparedInlineItem, gap: number, width: number, start: LineCursor, end: LineCursor) => {
    fragments.push({ itemIndex: item.sourceItemIndex, gapBefore: gap, occupiedWidth: width, start, end });
    w += gap + width;
    room = Math.max(0, limit - w);
  };

  while (c.itemIndex < prepared.items.length) {
    const item = prepared.items[c.itemIndex]!;
    if (!atItemStart(c) && atItemEnd(item, c)) {
      nextItem();
      continue;
    }
    const gap = w === 0 ? 0 : item.gapBefore;
    const whole = { segmentIndex: item.endSegmentIndex, graphemeIndex: item.endGraphemeIndex };
    if (item.break === "never") {
      if (!atItemStart(c)) {
        nextItem();
        continue;
      }
      const width = item.naturalWidth + item.extraWidth;
      if (w > 0 && gap + width > room) break;
      place(item, gap, width, { segmentIndex: 0, graphemeIndex: 0 }, whole);
      nextItem();
      continue;
    }
    if (w > 0 && gap + item.extraWidth >= room) break;
    if (atItemStart(c) && gap + item.extraWidth + item.naturalWidth <= room) {
      place(item, gap, item.naturalWidth + item.extraWidth, { segmentIndex: 0, graphemeIndex: 0 }, whole);
      nextItem();
      continue;
    }
    const start: LineCursor = { segmentIndex: c.segmentIndex, graphemeIndex: c.graphemeIndex };
    normalizeLineCursor(item.prepared, start);
    const end: LineCursor = { ...start };
    const piece = fitNextLine(item.prepared, end, Math.max(1, room - gap - item.extraWidth));
    if (piece === undefined || !further(end, { segmentIndex: c.segmentIndex, graphemeIndex: c.graphemeIndex })) {
      nextItem();
      continue;
    }
    if (w > 0 && atItemStart(c)) {
      if (gap + piece + item.extraWidth > room) break;
      if (gap > 0 && end.segmentIndex === 0 && end.graphemeIndex > 0) {
        // Splitting the first word of a run at the line end is worse than moving the run whole.
        const fresh: LineCursor = { segmentIndex: 0, graphemeIndex: 0 };
        fitNextLine(item.prepared, fresh, Math.max(1, limit - item.extraWidth));
        if (further(fresh, end)) break;
      }
    }
    place(item, gap, piece + item.extraWidth, start, end);
    if (atItemEnd(item, end)) {
      nextItem();
      continue;
    }
    c = { itemIndex: c.itemIndex, segmentIndex: end.segmentIndex, graphemeIndex: end.graphemeIndex };
    break;
  }
  if (fragments.length === 0) return undefined;
  return { fragments, width: w, end: c };
}

export function forEachInlineLine(
  prepared: PreparedInline,
  maxWidth: number,
  onLine: (line: InlineLine) => void,
): number {
  let count = 0;
  let cursor: InlineCursor = { itemIndex: 0, segmentIndex: 0, graphemeIndex: 0 };
  for (let line = nextInlineLine(prepared, maxWidth, cursor); line; line = nextInlineLine(prepared, maxWidth, cursor)) {
    onLine(line);
    count++;
    cursor = line.end;
  }
  return count;
}

export function materializeInlineLine(prepared: PreparedInline, line: InlineLine): InlineLine {
  return {
    ...line,
    fragments: line.fragments.map((fragment) => {
      const item = prepared.itemsBySourceItemIndex[fragment.itemIndex];
      if (!item) throw new Error("Missing rich-text inline item for fragment");
      return { ...fragment, text: lineText(item.prepared, fragment.start, fragment.end) };
    }),
  };
}

// ---- The single-run path -----------------------------------------------------------------------------------

const SIMPLE_CJK = /[\u3400-\u9fff\u3040-\u30ff\uac00-\ud7af]/u;
const codePointWidths = new Map<string, Map<string, number>>();

export function usesSimplePath(items: readonly InlineItem[]): boolean {
  if (items.length !== 1) return false;
  const item = items[0]!;
  if (!item.text || item.text.includes("\n") || item.break === "never") return false;
  if ((item.letterSpacing ?? 0) !== 0 || (item.extraWidth ?? 0) !== 0) return false;
  // A text of no CJK character at all cannot be a third CJK: one native scan answers for a Latin paragraph, where
  // the count below walks each of its characters through two expressions.
  if (!SIMPLE_CJK.test(item.text)) return false;
  const visible = [...item.text].filter((ch) => !/\s/u.test(ch));
  const cjk = visible.filter((ch) => SIMPLE_CJK.test(ch)).length;
  return visible.length >= 12 && cjk >= 0.35 * visible.length;
}

function codePointWidth(font: string, ch: string): number {
  let widths = codePointWidths.get(font);
  if (!widths) codePointWidths.set(font, (widths = new Map()));
  let width = widths.get(ch);
  if (width === undefined) {
    try {
      const backend = measureBackend();
      backend.setFont(font);
      width = backend.measure(ch);
    } catch {
      width = 16;
    }
    widths.set(ch, width);
  }
  return width;
}

onMeasureBackendChange(() => codePointWidths.clear());

export function prepareSimpleText(item: InlineItem): SimplePreparedText {
  const graphemes = [...item.text];
  const prefixWidths = [0];
  for (const ch of graphemes) prefixWidths.push(prefixWidths[prefixWidths.length - 1]! + codePointWidth(item.font, ch));
  return { kind: "simple", item, text: item.text, graphemes, prefixWidths };
}

const isSpaceOrTab = (ch: string | undefined) => ch === " " || ch === "\t";
const isBreakNeighbour = (ch: string | undefined) => isSpaceOrTab(ch) || (ch !== undefined && SIMPLE_CJK.test(ch));
// The line-start and line-end prohibitions the prepared path keeps: no line begins with a comma, a full stop or a
// closing bracket, and none ends with an opening bracket.
const mayBreakBetween = (before: string | undefined, after: string | undefined) =>
  (isBreakNeighbour(before) || isBreakNeighbour(after)) &&
  (isSpaceOrTab(after) ||
    isSpaceOrTab(before) ||
    !(CJK_NO_START.has(after!) || CLOSING_PUNCTUATION.has(after!) || OPENING_PUNCTUATION.has(before!)));

export function simpleLines(prepared: SimplePreparedText, maxWidth: number): InlineLine[] {
  const limit = Math.max(1, maxWidth);
  const { graphemes: g, prefixWidths: px } = prepared;
  const lines: InlineLine[] = [];
  let start = 0;
  while (start < g.length && isSpaceOrTab(g[start])) start++;
  while (start < g.length) {
    let end = start;
    let lastBreak = -1;
    while (end < g.length && px[end + 1]! - px[start]! <= limit) {
      end++;
      if (end < g.length && mayBreakBetween(g[end - 1], g[end])) lastBreak = end;
    }
    if (end === start) end = start + 1;
    else if (end < g.length && lastBreak > start && lastBreak < end) {
      end = lastBreak;
    }
    let visibleEnd = end;
    if (end < g.length) while (visibleEnd > start + 1 && isSpaceOrTab(g[visibleEnd - 1])) visibleEnd--;
    lines.push({
      fragments: [
        {
          itemIndex: 0,
          gapBefore: 0,
          occupiedWidth: px[visibleEnd]! - px[start]!,
          start: { segmentIndex: 0, graphemeIndex: start },
          end: { segmentIndex: 0, graphemeIndex: visibleEnd },
        },
      ],
      width: px[visibleEnd]! - px[start]!,
      end: { itemIndex: 0, segmentIndex: 0, graphemeIndex: end },
    });
    start = end;
    while (start < g.length && isSpaceOrTab(g[start])) start++;
  }
  return lines;
}

// ---- Entry points for block layout -------------------------------------------------------------------------

export type PreparedParagraph = PreparedInline | SimplePreparedText;

export function prepareInline(items: readonly InlineItem[]): PreparedParagraph {
  return usesSimplePath(items) ? prepareSimpleText(items[0]!) : prepareRichInline(items);
}

export function layoutInlineLines(prepared: PreparedParagraph, maxWidth: number): InlineLine[] {
  if (prepared.kind === "simple") return simpleLines(prepared, maxWidth);
  const lines: InlineLine[] = [];
  forEachInlineLine(prepared, maxWidth, (line) => lines.push(line));
  return lines;
}

export function materializeLine(prepared: PreparedParagraph, line: InlineLine): InlineLine {
  if (prepared.kind === "rich") return materializeInlineLine(prepared, line);
  return {
    ...line,
    fragments: line.fragments.map((f) => ({
      ...f,
      text: prepared.graphemes.slice(f.start.graphemeIndex, f.end.graphemeIndex).join(""),
    })),
  };
}
