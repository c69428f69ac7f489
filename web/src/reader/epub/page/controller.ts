// Drives one epub.js rendition for the EPUB page: renders the book into the host, has every section document that
// loads styled (epubSectionStyling), serialises page changes and anchor restores, and turns "relocated" events into
// the page's location. Where a target lands is epubPlacement's, the turns epub.js does not make are epubTurns', and
// finding and measuring the shown sections is epubShownViews'.
//
// Invariants:
//  1. One page change or restore runs at a time (`chain`); a newer one bumps `revision`, and a restore that sees a
//     newer revision stops without displaying anything.
//  2. While a restore runs, or while the host's size differs from the last settled size, "relocated" events write no
//     position: they come from a layout in progress, not from the reader. So the anchor a move of the reader's
//     reached may not have been taken: a restore that runs after such a move takes it again first.
//  3. The rendition is destroyed once; a destroyed controller ignores every call.
//  4. The location a render, a restore or a recount reports is the layout's ("layout"), not a move of the reader's:
//     the flag is set before that report is asked for, taken by the next "relocated" and cleared by every page
//     change, so a report that never came cannot swallow a turn.
import {
  bookCfiOf,
  holdSectionPictures,
  isPrePaginated,
  loadedIframeView,
  loadedViewManager,
} from "../layout/book";
import { shownView, turnScrolledSideways, turnSpread } from "../layout/turns";
import { scrollFor, type ScrollKey } from "../../shared/scrollKeys";
import { sectionViewClass } from "../layout/sectionView";
import { contentHooksOnce } from "../layout/sectionAhead";
import {
  displayBounded,
  holdSpread,
  queueWithoutFramesWhenHidden,
  spreadOf,
  withinBound,
  withQuickQueue,
  startWithoutFrame,
  type RenditionLayout,
} from "./display";
import { beginDisplayTrace, traceEpubDisplay, traceStep } from "./displayTrace";
import { boundScrollMargin } from "../layout/scrollMargin";
import { LAYOUT_ANCHOR_CLASS } from "../locations/layoutAnchors";
import { captureViewportAnchor, type AnchorFrame, type ViewportAnchor } from "../locations/viewportAnchor";
import { SectionStyling } from "../layout/sectionStyling";
import { settleDocumentLater } from "../frame/settle";
import { ShownViews, type PageRect } from "../layout/shownViews";
import { putBackShown, resizes, shownHeavy, shownPiecesOut, takeOutShown } from "../layout/shownPieces";
import { displayAt, displayTarget, keptFixedPage, placeLayoutAnchor, settleRenderedTarget } from "../layout/placement";
import type { EpubBook, EpubRelocation, EpubRendition, EpubView } from "../types";
import type { ReadingTheme } from "../../../preferences/readerPreferences";
import type { TocEntry } from "../locations/locators";
import { noteHref } from "../locations/locators";
import { engineFailure } from "../failures";
import { activeTocIndex, chapterPages, type ChapterPages } from "../locations/chapters";
import type { RelocationCause } from "../../../services/readerApi/saveQueues";
import { frames } from "../../shared/animationFrames";

export { LAYOUT_ANCHOR_CLASS } from "../locations/layoutAnchors";
export { VIEWPORT_ANCHOR_ID } from "../layout/placement";

export type ErrorStage = "open" | "page" | "layout";

export type { RenditionLayout } from "./display";

export interface ControllerEvents {
  /** A settled location, with the anchor captured at it and who moved the view there. */
  onRelocated: (
    location: EpubRelocation,
    anchor: ViewportAnchor | undefined,
    place: ShownPlace,
    cause: RelocationCause,
  ) => void;
  /**
   * A failure: of the opening display ("open"), a page change or a section reached by one ("page"), a layout; with
   * the spine index of the section when one section's load failed.
   */
  onError: (stage: ErrorStage, error: unknown, section?: number) => void;
  onNavigating: (navigating: boolean) => void;
  /** A move asked to show the busy line (seeks and contents jumps): on before it, off 80 ms after it. */
  onBusy?: (busy: boolean) => void;
}

/** What a settled location shows beside the CFI: the active contents entry and the pages within the chapter. */
export interface ShownPlace {
  /** Index into the flattened contents, or -1 when the shown section has no entry. */
  tocIndex: number;
  chapter: ChapterPages | undefined;
}

const BUSY_CLEAR_MS = 80;
const nextFrame = () => frames(1);

