// The browser implementations of the DOM adapter and URL factory that the reader page passes on every open.
// Parsers see only thin wrappers around native nodes (new on every access, no identity), so the same parser
// code runs over any DOM implementation that offers these operations.
import { EBookError } from "../core/errors";
import type { DOMAdapter, DOMDocumentLike, DOMNodeLike, URLFactory } from "../core/model";
import { isXmlMediaType, withoutInternalSubset } from "../core/xml-subset";

const ELEMENT_NODE = 1;
const TEXT_NODE = 3;
const DOCUMENT_NODE = 9;

export interface WrappedAttribute {
  localName: string;
  namespaceURI: string | null;
  value: string;
}

function wrapElements(list: ArrayLike<Element>): ElementWrapper[] {
  return Array.from(list, (el) => new ElementWrapper(el));
}

export class NodeWrapper implements DOMNodeLike {
  constructor(protected readonly native: Node) {}

  get nodeType(): number {
    return this.native.nodeType;
  }

  get textContent(): string | null {
    return this.native.textContent;
  }

  set textContent(value: string | null) {
    this.native.textContent = value;
  }

  get parentNode(): ElementWrapper | undefined {
    const parent = this.native.parentNode;
    return parent && parent.nodeType === ELEMENT_NODE ? new ElementWrapper(parent as Element) : undefined;
  }

  toNativeNode(): Node {
    return this.native;
  }
}

export class TextWrapper extends NodeWrapper {
  override get nodeType(): number {
    return TEXT_NODE;
  }

  override get textContent(): string {
    return this.native.textContent ?? "";
  }

  override set textContent(value: string | null) {
    this.native.textContent = value;
  }
}

export class ElementWrapper extends NodeWrapper {
  constructor(private readonly element: Element) {
    super(element);
  }

  override get nodeType(): number {
    return ELEMENT_NODE;
  }

  get localName(): string {
    return this.element.localName;
  }

  get namespaceURI(): string | null {
    return this.element.namespaceURI;
  }

  get children(): ElementWrapper[] {
    return wrapElements(this.element.children);
  }

  get attributes(): WrappedAttribute[] {
    return Array.from(this.element.attributes, (a) => ({
      localName: a.localName,
      namespaceURI: a.namespaceURI,
      value: a.value,
    }));
  }

  get ownerDocument(): DocumentWrapper | undefined {
    const doc = this.element.ownerDocument;
    return doc ? new DocumentWrapper(doc) : undefined;
  }

  getAttribute(name: string): string | null {
    return this.element.getAttribute(name);
  }

  getAttributeNS(ns: string | null, name: string): string | null {
    return this.element.getAttributeNS(ns, name);
  }

  hasAttribute(name: string): boolean {
    return this.element.hasAttribute(name);
  }

  setAttribute(name: string, value: string): void {
    this.element.setAttribute(name, value);
  }

  setAttributeNS(ns: string | null, name: string, value: string): void {
    this.element.setAttributeNS(ns, name, value);
  }

  querySelector(selector: string): ElementWrapper | null {
    const found = this.element.querySelector(selector);
    return found ? new ElementWrapper(found) : null;
  }

  querySelectorAll(selector: string): ElementWrapper[] {
    return wrapElements(this.element.querySelectorAll(selector));
  }

  getElementsByTagName(name: string): ElementWrapper[] {
    return wrapElements(this.element.getElementsByTagName(name));
  }

  getElementsByTagNameNS(ns: string | null, name: string): ElementWrapper[] {
    return wrapElements(this.element.getElementsByTagNameNS(ns, name));
  }

  lookupNamespaceURI(prefix: string | null): string | null {
    return this.element.lookupNamespaceURI(prefix);
  }

  lookupPrefix(ns: string | null): string | null {
    return this.element.lookupPrefix(ns);
  }
}

export class DocumentWrapper extends NodeWrapper implements DOMDocumentLike {
  constructor(private readonly doc: Document) {
    super(doc);
  }

  override get nodeType(): number {
    return DOCUMENT_NODE;
  }

  get documentElement(): ElementWrapper | null {
    const root = this.doc.documentElement;
    return root ? new ElementWrapper(root) : null;
  }

  getElementById(id: string): ElementWrapper | null {
    const found = this.doc.getElementById(id);
    return found ? new ElementWrapper(found) : null;
  }

  getElementsByTagName(name: string): ElementWrapper[] {
    return wrapElements(this.doc.getElementsByTagName(name));
  }

