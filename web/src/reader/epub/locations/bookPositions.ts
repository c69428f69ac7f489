// The book's positions read in a frame that nests its section less deep than the book (frameNesting.ts). A search
// finds its matches in the section as the book holds it, and their CFIs name the book's steps: past the depth the
// frame's parser nests to, the frame has no such steps, and epub.js resolved them to nothing (a match in the deep
// chapter's last paragraph opened the section's start under a failure line, and was never marked). The frame's own
// positions resolve in it as before; a position that does not is read in the section and taken to the frame's node
// in the same place.
import { framePlace, sectionCounterparts } from "./frameNesting";

interface CfiReader {
  toRange(doc: Document, ignoreClass?: string): Range | null;
}

/** The part of epub.js's contents of a section document that reads positions. */
export interface PositionContents {
  document: Document;
  epubcfi?: object;
  range(cfi: string, ignoreClass?: string): Range | null;
  locationOf(target: unknown, ignoreClass?: string): unknown;
  cfiFromRange(range: Range, ignoreClass?: string): string;
}

const isCfi = (target: unknown): target is string => typeof target === "string" && target.startsWith("epubcfi(");

/** The frame's range of a book CFI, for a frame paired with its section; undefined where it names nothing there. */
function bookRangeInFrame(contents: PositionContents, cfi: string): Range | undefined {
  const frameDoc = contents.document;
  const paired = sectionCounterparts(frameDoc);
  const Cfi = contents.epubcfi?.constructor as (new (cfi: string) => CfiReader) | undefined;
  const sourceDoc = paired?.get(frameDoc.body)?.ownerDocument;
  if (!paired || !Cfi || !sourceDoc) return undefined;
  try {
    const source = new Cfi(cfi).toRange(sourceDoc);
    if (!source) return undefined;
    const start = framePlace(paired, source.startContainer, source.startOffset);
    const end = framePlace(paired, source.endContainer, source.endOffset);
    if (!start || !end) return undefined;
    const range = frameDoc.createRange();
    range.setStart(start.node, start.offset);
    range.setEnd(end.node, end.offset);
    return range;
  } catch {
    return undefined;
  }
}

/** Lets a section's contents read the book's CFIs as well as its frame's own (see the note above). */
export function readBookPositions(contents: PositionContents): void {
  if (!sectionCounterparts(contents.document)) return;
  const ownRange = contents.range.bind(contents);
  const ownLocation = contents.locationOf.bind(contents);
  const inFrame = (cfi: string, ignoreClass?: string) => {
    try {
      return ownRange(cfi, ignoreClass);
    } catch {
      return null;
    }
  };
  contents.range = (cfi, ignoreClass) => {
    const own = inFrame(cfi, ignoreClass);
    return own ?? bookRangeInFrame(contents, cfi) ?? ownRange(cfi, ignoreClass);
  };
  contents.locationOf = (target, ignoreClass) => {
    if (!isCfi(target) || inFrame(target, ignoreClass)) return ownLocation(target, ignoreClass);
    const range = bookRangeInFrame(contents, target);
    return ownLocation(range ? contents.cfiFromRange(range, ignoreClass) : target, ignoreClass);
  };
}