export class EpubController {
  readonly book: EpubBook;
  readonly host: HTMLElement;
  rendition: EpubRendition | null = null;
  anchor: ViewportAnchor | undefined;
  private layout: RenditionLayout;
  private readonly shown: ShownViews;
  private readonly styling: SectionStyling;
  private chain: Promise<void> = Promise.resolve();
  private revision = 0;
  private restoring = false;
  private layoutReport = false;
  /** Restores asked for and not finished; a layout in their way reports no location (invariant 2). */
  private pendingRestores = 0;
  private settled = { width: 0, height: 0 };
  /** Whether the reader moved (a turn, a jump) since the anchor was last taken (invariant 2). */
  private movedSinceAnchor = false;
  private destroyed = false;
  /** Whether the first render has begun (its failure is the opening's). */
  private opened = false;
  /** Whether the first display of a render is running. */
  private displayingFirst = false;
  /** Failures shown already: a section's failure reaches the page both from its view and from the display. */
  private reported = new WeakSet<object>();
  private readonly events: ControllerEvents;
  private highlights = new Map<string, { cfi: string; signature: string }>();
  /** The contents entry just opened from the drawer, kept for a second so that it shows as active. */
  private openedToc: { index: number; until: number } | undefined;
  private compare: (a: string, b: string) => number;

  constructor(
    book: EpubBook,
    host: HTMLElement,
    layout: RenditionLayout,
    events: ControllerEvents,
    compare: (a: string, b: string) => number = () => 0,
  ) {
    this.compare = compare;
    this.book = book;
    this.host = host;
    this.shown = new ShownViews(host, () => this.rendition);
    this.styling = new SectionStyling(book, host);
    host.addEventListener("scroll", this.onScroll, true);
    this.layout = layout;
    this.events = events;
  }

  private scrollFrame = 0;

  // Scrolling inside the host (the scrolled flow's container) takes the anchor again, once per frame; not while a
  // restore moves the view or the host is being resized.
  private readonly onScroll = () => {
    if (this.scrollFrame !== 0 || this.destroyed) return;
    this.scrollFrame = requestAnimationFrame(() => {
      this.scrollFrame = 0;
      if (!this.destroyed && !this.isRestoring && !this.sizeChanged()) this.captureAnchor();
    });
  };

  setToc(toc: readonly TocEntry[]): void {
    this.styling.toc = toc;
  }

  get flow(): RenditionLayout["flow"] {
    return this.layout.flow;
  }

  get isRestoring(): boolean {
    return this.restoring || this.pendingRestores > 0;
  }

  /** Renders the book (again) with a flow and page layout and displays `target`. */
  async render(layout: RenditionLayout, target: string | undefined): Promise<void> {
    if (this.destroyed) return;
    this.layout = layout;
    this.clearHighlights();
    this.rendition?.destroy();
    this.styling.firstSectionPending = true;
    this.host.replaceChildren();
    const scrolled = layout.flow === "scrolled";
    const firstStage: ErrorStage = this.opened ? "layout" : "open";
    this.opened = true;
    const base = loadedIframeView();
    const spread = spreadOf(this.book, layout);
    const rendition = this.book.renderTo(this.host, {
      ...(base
        ? {
            view: sectionViewClass(base, {
              loaded: (doc, section, styleNow) =>
                traceStep("prepareSection", () => this.styling.prepareSection(doc, section, styleNow)),
              // Sections reached by a page turn or by scrolling fail without a word from epub.js. A load of a
              // rendition since replaced (a new page layout) fails no one: its error arrives while the next
              // rendition opens and would be taken for that one's.
              failed: (section, error) => {
                if (rendition === this.rendition)
                  this.report(this.displayingFirst ? firstStage : "page", error, section.index);
              },
              // The sections a flow holds at once share one total of their pictures' pixels.
              opening: (section) => holdSectionPictures(this.book, section),
            }),
          }
        : {}),
      width: "100%",
      height: "100%",
      manager: loadedViewManager(scrolled ? "continuous" : "default") ?? (scrolled ? "continuous" : "default"),
      flow: scrolled ? "scrolled-doc" : "paginated",
      spread,
      minSpreadWidth: 700,
      offset: 1200,
      allowScriptedContent: false,
      ignoreClass: LAYOUT_ANCHOR_CLASS,
      // The content hooks of a section laid out ahead (see sectionAhead.ts), run as it is prepared.
      hookAhead: (contents: unknown) => hookAhead?.(contents),
    });
    const hookAhead = scrolled ? undefined : contentHooksOnce(rendition);
    holdSpread(rendition, spread);
    queueWithoutFramesWhenHidden(rendition);
    this.rendition = rendition;
    const styling = this.styling;
    if (scrolled) boundScrollMargin(rendition, this.book);
    rendition.hooks.content.register(function styleSection(this: void, contents) {
      styling.styleSection(contents);
    });
    // Counted from the section's showing: one laid out ahead has its content hooks run before.
    rendition.on("rendered", (_section: unknown, view: EpubView) => {
      const doc = view.contents?.document;
      if (doc) settleDocumentLater(doc);
    });
    rendition.on("relocated", (location: EpubRelocation) => this.relocated(location));
    if (beginDisplayTrace()) await traceEpubDisplay(this.book, rendition);
    const firstDisplay = async () => {
      this.restoring = true;
      try {
        this.displayingFirst = true;
        try {
          await traceStep("display", () => displayBounded(rendition, target));
        } finally {
          this.displayingFirst = false;
        }
        await traceStep("settleTarget", () => settleRenderedTarget(this.shown, rendition, target, scrolled));
      } finally {
        this.restoring = false;
        this.settle();
      }
      if (target?.startsWith("epubcfi(")) this.takeAnchor({ cfi: target, offset: 0 });
      await traceStep("reportLocation", () => this.reportLayoutLocation());
    };
    await this.serialised(() => withQuickQueue(rendition, firstDisplay), firstStage);
  }