  getElementsByTagNameNS(ns: string | null, name: string): ElementWrapper[] {
    return wrapElements(this.doc.getElementsByTagNameNS(ns, name));
  }

  querySelector(selector: string): ElementWrapper | null {
    const found = this.doc.querySelector(selector);
    return found ? new ElementWrapper(found) : null;
  }

  querySelectorAll(selector: string): ElementWrapper[] {
    return wrapElements(this.doc.querySelectorAll(selector));
  }

  lookupNamespaceURI(prefix: string | null): string | null {
    return this.doc.lookupNamespaceURI(prefix);
  }

  lookupPrefix(ns: string | null): string | null {
    return this.doc.lookupPrefix(ns);
  }

  toNative(): Document {
    return this.doc;
  }
}

function wrapNode(node: Node): NodeWrapper {
  if (node.nodeType === ELEMENT_NODE) return new ElementWrapper(node as Element);
  if (node.nodeType === TEXT_NODE) return new TextWrapper(node);
  return new NodeWrapper(node);
}

function nativeDocumentOf(doc: DOMDocumentLike): Document {
  const toNative = (doc as Partial<DocumentWrapper>).toNative;
  if (typeof toNative !== "function") {
    throw new EBookError("XMLDocument does not support toNative()", "ADAPTER_ERROR");
  }
  return toNative.call(doc);
}

function nativeNodeOf(node: DOMNodeLike): Node {
  const toNativeNode = (node as Partial<NodeWrapper>).toNativeNode;
  if (typeof toNativeNode !== "function") throw new EBookError("Node does not support toNative()", "ADAPTER_ERROR");
  return toNativeNode.call(node);
}

export class BrowserDOMAdapter implements DOMAdapter {
  private readonly parser = new DOMParser();
  private readonly serializer = new XMLSerializer();

  // Whoever calls, the platform's XML parser never sees a document's own entity declarations.
  parseXML(markup: string): DocumentWrapper {
    const doc = this.parser.parseFromString(withoutInternalSubset(markup), "application/xml");
    const error = doc.getElementsByTagName("parsererror")[0];
    if (error) throw new EBookError(`XML parsing error: ${error.textContent ?? ""}`, "ADAPTER_PARSE_ERROR");
    return new DocumentWrapper(doc);
  }

  parseHTML(markup: string, mediaType = "text/html"): DocumentWrapper {
    const text = isXmlMediaType(mediaType) ? withoutInternalSubset(markup) : markup;
    return new DocumentWrapper(this.parser.parseFromString(text, mediaType as DOMParserSupportedType));
  }

  serialize(doc: DOMDocumentLike): string {
    return this.serializer.serializeToString(nativeDocumentOf(doc));
  }

  // Walked by sibling: a node's child list, once asked for, is kept with the node for as long as it lives.
  getChildNodes(node: DOMNodeLike): NodeWrapper[] {
    const children: NodeWrapper[] = [];
    for (let child = nativeNodeOf(node).firstChild; child; child = child.nextSibling) children.push(wrapNode(child));
    return children;
  }

  createDocument(): DocumentWrapper {
    return new DocumentWrapper(document.implementation.createHTMLDocument(""));
  }

  createElement(doc: DOMDocumentLike, tagName: string): ElementWrapper {
    return new ElementWrapper(nativeDocumentOf(doc).createElement(tagName));
  }

  createTextNode(doc: DOMDocumentLike, text: string): TextWrapper {
    return new TextWrapper(nativeDocumentOf(doc).createTextNode(text));
  }

  appendChild(parent: DOMNodeLike, child: DOMNodeLike): void {
    nativeNodeOf(parent).appendChild(nativeNodeOf(child));
  }
}

export class BrowserURLFactory implements URLFactory {
  readonly urls = new Map<string, { data: Blob; mimeType: string }>();

  createURL(data: Blob | ArrayBuffer | Uint8Array | string, mimeType = ""): string {
    const blob =
      data instanceof Blob ? data : new Blob([data as BlobPart], { type: mimeType || "application/octet-stream" });
    const url = URL.createObjectURL(blob);
    this.urls.set(url, { data: blob, mimeType: blob.type || mimeType || "application/octet-stream" });
    return url;
  }

  revokeURL(url: string): void {
    this.urls.delete(url);
    URL.revokeObjectURL(url);
  }

  getData(url: string): { data: Blob; mimeType: string } | undefined {
    return this.urls.get(url);
  }
}
