// Block layout: the blocks of one section become one vertical list of absolutely positioned lines. Text blocks
// are broken into lines of styled fragments, images and table rows are sized, preformatted text becomes one
// box, list items are indented. In paginated mode images, tables and boxes move to the next page rather than
// being cut at a page boundary; text lines are never moved.
import type { Block, BlockImage, BlockTable, TextSegment, TextStyle } from "../core/model";
import { estimateTableRowHeight } from "../core/table";
import type { LineCursor } from "./line-fit";
import {
  layoutInlineLines,
  materializeLine,
  prepareInline,
  type InlineItem,
  type InlineLine,
  type PreparedParagraph,
} from "./rich-inline";

export interface LinePosition {
  segmentIndex: number;
  cursor: LineCursor;
}

export interface LineFragment {
  segmentIndex: number;
  start: LineCursor;
  end: LineCursor;
  text: string;
  style: TextStyle;
  source: TextSegment["source"];
  gapBefore: number;
  occupiedWidth: number;
}

export interface LayoutLine {
  index: number;
  kind: "text" | "separator" | "image" | "table" | "pre";
  block?: Block;
  image?: BlockImage;
  table?: BlockTable;
  start: LinePosition | null;
  end: LinePosition | null;
  text: string;
  width: number;
  top: number;
  height: number;
  inlineOffset: number;
  segments: LineFragment[];
}

interface PrePiece {
  text: string;
  segment: TextSegment;
  segmentIndex: number;
}

interface PreSourceLine {
  pieces: PrePiece[];
  prepared?: PreparedParagraph;
}

export interface PreparedBlock {
  prepared?: PreparedParagraph;
  itemSegmentIndexes: number[];
  block: Block;
  /** The source lines of a preformatted block, each prepared on its own. */
  preLines?: PreSourceLine[];
}

export interface PreparedBlocks {
  segments: TextSegment[];
  blocks: PreparedBlock[];
  baseStyle: TextStyle;
  lineHeight: number;
}

export interface LayoutOptions {
  inlineSize: number;
  lineHeight?: number;
  blockGap?: number;
  blockStart?: number;
  maxBlockHeight?: number;
  /** The reading area's height, which a picture alone in its section fills (the column's height when paginated). */
  pictureHeight?: number;
}

export interface LineWindow {
  startIndex: number;
  endIndex: number;
  offsetTop: number;
  totalHeight: number;
  lines: LayoutLine[];
}

const BASE_STYLE: TextStyle = { fontFamily: "Georgia, serif", fontSize: 16, lineHeight: 1.6 };

export function fontOf(base: TextStyle, style: TextStyle | undefined): string {
  const s = { ...base, ...style };
  return `${s.fontStyle ?? "normal"} ${s.fontVariant ?? "normal"} ${s.fontWeight ?? "400"} ${s.fontSize ?? 16}px ${s.fontFamily ?? "Georgia, serif"}`;
}

const SIZED_TYPES = new Set(["image", "table", "break", "separator"]);

function preSourceLines(block: Block, firstIndex: number, base: TextStyle): PreSourceLine[] {
  const lines: PreSourceLine[] = [{ pieces: [] }];
  block.segments.forEach((segment, k) => {
    segment.text.split("\n").forEach((text, n) => {
      if (n > 0) lines.push({ pieces: [] });
      if (text) lines[lines.length - 1]!.pieces.push({ text, segment, segmentIndex: firstIndex + k });
    });
  });
  for (const line of lines) {
    if (line.pieces.length === 0) continue;
    line.prepared = prepareInline(
      line.pieces.map((piece) => ({
        text: piece.text.replace(/\t/g, "    ").replace(/ /g, "\u00a0"),
        font: fontOf(base, piece.segment.style),
      })),
    );
  }
  return lines;
}

export function prepareBlocks(blocks: readonly Block[], options: { baseStyle?: TextStyle } = {}): PreparedBlocks {
  const baseStyle = { ...BASE_STYLE, ...options.baseStyle };
  const result: PreparedBlocks = {
    segments: [],
    blocks: [],
    baseStyle,
    lineHeight: (baseStyle.fontSize ?? 16) * (baseStyle.lineHeight ?? 1.6),
  };
  return appendPreparedBlocks(result, blocks);
}

