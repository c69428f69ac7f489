// The place a note made on the engine page keeps: the parsed book's block and the UTF-16 offset in that block's
// text where the selection starts (the locator's anchor pair), with the book's progression there. A short quote
// such as a name appears many times in a book; the place, not the quote, says which copy was chosen, so the note is
// drawn, reopened and ordered there. In the continuous book the engine shows pieces of blocks: places are mapped
// to the original blocks when taken and back to the pieces when drawn.
import type { BrowserRenderer, LayoutLine } from "narvok/renderer";
import { findLinePoint, getBlockSourceText, getLineTextOffset } from "narvok/renderer";
import type { ReaderNote } from "../../services/readerApi/records";
import type { NarvokView } from "./narvokView";
import { parseStoredLocator } from "./positions";
import { textOffsetIn } from "./textHighlights";

export interface NotePlace {
  blockId: string;
  textOffset: number;
  /** The book's progression at the place, unrounded: two notes a few words apart differ in it. */
  progression: number;
}

const LINE = "[data-narvok-line-index]";

/** A DOM point as a drawn line's fragment and an index in its text; every fragment is one child of the line. */
function linePointOf(node: Node, offset: number) {
  const start = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
  const element = start?.closest<HTMLElement>(LINE);
  if (!element) return undefined;
  if (node === element) return { element, fragmentIndex: offset, charIndex: 0 };
  let child: Node = node;
  while (child.parentNode !== element) child = child.parentNode!;
  const fragmentIndex = Array.prototype.indexOf.call(element.childNodes, child) as number;
  if (node.nodeType === Node.TEXT_NODE) return { element, fragmentIndex, charIndex: offset };
  return { element, fragmentIndex, charIndex: offset > 0 ? (child.textContent ?? "").length : 0 };
}

/** The share of a section's text before a block's offset, from the blocks the renderer laid out for it. */
function offsetInSection(renderer: BrowserRenderer, blockId: string, offset: number) {
  let before = 0;
  let total = 0;
  let found = false;
  for (const entry of renderer.prepared?.blocks ?? []) {
    const length = getBlockSourceText(entry.block.segments).length;
    if (entry.block.id === blockId) {
      before = total + offset;
      found = true;
    }
    total += length;
  }
  return found ? { offset: before, textLength: total } : undefined;
}

/** The place where a selection starts, in the parsed book's terms; none outside the engine's text lines. */
export function selectionPlace(range: Range, renderer: BrowserRenderer, view: NarvokView): NotePlace | undefined {
  const point = linePointOf(range.startContainer, range.startOffset);
  const line: LayoutLine | undefined = point && renderer.lines[Number(point.element.dataset["narvokLineIndex"])];
  if (!point || !line?.block) return undefined;
  const offset = getLineTextOffset(renderer.lines, line, point.fragmentIndex, point.charIndex);
  if (offset === undefined) return undefined;
  if (view.mode === "continuous") {
    const piece = view.continuous.pieceLocation(line.block.id);
    if (!piece) return undefined;
    return {
      blockId: piece.originalBlockId,
      textOffset: piece.originalOffset + offset,
      progression: view.continuous.progressionInSection(
        piece.sectionIndex,
        piece.textOffset + offset,
        piece.textLength,
      ),
    };
  }
  const inSection = offsetInSection(renderer, line.block.id, offset);
  if (!inSection) return undefined;
  return {
    blockId: line.block.id,
    textOffset: offset,
    progression: view.continuous.progressionInSection(renderer.currentIndex, inSection.offset, inSection.textLength),
  };
}

function keptPlace(note: ReaderNote): { blockId: string; textOffset: number; sectionIndex?: number } | undefined {
  const { anchorBlockId, anchorTextOffset, sectionIndex } = parseStoredLocator(note.locatorJson);
  if (typeof anchorBlockId !== "string" || typeof anchorTextOffset !== "number") return undefined;
  return {
    blockId: anchorBlockId,
    textOffset: anchorTextOffset,
    ...(typeof sectionIndex === "number" ? { sectionIndex } : {}),
  };
}

/**
 * Where the host draws a note: the offset of its place in the host's joined text; null while the place's line is
 * laid out but not rendered; undefined for a note without a place, or whose block the laid-out book does not hold
 * (a book parsed anew into other blocks), which is drawn at its quote's first occurrence as before.
 */
export function notePlaceInHost(
  note: ReaderNote,
  host: HTMLElement,
  renderer: BrowserRenderer | null,
  view: NarvokView | null,
): number | null | undefined {
  const place = keptPlace(note);
  if (!place || !renderer || !view) return undefined;
  const shown =
    view.mode === "continuous" ? view.continuous.pieceOf(place.blockId, place.textOffset, place.sectionIndex) : place;
  const point = shown && findLinePoint(renderer.lines, shown.blockId, shown.textOffset);
  if (!point) return undefined;
  const element = host.querySelector(`[data-narvok-line-index="${point.line.index}"]`);
  const fragment = element?.childNodes[point.fragmentIndex];
  if (!fragment) return null;
  const walker = document.createTreeWalker(fragment, NodeFilter.SHOW_TEXT);
  const text = (fragment.nodeType === Node.TEXT_NODE ? fragment : walker.nextNode()) as Text | null;
  if (!text) return null;
  return textOffsetIn(host, text, point.charIndex) ?? null;
}
