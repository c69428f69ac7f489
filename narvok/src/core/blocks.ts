// Block extraction: the markup node tree of a section becomes the flat list of blocks the engine lays out
// (chapters, headings, paragraphs, list items, quotations, preformatted text, images, table rows, breaks and
// separators). One pass over the tree. Generated block ids come from one counter per extraction, so the same
// markup always gives the same ids: they are stored in reading positions and in the parse cache.
import { imageStyleFromAttribute, textStyleFromAttribute } from "./css";
import {
  BLOCK_TAGS,
  LIST_TAGS,
  MONOSPACE_FAMILY,
  DROPPED_TAGS,
  collectInline,
  isDropped,
  isImageElement,
  markedAttributes,
  tagOf,
} from "./inline";
import { isElementNode, isTextNode } from "./markup";
import type { Block, BlockImage, BlockType, MarkupElement, MarkupNode, TextSegment, TextStyle } from "./model";
import { firstDescendantAnchor, isNoterefImage } from "./notes";
import { SectionPictureAddresses } from "./picture-bounds";
import { readTable } from "./table";

export interface ExtractOptions {
  /** Image sources that are the book's cover. */
  coverImageSrcs?: readonly string[];
}

interface Context {
  s: number;
  lh: number;
  base: TextStyle;
  covers: Set<string>;
  counter: number;
  /** The section's pictures, bounded together as they are met. */
  pictures: SectionPictureAddresses;
}

// No default face: text takes the base style's, and the renderer's base text style (the reader's font) when the
// parser passed none; only preformatted text has a face of its own.
function defaultStyle(type: BlockType, depth: number | undefined, ctx: Context): TextStyle {
  const { s, lh } = ctx;
  switch (type) {
    case "chapter":
      return { fontSize: 1.55 * s, fontWeight: "700", lineHeight: 1.45 };
    case "heading":
      return {
        fontSize: Math.max(1.08, 1.42 - 0.08 * (depth ?? 2)) * s,
        fontWeight: "700",
        lineHeight: 1.45,
      };
    case "blockquote": {
      const style: TextStyle = { fontSize: s, lineHeight: lh };
      if (ctx.base.color !== undefined) style.color = ctx.base.color;
      return style;
    }
    case "pre":
      return { fontFamily: MONOSPACE_FAMILY, fontSize: 0.92 * s, lineHeight: 1.55 };
    case "table":
      return { fontSize: 0.8 * s, lineHeight: 1.25 };
    default:
      return { fontSize: s, lineHeight: lh };
  }
}

function gapsOf(type: BlockType, s: number): [number, number] {
  switch (type) {
    case "chapter":
      return [1.2 * s, 1.2 * s];
    case "heading":
      return [0.9 * s, 0.6 * s];
    case "blockquote":
      return [0.5 * s, 0.5 * s];
    case "pre":
      return [0.6 * s, 0.6 * s];
    case "listItem":
      return [0, 0.35 * s];
    case "table":
      return [0.5 * s, 0.5 * s];
    default:
      return [0, 0.75 * s];
  }
}

function nextId(ctx: Context, type: string): string {
  ctx.counter += 1;
  return `${type}-${ctx.counter}`;
}

const sameRecord = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

function joinNeighbours(segments: TextSegment[]): TextSegment[] {
  const out: TextSegment[] = [];
  for (const segment of segments) {
    const last = out[out.length - 1];
    if (
      last &&
      !last.break &&
      !segment.break &&
      sameRecord(last.style, segment.style) &&
      sameRecord(last.source, segment.source)
    ) {
      out[out.length - 1] = { ...last, text: last.text + segment.text };
    } else out.push({ ...segment });
  }
  return out;
}

function mergeNormal(segments: readonly TextSegment[]): TextSegment[] {
  const folded = segments.map((s) => ({ ...s, text: s.text.replace(/[ \t\r\f]+/g, " ") })).filter((s) => s.text !== "");
  const joined = joinNeighbours(folded);
  while (joined.length > 0 && joined[0]!.text === "\n") joined.shift();
  while (joined.length > 0 && joined[joined.length - 1]!.text === "\n") joined.pop();
  return joined;
}

function mergePreformatted(segments: readonly TextSegment[]): TextSegment[] {
  const joined = joinNeighbours(
    segments.map((s) => ({ ...s, text: s.text.replace(/\r\n?/g, "\n") })).filter((s) => s.text !== ""),
  );
  while (joined.length > 0 && joined[0]!.text.startsWith("\n")) {
    joined[0] = { ...joined[0]!, text: joined[0]!.text.slice(1) };
    if (joined[0].text === "") joined.shift();
  }
  while (joined.length > 0 && joined[joined.length - 1]!.text.endsWith("\n")) {
    const last = joined[joined.length - 1]!;
    joined[joined.length - 1] = { ...last, text: last.text.slice(0, -1) };
    if (joined[joined.length - 1]!.text === "") joined.pop();
  }
  return joined;
}

