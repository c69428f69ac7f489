// Notes and highlights drawn on the engine page's text with the CSS Custom Highlight API: each note's quote is
// found in the text the render host shows, at the place the note keeps (a note made before notes kept one: its
// quote's first occurrence), and the ranges are grouped by colour into the highlights "brelm-annotation-<colour>".
// Without the API nothing is drawn; notes can still be made.
import type { TocEntry } from "../bookChrome";
import { foldCase } from "narvok/text";
import { dedupe } from "../shared/listHelpers";
import type { ReaderNote } from "../../services/readerApi/records";

export const HIGHLIGHT_PREFIX = "brelm-annotation-";
const COLOURS = ["yellow", "green", "blue", "pink", "purple"];

interface HighlightRegistry {
  set(name: string, value: unknown): void;
  delete(name: string): void;
}

function registry(): { highlights: HighlightRegistry; Highlight: new (...ranges: Range[]) => unknown } | undefined {
  const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
  const Highlight = (globalThis as { Highlight?: new (...ranges: Range[]) => unknown }).Highlight;
  return css?.highlights && Highlight ? { highlights: css.highlights, Highlight } : undefined;
}

export function quoteOf(note: ReaderNote): string {
  try {
    const locator = JSON.parse(note.locatorJson) as { rawQuote?: unknown };
    if (typeof locator.rawQuote === "string" && locator.rawQuote !== "") return locator.rawQuote;
  } catch {
    // A locator that does not parse still has the note's own quote.
  }
  return note.quoteText;
}

/** The text nodes under the roots outside scripts and styles, in document order. */
function textNodes(roots: readonly Node[]): Text[] {
  const nodes: Text[] = [];
  for (const root of roots) {
    const walker = root.ownerDocument!.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
      acceptNode: (node) =>
        node.parentElement?.closest("script, style") ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT,
    });
    for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node as Text);
  }
  return nodes;
}

export interface QuoteSearchOptions {
  /** Compares without regard to case. */
  ignoreCase?: boolean;
  /** Picks the occurrence whose start is nearest to this offset of the joined text, not the first. */
  near?: number;
  /** Takes only an occurrence that starts at this offset of the joined text (white space before it skipped). */
  at?: number;
}

const SPACE = /\s/u;

/** The offset in `text` of the occurrence of `needle` that the options pick, or -1; `near` is in `text`'s terms. */
function occurrenceIn(text: string, needle: string, options: QuoteSearchOptions, near: number | undefined): number {
  let haystack = text;
  let wanted = needle;
  if (options.ignoreCase) {
    // The fold keeps the length, so offsets in the folded text are offsets in `text`.
    haystack = foldCase(text);
    wanted = foldCase(needle);
  }
  let at = haystack.indexOf(wanted);
  if (at < 0 || near === undefined) return at;
  let best = at;
  while (at >= 0) {
    if (Math.abs(at - near) < Math.abs(best - near)) best = at;
    if (at > near) break;
    at = haystack.indexOf(wanted, at + 1);
  }
  return best;
}

/**
 * The range of the first occurrence of `quote` in the concatenated text of `root` (or of several roots in order),
 * or none. Lines are drawn without the space they break at, so the quote is looked for with white space left out on
 * both sides; `near` is an offset of the joined text as drawn and is carried into those folded terms.
 */
export function findQuoteRange(
  root: Node | readonly Node[],
  quote: string,
  options: QuoteSearchOptions = {},
): Range | undefined {
  if (!quote) return undefined;
  const roots = Array.isArray(root) ? (root as readonly Node[]) : [root as Node];
  const nodes = textNodes(roots);
  if (nodes.length === 0) return undefined;
  const exact = nodes.map((node) => node.data).join("");
  // Every kept character's position in the concatenated text.
  const kept: number[] = [];
  let folded = "";
  let near: number | undefined;
  let at: number | undefined;
  for (let i = 0; i < exact.length; i++) {
    if (options.near !== undefined && near === undefined && i >= options.near) near = kept.length;
    if (options.at !== undefined && at === undefined && i >= options.at) at = kept.length;
    if (SPACE.test(exact[i]!)) continue;
    kept.push(i);
    folded += exact[i];
  }
  if (options.near !== undefined && near === undefined) near = kept.length;
  const wanted = quote.replace(/\s+/gu, "");
  if (options.at !== undefined) {
    if (!wanted || at === undefined || !folded.startsWith(wanted, at)) return undefined;
    return rangeOver(nodes, (i) => kept[i]!, at, at + wanted.length - 1);
  }
  const found = wanted ? occurrenceIn(folded, wanted, options, near) : -1;
  if (found < 0) return undefined;
  return rangeOver(nodes, (i) => kept[i]!, found, found + wanted.length - 1);
}

