// Where the EPUB controller puts a target once epub.js has displayed it: displayed again where a layout that moved
// left it off screen, aligned to the top of the reading area in scrolled flow (to the start of its line when the
// text is vertical), a contents fragment displayed at its element's first character, and an anchored character
// brought back exactly after a new layout.
import { isPrePaginated } from "./book";
import { displayBounded, type RenditionLayout } from "../page/display";
import {
  dropEmptyPageBreak,
  placeAnchorBlock,
  LAYOUT_ANCHOR_CLASS,
  layoutAnchorBlock,
  onRightColumn,
  removeLayoutAnchors,
} from "../locations/layoutAnchors";
import { landingCopy, spineHrefsOf } from "../locations/navigation";
import { elementStartCfi } from "./sectionStyling";
import { frames, type ShownViews } from "./shownViews";
import { heavySection } from "./sectionView";
import type { EpubBook, EpubRendition } from "../types";
import type { ViewportAnchor } from "../locations/viewportAnchor";

export const VIEWPORT_ANCHOR_ID = "brelm-viewport-anchor";

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** How a section's lines run: the writing mode's family, as far as a turn along them cares. */
export type LineFlow = "vertical-rl" | "vertical-lr" | "horizontal";

export function lineFlowOf(doc: Document): LineFlow {
  const mode = doc.defaultView?.getComputedStyle(doc.body ?? doc.documentElement).writingMode ?? "";
  if (mode === "vertical-lr" || mode === "sideways-lr") return "vertical-lr";
  return mode.startsWith("vertical") || mode.startsWith("sideways") ? "vertical-rl" : "horizontal";
}

/** A scroll of the container, in pixels (positive: to the right, down). */
export interface ScrollBy {
  left: number;
  top: number;
}

/**
 * The scroll that shows a section from its start (`edge` "start": the first line at the screen's leading edge) or
 * from its end, wherever the container laid it: vertical-rl starts at its frame's right, vertical-lr at its left,
 * horizontal text at its top. A section that fits the screen is shown from its start either way.
 */
export function sectionEdge(frame: Box, host: Box, flow: LineFlow, edge: "start" | "end"): ScrollBy {
  const wide = frame.right - frame.left > host.right - host.left + 1;
  const tall = frame.bottom - frame.top > host.bottom - host.top + 1;
  const fromEnd = edge === "end" && (flow === "horizontal" ? tall : wide);
  const alignRight = flow === "vertical-rl" ? !fromEnd : flow === "vertical-lr" && fromEnd;
  const left = alignRight ? frame.right - host.right : frame.left - host.left;
  const top = flow === "horizontal" && fromEnd ? frame.bottom - host.bottom : frame.top - host.top;
  return { left, top };
}

/** Scrolls the shown section `index` to its start or end (see sectionEdge), twice: the sections added beside it may
 * still move it. */
export async function alignSection(shown: ShownViews, index: number, edge: "start" | "end"): Promise<void> {
  for (let pass = 0; pass < 2; pass++) {
    await frames();
    const view = shown.all().find((candidate) => candidate.section.index === index && candidate.contents);
    const doc = view?.contents?.document;
    const container = shown.container;
    if (!view?.iframe || !doc || !container) return;
    const by = sectionEdge(view.iframe.getBoundingClientRect(), shown.host.getBoundingClientRect(), lineFlowOf(doc), edge);
    if (Math.abs(by.left) < 1 && Math.abs(by.top) < 1) return;
    container.scrollLeft += by.left;
    container.scrollTop += by.top;
  }
}


/**
 * After a render's first display of `target`: the reading serif may arrive after the first layout and move the
 * text, so once the faces are in, a position no longer on screen is displayed again; and epub.js leaves a position
 * at the very top of a section where it was and may add the previous section above it in scrolled flow, so the
 * target is brought to the top.
 */
export async function settleRenderedTarget(
  shown: ShownViews,
  rendition: EpubRendition,
  target: string | undefined,
  scrolled: boolean,
): Promise<void> {
  const cfi = target?.startsWith("epubcfi(") ? target : undefined;
  // Without a position there is nothing to bring back: the frames would only hold the first screen back.
  if (!cfi) return;
  await frames();
  await shown.fontsSettled();
  if (!shown.isShown(cfi)) await displayAt(shown, rendition, cfi, scrolled);
  if (scrolled) await alignScrolled(shown, cfi, 0);
}