const hasVisibleText = (segments: readonly TextSegment[]) => segments.some((s) => s.text.trim() !== "");

/** Block attributes: the element's own, a descendant anchor's id or name when it has neither, its role mark. */
function blockAttributes(element: MarkupElement | undefined): Record<string, string> | undefined {
  if (!element) return undefined;
  const attrs = markedAttributes(element);
  if (!attrs["id"] && !attrs["name"]) {
    const anchor = firstDescendantAnchor(element);
    if (anchor?.attrs?.["id"]) attrs["id"] = anchor.attrs["id"];
    if (anchor?.attrs?.["name"]) attrs["name"] = anchor.attrs["name"];
  }
  return Object.keys(attrs).length > 0 ? attrs : undefined;
}

function makeTextBlock(
  ctx: Context,
  type: BlockType,
  element: MarkupElement | undefined,
  rawSegments: readonly TextSegment[],
  depth?: number,
): Block | undefined {
  const segments = type === "pre" ? mergePreformatted(rawSegments) : mergeNormal(rawSegments);
  if (!hasVisibleText(segments)) return undefined;
  const attrs = blockAttributes(element);
  const style = { ...defaultStyle(type, depth, ctx), ...textStyleFromAttribute(element?.attrs?.["style"]) };
  const [gapBefore, gapAfter] = gapsOf(type, ctx.s);
  const block: Block = {
    id: attrs?.["id"] ?? attrs?.["name"] ?? nextId(ctx, type),
    type,
    style,
    blockGapBefore: gapBefore,
    blockGapAfter: gapAfter,
    segments: segments.map((segment) => ({
      ...segment,
      style: { ...style, ...segment.style },
      source: {
        nodeType: segment.source.nodeType ?? type,
        attrs: segment.source.attrs ?? attrs,
      },
    })),
  };
  for (const segment of block.segments) if (segment.source.attrs === undefined) delete segment.source.attrs;
  if (depth !== undefined) block.depth = depth;
  if (attrs) block.attrs = attrs;
  return block;
}

// ---- Images ------------------------------------------------------------------------------------------------

