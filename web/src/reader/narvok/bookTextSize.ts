// The book's size for the page estimate, in the estimate's own unit: text characters (UTF-16 code units, as
// everywhere in the engine), never markup. A parser's section size follows its source (a KF8 or FB2 section of
// short lines is mostly tags), while the screen side counts the text of the lines shown, so both sides must count
// text. The count runs after the first content, in the page's idle moments: a slice of sections at a time, never
// past a frame's worth of work in one (one section at the least, as one cannot be cut), so that no frame, key or
// scroll waits long behind it.
import type { Block, Section } from "narvok/renderer";
import { sectionBlocks, textLengthOf } from "./continuousPieces";

const blockText = (blocks: readonly Block[]) => blocks.reduce((sum, block) => sum + textLengthOf(block.segments), 0);

/** The most one slice works before it gives the page back: about half a frame, so a slice and a frame fit. */
export const COUNT_SLICE_MS = 8;
/** When the page is never idle, a slice still runs after this long: the count ends, later. */
const IDLE_TIMEOUT_MS = 100;

/** Resolves at the page's next idle moment with the time that moment leaves (0 when it came by the time-out). */
function nextIdleSlice(): Promise<() => number> {
  if (typeof requestIdleCallback !== "function") return new Promise((resolve) => setTimeout(() => resolve(() => 0), 0));
  return new Promise((resolve) =>
    requestIdleCallback((deadline) => resolve(() => (deadline.didTimeout ? 0 : deadline.timeRemaining())), {
      timeout: IDLE_TIMEOUT_MS,
    }),
  );
}

/**
 * The sum of max(1, text length) over the sections. A section that cannot be read counts as 1, as an empty one
 * does: the estimate must not fail because one section does. An abort ends the count with an AbortError.
 */
export async function bookTextCharacters(
  sections: readonly Section[],
  signal?: AbortSignal,
  nextSlice: () => Promise<() => number> = nextIdleSlice,
): Promise<number> {
  let total = 0;
  let remaining = await nextSlice();
  let began = performance.now();
  /** The last section's time: the next one is started in this slice only if as much is left of it. */
  let last = 0;
  for (const [index, section] of sections.entries()) {
    if (signal?.aborted) throw new DOMException("Aborted", "AbortError");
    const spent = performance.now() - began;
    if (index > 0 && (spent + last > COUNT_SLICE_MS || remaining() < last || remaining() <= 0)) {
      remaining = await nextSlice();
      if (signal?.aborted) throw new DOMException("Aborted", "AbortError");
      began = performance.now();
    }
    const start = performance.now();
    let length = 0;
    try {
      length = blockText(await sectionBlocks(section));
    } catch {
      length = 0;
    }
    last = performance.now() - start;
    total += Math.max(1, length);
  }
  if (signal?.aborted) throw new DOMException("Aborted", "AbortError");
  return total;
}
