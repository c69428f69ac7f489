// Notes and highlights drawn on the engine page's text with the CSS Custom Highlight API: each note's quote is
// found in the text the render host shows (its first occurrence), and the ranges are grouped by colour into the
// highlights "brelm-annotation-<colour>". Without the API nothing is drawn; notes can still be made.
import type { TocEntry } from "../bookChrome";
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
  /** Compares without regard to case (where lower-casing keeps the text's length). */
  ignoreCase?: boolean;
  /** Picks the occurrence whose start is nearest to this offset of the joined text, not the first. */
  near?: number;
}

/** The offsets of the occurrence of `quote` in `text` that the options pick, or -1. */
function occurrenceIn(text: string, quote: string, options: QuoteSearchOptions): number {
  let haystack = text;
  let needle = quote;
  if (options.ignoreCase) {
    const lower = text.toLocaleLowerCase();
    if (lower.length === text.length) {
      haystack = lower;
      needle = quote.toLocaleLowerCase();
    }
  }
  let at = haystack.indexOf(needle);
  if (at < 0 || options.near === undefined) return at;
  let best = at;
  while (at >= 0) {
    if (Math.abs(at - options.near) < Math.abs(best - options.near)) best = at;
    if (at > options.near) break;
    at = haystack.indexOf(needle, at + 1);
  }
  return best;
}

/**
 * The range of the first occurrence of `quote` in the concatenated text of `root` (or of several roots in
 * order), or none.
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
  const starts: number[] = [];
  let text = "";
  for (const node of nodes) {
    starts.push(text.length);
    text += node.data;
  }
  const at = occurrenceIn(text, quote, options);
  if (at < 0) return undefined;
  const locate = (offset: number, end: boolean) => {
    for (let i = nodes.length - 1; i >= 0; i--) {
      // A start belongs to the node it opens; an end to the node it closes.
      if (end ? starts[i]! < offset : starts[i]! <= offset) {
        return { node: nodes[i]!, offset: offset - starts[i]! };
      }
    }
    return { node: nodes[0]!, offset: 0 };
  };
  const start = locate(at, false);
  const finish = locate(at + quote.length, true);
  const range = nodes[0]!.ownerDocument.createRange();
  range.setStart(start.node, start.offset);
  range.setEnd(finish.node, finish.offset);
  return range;
}

/** Draws the notes' highlights; returns each drawn note's range for hit tests. */
export function drawHighlights(root: Node, notes: readonly ReaderNote[]): Map<ReaderNote, Range> {
  const ranges = new Map<ReaderNote, Range>();
  for (const note of notes) {
    const range = findQuoteRange(root, quoteOf(note));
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