/**
 * Prepares `blocks` after those `result` holds, in its base style, as one `prepareBlocks` call over all of them
 * would: a section's blocks may be prepared a part at a time. Returns `result`.
 */
export function appendPreparedBlocks(result: PreparedBlocks, blocks: readonly Block[]): PreparedBlocks {
  const baseStyle = result.baseStyle;
  for (const block of blocks) {
    const keep = SIZED_TYPES.has(block.type) || block.segments.some((s) => s.text.trim() !== "");
    if (!keep) continue;
    const first = result.segments.length;
    result.segments.push(...block.segments);
    const itemSegmentIndexes = block.segments.map((_s, k) => first + k);
    const entry: PreparedBlock = { itemSegmentIndexes, block };
    if (block.type === "pre") entry.preLines = preSourceLines(block, first, baseStyle);
    else if (!SIZED_TYPES.has(block.type)) {
      const runs: InlineItem[] = block.segments.map((segment) => ({
        text: segment.text,
        font: fontOf(baseStyle, segment.style),
        letterSpacing: segment.style?.letterSpacing,
        break: segment.break === "never" ? "never" : "normal",
        extraWidth: segment.extraWidth,
      }));
      entry.prepared = prepareInline(runs);
    }
    result.blocks.push(entry);
  }
  return result;
}

export function prepareSegments(
  segments: readonly TextSegment[],
  options: { baseStyle?: TextStyle } = {},
): PreparedBlocks {
  const paragraphs: TextSegment[][] = [[]];
  for (const segment of segments) {
    segment.text.split("\n").forEach((piece, n) => {
      if (n > 0) paragraphs.push([]);
      if (piece) paragraphs[paragraphs.length - 1]!.push({ ...segment, text: piece });
    });
  }
  const blocks: Block[] = paragraphs
    .filter((p) => p.length > 0)
    .map((p, i) => ({
      id: `paragraph-${i}`,
      type: "paragraph",
      style: {},
      blockGapBefore: 0,
      blockGapAfter: 0,
      segments: p,
    }));
  return prepareBlocks(blocks, options);
}

/** The top of a box of height h: moved to the next page start when it would be cut by a page boundary. */
export function snapToPage(top: number, height: number, pageHeight: number | undefined, lineHeight: number): number {
  if (pageHeight === undefined || pageHeight <= 0) return top;
  const offset = top % pageHeight;
  if (offset === 0) return top;
  if (height >= pageHeight || offset + height > pageHeight) return top + Math.max(lineHeight, pageHeight - offset);
  return top;
}

export function imageSize(
  image: BlockImage,
  width: number,
  lineHeight: number,
  pageHeight?: number,
): { width: number; height: number } {
  const available = Math.min(width, image.style.maxWidth ?? width);
  const requested = image.style.width ?? image.width ?? available;
  const w = Math.max(1, Math.min(available, requested));
  const ratio =
    image.aspectRatio ?? (image.width !== undefined && image.height ? image.width / image.height : undefined);
  const fallback = image.isCover ? (pageHeight ?? 1.35 * w) : 0.75 * w;
  const requestedHeight = image.style.height ?? (ratio ? w / ratio : undefined) ?? image.height ?? fallback;
  const cap =
    pageHeight !== undefined
      ? Math.max(2 * lineHeight, Math.min(pageHeight, image.style.maxHeight ?? Infinity))
      : (image.style.maxHeight ?? Infinity);
  return { width: w, height: Math.max(2 * lineHeight, Math.min(cap, requestedHeight)) };
}

/**
 * The size of a picture alone in its section within an area `width` x `height`: as large as fits whole, its shape
 * kept (scaled up too, as a cover fills its page); the whole area when its shape is not known.
 */
export function pagePictureSize(image: BlockImage, width: number, height: number): { width: number; height: number } {
  const ratio =
    image.aspectRatio ?? (image.width !== undefined && image.height ? image.width / image.height : undefined);
  if (!ratio || !Number.isFinite(ratio) || ratio <= 0) return { width, height };
  return width / height > ratio ? { width: Math.max(1, height * ratio), height } : { width, height: width / ratio };
}