  /** The remembered CFI of a contents entry's target, when its section has been shown. */
  tocCfi(index: number): string | undefined {
    return this.styling.tocCfis.get(index);
  }

  /** Marks an entry as just opened from the drawer: it shows as active for a second while its section is shown. */
  noteTocOpened(index: number): void {
    this.openedToc = { index, until: performance.now() + 1_000 };
  }

  /** The shown section documents with their frames in the page's coordinates. */
  frames(): AnchorFrame[] {
    return this.shown.frames();
  }

  views(): EpubView[] {
    return this.shown.all();
  }

  /** The book's CFI of a position shown in section `index` (its frame may nest it less deep than the book). */
  bookCfi(index: number, cfi: string): string {
    const view = this.views().find((candidate) => candidate.section.index === index);
    const doc = view?.contents?.document;
    return view && doc ? bookCfiOf(cfi, doc, view.section.cfiBase ?? "") : cfi;
  }

  captureAnchor(): ViewportAnchor | undefined {
    // A section with pieces out shows only its start: the anchor taken before they went out stays.
    if (this.rendition && shownPiecesOut(this.rendition)) return this.anchor;
    const anchor = captureViewportAnchor(this.frames(), this.host.getBoundingClientRect());
    if (anchor) this.takeAnchor(anchor);
    return anchor;
  }

  private takeAnchor(anchor: ViewportAnchor): void {
    this.anchor = anchor;
    this.movedSinceAnchor = false;
  }

  /**
   * The anchor a restore keeps on screen: the one it was asked for, unless the reader moved since the anchor was
   * taken; then where the move went, taken now, before the layout changes. A contents entry pressed while the
   * drawer's opening resized the page, its relocation not taken, otherwise went back to the old page once the drawer
   * closed.
   */
  private anchorToRestore(asked: ViewportAnchor | undefined): ViewportAnchor | undefined {
    if (!this.movedSinceAnchor || (this.rendition && shownPiecesOut(this.rendition))) return asked;
    const captured = captureViewportAnchor(this.frames(), this.host.getBoundingClientRect());
    if (captured) return captured;
    const location = this.rendition?.currentLocation();
    const cfi = location && !(location instanceof Promise) ? location.start?.cfi : undefined;
    return cfi ? { cfi, offset: 0 } : asked;
  }

  private sizeChanged(): boolean {
    return this.host.clientWidth !== this.settled.width || this.host.clientHeight !== this.settled.height;
  }

  private settle(): void {
    this.settled = { width: this.host.clientWidth, height: this.host.clientHeight };
  }

  private relocated(location: EpubRelocation): void {
    const cause: RelocationCause = this.layoutReport ? "layout" : "reader";
    this.layoutReport = false;
    if (this.destroyed || this.isRestoring || this.sizeChanged()) return;
    this.events.onRelocated(location, this.captureAnchor(), this.shownPlace(location), cause);
  }

