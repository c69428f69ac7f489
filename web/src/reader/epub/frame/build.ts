// A section counted as the frame's own parser builds it. The frame parses the section's serialised text as HTML,
// whose tree builder opens again, in every later block, each formatting element (<b>, <i>, <a>, <font>...) that a
// block closed while it was open: 551 elements in the markup became 25,565 in the frame. The markup count gives at
// most how many it may add (markupBounds.ts); where that could pass the section's bound, the serialised section is
// parsed here by the page's own HTML parser, off screen and without layout, and its elements counted. Where even
// that parse could hold too much, the section is refused unparsed.
import { MAX_SECTION_ELEMENTS, type MarkupBounds } from "../../shared/markupBounds";

/**
 * Most elements the off-screen parse may build to count them: a tree without layout costs a small part of one
 * laid out, so several times the section's bound is held for the moment the count takes.
 */
export const MAX_FRAME_PARSE_ELEMENTS = 8 * MAX_SECTION_ELEMENTS;

const mostBuilt = (size: MarkupBounds) => size.elements + (size.recreatable ?? 0);

/** How many of a section's elements a parse may build to count them, for a section bound of `bound`. */
const parseBound = (bound: number) => (MAX_FRAME_PARSE_ELEMENTS / MAX_SECTION_ELEMENTS) * bound;

/** Whether even counting by a parse could build too much: such a section is refused unparsed. */
export const tooMuchToParse = (size: MarkupBounds, bound: number = MAX_SECTION_ELEMENTS) =>
  mostBuilt(size) > parseBound(bound);

/** The elements HTML's parser builds of the text the frame gets for `doc`. */
export function frameElementCount(doc: Document): number {
  const text = new XMLSerializer().serializeToString(doc);
  return new DOMParser().parseFromString(text, "text/html").getElementsByTagName("*").length;
}

/**
 * Whether the frame's document of `doc`, counted as `size` in its markup, stays within the section's bound: the
 * markup's own count where re-created elements cannot pass it, else the frame parser's (with what the markup
 * counted beyond elements, its kept line breaks and generated text, added).
 */
export function frameBuildWithinBounds(
  doc: Document,
  size: MarkupBounds | undefined,
  bound: number = MAX_SECTION_ELEMENTS,
): boolean {
  if (!size || mostBuilt(size) <= bound) return true;
  if (tooMuchToParse(size, bound)) return false;
  const beyondElements = Math.max(0, size.elements - doc.getElementsByTagName("*").length);
  return frameElementCount(doc) + beyondElements <= bound;
}
