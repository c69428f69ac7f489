// The markup node tree: section markup turned into plain records through the DOM adapter, so block and text
// extraction work the same over any DOM implementation. A MarkupDocument is never changed in place; every edit
// returns a new document over a deep copy.
import type {
  DOMAdapter,
  DOMDocumentLike,
  DOMNodeLike,
  MarkupDocument,
  MarkupElement,
  MarkupImage,
  MarkupNode,
  MarkupText,
  NodePath,
} from "./model";
import { escapeTextAndAttribute } from "./text-utils";

const ELEMENT_NODE = 1;
const TEXT_NODE = 3;

export function isTextNode(node: MarkupNode | undefined): node is MarkupText {
  return !!node && node.type === "text" && typeof (node as MarkupText).text === "string";
}

export function isElementNode(node: MarkupNode | undefined): node is MarkupElement {
  return !!node && !isTextNode(node) && Array.isArray((node as MarkupElement).children);
}

function childNodesOf(node: DOMNodeLike, adapter: DOMAdapter): DOMNodeLike[] {
  if (adapter.getChildNodes) return Array.from(adapter.getChildNodes(node));
  return Array.from(node.children ?? []);
}

function convertElement(node: DOMNodeLike, adapter: DOMAdapter): MarkupElement {
  const element: MarkupElement = { type: node.localName ?? "", children: [] };
  const attributes = Array.from(node.attributes ?? []);
  if (attributes.length > 0) {
    element.attrs = {};
    for (const attribute of attributes) element.attrs[attribute.localName] = attribute.value;
  }
  for (const child of childNodesOf(node, adapter)) {
    if (child.nodeType === ELEMENT_NODE) element.children.push(convertElement(child, adapter));
    else if (child.nodeType === TEXT_NODE && child.textContent) {
      element.children.push({ type: "text", text: child.textContent });
    }
  }
  return element;
}

function bodyOf(doc: DOMDocumentLike): DOMNodeLike | null {
  const bySelector = doc.querySelector?.("body");
  if (bySelector) return bySelector;
  const byTag = doc.getElementsByTagName?.("body")?.[0];
  return byTag ?? doc.documentElement;
}

/** The markup as `parseMarkup` hands it to the HTML parser: no byte-order mark, no XML declarations. */
export function markupSource(markup: string): string {
  return markup.replace(/^\uFEFF/, "").replace(/<\?xml[\s\S]*?\?>/gi, "");
}

export function parseMarkup(markup: string, adapter: DOMAdapter): MarkupNode[] {
  const text = markupSource(markup);
  const whole = /^\s*(<!DOCTYPE|<html[\s>])/i.test(text);
  const doc = adapter.parseHTML(whole ? text : `<html><body>${text}</body></html>`, "text/html");
  const body = bodyOf(doc);
  if (!body) return [];
  const nodes: MarkupNode[] = [];
  for (const child of childNodesOf(body, adapter)) {
    if (child.nodeType === ELEMENT_NODE) nodes.push(convertElement(child, adapter));
    else if (child.nodeType === TEXT_NODE && (child.textContent ?? "").trim() !== "") {
      nodes.push({ type: "text", text: child.textContent! });
    }
  }
  return nodes;
}

// ---- Queries -----------------------------------------------------------------------------------------------

type Matcher = (node: MarkupElement) => boolean;