/**
 * Displays a CFI. In scrolled flow a vertical section shown already is only scrolled to it: epub.js moves a view up
 * and down alone, and for a section it shows already in a right-to-left container it scrolls to the container's
 * far end (thousands of pixels off); the character's line is brought to the screen's start instead.
 */
export async function displayAt(
  shown: ShownViews,
  rendition: EpubRendition,
  cfi: string,
  scrolled: boolean,
): Promise<void> {
  if (!scrolled || !shown.verticalAt(cfi)) await displayBounded(rendition, cfi);
  await frames();
  if (scrolled && shown.verticalAt(cfi)) await alignSideways(shown, cfi);
}

/**
 * Displays a target. A target with a fragment is displayed a second time at its element's CFI once the section is
 * laid out: epub.js measures the element before the section's styles have settled and may stop some pages short
 * of it.
 */
export async function displayTarget(
  shown: ShownViews,
  book: EpubBook,
  rendition: EpubRendition,
  target: string,
  scrolled: boolean,
): Promise<void> {
  // epub.js finds only the last copy of a document the spine lists twice; the first after the reader's wins.
  const copy = target.startsWith("epubcfi(")
    ? undefined
    : landingCopy(spineHrefsOf(book), target, rendition.location?.start?.index);
  await displayBounded(rendition, copy === undefined ? target : String(copy));
  const cfi =
    target.includes("#") && !target.startsWith("epubcfi(") ? await fragmentCfi(shown, book, target, copy) : undefined;
  if (cfi) await displayAt(shown, rendition, cfi, scrolled);
  // epub.js may place a section it has just laid out from a layout that then moves (its contents anchors
  // start new columns): a position not on screen once it settles is displayed again.
  const landed = cfi ?? (target.startsWith("epubcfi(") ? target : undefined);
  if (landed) await frames();
  if (!landed && scrolled) {
    // A section opened by its href alone starts the screen; epub.js moves only up and down.
    const index = copy ?? book.spine.get(target.split("#")[0] ?? "")?.index;
    const view = shown.all().find((candidate) => candidate.section.index === index);
    const doc = view?.contents?.document;
    if (index !== undefined && doc && lineFlowOf(doc) !== "horizontal") await alignSection(shown, index, "start");
  } else if (landed && scrolled && shown.verticalAt(landed)) await alignSideways(shown, landed);
  else if (landed && !shown.characterShown(landed)) await displayAt(shown, rendition, landed, scrolled);
}

/** The CFI of a target's fragment element (by id, else by name) in its shown section, after two frames. */
async function fragmentCfi(
  shown: ShownViews,
  book: EpubBook,
  target: string,
  copy?: number,
): Promise<string | undefined> {
  await frames();
  const [path, fragment] = target.split("#");
  const section = book.spine.get(copy ?? path ?? "");
  if (!fragment || !section) return undefined;
  const view = shown.all().find((candidate) => candidate.section.index === section.index);
  const doc = view?.contents?.document;
  const element = doc?.getElementById(fragment) ?? doc?.getElementsByName(fragment)[0];
  if (!view?.contents || !element) return undefined;
  return elementStartCfi(view.contents, element);
}

/** Scrolls so that the character at `cfi` stands `offset` pixels below the host's top (twice: sections above may still grow). */
export async function alignScrolled(shown: ShownViews, cfi: string, offset: number): Promise<void> {
  if (shown.verticalAt(cfi)) return alignSideways(shown, cfi);
  for (let pass = 0; pass < 2; pass++) {
    const now = shown.captureAnchorAt(cfi);
    const container = shown.container;
    if (!now || !container) return;
    const by = now.offset - offset;
    if (Math.abs(by) < 1) return;
    container.scrollTop += by;
    await frames();
  }
}

/**
 * Scrolls a vertical section laid out side by side (scrolled flow) so that the line of the character at `cfi`
 * starts the screen: at its right edge in vertical-rl, its left in vertical-lr. epub.js moves such a view only
 * up and down.
 */