/** The range from the character at `first` to the one at `last` (inclusive), positions mapped by `position`. */
function rangeOver(nodes: Text[], position: (i: number) => number, first: number, last: number) {
  const locate = (offset: number) => {
    let start = 0;
    for (const node of nodes) {
      if (offset < start + node.data.length) return { node, offset: offset - start };
      start += node.data.length;
    }
    const tail = nodes[nodes.length - 1]!;
    return { node: tail, offset: tail.data.length };
  };
  const start = locate(position(first));
  const end = locate(position(last));
  const range = nodes[0]!.ownerDocument.createRange();
  range.setStart(start.node, start.offset);
  range.setEnd(end.node, end.offset + 1);
  return range;
}

/** The notes that may be on screen: those without a section, or whose section is shown. */
export function visibleNotes(notes: readonly ReaderNote[], sectionShown: (section: number) => boolean): ReaderNote[] {
  return notes.filter((note) => {
    try {
      const section = (JSON.parse(note.locatorJson) as { sectionIndex?: unknown }).sectionIndex;
      return typeof section !== "number" || sectionShown(section);
    } catch {
      return true;
    }
  });
}

/** Where a DOM point lies in the joined text of `root` (the text `findQuoteRange` searches), if inside it. */
export function textOffsetIn(root: Node, node: Text, offset: number): number | undefined {
  let before = 0;
  for (const text of textNodes([root])) {
    if (text === node) return before + Math.min(offset, text.data.length);
    before += text.data.length;
  }
  return undefined;
}

/**
 * Where a note's quote is drawn: at an offset of the host's joined text (the place the note keeps), nowhere (its
 * place is not shown), or, for a note without a place, `undefined`: its quote's first occurrence.
 */
export type NotePlaceInHost = (note: ReaderNote) => number | null | undefined;

/** Draws the notes' highlights; returns each drawn note's range for hit tests. */
export function drawHighlights(
  root: Node,
  notes: readonly ReaderNote[],
  placeOf: NotePlaceInHost = () => undefined,
): Map<ReaderNote, Range> {
  const ranges = new Map<ReaderNote, Range>();
  for (const note of notes) {
    const at = placeOf(note);
    if (at === null) continue;
    // Only the copy at the note's place: another copy nearby is another sentence, and a quote that runs past the
    // lines rendered so far is drawn once they are.
    const range = findQuoteRange(root, quoteOf(note), at === undefined ? {} : { at });
    if (range) ranges.set(note, range);
  }
  const api = registry();
  if (!api) return ranges;
  for (const colour of COLOURS) {
    const own = [...ranges].filter(([note]) => note.color === colour).map(([, range]) => range);
    if (own.length > 0) api.highlights.set(HIGHLIGHT_PREFIX + colour, new api.Highlight(...own));
    else api.highlights.delete(HIGHLIGHT_PREFIX + colour);
  }
  return ranges;
}

export function clearHighlights(): void {
  const api = registry();
  for (const colour of COLOURS) api?.highlights.delete(HIGHLIGHT_PREFIX + colour);
}

/** The note whose drawn range covers the point, if any. */
export function noteAtPoint(ranges: Map<ReaderNote, Range>, x: number, y: number): ReaderNote | undefined {
  for (const [note, range] of ranges) {
    if (typeof range.getClientRects !== "function") continue;
    for (const rect of Array.from(range.getClientRects())) {
      if (x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom) return note;
    }
  }
  return undefined;
}

interface TocNode {
  label: string;
  href: string;
  subitems?: TocNode[];
}

/** The book's contents flattened depth-first, without empty or repeated targets. */
export function tocEntries(items: readonly TocNode[] | null | undefined): TocEntry[] {
  const out: TocEntry[] = [];
  const visit = (list: readonly TocNode[], depth: number) => {
    for (const item of list) {
      out.push({ label: item.label.trim(), depth, target: item.href });
      if (item.subitems) visit(item.subitems, depth + 1);
    }
  };
  if (items) visit(items, 0);
  return dedupe(
    out.filter((entry) => entry.label !== ""),
    (entry) => entry.target,
  );
}
