// FictionBook bounds and pieces. The images (<binary> elements) are cut out of the document before the XML parse and
// kept as their base64 text, so the text and the images are measured and bounded apart, each refusal naming its own
// bound, and the XML parser never holds the pictures. A body element too large for one section (a long novel in one
// <section>) or of more blocks than a piece holds (a body of 150,000 short paragraphs) is cut into pieces at element
// boundaries, each well inside the section bounds, so the page reads and lays out a neighbourhood of the screen at a
// time; text and blocks are counted on the converted markup, where the engine's blocks come from.
import { LimitExceededError } from "../core/errors";
import {
  MAX_FB2_IMAGE_BYTES,
  MAX_FB2_NESTING,
  MAX_FB2_TEXT_CHARS,
  MAX_PIECE_BLOCKS,
  MAX_PIECE_MARKUP_BYTES,
  MAX_PIECE_TEXT_CHARS,
  MAX_SECTION_BLOCKS,
  MAX_SECTION_MARKUP_BYTES,
  MAX_SECTION_TEXT_CHARS,
} from "../core/limits";
import type { TakenBinary as Fb2Binary } from "./fb2-convert";
import { xhtmlOf, type Measure, type XhtmlNode } from "./fb2-xhtml";

// The opening tag alone is matched by pattern; the rest is found with indexOf, so a hostile document of unclosed
// tags costs one pass, not one pass for each of them.
const BINARY_OPEN = /<((?:[A-Za-z_][\w.-]*:)?binary)\b/g;

function attributeText(attributes: string, name: string): string | undefined {
  const value = new RegExp(`(?:^|\\s)${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)')`).exec(attributes);
  if (!value) return undefined;
  return (value[1] ?? value[2] ?? "")
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&amp;/g, "&");
}

export const fb2TextTooLarge = () => new LimitExceededError("FB2 text is larger than the engine reads", "fb2-text");
export const fb2ImagesTooLarge = () =>
  new LimitExceededError("FB2 images are larger than the engine reads", "fb2-images");

/**
 * The document without its images, and the images by id. The images' base64 text and the rest of the document are
 * bounded apart (`MAX_FB2_IMAGE_BYTES`, `MAX_FB2_TEXT_CHARS`), so an illustrated book is not refused for its
 * pictures and a refusal says which of the two was too large.
 */
export function takeBinaries(text: string): { text: string; binaries: Map<string, Fb2Binary> } {
  const binaries = new Map<string, Fb2Binary>();
  const kept: string[] = [];
  let last = 0;
  let imageBytes = 0;
  for (;;) {
    BINARY_OPEN.lastIndex = last;
    const open = BINARY_OPEN.exec(text);
    if (!open) break;
    const tagEnd = text.indexOf(">", open.index);
    if (tagEnd < 0) break;
    const attributes = text.slice(open.index + open[0].length, tagEnd);
    let data = "";
    let end = tagEnd + 1;
    if (!attributes.endsWith("/")) {
      const close = text.indexOf(`</${open[1]}`, tagEnd);
      const closeEnd = close < 0 ? -1 : text.indexOf(">", close);
      // An image left open leaves the rest of the document to the XML parser, which refuses it.
      if (closeEnd < 0) break;
      data = text.slice(tagEnd + 1, close);
      end = closeEnd + 1;
    }
    kept.push(text.slice(last, open.index));
    last = end;
    imageBytes += data.length;
    if (imageBytes > MAX_FB2_IMAGE_BYTES) throw fb2ImagesTooLarge();
    const id = attributeText(attributes, "id");
    if (id) binaries.set(id, { contentType: attributeText(attributes, "content-type") ?? "", data });
  }
  kept.push(text.slice(last));
  const rest = kept.join("");
  if (rest.length > MAX_FB2_TEXT_CHARS) throw fb2TextTooLarge();
  return { text: rest, binaries };
}

export const fb2NestedTooDeep = () =>
  new LimitExceededError("FB2 elements nest deeper than the engine reads", "fb2-nesting");

/** Just past `close` from `from`; the text's length when it never comes. */
function past(text: string, from: number, close: string): number {
  const at = text.indexOf(close, from);
  return at < 0 ? text.length : at + close.length;
}

/**
 * Refuses a document whose elements nest deeper than `MAX_FB2_NESTING`, counted on its text in one pass before
 * anything parses it: the platform's XML parser gives up far deeper with a message of its own, and every step after
 * it (conversion, cutting, block extraction) walks the tree by recursion.
 */
export function checkFb2Nesting(text: string): void {
  let depth = 0;
  let i = text.indexOf("<");
  while (i >= 0) {
    const next = text.charCodeAt(i + 1);
    if (text.startsWith("<!--", i)) i = past(text, i + 4, "-->");
    else if (text.startsWith("<![CDATA[", i)) i = past(text, i + 9, "]]>");
    else if (next === 0x3f) i = past(text, i + 2, "?>");
    else if (next === 0x21) i = past(text, i + 2, ">");
    else if (next === 0x2f) {
      depth = Math.max(0, depth - 1);
      i = past(text, i + 2, ">");
    } else {
      // An opening tag: attribute values are quoted, and may hold ">".
      let j = i + 1;
      for (; j < text.length; j++) {
        const code = text.charCodeAt(j);
        if (code === 0x3e) break;
        if (code === 0x22 || code === 0x27) {
          const close = text.indexOf(text[j]!, j + 1);
          j = close < 0 ? text.length : close;
        }
      }
      if (text.charCodeAt(j - 1) !== 0x2f && ++depth > MAX_FB2_NESTING) throw fb2NestedTooDeep();
      i = j + 1;
    }
    i = text.indexOf("<", i);
  }
}

