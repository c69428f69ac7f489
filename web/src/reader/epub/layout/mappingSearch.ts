// epub.js finds a page's first and last text by measuring every text node of the section up to the page, each
// through a Range of its own; on a long chapter's last page that left tens of thousands of live Ranges behind (see
// locations/textRects.ts), and measuring them all held the page for a second a search, two searches a location.
// Its page mapping searches here by the same tests, through the document's one measuring Range, and by halving: the
// text nodes lie in the flow's order (the columns' or the lines'), so every node before one that lies before the
// page lies before it too. A node with no box (hidden, as a book's notes and page numbers often are) tells nothing
// of where it stands and is passed over. The word ranges of the one node found are still epub.js's.

import { firstNotBeforeAmong } from "../locations/viewportAnchor";
import { textRect } from "../locations/textRects";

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

function shownTexts(root: Node): Text[] {
  const texts: Text[] = [];
  if (root.nodeType === 3 || !root.ownerDocument) return texts;
  const walker = root.ownerDocument.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if ((node as Text).data.trim().length > 0) texts.push(node as Text);
  }
  return texts;
}

/** A text node's box, or undefined for one that has none. */
function boxOf(node: Text): Box | undefined {
  const rect = textRect(node);
  return rect.width === 0 && rect.height === 0 ? undefined : rect;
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
    const texts = shownTexts(root);
    const at = firstNotBeforeAmong(texts.length, (i) => {
      const box = boxOf(texts[i] as Text);
      return box && !startsPage(this, box, start, end);
    });
    return this.findTextStartRange(texts[Math.min(at, texts.length - 1)] ?? root, start, end);
  };
  proto.findEnd = function (this: PageMapping, root, start, end) {
    const texts = shownTexts(root);
    const at = firstNotBeforeAmong(texts.length, (i) => {
      const box = boxOf(texts[i] as Text);
      return box && endsPage(this, box, start, end) === undefined;
    });
    const box = at < texts.length ? boxOf(texts[at] as Text) : undefined;
    const ends = !box
      ? texts[texts.length - 1]
      : endsPage(this, box, start, end) === "before"
        ? texts[at - 1]
        : texts[at];
    return this.findTextEndRange(ends ?? root, start, end);
  };
}
