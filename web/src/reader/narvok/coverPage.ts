// An engine book's cover page: a section holding one picture alone (the engine fits it to the reading area) among
// the first sections, before the one the book's first contents entry leads to. Converters write the cover so, with
// no contents entry of its own; the location bar names it the cover rather than the chapter after it.
import type { Book } from "narvok/renderer";
import { sectionBlocks } from "./continuousPieces";

/** The contents target the page reads while the cover page is shown: no entry of the book's has it. */
export const COVER_TARGET = "brelm:cover";

/** How far into the book a cover page is looked for, and the most markup it may have (without its pictures'
 *  data): a longer section holds more than a picture, and is not parsed again to see. */
const COVER_SECTIONS = 2;
const COVER_MARKUP_BYTES = 16 * 1024;

/** The index of the book's cover page, if it has one before `firstEntrySection` (see the file's note). */
export async function coverSectionOf(book: Book, firstEntrySection: number | undefined): Promise<number | undefined> {
  const end = Math.min(COVER_SECTIONS, firstEntrySection ?? COVER_SECTIONS, book.sections.length);
  for (let index = 0; index < end; index++) {
    const section = book.sections[index]!;
    if (!(Number(section.size) <= COVER_MARKUP_BYTES)) continue;
    const blocks = await sectionBlocks(section);
    if (blocks.length === 1 && blocks[0]!.image?.fitsPage) return index;
  }
  return undefined;
}
