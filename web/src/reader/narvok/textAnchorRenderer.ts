// The engine renderer the page installs: the reading position is pinned to a text anchor (a block and a UTF-16
// offset in its text) instead of a fraction of the section, so the same sentence stays at the top when the font,
// spacing, columns or window size change. Every relayout splits the anchor's block at the anchor and lays the part
// from the anchor out on a page of its own (paginated) or at its old distance below the viewport top (scrolled).
import type { Block, LayoutLine, PreparedBlock, PreparedBlocks, TextSegment, TextStyle } from "narvok/renderer";
import { BrowserRenderer, getLineOffsets, layout, parseLength, prepareBlocks } from "narvok/renderer";
import { anchorCandidate } from "./positions";

export interface TextAnchor {
  blockId: string;
  textOffset: number;
  sectionIndex: number;
  /** Pixels between the viewport top and the anchor line's top in scrolled layout; 0 when paginated. */
  viewportOffset: number;
}

type OffsetLine = LayoutLine & { brelmTextOffset?: number };

const isImage = (segment: TextSegment) => segment.source?.nodeType === "img";

/** A block cut at `offset` characters of its text: the part before (none when empty) and the part from there. */
export function splitBlockAt(block: Block, offset: number): { before: Block | null; after: Block } {
  const before: TextSegment[] = [];
  const after: TextSegment[] = [];
  let left = Math.max(0, offset);
  for (const segment of block.segments) {
    const length = isImage(segment) ? 0 : segment.text.length;
    if (left <= 0) after.push(segment);
    else if (length <= left) {
      before.push(segment);
      left -= length;
    } else {
      before.push({ ...segment, text: segment.text.slice(0, left) });
      after.push({ ...segment, text: segment.text.slice(left) });
      left = 0;
    }
  }
  return {
    before: before.length > 0 && offset > 0 ? { ...block, segments: before, blockGapAfter: 0 } : null,
    after: { ...block, segments: after, blockGapBefore: 0 },
  };
}

export interface AnchorLayoutOptions {
  baseStyle: TextStyle;
  inlineSize: number;
  lineHeight: number;
  /** Column height × columns in paginated layout; absent when scrolled. */
  pageSpan?: number;
  columnHeight?: number;
  /** The reading area's height, which a picture alone in its section fills. */
  pictureHeight?: number;
  viewportOffset: number;
  /**
   * The section's blocks as prepared already (their text cut and measured) in the same base style: the blocks the
   * anchor does not cut are taken from it instead of being prepared again. Only the cut block's two parts are new.
   */
  prepared?: PreparedBlocks | null;
}

const sameStyle = (a: TextStyle, b: TextStyle) => {
  const keys = Object.keys(a) as (keyof TextStyle)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
};

/**
 * The blocks prepared as `prepareBlocks` would prepare them, with the entries of blocks `known` holds reused: an
 * entry's text and measures are its own, and only its indexes into the list's segments are renumbered.
 */
function prepareReusing(list: readonly Block[], baseStyle: TextStyle, known: ReadonlyMap<Block, PreparedBlock>) {
  const result = prepareBlocks([], { baseStyle });
  for (const block of list) {
    const entry = known.get(block) ?? prepareBlocks([block], { baseStyle }).blocks[0];
    if (!entry) continue;
    const first = result.segments.length;
    result.segments.push(...block.segments);
    const shift = first - (entry.itemSegmentIndexes[0] ?? first);
    result.blocks.push({
      ...entry,
      itemSegmentIndexes: block.segments.map((_s, k) => first + k),
      ...(entry.preLines
        ? {
            preLines: entry.preLines.map((line) => ({
              ...line,
              pieces: line.pieces.map((piece) => ({ ...piece, segmentIndex: piece.segmentIndex + shift })),
            })),
          }
        : {}),
    });
  }
  return result;
}

/**
 * Lays the blocks out with the anchor's part opening a page (paginated) or starting `viewportOffset` pixels (at
 * least the block gap) below the part before it (scrolled). Lines carry their original blocks; returns the lines and
 * the anchor part's top.
 */