async function alignSideways(shown: ShownViews, cfi: string): Promise<void> {
  const mode = shown.viewOf(cfi)?.contents?.document;
  const leftToRight = mode?.defaultView?.getComputedStyle(mode.documentElement).writingMode === "vertical-lr";
  for (let pass = 0; pass < 2; pass++) {
    const rect = shown.characterRect(cfi);
    const container = shown.container;
    if (!rect || !container) return;
    const host = shown.host.getBoundingClientRect();
    const by = leftToRight ? rect.left - (host.left + 2) : rect.right - (host.right - 2);
    if (Math.abs(by) < 1) return;
    container.scrollLeft += by;
    await frames();
  }
}

/**
 * Brings the anchored character back exactly. Paginated: an empty block with a column break before it is put at
 * the character, so that the text from there starts a page (in a two-page spread, a left-hand one), and that
 * block is displayed. Scrolled: an empty block marks the character and the view scrolls it to where it stood.
 * The blocks carry the layout anchor class, which every CFI computation skips.
 */
export async function placeLayoutAnchor(
  shown: ShownViews,
  rendition: EpubRendition,
  layout: RenditionLayout,
  anchor: ViewportAnchor,
  current: () => boolean,
): Promise<void> {
  const view = shown.viewOf(anchor.cfi);
  const contents = view?.contents;
  if (!view || !contents) return;
  const doc = contents.document;
  removeLayoutAnchors(doc);
  // A column break in a heavy section lays the whole of it out again in one piece of work, after its pieces came
  // back one a task (the deep chapter's page fell silent 14 s on a busy core): the page its CFI's display showed,
  // which holds the character, stays.
  if (layout.flow === "paginated" && heavySection(doc)) return;
  let range: Range;
  try {
    range = contents.range(anchor.cfi, LAYOUT_ANCHOR_CLASS);
  } catch {
    return;
  }
  if (range.startContainer.nodeType !== 3 /* text */) {
    if (layout.flow === "scrolled") await alignScrolled(shown, anchor.cfi, Math.min(0, anchor.offset));
    return;
  }
  const paginated = layout.flow === "paginated";
  const marker = layoutAnchorBlock(doc, paginated ? "before" : "none");
  // Without a laid-out place for the block, the character's page stays as the display of its CFI showed it.
  if (!placeAnchorBlock(range, marker)) return;
  const spreadWidth = rendition.manager?.layout?.delta ?? 0;
  // A break at a character that opens a page already (the first of its section among them) puts a blank page in
  // front of it: it is taken out in the same task, before a frame could show that page.
  if (paginated) dropEmptyPageBreak(marker, spreadWidth / (rendition.manager?.layout?.divisor ?? 1));
  await frames();
  if (!current()) return;
  if (!paginated) {
    const container = rendition.manager?.container;
    const frame = view.iframe?.getBoundingClientRect();
    if (container && frame) {
      const top = frame.top + marker.getBoundingClientRect().top - shown.host.getBoundingClientRect().top;
      container.scrollTop += top - Math.min(0, anchor.offset);
    }
    return;
  }
  marker.id = VIEWPORT_ANCHOR_ID;
  if (layout.pageLayout === "double" && onRightColumn(marker, spreadWidth)) {
    // The character would open the right-hand page: a second break after the first moves it to a left one.
    marker.removeAttribute("id");
    marker.style.setProperty("height", "1px", "important");
    const second = layoutAnchorBlock(doc, "before");
    second.id = VIEWPORT_ANCHOR_ID;
    marker.after(second);
    await frames();
    if (!current()) return;
  }
  await frames();
  if (!current()) return;
  await displayBounded(rendition, `${view.section.href}#${VIEWPORT_ANCHOR_ID}`);
}

/**
 * Whether the fixed page of `cfi` is still shown after a resize, which then scaled it where it stands (see
 * epubViewManager); in scrolled flow its top is brought to the top of the reading area, where showing it again
 * would put it. Showing a fixed page always loads it anew, a blank page until it has loaded.
 */
export function keptFixedPage(shown: ShownViews, book: EpubBook, layout: RenditionLayout, cfi: string): boolean {
  if (!isPrePaginated(book)) return false;
  const view = shown.viewOf(cfi);
  if (!view) return false;
  const container = shown.container;
  if (layout.flow !== "paginated" && container && view.element) container.scrollTop = view.element.offsetTop;
  return true;
}
