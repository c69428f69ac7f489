// The screen side of the page estimate: how many text characters (UTF-16 code units) one screen holds, measured on
// a sample of the book's own text laid out at the screen's geometry, never on whatever screen the book opened on (a
// title page of short lines would make the total four times another place's). The same book at the same size and
// styles gives the same figure wherever it is opened. Whole-book work with no part in the first paint: call it after.
import {
  layout,
  prepareBlocks,
  type Block,
  type Book,
  type BrowserRenderer,
  type LayoutLine,
  type ReflowableLocation,
} from "narvok/renderer";
import { cutBlock, sectionBlocks, textLengthOf } from "./continuousPieces";
import { PIECE_SIZE } from "./continuousUnits";
import { screenCharacters } from "./positions";

/** Text in the sample, in UTF-16 code units: a dozen screens of most layouts, enough for a steady figure. */
export const SAMPLE_CHARS = 24_000;
/** No section gives more than a quarter of the sample, so one odd chapter (a contents list) cannot set it. */
const SECTION_SHARE = SAMPLE_CHARS / 4;
/** Sections read for the sample at most, largest first. */
const SAMPLE_SECTIONS = 8;

/** What the measure needs of a renderer: its geometry and its text style (a `BrowserRenderer` has them all). */
export type ScreenGeometry = Pick<
  BrowserRenderer,
  "columnLayout" | "layoutMode" | "getLineHeightPixels" | "getBaseTextStyle" | "getSourceViewportHeight"
>;

const samples = new WeakMap<Book, Promise<Block[]>>();

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
/** Between two sections read for the sample: a frame's time for the page's paints and its heap's collections. */
const SECTION_SPACING_MS = 40;
const spaced = () => new Promise<void>((resolve) => setTimeout(resolve, SECTION_SPACING_MS));

const textBlock = (block: Block) => !block.table && !block.image && textLengthOf(block.segments) > 0;

// A paragraph longer than a piece is sampled a piece at a time, as far as the share goes: taken whole, a paragraph of
// a megabyte was laid out whole for a figure a dozen screens give, and held the page's process near a gigabyte.
function sampledParts(block: Block): Block[] {
  if (textLengthOf(block.segments) <= PIECE_SIZE) return [block];
  return cutBlock(block).map((piece, n) => ({ ...block, id: `${block.id}-sample-${n}`, segments: piece.segments }));
}

async function readSample(book: Book): Promise<Block[]> {
  const order = (book.sections ?? [])
    .map((section, index) => ({ section, index, size: Number(section.size) || 0 }))
    .sort((a, b) => b.size - a.size || a.index - b.index)
    .slice(0, SAMPLE_SECTIONS);
  const sample: Block[] = [];
  let total = 0;
  for (const { section } of order) {
    if (total >= SAMPLE_CHARS) break;
    // One section's blocks a task, spaced: the page stays free between two.
    await spaced();
    let blocks: Block[];
    try {
      blocks = await sectionBlocks(section);
    } catch {
      continue;
    }
    let taken = 0;
    for (const block of blocks) {
      if (taken >= SECTION_SHARE || total >= SAMPLE_CHARS) break;
      if (!textBlock(block)) continue;
      for (const part of sampledParts(block)) {
        if (taken >= SECTION_SHARE || total >= SAMPLE_CHARS) break;
        const length = textLengthOf(part.segments);
        sample.push(part);
        taken += length;
        total += length;
      }
    }
  }
  return sample;
}

/** The book's sample blocks, read once per book: the same blocks whatever the place or the screen. */
export function bookTextSample(book: Book): Promise<Block[]> {
  let sample = samples.get(book);
  if (!sample) {
    sample = readSample(book);
    samples.set(book, sample);
    sample.catch(() => samples.delete(book));
  }
  return sample;
}

/** Sample text laid out in one go at most: a slice holds the page well under a frame's time on two busy cores. */
export const SLICE_CHARS = 1_500;

/** The sample cut into runs of whole blocks of about `SLICE_CHARS` characters each. */
function slicesOf(sample: readonly Block[]): Block[][] {
  const slices: Block[][] = [];
  let slice: Block[] = [];
  let chars = 0;
  for (const block of sample) {
    slice.push(block);
    chars += textLengthOf(block.segments);
    if (chars >= SLICE_CHARS) {
      slices.push(slice);
      slice = [];
      chars = 0;
    }
  }
  if (slice.length > 0) slices.push(slice);
  return slices;
}

/**
 * The characters one screen of `geometry` holds, from the sample laid out as the renderer lays out; 0 when none.
 * The sample is laid out a slice at a time, each in a task of its own, each slice going on where the one
 * before ended (its last line, the gap after it and the next block's gap before), so the figure is the one the
 * whole sample laid out at once gives. Gives up with 0 once `stale` says the figure is no longer wanted.
 */
