// The engine page's view of one opened book in its three modes: the parsed book as it is ("source", paginated
// flow), the continuous book ("continuous", scrolled flow) and the strip book ("strip", the text strip). It answers
// every question the page asks of a location in terms of the parsed book — progression, anchor, section, contents
// target — and moves the view in those terms, shifting the continuous window first where needed.
import type { Book, BrowserRenderer, LayoutLine, ReaderView, ReflowableLocation } from "narvok/renderer";
import { getLineOffsets } from "narvok/renderer";
import { ContinuousBook, CONTINUOUS_SECTION_ID, stripBook, type TextAnchor, type WindowCommit } from "./continuousBook";
import { captureAnchor, restoreAnchor, type Anchor } from "./positions";
import { TextAnchorRenderer } from "./textAnchorRenderer";
import { recordDiagnostic } from "./diagnostics";
import { COVER_TARGET, coverSectionOf } from "./coverPage";
import type { EngineSearchTarget } from "../search/engineSearch";

export type ViewMode = "source" | "continuous" | "strip";

export function viewModeOf(prefs: { textStrip?: boolean; flow: string }): ViewMode {
  if (prefs.textStrip) return "strip";
  return prefs.flow === "scrolled" ? "continuous" : "source";
}

/** The page's last anchor: in the parsed book's terms, with the section and the book's progression. */
export interface PageAnchor extends Anchor {
  sectionIndex: number;
  progression: number;
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, Number.isFinite(x) ? x : 0));

export class NarvokView {
  readonly continuous: ContinuousBook;
  readonly strip: Book;
  mode: ViewMode = "source";
  /** The book's cover page, once looked for (coverPage.ts). */
  private coverSection: number | undefined;

  constructor(
    readonly parsed: Book,
    readonly view: ReaderView,
    private readonly renderer: () => BrowserRenderer | null,
    onWindowCommit: (commit: WindowCommit) => void = () => {},
  ) {
    this.continuous = new ContinuousBook(parsed, onWindowCommit, recordDiagnostic);
    this.strip = stripBook(parsed);
  }

  bookFor(mode: ViewMode): Book {
    return mode === "continuous" ? this.continuous.book : mode === "strip" ? this.strip : this.parsed;
  }

  /** Opens the mode's book in the view (a new engine renderer); the caller navigates afterwards. */
  async open(mode: ViewMode): Promise<void> {
    this.mode = mode;
    await this.view.openBook(this.bookFor(mode));
  }

  private get continuousMode() {
    return this.mode === "continuous";
  }

  /** Writes each shown line's offset in its block onto the line, where the continuous book reads it. */
  private publishOffsets(location: ReflowableLocation): void {
    const renderer = this.renderer();
    if (!renderer) return;
    for (const line of location.range.lines) {
      const offsets = getLineOffsets(renderer.lines, line);
      (line as LayoutLine & { brelmTextOffset?: number }).brelmTextOffset = offsets?.start ?? 0;
    }
  }

  progressionAt(location: ReflowableLocation, sectionCount: number): number {
    if (this.continuousMode) {
      this.publishOffsets(location);
      return this.continuous.globalProgression(location);
    }
    return clamp01(
      Number.isFinite(location.totalFraction)
        ? location.totalFraction
        : (location.index + location.fraction) / Math.max(1, sectionCount),
    );
  }

  /** The original section shown at a location. */
  sectionAt(location: ReflowableLocation | null): number {
    if (!location) return 0;
    if (this.continuousMode) return this.continuous.sectionIndexAtLocation(location) ?? 0;
    return location.index;
  }

  /** The anchor at a location in the parsed book's terms (pieces mapped back to their original blocks). */
  anchorAt(location: ReflowableLocation | null): (Anchor & { sectionIndex: number }) | undefined {
    const renderer = this.renderer();
    if (!renderer || !location) return undefined;
    const anchor = captureAnchor(renderer, location);
    if (!anchor) return undefined;
    if (!this.continuousMode) return { ...anchor, sectionIndex: location.index };
    const original = this.continuous.originalAnchor<TextAnchor & Anchor>(anchor);
    return { ...original, sectionIndex: original.sectionIndex ?? this.sectionAt(location) };
  }

