// Page turns that epub.js's own do not make: along the lines of vertical text laid side by side in scrolled flow,
// on to the next section wherever the container laid it once the shown one is spent, and from spread to spread of
// a fixed-layout book read right to left.
import { isPrePaginated, readsRightToLeft } from "./book";
import { displayBounded, type RenditionLayout } from "../page/display";
import type { ShownViews } from "./shownViews";
import { alignSection, lineFlowOf, type LineFlow, type ScrollBy } from "./placement";
import type { EpubBook, EpubRendition, EpubView } from "../types";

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
 * The scroll that turns one screen along the lines of a section whose frame is `frame`, at most to the section's
 * end so that a turn never shows part of the next section beside the rest of this one; undefined when the section
 * has no room left that way (its end, or start, is on screen already). Vertical-rl lines run to the left,
 * vertical-lr ones to the right, horizontal ones down.
 */
export function alongTheLines(frame: Box, host: Box, flow: LineFlow, direction: 1 | -1): ScrollBy | undefined {
  const width = host.right - host.left;
  const height = host.bottom - host.top;
  const forwardLeft = flow === "vertical-rl" ? -1 : 1;
  let room: number;
  if (flow === "horizontal") room = direction > 0 ? frame.bottom - host.bottom : host.top - frame.top;
  else if (direction * forwardLeft < 0) room = host.left - frame.left;
  else room = frame.right - host.right;
  if (room <= 1) return undefined;
  if (flow === "horizontal") return { left: 0, top: direction * Math.min(height, room) };
  return { left: direction * forwardLeft * Math.min(width, room), top: 0 };
}

/**
 * In scrolled flow epub.js lays a book side by side once a vertical section is in it (`sideBySide`), and its page
 * turns scroll down, which moves nothing. A turn moves one screen along the lines of the shown section instead, from
 * a horizontal section among them too (a cover); once that section has no room left, it shows the next (or
 * previous) section from its start (or end), wherever the container laid that section: to the right of a
 * vertical-rl section when the spine runs left to right. Whether the turn is one of these (undefined: epub.js's
 * own), and the section to show when the shown one is spent.
 */
export function sidewaysTurn(
  views: readonly EpubView[],
  host: Box,
  sideBySide: boolean,
  direction: 1 | -1,
): { scroll: ScrollBy } | { section: number } | { end: true } | undefined {
  const view = shownView(views, host);
  const shown = view?.contents?.document;
  if (!view?.iframe || !shown) return undefined;
  const flow = lineFlowOf(shown);
  if (!sideBySide && flow === "horizontal") return undefined;
  const scroll = alongTheLines(view.iframe.getBoundingClientRect(), host, flow, direction);
  if (scroll) return { scroll };
  const index = view.section.index + direction;
  return index >= 0 ? { section: index } : { end: true };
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

/**
 * A turn of scrolled flow along the lines of vertical text (see sidewaysTurn); whether it was one. A section not
 * yet shown is displayed first; epub.js then places it only up and down, so it is brought to its edge here.
 */
export async function turnScrolledSideways(
  shown: ShownViews,
  rendition: EpubRendition,
  book: EpubBook,
  layout: RenditionLayout,
  direction: 1 | -1,
): Promise<boolean> {
  const container = shown.container;
  if (layout.flow !== "scrolled" || !container) return false;
  const axis = (rendition.manager as { settings?: { axis?: string } } | undefined)?.settings?.axis;
  const turn = sidewaysTurn(shown.all(), shown.host.getBoundingClientRect(), axis === "horizontal", direction);
  if (!turn) return false;
  if ("scroll" in turn) {
    container.scrollBy(turn.scroll);
    return true;
  }
  const section = "section" in turn ? book.spine.get(turn.section) : undefined;
  if (!section) return true;
  if (!shown.all().some((view) => view.section.index === section.index && view.contents)) {
    await displayBounded(rendition, section.href);
  }
  await alignSection(shown, section.index, direction > 0 ? "start" : "end");
  return true;
}