const fits = (m: Measure, markup: number, text: number, blocks: number) =>
  m.markup <= markup && m.text <= text && m.blocks <= blocks;
const fitsPiece = (m: Measure) => fits(m, MAX_PIECE_MARKUP_BYTES, MAX_PIECE_TEXT_CHARS, MAX_PIECE_BLOCKS);

const sum = (a: Measure, b: Measure): Measure => ({
  markup: a.markup + b.markup,
  text: a.text + b.text,
  blocks: a.blocks + b.blocks,
});

/** A piece of section content: its markup and what it holds. */
export interface Fb2Piece extends Measure {
  xhtml: string;
}

/**
 * The content of one section as pieces: one piece when it is inside the section bounds and holds no more blocks
 * than a piece, else pieces cut at element boundaries: a child too large for a piece is entered, and a piece that fills up
 * inside it closes its open tags and the next reopens them (the ids on the first opening only). A leaf that no cut
 * can bound stays one piece, which its section's bounds refuse. Each node is written once, whatever its depth.
 */
export function cutFb2Pieces(children: readonly XhtmlNode[]): Fb2Piece[] {
  const whole = children.reduce<Measure>(sum, { markup: 0, text: 0, blocks: 0 });
  if (fits(whole, MAX_SECTION_MARKUP_BYTES, MAX_SECTION_TEXT_CHARS, Math.min(MAX_SECTION_BLOCKS, MAX_PIECE_BLOCKS))) {
    return [{ ...whole, xhtml: xhtmlOf(children) }];
  }
  return new Fb2Cutter().cut(children);
}

/** Collects a piece's markup; `content` says whether it holds anything besides the tags it was opened inside. */
class PieceWriter {
  parts: string[] = [];
  measure: Measure = { markup: 0, text: 0, blocks: 0 };
  content = false;

  add(part: string, m: Measure, content = true): void {
    this.parts.push(part);
    this.measure.markup += m.markup;
    this.measure.text += m.text;
    this.measure.blocks += m.blocks;
    this.content ||= content;
  }
}

const tagMeasure = (node: XhtmlNode): Measure => ({
  markup: node.open!.length + node.close!.length,
  text: 0,
  blocks: 1,
});

/** One pass over a section's nodes: pieces filled in document order, each within the piece bounds. */
class Fb2Cutter {
  private readonly out: Fb2Piece[] = [];
  /** The elements entered and still open, outermost first. */
  private readonly open: XhtmlNode[] = [];
  private piece = new PieceWriter();

  cut(children: readonly XhtmlNode[]): Fb2Piece[] {
    this.walk(children);
    this.flush(false);
    return this.out;
  }

  private walk(children: readonly XhtmlNode[]): void {
    for (const child of children) {
      if (fitsPiece(child)) {
        if (!fitsPiece(sum(this.piece.measure, child))) this.flush();
        this.piece.add(xhtmlOf([child]), child);
      } else if (child.tag === undefined || child.children.length === 0) {
        // A leaf no cut can bound: a piece of its own.
        if (this.piece.content) this.flush();
        this.piece.add(xhtmlOf([child]), child);
        this.flush();
      } else {
        // Entered: its closing tag is counted at once, as the piece must end with it.
        this.open.push(child);
        this.piece.add(child.open!, tagMeasure(child), false);
        this.walk(child.children);
        this.leave();
      }
    }
  }

  private leave(): void {
    const { piece } = this;
    const node = this.open.pop()!;
    if (piece.content) {
      piece.parts.push(node.close!);
      return;
    }
    // Reopened after a cut and left with nothing in it: the piece does without it.
    piece.parts.pop();
    const m = tagMeasure(node);
    piece.measure.markup -= m.markup;
    piece.measure.blocks -= m.blocks;
  }

  /** Ends the piece (closing the open elements) when it holds anything, and starts the next inside them. */
  private flush(reopen = true): void {
    const { piece } = this;
    if (!piece.content) return;
    for (let i = this.open.length - 1; i >= 0; i--) piece.parts.push(this.open[i]!.close!);
    this.out.push({ ...piece.measure, xhtml: piece.parts.join("") });
    if (!reopen) return;
    this.piece = new PieceWriter();
    for (const node of this.open) this.piece.add(node.openWithoutId!, tagMeasure(node), false);
  }
}

const ID_ATTRIBUTE = /\sid="([^"]*)"/g;

/** The element ids of a piece's markup, as the cutter writes it. */
export function idsOf(xhtml: string): string[] {
  return Array.from(xhtml.matchAll(ID_ATTRIBUTE), (m) =>
    m[1]!
      .replace(/&quot;/g, '"')
      .replace(/&lt;/g, "<")
      .replace(/&gt;/g, ">")
      .replace(/&amp;/g, "&"),
  );
}
