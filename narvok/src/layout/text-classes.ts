// Character classes and text predicates of the engine's segmentation rules: which punctuation sticks to the
// word before or after it, what counts as CJK, numbers and their joiners.

const CJK_RANGES: [number, number][] = [
  [0x4e00, 0x9fff],
  [0x3400, 0x4dbf],
  [0x20000, 0x2a6df],
  [0x2a700, 0x2b73f],
  [0x2b740, 0x2b81f],
  [0x2b820, 0x2ceaf],
  [0x2ceb0, 0x2ebef],
  [0x2ebf0, 0x2ee5d],
  [0x2f800, 0x2fa1f],
  [0x30000, 0x3134f],
  [0x31350, 0x323af],
  [0x323b0, 0x33479],
  [0xf900, 0xfaff],
  [0x3000, 0x303f],
  [0x3040, 0x309f],
  [0x30a0, 0x30ff],
  [0x3130, 0x318f],
  [0xac00, 0xd7af],
  [0xff00, 0xffef],
];

const NUMERIC_AFFIX_RANGES: [number, number][] = [
  [0x24, 0x25],
  [0x2b, 0x2b],
  [0x5c, 0x5c],
  [0xa2, 0xa5],
  [0xb0, 0xb1],
  [0x58f, 0x58f],
  [0x609, 0x60b],
  [0x66a, 0x66a],
  [0x7fe, 0x7ff],
  [0x9f2, 0x9f3],
  [0x9f9, 0x9fb],
  [0xaf1, 0xaf1],
  [0xbf9, 0xbf9],
  [0xd79, 0xd79],
  [0xe3f, 0xe3f],
  [0x17db, 0x17db],
  [0x2030, 0x2037],
  [0x2057, 0x2057],
  [0x20a0, 0x20cf],
  [0x2103, 0x2103],
  [0x2109, 0x2109],
  [0x2116, 0x2116],
  [0x2212, 0x2213],
  [0xa838, 0xa838],
  [0xfdfc, 0xfdfc],
  [0xfe69, 0xfe6a],
  [0xff04, 0xff05],
  [0xffe0, 0xffe1],
  [0xffe5, 0xffe6],
  [0x11fdd, 0x11fe0],
  [0x1e2ff, 0x1e2ff],
  [0x1ecac, 0x1ecac],
  [0x1ecb0, 0x1ecb0],
];

const inRanges = (cp: number, ranges: [number, number][]) => ranges.some(([a, b]) => cp >= a && cp <= b);

export const CJK_NO_START = new Set([..."，．！：；？、。・）〕〉》」』】〗〙〛ー々〻ゝゞヽヾ"]);
export const OPENING_PUNCTUATION = new Set(['"', ..."([{¡¿“‘‚„«‹⸘（〔〈《「『【〖〘〚"]);
export const APOSTROPHES = new Set(["'", "’"]);
export const CLOSING_PUNCTUATION = new Set([...".,!?:;،؛؟।॥၊။၌၍၏)]}%", '"', ..."”’»›…"]);
export const CLOSING_QUOTES = new Set([..."”’»›」』】》〉〕）"]);
export const ARABIC_NO_BREAK_AFTER = new Set([":", ".", "،", "؛"]);
export const NUMERIC_JOINERS = new Set([...":-/×,.+–—"]);
export const CHAIN_PUNCTUATION = new Set([".", ",", ":", ";"]);

const MARK = /^\p{M}$/u;
const DIGIT = /^\p{Nd}$/u;
const ARABIC = /\p{Script=Arabic}/u;

export const isMark = (ch: string) => MARK.test(ch);
export const isDigitChar = (ch: string) => DIGIT.test(ch);
// Latin-1 answered from a table: the affix test is asked of the last character of nearly every word.
const LATIN1_NUMERIC_AFFIX = Array.from({ length: 256 }, (_v, cp) => inRanges(cp, NUMERIC_AFFIX_RANGES));
export const isNumericAffix = (ch: string) => {
  const cp = ch.codePointAt(0)!;
  return cp < 256 ? LATIN1_NUMERIC_AFFIX[cp]! : inRanges(cp, NUMERIC_AFFIX_RANGES);
};

export function isCJKCodePoint(cp: number): boolean {
  return inRanges(cp, CJK_RANGES);
}

// Asked of nearly every segment of every paragraph: below U+3000, where no CJK range starts, a character is
// passed over without walking the ranges.
const FIRST_CJK = 0x3000;

export function containsCJK(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < FIRST_CJK) continue;
    const cp = text.codePointAt(i)!;
    if (isCJKCodePoint(cp)) return true;
    if (cp > 0xffff) i++;
  }
  return false;
}

export const containsArabic = (text: string) => ARABIC.test(text);

export function endsWithClosingQuote(text: string): boolean {
  const chars = [...text];
  for (let i = chars.length - 1; i >= 0; i--) {
    const ch = chars[i]!;
    if (CLOSING_QUOTES.has(ch)) return true;
    if (!CLOSING_PUNCTUATION.has(ch)) return false;
  }
  return false;
}

const isPunctuation = (ch: string) => OPENING_PUNCTUATION.has(ch) || CLOSING_PUNCTUATION.has(ch) || APOSTROPHES.has(ch);

export function isPunctuationOnly(text: string): boolean {
  let any = false;
  for (const ch of text) {
    if (ch === "\\" || isMark(ch)) continue;
    if (!isPunctuation(ch)) return false;
    any = true;
  }
  return any;
}

export function isLeftSticky(text: string): boolean {
  if (isPunctuationOnly(text)) return true;
  if (!text) return false;
  let first = true;
  for (const ch of text) {
    if (CLOSING_PUNCTUATION.has(ch) || isNumericAffix(ch)) first = false;
    else if (!(isMark(ch) && !first)) return false;
  }
  return !first;
}

export function isRightSticky(text: string): boolean {
  if (isPunctuationOnly(text)) return true;
  if (!text) return false;
  for (const ch of text) {
    if (!(OPENING_PUNCTUATION.has(ch) || APOSTROPHES.has(ch) || isMark(ch) || isNumericAffix(ch))) return false;
  }
  return true;
}

export function isNumericLike(text: string): boolean {
  if (!text) return false;
  for (const ch of text) if (!isDigitChar(ch) && !NUMERIC_JOINERS.has(ch)) return false;
  return true;
}

/** The last character (code point) of the text that is not a combining mark; read from the end, as most ends are. */
function lastNonMark(text: string): string | undefined {
  let end = text.length;
  while (end > 0) {
    let start = end - 1;
    const unit = text.charCodeAt(start);
    if (unit >= 0xdc00 && unit <= 0xdfff && start > 0) {
      const high = text.charCodeAt(start - 1);
      if (high >= 0xd800 && high <= 0xdbff) start--;
    }
    const ch = text.slice(start, end);
    if (!isMark(ch)) return ch;
    end = start;
  }
  return undefined;
}

export function endsChained(text: string): boolean {
  const last = lastNonMark(text);
  return last !== undefined && (CHAIN_PUNCTUATION.has(last) || isNumericAffix(last));
}

export function endsWithNumericAffix(text: string): boolean {
  const last = lastNonMark(text);
  return last !== undefined && isNumericAffix(last);
}

export function startsWithDigit(text: string): boolean {
  for (const ch of text) {
    if (isMark(ch)) continue;
    return isDigitChar(ch);
  }
  return false;
}
