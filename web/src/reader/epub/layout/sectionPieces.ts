// A heavy section document given to the layout in pieces: WebKit resolves the styles of a document and lays it out
// in one piece of work no script answers during, so a section of tens of thousands of elements held the page for
// seconds at a time however its steps were spread over tasks. While the document is still held out of the layout
// (heavyLayout.ts) everything past its first piece is taken out of it, in document order; once the first piece is
// laid out in its columns the rest is put back a piece a task, each piece's style resolution and layout a stretch of
// its own. The section is whole again before epub.js measures and shows it, so that its CFIs, its page count, its
// contents targets, search, highlights and notes find the document the book wrote: the pieces change when the work
// is done, not what is laid out in the end. A shown heavy section laid out again in place (new styles, new columns)
// is taken out past its first piece the same way before the change and put back before its place is shown again.
// WebKit's layout of a piece put back is not of the piece alone: in columns it costs more the more of the section is
// in already (for the deep chapter of the bounds suite on a busy core, a piece of 2,000 elements took 0.15 to 0.4 s
// as the section loaded and 0.25 to 1.1 s laid out again in place, where the whole section's styles took 2 to 3 s
// and its one layout in columns 2 to 3 s more); larger pieces gave no shorter stretches and fewer of them.
import { nextTask } from "./heavyLayout";
import { noteLayoutStep } from "./layoutProgress";

/** The elements of one piece (see the note above: pieces of 4,000 and 8,000 held the page as long or longer). */
export const PIECE_ELEMENTS = 2_000;

/** A node taken out of the document and the element it goes back into (as its last child, in document order). */
export interface TakenNode {
  parent: Node;
  node: Node;
}

/** The nodes taken out of a document, a piece at a time, each piece's nodes in document order. */
export type Pieces = TakenNode[][];

/** The elements of each element's subtree (itself included), from one pass over the tree below `root`. */
function subtreeSizes(root: Element): Map<Node, number> {
  const elements = Array.from(root.getElementsByTagName("*"));
  const sizes = new Map<Node, number>();
  for (let i = elements.length - 1; i >= 0; i--) {
    const element = elements[i] as Element;
    const size = (sizes.get(element) ?? 0) + 1;
    sizes.set(element, size);
    const parent = element.parentNode;
    if (parent) sizes.set(parent, (sizes.get(parent) ?? 0) + size);
  }
  return sizes;
}

/**
 * Takes everything past the first `bound` elements of `root`'s subtree out of the document and answers it in pieces
 * of at most `bound` elements, in document order (none when the subtree is within the bound). A node of more than
 * `bound` elements is cut: past the first piece it goes as an empty shell and its children follow it; the shells
 * the first piece ends in stay, as do their children before the cut.
 */
export function takeOutPieces(root: Element, bound = PIECE_ELEMENTS): Pieces {
  const sizes = subtreeSizes(root);
  if ((sizes.get(root) ?? 0) <= bound) return [];
  const taken: Array<TakenNode & { size: number }> = [];
  let kept = 0;
  let cut = false;
  // Pre-order over the nodes whose children are sorted into kept and taken (the root and the cut nodes): a cut
  // node's children come before its next sibling, as in the document.
  const stack: Array<{ parent: Node; children: Node[]; next: number }> = [
    { parent: root, children: Array.from(root.childNodes), next: 0 },
  ];
  while (stack.length > 0) {
    const top = stack[stack.length - 1] as { parent: Node; children: Node[]; next: number };
    const node = top.children[top.next++];
    if (!node) {
      stack.pop();
      continue;
    }
    const size = node.nodeType === 1 ? (sizes.get(node) ?? 1) : 0;
    if (!cut && kept + size <= bound) {
      kept += size;
    } else if (size > bound) {
      // Cut: the node stays as a shell (the first piece ends in it) or goes as an empty one, its children after it.
      if (cut) taken.push({ parent: top.parent, node, size: 1 });
      else kept += 1;
      stack.push({ parent: node, children: Array.from(node.childNodes), next: 0 });
    } else {
      cut = true;
      taken.push({ parent: top.parent, node, size });
    }
  }
  takeOutSuffixes(taken);
  const pieces: Pieces = [];
  let piece: TakenNode[] = [];
  let size = 0;
  for (const { parent, node, size: own } of taken) {
    if (piece.length > 0 && size + own > bound) {
      pieces.push(piece);
      piece = [];
      size = 0;
    }
    piece.push({ parent, node });
    size += own;
  }
  if (piece.length > 0) pieces.push(piece);
  return pieces;
}

