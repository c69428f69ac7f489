// Showing an engine search result: the match set as the engine mark "brelm-search-target" (so that the lines
// holding it carry the mark's id), the view moved to it, and the match itself drawn as the CSS highlight
// "brelm-narvok-search-target" and kept in view while the page settles.
//
// States: no target, or one target. Invariants:
//  1. At most one target; showing another or clearing removes the mark and the highlight first.
//  2. While the scroll-to-target flag is set the highlight is recomputed on the next frame after every change,
//     otherwise 140 ms after the last change, so a long scroll does not search the text on every event.
import type { BrowserRenderer, ReaderMark, ReaderView } from "narvok/renderer";
import { getLineOffsets } from "narvok/renderer";
import { findQuoteRange } from "../narvok/textHighlights";
import type { EngineSearchTarget } from "./engineSearch";
import { deleteSearchHighlight, hasHighlightApi, setSearchHighlight } from "./searchHighlight";

export const SEARCH_MARK_ID = "brelm-search-target";
export const NARVOK_SEARCH_HIGHLIGHT = "brelm-narvok-search-target";
const FALLBACK_COLOUR = "rgba(255, 207, 56, 0.62)";
const PAGE_TURN_TRIES = 4;
const SETTLE_DELAY_MS = 140;
const SCROLLED_TARGET_TOP = 0.28;

export const twoFrames = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));

export function searchMark(target: EngineSearchTarget, fallback: boolean): ReaderMark {
  return {
    id: SEARCH_MARK_ID,
    kind: "search-target",
    className: fallback ? "brelm-search-target" : "brelm-search-anchor",
    location: {
      start: { type: "reflowable", sectionIndex: target.sectionIndex, blockId: target.blockId, offset: target.start },
      end: {
        type: "reflowable",
        sectionIndex: target.sectionIndex,
        blockId: target.endBlockId ?? target.blockId,
        offset: target.end,
      },
    },
    ...(fallback ? { data: { color: FALLBACK_COLOUR } } : {}),
  };
}

const markSelector = `[data-mark-ids~="${SEARCH_MARK_ID}"]`;

/** The elements whose text holds the target: its marked lines, else its block's lines, else none. */
function targetElements(host: HTMLElement, target: EngineSearchTarget): HTMLElement[] {
  const ids = new Set([target.blockId, target.endBlockId].filter((id): id is string => !!id));
  const ofBlock = [...host.querySelectorAll<HTMLElement>("[data-block-id]")].filter((el) =>
    ids.has(el.dataset["blockId"] ?? ""),
  );
  const marked = ofBlock.filter((el) => el.matches(markSelector));
  if (marked.length > 0) return marked;
  if (ofBlock.length > 0) return ofBlock;
  return [...host.querySelectorAll<HTMLElement>(markSelector)];
}

/**
 * The range of the target's match in what the host shows, if shown: the occurrence nearest the target's start.
 * `lineStart` gives where a line element's text starts in its block (when the layout knows), so that the start
 * can be placed in the collected text; without it the first occurrence in the marked lines is taken.
 */
export function findTargetRange(
  host: HTMLElement,
  target: EngineSearchTarget,
  lineStart?: (element: HTMLElement) => number | undefined,
): Range | undefined {
  const elements = targetElements(host, target);
  const first = elements[0];
  const from = first && first.dataset["blockId"] === target.blockId ? lineStart?.(first) : undefined;
  const near = from !== undefined ? Math.max(0, target.start - from) : 0;
  return findQuoteRange(elements.length > 0 ? elements : host, target.match, { ignoreCase: true, near });
}

export interface EngineTargetDeps {
  view: () => ReaderView | null;
  renderer: () => BrowserRenderer | null;
  host: () => HTMLElement | null;
  /** Whether the page is busy (opening), when no highlight is drawn. */
  busy: () => boolean;
  /**
   * Makes the target's text part of the shown book and gives the target in that book's terms with the fraction to
   * go to (a view that shows a window of the book moves it first); none once superseded. Without it the target and
   * its progression are taken as they are.
   */
  place?: (
    target: EngineSearchTarget,
    progression: number,
    isLatest: () => boolean,
  ) => Promise<{ target: EngineSearchTarget; fraction: number } | undefined>;
  /** Turns the content renderer's mark layer on while a target is shown, off once it is cleared. */
  setMarkLayer?: (enabled: boolean) => void;
  /** Drops what the content renderer keeps rendered, so that the next render draws the mark. */
  invalidate?: () => void;
}

export class EngineSearchTargeting {
  private target: EngineSearchTarget | null = null;
  /** Whether the mark is set (from the start of a jump, before the target is). */
  private marked = false;
  private scrollToTarget = false;
  private frame = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private observer: MutationObserver | null = null;
  private observedHost: HTMLElement | null = null;
  private readonly onChange = () => this.schedule();

  constructor(private readonly deps: EngineTargetDeps) {}

  get current(): EngineSearchTarget | null {
    return this.target;
  }

  /** Removes the mark, the highlight and the target (also the mark of a jump that was superseded midway). */
  clear(): void {
    if (!this.target && !this.marked) return;
    this.target = null;
    this.marked = false;
    this.scrollToTarget = false;
    this.deps.view()?.removeMark(SEARCH_MARK_ID);
    this.deps.setMarkLayer?.(false);
    deleteSearchHighlight(NARVOK_SEARCH_HIGHLIGHT);
    this.stopWatching();
  }

  dispose(): void {
    this.clear();
    this.stopWatching();
  }

