// How many elements and how much text a section's markup holds, counted in one pass over the markup before any
// parser builds a document of it. The EPUB page lays a section out whole in a frame of the web view, where each
// element costs far more than its bytes: a chapter of 15 MiB of "<p>a</p>" is two million elements, gigabytes once
// laid out. A section past these bounds is refused with the section message before it is parsed.
import { MAX_SECTION_TEXT_CHARS } from "./sectionLimits";

/**
 * Most elements one section may hold on a page that lays markup out in the web view (nested ones counted). Laid out
 * in the reader's frame an element costs some 6 KB and a fifth of a millisecond with everything the page does with
 * it: a section of 200,000 took the process to 1.5 GB and 40 s to show, one of 49,000 to 690 MB and 10 s.
 */
export const MAX_SECTION_ELEMENTS = 50_000;

export interface MarkupBounds {
  elements: number;
  textChars: number;
}

const DEFAULT_BOUNDS: MarkupBounds = { elements: MAX_SECTION_ELEMENTS, textChars: MAX_SECTION_TEXT_CHARS };

const LT = 0x3c;
const GT = 0x3e;
const AMP = 0x26;
const SEMICOLON = 0x3b;
const QUOTE = 0x22;
const APOSTROPHE = 0x27;

const isSpace = (code: number) => code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09;

/**
 * Whether the markup stays within `bounds`: its start tags counted as elements, its text (outside tags, comments
 * and processing instructions; CDATA counted as text) counted in UTF-16 code units with each run of white space as
 * one and each character or entity reference as one. Stops at the first bound passed.
 */
export function markupWithinBounds(markup: string, bounds: MarkupBounds = DEFAULT_BOUNDS): boolean {
  let elements = 0;
  let text = 0;
  let spaced = false;
  const length = markup.length;
  let at = 0;
  while (at < length) {
    const code = markup.charCodeAt(at);
    if (code === LT) {
      spaced = false;
      const next = markup.charCodeAt(at + 1);
      if (next === 0x21 /* ! */) {
        if (markup.startsWith("<!--", at)) at = endOf(markup, "-->", at + 4);
        else if (markup.startsWith("<![CDATA[", at)) {
          const close = markup.indexOf("]]>", at + 9);
          const end = close < 0 ? length : close;
          text += end - (at + 9);
          if (text > bounds.textChars) return false;
          at = end + 3;
        } else at = tagEnd(markup, at + 2);
      } else if (next === 0x3f /* ? */) {
        at = endOf(markup, "?>", at + 2);
      } else {
        if (next !== 0x2f /* / */ && ++elements > bounds.elements) return false;
        at = tagEnd(markup, at + 1);
      }
      continue;
    }
    if (isSpace(code)) {
      if (!spaced) text++;
      spaced = true;
      at++;
    } else {
      spaced = false;
      text++;
      if (code === AMP) {
        // A reference stands for one character: "&nbsp;" is not six.
        const limit = Math.min(length, at + 32);
        let end = at + 1;
        while (end < limit && markup.charCodeAt(end) !== SEMICOLON && markup.charCodeAt(end) !== LT) end++;
        at = end < limit && markup.charCodeAt(end) === SEMICOLON ? end + 1 : at + 1;
      } else at++;
    }
    if (text > bounds.textChars) return false;
  }
  return true;
}

/** Just past the first `closing` at or after `from`, or the end of the markup. */
function endOf(markup: string, closing: string, from: number): number {
  const close = markup.indexOf(closing, from);
  return close < 0 ? markup.length : close + closing.length;
}

/** Just past the ">" that closes a tag whose name starts at `from` (quoted attribute values may hold ">"). */
function tagEnd(markup: string, from: number): number {
  let quote = 0;
  for (let at = from; at < markup.length; at++) {
    const code = markup.charCodeAt(at);
    if (quote) {
      if (code === quote) quote = 0;
    } else if (code === QUOTE || code === APOSTROPHE) quote = code;
    else if (code === GT) return at + 1;
  }
  return markup.length;
}
