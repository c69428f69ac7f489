// Bidirectional embedding levels for one paragraph of text: a reduced form of the Unicode Bidirectional
// Algorithm (the weak rules W1–W7, the neutral rules N1–N2 and the implicit rules I1–I2). Prepared text records
// the level at each segment start so that a consumer can tell right-to-left runs from left-to-right ones.
//
// Not applied: explicit embeddings, overrides and isolates (their formatting characters are classed BN and stay
// in place), bracket pairs, paragraph splitting and the line-level rules. Only levels come out; visual order is
// the renderer's business.
import {
  BIDI_AL,
  BIDI_AN,
  BIDI_B,
  BIDI_BN,
  BIDI_CS,
  BIDI_EN,
  BIDI_ES,
  BIDI_ET,
  BIDI_L,
  BIDI_LATIN1,
  BIDI_NSM,
  BIDI_ON,
  BIDI_R,
  BIDI_RANGES,
  BIDI_S,
  BIDI_WS,
} from "./bidi-class-table";

/** The Bidi_Class code of a code point (the `BIDI_*` constants of the class table); L when not covered. */
export function bidiClassOf(codePoint: number): number {
  if (codePoint < 0x100) return BIDI_LATIN1[codePoint] ?? BIDI_L;
  let lo = 0;
  let hi = BIDI_RANGES.length / 3 - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const at = mid * 3;
    if (codePoint < BIDI_RANGES[at]!) hi = mid - 1;
    else if (codePoint > BIDI_RANGES[at + 1]!) lo = mid + 1;
    else return BIDI_RANGES[at + 2]!;
  }
  return BIDI_L;
}

interface Classified {
  /** Class per code point, resolved in place by the rules. */
  classes: Uint8Array;
  /** UTF-16 length of each code point (1 or 2). */
  widths: Uint8Array;
  count: number;
}

/** One pass over the text; nothing when it holds no code point of class R, AL or AN. */
function classify(text: string): Classified | undefined {
  const classes = new Uint8Array(text.length);
  const widths = new Uint8Array(text.length);
  let count = 0;
  let rightToLeft = false;
  for (let i = 0; i < text.length; count++) {
    const cp = text.codePointAt(i)!;
    const cls = bidiClassOf(cp);
    if (cls === BIDI_R || cls === BIDI_AL || cls === BIDI_AN) rightToLeft = true;
    const width = cp > 0xffff ? 2 : 1;
    classes[count] = cls;
    widths[count] = width;
    i += width;
  }
  return rightToLeft ? { classes, widths, count } : undefined;
}

function paragraphLevelOf(classes: Uint8Array, count: number): number {
  for (let i = 0; i < count; i++) {
    const cls = classes[i];
    if (cls === BIDI_L) return 0;
    if (cls === BIDI_R || cls === BIDI_AL) return 1;
  }
  return 0;
}

/** Calls `resolve` with the bounds of each maximal run of `cls`; the callback may rewrite the run itself. */
function eachRun(c: Uint8Array, n: number, cls: number, resolve: (start: number, end: number) => void): void {
  for (let i = 0; i < n; ) {
    if (c[i] !== cls) {
      i++;
      continue;
    }
    let end = i;
    while (end < n && c[end] === cls) end++;
    resolve(i, end);
    i = end;
  }
}

