// How the continuous book cuts a parsed book for scrolled reading: every section into units of about 3,600
// characters (the window the engine lays out holds three to five of them), and every block into pieces of at most
// 3,600 characters of text, cut after a line feed, "。" or "；" when one lies late enough, never inside a surrogate
// pair. Small pieces keep single blocks cheap to lay out; units bound the text the engine holds at once.
export const UNIT_SIZE = 3_600;
export const PIECE_SIZE = 3_600;
export const TARGET_WINDOW_SIZE = 18_000;
export const MIN_WINDOW_UNITS = 3;
export const MAX_WINDOW_UNITS = 5;
// Text a window holds from its target (or beyond its visible units) before it counts as enough to scroll into:
// a unit's worth, more than a screen and a half of a dense page at the largest window. Short units may pass MAX_WINDOW_UNITS to reach
// it, up to a ceiling of their own, so a book of a million one-line sections still lays out a bounded window.
export const MIN_AHEAD_SIZE = UNIT_SIZE;
export const MAX_SHORT_WINDOW_UNITS = 48;
const BREAKS = new Set(["\n", "。", "；"]);

export interface Unit {
  sectionIndex: number;
  partIndex: number;
  partCount: number;
  size: number;
}

/** The units of sections of the given sizes, numbered across the book. */
export function cutUnits(sectionSizes: readonly number[]): Unit[] {
  const units: Unit[] = [];
  sectionSizes.forEach((raw, sectionIndex) => {
    const size = Math.max(1, Math.ceil(Number.isFinite(raw) ? raw : 1));
    const count = Math.max(1, Math.ceil(size / UNIT_SIZE));
    for (let part = 0; part < count; part++) {
      units.push({
        sectionIndex,
        partIndex: part,
        partCount: count,
        size: Math.floor(size / count) + (part < size % count ? 1 : 0),
      });
    }
  });
  return units;
}