const CAPTION_TEXT = /^fig(ure)?\.?\s*\d+[ .:]/i;

function isCaption(block: Block | undefined): boolean {
  if (!block || block.type !== "paragraph") return false;
  const classes = (block.attrs?.["class"] ?? "").toLowerCase().split(/\s+/);
  if (classes.includes("caption") || classes.includes("figcaption")) return true;
  return CAPTION_TEXT.test(
    block.segments
      .map((s) => s.text)
      .join("")
      .trim(),
  );
}

function blockLineHeight(block: Block, base: TextStyle, lineHeight: number): number {
  const baseSize = base.fontSize ?? 16;
  const size = block.style.fontSize ?? baseSize;
  const lh = block.style.lineHeight;
  return lh !== undefined && Number.isFinite(lh) && lh > 0 ? size * lh : size * (lineHeight / baseSize);
}

function lineTextOf(fragments: readonly { text?: string; gapBefore: number }[]): string {
  return fragments
    .map((f) => (f.gapBefore > 0 ? " " : "") + (f.text ?? ""))
    .join("")
    .replace(/\s+$/u, "");
}

function fragmentsOf(
  prepared: PreparedParagraph,
  line: InlineLine,
  segmentIndexes: readonly number[],
  segments: readonly TextSegment[],
): LineFragment[] {
  return materializeLine(prepared, line).fragments.map((f) => {
    const segmentIndex = segmentIndexes[f.itemIndex]!;
    const segment = segments[segmentIndex];
    return {
      segmentIndex,
      start: f.start,
      end: f.end,
      text: f.text ?? "",
      style: segment?.style ?? {},
      source: segment?.source ?? {},
      gapBefore: f.gapBefore,
      occupiedWidth: f.occupiedWidth,
    };
  });
}

function positions(fragments: readonly LineFragment[]): { start: LinePosition | null; end: LinePosition | null } {
  const first = fragments[0];
  const last = fragments[fragments.length - 1];
  return {
    start: first ? { segmentIndex: first.segmentIndex, cursor: first.start } : null,
    end: last ? { segmentIndex: last.segmentIndex, cursor: last.end } : null,
  };
}