  /**
   * The contents target at a location: on the book's cover page, the cover's. At the book's start it is the first
   * entry. In the continuous book only the continuous book's own answer counts: the engine sees one window section
   * there, in which every entry it cannot place lies at the top, so its current item would be the book's last entry.
   */
  tocTargetAt(location: ReflowableLocation, progression: number): string {
    if (this.coverSection !== undefined && this.sectionAt(location) === this.coverSection) return COVER_TARGET;
    const first = this.firstTocTarget();
    if (progression <= 0 && first) return first;
    if (this.continuousMode) {
      return this.continuous.tocTargetAtLocation(location) || this.continuous.tocTargetAtProgression(progression);
    }
    const renderer = this.renderer();
    return location.tocItem?.href || renderer?.getCurrentTOCItem()?.href || "";
  }

  private firstTocTarget(): string {
    const stack = [...(this.parsed.toc ?? [])];
    while (stack.length > 0) {
      const item = stack.shift()!;
      if (item.href) return item.href;
      stack.unshift(...(item.subitems ?? []));
    }
    return "";
  }

  /** The original section a contents target leads to, if it resolves. */
  /** Looks for the book's cover page, which `tocTargetAt` answers for from then on. */
  async findCover(): Promise<void> {
    const first = this.firstTocTarget();
    this.coverSection = await coverSectionOf(this.parsed, first ? this.sectionOfTarget(first) : undefined);
  }

  sectionOfTarget(href: string): number | undefined {
    return this.continuous.resolveOriginalTarget(href)?.index;
  }

  /** Makes the engine render the continuous section again after its window moved. */
  private scrollEvent(): void {
    this.renderer()?.scroller.dispatchEvent(new Event("scroll"));
  }

  async goToProgression(p: number, isCurrent: () => boolean = () => true): Promise<void> {
    if (this.continuousMode) {
      await this.continuous.setWindowAtProgression(p, "navigation");
      if (!isCurrent()) return;
      await this.view.goToFraction(this.continuous.windowFraction(p));
      this.scrollEvent();
      return;
    }
    await this.view.goToFraction(clamp01(p));
  }

  async openTarget(href: string, isCurrent: () => boolean = () => true): Promise<void> {
    if (this.continuousMode) {
      const target = this.continuous.resolveOriginalTarget(href);
      if (target) await this.continuous.setWindowForTarget(target.index, target.anchor, "navigation");
      if (!isCurrent()) return;
      await this.view.goTo(href);
      this.scrollEvent();
      return;
    }
    await this.view.goTo(href);
  }

  /** The first navigation of a mode: a section start, or the section itself. */
  async goToSection(sectionIndex: number): Promise<void> {
    if (this.continuousMode) {
      await this.continuous.setWindowAround(sectionIndex, "navigation");
      const first = this.continuous.sectionAnchor(sectionIndex);
      await this.view.goTo(first ? `${CONTINUOUS_SECTION_ID}#${first}` : 0);
      this.scrollEvent();
      return;
    }
    await this.view.goTo(sectionIndex);
  }

  /** The anchor as it stands in the continuous window's joined book (unchanged when its block is not in it). */
  private inContinuousWindow(anchor: PageAnchor): Anchor {
    const { sectionIndex, blockId, textOffset } = anchor;
    const mapped = this.continuous.mapBlockRange(sectionIndex, blockId, textOffset, textOffset);
    return mapped.blockId ? { ...anchor, blockId: mapped.blockId, textOffset: mapped.start } : anchor;
  }

  /**
   * Puts the anchored sentence back where it was. In the continuous book the window moves to the anchor's block
   * first. Falls back on the anchor's progression when its block is not found; stops when the reader took over.
   */
  async restore(anchor: PageAnchor, tookOver: () => boolean = () => false): Promise<boolean> {
    const renderer = this.renderer();
    if (!renderer) return false;
    let target: Anchor = anchor;
    if (renderer instanceof TextAnchorRenderer) {
      if (this.continuousMode) {
        await this.continuous.setWindowForBlock(anchor.sectionIndex, anchor.blockId, anchor.textOffset, "navigation");
        if (tookOver()) return false;
        target = this.inContinuousWindow(anchor);
        this.continuous.notePlace(target.blockId);
      }
      if (tookOver()) return false;
      const placed = await renderer.restoreTextAnchor({
        blockId: target.blockId,
        textOffset: target.textOffset,
        viewportOffset: renderer.layoutMode === "paginated" ? 0 : target.viewportOffset,
        sectionIndex: this.continuousMode ? 0 : anchor.sectionIndex,
      });
      if (placed || tookOver()) {
        if (placed && this.continuousMode) this.scrollEvent();
        return placed;
      }
      return this.fallBack(anchor);
    }
    if (this.continuousMode) {
      const moved = await this.continuous.setWindowForBlock(
        anchor.sectionIndex,
        anchor.blockId,
        anchor.textOffset,
        "navigation",
      );
      if (tookOver()) return false;
      if (moved || renderer.currentIndex < 0) await renderer.loadSection(0);
      target = this.inContinuousWindow(anchor);
      this.continuous.notePlace(target.blockId);
    } else if (renderer.currentIndex !== anchor.sectionIndex) {
      await this.view.goTo(anchor.sectionIndex);
    }
    if (tookOver()) return false;
    const current = this.renderer();
    if (current && restoreAnchor(current, target)) {
      if (this.continuousMode) this.scrollEvent();
      return true;
    }
    return this.fallBack(anchor);
  }

