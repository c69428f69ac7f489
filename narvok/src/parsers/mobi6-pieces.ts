// A MOBI 6 section past a section bound cut into pieces at block tags. A file without page breaks is one section of
// the whole book; its pieces are ranges of the text stream like any section, so filepos links, anchors, search and
// positions work across them unchanged. Only a section past a bound is cut (measured on its bytes, the text outside
// its tags and its block tags), so every book that opened whole is sectioned as it always was.
//
// The stream is read as the HTML parser reads it, tag by tag: a "<p" inside an attribute value ("alt=\"<div>\""),
// a comment or the text of a script or style is no tag, and a cut is made only between real tags outside every
// table and list, where a piece parsed alone shows what the whole would.
import {
  MAX_PIECE_BLOCKS,
  MAX_PIECE_MARKUP_BYTES,
  MAX_SECTION_BLOCKS,
  MAX_SECTION_MARKUP_BYTES,
  MAX_SECTION_TEXT_CHARS,
} from "../core/limits";

/** Tags that make a block; the first group starts one a piece may begin with (never inside a list or a table). */
const BLOCK_TAGS = new Set(["p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "hr", "table"]);
["ul", "ol", "dl", "center", "li", "tr", "br", "img", "dt", "dd"].forEach((tag) => BLOCK_TAGS.add(tag));
const PIECE_START = new Set(["p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "hr", "table"]);
PIECE_START.add("ul").add("ol").add("dl").add("center");
/** Containers a piece never begins inside: a row or an item parsed without its table or list loses its place. */
const KEEP_WHOLE = new Set(["table", "ul", "ol", "dl"]);
/** Elements whose content is text to the HTML parser, never tags. */
const RAW_TEXT = new Set(["script", "style", "textarea", "title", "xmp"]);

const rawTextClosers = new Map<string, RegExp>();
const rawTextClose = (name: string): RegExp => {
  let closer = rawTextClosers.get(name);
  if (!closer) rawTextClosers.set(name, (closer = new RegExp(`</${name}[\\s/>]`, "gi")));
  return closer;
};

/** One tag of the stream: where its "<" stands, just past its ">", its lower-cased name. */
export interface Mobi6Tag {
  at: number;
  end: number;
  name: string;
  closing: boolean;
}

const GT = 0x3e;
const isSpace = (code: number) => code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0c || code === 0x0d;
const isLetter = (code: number) => (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a);

/** Just past the ">" that ends the tag whose name ends at `from`, quoted attribute values skipped. */
function tagEnd(text: string, from: number, end: number): number {
  for (let i = from; i < end; i++) {
    const code = text.charCodeAt(i);
    if (code === GT) return i + 1;
    if (code !== 0x3d) continue;
    let j = i + 1;
    while (j < end && isSpace(text.charCodeAt(j))) j++;
    const quote = text[j];
    if (quote !== '"' && quote !== "'") continue;
    const close = text.indexOf(quote, j + 1);
    if (close < 0 || close >= end) return end;
    i = close;
  }
  return end;
}

/** Just past `close` from `from`, or `end` when it never comes. */
function past(text: string, from: number, end: number, close: string): number {
  const at = text.indexOf(close, from);
  return at < 0 || at + close.length > end ? end : at + close.length;
}

/**
 * Visits the tags of `text` from `start` to `end` in order, as the HTML parser finds them: comments, declarations
 * and the content of raw-text elements are skipped, and attribute values never end a tag or open one. `onText` gets
 * each stretch of text between them.
 */
export function scanMobi6Tags(
  text: string,
  start: number,
  end: number,
  onTag: (tag: Mobi6Tag) => void,
  onText?: (from: number, to: number) => void,
): void {
  let i = start;
  while (i < end) {
    let lt = text.indexOf("<", i);
    if (lt < 0 || lt >= end) lt = end;
    if (lt > i) onText?.(i, lt);
    if (lt >= end) return;
    const next = text.charCodeAt(lt + 1);
    if (text.startsWith("<!--", lt)) {
      i = past(text, lt + 4, end, "-->");
      continue;
    }
    if (next === 0x21 || next === 0x3f) {
      i = past(text, lt + 2, end, ">");
      continue;
    }
    const closing = next === 0x2f;
    const nameStart = lt + (closing ? 2 : 1);
    if (!isLetter(text.charCodeAt(nameStart))) {
      onText?.(lt, lt + 1);
      i = lt + 1;
      continue;
    }
    let nameEnd = nameStart + 1;
    for (; nameEnd < end; nameEnd++) {
      const code = text.charCodeAt(nameEnd);
      if (isSpace(code) || code === GT || code === 0x2f) break;
    }
    const name = text.slice(nameStart, nameEnd).toLowerCase();
    const tag = { at: lt, end: tagEnd(text, nameEnd, end), name, closing };
    onTag(tag);
    i = tag.end;
    if (!closing && RAW_TEXT.has(name)) {
      const closer = rawTextClose(name);
      closer.lastIndex = i;
      const close = closer.exec(text);
      const stop = close && close.index < end ? close.index : end;
      if (stop > i) onText?.(i, stop);
      i = stop;
    }
  }
}

/** Text characters outside tags in `text` (one code unit a byte) from `start` to `end`: a UTF-8 character once. */
function textCharacters(text: string, start: number, end: number, utf8: boolean): number {
  let count = 0;
  scanMobi6Tags(
    text,
    start,
    end,
    () => {},
    (from, to) => {
      if (!utf8) count += to - from;
      else for (let i = from; i < to; i++) if ((text.charCodeAt(i) & 0xc0) !== 0x80) count++;
    },
  );
  return count;
}

function blockTags(text: string, start: number, end: number): number {
  let count = 0;
  scanMobi6Tags(text, start, end, (tag) => {
    if (!tag.closing && BLOCK_TAGS.has(tag.name)) count++;
  });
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
 * before a block's opening tag outside every table and list, each at most `MAX_PIECE_MARKUP_BYTES` (so at most that
 * much text) and `MAX_PIECE_BLOCKS` block tags, unless one block alone is larger. `text` holds one code unit per
 * stream byte.
 */
export function cutMobi6Ranges(text: string, start: number, end: number, utf8: boolean): [number, number][] {
  if (!passesSectionBounds(text, start, end, utf8)) return [[start, end]];
  const ranges: [number, number][] = [];
  let from = start;
  let blocks = 0;
  let cut = -1;
  let sinceCut = 0;
  let inside = 0;
  scanMobi6Tags(text, start, end, ({ at, name, closing }) => {
    if (closing) {
      if (KEEP_WHOLE.has(name) && inside > 0) inside--;
      return;
    }
    if (!BLOCK_TAGS.has(name)) return;
    if (at > from && inside === 0 && PIECE_START.has(name)) {
      if ((at - from > MAX_PIECE_MARKUP_BYTES || blocks > MAX_PIECE_BLOCKS) && cut > from) {
        ranges.push([from, cut]);
        from = cut;
        blocks = sinceCut;
      }
      cut = at;
      sinceCut = 0;
    }
    if (KEEP_WHOLE.has(name)) inside++;
    blocks++;
    sinceCut++;
  });
  if (end - from > MAX_PIECE_MARKUP_BYTES && cut > from) {
    ranges.push([from, cut]);
    from = cut;
  }
  ranges.push([from, end]);
  return ranges;
}
