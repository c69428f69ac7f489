// FictionBook bounds and pieces. The images (<binary> elements) are cut out of the document before the XML parse and
// kept as their base64 text, so the text and the images are measured and bounded apart, each refusal naming its own
// bound, and the XML parser never holds the pictures. A body element too large for one section (a long novel in one
// <section>, a body of 150,000 short paragraphs) is cut into pieces at element boundaries, each well inside the
// section bounds; text and blocks are counted on the converted markup, where the engine's blocks come from.
import { LimitExceededError } from "../core/errors";
import {
  MAX_FB2_IMAGE_BYTES,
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

const escapeText = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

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

/** A piece of section content: its markup and what it holds. */
export interface Fb2Piece extends Measure {
  xhtml: string;
}

export class Fb2Markup {
  constructor(private readonly adapter: DOMAdapter) {}

  private childNodes(node: DOMNodeLike): DOMNodeLike[] {
    return Array.from(this.adapter.getChildNodes?.(node) ?? []);
  }

  /** A converted node as the engine's section XHTML. */
  serialize(node: DOMNodeLike): string {
    if (node.nodeType === 3) return escapeText(node.textContent ?? "");
    if (node.nodeType !== 1) return "";
    return `${openTag(node)}${this.serializeChildren(node)}</${node.localName}>`;
  }

  serializeChildren(node: DOMNodeLike): string {
    let out = "";
    for (const child of this.childNodes(node)) out += this.serialize(child);
    return out;
  }

  private blocks(node: DOMNodeLike): number {
    let count = BLOCK_TAGS.has(node.localName ?? "") ? 1 : 0;
    for (const child of this.childNodes(node)) if (child.nodeType === 1) count += this.blocks(child);
    return count;
  }

  private measure(node: DOMNodeLike, xhtml: string): Measure {
    if (node.nodeType !== 1) return { markup: xhtml.length, text: xhtml.length, blocks: 0 };
    return {
      markup: markupLengthWithoutDataUrls(xhtml),
      text: (node.textContent ?? "").length,
      blocks: this.blocks(node),
    };
  }

  /**
   * The content of one body element as section pieces: one piece when it is inside the section bounds (the book as
   * it always read), else pieces cut at child boundaries, a child too large for a piece cut in turn inside its own
   * tag (its id kept on the first piece only). A leaf that no cut can bound stays one piece, which its section's
   * bounds refuse.
   */
  pieces(element: DOMNodeLike): Fb2Piece[] {
    const content = this.serializeChildren(element);
    const whole = { ...this.measure(element, content), xhtml: content };
    if (fits(whole, MAX_SECTION_MARKUP_BYTES, MAX_SECTION_TEXT_CHARS, MAX_SECTION_BLOCKS)) return [whole];
    return this.cut(element);
  }

  private cut(element: DOMNodeLike): Fb2Piece[] {
    const out: Fb2Piece[] = [];
    let current: Fb2Piece = { xhtml: "", markup: 0, text: 0, blocks: 0 };
    const flush = () => {
      if (current.xhtml) out.push(current);
      current = { xhtml: "", markup: 0, text: 0, blocks: 0 };
    };
    for (const child of this.childNodes(element)) {
      const xhtml = this.serialize(child);
      if (!xhtml) continue;
      const m = this.measure(child, xhtml);
      if (fits(m, MAX_PIECE_MARKUP_BYTES, MAX_PIECE_TEXT_CHARS, MAX_PIECE_BLOCKS)) {
        const joined = {
          markup: current.markup + m.markup,
          text: current.text + m.text,
          blocks: current.blocks + m.blocks,
        };
        if (!fits(joined, MAX_PIECE_MARKUP_BYTES, MAX_PIECE_TEXT_CHARS, MAX_PIECE_BLOCKS)) flush();
        current = {
          xhtml: current.xhtml + xhtml,
          markup: current.markup + m.markup,
          text: current.text + m.text,
          blocks: current.blocks + m.blocks,
        };
        continue;
      }
      flush();
      const inner = child.nodeType === 1 ? this.cut(child) : [];
      if (inner.length === 0) {
        out.push({ ...m, xhtml });
        continue;
      }
      inner.forEach((piece, i) => {
        const open = openTag(child, i === 0);
        const close = `</${child.localName}>`;
        out.push({
          ...piece,
          xhtml: open + piece.xhtml + close,
          markup: piece.markup + open.length + close.length,
          blocks: piece.blocks + 1,
        });
      });
    }
    flush();
    return out;
  }
}

const ID_ATTRIBUTE = /\sid="([^"]*)"/g;

/** The element ids of a piece's markup, as written by `serialize`. */
export function idsOf(xhtml: string): string[] {
  return Array.from(xhtml.matchAll(ID_ATTRIBUTE), (m) =>
    m[1]!
      .replace(/&quot;/g, '"')
      .replace(/&lt;/g, "<")
      .replace(/&gt;/g, ">")
      .replace(/&amp;/g, "&"),
  );
}
