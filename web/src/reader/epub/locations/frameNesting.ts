// Positions in a section nested deeper than its frame holds. WebKit's HTML parser puts every element opened 512
// levels deep beside its parent rather than in it, and WebKit draws nothing nested deeper: a chapter of 999 nested
// <div>s reached its frame 512 deep, its paragraphs after 488 empty <div>s. A position the frame wrote then named
// other steps than the book's, which the page count is written against, and came after every one of the chapter's
// counted positions: its first page read as the book's last, at 100 %. The frame holds the section's nodes in the
// section's order, only not nested as deep, so a frame position is read in the book at the node in the same place
// of that order. A frame that does not pair with its section node for node keeps its own positions.
import { LAYOUT_ANCHOR_CLASS } from "./layoutAnchors";

/** The depth (the root counted as 1) at which WebKit's HTML parser stops nesting what it opens. */
export const HTML_PARSER_DEPTH = 512;

/** Whether an element under `root` stands `depth` or more levels deep, `root` counted as level `rootLevel`. */
export function reachesDepth(root: Element, depth: number, rootLevel = 1): boolean {
  let element: Element | null = root;
  let level = rootLevel;
  while (element) {
    if (level >= depth) return true;
    const child: Element | null = element.firstElementChild;
    if (child) {
      element = child;
      level++;
      continue;
    }
    while (element && element !== root && !element.nextElementSibling) {
      element = element.parentElement;
      level--;
    }
    element = element && element !== root ? element.nextElementSibling : null;
  }
  return false;
}

const levelOf = (element: Element) => {
  let level = 0;
  for (let at: Element | null = element; at; at = at.parentElement) level++;
  return level;
};

const samePlace = (a: Node, b: Node) => {
  if (a.nodeType !== b.nodeType) return false;
  if (a.nodeType === Node.ELEMENT_NODE)
    return (
      (a as Element).localName === (b as Element).localName &&
      (a as Element).namespaceURI === (b as Element).namespaceURI
    );
  if (a.nodeType === Node.TEXT_NODE) return (a as Text).data === (b as Text).data;
  return true;
};

// White space after the section's body (its line break before "</html>") is put at the end of the frame's body by
// HTML's parser.
function onlyTrailingSpace(from: Node, root: Node): boolean {
  for (let node: Node | null = from; node; node = node.nextSibling) {
    if (node.parentNode !== root || node.nodeType !== Node.TEXT_NODE || (node as Text).data.trim() !== "") return false;
  }
  return true;
}

/** Each node under `frameRoot` with its counterpart under `sourceRoot`, when both hold the same nodes in order. */
function pairedNodes(frameRoot: Node, sourceRoot: Node): Map<Node, Node> | undefined {
  const frame = frameRoot.ownerDocument!.createTreeWalker(frameRoot, 0xffffffff);
  const source = sourceRoot.ownerDocument!.createTreeWalker(sourceRoot, 0xffffffff);
  const paired = new Map<Node, Node>([[frameRoot, sourceRoot]]);
  for (;;) {
    const f = frame.nextNode();
    const s = source.nextNode();
    if (!s) return f && !onlyTrailingSpace(f, frameRoot) ? undefined : paired;
    if (!f || !samePlace(f, s)) return undefined;
    paired.set(f, s);
  }
}

// Per frame document: its nodes' counterparts in the section, or null where it keeps its own positions.
const counterparts = new WeakMap<Document, Map<Node, Node> | null>();

/**
 * Pairs the nodes of a frame document, as its parser built it, with those of the section (`sourceDoc`, asked only
 * of a frame as deep as its parser nests) it was written from; a frame that keeps its own positions pairs with none.
 */
export function pairWithSection(frameDoc: Document, sourceDoc: () => Document | undefined): void {
  if (counterparts.has(frameDoc)) return;
  const frameBody = frameDoc.body;
  if (!frameBody || !reachesDepth(frameBody, HTML_PARSER_DEPTH - 1, levelOf(frameBody)))
    return void counterparts.set(frameDoc, null);
  const sourceBody = sourceDoc()?.body;
  if (sourceBody) counterparts.set(frameDoc, pairedNodes(frameBody, sourceBody) ?? null);
}

