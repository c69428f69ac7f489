// FictionBook 2 to XHTML: the fixed element mapping of each context (body, section, title, poem, table, row,
// inline). Every converted element keeps the FB2 element's id and gets its FB2 name as class, so styles and
// links can still tell the original elements apart. Images become data URLs from the book's binaries. The result is
// a tree of XHTML nodes (fb2-xhtml.ts) that the parser cuts into sections; its text is that tree written out.
import type { DOMAdapter, DOMNodeLike } from "../core/model";
import { sniffImageSize } from "../core/image-size";
import { dataUrlOf, isDataUrl, lenientBase64 } from "../core/data-url";
import { boundDataUrl, boundPicture, REFUSED_PICTURE_SIZE, refusedPictureUrl } from "../core/picture-bounds";
import { escapeText } from "../core/text-utils";
import { escapeAttributeValue, xhtmlElement, xhtmlOf, xhtmlText, type XhtmlNode } from "./fb2-xhtml";

export const XLINK_NS = "http://www.w3.org/1999/xlink";

type Special = "image" | "anchor";
interface Mapping {
  tag: string;
  /** "same" maps children with the table in force; undefined converts no child elements. */
  children?: TableName | "same";
  copy?: readonly string[];
}
type TableName = "inline" | "section" | "title" | "poem" | "table" | "row" | "body";
type Table = Record<string, Mapping | Special>;

const TABLES: Record<TableName, Table> = {
  inline: {
    strong: { tag: "strong", children: "same" },
    emphasis: { tag: "em", children: "same" },
    style: { tag: "span", children: "same" },
    strikethrough: { tag: "s", children: "same" },
    sub: { tag: "sub", children: "same" },
    sup: { tag: "sup", children: "same" },
    code: { tag: "code", children: "same" },
    a: "anchor",
    image: "image",
  },
  section: {
    title: { tag: "header", children: "title" },
    epigraph: { tag: "blockquote", children: "same" },
    image: "image",
    // The section table gives annotations no children of their own; carrying their paragraphs over keeps a
    // chapter's annotation readable instead of an empty box.
    annotation: { tag: "aside", children: "same" },
    section: { tag: "section", children: "same" },
    p: { tag: "p", children: "inline" },
    poem: { tag: "blockquote", children: "poem" },
    subtitle: { tag: "h2", children: "inline" },
    cite: { tag: "blockquote", children: "same" },
    "empty-line": { tag: "br" },
    table: { tag: "table", children: "table" },
    "text-author": { tag: "p", children: "inline" },
  },
  title: {
    p: { tag: "h1", children: "inline" },
    "empty-line": { tag: "br" },
  },
  poem: {
    epigraph: { tag: "blockquote", children: "section" },
    subtitle: { tag: "h2", children: "inline" },
    "text-author": { tag: "p", children: "inline" },
    date: { tag: "p", children: "inline" },
    stanza: { tag: "div", children: "same" },
    v: { tag: "div", children: "inline" },
  },
  table: {
    tr: { tag: "tr", children: "row", copy: ["align"] },
  },
  row: {
    th: { tag: "th", children: "inline", copy: ["colspan", "rowspan", "align", "valign"] },
    td: { tag: "td", children: "inline", copy: ["colspan", "rowspan", "align", "valign"] },
  },
  body: {
    image: "image",
    title: { tag: "section", children: "title" },
    epigraph: { tag: "section", children: "section" },
    section: { tag: "section", children: "section" },
  },
};

export { escapeAttributeValue };

interface NamespacedAttribute {
  localName: string;
  namespaceURI?: string | null;
  value: string;
}

export function attributeOf(node: DOMNodeLike, localName: string, namespace?: string): string | undefined {
  // Asked by name, an element answers without making a node of every attribute it has.
  const byName = (node as { getAttributeNS?: (ns: string | null, name: string) => string | null }).getAttributeNS;
  if (typeof byName === "function") return byName.call(node, namespace ?? null, localName) ?? undefined;
  for (const attribute of Array.from((node.attributes ?? []) as ArrayLike<NamespacedAttribute>)) {
    if (attribute.localName !== localName) continue;
    if (namespace === undefined ? !attribute.namespaceURI : attribute.namespaceURI === namespace)
      return attribute.value;
  }
  return undefined;
}

export function elementsByName(node: DOMNodeLike, name: string): DOMNodeLike[] {
  const ns = (node as { getElementsByTagNameNS?: (ns: string, n: string) => ArrayLike<DOMNodeLike> })
    .getElementsByTagNameNS;
  if (typeof ns === "function") return Array.from(ns.call(node, "*", name));
  return Array.from(node.getElementsByTagName?.(name) ?? []);
}

export interface Fb2Image {
  src: string;
  width?: number;
  height?: number;
}

function base64Bytes(text: string): Uint8Array | undefined {
  try {
    const binary = atob(text.replace(/\s+/g, ""));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return undefined;
  }
}

/** An image the parser took out of the document before parsing it: its media type and base64 text. */
export interface TakenBinary {
  contentType: string;
  data: string;
}

export class Fb2Converter {
  private readonly binaries = new Map<string, DOMNodeLike>();

  constructor(
    doc: DOMNodeLike,
    private readonly adapter: DOMAdapter,
    /** The images taken out of the document before it was parsed; those left in it are read from the tree. */
    private readonly taken: ReadonlyMap<string, TakenBinary> = new Map(),
  ) {
    for (const binary of elementsByName(doc, "binary")) {
      const id = attributeOf(binary, "id");
      if (id) this.binaries.set(id, binary);
    }
  }

