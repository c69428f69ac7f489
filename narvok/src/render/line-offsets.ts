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
    for (const fragment of line.segments) {
      if (fragment.source?.nodeType === "img") continue;
      for (const ch of fragment.text) {
        if (SKIPPED.test(ch)) continue;
        let probe = pos;
        while (probe < raw.length && SKIPPED.test(raw[probe]!)) probe++;
        if (raw.startsWith(ch, probe)) pos = probe + ch.length;
      }
    }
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
