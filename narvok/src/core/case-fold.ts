// Case folding for search that keeps offsets. Every code point is folded on its own and keeps its length in
// UTF-16 units, so an offset found in the folded text is the same offset in the text as given. Lower-casing the
// whole text would lengthen some characters ("İ" becomes "i" and a combining dot above) and move every later hit;
// search folds every block of a book, so the whole text is lower-cased in one call where that comes to the same.

const MAX_CACHED = 4096;
const folded = new Map<string, string>();

/** One code point, lower-cased in the user's locale, in as many units as it had. */
function foldCodePoint(ch: string): string {
  const known = folded.get(ch);
  if (known !== undefined) return known;
  let lower = ch.toLocaleLowerCase();
  if (lower.length !== ch.length) {
    // A lower case form of several characters keeps its first, when that has the length of the original.
    const first = String.fromCodePoint(lower.codePointAt(0)!);
    lower = first.length === ch.length ? first : ch;
  }
  // Final and medial sigma are one letter to a reader, whichever form the text or the query uses.
  if (lower === "ς") lower = "σ";
  if (folded.size >= MAX_CACHED) folded.clear();
  folded.set(ch, lower);
  return lower;
}

const ASCII_ONLY = /^[\x00-\x7f]*$/;

/**
 * The characters whose lower case may depend on the locale or on their neighbours, so that lower-casing a whole
 * text need not fold them as each is folded alone: the Turkic dotted capital I and the combining dot above
 * (which a Turkic locale drops after I), and any of the letters a Lithuanian or Turkic locale treats apart
 * (I, J, Ì, Í, Ĩ, Į) that lower-cases differently inside a text than on its own here. Final sigma, the one other
 * letter whose lower case depends on its neighbours, is folded to sigma either way.
 */
const CONTEXTUAL = (() => {
  let chars = "\u0130\u0307";
  for (const ch of "IJÌÍĨĮ") {
    if (`${ch}\u0100`.toLocaleLowerCase() !== `${foldCodePoint(ch)}\u0101`) chars += ch;
  }
  return new RegExp(`[${chars}]`);
})();

/** `text` with its case folded for comparison; always exactly as long as `text`, unit for unit. */
export function foldCase(text: string): string {
  // ASCII lower-cases one unit for one unit in every locale.
  if (ASCII_ONLY.test(text)) return text.toLocaleLowerCase();
  if (!CONTEXTUAL.test(text)) {
    // Without those characters every code point lower-cases as it would alone. No lower case is shorter than
    // its character, so a text that kept its length had no character grow: every unit stands where it stood.
    const lower = text.toLocaleLowerCase();
    if (lower.length === text.length) return lower.includes("ς") ? lower.replace(/ς/g, "σ") : lower;
  }
  let out = "";
  for (const ch of text) out += ch.charCodeAt(0) < 0x80 ? ch.toLocaleLowerCase() : foldCodePoint(ch);
  return out;
}
