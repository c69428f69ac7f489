// The viewport anchor: the first character of the book that is visible in the render host, as a CFI and its
// distance below the host's top. A layout change (font, theme, width, flow) displays that CFI again so that the
// reader keeps the sentence they were at. Coordinates inside a section document are its frame's; they are moved by
// the frame's rectangle into the host's.

import { textRect, textRects } from "./textRects";

export interface ViewportAnchor {
  cfi: string;
  /** Pixels from the top of the host element to the anchor character's top. */
  offset: number;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** One shown section document with its frame's place in the page and the CFI of a collapsed range in it. */
export interface AnchorFrame {
  doc: Document;
  frame: Box;
  cfiOfRange: (range: Range) => string | undefined;
}

/** The rectangle of characters [start, end) of a text node in its document's coordinates (null when it has none). */
export type MeasureText = (node: Text, start: number, end: number) => Box | null;

const MARGIN = 1;

// A run of text may break across lines and columns: its box is the union of its pieces, so that a paragraph
// begun on an earlier page still counts as on this one. A single character takes its first piece with a width:
// WebKit gives a character that opens a line an empty piece at the end of the line (or column) before.
export const measureWithRange: MeasureText = (node, start, end) => {
  const piece = end - start === 1 ? textRects(node, start, end).find((rect) => rect.width > 0) : undefined;
  const rect = piece ?? textRect(node, start, end);
  return rect.width === 0 && rect.height === 0 ? null : rect;
};

const shifted = (box: Box, by: Box): Box => ({
  left: box.left + by.left,
  top: box.top + by.top,
  right: box.right + by.left,
  bottom: box.bottom + by.top,
});

/** Intersects the host by more than one pixel on every side. */
export function intersectsHost(box: Box, host: Box): boolean {
  return (
    box.right > host.left + MARGIN &&
    box.left < host.right - MARGIN &&
    box.bottom > host.top + MARGIN &&
    box.top < host.bottom - MARGIN
  );
}

/** Lies wholly before the host in reading order: above it, or in a column to its left. */
function beforeHost(box: Box, host: Box): boolean {
  return box.bottom <= host.top + MARGIN || box.right <= host.left + MARGIN;
}

/**
 * The first index in [0, length) for which `before` is false, by binary search (characters come in reading order,
 * so every one before the first visible is before the host); `length` when all are before.
 */
export function firstNotBefore(length: number, before: (index: number) => boolean): number {
  let low = 0;
  let high = length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (before(mid)) low = mid + 1;
    else high = mid;
  }
  return low;
}

/**
 * firstNotBefore over items some of which cannot tell (`before` answers undefined: a text node with no box, hidden
 * or not laid out): such an item is passed over for the next one of the range searched that can, so that a hidden
 * note or page number among the text neither stops nor misleads the search. Answers the first item that tells it is
 * not before, `length` when none does; a run of items that cannot tell costs a question each at most.
 */
export function firstNotBeforeAmong(length: number, before: (index: number) => boolean | undefined): number {
  let low = 0;
  let high = length;
  // The first item known not to be before; those from `high` up to it cannot tell.
  let found = length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    let probe = mid;
    let answer = before(probe);
    while (answer === undefined && probe + 1 < high) answer = before(++probe);
    if (answer === true) {
      low = probe + 1;
    } else {
      if (answer === false) found = probe;
      high = mid;
    }
  }
  return found;
}

/** The document's text nodes that hold more than white space, in document order, outside scripts and styles. */
function textNodes(doc: Document): Text[] {
  const root = doc.body ?? doc.documentElement;
  if (!root) return [];
  const texts: Text[] = [];
  // Script and style subtrees are rejected whole: asking each node for such an ancestor walks up the whole nesting
  // again for every node, a thousand steps a node in a deeply nested chapter.
  const walker = doc.createTreeWalker(root, 1 | 4 /* NodeFilter.SHOW_ELEMENT | SHOW_TEXT */, {
    acceptNode: (node) =>
      node.nodeType === 1
        ? (node as Element).localName === "script" || (node as Element).localName === "style"
          ? 2 /* FILTER_REJECT */
          : 3 /* FILTER_SKIP */
        : 1 /* FILTER_ACCEPT */,
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if ((node as Text).data.trim()) texts.push(node as Text);
  }
  return texts;
}

/**
 * Whether a document's text runs in the order the search below halves: lines left to right, laid top to bottom
 * (and in columns left to right). Right-to-left and vertical text are searched one node after another.
 */
function readsDownAndRight(doc: Document): boolean {
  const root = doc.body ?? doc.documentElement;
  const style = root ? doc.defaultView?.getComputedStyle(root) : undefined;
  if (!style) return true;
  const mode = style.writingMode || "horizontal-tb";
  return mode.startsWith("horizontal") && (style.direction || "ltr") === "ltr";
}

function nodeBox(node: Text, measure: MeasureText): Box | null {
  return measure(node, 0, node.data.length);
}

/** The first visible character of the shown documents, or undefined when none is visible. */
export function captureViewportAnchor(
  frames: readonly AnchorFrame[],
  host: Box,
  measure: MeasureText = measureWithRange,
): ViewportAnchor | undefined {
  for (const { doc, frame, cfiOfRange } of frames) {
    if (!intersectsHost(frame, host)) continue;
    const texts = textNodes(doc);
    // Every node wholly before the host is passed over by halving: measuring each one up to a long chapter's last
    // page took seconds.
    const from = readsDownAndRight(doc)
      ? firstNotBeforeAmong(texts.length, (i) => {
          const box = nodeBox(texts[i] as Text, measure);
          return box ? beforeHost(shifted(box, frame), host) : undefined;
        })
      : 0;
    for (let at = from; at < texts.length; at++) {
      const node = texts[at] as Text;
      const whole = nodeBox(node, measure);
      if (!whole || !intersectsHost(shifted(whole, frame), host)) continue;
      const length = node.data.length;
      const charBox = (index: number) => {
        const box = measure(node, index, index + 1);
        return box ? shifted(box, frame) : null;
      };
      let index = firstNotBefore(length, (i) => {
        const box = charBox(i);
        return box !== null && beforeHost(box, host);
      });
      while (index < length && /\s/.test(node.data[index]!)) index++;
      if (index >= length) continue;
      const box = charBox(index);
      if (!box || !intersectsHost(box, host)) continue;
      const range = doc.createRange();
      range.setStart(node, index);
      range.collapse(true);
      const cfi = cfiOfRange(range);
      if (cfi) return { cfi, offset: box.top - host.top };
    }
  }
  return undefined;
}
