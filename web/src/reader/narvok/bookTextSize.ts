// The book's size for the page estimate, in the estimate's own unit: text characters (UTF-16 code units, as
// everywhere in the engine), never markup. A parser's section size follows its source (a KF8 or FB2 section of
// short lines is mostly tags), while the screen side counts the text of the lines shown, so both sides must count
// text. The sections are read one at a time with the page given its turn in between.
import type { Block, Section } from "narvok/renderer";
import { sectionBlocks, textLengthOf } from "./continuousPieces";

const blockText = (blocks: readonly Block[]) => blocks.reduce((sum, block) => sum + textLengthOf(block.segments), 0);

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * The sum of max(1, text length) over the sections. A section that cannot be read counts as 1, as an empty one
 * does: the estimate must not fail because one section does. An abort ends the count with an AbortError.
 */
export async function bookTextCharacters(sections: readonly Section[], signal?: AbortSignal): Promise<number> {
  let total = 0;
  for (const section of sections) {
    if (signal?.aborted) throw new DOMException("Aborted", "AbortError");
    let length = 0;
    try {
      length = blockText(await sectionBlocks(section));
    } catch {
      length = 0;
    }
    total += Math.max(1, length);
    await nextTurn();
  }
  if (signal?.aborted) throw new DOMException("Aborted", "AbortError");
  return total;
}
