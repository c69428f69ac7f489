// Anchors and table-of-contents positions of a laid-out section: which line an href's fragment, an anchor function
// or a "filepos" offset lands on, where each contents entry sits, and which entry the reader is in.
import type { Book, TOCItem } from "../core/model";
import { flattenTOC } from "../core/units";
import type { LayoutLine } from "../layout/block-layout";

export interface TOCPosition {
  index: number;
  sourceTop: number;
  order: number;
  item: TOCItem;
}

/** Anchor functions of the parsers look elements up by id or selector; this document hands the query back. */
const QUERY_ECHO = {
  getElementById: (id: string) => id,
  querySelector: (selector: string) => selector,
};

const unescape = (text: string) => text.replace(/\\(.)/g, "$1");

function idsOfValue(value: unknown): string[] {
  if (value === null || value === undefined) return [];
  if (typeof value !== "string") {
    if (typeof value !== "object") return [];
    const el = value as { id?: unknown; getAttribute?(name: string): string | null };
    if (typeof el.id === "string" && el.id) return [el.id];
    const attr = el.getAttribute?.("id") || el.getAttribute?.("name");
    return attr ? [attr] : [];
  }
  const text = value.trim();
  const attribute = /^\[\s*(?:id|name)\s*=\s*(["'])((?:\\.|(?!\1).)*)\1\s*\]$/.exec(text);
  if (attribute) return [unescape(attribute[2]!)];
  const hash = /^#(.+)$/.exec(text);
  if (hash) return [unescape(hash[1]!)];
  return /^[\w:-]+$/.test(text) ? [text] : [];
}

export function splitHref(book: Book | null, href: string): [string | number, string | null] {
  const split = book?.splitTOCHref?.(href);
  if (split) return split;
  const hash = href.indexOf("#");
  return hash < 0 ? [href, null] : [href.slice(0, hash), href.slice(hash + 1)];
}

/** What an anchor stands for: a source top already (numbers), or the ids to look for. */
export function resolveAnchor(
  book: Book | null,
  anchor: unknown,
  href: string | undefined,
): { sourceTop: number } | { ids: string[] } {
  if (typeof anchor === "number" && Number.isFinite(anchor)) return { sourceTop: anchor };
  let ids: string[] = [];
  if (typeof anchor === "function") {
    try {
      const value: unknown = anchor(QUERY_ECHO);
      if (typeof value === "number" && Number.isFinite(value)) return { sourceTop: value };
      ids = idsOfValue(value);
    } catch {
      ids = [];
    }
  } else {
    ids = idsOfValue(anchor);
  }
  if (ids.length === 0 && href) {
    const fragment = splitHref(book, href)[1];
    if (fragment) ids = [fragment];
  }
  return { ids };
}

const FILEPOS = /^filepos:?(\d+)$/;

/** The source top of the first line whose block carries one of the ids; "filepos" ids map by byte share. */
export function findAnchorSourceTop(
  ids: readonly string[],
  lines: readonly LayoutLine[],
  sectionSizes: { before: number; size: number },
): number | undefined {
  if (ids.length === 0) return undefined;
  const wanted = new Set(ids);
  for (const line of lines) {
    const block = line.block;
    if (!block) continue;
    if (wanted.has(block.id) || wanted.has(block.attrs?.["id"] ?? "\0") || wanted.has(block.attrs?.["name"] ?? "\0"))
      return line.top;
  }
  for (const id of ids) {
    const match = FILEPOS.exec(id);
    if (!match) continue;
    const last = lines[lines.length - 1];
    const contentHeight = last ? last.top + last.height : 0;
    const share = (Number(match[1]) - sectionSizes.before) / Math.max(1, sectionSizes.size);
    return Math.min(1, Math.max(0, share)) * contentHeight;
  }
  return undefined;
}

export function sectionOfHref(book: Book, href: string): number | undefined {
  try {
    const resolved = book.resolveHref?.(href);
    if (resolved) return resolved.index;
  } catch {
    // An href the parser cannot read is looked up by its section id below.
  }
  const [id] = splitHref(book, href);
  const index = book.sections.findIndex((s) => String(s.id) === String(id));
  return index >= 0 ? index : undefined;
}

export function buildTOCPositions(
  book: Book | null,
  currentIndex: number,
  anchorSourceTop: (anchor: unknown, href: string) => number | undefined,
): TOCPosition[] {
  if (!book?.toc) return [];
  const positions: TOCPosition[] = [];
  flattenTOC(book.toc).forEach((item, order) => {
    const index = sectionOfHref(book, item.href);
    if (index === undefined) return;
    if (index !== currentIndex) {
      positions.push({ index, sourceTop: 0, order, item });
      return;
    }
    let anchor: unknown;
    try {
      anchor = book.resolveHref?.(item.href)?.anchor;
    } catch {
      anchor = undefined;
    }
    if (anchor === undefined && !splitHref(book, item.href)[1]) {
      positions.push({ index, sourceTop: 0, order, item });
      return;
    }
    const top = anchorSourceTop(anchor, item.href);
    if (top !== undefined) positions.push({ index, sourceTop: top, order, item });
  });
  return positions.sort((a, b) => a.index - b.index || a.sourceTop - b.sourceTop || a.order - b.order);
}

export function currentTOCItem(
  positions: readonly TOCPosition[],
  currentIndex: number,
  window: { top: number; bottom: number },
  paginated: boolean,
  lineHeight: number,
): TOCItem | null {
  if (positions.length === 0 || currentIndex < 0) return null;
  if (paginated) {
    const starting = positions.find(
      (p) => p.index === currentIndex && p.sourceTop > window.top + 1 && p.sourceTop < window.bottom - 1,
    );
    if (starting) return starting.item;
  }
  let found: TOCItem | null = null;
  for (const p of positions) {
    if (p.index < currentIndex || (p.index === currentIndex && p.sourceTop <= window.top + lineHeight / 2))
      found = p.item;
  }
  return found;
}