  escapeText(text: string): string {
    return escapeText(text);
  }

  // The adapter's list is made for this call alone, so it is read as it stands rather than copied.
  private childNodes(node: DOMNodeLike): ArrayLike<DOMNodeLike> {
    return this.adapter.getChildNodes?.(node) ?? Array.from(node.childNodes ?? node.children ?? []);
  }

  getImageData(href: string | undefined): Fb2Image {
    if (href === undefined) return { src: "data:," };
    const refused = { src: refusedPictureUrl(), ...REFUSED_PICTURE_SIZE };
    if (isDataUrl(href)) {
      // A picture the book carries in its link, however spelled, passes the bound as its binaries do.
      const bounded = boundDataUrl(href)!;
      return bounded.replaced ? refused : { src: bounded.url };
    }
    const hash = href.indexOf("#");
    if (hash < 0) return { src: href };
    const id = href.slice(hash + 1);
    const taken = this.taken.get(id);
    const binary = taken ? undefined : this.binaries.get(id);
    if (!taken && !binary) return { src: href };
    const mediaType = (taken ? taken.contentType : attributeOf(binary!, "content-type")) || "image/png";
    const data = (taken ? taken.data : (binary!.textContent ?? "")).replace(/\s+/g, "");
    // Whatever type the binary declares, its own bytes say what the decoder makes of it and allocates for it.
    const bytes = base64Bytes(data) ?? lenientBase64(new TextEncoder().encode(data));
    const bounded = boundPicture(bytes, mediaType);
    if (bounded.replaced) return refused;
    const src = bounded.bytes === bytes ? `data:${mediaType};base64,${data}` : dataUrlOf(bounded.bytes, bounded.type);
    const image: Fb2Image = { src };
    const size = sniffImageSize(bounded.bytes);
    if (size) {
      image.width = size.width;
      image.height = size.height;
    }
    return image;
  }

  getImageSrc(element: DOMNodeLike): string {
    return this.getImageData(attributeOf(element, "href", XLINK_NS)).src;
  }

  private identity(element: DOMNodeLike, name = element.localName ?? ""): [string, string][] {
    const id = attributeOf(element, "id");
    return id !== undefined
      ? [
          ["id", id],
          ["class", name],
        ]
      : [["class", name]];
  }

  imageNode(element: DOMNodeLike): XhtmlNode {
    const image = this.getImageData(attributeOf(element, "href", XLINK_NS));
    const attributes = this.identity(element);
    attributes.push(["src", image.src], ["alt", attributeOf(element, "alt") ?? ""]);
    attributes.push(["title", attributeOf(element, "title") ?? ""]);
    if (image.width !== undefined) attributes.push(["width", String(image.width)], ["height", String(image.height)]);
    return xhtmlElement("img", attributes, []);
  }

  anchorNode(element: DOMNodeLike): XhtmlNode {
    const attributes = this.identity(element);
    attributes.push(["href", attributeOf(element, "href", XLINK_NS) ?? ""]);
    // The note-reference type is written as XHTML reads it back: by its local name.
    if (attributeOf(element, "type") === "note") attributes.push(["type", "noteref"]);
    return xhtmlElement("a", attributes, this.childNodesOf(element, "inline"));
  }

  /** The converted nodes of an element's children, mapped with `table`. */
  childNodesOf(element: DOMNodeLike, table: TableName): XhtmlNode[] {
    const out: XhtmlNode[] = [];
    const children = this.childNodes(element);
    for (let i = 0; i < children.length; i++) {
      const child = children[i]!;
      const type = child.nodeType;
      if (type === 1) {
        const node = this.elementNode(child, table);
        if (node) out.push(node);
      } else if (type === 3) out.push(xhtmlText(child.textContent ?? ""));
    }
    return out;
  }

  elementNode(element: DOMNodeLike, table: TableName): XhtmlNode | undefined {
    const name = element.localName;
    if (!name) return undefined;
    const mapping = TABLES[table][name];
    if (!mapping) return undefined;
    if (mapping === "image") return this.imageNode(element);
    if (mapping === "anchor") return this.anchorNode(element);
    const attributes = this.identity(element, name);
    for (const attribute of mapping.copy ?? []) {
      const value = attributeOf(element, attribute);
      if (value !== undefined) attributes.push([attribute, value]);
    }
    let children: XhtmlNode[] = [];
    if (mapping.children) children = this.childNodesOf(element, mapping.children === "same" ? table : mapping.children);
    else if (!Array.prototype.some.call(this.childNodes(element), (c: DOMNodeLike) => c.nodeType === 1))
      children = [xhtmlText(element.textContent ?? "")];
    return xhtmlElement(mapping.tag, attributes, children);
  }

  convertImage(element: DOMNodeLike): string {
    return xhtmlOf([this.imageNode(element)]);
  }

  convertAnchor(element: DOMNodeLike): string {
    return xhtmlOf([this.anchorNode(element)]);
  }

  convertChildren(element: DOMNodeLike, table: TableName): string {
    return xhtmlOf(this.childNodesOf(element, table));
  }

  convertElement(element: DOMNodeLike, table: TableName): string {
    const node = this.elementNode(element, table);
    return node ? xhtmlOf([node]) : "";
  }

  /** A body's converted content as nodes: what the book's sections are cut from. */
  bodyNodes(body: DOMNodeLike): XhtmlNode[] {
    return this.childNodesOf(body, "body");
  }

  convertBody(body: DOMNodeLike): string {
    return xhtmlOf(this.bodyNodes(body));
  }
}
