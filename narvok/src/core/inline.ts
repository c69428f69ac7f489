// Inline collection: the styled text runs of one block element. Inline tags and style attributes become
// TextStyle, noteref images become atomic U+FFFC segments, and nested block elements end with a line feed.
import { imageStyleFromAttribute, textStyleFromAttribute } from "./css";
import { isElementNode, isTextNode } from "./markup";
import type { MarkupElement, MarkupNode, TextSegment, TextStyle } from "./model";
import { isFootnoteBody, isNoterefImage, noteRoleOf, ROLE_ATTRIBUTE, roleWords } from "./notes";

export const MONOSPACE_FAMILY = "ui-monospace, SFMono-Regular, Menlo, Consolas, monospace";
export const OBJECT_REPLACEMENT = "\uFFFC";

export const BLOCK_TAGS = new Set([
  "address",
  "article",
  "aside",
  "blockquote",
  "body",
  "br",
  "dd",
  "div",
  "dl",
  "dt",
  "figcaption",
  "figure",
  "footer",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "header",
  "hr",
  "li",
  "main",
  "nav",
  "ol",
  "p",
  "pre",
  "section",
  "table",
  "tbody",
  "td",
  "tfoot",
  "th",
  "thead",
  "tr",
  "ul",
]);
export const LIST_TAGS = new Set(["dl", "ol", "ul"]);
export const DROPPED_TAGS = new Set(["script", "style", "head"]);

export const tagOf = (element: MarkupElement) => element.type.toLowerCase();

/** Elements left out of the flow with all their content. */
export function isDropped(element: MarkupElement): boolean {
  return DROPPED_TAGS.has(tagOf(element)) || isFootnoteBody(element);
}

export function isImageElement(element: MarkupElement): boolean {
  const tag = tagOf(element);
  const a = element.attrs ?? {};
  if (tag === "img") return !!(a["src"] || a["data-narvok-original-src"]);
  if (tag === "image") {
    return !!(a["href"] || a["src"] || a["data-narvok-original-href"] || a["data-narvok-original-src"]);
  }
  return false;
}

/** The element's own attributes with its note role mark added. */
export function markedAttributes(element: MarkupElement): Record<string, string> {
  const role = noteRoleOf(element);
  return role ? { ...element.attrs, [ROLE_ATTRIBUTE]: role } : { ...element.attrs };
}

function headingLevel(tag: string): number | undefined {
  return /^h[1-6]$/.test(tag) ? Number(tag[1]) : undefined;
}

export function inlineStyleOf(element: MarkupElement, inherited: TextStyle): TextStyle {
  const style: TextStyle = { ...inherited, ...textStyleFromAttribute(element.attrs?.["style"]) };
  const tag = tagOf(element);
  const sizeOr16 = () => style.fontSize ?? inherited.fontSize ?? 16;
  switch (tag) {
    case "strong":
    case "b":
      style.fontWeight = "700";
      break;
    case "em":
    case "i":
    case "cite":
      style.fontStyle = "italic";
      break;
    case "code":
    case "kbd":
    case "samp":
    case "tt":
      style.fontFamily = MONOSPACE_FAMILY;
      style.fontSize = 0.92 * sizeOr16();
      break;
    case "u":
      style.textDecoration = "underline";
      break;
    case "s":
    case "strike":
    case "del":
      style.textDecoration = "line-through";
      break;
    case "sup":
    case "sub":
      style.fontSize = 0.75 * sizeOr16();
      style.verticalAlign = tag === "sup" ? "super" : "sub";
      if (inherited.lineHeight !== undefined) style.lineHeight = inherited.lineHeight;
      else delete style.lineHeight;
      break;
    default: {
      const level = headingLevel(tag);
      if (level !== undefined) {
        style.fontWeight = "700";
        style.fontSize = (inherited.fontSize ?? 16) * (1.5 - 0.08 * level);
      }
    }
  }
  return style;
}

function pixelAttribute(value: string | undefined): number | undefined {
  if (value === undefined || !/^\s*\d+(\.\d+)?(px)?\s*$/i.test(value)) return undefined;
  return Number.parseFloat(value);
}

/** The on-line size of a noteref image: small and square unless the book says otherwise. */
export function inlineImageSize(element: MarkupElement): { width: number; height: number } {
  const style = imageStyleFromAttribute(element.attrs?.["style"]);
  const fallback = roleWords(element).includes("epub-footnote1") ? 10 : 11;
  const width = style.width ?? pixelAttribute(element.attrs?.["width"]) ?? fallback;
  const height = style.height ?? pixelAttribute(element.attrs?.["height"]) ?? width;
  return { width: Math.max(1, width), height: Math.max(1, height) };
}

function noterefImageSegment(element: MarkupElement, chain: Record<string, string>, style: TextStyle): TextSegment {
  const size = inlineImageSize(element);
  const attrs: Record<string, string> = { ...chain, ...element.attrs };
  const content = (element.attrs?.["zy-footnote"] || element.attrs?.["alt"] || element.attrs?.["title"] || "")
    .replace(/\s+/g, " ")
    .trim();
  if (content) attrs["data-narvok-footnote-content"] = content;
  attrs[ROLE_ATTRIBUTE] = "noteref";
  attrs["data-narvok-inline-image-width"] = String(size.width);
  attrs["data-narvok-inline-image-height"] = String(size.height);
  return {
    text: OBJECT_REPLACEMENT,
    style,
    source: { nodeType: "img", attrs },
    break: "never",
    extraWidth: size.width,
  };
}

export interface InlineOptions {
  /** Leave nested lists out (a list item's own nested lists are walked as list items of their own). */
  skipNestedLists?: boolean;
}

export function chainAttributes(parent: Record<string, string>, element: MarkupElement): Record<string, string> {
  return { ...parent, ...markedAttributes(element) };
}

/** The segments of `element`'s children; `style` is the style the children inherit. */
export function collectInline(element: MarkupElement, style: TextStyle, options: InlineOptions = {}): TextSegment[] {
  const out: TextSegment[] = [];
  collectChildren(element.children, style, chainAttributes({}, element), options, out);
  return out;
}

function sourceAttrs(chain: Record<string, string>): Record<string, string> | undefined {
  return Object.keys(chain).length > 0 ? chain : undefined;
}

function collectChildren(
  nodes: readonly MarkupNode[],
  style: TextStyle,
  chain: Record<string, string>,
  options: InlineOptions,
  out: TextSegment[],
): void {
  for (const node of nodes) {
    if (isTextNode(node)) {
      if (node.text) out.push({ text: node.text, style, source: { nodeType: "text", attrs: sourceAttrs(chain) } });
      continue;
    }
    if (!isElementNode(node) || isDropped(node)) continue;
    const tag = tagOf(node);
    if (options.skipNestedLists && LIST_TAGS.has(tag)) continue;
    const childChain = chainAttributes(chain, node);
    if (tag === "br") {
      out.push({ text: "\n", style, source: { nodeType: "br", attrs: sourceAttrs(childChain) } });
    } else if (tag === "img" || tag === "image") {
      if (isImageElement(node) && isNoterefImage(node)) out.push(noterefImageSegment(node, chain, style));
    } else if (BLOCK_TAGS.has(tag)) {
      collectChildren(node.children, inlineStyleOf(node, style), childChain, options, out);
      out.push({ text: "\n", style, source: { nodeType: tag, attrs: sourceAttrs(childChain) } });
    } else {
      collectChildren(node.children, inlineStyleOf(node, style), childChain, options, out);
    }
  }
}
