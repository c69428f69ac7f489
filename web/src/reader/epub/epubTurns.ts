// Page turns that epub.js's own do not make: along the lines of vertical text laid side by side in scrolled flow,
// and from spread to spread of a fixed-layout book read right to left.
import { isPrePaginated, readsRightToLeft } from "./epubBook";
import { displayBounded, type RenditionLayout } from "./epubDisplay";
import { isVerticalDocument } from "./epubStyles";
import type { ShownViews } from "./epubShownViews";
import type { EpubBook, EpubRendition, EpubView } from "./epubTypes";

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The section view that takes the most of the reading area: the one on screen, which a key turns. */
export function shownView(views: readonly EpubView[], host: Box): EpubView | undefined {
  let best: EpubView | undefined;
  let most = 0;
  for (const view of views) {
    if (!view.contents || !view.iframe) continue;
    const frame = view.iframe.getBoundingClientRect();
    const area =
      Math.max(0, Math.min(frame.right, host.right) - Math.max(frame.left, host.left)) *
      Math.max(0, Math.min(frame.bottom, host.bottom) - Math.max(frame.top, host.top));
    if (area > most) [best, most] = [view, area];
  }
  return best;
}

/**
 * In scrolled flow epub.js lays a book side by side once a vertical section is in it (`sideBySide`), and its page
 * turns scroll down, which moves nothing: a turn scrolls `container` one screen along the lines instead (to the
 * left in vertical-rl), from a horizontal section among them too (a cover). Whether it did.
 */
export function turnSideways(
  views: readonly EpubView[],
  host: Box,
  container: HTMLElement,
  sideBySide: boolean,
  direction: 1 | -1,
): boolean {
  const shown = shownView(views, host)?.contents?.document;
  const vertical =
    shown && isVerticalDocument(shown)
      ? shown
      : views.map((view) => view.contents?.document).find((doc): doc is Document => !!doc && isVerticalDocument(doc));
  if (!vertical || !(sideBySide || vertical === shown)) return false;
  const mode = vertical.defaultView?.getComputedStyle(vertical.body ?? vertical.documentElement).writingMode ?? "";
  const along = mode === "vertical-lr" ? 1 : -1;
  container.scrollBy({ left: along * direction * container.clientWidth });
  return true;
}

/**
 * The spine index to display for a turn from a spread showing `shown` (spine indices): the page after the last for
 * the next spread, the page two before the first for the previous one (the first page stands alone); undefined at
 * either end of the book.
 */
export function spreadTarget(shown: readonly number[], direction: 1 | -1, count: number): number | undefined {
  const first = Math.min(...shown);
  const last = Math.max(...shown);
  if (direction > 0) return last + 1 < count ? last + 1 : undefined;
  if (first <= 0) return undefined;
  return Math.max(0, first - 2);
}

/**
 * A fixed-layout book read right to left, two pages at a time: epub.js's own turn scrolls its container, which
 * holds the shown spread and nothing more, so it never moves. The next spread is displayed by its first page
 * instead (epub.js adds the page beside it), the previous one by the page two before. Whether it turned.
 */
export async function turnSpread(
  rendition: EpubRendition,
  book: EpubBook,
  layout: RenditionLayout,
  views: readonly EpubView[],
  direction: 1 | -1,
): Promise<boolean> {
  const divisor = rendition.manager?.layout?.divisor;
  if (layout.flow !== "paginated" || divisor !== 2) return false;
  if (!isPrePaginated(book) || !readsRightToLeft(book)) return false;
  const shown = views.map((view) => view.section.index);
  if (shown.length === 0) return false;
  const target = spreadTarget(shown, direction, book.spine.spineItems?.length ?? 0);
  const section = target === undefined ? undefined : book.spine.get(target);
  if (section) await displayBounded(rendition, section.href);
  return true;
}

/** A turn of scrolled flow along the lines of the shown views laid side by side (see turnSideways); whether it did. */
export function turnScrolledSideways(
  shown: ShownViews,
  rendition: EpubRendition,
  layout: RenditionLayout,
  direction: 1 | -1,
): boolean {
  const container = shown.container;
  if (layout.flow !== "scrolled" || !container) return false;
  const axis = (rendition.manager as { settings?: { axis?: string } } | undefined)?.settings?.axis;
  return turnSideways(shown.all(), shown.host.getBoundingClientRect(), container, axis === "horizontal", direction);
}
