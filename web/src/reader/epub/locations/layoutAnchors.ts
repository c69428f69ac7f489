// The empty blocks the EPUB page puts into a section document to bring an anchored character back exactly after a
// new layout: in paginated flow a block with a column break before it makes the character start a page. The blocks
// carry LAYOUT_ANCHOR_CLASS, which every CFI computation skips, so they never move a stored position.

import { textRects } from "./textRects";

export const LAYOUT_ANCHOR_CLASS = "brelm-layout-anchor";

// What draws on a page without text of its own.
const DRAWN = new Set(["img", "image", "svg", "video", "canvas", "object", "embed", "iframe", "hr"]);

/** An empty block of the layout anchor class; "before" forces a column break before it. */
export function layoutAnchorBlock(doc: Document, columnBreak: "before" | "none"): HTMLElement {
  const block = doc.createElementNS("http://www.w3.org/1999/xhtml", "span") as HTMLElement;
  block.className = LAYOUT_ANCHOR_CLASS;
  block.style.setProperty("display", "block", "important");
  block.style.setProperty("height", "0", "important");
  block.style.setProperty("margin", "0", "important");
  block.style.setProperty("padding", "0", "important");
  if (columnBreak === "before") setColumnBreak(block, true);
  return block;
}

function setColumnBreak(block: HTMLElement, on: boolean): void {
  if (on) {
    block.style.setProperty("break-before", "column", "important");
    block.style.setProperty("-webkit-column-break-before", "always", "important");
  } else {
    block.style.removeProperty("break-before");
    block.style.removeProperty("-webkit-column-break-before");
  }
}

/** Removes the anchor blocks of an earlier restore and joins the text they split. */
export function removeLayoutAnchors(doc: Document): void {
  for (const block of Array.from(doc.getElementsByClassName(LAYOUT_ANCHOR_CLASS))) {
    const parent = block.parentNode;
    block.remove();
    parent?.normalize();
  }
}

/** Puts `block` where `range` starts. */
export function insertAtRange(range: Range, block: HTMLElement): void {
  const collapsed = range.cloneRange();
  collapsed.collapse(true);
  collapsed.insertNode(block);
}

/** Whether the engine made a box for `block` (an empty block laid out has one, of no height). */
const laidOut = (block: HTMLElement) => block.getClientRects().length > 0;

/** Whether nothing is drawn in `element` before character `offset` of its text `node`. */
function opensElement(element: Element, node: Text, offset: number): boolean {
  if (node.data.slice(0, offset).trim()) return false;
  const walker = node.ownerDocument.createTreeWalker(element, 0x1 | 0x4 /* elements, text */);
  walker.currentNode = node;
  for (let at = walker.previousNode(); at && at !== element; at = walker.previousNode()) {
    if (at.nodeType === 3 ? (at.textContent ?? "").trim() : DRAWN.has((at as Element).localName)) return false;
  }
  return true;
}

/**
 * Puts the anchor `block` where `range` starts, where the engine lays it out; whether it is placed. WebKit makes no
 * box for an element nested past 512 levels: in a chapter whose paragraphs stand at that depth (the frame's parser
 * nests no deeper), a block put into a paragraph was never laid out, and showing it showed the section's first
 * page. The block then goes before the elements the character opens (nothing drawn in them before it), the nearest
 * first, until one laid-out place is found; a character inside the text of such a paragraph has no place for it,
 * and the block is taken out again.
 */
export function placeAnchorBlock(range: Range, block: HTMLElement): boolean {
  const { startContainer: node, startOffset: offset } = range;
  insertAtRange(range, block);
  if (laidOut(block)) return true;
  block.remove();
  if (node.nodeType !== 3) return false;
  // The text the block split is joined again: its first part keeps the node, so the offset stays.
  const text = node as Text;
  const rest = text.nextSibling;
  if (rest?.nodeType === 3) {
    text.appendData((rest as Text).data);
    rest.remove();
  }
  const root = text.ownerDocument.body ?? text.ownerDocument.documentElement;
  for (let element = text.parentElement; element && element !== root; element = element.parentElement) {
    if (!opensElement(element, text, offset)) return false;
    element.before(block);
    if (laidOut(block)) return true;
    block.remove();
  }
  return false;
}

