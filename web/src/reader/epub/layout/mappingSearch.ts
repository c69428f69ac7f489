// epub.js finds a page's first and last text by measuring every text node of the section up to the page, each
// through a Range of its own; on a long chapter's last page that left tens of thousands of live Ranges behind
// (see textRects.ts). Its page mapping searches the same way here, in the same order and by the same tests, with
// every text node measured through the document's one measuring Range; in a long section the nodes are searched by
// halving (see textOrder.ts). The word ranges of the one node found are still epub.js's.

import { textRect } from "../locations/textRects";
import { firstPassing, halves, nonBlankTexts } from "../locations/textOrder";

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** The part of epub.js's page mapping its page search uses. */
export interface PageMapping {
  horizontal: boolean;
  direction: string;
  findStart(root: Node, start: number, end: number): unknown;
  findEnd(root: Node, start: number, end: number): unknown;
  findTextStartRange(node: Node, start: number, end: number): unknown;
  findTextEndRange(node: Node, start: number, end: number): unknown;
}

const searchesWithOneRange = new WeakSet<object>();

/** The first text node some of which lies in [start, end] on the mapping's axis, epub.js's test for a page start. */
export function startsPage(mapping: PageMapping, box: Box, start: number, end: number): boolean {
  if (mapping.horizontal && mapping.direction === "rtl") {
    return (box.right <= end && box.right >= start) || box.left < end;
  }
  const [low, high] = mapping.horizontal ? [box.left, box.right] : [box.top, box.bottom];
  return (low >= start && low <= end) || high > start;
}

/** Whether a text node lies past the page (its predecessor ends it) or runs over its end (it ends it itself). */
export function endsPage(mapping: PageMapping, box: Box, start: number, end: number): "before" | "this" | undefined {
  const left = Math.round(mapping.horizontal ? box.left : box.top);
  const right = Math.round(mapping.horizontal ? box.right : box.bottom);
  if (mapping.horizontal && mapping.direction === "rtl") {
    if (right < start) return "before";
    return left < start ? "this" : undefined;
  }
  if (left > end) return "before";
  return right > end ? "this" : undefined;
}

/** Makes every mapping of `mapping`'s class search its pages through one Range per document (once per class). */
export function searchWithOneRange(mapping: PageMapping | undefined): void {
  const proto = mapping && (Object.getPrototypeOf(mapping) as PageMapping | null);
  if (!proto || searchesWithOneRange.has(proto)) return;
  searchesWithOneRange.add(proto);
  proto.findStart = function (this: PageMapping, root, start, end) {
    const texts = nonBlankTexts(root);
    const found = pageStart({ mapping: this, texts, start, end, halving: halves(root, texts) });
    return this.findTextStartRange(texts[found] ?? root, start, end);
  };
  proto.findEnd = function (this: PageMapping, root, start, end) {
    const texts = nonBlankTexts(root);
    const found = pageEnd({ mapping: this, texts, start, end, halving: halves(root, texts) });
    return this.findTextEndRange(texts[found] ?? root, start, end);
  };
}

/** A page's search: the section's text nodes, the page's [start, end] on the mapping's axis, whether it halves. */
interface PageQuery {
  mapping: PageMapping;
  texts: readonly Text[];
  start: number;
  end: number;
  halving: boolean;
}

/**
 * The index in `texts` of the page [start, end]'s first text node by epub.js's test (the last node when the text
 * ends before the page, as epub.js's walk ends there).
 */
export function pageStart({ mapping, texts, start, end, halving }: PageQuery): number {
  const starts = (box: DOMRect) => startsPage(mapping, box, start, end);
  const index = halving ? firstPassing(texts, starts) : texts.findIndex((node) => starts(textRect(node)));
  return index >= 0 && index < texts.length ? index : texts.length - 1;
}

/**
 * The index in `texts` of the page [start, end]'s last text node by epub.js's test: the node before the first one
 * past the page, or the one that runs over its end; -1 when the first text is past it already (epub.js then takes
 * the section's root), the last node when the text ends on the page.
 */
export function pageEnd({ mapping, texts, start, end, halving }: PageQuery): number {
  const ends = (node: Text) => endsPage(mapping, textRect(node), start, end);
  const index = halving
    ? firstPassing(texts, (box) => endsPage(mapping, box, start, end) !== undefined)
    : texts.findIndex((node) => ends(node) !== undefined);
  if (index < 0 || index >= texts.length) return texts.length - 1;
  return ends(texts[index] as Text) === "before" ? index - 1 : index;
}