function matcherOf(part: string): Matcher {
  if (part.startsWith(".")) {
    const name = part.slice(1);
    return (node) => (node.attrs?.["class"] ?? "").split(/\s+/).includes(name);
  }
  if (part.startsWith("#")) {
    const id = part.slice(1);
    return (node) => node.attrs?.["id"] === id;
  }
  if (part.startsWith("[") && part.endsWith("]")) {
    const inner = part.slice(1, -1);
    const eq = inner.indexOf("=");
    const name = (eq < 0 ? inner : inner.slice(0, eq)).trim();
    const expected =
      eq < 0
        ? undefined
        : inner
            .slice(eq + 1)
            .trim()
            .replace(/^(["'])(.*)\1$/, "$2");
    return (node) => {
      const value = node.attrs?.[name];
      return !!value && (expected === undefined || value === expected);
    };
  }
  return (node) => node.type === part;
}

function walk(nodes: readonly MarkupNode[], visit: (node: MarkupNode) => void): void {
  for (const node of nodes) {
    visit(node);
    if (isElementNode(node)) walk(node.children, visit);
  }
}

// ---- Edits -------------------------------------------------------------------------------------------------

function clone(nodes: readonly MarkupNode[]): MarkupNode[] {
  return structuredClone(nodes as MarkupNode[]);
}

/** The list holding the node at `path` in a copied tree, or undefined when the path leads nowhere. */
function containerOf(nodes: MarkupNode[], path: NodePath): MarkupNode[] | undefined {
  let list = nodes;
  for (const index of path.slice(0, -1)) {
    const node = list[index];
    if (!isElementNode(node)) return undefined;
    list = node.children;
  }
  return list;
}

function imageTypeOf(src: string): string {
  const lower = src.toLowerCase();
  if (lower.includes(".jpg") || lower.includes(".jpeg")) return "image/jpeg";
  if (lower.includes(".png")) return "image/png";
  if (lower.includes(".gif")) return "image/gif";
  if (lower.includes(".webp")) return "image/webp";
  if (lower.includes(".svg")) return "image/svg+xml";
  if (lower.startsWith("data:image/")) return /^data:(image\/[^;,]+)/.exec(lower)?.[1] ?? "image/unknown";
  return "application/octet-stream";
}

// ---- Serialising -------------------------------------------------------------------------------------------

const VOID_TAGS = new Set(["img", "br", "hr", "input", "meta", "link"]);

function serializePlain(nodes: readonly MarkupNode[]): string {
  let out = "";
  for (const node of nodes) {
    if (isTextNode(node)) {
      out += escapeTextAndAttribute(node.text);
      continue;
    }
    if (!isElementNode(node)) continue;
    out += `<${node.type}`;
    for (const [name, value] of Object.entries(node.attrs ?? {})) out += ` ${name}="${escapeTextAndAttribute(value)}"`;
    if (node.children.length === 0) out += VOID_TAGS.has(node.type) ? " />" : `></${node.type}>`;
    else out += `>${serializePlain(node.children)}</${node.type}>`;
  }
  return out;
}

function serializeWithAdapter(nodes: readonly MarkupNode[], adapter: Required<DOMAdapter>): string {
  const doc = adapter.createDocument();
  const body = bodyOf(doc) ?? doc;
  const append = (parent: DOMNodeLike, list: readonly MarkupNode[]) => {
    for (const node of list) {
      if (isTextNode(node)) adapter.appendChild(parent, adapter.createTextNode(doc, node.text));
      else if (isElementNode(node)) {
        const element = adapter.createElement(doc, node.type);
        for (const [name, value] of Object.entries(node.attrs ?? {})) element.setAttribute?.(name, value);
        append(element, node.children);
        adapter.appendChild(parent, element);
      }
    }
  };
  append(body, nodes);
  const text = adapter.serialize(doc);
  const open = /<body(\s[^>]*)?>/i.exec(text);
  if (!open) return text;
  const start = open.index + open[0].length;
  const end = text.lastIndexOf("</body>");
  // An empty body serialises self-closed ("<body/>"), which the pattern above does not take for an opening tag.
  return end < start ? "" : text.slice(start, end);
}

function canBuildDom(adapter: DOMAdapter | undefined): adapter is Required<DOMAdapter> {
  return (
    !!adapter?.createDocument &&
    !!adapter.createElement &&
    !!adapter.createTextNode &&
    !!adapter.appendChild &&
    !!adapter.serialize
  );
}

class PlainMarkupDocument implements MarkupDocument {
  constructor(
    readonly nodes: MarkupNode[],
    readonly domAdapter: DOMAdapter | undefined,
  ) {}

  private derive(nodes: MarkupNode[]): MarkupDocument {
    return new PlainMarkupDocument(nodes, this.domAdapter);
  }

  query(selectors: string): MarkupNode[] {
    const matchers = selectors
      .split(",")
      .map((part) => part.trim())
      .filter(Boolean)
      .map(matcherOf);
    const found: MarkupNode[] = [];
    walk(this.nodes, (node) => {
      if (isElementNode(node) && matchers.some((m) => m(node))) found.push(node);
    });
    return found;
  }

  getText(): string {
    let text = "";
    walk(this.nodes, (node) => {
      if (isTextNode(node)) text += node.text;
    });
    return text;
  }

  getImages(): MarkupImage[] {
    const images: MarkupImage[] = [];
    walk(this.nodes, (node) => {
      const src = isElementNode(node) && node.type === "img" ? node.attrs?.["src"] : undefined;
      if (src === undefined) return;
      images.push({ id: `img-${images.length}`, type: "image", mimeType: imageTypeOf(src), url: src });
    });
    return images;
  }

  insertNode(path: NodePath, node: MarkupNode): MarkupDocument {
    const nodes = clone(this.nodes);
    const copy = structuredClone(node);
    if (path.length === 0) {
      nodes.push(copy);
      return this.derive(nodes);
    }
    const list = containerOf(nodes, path);
    if (!list) return this;
    list.splice(path[path.length - 1]!, 0, copy);
    return this.derive(nodes);
  }

  removeNode(path: NodePath): MarkupDocument {
    if (path.length === 0) return this;
    const nodes = clone(this.nodes);
    const list = containerOf(nodes, path);
    const index = path[path.length - 1]!;
    if (!list || index < 0 || index >= list.length) return this;
    list.splice(index, 1);
    return this.derive(nodes);
  }

  setNode(path: NodePath, attrs: Record<string, string>): MarkupDocument {
    if (path.length === 0) return this;
    const nodes = clone(this.nodes);
    const target = containerOf(nodes, path)?.[path[path.length - 1]!];
    if (!isElementNode(target)) return this;
    target.attrs = { ...target.attrs, ...attrs };
    return this.derive(nodes);
  }

  replaceText(path: NodePath, text: string): MarkupDocument {
    if (path.length === 0) return this;
    const nodes = clone(this.nodes);
    const target = containerOf(nodes, path)?.[path[path.length - 1]!];
    if (!isTextNode(target)) return this;
    target.text = text;
    return this.derive(nodes);
  }

  serialize(): string {
    return canBuildDom(this.domAdapter)
      ? serializeWithAdapter(this.nodes, this.domAdapter)
      : serializePlain(this.nodes);
  }
}

export function createMarkupDocument(nodes: MarkupNode[], domAdapter?: DOMAdapter): MarkupDocument {
  return new PlainMarkupDocument(nodes, domAdapter);
}
