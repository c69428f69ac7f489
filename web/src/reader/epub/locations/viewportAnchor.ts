// The viewport anchor: the first character of the book that is visible in the render host, as a CFI and its
// distance below the host's top. A layout change (font, theme, width, flow) displays that CFI again so that the
// reader keeps the sentence they were at. Coordinates inside a section document are its frame's; they are moved by
// the frame's rectangle into the host's.

import { textRect, textRects } from "./textRects";
import { firstPassing, halves, nonBlankTexts } from "./textOrder";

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
 * Where the search of a document's shown text begins: past the text wholly before the host, found by halving in a
 * long section (see textOrder.ts) whose lines run left to right; else at its first text node.
 */
function firstTextNotBefore(
  doc: Document,
  texts: readonly Text[],
  frame: Box,
  host: Box,
  measure: MeasureText,
): number {
  // Lines run left to right: in right-to-left text the page before the host stands to its right.
  const root = doc.body ?? doc.documentElement;
  if (!root || !halves(root, texts) || doc.defaultView?.getComputedStyle(root).direction === "rtl") return 0;
  return firstPassing<Box>(
    texts,
    (box) => !beforeHost(shifted(box, frame), host),
    (node) => nodeBox(node, measure) ?? undefined,
  );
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
    const root = doc.body ?? doc.documentElement;
    if (!root) continue;
    const texts = nonBlankTexts(root);
    for (let at = firstTextNotBefore(doc, texts, frame, host, measure); at < texts.length; at++) {
      const node = texts[at] as Text;
      if (node.parentElement?.closest("script, style")) continue;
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