  /** Reports the shown location again after the layout moved it (or sharpened its progression) under the reader. */
  async reportLayoutLocation(): Promise<void> {
    if (this.destroyed || !this.rendition) return;
    this.layoutReport = true;
    await this.rendition.reportLocation();
  }

  private shownPlace(location: EpubRelocation): ShownPlace {
    const start = location.start;
    const sectionHref = noteHref(start.href);
    const opened = this.openedToc && this.openedToc.until > performance.now() ? this.openedToc.index : undefined;
    const tocIndex = activeTocIndex({
      entries: this.styling.toc.map((entry, index) => ({
        section: noteHref(entry.href),
        cfi: this.styling.tocCfis.get(index),
      })),
      sectionHref,
      startCfi: start.cfi,
      opened,
      compare: this.compare,
    });
    const view = this.views().find((candidate) => candidate.section.index === start.index);
    const doc = view?.contents?.document;
    const total = start.displayed?.total ?? 1;
    const anchorAt = (index: number) => {
      const entry = this.styling.toc[index];
      if (!doc || !entry || noteHref(entry.href) !== sectionHref) return undefined;
      const fragment = entry.href.split("#")[1];
      if (!fragment) return 1;
      const element = doc.getElementById(fragment) ?? doc.getElementsByName(fragment)[0];
      if (!(element instanceof doc.defaultView!.HTMLElement)) return undefined;
      const horizontal = this.layout.flow === "paginated";
      const size = horizontal ? doc.documentElement.scrollWidth : doc.documentElement.scrollHeight;
      const position = horizontal ? element.offsetLeft : element.offsetTop;
      return { position, size };
    };
    const chapter =
      tocIndex >= 0
        ? chapterPages({
            page: start.displayed?.page ?? 1,
            endPage: location.end && location.end.index === start.index ? location.end.displayed?.page : undefined,
            total,
            first: anchorAt(tocIndex),
            next: anchorAt(tocIndex + 1),
          })
        : undefined;
    return { tocIndex, chapter };
  }

  /** Runs one page change after the previous one; pending restores are superseded. */
  private serialised(change: () => Promise<void>, stage: ErrorStage = "page", supersedable = false): Promise<void> {
    const mine = ++this.revision;
    const run = this.chain.then(async () => {
      if (this.destroyed) return;
      if (supersedable && mine !== this.revision) return;
      if (stage === "page") this.layoutReport = false;
      this.events.onNavigating(true);
      try {
        await change();
      } catch (error) {
        this.report(stage, error);
      } finally {
        this.events.onNavigating(false);
      }
    });
    this.chain = run.catch(() => undefined);
    return run;
  }

  private report(stage: ErrorStage, error: unknown, section?: number): void {
    if (this.destroyed) return;
    if (typeof error === "object" && error !== null) {
      if (this.reported.has(error)) return;
      this.reported.add(error);
    }
    // Every failure here comes out of epub.js: its own texts are re-worded by the page.
    this.events.onError(stage, engineFailure(error), section);
  }

  next(): Promise<void> {
    return this.move(async () => {
      if (await this.turnOwn(1)) return;
      const rendition = this.rendition;
      if (!rendition) return;
      // The turn into the section held ahead only shows it, and is made in the key's own task: its style writes
      // and the layout they need are done before the frame the key asks for, which then only draws it. epub.js's
      // queue waited for that frame to start the turn, whose work then ran in the frame's own time.
      const turn = () => rendition.next();
      if (!rendition.manager?.turnsIntoAhead?.()) return void (await withinBound(turn()));
      await withinBound(startWithoutFrame(rendition, turn));
      // The turn ends, as epub.js's own, once the frame that draws the section has gone by: what follows a turn
      // (the page's motion, the next turn) starts at the frame after it, and the section's first frame is drawn
      // at rest, without the motion's translucent layer over the stage.
      await frames(2);
    });
  }

  prev(): Promise<void> {
    return this.move(async () => {
      if (await this.turnOwn(-1)) return;
      if (this.rendition) await withinBound(this.rendition.prev());
    });
  }

  /** A page change of the reader's: its place is the anchor from now on, taken by its relocation or a restore. */
  private move(change: () => Promise<void>): Promise<void> {
    return this.serialised(async () => {
      try {
        await change();
      } finally {
        this.movedSinceAnchor = true;
      }
    });
  }

