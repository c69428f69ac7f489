// FictionBook bounds and pieces. The images (<binary> elements) are cut out of the document before the XML parse and
// kept as their base64 text, so the text and the images are measured and bounded apart, each refusal naming its own
// bound, and the XML parser never holds the pictures. A body element too large for one section (a long novel in one
// <section>, a body of 150,000 short paragraphs) is cut into pieces at element boundaries, each well inside the
// section bounds; text and blocks are counted on the converted markup, where the engine's blocks come from.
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
  markupLengthWithoutDataUrls,
} from "../core/limits";
import type { DOMAdapter, DOMNodeLike } from "../core/model";
import { escapeText } from "../core/text-utils";
import { escapeAttributeValue, type TakenBinary as Fb2Binary } from "./fb2-convert";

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

function openTag(element: DOMNodeLike, withId = true): string {
  let open = `<${element.localName}`;
  for (const a of Array.from(element.attributes ?? [])) {
    if (!withId && a.localName === "id") continue;
    open += ` ${a.localName}="${escapeAttributeValue(a.value)}"`;
  }
  return `${open}>`;
}

/** The elements whose converted markup the engine makes a block of (counted generously: the count only bounds). */
const BLOCK_TAGS = new Set([
  ...["p", "h1", "h2", "h3", "h4", "h5", "h6", "div", "blockquote", "br", "img", "table", "tr", "li", "pre", "hr"],
  ...["header", "aside", "section"],
]);

interface Measure {
  /** Markup length without inline image payloads, in UTF-16 code units. */
  markup: number;
  text: number;
  blocks: number;
}

const fits = (m: Measure, markup: number, text: number, blocks: number) =>
  m.markup <= markup && m.text <= text && m.blocks <= blocks;
const fitsPiece = (m: Measure) => fits(m, MAX_PIECE_MARKUP_BYTES, MAX_PIECE_TEXT_CHARS, MAX_PIECE_BLOCKS);

/** A piece of section content: its markup and what it holds. */
export interface Fb2Piece extends Measure {
  xhtml: string;
}

/**
 * A converted node with what its markup holds, measured once from its children up: cutting then decides on the
 * measures alone and writes each node's markup once, so the work is linear in the book whatever its depth.
 */
interface MeasuredNode extends Measure {
  /** The text of a text node; undefined for an element. */
  raw?: string;
  element?: DOMNodeLike;
  open?: string;
  close?: string;
  children: MeasuredNode[];
}

/** The escaped length of a text: what `escapeText` makes of it, counted without making it. */
function escapedLength(text: string): number {
  let length = text.length;
  for (let at = text.indexOf("&"); at >= 0; at = text.indexOf("&", at + 1)) length += 4;
  for (let at = text.indexOf("<"); at >= 0; at = text.indexOf("<", at + 1)) length += 3;
  for (let at = text.indexOf(">"); at >= 0; at = text.indexOf(">", at + 1)) length += 3;
  return length;
}