  /** An anchor whose block is not found: the reader is put at its progression, and the diagnostics say so. */
  private async fallBack(anchor: PageAnchor): Promise<false> {
    recordDiagnostic("anchor-text-fallback", {
      blockId: anchor.blockId,
      mode: this.mode,
      progression: anchor.progression,
      sectionIndex: anchor.sectionIndex,
    });
    await this.goToProgression(anchor.progression);
    return false;
  }

  /**
   * A search target in the terms of the book the view shows, and the fraction of that book to go to. The parsed and
   * strip books show it as it is; the continuous book first moves its window to the target's block and maps the
   * block range onto the pieces of the window's one section. None once superseded.
   */
  async placeSearchTarget(
    target: EngineSearchTarget,
    progression: number,
    isCurrent: () => boolean = () => true,
  ): Promise<{ target: EngineSearchTarget; fraction: number } | undefined> {
    if (!this.continuousMode) return { target, fraction: clamp01(progression) };
    const { sectionIndex, blockId } = target;
    if (blockId) await this.continuous.setWindowForBlock(sectionIndex, blockId, target.start, "navigation");
    else await this.continuous.setWindowAtProgression(progression, "navigation");
    if (!isCurrent()) return undefined;
    const fraction = this.continuous.windowFraction(progression);
    if (!blockId) return { target: { ...target, sectionIndex: 0 }, fraction };
    // The start and the end may fall in different pieces of the block (or in another block): each is mapped alone.
    const head = this.continuous.mapBlockRange(sectionIndex, blockId, target.start, target.start + 1);
    const endBlock = target.endBlockId ?? blockId;
    const tail = this.continuous.mapBlockRange(sectionIndex, endBlock, Math.max(0, target.end - 1), target.end);
    return {
      target: {
        ...target,
        sectionIndex: 0,
        blockId: head.blockId ?? blockId,
        start: head.start,
        endBlockId: tail.endBlockId ?? tail.blockId ?? endBlock,
        end: tail.end,
      },
      fraction,
    };
  }

  /**
   * Scrolled continuous reading: when the shown units reach the window's edge in `direction`, the window shifts
   * and the shown sentence is put back. Resolves whether the window moved.
   */
  async shiftForScroll(direction: 1 | -1, tookOver: () => boolean): Promise<boolean> {
    const renderer = this.renderer();
    const location = renderer?.getLocation();
    if (!this.continuousMode || !renderer || !location) return false;
    const range = this.continuous.sectionRangeAtLocation(location);
    if (!range || !this.continuous.windowNeedsShift(range, direction)) return false;
    const anchor = captureAnchor(renderer, location);
    const moved = await this.continuous.shiftWindow(range, direction);
    if (!moved || tookOver()) return moved;
    if (renderer instanceof TextAnchorRenderer && anchor) {
      if (!(await renderer.restoreTextAnchor({ ...anchor, sectionIndex: 0 }))) await renderer.refresh();
      this.scrollEvent();
      return true;
    }
    await renderer.loadSection(0);
    if (!anchor || !restoreAnchor(renderer, anchor)) await renderer.refresh();
    this.scrollEvent();
    return true;
  }

  /** Prefetches the sections a shift would need; true when a shift is due before turning in `direction`. */
  async needsShift(direction: 1 | -1): Promise<boolean> {
    const renderer = this.renderer();
    const location = renderer?.getLocation();
    if (!this.continuousMode || !location) return false;
    const range = this.continuous.sectionRangeAtLocation(location);
    if (!range) return false;
    await this.continuous.prefetchWindow(range, direction);
    return this.continuous.windowNeedsShift(range, direction);
  }
}
