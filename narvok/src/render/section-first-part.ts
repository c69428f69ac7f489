// The first part of a long section: the blocks a load opened at the section's start prepares and lays out before it
// shows the first screen, the rest being prepared a slice a task afterwards. Preparing a chapter's text is most of
// its load (cutting it into segments and measuring them), and the first screens need only its first few thousand
// characters.
import type { Block } from "../core/model";

/** The area the first part must fill (the scroller's size, its columns side by side within it) and the text's size. */
export interface FirstPartArea {
  width: number;
  height: number;
  fontSize: number;
  lineHeight: number;
}

/**
 * Characters per line are counted as if every character took this share of the font size, narrower than any text
 * face's letters on average, so that the part holds more than the screens it is meant for.
 */
const NARROW_ADVANCE_EM = 0.3;
/** The part holds the screen shown and the next one (the first turn, the band past a scrolled screen). */
const SCREENS = 2;
/** A section is loaded in two parts only when the rest holds at least this many times the first part's text. */
const REST_SHARE = 2;

const textLength = (block: Block) => block.segments.reduce((sum, segment) => sum + segment.text.length, 0);

/**
 * How many of the section's first blocks make its first part, or `blocks.length` when the section is loaded
 * whole: a short section, an area with no size yet. A picture never ends the part, as its caption (the block after
 * it) is laid out with it.
 */
export function firstPartLength(blocks: readonly Block[], area: FirstPartArea): number {
  const { width, height, fontSize, lineHeight } = area;
  if (!(width > 0 && height > 0 && fontSize > 0 && lineHeight > 0)) return blocks.length;
  // Columns share the width: a screen of them holds the text of one column as wide as the scroller.
  const perLine = Math.ceil(width / (NARROW_ADVANCE_EM * fontSize));
  const budget = perLine * Math.ceil(height / lineHeight) * SCREENS;
  let count = 0;
  let text = 0;
  while (count < blocks.length && (text < budget || blocks[count - 1]?.type === "image")) {
    text += textLength(blocks[count]!);
    count++;
  }
  let rest = 0;
  for (let i = count; i < blocks.length && rest < REST_SHARE * text; i++) rest += textLength(blocks[i]!);
  return rest >= REST_SHARE * text ? count : blocks.length;
}

/** Resolves in a later task, after the page has had its turn to render and paint. */
export const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));
