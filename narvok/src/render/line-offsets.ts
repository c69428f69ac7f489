// Where each laid-out text line lies in its block's text, in the one offset unit that marks, search hits and text
// locators share: UTF-16 code units in the unfolded block text (the block's text segments joined, image segments
// left out). Line fitting only knows cursors into folded, per-run prepared text, so the lines of a block are aligned
// with the source text character by character: white space on either side is skipped, and a character the layout
// added (the hyphen that shows at a soft hyphen) consumes nothing.
import { getBlockSourceText } from "../core/units";
import type { LayoutLine } from "../layout/block-layout";
import type { LineMarkTarget } from "./marks";

export interface LineOffsets {
  start: number;
  end: number;
}

const SKIPPED = /[\s\u00a0\u3000\ufeff\u00ad\u200b]/u;

const cache = new WeakMap<readonly LayoutLine[], Map<number, LineOffsets>>();

/**
 * Aligns one line's drawn characters with the block's text from `pos` on and returns the position after them.
 * `visit` sees each drawn character as its fragment's index, its UTF-16 index in that fragment's text and where it
 * stands in the block's text: none for white space and for a character the layout added.
 */
function walkLine(
  raw: string,
  pos: number,
  line: LayoutLine,
  visit?: (fragment: number, index: number, at: number | undefined) => void,
): number {
  line.segments.forEach((fragment, k) => {
    if (fragment.source?.nodeType === "img") return;
    let index = 0;
    for (const ch of fragment.text) {
      let at: number | undefined;
      if (!SKIPPED.test(ch)) {
        let probe = pos;
        while (probe < raw.length && SKIPPED.test(raw[probe]!)) probe++;
        if (raw.startsWith(ch, probe)) {
          at = probe;
          pos = probe + ch.length;
        }
      }
      visit?.(k, index, at);
      index += ch.length;
    }
  });
  return pos;
}

function alignBlock(lines: readonly LayoutLine[], from: number, out: Map<number, LineOffsets>): number {
  const block = lines[from]!.block!;
  const raw = getBlockSourceText(block.segments);
  let pos = 0;
  let i = from;
  const skipSpace = () => {
    while (pos < raw.length && SKIPPED.test(raw[pos]!)) pos++;
  };
  for (; i < lines.length && lines[i]!.block === block; i++) {
    const line = lines[i]!;
    if (line.kind !== "text") {
      out.set(line.index, { start: 0, end: raw.length });
      continue;
    }
    skipSpace();
    const start = pos;
    pos = walkLine(raw, pos, line);
    skipSpace();
    out.set(line.index, { start, end: pos });
  }
  return i;
}

function offsetsOf(lines: readonly LayoutLine[]): Map<number, LineOffsets> {
  let map = cache.get(lines);
  if (map) return map;
  map = new Map();
  for (let i = 0; i < lines.length; ) {
    const line = lines[i]!;
    if (!line.block || line.kind === "image" || line.kind === "table" || line.kind === "separator") {
      i++;
      continue;
    }
    i = alignBlock(lines, i, map);
  }
  cache.set(lines, map);
  return map;
}

/** The UTF-16 start and end of a line in its block's text; undefined for lines that carry no block text. */
export function getLineOffsets(lines: readonly LayoutLine[], line: LayoutLine): LineOffsets | undefined {
  return offsetsOf(lines).get(line.index);
}

/** What a line offers to mark matching. Offsets are reliable wherever the line's text was found in its block. */
export function getLineMarkTarget(
  lines: readonly LayoutLine[],
  line: LayoutLine,
  sectionIndex: number,
): LineMarkTarget {
  const offsets = getLineOffsets(lines, line);
  return {
    sectionIndex,
    blockId: line.block?.id,
    startOffset: offsets?.start,
    endOffset: offsets?.end,
    offsetsReliable: offsets !== undefined && line.kind === "text",
  };
}

/** A place in a drawn text line: a fragment of the line and a UTF-16 index in that fragment's text. */
export interface LinePoint {
  line: LayoutLine;
  fragmentIndex: number;
  charIndex: number;
}

function textLine(lines: readonly LayoutLine[], line: LayoutLine) {
  const offsets = line.kind === "text" && line.block ? getLineOffsets(lines, line) : undefined;
  return offsets ? { offsets, raw: getBlockSourceText(line.block!.segments) } : undefined;
}

/**
 * Where a place in a drawn line lies in its block's text: the offset of the first character of the block's text at
 * or after it (white space and a hyphen the layout added give the next character's offset; past the line's last
 * character, the line's end). Undefined for a line that carries no block text.
 */
export function getLineTextOffset(
  lines: readonly LayoutLine[],
  line: LayoutLine,
  fragmentIndex: number,
  charIndex: number,
): number | undefined {
  const known = textLine(lines, line);
  if (!known) return undefined;
  let found: number | undefined;
  walkLine(known.raw, known.offsets.start, line, (k, index, at) => {
    if (found !== undefined || at === undefined) return;
    if (k > fragmentIndex || (k === fragmentIndex && index >= charIndex)) found = at;
  });
  return found ?? known.offsets.end;
}

/**
 * The drawn place of an offset in a block's text: the first drawn character of the block's lines whose text starts
 * at or after it; past the block's last character, the end of its last drawn line. Undefined when none of the
 * block's text lines is laid out.
 */
export function findLinePoint(lines: readonly LayoutLine[], blockId: string, offset: number): LinePoint | undefined {
  let last: LinePoint | undefined;
  for (const line of lines) {
    if (line.block?.id !== blockId) continue;
    const known = textLine(lines, line);
    if (!known || known.offsets.end <= offset) {
      if (known) {
        const k = line.segments.findLastIndex((f) => f.source?.nodeType !== "img");
        if (k >= 0) last = { line, fragmentIndex: k, charIndex: line.segments[k]!.text.length };
      }
      continue;
    }
    let point: LinePoint | undefined;
    walkLine(known.raw, known.offsets.start, line, (k, index, at) => {
      if (!point && at !== undefined && at >= offset) point = { line, fragmentIndex: k, charIndex: index };
    });
    if (point) return point;
  }
  return last;
}