function writeNode(node: MeasuredNode, into: string[]): void {
  if (node.element === undefined) {
    into.push(escapeText(node.raw ?? ""));
    return;
  }
  into.push(node.open!);
  for (const child of node.children) writeNode(child, into);
  into.push(node.close!);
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

export class Fb2Markup {
  constructor(private readonly adapter: DOMAdapter) {}

  private childNodes(node: DOMNodeLike): DOMNodeLike[] {
    return Array.from(this.adapter.getChildNodes?.(node) ?? []);
  }

  private measured(node: DOMNodeLike): MeasuredNode | undefined {
    if (node.nodeType === 3) {
      const text = node.textContent ?? "";
      return { raw: text, text: text.length, markup: escapedLength(text), blocks: 0, children: [] };
    }
    if (node.nodeType !== 1) return undefined;
    const open = openTag(node);
    const close = `</${node.localName}>`;
    const m: MeasuredNode = {
      element: node,
      open,
      close,
      markup: markupLengthWithoutDataUrls(open) + close.length,
      text: 0,
      blocks: BLOCK_TAGS.has(node.localName ?? "") ? 1 : 0,
      children: this.measuredChildren(node),
    };
    for (const child of m.children) {
      m.markup += child.markup;
      m.text += child.text;
      m.blocks += child.blocks;
    }
    return m;
  }

  private measuredChildren(node: DOMNodeLike): MeasuredNode[] {
    const children: MeasuredNode[] = [];
    for (const child of this.childNodes(node)) {
      const m = this.measured(child);
      if (m) children.push(m);
    }
    return children;
  }

  /**
   * The content of one body element as section pieces: one piece when it is inside the section bounds (the book as
   * it always read), else pieces cut at element boundaries: a child too large for a piece is entered, and a piece
   * that fills up inside it closes its open tags and the next reopens them (the ids on the first opening only). A
   * leaf that no cut can bound stays one piece, which its section's bounds refuse.
   */
  pieces(element: DOMNodeLike): Fb2Piece[] {
    const children = this.measuredChildren(element);
    const whole: Measure = { markup: 0, text: 0, blocks: 0 };
    for (const child of children) {
      whole.markup += child.markup;
      whole.text += child.text;
      whole.blocks += child.blocks;
    }
    if (fits(whole, MAX_SECTION_MARKUP_BYTES, MAX_SECTION_TEXT_CHARS, MAX_SECTION_BLOCKS)) {
      const parts: string[] = [];
      for (const child of children) writeNode(child, parts);
      return [{ ...whole, xhtml: parts.join("") }];
    }
    return new Fb2Cutter().cut(children);
  }
}

/** One pass over the measured children of a section: pieces filled in document order, each within the piece bounds. */
class Fb2Cutter {
  private readonly out: Fb2Piece[] = [];
  /** The elements entered and still open, outermost first, with whether each one's id was written yet. */
  private readonly open: { node: MeasuredNode; idWritten: boolean }[] = [];
  private piece = new PieceWriter();

  cut(children: MeasuredNode[]): Fb2Piece[] {
    this.walk(children);
    this.flush(false);
    return this.out;
  }

  private walk(children: MeasuredNode[]): void {
    for (const child of children) {
      if (fitsPiece(child)) {
        if (!fitsPiece(sum(this.piece.measure, child))) this.flush();
        this.append(child);
      } else if (child.element === undefined || child.children.length === 0) {
        // A leaf no cut can bound: a piece of its own.
        if (this.piece.content) this.flush();
        this.append(child);
        this.flush();
      } else {
        this.enter(child);
        this.walk(child.children);
        this.leave();
      }
    }
  }

  private append(node: MeasuredNode): void {
    const parts: string[] = [];
    writeNode(node, parts);
    this.piece.add(parts.join(""), node);
  }

  /** Opens an element in the piece; its closing tag is counted at once, as the piece must end with it. */
  private enter(node: MeasuredNode): void {
    const entry = { node, idWritten: false };
    this.open.push(entry);
    this.piece.add(this.opening(entry), this.tagMeasure(node), false);
  }

  private leave(): void {
    const { piece } = this;
    const { node } = this.open.pop()!;
    if (piece.content) {
      piece.parts.push(node.close!);
      return;
    }
    // Reopened after a cut and left with nothing in it: the piece does without it.
    piece.parts.pop();
    const m = this.tagMeasure(node);
    piece.measure.markup -= m.markup;
    piece.measure.blocks -= m.blocks;
  }

  private opening(entry: { node: MeasuredNode; idWritten: boolean }): string {
    const tag = entry.idWritten ? openTag(entry.node.element!, false) : entry.node.open!;
    entry.idWritten = true;
    return tag;
  }

  private tagMeasure(node: MeasuredNode): Measure {
    return { markup: node.open!.length + node.close!.length, text: 0, blocks: 1 };
  }

  /** Ends the piece (closing the open elements) when it holds anything, and starts the next inside them. */
  private flush(reopen = true): void {
    const { piece } = this;
    if (piece.content) {
      for (let i = this.open.length - 1; i >= 0; i--) piece.parts.push(this.open[i]!.node.close!);
      this.out.push({ ...piece.measure, xhtml: piece.parts.join("") });
    }
    if (!reopen || !piece.content) return;
    this.piece = new PieceWriter();
    for (const entry of this.open) this.piece.add(this.opening(entry), this.tagMeasure(entry.node), false);
  }
}

const sum = (a: Measure, b: Measure): Measure => ({
  markup: a.markup + b.markup,
  text: a.text + b.text,
  blocks: a.blocks + b.blocks,
});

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