/**
 * Takes the nodes out of their parents, each parent's in one change of its children: the nodes taken from a parent
 * are the end of its children, in order. WebKit updates every live range of the document for each node taken out
 * alone (the ranges the page and epub.js have made and not yet let go of: 33,000 paragraphs taken one by one took
 * 0.75 to 6.6 s of a shown section), and once for all of a parent's children taken out at once.
 */
function takeOutSuffixes(taken: readonly TakenNode[]): void {
  const firstTaken = new Map<Node, Node>();
  for (const { parent, node } of taken) if (!firstTaken.has(parent)) firstTaken.set(parent, node);
  for (const [parent, first] of firstTaken) {
    const kept: Node[] = [];
    for (let child = parent.firstChild; child && child !== first; child = child.nextSibling) kept.push(child);
    parent.textContent = "";
    const fragment = (parent.ownerDocument ?? (parent as Document)).createDocumentFragment();
    for (const child of kept) fragment.appendChild(child);
    parent.appendChild(fragment);
  }
}

/** Puts one piece back, each node as the last child of the element it was taken from. */
export function putBack(piece: readonly TakenNode[]): void {
  for (const { parent, node } of piece) parent.appendChild(node);
}

/** The pieces of each document still out of it, in document order. */
const waiting = new WeakMap<Document, Pieces>();

/** A live range's boundaries as they stood before pieces of its document were taken out. */
interface KeptRange {
  range: Range;
  start: [Node, number];
  end: [Node, number];
}

/** The ranges of each document's CSS highlights, to be set again once its pieces are all back. */
const keptHighlights = new WeakMap<Document, KeptRange[]>();

interface HighlightScope {
  CSS?: { highlights?: { forEach(each: (highlight: Iterable<unknown>) => void): void } };
}

/**
 * The live ranges of `doc`'s CSS highlights (the search's mark among them). A node taken out of the document
 * collapses every live range into it to where the node stood, and putting it back moves none back: the mark past
 * the first piece was lost after each new layout in place.
 */
function highlightRanges(doc: Document): KeptRange[] {
  const kept: KeptRange[] = [];
  (doc.defaultView as unknown as HighlightScope | null)?.CSS?.highlights?.forEach((highlight) => {
    for (const range of highlight) {
      if (!(range instanceof (doc.defaultView as unknown as { Range: typeof Range }).Range)) continue;
      kept.push({
        range,
        start: [range.startContainer, range.startOffset],
        end: [range.endContainer, range.endOffset],
      });
    }
  });
  return kept;
}

function setBack(kept: readonly KeptRange[]): void {
  for (const { range, start, end } of kept) {
    try {
      range.setStart(...start);
      range.setEnd(...end);
    } catch {
      // A node of the range was changed meanwhile: the range stays as it is.
    }
  }
}

/**
 * Takes `doc`'s body past its first piece out (see takeOutPieces), ahead of any of its pieces still out: what is
 * in a document with pieces out is the start of it, so the new pieces come before those.
 */
export function takeOutPast(doc: Document, bound = PIECE_ELEMENTS): void {
  const root = doc.body ?? doc.documentElement;
  if (!root) return;
  // The highlights' ranges as they stand with the whole document in (with pieces out already, they were kept then).
  const highlights = piecesOut(doc) ? undefined : highlightRanges(doc);
  const pieces = takeOutPieces(root, bound);
  const left = waiting.get(doc) ?? [];
  if (pieces.length + left.length === 0) return;
  waiting.set(doc, [...pieces, ...left]);
  if (highlights?.length) keptHighlights.set(doc, highlights);
}

/** Whether pieces of `doc` are out of it. */
export function piecesOut(doc: Document): boolean {
  return (waiting.get(doc)?.length ?? 0) > 0;
}

/**
 * Puts `doc`'s pieces back, one a task, each laid out in the task it comes back in (reading the width lays the
 * document out); `stop` is asked before each, and the pieces left stay out for a later call.
 */
export async function putBackInTasks(doc: Document, stop: () => boolean): Promise<void> {
  const pieces = waiting.get(doc);
  while (pieces && pieces.length > 0 && !stop()) {
    putBack(pieces.shift() as TakenNode[]);
    void doc.documentElement.scrollWidth;
    noteLayoutStep();
    await nextTask();
  }
  if (pieces?.length !== 0) return;
  waiting.delete(doc);
  setBack(keptHighlights.get(doc) ?? []);
  keptHighlights.delete(doc);
}