/** The counterparts in its section of a frame document's nodes; undefined where its own positions hold. */
export const sectionCounterparts = (frameDoc: Document) => counterparts.get(frameDoc) ?? undefined;

/**
 * A position between an element's children, read in the other document at the counterpart (in `counterparts`) of
 * the child after it (after the last child, at the end of its children), whose place among its siblings may be
 * another there; an element without children, at its counterpart's start.
 */
function placeAmongChildren(
  counterparts: Map<Node, Node>,
  container: Node,
  offset: number,
): { node: Node; offset: number } | undefined {
  const children = container.childNodes;
  const after = offset < children.length ? children[offset] : children[children.length - 1];
  if (!after) {
    const own = counterparts.get(container);
    return own ? { node: own, offset: 0 } : undefined;
  }
  const counterpart = counterparts.get(after);
  const parent = counterpart?.parentNode;
  if (!counterpart || !parent) return undefined;
  const index = Array.prototype.indexOf.call(parent.childNodes, counterpart) as number;
  return { node: parent, offset: offset < children.length ? index : index + 1 };
}

/**
 * The section's node and offset of a frame position. A position between an element's children is read at the
 * child after it, whose place among its siblings may be another in the section. The page's layout anchors split a
 * text node where they stand (layoutAnchors.ts): a text after one is read on from the text before it.
 */
export function sectionPlace(
  paired: Map<Node, Node>,
  container: Node,
  offset: number,
): { node: Node; offset: number } | undefined {
  if (container.nodeType !== Node.TEXT_NODE) return placeAmongChildren(paired, container, offset);
  let node: Node | null = container;
  let at = offset;
  while (node && !paired.has(node) && node.nodeType === Node.TEXT_NODE) {
    let before: Node | null = node.previousSibling;
    while (before?.nodeType === Node.ELEMENT_NODE && (before as Element).classList.contains(LAYOUT_ANCHOR_CLASS))
      before = before.previousSibling;
    if (before?.nodeType !== Node.TEXT_NODE) return undefined;
    at += (before as Text).length;
    node = before;
  }
  const counterpart = node && paired.get(node);
  return counterpart ? { node: counterpart, offset: at } : undefined;
}

// Per pairing: the frame's node of each section node, made on first use.
const frameNodes = new WeakMap<Map<Node, Node>, Map<Node, Node>>();

function frameNodesOf(paired: Map<Node, Node>): Map<Node, Node> {
  let nodes = frameNodes.get(paired);
  if (!nodes) {
    nodes = new Map();
    for (const [frame, source] of paired) nodes.set(source, frame);
    frameNodes.set(paired, nodes);
  }
  return nodes;
}

/**
 * The frame's node and offset of a section position (the other way from sectionPlace). A position between an
 * element's children is read at the child after it; a text the page's layout anchors split in the frame is read on
 * into its next part.
 */
export function framePlace(
  paired: Map<Node, Node>,
  container: Node,
  offset: number,
): { node: Node; offset: number } | undefined {
  const nodes = frameNodesOf(paired);
  if (container.nodeType !== Node.TEXT_NODE) return placeAmongChildren(nodes, container, offset);
  let node = nodes.get(container);
  let at = offset;
  while (node && at > (node as Text).length) {
    let next: Node | null = node.nextSibling;
    while (next?.nodeType === Node.ELEMENT_NODE && (next as Element).classList.contains(LAYOUT_ANCHOR_CLASS))
      next = next.nextSibling;
    if (next?.nodeType !== Node.TEXT_NODE) return undefined;
    at -= (node as Text).length;
    node = next;
  }
  return node ? { node, offset: at } : undefined;
}

/** A section's markup parsed as the book's reader parses it; undefined for markup that does not parse. */
export function parsedSection(markup: string | null | undefined): Document | undefined {
  if (!markup) return undefined;
  const parsed = new DOMParser().parseFromString(markup, "application/xhtml+xml");
  return parsed.getElementsByTagName("parsererror").length > 0 ? undefined : parsed;
}
