// epub.js finds a page's first and last text by measuring every text node of the section up to the page, each
// through a Range of its own; on a long chapter's last page that left tens of thousands of live Ranges behind
// (see textRects.ts). Its page mapping searches the same way here, in the same order and by the same tests, with
// every text node measured through the document's one measuring Range. The word ranges of the one node found are
// still epub.js's.

import { textRect } from "./textRects";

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

function* shownTexts(root: Node): Generator<Text> {
  if (root.nodeType === 3 || !root.ownerDocument) return;
  const walker = root.ownerDocument.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if ((node as Text).data.trim().length > 0) yield node as Text;
  }
}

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
    let last: Node = root;
    for (const node of shownTexts(root)) {
      if (startsPage(this, textRect(node), start, end)) return this.findTextStartRange(node, start, end);
      last = node;
    }
    return this.findTextStartRange(last, start, end);
  };
  proto.findEnd = function (this: PageMapping, root, start, end) {
    let last: Node = root;
    for (const node of shownTexts(root)) {
      const ends = endsPage(this, textRect(node), start, end);
      if (ends) return this.findTextEndRange(ends === "before" ? last : node, start, end);
      last = node;
    }
    return this.findTextEndRange(last, start, end);
  };
}
