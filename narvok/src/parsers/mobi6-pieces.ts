// A MOBI 6 section past a section bound cut into pieces at block tags. A file without page breaks is one section of
// the whole book; its pieces are ranges of the text stream like any section, so filepos links, anchors, search and
// positions work across them unchanged. Only a section past a bound is cut (measured on its bytes, the text outside
// its tags, its block tags and the line breaks a <pre> keeps), so every book that opened whole is sectioned as it
// always was, but for a <pre> of more lines than a section may lay out.
//
// The stream is read as the HTML parser reads it, tag by tag: a "<p" inside an attribute value ("alt=\"<div>\""),
// a comment or the text of a script or style is no tag, and a cut is made only between real tags outside every
// table and list, where a piece parsed alone shows what the whole would. A piece that is still too large (a list a
// converter never closed, a <pre> of a million lines, each of them a line to lay out) is cut inside what holds it
// open, the cut closing it and the next piece reopening it, so the list, table or text goes on in the next piece.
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

/** One container open at the point a scan has reached, with its opening tag as the stream has it. */
interface OpenContainer {
  name: string;
  tag: string;
  /** Items of an ordered list seen so far, so that a list reopened after a cut numbers on. */
  items: number;
}

const START_ATTRIBUTE = /\sstart\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i;

/** The tag that reopens a container after a cut. */
function reopening({ name, tag, items }: OpenContainer): string {
  // The parser drops one line break just after a <pre> tag: the piece's own first line break survives.
  if (name === "pre") return `${tag}\n`;
  if (name !== "ol" || items === 0) return tag;
  const rest = tag.slice(name.length + 1);
  const given = START_ATTRIBUTE.exec(rest);
  const first = Number.parseInt(given?.[1] ?? given?.[2] ?? given?.[3] ?? "1", 10);
  return `${tag.slice(0, name.length + 1)} start="${(Number.isFinite(first) ? first : 1) + items}"${rest.replace(START_ATTRIBUTE, "")}`;
}

/**
 * The lists, tables and preformatted blocks open at a scan's point, closed as the HTML parser closes them: an end
 * tag closes the innermost open element of its name and those inside it, unless a table stands between (a table's
 * cells are a scope of their own), and closes nothing when none is open.
 */
class OpenContainers {
  readonly open: OpenContainer[] = [];
  /** Lists and tables open, where a cut must close and reopen them. */
  wholes = 0;
  /** Preformatted blocks open: their line breaks are lines of their own. */
  kept = 0;
  private reopen: string | undefined;
  private close: string | undefined;

  enter(name: string, tag: string): void {
    this.open.push({ name, tag, items: 0 });
    if (name === "pre") this.kept++;
    else this.wholes++;
    this.reopen = this.close = undefined;
  }

  leave(name: string): void {
    let at = this.open.length - 1;
    while (at >= 0 && this.open[at]!.name !== name && this.open[at]!.name !== "table") at--;
    if (at < 0 || this.open[at]!.name !== name) return;
    for (const closed of this.open.splice(at)) {
      if (closed.name === "pre") this.kept--;
      else this.wholes--;
    }
    this.reopen = this.close = undefined;
  }

  /** Counts an item of the innermost container when it is an ordered list. */
  item(): void {
    const top = this.top;
    if (top?.name !== "ol") return;
    top.items++;
    this.reopen = undefined;
  }

  get top(): OpenContainer | undefined {
    return this.open[this.open.length - 1];
  }

  /** The tags that reopen every open container, outermost first. */
  get reopening(): string {
    return (this.reopen ??= this.open.map(reopening).join(""));
  }

  /** The end tags that close every open container, innermost first. */
  get closing(): string {
    return (this.close ??= this.open
      .map(({ name }) => `</${name}>`)
      .reverse()
      .join(""));
  }
}

/**
 * The containers a cut may close and reopen: a row or an item parsed without its table or list loses its place, so
 * a piece starts inside one only where the cut reopens it.
 */
const CONTAINERS = new Set(["table", "ul", "ol", "dl", "pre"]);
/** Where a list or table open at a cut may be cut: before an item of a list, before a row of a table. */
const LIST_ITEMS = new Set(["li", "dt", "dd"]);

const LF = 0x0a;
const CR = 0x0d;

/**
 * Visits the tags and the kept line breaks (line feeds, and carriage returns without one after them, inside a
 * <pre>) of a range with the containers open at each.
 */
function scanBlocks(
  text: string,
  start: number,
  end: number,
  onTag: (tag: Mobi6Tag, open: OpenContainers) => void,
  onLineBreak: (after: number, open: OpenContainers) => void,
): void {
  const open = new OpenContainers();
  scanMobi6Tags(
    text,
    start,
    end,
    (tag) => {
      onTag(tag, open);
      if (!CONTAINERS.has(tag.name)) {
        if (!tag.closing && tag.name === "li") open.item();
      } else if (tag.closing) open.leave(tag.name);
      else open.enter(tag.name, text.slice(tag.at, tag.end));
    },
    (from, to) => {
      if (open.kept === 0) return;
      for (let i = from; i < to; i++) {
        const code = text.charCodeAt(i);
        if (code === LF || (code === CR && text.charCodeAt(i + 1) !== LF)) onLineBreak(i + 1, open);
      }
    },
  );
}

