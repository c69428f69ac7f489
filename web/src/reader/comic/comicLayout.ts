// The comic page's arithmetic, free of React: the page and volume lists read from the host's content, the
// two-page spreads, the stored position read back, the position written and the strip's fit ratio.
import { clampIndex } from "../shared/listHelpers";

export interface ComicPage {
  index: number;
  path: string;
  width: number;
  height: number;
}

export interface ComicVolume {
  id: string;
  title: string;
  index: number;
  startPageIndex: number;
  pageCount: number;
}

export interface ComicLocator {
  format: "comic";
  pageIndex: number;
  pageCount: number;
  offsetY: number;
}

export interface SpreadOptions {
  coverSolo: boolean;
  widePageSolo: boolean;
}

/** A page wider than this many times its height stands alone in a spread. */
const WIDE_PAGE_RATIO = 1.15;

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** The host's page list, each entry checked; a page without a handle cannot be shown and is left out. */
export function readComicPages(raw: unknown[] | null | undefined): ComicPage[] {
  const pages: ComicPage[] = [];
  for (const entry of raw ?? []) {
    if (!entry || typeof entry !== "object") continue;
    const item = entry as Record<string, unknown>;
    if (typeof item.path !== "string" || item.path === "") continue;
    pages.push({
      index: pages.length,
      path: item.path,
      width: Math.max(1, finiteOr(item.width, 1)),
      height: Math.max(1, finiteOr(item.height, 1)),
    });
  }
  return pages;
}

/** The host's volumes in page order; a comic without any reads as one volume holding every page. */
export function readComicVolumes(
  raw: unknown[] | null | undefined,
  publicationId: string,
  pageCount: number,
  completeTitle: string,
): ComicVolume[] {
  const volumes: ComicVolume[] = [];
  for (const entry of raw ?? []) {
    if (!entry || typeof entry !== "object") continue;
    const item = entry as Record<string, unknown>;
    const start = Math.trunc(finiteOr(item.startPageIndex, -1));
    const count = Math.trunc(finiteOr(item.pageCount, 0));
    if (start < 0 || start >= pageCount || count <= 0) continue;
    volumes.push({
      id: typeof item.id === "string" ? item.id : `${publicationId}-${volumes.length}`,
      title: typeof item.title === "string" ? item.title : "",
      index: Math.trunc(finiteOr(item.index, volumes.length)),
      startPageIndex: start,
      pageCount: Math.min(count, pageCount - start),
    });
  }
  volumes.sort((a, b) => a.startPageIndex - b.startPageIndex);
  if (volumes.length > 0) return volumes;
  return [{ id: `${publicationId}-complete`, title: completeTitle, index: 0, startPageIndex: 0, pageCount }];
}

export function volumeOfPage(volumes: readonly ComicVolume[], pageIndex: number): ComicVolume | undefined {
  let found: ComicVolume | undefined;
  for (const volume of volumes) {
    if (volume.startPageIndex <= pageIndex) found = volume;
  }
  return found ?? volumes[0];
}

export function isWidePage(page: ComicPage | undefined): boolean {
  return page !== undefined && page.width > page.height * WIDE_PAGE_RATIO;
}

/** The first page of every two-page spread, in page order. */
export function spreadStarts(
  pages: readonly ComicPage[],
  volumes: readonly ComicVolume[],
  options: SpreadOptions,
): number[] {
  const volumeStarts = new Set(volumes.map((volume) => volume.startPageIndex));
  const wide = (index: number) => options.widePageSolo && isWidePage(pages[index]);
  const starts: number[] = [];
  let d = 0;
  while (d < pages.length) {
    starts.push(d);
    const alone =
      (options.coverSolo && volumeStarts.has(d)) ||
      wide(d) ||
      d + 1 >= pages.length ||
      wide(d + 1) ||
      volumeStarts.has(d + 1);
    d += alone ? 1 : 2;
  }
  return starts;
}

/** The start of the spread holding a page: the last start not after it. */
export function spreadStartOf(starts: readonly number[], pageIndex: number): number {
  let found = 0;
  for (const start of starts) {
    if (start <= pageIndex) found = start;
    else break;
  }
  return found;
}

/** The pages a spread shows, left to right on screen. */
export function spreadPages(
  starts: readonly number[],
  pageIndex: number,
  pageCount: number,
  direction: "ltr" | "rtl",
): number[] {
  const start = spreadStartOf(starts, pageIndex);
  const position = starts.indexOf(start);
  const end = position >= 0 && position + 1 < starts.length ? starts[position + 1] : pageCount;
  const shown: number[] = [];
  for (let index = start; index < end; index += 1) shown.push(index);
  return direction === "rtl" ? shown.reverse() : shown;
}

/** The page a turn lands on: the neighbouring spread's start in double mode, else the neighbouring page. */
export function turnTarget(
  mode: "single" | "double" | "strip",
  starts: readonly number[],
  current: number,
  step: 1 | -1,
  pageCount: number,
): number {
  if (pageCount <= 0) return 0;
  if (mode !== "double") return clampIndex(current + step, pageCount);
  const position = starts.indexOf(spreadStartOf(starts, current));
  const next = clamp(position + step, 0, starts.length - 1);
  return starts[next] ?? 0;
}

/** Where a stored position opens: page 0 when the host could not map it, else its page and strip offset. */
export function readStoredPosition(
  locatorJson: string | null | undefined,
  pageCount: number,
): { pageIndex: number; offsetY: number; relocationRequired: boolean } {
  let stored: Record<string, unknown> = {};
  try {
    const parsed: unknown = locatorJson ? JSON.parse(locatorJson) : {};
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) stored = parsed as Record<string, unknown>;
  } catch {
    stored = {};
  }
  if (stored.relocationRequired === true) return { pageIndex: 0, offsetY: 0, relocationRequired: true };
  const pageIndex = Math.min(Math.max(0, Math.trunc(finiteOr(stored.pageIndex, 0))), Math.max(0, pageCount - 1));
  return { pageIndex, offsetY: clamp(finiteOr(stored.offsetY, 0), 0, 1), relocationRequired: false };
}

export function comicLocator(pageIndex: number, pageCount: number, offsetY: number): ComicLocator {
  return { format: "comic", pageIndex, pageCount, offsetY };
}

/** The progression saved with a position; the strip counts the part of the page scrolled past. */
export function comicProgression(locator: ComicLocator, strip: boolean): number {
  if (locator.pageCount <= 1) return 0;
  if (strip) return clamp((locator.pageIndex + locator.offsetY) / locator.pageCount, 0, 1);
  return clamp(locator.pageIndex / (locator.pageCount - 1), 0, 1);
}

/** Width ÷ height that sizes the strip: the narrowest ordinary page, kept within a readable range. */
export function stripFitRatio(pages: readonly ComicPage[]): number {
  if (pages.length === 0) return 0.72;
  const ratios = pages.map((page) => page.width / page.height);
  const ordinary = ratios.filter((ratio) => ratio >= 0.45 && ratio <= 1.4);
  return clamp(Math.min(...(ordinary.length > 0 ? ordinary : ratios)), 0.55, 1.2);
}

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 3;

/** Zoom in steps of 0.05 within 1..3. */
export function normalizeZoom(value: number): number {
  return clamp(Math.round(value * 20) / 20, ZOOM_MIN, ZOOM_MAX);
}