function resolveWeak(c: Uint8Array, n: number, e: number): void {
  // W1: a mark takes the class of what it follows.
  for (let i = 0; i < n; i++) if (c[i] === BIDI_NSM) c[i] = i === 0 ? e : c[i - 1]!;
  // W2: European digits after Arabic letters are Arabic numbers.
  let strong = e;
  for (let i = 0; i < n; i++) {
    const cls = c[i]!;
    if (cls === BIDI_R || cls === BIDI_L || cls === BIDI_AL) strong = cls;
    else if (cls === BIDI_EN && strong === BIDI_AL) c[i] = BIDI_AN;
  }
  // W3
  for (let i = 0; i < n; i++) if (c[i] === BIDI_AL) c[i] = BIDI_R;
  // W4: a single separator between two numbers of one kind joins them.
  for (let i = 1; i < n - 1; i++) {
    const before = c[i - 1];
    const after = c[i + 1];
    if (c[i] === BIDI_ES && before === BIDI_EN && after === BIDI_EN) c[i] = BIDI_EN;
    else if (c[i] === BIDI_CS && before === after && (before === BIDI_EN || before === BIDI_AN)) c[i] = before!;
  }
  // W5: terminators next to European digits (currency signs, per cent) belong to the number.
  eachRun(c, n, BIDI_ET, (start, end) => {
    if ((start > 0 && c[start - 1] === BIDI_EN) || (end < n && c[end] === BIDI_EN)) c.fill(BIDI_EN, start, end);
  });
  // W6: what is left of separators and terminators, and white space, resolves as a neutral.
  for (let i = 0; i < n; i++) {
    const cls = c[i];
    if (cls === BIDI_WS || cls === BIDI_ES || cls === BIDI_ET || cls === BIDI_CS) c[i] = BIDI_ON;
  }
  // W7: European digits in left-to-right context are left-to-right.
  strong = e;
  for (let i = 0; i < n; i++) {
    const cls = c[i]!;
    if (cls === BIDI_R || cls === BIDI_L) strong = cls;
    else if (cls === BIDI_EN && strong === BIDI_L) c[i] = BIDI_L;
  }
}

function resolveNeutral(c: Uint8Array, n: number, e: number): void {
  const side = (cls: number) => (cls === BIDI_L ? BIDI_L : BIDI_R);
  eachRun(c, n, BIDI_ON, (start, end) => {
    const before = side(start === 0 ? e : c[start - 1]!);
    const after = side(end === n ? e : c[end]!);
    // N1 when both sides agree, else N2.
    c.fill(before === after ? before : e, start, end);
  });
}

function levelOf(cls: number, paragraphLevel: number): number {
  if (cls === BIDI_B || cls === BIDI_S || cls === BIDI_BN) return paragraphLevel;
  if (paragraphLevel % 2 === 0) {
    if (cls === BIDI_R) return paragraphLevel + 1;
    if (cls === BIDI_AN || cls === BIDI_EN) return paragraphLevel + 2;
    return paragraphLevel;
  }
  return cls === BIDI_L || cls === BIDI_AN || cls === BIDI_EN ? paragraphLevel + 1 : paragraphLevel;
}

/** Levels per UTF-16 unit (both units of a surrogate pair alike), or nothing for text without right-to-left
 * content: such text costs the one classification pass. */
export function computeBidiLevels(text: string): Int8Array | undefined {
  const classified = classify(text);
  if (!classified) return undefined;
  const { classes, widths, count } = classified;
  const paragraphLevel = paragraphLevelOf(classes, count);
  const e = paragraphLevel === 1 ? BIDI_R : BIDI_L;
  resolveWeak(classes, count, e);
  resolveNeutral(classes, count, e);
  const levels = new Int8Array(text.length);
  for (let i = 0, unit = 0; i < count; i++) {
    const level = levelOf(classes[i]!, paragraphLevel);
    levels[unit++] = level;
    if (widths[i] === 2) levels[unit++] = level;
  }
  return levels;
}

/** The level at each of the given UTF-16 start offsets, or nothing when the text has no right-to-left content.
 * An offset outside the text (an empty trailing segment) gets the level of the last unit. */
export function segmentBidiLevels(text: string, starts: readonly number[]): Int8Array | undefined {
  const levels = computeBidiLevels(text);
  if (!levels) return undefined;
  const out = new Int8Array(starts.length);
  const last = levels.length - 1;
  for (let i = 0; i < starts.length; i++) out[i] = levels[Math.min(Math.max(starts[i]!, 0), last)]!;
  return out;
}