/** Block tags and kept line breaks: each a line of its own to lay out, whatever its length. */
function blockCount(text: string, start: number, end: number): number {
  let count = 0;
  scanBlocks(
    text,
    start,
    end,
    (tag) => {
      if (!tag.closing && BLOCK_TAGS.has(tag.name)) count++;
    },
    () => count++,
  );
  return count;
}

/** Whether the range would be refused whole: past the markup, text or block bound. */
export function passesSectionBounds(text: string, start: number, end: number, utf8: boolean): boolean {
  if (end - start > MAX_SECTION_MARKUP_BYTES) return true;
  if (end - start > MAX_SECTION_TEXT_CHARS && textCharacters(text, start, end, utf8) > MAX_SECTION_TEXT_CHARS)
    return true;
  // A block takes a byte at the least (a kept line break), so a shorter range cannot pass the block bound.
  return end - start > MAX_SECTION_BLOCKS && blockCount(text, start, end) > MAX_SECTION_BLOCKS;
}

/**
 * One piece of a cut section: a range of the stream, with the tags that reopen the lists, tables and preformatted
 * blocks a cut left open before it and the end tags that close those still open at its end (one code unit a byte,
 * as the stream is read; empty where a piece starts and ends outside them).
 */
export interface Mobi6Piece {
  start: number;
  end: number;
  open: string;
  close: string;
}

/** Fills pieces in one pass over a range, each cut at the last place a cut may fall before it passed a bound. */
class PieceCutter {
  readonly pieces: Mobi6Piece[] = [];
  private from: number;
  private fromOpen = "";
  private blocks = 0;
  private cut = -1;
  private cutOpen = "";
  private cutClose = "";
  private sinceCut = 0;

  constructor(start: number) {
    this.from = start;
  }

  /** A place a cut may fall at `at`, just before what follows, with the containers open there. */
  candidate(at: number, open: OpenContainers): void {
    if (at <= this.from) return;
    if ((at - this.from > MAX_PIECE_MARKUP_BYTES || this.blocks > MAX_PIECE_BLOCKS) && this.cut > this.from) {
      this.pieces.push({ start: this.from, end: this.cut, open: this.fromOpen, close: this.cutClose });
      this.from = this.cut;
      this.fromOpen = this.cutOpen;
      this.blocks = this.sinceCut;
    }
    this.cut = at;
    this.cutOpen = open.reopening;
    this.cutClose = open.closing;
    this.sinceCut = 0;
  }

  block(): void {
    this.blocks++;
    this.sinceCut++;
  }

  finish(end: number): Mobi6Piece[] {
    if (end - this.from > MAX_PIECE_MARKUP_BYTES && this.cut > this.from) this.candidate(end, new OpenContainers());
    this.pieces.push({ start: this.from, end, open: this.fromOpen, close: "" });
    return this.pieces;
  }
}

/**
 * A range cut before block tags. Outside every list and table a cut falls before a block's opening tag; with
 * `inside`, also before an item of the innermost open list, a row of the innermost open table, and after a line
 * break or before a <br> of a preformatted block. Each cut closes what is open at it (a <pre> a block stands in,
 * too) and the next piece reopens it.
 */
function cutAtBlocks(text: string, start: number, end: number, inside: boolean): Mobi6Piece[] {
  const cutter = new PieceCutter(start);
  scanBlocks(
    text,
    start,
    end,
    ({ at, name, closing }, open) => {
      if (closing || !BLOCK_TAGS.has(name)) return;
      if (open.open.length === 0 || (!inside && open.wholes === 0)) {
        if (PIECE_START.has(name)) cutter.candidate(at, open);
      } else if (inside) {
        const top = open.top!.name;
        if (
          top === "table"
            ? name === "tr"
            : top === "pre"
              ? name === "br"
              : LIST_ITEMS.has(name) || PIECE_START.has(name)
        )
          cutter.candidate(at, open);
      }
      cutter.block();
    },
    (after, open) => {
      cutter.block();
      if (inside && open.top!.name === "pre") cutter.candidate(after, open);
    },
  );
  return cutter.finish(end);
}

/**
 * The pieces one section of the stream reads as: itself when inside every bound, else pieces that each end just
 * before a block's opening tag outside every table and list, each at most `MAX_PIECE_MARKUP_BYTES` (so at most that
 * much text) and `MAX_PIECE_BLOCKS` blocks (block tags and kept line breaks), unless one block alone is larger. A
 * piece still past a section bound (a list or table left open, a <pre> of a million lines) is cut again inside what
 * holds it open, so a converted book's unclosed list reads rather than being refused whole. `text` holds one code
 * unit per stream byte.
 */
export function cutMobi6Pieces(text: string, start: number, end: number, utf8: boolean): Mobi6Piece[] {
  if (!passesSectionBounds(text, start, end, utf8)) return [{ start, end, open: "", close: "" }];
  return cutAtBlocks(text, start, end, false).flatMap((piece) =>
    passesSectionBounds(text, piece.start, piece.end, utf8) ? cutAtBlocks(text, piece.start, piece.end, true) : [piece],
  );
}

/** The ranges of `cutMobi6Pieces`. */
export function cutMobi6Ranges(text: string, start: number, end: number, utf8: boolean): [number, number][] {
  return cutMobi6Pieces(text, start, end, utf8).map(({ start: from, end: to }) => [from, to]);
}