function normalizeImageSource(src: string): string {
  let decoded = src;
  try {
    decoded = decodeURIComponent(src);
  } catch {
    // Not valid percent-encoding: compared as it stands.
  }
  return decoded.split(/[?#]/, 1)[0]!.replace(/\\/g, "/").replace(/^\.\//, "").toLowerCase();
}

function pixels(value: string | undefined): number | undefined {
  if (value === undefined || !/^\s*\d+(\.\d+)?(px)?\s*$/i.test(value)) return undefined;
  return Number.parseFloat(value);
}

function blockImageOf(element: MarkupElement, ctx: Context): BlockImage | undefined {
  const a = element.attrs ?? {};
  const src =
    a["src"] ||
    a["href"] ||
    a["data-narvok-original-src"] ||
    a["data-narvok-original-href"] ||
    a["data-narvok-original-data"];
  if (!src || isNoterefImage(element)) return undefined;
  const originalSrc =
    a["data-narvok-original-src"] || a["data-narvok-original-href"] || a["data-narvok-original-data"] || src;
  const style = imageStyleFromAttribute(a["style"]);
  const width = pixels(a["width"]) ?? style.width;
  const height = pixels(a["height"]) ?? style.height;
  const role = ["epub:type", "type", "role", "properties", "class"]
    .map((name) => a[name]?.trim())
    .filter((v): v is string => !!v)
    .join(" ");
  const roleWordList = role.toLowerCase().split(/\s+/);
  const isCover =
    roleWordList.includes("cover") ||
    ctx.covers.has(normalizeImageSource(src)) ||
    ctx.covers.has(normalizeImageSource(originalSrc));
  const shown = ctx.pictures.address(src);
  const image: BlockImage = { src: shown, originalSrc, isCover, style };
  if (a["alt"] !== undefined) image.alt = a["alt"];
  if (a["title"] !== undefined) image.title = a["title"];
  if (width !== undefined) image.width = width;
  if (height !== undefined) image.height = height;
  if (width !== undefined && height !== undefined && height > 0) image.aspectRatio = width / height;
  if (role) image.role = role;
  return image;
}

function imageBlock(element: MarkupElement, ctx: Context): Block | undefined {
  const image = blockImageOf(element, ctx);
  if (!image) return undefined;
  const block: Block = {
    id: element.attrs?.["id"] || nextId(ctx, "image"),
    type: "image",
    style: textStyleFromAttribute(element.attrs?.["style"]),
    blockGapBefore: image.isCover ? 0 : 0.75 * ctx.s,
    blockGapAfter: 0.75 * ctx.s,
    segments: [],
    image,
  };
  const attrs = markedAttributes(element);
  if (Object.keys(attrs).length > 0) block.attrs = attrs;
  return block;
}

/** Image blocks for the images inside an element, in document order, outside dropped content. */
function innerImageBlocks(element: MarkupElement, ctx: Context, out: Block[]): void {
  for (const child of element.children) {
    if (!isElementNode(child) || isDropped(child)) continue;
    if (isImageElement(child)) {
      const block = imageBlock(child, ctx);
      if (block) out.push(block);
    } else innerImageBlocks(child, ctx, out);
  }
}

// ---- Tables ------------------------------------------------------------------------------------------------

function tableBlocks(element: MarkupElement, ctx: Context, out: Block[]): void {
  const table = readTable(element);
  if (!table) return;
  const tableId = element.attrs?.["id"] || nextId(ctx, "table");
  const [gapBefore, gapAfter] = gapsOf("table", ctx.s);
  table.rows.forEach((row, index) => {
    out.push({
      id: index === 0 ? tableId : `${tableId}-row-${index + 1}`,
      type: "table",
      attrs: { ...element.attrs, "data-narvok-table-row": String(index) },
      style: defaultStyle("table", undefined, ctx),
      blockGapBefore: index === 0 ? gapBefore : 0,
      blockGapAfter: index === table.rows.length - 1 ? gapAfter : 0,
      segments: [],
      table: { ...table, rowIndex: index, rows: [row] },
    });
  });
}

// ---- Lists -------------------------------------------------------------------------------------------------

function lettersOf(n: number): string {
  let out = "";
  for (let k = n; k > 0; k = Math.floor((k - 1) / 26)) out = String.fromCharCode(65 + ((k - 1) % 26)) + out;
  return out;
}

const ROMAN: [number, string][] = [
  [1000, "M"],
  [900, "CM"],
  [500, "D"],
  [400, "CD"],
  [100, "C"],
  [90, "XC"],
  [50, "L"],
  [40, "XL"],
  [10, "X"],
  [9, "IX"],
  [5, "V"],
  [4, "IV"],
  [1, "I"],
];

function romanOf(n: number): string {
  let out = "";
  let rest = n;
  for (const [value, digits] of ROMAN) {
    while (rest >= value) {
      out += digits;
      rest -= value;
    }
  }
  return out;
}

export function listMarker(n: number, type: string | undefined): string {
  switch (type?.trim()) {
    case "A":
      return `${lettersOf(n)}.`;
    case "a":
      return `${lettersOf(n).toLowerCase()}.`;
    case "I":
      return `${romanOf(n)}.`;
    case "i":
      return `${romanOf(n).toLowerCase()}.`;
    default:
      return `${n}.`;
  }
}

// ---- The walker --------------------------------------------------------------------------------------------

function hasOnlyInlineContent(element: MarkupElement): boolean {
  let content = false;
  for (const child of element.children) {
    if (isTextNode(child)) {
      if (child.text.trim() !== "") content = true;
      continue;
    }
    if (!isElementNode(child)) continue;
    const tag = tagOf(child);
    if (BLOCK_TAGS.has(tag) || LIST_TAGS.has(tag)) return false;
    if (!DROPPED_TAGS.has(tag)) content = true;
  }
  return content;
}

function push(out: Block[], block: Block | undefined): void {
  if (block) out.push(block);
}

function walkNode(
  node: MarkupNode,
  style: TextStyle,
  depth: number,
  marker: string | undefined,
  ctx: Context,
  out: Block[],
): void {
  if (isTextNode(node)) {
    if (node.text.trim() !== "") {
      push(out, makeTextBlock(ctx, "paragraph", undefined, [{ text: node.text, style, source: { nodeType: "text" } }]));
    }
    return;
  }
  if (!isElementNode(node) || isDropped(node)) return;
  const element = node;
  const tag = tagOf(element);
  const heading = /^h([1-6])$/.exec(tag);

  if (tag === "br") {
    out.push({
      id: element.attrs?.["id"] || nextId(ctx, "break"),
      type: "break",
      style: { fontSize: ctx.s, lineHeight: ctx.lh },
      blockGapBefore: 0,
      blockGapAfter: 0,
      segments: [],
    });
  } else if (tag === "hr") {
    out.push({
      id: element.attrs?.["id"] || nextId(ctx, "separator"),
      type: "separator",
      style: textStyleFromAttribute(element.attrs?.["style"]),
      blockGapBefore: 0.4 * ctx.s,
      blockGapAfter: 0.4 * ctx.s,
      segments: [],
    });
  } else if (isImageElement(element)) {
    push(out, imageBlock(element, ctx));
  } else if (tag === "table") {
    tableBlocks(element, ctx, out);
    innerImageBlocks(element, ctx, out);
  } else if (heading) {
    const level = Number(heading[1]);
    push(out, makeTextBlock(ctx, level === 1 ? "chapter" : "heading", element, collectInline(element, style), level));
  } else if (tag === "p") {
    const segments = collectInline(element, style);
    const block = makeTextBlock(ctx, "paragraph", element, segments);
    push(out, block);
    if (!block && !hasVisibleText(segments) && segments.some((s) => s.text.includes("\n"))) {
      out.push({
        id: nextId(ctx, "break"),
        type: "break",
        style: { fontSize: ctx.s, lineHeight: ctx.lh },
        blockGapBefore: 0,
        blockGapAfter: 0,
        segments: [],
      });
    }
    innerImageBlocks(element, ctx, out);
  } else if (tag === "li" || tag === "dt") {
    const segments: TextSegment[] = [];
    if (marker !== undefined) segments.push({ text: `${marker} `, style, source: { nodeType: "marker" } });
    segments.push(...collectInline(element, style, { skipNestedLists: true }));
    push(out, makeTextBlock(ctx, "listItem", element, segments, depth));
    for (const child of element.children) {
      if (isElementNode(child) && LIST_TAGS.has(tagOf(child))) walkNode(child, style, depth + 1, undefined, ctx, out);
    }
  } else if (tag === "dd") {
    for (const child of element.children) walkNode(child, style, depth + 1, undefined, ctx, out);
  } else if (LIST_TAGS.has(tag)) {
    const startAttribute = element.attrs?.["start"]?.trim() ?? "";
    const start = /^[+-]?\d+$/.test(startAttribute) && Number(startAttribute) > 1 ? Number(startAttribute) : 1;
    let number = start;
    for (const child of element.children) {
      let childMarker: string | undefined;
      if (isElementNode(child) && tagOf(child) === "li") {
        if (tag === "ol") childMarker = listMarker(number++, element.attrs?.["type"]);
        else if (tag === "ul") childMarker = "\u2022";
      }
      walkNode(child, style, depth, childMarker, ctx, out);
    }
  } else if (tag === "blockquote") {
    push(out, makeTextBlock(ctx, "blockquote", element, collectInline(element, style)));
    innerImageBlocks(element, ctx, out);
  } else if (tag === "pre") {
    push(out, makeTextBlock(ctx, "pre", element, collectInline(element, style)));
  } else if (hasOnlyInlineContent(element)) {
    push(out, makeTextBlock(ctx, "paragraph", element, collectInline(element, style)));
    innerImageBlocks(element, ctx, out);
  } else {
    for (const child of element.children) walkNode(child, style, depth, undefined, ctx, out);
  }
}

export function extractBlocks(
  nodes: readonly MarkupNode[],
  baseStyle: TextStyle = {},
  options: ExtractOptions = {},
): Block[] {
  const ctx: Context = {
    s: baseStyle.fontSize ?? 16,
    lh: baseStyle.lineHeight ?? 1.6,
    base: baseStyle,
    covers: new Set((options.coverImageSrcs ?? []).map(normalizeImageSource)),
    counter: 0,
    pictures: new SectionPictureAddresses(),
  };
  const out: Block[] = [];
  for (const node of nodes) walkNode(node, baseStyle, 0, undefined, ctx, out);
  return pictureAlone(out);
}

/**
 * A section of one picture and nothing else to read (no text, table or rule; empty lines aside) is a page of its
 * own, as a converter writes a book's cover or a full-page plate: the picture is fitted whole to the reading area,
 * and the empty lines beside it go, since one of them after a picture a page high takes a page of its own.
 */
function pictureAlone(blocks: Block[]): Block[] {
  let picture: Block | undefined;
  for (const block of blocks) {
    if (block.type === "image" && block.image && !picture) picture = block;
    else if (block.type !== "break" || block.segments.some((segment) => segment.text.trim() !== "")) return blocks;
  }
  if (!picture) return blocks;
  return [{ ...picture, blockGapBefore: 0, blockGapAfter: 0, image: { ...picture.image!, fitsPage: true } }];
}

export function extractSegments(
  nodes: readonly MarkupNode[],
  baseStyle: TextStyle = {},
  options: ExtractOptions = {},
): TextSegment[] {
  return extractBlocks(nodes, baseStyle, options).flatMap((block) => block.segments);
}