export function layoutAroundAnchor(
  blocks: readonly Block[],
  anchor: Pick<TextAnchor, "blockId" | "textOffset">,
  options: AnchorLayoutOptions,
): { lines: LayoutLine[]; anchorTop: number } | undefined {
  const at = blocks.findIndex((block) => block.id === anchor.blockId);
  if (at < 0) return undefined;
  const original = blocks[at]!;
  const split = anchor.textOffset > 0 ? splitBlockAt(original, anchor.textOffset) : { before: null, after: original };
  const beforeBlocks = [...blocks.slice(0, at), ...(split.before ? [split.before] : [])];
  const fromBlocks = [split.after, ...blocks.slice(at + 1)];
  const gap = options.lineHeight / 2;
  const params = {
    inlineSize: Math.max(1, options.inlineSize),
    lineHeight: options.lineHeight,
    blockGap: gap,
    ...(options.columnHeight !== undefined ? { maxBlockHeight: options.columnHeight } : {}),
    ...(options.pictureHeight !== undefined ? { pictureHeight: options.pictureHeight } : {}),
  };
  const earlier = options.prepared;
  const known = new Map<Block, PreparedBlock>();
  if (earlier && sameStyle(earlier.baseStyle, prepareBlocks([], { baseStyle: options.baseStyle }).baseStyle)) {
    for (const entry of earlier.blocks) known.set(entry.block, entry);
  }
  const prepare = (list: Block[]) =>
    known.size > 0
      ? prepareReusing(list, options.baseStyle, known)
      : prepareBlocks(list, { baseStyle: options.baseStyle });
  const beforeLines = beforeBlocks.length > 0 ? layout(prepare(beforeBlocks), { ...params, blockStart: 0 }) : [];
  const last = beforeLines[beforeLines.length - 1];
  const bottom = last ? last.top + last.height : 0;
  const lastBefore = beforeBlocks[beforeBlocks.length - 1];
  const interval = beforeLines.length > 0 ? (lastBefore?.blockGapAfter ?? gap) + (split.after.blockGapBefore ?? 0) : 0;
  const anchorTop =
    options.pageSpan !== undefined
      ? Math.ceil(bottom / options.pageSpan) * options.pageSpan
      : bottom + Math.max(interval, options.viewportOffset);
  const fromLines = layout(prepare(fromBlocks), { ...params, blockStart: anchorTop });
  // Offsets inside the parts, taken before the parts' blocks give way to the original block.
  const partOffset = new Map<LayoutLine, number>();
  for (const line of beforeLines) partOffset.set(line, getLineOffsets(beforeLines, line)?.start ?? 0);
  for (const line of fromLines) {
    const start = getLineOffsets(fromLines, line)?.start ?? 0;
    partOffset.set(line, line.block === split.after ? start + (split.before ? anchor.textOffset : 0) : start);
  }
  const lines = [...beforeLines, ...fromLines].map((line, index) => {
    const block = line.block === split.before || line.block === split.after ? original : line.block;
    const joined: OffsetLine = { ...line, index, ...(block ? { block } : {}) };
    joined.brelmTextOffset = partOffset.get(line) ?? 0;
    return joined;
  });
  return { lines, anchorTop };
}

export class TextAnchorRenderer extends BrowserRenderer {
  textAnchor: TextAnchor | null = null;
  pendingLayout: Promise<void> = Promise.resolve();
  preservingLoad = false;
  preservingLayouts = 0;
  disposed = false;

  /**
   * The first line below the viewport top that belongs to a block with a known offset. None while the viewport has
   * no height (a window the web view has not laid out yet): its lines are a sliver's, and an anchor taken there would
   * move the reader's place once the page gets its size.
   */
  captureTextAnchor(): TextAnchor | null {
    if (this.scroller.clientHeight <= 0) return null;
    const top = this.getSourceScrollTop();
    const paginated = this.layoutMode === "paginated";
    for (const line of this.lines) {
      if (!anchorCandidate(line, top, this.layoutMode) || !line.block) continue;
      const offsets = getLineOffsets(this.lines, line);
      if (!offsets) continue;
      return {
        blockId: line.block.id,
        textOffset: offsets.start,
        sectionIndex: this.currentIndex,
        viewportOffset: paginated ? 0 : Math.max(0, this.getScrollTopForSourceTop(line.top) - this.scroller.scrollTop),
      };
    }
    return null;
  }

  releaseTextAnchor(): void {
    this.textAnchor = null;
    if (this.preservingLayouts > 0) this.activeLoadId++;
  }

  settled(): Promise<void> {
    return this.pendingLayout;
  }

  async restoreTextAnchor(anchor: TextAnchor): Promise<boolean> {
    await this.pendingLayout;
    if (this.disposed) return false;
    this.textAnchor = { ...anchor };
    this.preservingLoad = true;
    try {
      await this.loadSection(anchor.sectionIndex);
    } finally {
      this.preservingLoad = false;
    }
    if (this.disposed || !this.lines.some((line) => line.block?.id === anchor.blockId)) return false;
    const positioned = this.positionTextAnchor();
    if (positioned) this.emitRelocate("anchor");
    return positioned;
  }

  override setStyles(patch: Parameters<BrowserRenderer["setStyles"]>[0]): Promise<void> {
    this.textAnchor ??= this.captureTextAnchor();
    this.preservingLoad = true;
    try {
      return super.setStyles(patch);
    } finally {
      this.preservingLoad = false;
    }
  }

