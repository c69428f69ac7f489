// Small list and page arithmetic shared by the reader pages' contents drawers and location bars: de-duplicated
// entries, an index clamped into a list, the entry at a reading progression, and the page ranges the location bars
// show ("3", "3–4", or a page counted from the start of its chapter).

/** Keeps the first item of each trimmed key and drops the items whose trimmed key is empty. */
export function dedupe<T>(items: readonly T[], key: (item: T) => string): T[] {
  const seen = new Set<string>();
  const kept: T[] = [];
  for (const item of items) {
    const name = key(item).trim();
    if (name === "" || seen.has(name)) continue;
    seen.add(name);
    kept.push(item);
  }
  return kept;
}

/** The value rounded and held inside 0 .. count − 1 (0 for an empty list). */
export function clampIndex(value: number, count: number): number {
  return Math.min(Math.max(0, count - 1), Math.max(0, Math.round(value)));
}

/** The entry a reading progression (0..1) falls on among `count` entries. */
export function indexAtProgression(progression: number, count: number): number {
  if (count <= 1) return 0;
  const p = Math.min(1, Math.max(0, Number.isFinite(progression) ? progression : 0));
  return clampIndex(p * (count - 1), count);
}

export interface PageRange {
  current: number;
  end: number;
  total: number;
}

/** Whole pages ≥ 1 inside the total; `end` only counts when a range (two pages shown) is asked for. */
export function pageRange(current: number, total: number, end = current, range = false): PageRange {
  const whole = Number.isFinite(total) ? Math.max(1, Math.trunc(total)) : 1;
  const first = Math.min(whole, Math.max(1, Math.trunc(current) || 1));
  const last = range ? Math.min(whole, Math.max(first, Math.trunc(end) || first)) : first;
  return { current: first, end: last, total: whole };
}

/** The page range counted inside a chapter running from `chapterStart` up to (not including) `nextChapterStart`. */
export function chapterPageRange(
  current: number,
  end: number,
  total: number,
  chapterStart = 1,
  nextChapterStart?: number,
  range = false,
): PageRange {
  const pages = Number.isFinite(total) ? Math.max(1, Math.trunc(total)) : 1;
  const start = Math.min(pages, Math.max(1, Math.trunc(chapterStart) || 1));
  const next =
    nextChapterStart === undefined || !Number.isFinite(nextChapterStart)
      ? pages + 1
      : Math.min(pages + 1, Math.max(start + 1, Math.trunc(nextChapterStart)));
  const inside = (page: number) => Math.min(next - 1, Math.max(start, Math.trunc(page))) - start + 1;
  return pageRange(inside(current), next - start, inside(end), range);
}
