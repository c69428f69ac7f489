// A long section's text nodes searched by halving, not one by one. Finding a page's first text by measuring every
// text node before it costs a measure per node, and in a deeply nested chapter each measure walks the node's boxes up
// through every level around it: on the last page of a chapter of 40,000 paragraphs 511 levels deep, the page's
// location report and the anchor read each held the page for seconds. Text laid out in reading order has its boxes
// in document order (a page's start and end are where a test on them turns from false to true), so a halving over
// the nodes finds the same node in a few dozen measures.

import { textRect } from "./textRects";

/** Text nodes past which a search halves: below it, the walk one by one costs little and keeps every layout's order. */
export const HALVED_TEXTS = 1_000;

/**
 * Whether a search below `root` over `texts` halves: a long section whose lines run across the page (horizontal
 * writing, as by default with no window to style it), the order of boxes the halving needs in each direction
 * epub.js pages in. Vertical writing keeps the walk one by one.
 */
export function halves(root: Node, texts: readonly Text[]): boolean {
  if (texts.length <= HALVED_TEXTS || root.nodeType !== 1) return false;
  const mode = root.ownerDocument?.defaultView?.getComputedStyle(root as Element).writingMode;
  return !mode || mode === "horizontal-tb";
}

/** The text nodes below `root` with more than blank space, in document order. */
export function nonBlankTexts(root: Node): Text[] {
  const texts: Text[] = [];
  if (root.nodeType === 3 || !root.ownerDocument) return texts;
  const walker = root.ownerDocument.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if ((node as Text).data.trim().length > 0) texts.push(node as Text);
  }
  return texts;
}

/** A text node's bounding box, or undefined when it has none (not laid out: not displayed, or a script's text). */
export function laidOutBox(node: Text): DOMRect | undefined {
  const rect = textRect(node);
  return rect.width === 0 && rect.height === 0 ? undefined : rect;
}

/**
 * The index of the first laid-out node of `texts` whose box passes `test`, by halving: `test` must be false for
 * every laid-out node before that one and true for every one after it. Nodes without a box are passed over. Answers
 * `texts.length` when none passes.
 */
export function firstPassing<B = DOMRect>(
  texts: readonly Text[],
  test: (box: B) => boolean,
  measure: (node: Text) => B | undefined = laidOutBox as unknown as (node: Text) => B | undefined,
): number {
  let low = 0;
  let high = texts.length;
  let found = texts.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    let at = mid;
    let box: B | undefined;
    while (at < high && !(box = measure(texts[at] as Text))) at++;
    if (!box) {
      // Nothing in [mid, high) is laid out: the answer lies before mid, or is the one found already.
      high = mid;
    } else if (test(box)) {
      found = at;
      high = at;
    } else {
      low = at + 1;
    }
  }
  return found;
}