/** Cumulative sizes divided by the total, from 0 to 1: one more entry than sizes. */
export function fractionsOf(sizes: readonly number[]): number[] {
  const total = sizes.reduce((sum, size) => sum + Math.max(1, size), 0) || 1;
  const fractions = [0];
  let sum = 0;
  for (const size of sizes) {
    sum += Math.max(1, size);
    fractions.push(sum / total);
  }
  return fractions;
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

/** How many UTF-16 units of `text` the next piece takes when at most `limit` fit. */
export function cutLength(text: string, limit: number): number {
  if (text.length <= limit) return text.length;
  let cut = limit;
  for (let i = limit - 1; i >= 0; i--) {
    if (BREAKS.has(text[i]!)) {
      if (i >= Math.floor(0.6 * limit)) cut = i + 1;
      break;
    }
  }
  if (cut > 0 && cut < text.length && isHighSurrogate(text.charCodeAt(cut - 1))) cut -= 1;
  return Math.max(1, cut);
}

/** Where pieces of a text begin and end (UTF-16 offsets). */
export function pieceBounds(text: string, limit = PIECE_SIZE): { start: number; end: number }[] {
  const bounds: { start: number; end: number }[] = [];
  let start = 0;
  while (start < text.length) {
    const end = start + cutLength(text.slice(start, start + limit + 1), limit);
    bounds.push({ start, end });
    start = end;
  }
  return bounds.length > 0 ? bounds : [{ start: 0, end: 0 }];
}

/**
 * The units a jump's window around unit `unit` holds: three (or all, when fewer) neighbours, widened at the end
 * first. Where units are short (a book of short poems, one section each), three of them fill less than a screen: the
 * window then reaches ahead until the text from the target's unit on holds more than a screen and a half, so the
 * target can stand at the top with text below it, and behind when the book ends first; never past the size target
 * nor the short-unit ceiling.
 */
export function windowAround(unit: number, sizes: readonly number[]): UnitRange {
  const n = sizes.length;
  if (n <= 0) return { first: 0, last: -1 };
  const at = Math.min(n - 1, Math.max(0, unit));
  const wanted = Math.min(MIN_WINDOW_UNITS, n);
  let first = Math.max(0, at - 1);
  let last = Math.min(n - 1, at + 1);
  while (last - first + 1 < wanted) {
    if (last < n - 1) last++;
    else first--;
  }
  let total = sumOf(sizes, first, last);
  let ahead = sumOf(sizes, at, last);
  const room = (next: number) =>
    last - first + 1 < MAX_SHORT_WINDOW_UNITS && total + Math.max(1, next) <= TARGET_WINDOW_SIZE;
  while (ahead < MIN_AHEAD_SIZE && last < n - 1 && room(sizes[last + 1] ?? 0)) {
    last++;
    total += sizes[last] ?? 0;
    ahead += sizes[last] ?? 0;
  }
  while (total < MIN_AHEAD_SIZE && first > 0 && room(sizes[first - 1] ?? 0)) {
    first--;
    total += sizes[first] ?? 0;
  }
  return { first, last };
}

const sumOf = (sizes: readonly number[], first: number, last: number) => {
  let sum = 0;
  for (let u = first; u <= last; u++) sum += sizes[u] ?? 0;
  return sum;
};

export interface UnitRange {
  first: number;
  last: number;
}

/**
 * The window to shift to when the visible units `range` move in `direction` (+1 forward, −1 backward): at least
 * three units, at most five and about 18,000 characters, reaching up to three units beyond the visible ones in the
 * direction of reading and filling the rest behind; short units reach further ahead, as in a jump's window.
 */
export function shiftPlan(range: UnitRange, direction: 1 | -1, sizes: readonly number[]): UnitRange {
  const n = sizes.length;
  if (n === 0) return { first: 0, last: -1 };
  const clamp = (u: number) => Math.min(n - 1, Math.max(0, u));
  const r = { first: clamp(Math.min(range.first, range.last)), last: clamp(Math.max(range.first, range.last)) };
  let first = direction > 0 ? r.first : clamp(r.first - 1);
  let last = direction > 0 ? clamp(r.last + 1) : r.last;
  const count = () => last - first + 1;
  const total = () => sizes.slice(first, last + 1).reduce((sum, size) => sum + size, 0);
  const canAhead = () => (direction > 0 ? last < n - 1 : first > 0);
  const canBehind = () => (direction > 0 ? first > 0 : last < n - 1);
  const growAhead = () => (direction > 0 ? last++ : first--);
  const growBehind = () => (direction > 0 ? first-- : last++);
  const nextAhead = () => sizes[direction > 0 ? last + 1 : first - 1] ?? 0;
  const nextBehind = () => sizes[direction > 0 ? first - 1 : last + 1] ?? 0;
  const beyond = () => (direction > 0 ? last - r.last : r.first - first);
  const beyondSize = () => (direction > 0 ? sumOf(sizes, r.last + 1, last) : sumOf(sizes, first, r.first - 1));
  // Short units reach on past three and past five until the text beyond the visible ones is enough to scroll into.
  const short = () => count() < MAX_SHORT_WINDOW_UNITS && beyondSize() < MIN_AHEAD_SIZE;
  const minimum = Math.min(MIN_WINDOW_UNITS, n);
  while (count() < minimum) {
    if (canAhead()) growAhead();
    else if (canBehind()) growBehind();
    else break;
  }
  while (((count() < MAX_WINDOW_UNITS && beyond() < 3) || short()) && total() < TARGET_WINDOW_SIZE && canAhead()) {
    if (total() + nextAhead() > TARGET_WINDOW_SIZE) break;
    growAhead();
  }
  while (count() < MAX_WINDOW_UNITS && total() < TARGET_WINDOW_SIZE) {
    if (canBehind() && total() + nextBehind() <= TARGET_WINDOW_SIZE) growBehind();
    else if (canAhead() && total() + nextAhead() <= TARGET_WINDOW_SIZE) growAhead();
    else break;
  }
  return { first, last };
}