export function layout(prepared: PreparedBlocks, options: LayoutOptions): LayoutLine[] {
  const N = Math.max(1, options.inlineSize);
  const I = options.lineHeight ?? prepared.lineHeight;
  const P = options.maxBlockHeight;
  const baseSize = prepared.baseStyle.fontSize ?? 16;
  const lines: LayoutLine[] = [];
  let T = options.blockStart ?? 0;
  const add = (line: Omit<LayoutLine, "index">) => lines.push({ index: lines.length, ...line });

  prepared.blocks.forEach((entry, b) => {
    const block = entry.block;
    if (lines.length > 0) T += block.blockGapBefore ?? 0;
    const gapAfter = block.blockGapAfter ?? options.blockGap ?? 0;
    const M = block.type === "listItem" ? Math.max(0, block.depth ?? 0) * baseSize * 1.65 : 0;
    const textWidth = Math.max(4 * baseSize, N - M);
    const empty = { start: null, end: null, segments: [] as LineFragment[] };

    switch (block.type) {
      case "break":
      case "separator":
        add({
          kind: block.type === "break" ? "text" : "separator",
          block,
          ...empty,
          text: "",
          width: block.type === "break" ? 0 : N,
          top: T,
          height: I,
          inlineOffset: M,
        });
        T += I + gapAfter;
        return;
      case "image": {
        if (!block.image) return;
        const area = P ?? options.pictureHeight;
        const size =
          block.image.fitsPage && area !== undefined
            ? pagePictureSize(block.image, N, Math.max(2 * I, area))
            : imageSize(block.image, N, I, P);
        const next = prepared.blocks[b + 1];
        let keepTogether = size.height;
        if (next && isCaption(next.block) && next.prepared) {
          const captionLines = layoutInlineLines(next.prepared, textWidth).length;
          const captionHeight =
            captionLines > 0
              ? (next.block.blockGapBefore ?? 0) + captionLines * blockLineHeight(next.block, prepared.baseStyle, I)
              : 0;
          keepTogether = size.height + gapAfter + captionHeight;
        }
        T = snapToPage(T, keepTogether, P, I);
        add({
          kind: "image",
          block,
          image: block.image,
          ...empty,
          text: block.image.alt || block.image.title || "",
          width: size.width,
          top: T,
          height: size.height,
          inlineOffset: 0,
        });
        T += size.height + gapAfter;
        return;
      }
      case "table": {
        if (!block.table) return;
        const H = blockLineHeight(block, prepared.baseStyle, I);
        const { height } = estimateTableRowHeight(block.table, N, H, block.style.fontSize ?? baseSize, P);
        T = snapToPage(T, height, P, I);
        const text = (block.table.rows[0]?.cells ?? []).map((c) => c.text).join(" ");
        add({ kind: "table", block, table: block.table, ...empty, text, width: N, top: T, height, inlineOffset: 0 });
        T += height + gapAfter;
        return;
      }
      case "pre": {
        const fragments: LineFragment[] = [];
        const texts: string[] = [];
        let widest = 0;
        let visualLines = 0;
        for (const source of entry.preLines ?? []) {
          if (!source.prepared) {
            texts.push("");
            visualLines++;
            continue;
          }
          const indexes = source.pieces.map((p) => p.segmentIndex);
          for (const line of layoutInlineLines(source.prepared, textWidth)) {
            const lineFragments = fragmentsOf(source.prepared, line, indexes, prepared.segments);
            fragments.push(...lineFragments);
            texts.push(lineTextOf(lineFragments));
            widest = Math.max(widest, line.width);
            visualLines++;
          }
        }
        const padding = 0.75 * (block.style.fontSize ?? baseSize);
        const natural = visualLines * I + 2 * padding;
        const height = Math.max(2 * I, P !== undefined ? Math.min(P, natural) : natural);
        const top = snapToPage(T, height, P, I);
        add({
          kind: "pre",
          block,
          ...positions(fragments),
          segments: fragments,
          text: texts.join("\n"),
          width: widest,
          top,
          height,
          inlineOffset: M,
        });
        T = top + height + gapAfter;
        return;
      }
      default: {
        if (!entry.prepared) return;
        const H = blockLineHeight(block, prepared.baseStyle, I);
        const produced = layoutInlineLines(entry.prepared, textWidth);
        for (const line of produced) {
          const fragments = fragmentsOf(entry.prepared, line, entry.itemSegmentIndexes, prepared.segments);
          add({
            kind: "text",
            block,
            ...positions(fragments),
            segments: fragments,
            text: lineTextOf(fragments),
            width: line.width,
            top: T,
            height: H,
            inlineOffset: M,
          });
          T += H;
        }
        if (produced.length > 0) T += gapAfter;
      }
    }
  });

  if (lines.length === 0) {
    return [
      {
        index: 0,
        kind: "text",
        start: null,
        end: null,
        text: "",
        width: 0,
        top: T,
        height: I,
        inlineOffset: 0,
        segments: [],
      },
    ];
  }
  return lines;
}

export function getVisibleLineWindow(
  lines: readonly LayoutLine[],
  scrollTop: number,
  viewportHeight: number,
  overscan = 2,
): LineWindow {
  if (lines.length === 0) return { startIndex: 0, endIndex: 0, offsetTop: 0, totalHeight: 0, lines: [] };
  const firstBelow = (predicate: (line: LayoutLine) => boolean) => {
    let lo = 0;
    let hi = lines.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (predicate(lines[mid]!)) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  const startIndex = Math.max(0, firstBelow((l) => l.top + l.height > scrollTop) - overscan);
  const endIndex = Math.min(lines.length, firstBelow((l) => l.top > scrollTop + viewportHeight) + overscan);
  const last = lines[lines.length - 1]!;
  return {
    startIndex,
    endIndex,
    offsetTop: lines[startIndex]?.top ?? 0,
    totalHeight: last.top + last.height,
    lines: lines.slice(startIndex, endIndex),
  };
}