export async function sampleScreenCharacters(
  sample: readonly Block[],
  geometry: ScreenGeometry,
  stale: () => boolean = () => false,
  pause: () => Promise<void> = nextTask,
): Promise<number> {
  if (sample.length === 0) return 0;
  const columns = geometry.columnLayout;
  const paginated = geometry.layoutMode === "paginated";
  const lineHeight = geometry.getLineHeightPixels();
  const inlineSize = Math.max(1, columns.columnWidth - columns.pagePaddingInlineStart - columns.pagePaddingInlineEnd);
  const baseStyle = geometry.getBaseTextStyle();
  const blockGap = lineHeight / 2;
  const options = { inlineSize, lineHeight, blockGap, ...(paginated ? { maxBlockHeight: columns.columnHeight } : {}) };
  let first: LayoutLine | undefined;
  let last: LayoutLine | undefined;
  let chars = 0;
  for (const slice of slicesOf(sample)) {
    // Each slice in a task of its own, never in a frame's own work.
    await pause();
    if (stale()) return 0;
    const prepared = prepareBlocks(slice, { baseStyle });
    const opening = prepared.blocks[0]?.block;
    if (!opening) continue;
    const blockStart = last
      ? last.top + last.height + (last.block?.blockGapAfter ?? blockGap) + (opening.blockGapBefore ?? 0)
      : 0;
    const lines = layout(prepared, { ...options, blockStart });
    first ??= lines[0];
    last = lines[lines.length - 1] ?? last;
    chars += lines.reduce((sum, line) => sum + (line.text?.length ?? 0), 0);
  }
  if (!first || !last) return 0;
  const height = last.top + last.height - first.top;
  const screen = paginated ? columns.columnHeight * Math.max(1, columns.columns) : geometry.getSourceViewportHeight();
  if (!(height > 0) || !(screen > 0) || chars <= 0) return 0;
  return (chars * screen) / height;
}

/**
 * The measured characters of one screen of an open book, and the measure under way. `forget` (a resize, a
 * configuration change) drops the figure, and a measure begun before it lands nowhere.
 */
export class ScreenMeasure {
  /** Characters of one screen; unknown until measured. */
  chars: number | undefined;
  private generation = 0;
  private measuring = false;
  private waiting: (() => void) | undefined;

  /**
   * A held measure (`held`) keeps the requests made until `release`: a page holds it until its first content is
   * on screen, as the measure is whole-book work with no part in that screen.
   */
  constructor(private held = false) {}

  /** Lets requests run, the one made while held at once. */
  release(): void {
    this.held = false;
    const waiting = this.waiting;
    this.waiting = undefined;
    waiting?.();
  }

  forget(): void {
    this.chars = undefined;
    this.generation++;
    this.measuring = false;
  }

  /**
   * Measures once the next frame shows a screen of `target()`'s renderer (a scrolled view with no height yet shows
   * none), then calls `measured`. Does nothing while a figure is known or a measure runs.
   */
  request(target: () => { book: Book | null; renderer: BrowserRenderer | null }, measured: () => void): void {
    if (this.measuring || this.chars !== undefined) return;
    if (this.held) {
      this.waiting = () => this.request(target, measured);
      return;
    }
    this.measuring = true;
    const generation = this.generation;
    const stale = () => generation !== this.generation;
    requestAnimationFrame(() => {
      if (stale()) return;
      const { book, renderer } = target();
      const shown = renderer?.getLocation() ?? null;
      if (!book || !renderer || !shown || (renderer.layoutMode === "scrolled" && renderer.scroller.clientHeight <= 0)) {
        this.measuring = false;
        return;
      }
      measureScreenCharacters(book, renderer, shown, stale).then(
        (chars) => {
          if (stale()) return;
          this.measuring = false;
          if (chars <= 0) return;
          this.chars = chars;
          measured();
        },
        () => {
          if (!stale()) this.measuring = false;
        },
      );
    });
  }
}

/**
 * The characters of one screen for the page estimate: measured on the book's sample, else (a book with no text to
 * sample, or a sample that cannot be read) the characters of the lines shown now.
 */
export async function measureScreenCharacters(
  book: Book,
  geometry: ScreenGeometry,
  shown: Pick<ReflowableLocation, "range"> | null,
  stale: () => boolean = () => false,
): Promise<number> {
  let sample: readonly Block[] = [];
  try {
    sample = await bookTextSample(book);
  } catch {
    sample = [];
  }
  const measured = await sampleScreenCharacters(sample, geometry, stale);
  if (measured > 0 || stale()) return measured;
  return shown ? screenCharacters(shown) : 0;
}
