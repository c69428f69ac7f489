// FictionBook 2 to XHTML: the fixed element mapping of each context (body, section, title, poem, table, row,
// inline). Every converted element keeps the FB2 element's id and gets its FB2 name as class, so styles and
// links can still tell the original elements apart. Images become data URLs from the book's binaries.
import type { DOMAdapter, DOMNodeLike } from "../core/model";
import { sniffImageSize } from "../core/image-size";
import { escapeText } from "../core/text-utils";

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

export function escapeAttributeValue(value: string): string {
  return value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

interface NamespacedAttribute {
  localName: string;
  namespaceURI?: string | null;
  value: string;
}

export function attributeOf(node: DOMNodeLike, localName: string, namespace?: string): string | undefined {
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

  private childNodes(node: DOMNodeLike): DOMNodeLike[] {
    return Array.from(this.adapter.getChildNodes?.(node) ?? node.childNodes ?? node.children ?? []);
  }

  getImageData(href: string | undefined): Fb2Image {
    if (href === undefined) return { src: "data:," };
    const hash = href.indexOf("#");
    if (hash < 0) return { src: href };
    const id = href.slice(hash + 1);
    const taken = this.taken.get(id);
    const binary = taken ? undefined : this.binaries.get(id);
    if (!taken && !binary) return { src: href };
    const mediaType = (taken ? taken.contentType : attributeOf(binary!, "content-type")) || "image/png";
    const data = (taken ? taken.data : (binary!.textContent ?? "")).replace(/\s+/g, "");
    const image: Fb2Image = { src: `data:${mediaType};base64,${data}` };
    if (mediaType.startsWith("image/") && mediaType !== "image/svg+xml") {
      const bytes = base64Bytes(data);
      const size = bytes ? sniffImageSize(bytes) : null;
      if (size) {
        image.width = size.width;
        image.height = size.height;
      }
    }
    return image;
  }

  getImageSrc(element: DOMNodeLike): string {
    return this.getImageData(attributeOf(element, "href", XLINK_NS)).src;
  }

  private identity(element: DOMNodeLike): string {
    const id = attributeOf(element, "id");
    return `${id !== undefined ? ` id="${escapeAttributeValue(id)}"` : ""} class="${escapeAttributeValue(element.localName ?? "")}"`;
  }

  convertImage(element: DOMNodeLike): string {
    const image = this.getImageData(attributeOf(element, "href", XLINK_NS));
    const alt = attributeOf(element, "alt") ?? "";
    const title = attributeOf(element, "title") ?? "";
    const size = image.width !== undefined ? ` width="${image.width}" height="${image.height}"` : "";
    return `<img${this.identity(element)} src="${escapeAttributeValue(image.src)}" alt="${escapeAttributeValue(alt)}" title="${escapeAttributeValue(title)}"${size}/>`;
  }

  convertAnchor(element: DOMNodeLike): string {
    const href = attributeOf(element, "href", XLINK_NS) ?? "";
    const noteref = attributeOf(element, "type") === "note" ? ' epub:type="noteref"' : "";
    return `<a${this.identity(element)} href="${escapeAttributeValue(href)}"${noteref}>${this.convertChildren(element, "inline")}</a>`;
  }

  convertChildren(element: DOMNodeLike, table: TableName): string {
    let out = "";
    for (const child of this.childNodes(element)) {
      if (child.nodeType === 1) out += this.convertElement(child, table);
      else if (child.nodeType === 3) out += escapeText(child.textContent ?? "");
    }
    return out;
  }

  convertElement(element: DOMNodeLike, table: TableName): string {
    const name = element.localName;
    if (!name) return "";
    const mapping = TABLES[table][name];
    if (!mapping) return "";
    if (mapping === "image") return this.convertImage(element);
    if (mapping === "anchor") return this.convertAnchor(element);
    let open = `<${mapping.tag}${this.identity(element)}`;
    for (const attribute of mapping.copy ?? []) {
      const value = attributeOf(element, attribute);
      if (value !== undefined) open += ` ${attribute}="${escapeAttributeValue(value)}"`;
    }
    let inner = "";
    if (mapping.children) inner = this.convertChildren(element, mapping.children === "same" ? table : mapping.children);
    else if (!this.childNodes(element).some((c) => c.nodeType === 1)) inner = escapeText(element.textContent ?? "");
    return `${open}>${inner}</${mapping.tag}>`;
  }

  convertBody(body: DOMNodeLike): string {
    return this.convertChildren(body, "body");
  }
}
