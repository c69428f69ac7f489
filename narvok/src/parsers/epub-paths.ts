// Paths and XML access for the EPUB parser: href resolution inside the package, path normalising, the archive
// member index (exact, case-folded, then suffix matches, since packages often disagree with their own archive)
// and small namespace-tolerant element readers over the DOM adapter's nodes.
import type { DOMAdapter, DOMDocumentLike, DOMNodeLike } from "../core/model";
import { parseXmlDocument } from "../core/xml-subset";

export const NS = {
  container: "urn:oasis:names:tc:opendocument:xmlns:container",
  opf: "http://www.idpf.org/2007/opf",
  dc: "http://purl.org/dc/elements/1.1/",
  xhtml: "http://www.w3.org/1999/xhtml",
  epub: "http://www.idpf.org/2007/ops",
  xlink: "http://www.w3.org/1999/xlink",
} as const;

export const MEDIA = {
  ncx: "application/x-dtbncx+xml",
  xhtml: "application/xhtml+xml",
  html: "text/html",
  css: "text/css",
  svg: "image/svg+xml",
  opf: "application/oebps-package+xml",
} as const;

const PLACEHOLDER = "https://narvok.invalid/";

function decodeUri(text: string): string {
  try {
    return decodeURI(text);
  } catch {
    return text;
  }
}

/** Resolves an href against the path (or URL) of the document that holds it. */
export function resolveEpubHref(href: string, base: string): string {
  const unescaped = href.replace(/%2c/gi, ",").replace(/%3a/gi, ":");
  try {
    if (base.includes(":") && !base.startsWith("OEBPS")) return new URL(unescaped, base).href;
    const url = new URL(unescaped, PLACEHOLDER + base);
    url.search = "";
    const text = url.href.startsWith(PLACEHOLDER) ? url.href.slice(PLACEHOLDER.length) : url.href;
    return decodeUri(text);
  } catch {
    return href;
  }
}

export function normalizeEpubPath(path: string): string {
  const text = decodeUri(path)
    .replace(/\\/g, "/")
    .replace(/^[a-z][\w+.-]*:\/\/[^/]*/i, "")
    .replace(/^\/+/, "")
    .replace(/\/{2,}/g, "/");
  const parts: string[] = [];
  for (const part of text.split("/")) {
    if (part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return parts.join("/");
}

export function isExternalHref(href: string): boolean {
  if (href.startsWith("//")) return true;
  const scheme = /^(\w+):/.exec(href);
  return scheme !== null && scheme[1]!.toLowerCase() !== "blob";
}

export interface ArchiveMember {
  filename: string;
  path: string;
  size: number;
}

/** The archive's members by normalised path; the first member of each path wins. */
export class MemberIndex {
  readonly members: ArchiveMember[];
  private readonly byPath = new Map<string, ArchiveMember>();
  private readonly byFolded = new Map<string, ArchiveMember>();

  constructor(entries: readonly { filename: string; size: number }[]) {
    this.members = entries.map((e) => ({ filename: e.filename, path: normalizeEpubPath(e.filename), size: e.size }));
    for (const m of this.members) {
      if (!this.byPath.has(m.path)) this.byPath.set(m.path, m);
      const folded = m.path.toLowerCase();
      if (!this.byFolded.has(folded)) this.byFolded.set(folded, m);
    }
  }

  find(path: string): ArchiveMember | undefined {
    const wanted = normalizeEpubPath(path);
    if (!wanted) return undefined;
    const exact = this.byPath.get(wanted) ?? this.byFolded.get(wanted.toLowerCase());
    if (exact) return exact;
    const suffix = `/${wanted.toLowerCase()}`;
    return this.members.find((m) => m.path.toLowerCase().endsWith(suffix));
  }
}

// ---- XML -----------------------------------------------------------------------------------------------------

export interface XmlElement extends DOMNodeLike {
  localName: string;
  namespaceURI?: string | null;
  getAttribute?(name: string): string | null;
}

interface Attr {
  localName: string;
  namespaceURI?: string | null;
  value: string;
}

export function isElement(node: DOMNodeLike | null | undefined): node is XmlElement {
  return !!node && node.nodeType === 1;
}

export function childElements(node: DOMNodeLike | null | undefined): XmlElement[] {
  return Array.from(node?.children ?? []).filter(isElement);
}

export function childrenNamed(node: DOMNodeLike | null | undefined, name: string, ns?: string): XmlElement[] {
  return childElements(node).filter((c) => c.localName === name && (ns === undefined || c.namespaceURI === ns));
}

export function descendantsNamed(node: DOMNodeLike | null | undefined, name: string): XmlElement[] {
  const all = node?.getElementsByTagName ? Array.from(node.getElementsByTagName("*")) : [];
  return all.filter((e): e is XmlElement => isElement(e) && e.localName === name);
}

export function attributesOf(el: DOMNodeLike): Attr[] {
  return Array.from((el.attributes ?? []) as ArrayLike<Attr>);
}

/** A plain (no namespace) attribute. */
export function attr(el: DOMNodeLike, name: string): string | undefined {
  return attributesOf(el).find((a) => a.localName === name && !a.namespaceURI)?.value;
}

/** An attribute in a namespace, also found under its conventional prefix when HTML parsing kept it plain. */
export function attrNS(el: DOMNodeLike, ns: string, name: string, prefix: string): string | undefined {
  const list = attributesOf(el);
  return (
    list.find((a) => a.localName === name && a.namespaceURI === ns)?.value ??
    list.find((a) => a.localName === `${prefix}:${name}`)?.value
  );
}

export function words(value: string | undefined): string[] {
  return (value ?? "").split(/\s+/).filter(Boolean);
}

export function textOf(node: DOMNodeLike | null | undefined): string {
  return (node?.textContent ?? "").replace(/\s+/g, " ").trim();
}

export function parseXmlText(adapter: DOMAdapter, text: string, mediaType = "application/xml"): DOMDocumentLike {
  return parseXmlDocument(adapter, text.replace(/^\uFEFF/, ""), mediaType);
}

export function parserErrorText(doc: DOMDocumentLike): string | undefined {
  const error = descendantsNamed(doc, "parsererror")[0];
  return error ? textOf(error) : undefined;
}