  /**
   * Scrolled flow's arrows, Home and End: a line's step, or the shown section's start or end (see scrollKeys);
   * whether the flow scrolls for them. The scroll takes the anchor again as a hand's does.
   */
  scrollWithKey(key: ScrollKey): boolean {
    const container = this.shown.container;
    if (this.layout.flow !== "scrolled" || !container) return false;
    const screen = container.getBoundingClientRect();
    const frame = shownView(this.views(), screen)?.iframe?.getBoundingClientRect();
    container.scrollTop += scrollFor(key, screen, frame ?? screen);
    return true;
  }

  /** A turn epub.js's own would not make (see epubTurns); whether it was made. */
  private async turnOwn(direction: 1 | -1): Promise<boolean> {
    const rendition = this.rendition;
    if (!rendition) return false;
    if (await turnScrolledSideways(this.shown, rendition, this.book, this.layout, direction)) return true;
    return turnSpread(rendition, this.book, this.layout, this.views(), direction);
  }

  /** Drops the restores still waiting (the reader moved by hand, with the wheel). */
  invalidateRestores(): void {
    this.revision++;
  }

  /** Displays a target (see displayTarget); `busy` shows the busy line meanwhile (seeks and contents jumps). */
  display(target: string, busy = false): Promise<void> {
    return this.move(async () => {
      if (busy) this.events.onBusy?.(true);
      // The target's section, when this display loads it, is styled before its first layout, which places the target.
      this.styling.displayingSection(this.book.spine.get(target)?.index);
      try {
        const scrolled = this.layout.flow === "scrolled";
        if (this.rendition) await displayTarget(this.shown, this.book, this.rendition, target, scrolled);
      } finally {
        this.styling.displayed();
        if (busy) setTimeout(() => !this.destroyed && this.events.onBusy?.(false), BUSY_CLEAR_MS);
      }
    });
  }

  /**
   * Applies new preferences to every shown document and brings the anchored character back on screen: the
   * rendition is resized to the host (its width even in a two-page spread), the anchor displayed again and, in
   * scrolled flow, scrolled to where it stood.
   */
  restyle(stylesheet: string, theme: ReadingTheme, readingSerif = this.styling.readingSerif): Promise<void> {
    this.setStyles(stylesheet, theme, readingSerif);
    let anchor = this.anchor ?? this.captureAnchor();
    // The section laid out ahead has the old styles; it is laid out again once the page settles.
    this.rendition?.manager?.dropAhead?.();
    // A shown heavy section takes its new styles a piece at a time (see shownPieces.ts); the restore puts it back.
    // The place a move since the anchor reached is taken first, while the whole section is in: the start epub.js
    // reported for it (the first visible character of a heavy section's last page is found only by measuring every
    // text before it, seconds of a silent page).
    if (this.rendition && this.laidOutInPieces() && shownHeavy(this.rendition)) {
      const reported = this.rendition.location?.start?.cfi;
      if (this.movedSinceAnchor && reported) anchor = { cfi: reported, offset: 0 };
      if (anchor) this.takeAnchor(anchor);
      takeOutShown(this.rendition);
    }
    for (const contents of this.rendition?.getContents() ?? []) this.styling.styleDocument(contents.document);
    return this.restore(anchor);
  }

  /** Whether a shown heavy section is laid out again a piece at a time: reflowable, one page at a time. */
  private laidOutInPieces(): boolean {
    return this.layout.flow === "paginated" && !isPrePaginated(this.book);
  }

  /**
   * Sets the first styles before the first render (no anchor to keep yet); `readingSerif`: whether the sections
   * are set in the reading serif, whose faces the first section of a render then loads before its layout.
   */
  initialStyles(stylesheet: string, theme: ReadingTheme, readingSerif = false): void {
    this.setStyles(stylesheet, theme, readingSerif);
  }

  private setStyles(stylesheet: string, theme: ReadingTheme, readingSerif: boolean): void {
    this.styling.stylesheet = stylesheet;
    this.styling.theme = theme;
    this.styling.readingSerif = readingSerif;
  }

