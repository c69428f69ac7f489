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
  type ReflowableLocation,
} from "narvok/renderer";
import { sectionBlocks, textLengthOf } from "./continuousPieces";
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

const textBlock = (block: Block) => !block.table && !block.image && textLengthOf(block.segments) > 0;

async function readSample(book: Book): Promise<Block[]> {
  const order = (book.sections ?? [])
    .map((section, index) => ({ section, index, size: Number(section.size) || 0 }))
    .sort((a, b) => b.size - a.size || a.index - b.index)
    .slice(0, SAMPLE_SECTIONS);
  const sample: Block[] = [];
  let total = 0;
  for (const { section } of order) {
    if (total >= SAMPLE_CHARS) break;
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
      const length = textLengthOf(block.segments);
      sample.push(block);
      taken += length;
      total += length;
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

/** The characters one screen of `geometry` holds, from the sample laid out as the renderer lays out; 0 when none. */
export function sampleScreenCharacters(sample: readonly Block[], geometry: ScreenGeometry): number {
  if (sample.length === 0) return 0;
  const columns = geometry.columnLayout;
  const paginated = geometry.layoutMode === "paginated";
  const lineHeight = geometry.getLineHeightPixels();
  const inlineSize = Math.max(1, columns.columnWidth - columns.pagePaddingInlineStart - columns.pagePaddingInlineEnd);
  const lines = layout(prepareBlocks(sample, { baseStyle: geometry.getBaseTextStyle() }), {
    inlineSize,
    lineHeight,
    blockGap: lineHeight / 2,
    ...(paginated ? { maxBlockHeight: columns.columnHeight } : {}),
  });
  const first = lines[0];
  const last = lines[lines.length - 1];
  if (!first || !last) return 0;
  const height = last.top + last.height - first.top;
  const chars = lines.reduce((sum, line) => sum + (line.text?.length ?? 0), 0);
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
      measureScreenCharacters(book, renderer, shown).then(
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
): Promise<number> {
  let sample: readonly Block[] = [];
  try {
    sample = await bookTextSample(book);
  } catch {
    sample = [];
  }
  const measured = sampleScreenCharacters(sample, geometry);
  if (measured > 0) return measured;
  return shown ? screenCharacters(shown) : 0;
}
