// The converted XHTML of a FictionBook body as a tree of its own, each node with what its markup holds: the
// converter builds it, the cutter decides on its measures alone and writes each node once. The markup written is
// what parsing the converter's text as XHTML and serialising it would give (attributes by local name, text and
// values escaped, every element closed by its own tag), without a second document of the whole book.
import { markupLengthWithoutDataUrls } from "../core/limits";
import { escapeAttribute, escapeText } from "../core/text-utils";

export interface Measure {
  /** Markup length without inline image payloads, in UTF-16 code units. */
  markup: number;
  text: number;
  blocks: number;
}

export interface XhtmlNode extends Measure {
  /** The text of a text node; undefined for an element. */
  raw?: string;
  /** The text node's text as its markup writes it (the same string as `raw` when nothing needed escaping). */
  escaped?: string;
  tag?: string;
  id?: string;
  /** The opening tag with every attribute, and without the id (for an element reopened after a cut). */
  open?: string;
  openWithoutId?: string;
  close?: string;
  children: XhtmlNode[];
}

/** The elements whose converted markup the engine makes a block of (counted generously: the count only bounds). */
const BLOCK_TAGS = new Set([
  ...["p", "h1", "h2", "h3", "h4", "h5", "h6", "div", "blockquote", "br", "img", "table", "tr", "li", "pre", "hr"],
  ...["header", "aside", "section"],
]);

export { escapeAttribute as escapeAttributeValue };

// Escaped once, as it is measured: the text is written out once more for its section, and its escape is the same.
export function xhtmlText(text: string): XhtmlNode {
  const escaped = escapeText(text);
  return { raw: text, escaped, text: text.length, markup: escaped.length, blocks: 0, children: [] };
}

/** An element; `attributes` in order as [local name, value], the id among them where it has one. */
export function xhtmlElement(tag: string, attributes: [string, string][], children: XhtmlNode[]): XhtmlNode {
  let open = `<${tag}`;
  let openWithoutId = open;
  let id: string | undefined;
  for (const [name, value] of attributes) {
    const written = ` ${name}="${escapeAttribute(value)}"`;
    open += written;
    if (name === "id") id = value;
    else openWithoutId += written;
  }
  open += ">";
  openWithoutId += ">";
  const close = `</${tag}>`;
  const node: XhtmlNode = {
    tag,
    open,
    openWithoutId,
    close,
    markup: markupLengthWithoutDataUrls(open) + close.length,
    text: 0,
    blocks: BLOCK_TAGS.has(tag) ? 1 : 0,
    children: children.filter((child) => child.tag !== undefined || child.raw !== ""),
  };
  if (id !== undefined) node.id = id;
  for (const child of node.children) {
    node.markup += child.markup;
    node.text += child.text;
    node.blocks += child.blocks;
  }
  return node;
}

export function writeXhtml(nodes: readonly XhtmlNode[], into: string[] = []): string[] {
  for (const node of nodes) {
    if (node.tag === undefined) {
      into.push(node.escaped ?? escapeText(node.raw ?? ""));
      continue;
    }
    into.push(node.open!);
    writeXhtml(node.children, into);
    into.push(node.close!);
  }
  return into;
}

export const xhtmlOf = (nodes: readonly XhtmlNode[]): string => writeXhtml(nodes).join("");

/** The text of a node's descendants in order. */
export function xhtmlTextOf(node: XhtmlNode, into: string[] = []): string[] {
  if (node.tag === undefined) into.push(node.raw ?? "");
  else for (const child of node.children) xhtmlTextOf(child, into);
  return into;
}

/** The first element named `tag` at or below the nodes, in document order. */
export function firstXhtmlElement(nodes: readonly XhtmlNode[], tag: string): XhtmlNode | undefined {
  for (const node of nodes) {
    if (node.tag === undefined) continue;
    if (node.tag === tag) return node;
    const found = firstXhtmlElement(node.children, tag);
    if (found) return found;
  }
  return undefined;
}

/** Every element id at or below the nodes. */
export function xhtmlIds(nodes: readonly XhtmlNode[], into: string[] = []): string[] {
  for (const node of nodes) {
    if (node.id !== undefined) into.push(node.id);
    xhtmlIds(node.children, into);
  }
  return into;
}