// The section's frame holds all its columns side by side, one every `pitch` pixels from the section's start.
const columnAt = (left: number, pitch: number) => Math.floor((left + 1) / pitch);

// The section's frame holds all its columns side by side; in a two-page spread of `spreadWidth` pixels the
// columns alternate left and right from the section's start.
export function onRightColumn(block: { getBoundingClientRect: () => { left: number } }, spreadWidth: number): boolean {
  if (spreadWidth <= 0) return false;
  return columnAt(block.getBoundingClientRect().left, spreadWidth / 2) % 2 === 1;
}

/**
 * Drops the column break of a laid-out anchor block (one page every `pitch` pixels) where it would leave a page
 * with nothing on it before the block's own: WebKit breaks even where nothing of the section precedes the block,
 * as at its first character, and where a page already begins (after a contents anchor), and the page before is
 * then blank (a display of the section's start, or a turn back, lands on it). Whether it dropped it.
 */
export function dropEmptyPageBreak(block: HTMLElement, pitch: number): boolean {
  if (pitch <= 0) return false;
  const before = lastDrawnBefore(block);
  const column = columnAt(block.getBoundingClientRect().left, pitch);
  if (before !== undefined && Math.abs(column - columnAt(before.left, pitch)) <= 1) return false;
  setColumnBreak(block, false);
  return true;
}

/**
 * Whether nothing of its section is drawn before `element`: it opens the section's first page already, and a
 * column break before it (which WebKit takes even there) would only put a blank page in front. Answered from the
 * document and its computed display alone, without laying anything out: a section is asked this for each of its
 * contents targets as it is prepared, and a read of the layout between the page's writes laid it out once per
 * target. Text or a picture before it counts as drawn unless it, or an element around it, is not displayed.
 */
export function opensSection(element: Element): boolean {
  const doc = element.ownerDocument;
  const root = doc.body ?? doc.documentElement;
  const view = doc.defaultView;
  if (!root) return true;
  const shown = new Map<Element, boolean>();
  const displayed = (at: Element | null): boolean => {
    if (!at || at === root || !view) return true;
    let known = shown.get(at);
    if (known === undefined) {
      known = view.getComputedStyle(at).display !== "none" && displayed(at.parentElement);
      shown.set(at, known);
    }
    return known;
  };
  const walker = doc.createTreeWalker(root, 0x1 | 0x4 /* elements, text */);
  walker.currentNode = element;
  for (let at = walker.previousNode(); at; at = walker.previousNode()) {
    if (at.nodeType === 1 && at.contains(element)) continue;
    if (at.nodeType === 3) {
      const parent = at.parentElement;
      if ((at.textContent ?? "").trim() && !parent?.closest("script, style") && displayed(parent)) return false;
    } else if (DRAWN.has((at as Element).localName) && displayed(at as Element)) {
      return false;
    }
  }
  return true;
}

/** The last box drawn before `node` in its document's body (of text, a picture, a rule), if any. */
function lastDrawnBefore(node: Node): DOMRect | undefined {
  const doc = node.ownerDocument;
  const root = doc?.body ?? doc?.documentElement;
  if (!doc || !root) return undefined;
  const walker = doc.createTreeWalker(root, 0x1 | 0x4 /* elements, text */);
  walker.currentNode = node;
  for (let at = walker.previousNode(); at; at = walker.previousNode()) {
    if (at.nodeType === 1 && at.contains(node)) continue;
    const rects = drawnRects(at);
    const last = rects[rects.length - 1];
    if (last) return last;
  }
  return undefined;
}

function drawnRects(node: Node): DOMRect[] {
  let rects: DOMRect[];
  if (node.nodeType === 3) {
    if (!(node.textContent ?? "").trim() || node.parentElement?.closest("script, style")) return [];
    rects = textRects(node as Text);
  } else if (DRAWN.has((node as Element).localName)) {
    rects = Array.from((node as Element).getClientRects());
  } else {
    return [];
  }
  return rects.filter((rect) => rect.width > 0 || rect.height > 0);
}
