// A section of the parsed book cut into pieces for the continuous book: every block split into blocks of at most
// 3,600 characters of text (cut after a late line feed, "。" or "；", never inside a surrogate pair), each piece
// knowing where it starts in its original block and in the section's text, and which unit of the section holds it.
// Offsets are UTF-16 units of the block's text as the engine counts them (image segments take none).
import type { Block, Section, TextSegment } from "narvok/renderer";
import { extractBlocks } from "narvok/renderer";
import { PIECE_SIZE, cutLength } from "./continuousUnits";

export interface PieceLocation {
  sectionIndex: number;
  /** The section's whole text length, at least 1. */
  textLength: number;
  /** Where the piece starts in the section's text. */
  textOffset: number;
  unitIndex: number;
  originalBlockId: string;
  /** Where the piece starts inside its original block. */
  originalOffset: number;
}

export interface SectionPieces {
  pieces: Block[];
  locations: Map<string, PieceLocation>;
  /** Original block id, and the `id` and `name` attributes of every piece, → piece id (a block maps to its first). */
  anchors: Map<string, string>;
  /** Per original block, its pieces' ranges in block offsets. */
  ranges: Map<string, { start: number; end: number; id: string }[]>;
  textLength: number;
}

const isImage = (segment: TextSegment) => segment.source?.nodeType === "img";
const textLengthOf = (segments: readonly TextSegment[]) =>
  segments.reduce((sum, segment) => sum + (isImage(segment) ? 0 : segment.text.length), 0);

/** A section's blocks, taken the way the engine takes them (blocks, segments, markup, then text). */
export async function sectionBlocks(section: Section): Promise<Block[]> {
  if (section.getBlocks) return section.getBlocks();
  if (section.getSegments) {
    return [
      {
        id: `${section.id}-body`,
        type: "container",
        style: {},
        blockGapBefore: 0,
        blockGapAfter: 0,
        segments: await section.getSegments(),
      },
    ];
  }
  if (section.getDocument) {
    const doc = await section.getDocument();
    if (doc) return extractBlocks(doc.nodes);
  }
  const load = section.loadText ?? section.load;
  const text = load ? await load.call(section) : "";
  return [
    {
      id: `${section.id}-body`,
      type: "paragraph",
      style: {},
      blockGapBefore: 0,
      blockGapAfter: 0,
      segments: [{ text, style: {}, source: {} }],
    },
  ];
}

interface RawPiece {
  block: Block;
  segments: TextSegment[];
  originalOffset: number;
  length: number;
}

/** One block's pieces: segments walked in order, a piece closed at 3,600 characters or where a segment was cut. */
export function cutBlock(block: Block, limit = PIECE_SIZE): RawPiece[] {
  const pieces: RawPiece[] = [];
  let current: RawPiece = { block, segments: [], originalOffset: 0, length: 0 };
  let offset = 0;
  const close = () => {
    pieces.push(current);
    current = { block, segments: [], originalOffset: offset, length: 0 };
  };
  for (const segment of block.segments) {
    if (isImage(segment) || segment.text.length === 0) {
      current.segments.push(segment);
      continue;
    }
    let rest = segment.text;
    while (rest.length > 0) {
      const take = cutLength(rest, limit - current.length);
      current.segments.push({ ...segment, text: rest.slice(0, take) });
      current.length += take;
      offset += take;
      rest = rest.slice(take);
      if (current.length >= limit || rest.length > 0) close();
    }
  }
  if (current.segments.length > 0 || pieces.length === 0) pieces.push(current);
  // A block without text keeps one piece with the whole block.
  if (pieces.every((piece) => piece.length === 0))
    return [{ block, segments: block.segments, originalOffset: 0, length: 0 }];
  return pieces.filter((piece) => piece.segments.length > 0);
}

export const pieceId = (sectionIndex: number, index: number) => `brelm-continuous-block-${sectionIndex}-${index}`;

/**
 * Cuts a section's blocks into pieces and assigns each piece to a unit of `units` (the section's unit range):
 * the unit its middle falls into by its share of the section's text.
 */
export function buildSectionPieces(
  sectionIndex: number,
  blocks: readonly Block[],
  units: { first: number; last: number },
): SectionPieces {
  const raw = blocks.flatMap((block) => cutBlock(block));
  const textLength = Math.max(
    1,
    raw.reduce((sum, piece) => sum + piece.length, 0),
  );
  const count = Math.max(1, units.last - units.first + 1);
  const result: SectionPieces = { pieces: [], locations: new Map(), anchors: new Map(), ranges: new Map(), textLength };
  // Placed by their share of the text, a piece without text (a break, an image) weighing as one character: a
  // section of one paragraph among a hundred thousand empty lines has its paragraph in its first unit and the lines
  // spread over the rest, not the paragraph in a middle unit with every unit before it empty.
  const placed = raw.reduce((sum, piece) => sum + Math.max(1, piece.length), 0);
  let placedOffset = 0;
  let sectionOffset = 0;
  raw.forEach((piece, index) => {
    const id = pieceId(sectionIndex, index);
    const original = piece.block;
    const first = piece.originalOffset === 0 && !result.ranges.has(original.id);
    const attrs = original.attrs && !first ? withoutIds(original.attrs) : original.attrs;
    const block: Block = { ...original, id, segments: piece.segments };
    if (attrs) block.attrs = attrs;
    else delete block.attrs;
    const middle = placedOffset + Math.max(1, piece.length) / 2;
    const unitIndex = units.first + Math.min(count - 1, Math.floor((middle / placed) * count));
    placedOffset += Math.max(1, piece.length);
    result.pieces.push(block);
    result.locations.set(id, {
      sectionIndex,
      textLength,
      textOffset: sectionOffset,
      unitIndex,
      originalBlockId: original.id,
      originalOffset: piece.originalOffset,
    });
    if (!result.anchors.has(original.id)) result.anchors.set(original.id, id);
    for (const key of ["id", "name"]) {
      const value = block.attrs?.[key];
      if (value && !result.anchors.has(value)) result.anchors.set(value, id);
    }
    const ranges = result.ranges.get(original.id) ?? [];
    ranges.push({ start: piece.originalOffset, end: piece.originalOffset + piece.length, id });
    result.ranges.set(original.id, ranges);
    sectionOffset += piece.length;
  });
  return result;
}

function withoutIds(attrs: Record<string, string>): Record<string, string> | undefined {
  const { id: _id, name: _name, ...rest } = attrs;
  return Object.keys(rest).length > 0 ? rest : undefined;
}

export { textLengthOf };
