// A MOBI 6 section past a section bound cut into pieces at block tags. A file without page breaks is one section of
// the whole book; its pieces are ranges of the text stream like any section, so filepos links, anchors, search and
// positions work across them unchanged. Only a section past a bound is cut (measured on its bytes, the text outside
// its tags and its block tags), so every book that opened whole is sectioned as it always was.
import {
  MAX_PIECE_BLOCKS,
  MAX_PIECE_MARKUP_BYTES,
  MAX_SECTION_BLOCKS,
  MAX_SECTION_MARKUP_BYTES,
  MAX_SECTION_TEXT_CHARS,
} from "../core/limits";

/** Tags that make a block; the first group starts one a piece may begin with (never inside a list or a table). */
const BLOCK_TAG = /<(p|div|h[1-6]|blockquote|pre|hr|table|ul|ol|dl|center|li|tr|br|img|dt|dd)\b/gi;
const PIECE_START = new Set(["p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "hr", "table"]);
PIECE_START.add("ul").add("ol").add("dl").add("center");

/** Text characters outside tags in `text` (one code unit a byte) from `start` to `end`: a UTF-8 character once. */
function textCharacters(text: string, start: number, end: number, utf8: boolean): number {
  let count = 0;
  let inTag = false;
  for (let i = start; i < end; i++) {
    const code = text.charCodeAt(i);
    if (inTag) {
      if (code === 0x3e) inTag = false;
      continue;
    }
    if (code === 0x3c) inTag = true;
    else if (!utf8 || (code & 0xc0) !== 0x80) count++;
  }
  return count;
}

function blockTags(text: string, start: number, end: number): number {
  let count = 0;
  BLOCK_TAG.lastIndex = start;
  for (let m = BLOCK_TAG.exec(text); m && m.index < end; m = BLOCK_TAG.exec(text)) count++;
  return count;
}

/** Whether the range would be refused whole: past the markup, text or block bound. */
export function passesSectionBounds(text: string, start: number, end: number, utf8: boolean): boolean {
  if (end - start > MAX_SECTION_MARKUP_BYTES) return true;
  if (end - start > MAX_SECTION_TEXT_CHARS && textCharacters(text, start, end, utf8) > MAX_SECTION_TEXT_CHARS)
    return true;
  // A block takes three bytes at the least ("<p>"), so a shorter range cannot pass the block bound.
  return end - start > 3 * MAX_SECTION_BLOCKS && blockTags(text, start, end) > MAX_SECTION_BLOCKS;
}

/**
 * The ranges one section of the stream reads as: itself when inside every bound, else pieces that each end just
 * before a block's opening tag, each at most `MAX_PIECE_MARKUP_BYTES` (so at most that much text) and
 * `MAX_PIECE_BLOCKS` block tags, unless one block alone is larger. `text` holds one code unit per stream byte.
 */
export function cutMobi6Ranges(text: string, start: number, end: number, utf8: boolean): [number, number][] {
  if (!passesSectionBounds(text, start, end, utf8)) return [[start, end]];
  const ranges: [number, number][] = [];
  let from = start;
  let blocks = 0;
  let cut = -1;
  let sinceCut = 0;
  BLOCK_TAG.lastIndex = start;
  for (let m = BLOCK_TAG.exec(text); m && m.index < end; m = BLOCK_TAG.exec(text)) {
    const at = m.index;
    if (at > from && PIECE_START.has(m[1]!.toLowerCase())) {
      if ((at - from > MAX_PIECE_MARKUP_BYTES || blocks > MAX_PIECE_BLOCKS) && cut > from) {
        ranges.push([from, cut]);
        from = cut;
        blocks = sinceCut;
      }
      cut = at;
      sinceCut = 0;
    }
    blocks++;
    sinceCut++;
  }
  if (end - from > MAX_PIECE_MARKUP_BYTES && cut > from) {
    ranges.push([from, cut]);
    from = cut;
  }
  ranges.push([from, end]);
  return ranges;
}