  override loadSection(index: number, anchor?: unknown, scrollTop = 0, href?: string): Promise<void> {
    const keep = this.preservingLoad;
    const kept = keep ? this.textAnchor : null;
    if (!keep) this.textAnchor = null;
    // A load that keeps an anchor moves to it once it ends, reading the section's lines: shown from its first part,
    // it would show the section's start before that place. A load with nothing to keep (a book opened at a section's
    // start, a turn into the next section) may show its first part. Only the latest load reads this.
    this.loadsInParts = !keep;
    if (keep) this.preservingLayouts++;
    const run = (async () => {
      try {
        await super.loadSection(index, anchor, scrollTop, href);
      } finally {
        if (keep) this.preservingLayouts--;
      }
      if (!this.disposed && kept && this.textAnchor === kept && this.positionTextAnchor()) this.emitRelocate("anchor");
    })();
    this.pendingLayout = run.catch(() => undefined);
    return run;
  }

  override relayout(): void {
    if (this.disposed) return;
    const anchor = this.textAnchor ?? this.captureTextAnchor();
    super.relayout();
    const prepared = this.prepared;
    const blocks = prepared?.blocks.map((entry) => entry.block) ?? [];
    if (
      !prepared ||
      !anchor ||
      anchor.sectionIndex !== this.currentIndex ||
      !blocks.some((b) => b.id === anchor.blockId)
    ) {
      this.publishLineOffsets();
      return;
    }
    const l = this.columnLayout;
    const paginated = this.layoutMode === "paginated";
    const styles = this.styles;
    const blockPadding = parseLength(styles.margin, 32);
    const start = l.pagePaddingInlineStart ?? l.pagePaddingInline;
    const end = l.pagePaddingInlineEnd ?? l.pagePaddingInline;
    const pageSpan = l.columnHeight * l.columns;
    const laid = layoutAroundAnchor(blocks, anchor, {
      baseStyle: this.getBaseTextStyle(),
      inlineSize: l.columnWidth - start - end,
      lineHeight: this.getLineHeightPixels(),
      ...(paginated ? { pageSpan, columnHeight: l.columnHeight } : {}),
      pictureHeight: Math.max(
        this.getLineHeightPixels(),
        l.pageHeight - l.pagePaddingBlockStart - l.pagePaddingBlockEnd,
      ),
      viewportOffset: anchor.viewportOffset,
      prepared,
    });
    if (!laid) {
      this.publishLineOffsets();
      return;
    }
    this.lines = laid.lines;
    const last = laid.lines[laid.lines.length - 1];
    const bottom = last ? last.top + last.height : 0;
    const pageCount = paginated ? Math.max(1, Math.ceil(bottom / Math.max(1, pageSpan))) : 1;
    const blockStart = l.pagePaddingBlockStart ?? blockPadding;
    const blockEnd = l.pagePaddingBlockEnd ?? blockPadding;
    const totalHeight = paginated
      ? pageCount * l.pageHeight
      : Math.max(bottom + blockStart + blockEnd, laid.anchorTop + this.scroller.clientHeight);
    this.columnLayout = { ...l, pageCount, totalHeight };
    this.host.setScrollExtentHeight(totalHeight);
    this.textAnchor = anchor;
    this.rebuildTOCPositions();
    this.positionTextAnchor();
  }

  override restoreSectionFraction(fraction: number): void {
    if (!this.positionTextAnchor()) super.restoreSectionFraction(fraction);
  }

  /** Scrolls to the kept anchor's line; false unless a laid-out line of its block starts exactly at its offset. */
  positionTextAnchor(): boolean {
    const anchor = this.textAnchor;
    if (!anchor || anchor.sectionIndex !== this.currentIndex) return false;
    const line = this.lines.find(
      (l) => l.block?.id === anchor.blockId && getLineOffsets(this.lines, l)?.start === anchor.textOffset,
    );
    if (!line) return false;
    this.publishLineOffsets();
    this.suppressNextScrollRelocate = true;
    const before = this.scroller.scrollTop;
    if (this.layoutMode === "paginated") {
      const l = this.columnLayout;
      this.pageIndex = Math.floor(line.top / Math.max(1, l.columnHeight * l.columns));
      this.scroller.scrollTop = this.pageIndex * l.pageHeight;
    } else {
      this.scroller.scrollTop = Math.max(0, this.getScrollTopForSourceTop(line.top) - anchor.viewportOffset);
    }
    if (this.scroller.scrollTop === before) this.suppressNextScrollRelocate = false;
    this.renderVisibleLines();
    return true;
  }

  publishLineOffsets(): void {
    for (const line of this.lines as OffsetLine[]) {
      const offsets = getLineOffsets(this.lines, line);
      if (offsets) line.brelmTextOffset = offsets.start;
    }
  }

  override emitRelocate(reason: string): void {
    if (this.disposed) return;
    const capturing = reason === "scroll" || reason === "page" || reason === "fraction" || reason === "snap";
    if (capturing && this.preservingLayouts === 0 && !this.preservingLoad) {
      this.textAnchor = this.captureTextAnchor() ?? this.textAnchor;
    }
    super.emitRelocate(reason);
  }

  override destroy(): void {
    this.disposed = true;
    super.destroy();
  }
}