  /**
   * Moves the view to the target and marks it. `progression` is the result's place in the book; `isLatest` turns
   * false once a newer location change superseded this one.
   */
  async show(result: EngineSearchTarget, progression: number, isLatest: () => boolean): Promise<void> {
    this.clear();
    if (!this.deps.view()) return;
    const placed = this.deps.place
      ? await this.deps.place(result, progression, isLatest)
      : { target: result, fraction: progression };
    const view = this.deps.view();
    if (!placed || !view || !isLatest()) return;
    const target = placed.target;
    const fallback = !hasHighlightApi();
    this.marked = true;
    this.deps.setMarkLayer?.(true);
    view.setMark(searchMark(target, false));
    await view.goToFraction(placed.fraction);
    if (!isLatest()) return;
    let renderer = this.deps.renderer();
    if (renderer && renderer.currentIndex !== target.sectionIndex) {
      await view.goTo(target.sectionIndex);
      if (!isLatest()) return;
      renderer = this.deps.renderer();
    }
    // The fraction is a guess from text lengths; the block and offset place the view exactly where laid out.
    if (renderer && target.blockId) this.placeAt(renderer, target);
    if (renderer?.layoutMode === "paginated") {
      for (let attempt = 1; attempt <= PAGE_TURN_TRIES; attempt++) {
        await twoFrames();
        if (!isLatest()) return;
        if (this.deps.host()?.querySelector(markSelector) || attempt === PAGE_TURN_TRIES) break;
        const at = renderer.getLocation()?.totalFraction ?? 0;
        await (placed.fraction >= at ? view.next() : view.prev());
        if (!isLatest()) return;
      }
    }
    this.deps.invalidate?.();
    renderer?.renderVisibleLines();
    renderer?.scroller.dispatchEvent(new Event("scroll"));
    await twoFrames();
    if (!isLatest()) return;
    if (fallback) view.setMark(searchMark(target, true));
    this.target = target;
    this.scrollToTarget = true;
    this.watch();
    this.update();
  }

  private placeAt(renderer: BrowserRenderer, target: EngineSearchTarget): void {
    const lines = renderer.lines.filter((l) => l.block?.id === target.blockId);
    if (lines.length === 0) return;
    // The line the start offset falls in (offsets in the block's unfolded text, as the target's).
    const chosen =
      lines.find((line) => {
        const offsets = getLineOffsets(renderer.lines, line);
        return offsets !== undefined && target.start < offsets.end;
      }) ?? lines[lines.length - 1]!;
    if (renderer.layoutMode === "paginated") {
      const layout = renderer.columnLayout;
      renderer.pageIndex = Math.floor(chosen.top / Math.max(1, layout.columnHeight * layout.columns));
      renderer.applyPageScroll("restore");
      return;
    }
    const height = renderer.scroller.clientHeight;
    renderer.scroller.scrollTop = Math.max(
      0,
      renderer.getScrollTopForSourceTop(chosen.top) - height * SCROLLED_TARGET_TOP,
    );
    renderer.renderVisibleLines();
  }

  private watch(): void {
    const host = this.deps.host();
    if (!host || this.observedHost === host) return;
    this.stopWatching();
    this.observedHost = host;
    if (typeof MutationObserver !== "undefined") {
      this.observer = new MutationObserver(this.onChange);
      this.observer.observe(host, {
        childList: true,
        subtree: true,
        characterData: true,
        attributes: true,
        attributeFilter: ["data-mark-ids"],
      });
    }
    host.addEventListener("scroll", this.onChange, { capture: true, passive: true });
  }

  private stopWatching(): void {
    this.observer?.disconnect();
    this.observer = null;
    this.observedHost?.removeEventListener("scroll", this.onChange, { capture: true });
    this.observedHost = null;
    cancelAnimationFrame(this.frame);
    clearTimeout(this.timer);
  }

  private schedule(): void {
    if (!this.target) return;
    cancelAnimationFrame(this.frame);
    clearTimeout(this.timer);
    if (this.scrollToTarget) this.frame = requestAnimationFrame(() => this.update());
    else this.timer = setTimeout(() => this.update(), SETTLE_DELAY_MS);
  }

  /** Draws the highlight of the shown target, and brings it into view while the flag is set. */
  update(): void {
    const target = this.target;
    const host = this.deps.host();
    if (!target || !host || this.deps.busy()) return;
    const renderer = this.deps.renderer();
    const range = findTargetRange(host, target, (element) => {
      const line = renderer?.lines[Number(element.dataset["narvokLineIndex"])];
      return renderer && line ? getLineOffsets(renderer.lines, line)?.start : undefined;
    });
    if (!range) return;
    setSearchHighlight(NARVOK_SEARCH_HIGHLIGHT, range);
    if (!this.scrollToTarget) return;
    const scroller = renderer?.scroller;
    const rect = range.getBoundingClientRect();
    if (!scroller || (rect.width === 0 && rect.height === 0)) {
      this.scrollToTarget = false;
      return;
    }
    const box = scroller.getBoundingClientRect();
    const inside = rect.top >= box.top && rect.bottom <= box.bottom && rect.left >= box.left && rect.right <= box.right;
    if (inside) {
      this.scrollToTarget = false;
      return;
    }
    const height = Math.max(1, scroller.clientHeight);
    const paginated = renderer?.layoutMode === "paginated";
    const offset = rect.top - box.top + scroller.scrollTop;
    scroller.scrollTop = paginated
      ? Math.floor(offset / height) * height
      : Math.max(0, offset - height * SCROLLED_TARGET_TOP);
  }
}