  restore(asked: ViewportAnchor | undefined): Promise<void> {
    const mine = this.revision + 1;
    const current = () => mine === this.revision && !this.destroyed;
    this.pendingRestores++;
    const done = () => {
      this.pendingRestores--;
    };
    return this.serialised(
      async () => {
        const rendition = this.rendition;
        if (!rendition) return;
        this.restoring = true;
        let anchor = asked;
        try {
          await nextFrame();
          anchor = this.anchorToRestore(asked);
          const double = this.layout.flow === "paginated" && this.layout.pageLayout === "double";
          const width = double ? Math.floor(this.host.clientWidth / 2) * 2 : this.host.clientWidth;
          // A reflowable rendition lays its shown sections out again in place (see epubViewManager) and leaves
          // showing a place to this restore: without an anchor, where the view stood is shown again.
          const start = rendition.location?.start.cfi;
          const pieces = this.laidOutInPieces();
          if (pieces && resizes(rendition, width, this.host.clientHeight)) takeOutShown(rendition);
          rendition.resize(width, this.host.clientHeight);
          for (const contents of rendition.getContents()) this.styling.tellPageHeight(contents.document);
          if (pieces) await putBackShown(rendition, () => !current());
          if (!current()) return;
          if (!anchor) {
            if (start && !keptFixedPage(this.shown, this.book, this.layout, start)) {
              await displayAt(this.shown, rendition, start, this.layout.flow === "scrolled");
            }
            return;
          }
          // A new font family loads first, or the text would move again after the anchor is placed.
          await this.shown.fontsSettled();
          if (!current() || keptFixedPage(this.shown, this.book, this.layout, anchor.cfi)) return;
          await displayAt(this.shown, rendition, anchor.cfi, this.layout.flow === "scrolled");
          // The anchor blocks break columns of horizontal text; a fixed page or a vertical section keeps its CFI.
          if (isPrePaginated(this.book) || this.shown.verticalAt(anchor.cfi) || !current()) return;
          await placeLayoutAnchor(this.shown, rendition, this.layout, anchor, current);
        } catch (error) {
          this.report("layout", error);
        } finally {
          this.restoring = false;
          if (anchor) this.takeAnchor(anchor);
          this.settle();
        }
        await this.reportLayoutLocation();
      },
      "layout",
      true,
    ).finally(done);
  }

  /** The client rectangles of a CFI's range in the page's coordinates (none when its section is not shown). */
  clientRectsOf(cfi: string): PageRect[] {
    return this.shown.clientRectsOf(cfi);
  }

  /** Draws each note with a CFI as a highlight; only notes whose signature changed are drawn again. */
  setHighlights(
    wanted: ReadonlyArray<{ id: string; cfi: string; signature: string; color: string; hex: string }>,
    dark: boolean,
  ): void {
    const rendition = this.rendition;
    if (!rendition) return;
    const keep = new Set(wanted.map((note) => note.id));
    for (const [id, drawn] of this.highlights) {
      if (!keep.has(id)) {
        rendition.annotations.remove(drawn.cfi, "highlight");
        this.highlights.delete(id);
      }
    }
    for (const note of wanted) {
      const drawn = this.highlights.get(note.id);
      if (drawn?.signature === note.signature) continue;
      if (drawn) rendition.annotations.remove(drawn.cfi, "highlight");
      try {
        rendition.annotations.highlight(
          note.cfi,
          { noteId: note.id },
          undefined,
          `brelm-epub-highlight-${note.color}`,
          {
            fill: note.hex,
            "fill-opacity": dark ? "0.48" : "0.38",
            "mix-blend-mode": dark ? "screen" : "multiply",
          },
        );
        this.highlights.set(note.id, { cfi: note.cfi, signature: note.signature });
      } catch {
        // A note whose CFI no longer resolves in this book is listed on the notes page but not drawn.
      }
    }
  }

  private clearHighlights(): void {
    const rendition = this.rendition;
    for (const drawn of this.highlights.values()) {
      try {
        rendition?.annotations.remove(drawn.cfi, "highlight");
      } catch {
        // The view holding it is gone already.
      }
    }
    this.highlights.clear();
  }

  /** Forgets drawn highlights so the next `setHighlights` draws them again (after a re-render). */
  forgetHighlights(): void {
    this.highlights.clear();
  }

  destroy(): void {
    if (this.destroyed) return;
    this.clearHighlights();
    this.destroyed = true;
    this.host.removeEventListener("scroll", this.onScroll, true);
    if (this.scrollFrame !== 0) cancelAnimationFrame(this.scrollFrame);
    this.revision++;
    this.rendition?.destroy();
    this.rendition = null;
  }
}
