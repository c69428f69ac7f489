// A quick test of a stretch of a book's plain text (a TXT section's span of the decoded text) for whether it can
// hold a match of a query, made before the stretch is cut into blocks. Most stretches of a long book hold no match,
// and making blocks of every stretch to search them cost a whole-book search of a 250 MB TXT more than a gigabyte
// of short-lived text; a stretch that passes is searched in its blocks as before, so every offset and excerpt is
// the block search's own. The test never turns a match away: a block's text is its lines' text with white space
// dropped, folded or added between them, so the stretch is compared with the query leaving white space aside, in
// the same fold of case the block search uses.
import { foldCase, isFoldedSpace } from "narvok/text";

const isSpace = isFoldedSpace;

/** The query as the test compares it: case folded, its white space left out. */
export function probeNeedle(query: string): string {
  let out = "";
  const folded = foldCase(query);
  for (let i = 0; i < folded.length; i += 1) if (!isSpace(folded.charCodeAt(i))) out += folded[i];
  return out;
}

/** Whether `needle` (from `probeNeedle`) occurs in `folded`, white space between its characters allowed. */
export function holdsAcrossSpace(folded: string, needle: string): boolean {
  if (needle === "") return false;
  if (folded.includes(needle)) return true;
  const first = needle[0]!;
  for (let at = folded.indexOf(first); at >= 0; at = folded.indexOf(first, at + 1)) {
    let i = at + 1;
    let k = 1;
    while (k < needle.length && i < folded.length) {
      const unit = folded.charCodeAt(i);
      if (unit === needle.charCodeAt(k)) k += 1;
      else if (!isSpace(unit)) break;
      i += 1;
    }
    if (k === needle.length) return true;
  }
  return false;
}

const ASCII_ONLY = /^[\x00-\x7f]*$/;
const SPECIAL = /[\\^$.*+?()[\]{}|/-]/g;

/**
 * A pattern that finds an ASCII needle without folding the text: each character in either case (and the two
 * characters beyond ASCII that fold to an ASCII letter, the dotted capital I and the Kelvin sign), white space
 * allowed between them. Folding every stretch of a long book made as much short-lived text as the book.
 */
function asciiPattern(needle: string): RegExp {
  const classes = [...needle].map((ch) => {
    const lower = ch.toLowerCase();
    const upper = ch.toUpperCase();
    let set = lower.replace(SPECIAL, "\\$&") + (upper !== lower ? upper : "");
    if (lower === "i") set += "\u0130";
    if (lower === "k") set += "\u212a";
    return `[${set}]`;
  });
  return new RegExp(classes.join("\\s*"));
}

const patterns = new Map<string, RegExp>();

/** Whether `text` from `start` to `end` may hold a match of the query whose `probeNeedle` is `needle`. */
export function stretchMayHold(text: string, start: number, end: number, needle: string): boolean {
  if (needle === "") return false;
  if (ASCII_ONLY.test(needle)) {
    let pattern = patterns.get(needle);
    if (!pattern) {
      if (patterns.size > 16) patterns.clear();
      pattern = asciiPattern(needle);
      patterns.set(needle, pattern);
    }
    return pattern.test(text.slice(start, end));
  }
  return holdsAcrossSpace(foldCase(text.slice(start, end)), needle);
}
