// Drives one epub.js rendition for the EPUB page: renders the book into the host, styles every section document
// that loads, serialises page changes and anchor restores, and turns "relocated" events into the page's location.
//
// Invariants:
//  1. One page change or restore runs at a time (`chain`); a newer one bumps `revision`, and a restore that sees a
//     newer revision stops without displaying anything.
//  2. While a restore runs, or while the host's size differs from the last settled size, "relocated" events write no
//     position: they come from a layout in progress, not from the reader.
//  3. The rendition is destroyed once; a destroyed controller ignores every call.
//  4. The location a render, a restore or a recount reports is the layout's ("layout"), not a move of the reader's:
//     the flag is set before that report is asked for, taken by the next "relocated" and cleared by every page
//     change, so a report that never came cannot swallow a turn.
import { isPrePaginated, loadedIframeView, loadedViewManager, readsRightToLeft } from "./epubBook";
import { adoptBodyWritingMode, keepOwnDirection } from "./epubTextFlow";
import { spreadTarget, turnSideways } from "./epubTurns";
import { sectionViewClass } from "./epubSectionView";
import { displayBounded, spreadOf, withinBound, type RenditionLayout } from "./epubDisplay";
import { boundScrollMargin } from "./epubScrollMargin";
import {
  dropEmptyPageBreak,
  insertAtRange,
  LAYOUT_ANCHOR_CLASS,
  layoutAnchorBlock,
  onRightColumn,
  opensSection,
  removeLayoutAnchors,
} from "./epubLayoutAnchors";
import { captureViewportAnchor, type AnchorFrame, type ViewportAnchor } from "./viewportAnchor";
import {
  applyTheme,
  isVerticalDocument,
  PAGE_HEIGHT_PROPERTY,
  PREFERENCES_STYLESHEET_KEY,
  TOC_ANCHOR_CLASS,
  withoutReadingSerifFaces,
  writeStylesheet,
} from "./epubStyles";
import {
  addReadingSerifFaces,
  keptReadingSerifBytes,
  loadReadingSerif,
  usesReadingSerifScript,
} from "../shared/readingFont";
import type { EpubBook, EpubContents, EpubRelocation, EpubRendition, EpubView } from "./epubTypes";
import type { ReadingTheme } from "../../preferences/readerPreferences";
import type { TocEntry } from "./epubLocators";
import { cfiSpineIndex, noteHref } from "./epubLocators";
import { landingCopy, spineHrefsOf } from "./epubNavigation";
import { engineFailure } from "./epubFailures";
import { activeTocIndex, chapterPages, type ChapterPages } from "./epubChapters";
import type { RelocationCause } from "../../services/readerApi/saveQueues";

export { LAYOUT_ANCHOR_CLASS } from "./epubLayoutAnchors";
export const VIEWPORT_ANCHOR_ID = "brelm-viewport-anchor";

export type ErrorStage = "open" | "page" | "layout";

export type { RenditionLayout } from "./epubDisplay";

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
const FONT_WAIT_MS = 1_500;
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const frames = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));

export class EpubController {
  readonly book: EpubBook;
  readonly host: HTMLElement;
  rendition: EpubRendition | null = null;
  anchor: ViewportAnchor | undefined;
  private layout: RenditionLayout;
  private stylesheet = "";
  private theme: ReadingTheme = "paper";
  private readingSerif = false;
  /** Whether the first section of the current render has yet to load. */
  private firstSectionPending = false;
  /** The theme and stylesheet each section document was last styled with. */
  private styledAs = new WeakMap<Document, { theme: ReadingTheme; stylesheet: string }>();
  /** Section documents given the reading serif's faces from the kept bytes. */
  private givenFaces = new WeakSet<Document>();
  private toc: readonly TocEntry[] = [];
  private chain: Promise<void> = Promise.resolve();
  private revision = 0;
  private restoring = false;
  private layoutReport = false;
  /** Restores asked for and not finished; a layout in their way reports no location (invariant 2). */
  private pendingRestores = 0;
  private settled = { width: 0, height: 0 };
  private destroyed = false;
  /** Whether the first render has begun (its failure is the opening's). */
  private opened = false;
  /** Whether the first display of a render is running. */
  private displayingFirst = false;
  /** Failures shown already: a section's failure reaches the page both from its view and from the display. */
  private reported = new WeakSet<object>();
  private readonly events: ControllerEvents;
  private highlights = new Map<string, { cfi: string; signature: string }>();
  /** The CFI of each contents entry's target element, by entry index, once its section has loaded. */
  private tocCfis = new Map<number, string>();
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
    this.toc = toc;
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
    this.firstSectionPending = true;
    this.host.replaceChildren();
    const scrolled = layout.flow === "scrolled";
    const firstStage: ErrorStage = this.opened ? "layout" : "open";
    this.opened = true;
    const base = loadedIframeView();
    const rendition = this.book.renderTo(this.host, {
      ...(base
        ? {
            view: sectionViewClass(base, {
              loaded: (doc) => this.prepareSection(doc),
              // Sections reached by a page turn or by scrolling fail without a word from epub.js. A load of a
              // rendition since replaced (a new page layout) fails no one: its error arrives while the next
              // rendition opens and would be taken for that one's.
              failed: (section, error) => {
                if (rendition === this.rendition)
                  this.report(this.displayingFirst ? firstStage : "page", error, section.index);
              },
            }),
          }
        : {}),
      width: "100%",
      height: "100%",
      manager: loadedViewManager(scrolled ? "continuous" : "default") ?? (scrolled ? "continuous" : "default"),
      flow: scrolled ? "scrolled-doc" : "paginated",
      spread: spreadOf(this.book, layout),
      minSpreadWidth: 700,
      offset: 1200,
      allowScriptedContent: false,
      ignoreClass: LAYOUT_ANCHOR_CLASS,
    });
    this.rendition = rendition;
    if (scrolled) boundScrollMargin(rendition, this.book);
    rendition.hooks.content.register((contents) => this.styleSection(contents));
    rendition.on("relocated", (location: EpubRelocation) => this.relocated(location));
    await this.serialised(async () => {
      this.restoring = true;
      try {
        this.displayingFirst = true;
        try {
          await displayBounded(rendition, target);
        } finally {
          this.displayingFirst = false;
        }
        await frames();
        const cfi = target?.startsWith("epubcfi(") ? target : undefined;
        // The reading serif may arrive after the first layout and move the text: once the faces are in, a
        // position no longer on screen is displayed again.
        if (cfi) await this.fontsSettled();
        if (cfi && !this.isShown(cfi)) {
          await displayBounded(rendition, cfi);
          await frames();
        }
        // epub.js leaves a position at the very top of a section where it was and may add the previous section
        // above it in scrolled flow: the target is brought to the top here.
        if (scrolled && cfi) await this.alignScrolled(cfi, 0);
      } finally {
        this.restoring = false;
        this.settle();
      }
      if (target?.startsWith("epubcfi(")) this.anchor = { cfi: target, offset: 0 };
      await this.reportLayoutLocation();
    }, firstStage);
  }

  /** Waits (at most FONT_WAIT_MS) for the fonts the shown sections are loading. */
  private async fontsSettled(): Promise<void> {
    const sets = this.views().flatMap((view) => {
      const fonts = view.contents?.document.fonts;
      return fonts && fonts.status === "loading" ? [fonts.ready] : [];
    });
    if (sets.length === 0) return;
    await Promise.race([Promise.all(sets), new Promise((resolve) => setTimeout(resolve, FONT_WAIT_MS))]);
    await frames();
  }

  /** Whether the character at a CFI lies inside the host. */
  private isShown(cfi: string): boolean {
    const host = this.host.getBoundingClientRect();
    return this.clientRectsOf(cfi).some(
      (rect) => rect.right > host.left && rect.left < host.right && rect.bottom > host.top && rect.top < host.bottom,
    );
  }

  /** Scrolls so that the character at `cfi` stands `offset` pixels below the host's top (twice: sections above may still grow). */
  private async alignScrolled(cfi: string, offset: number): Promise<void> {
    if (this.verticalAt(cfi)) return this.alignSideways(cfi);
    for (let pass = 0; pass < 2; pass++) {
      const now = this.captureAnchorAt(cfi);
      const container = this.rendition?.manager?.container;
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
  private async alignSideways(cfi: string): Promise<void> {
    const mode = this.viewOf(cfi)?.contents?.document;
    const leftToRight = mode?.defaultView?.getComputedStyle(mode.documentElement).writingMode === "vertical-lr";
    for (let pass = 0; pass < 2; pass++) {
      const rect = this.characterRect(cfi);
      const container = this.rendition?.manager?.container;
      if (!rect || !container) return;
      const host = this.host.getBoundingClientRect();
      const by = leftToRight ? rect.left - (host.left + 2) : rect.right - (host.right - 2);
      if (Math.abs(by) < 1) return;
      container.scrollLeft += by;
      await frames();
    }
  }

  /** Whether the character at a CFI lies across the host (a collapsed CFI counts by the character after it). */
  private characterShown(cfi: string): boolean {
    const rect = this.characterRect(cfi);
    const host = this.host.getBoundingClientRect();
    return this.isShown(cfi) || (!!rect && rect.right > host.left && rect.left < host.right);
  }

  /** The rectangle of the character a CFI points at, in the page's coordinates (a collapsed range has none). */
  private characterRect(cfi: string): { left: number; right: number } | undefined {
    const view = this.viewOf(cfi);
    if (!view?.contents || !view.iframe) return undefined;
    try {
      const range = view.contents.range(cfi, LAYOUT_ANCHOR_CLASS);
      const node = range.startContainer;
      if (range.collapsed && node.nodeType === 3 && range.startOffset < (node as Text).length) {
        range.setEnd(node, range.startOffset + 1);
      }
      const rect = range.getBoundingClientRect();
      const frame = view.iframe.getBoundingClientRect();
      return { left: frame.left + rect.left, right: frame.left + rect.right };
    } catch {
      return undefined;
    }
  }

  /** A section's writing mode where epub.js reads it, and its text's own direction in a right-to-left book. */
  private settleTextFlow(doc: Document): void {
    adoptBodyWritingMode(doc);
    if (readsRightToLeft(this.book)) keepOwnDirection(doc);
  }

  /**
   * A section document as it loads, before epub.js lays it out: its text flow, for the first section a render
   * shows its styles, and (when it is set in the reading serif and has text the serif draws) the serif's faces,
   * loaded at most for READING_SERIF_WAIT_MS. epub.js styles a section only after its first layout: the first
   * screen was laid out in the browser's default face and size, and moved when the styles and the faces came in.
   * The sections after it are styled as epub.js shows them, as before: in scrolled flow a chapter is added above
   * the shown one and epub.js keeps the text in place by the height the chapter gains once shown; styled before its
   * first layout, such a chapter took the screen. Every section in the serif is given the faces from the bytes the
   * page keeps, when it has them: one left to load them from their URL decoded them again (0.1 s of the page's
   * thread as the section came on screen), and drew its text in a fallback face until then.
   */
  private prepareSection(doc: Document): Promise<boolean> | undefined {
    this.settleTextFlow(doc);
    const first = this.firstSectionPending;
    this.firstSectionPending = false;
    const serif = this.readingSerif && usesReadingSerifScript(doc);
    const bytes = serif ? keptReadingSerifBytes() : undefined;
    if (bytes) this.givenFaces.add(doc);
    if (first) this.styleDocument(doc);
    if (bytes) return addReadingSerifFaces(doc, bytes);
    return first && serif ? loadReadingSerif(doc) : undefined;
  }

  /**
   * Gives a section document the theme's colours and the preference stylesheet, unless it has these already. A
   * document given the serif's faces from bytes has the sheet without the faces' URL rules: the frame would load
   * the two files again, and its load event, which epub.js waits for before the layout, waits for them.
   */
  private styleDocument(doc: Document): void {
    this.tellPageHeight(doc);
    const styled = this.styledAs.get(doc);
    if (styled?.theme === this.theme && styled.stylesheet === this.stylesheet) return;
    // A fixed-layout page keeps its own colours, as it keeps its fonts: it is drawn as a picture is.
    if (!isPrePaginated(this.book) && styled?.theme !== this.theme) applyTheme(doc, this.theme);
    const sheet = this.givenFaces.has(doc) ? withoutReadingSerifFaces(this.stylesheet) : this.stylesheet;
    writeStylesheet(doc, PREFERENCES_STYLESHEET_KEY, sheet);
    this.styledAs.set(doc, { theme: this.theme, stylesheet: this.stylesheet });
  }

  /** Styles one shown section document (already styled as it loaded) and marks its contents anchors. */
  private styleSection(contents: EpubContents): void {
    const doc = contents.document;
    this.styleDocument(doc);
    const section = this.book.spine.get(contents.sectionIndex);
    if (!section) return;
    const sectionHref = noteHref(section.href);
    this.toc.forEach((entry, index) => {
      const [path, fragment] = entry.href.split("#");
      if (!fragment || !sectionHref.endsWith(noteHref(path ?? ""))) return;
      let target: Element | null = doc.getElementById(fragment) ?? doc.getElementsByName(fragment)[0] ?? null;
      if (target?.localName === "a" && !target.textContent?.trim()) target = target.nextElementSibling;
      if (!target) return;
      // An anchor starts a new page; one that opens its section starts the first page already.
      if (!opensSection(target)) target.classList.add(TOC_ANCHOR_CLASS);
      const cfi = elementStartCfi(contents, target);
      // Without a CFI the entry opens by its href.
      if (cfi) this.tocCfis.set(index, cfi);
    });
  }

  /** Gives a section document the reading area's height, which pages of one picture fit into. */
  private tellPageHeight(doc: Document): void {
    doc.documentElement?.style.setProperty(PAGE_HEIGHT_PROPERTY, `${this.host.clientHeight}px`);
  }

  /** The remembered CFI of a contents entry's target, when its section has been shown. */
  tocCfi(index: number): string | undefined {
    return this.tocCfis.get(index);
  }

  /** Marks an entry as just opened from the drawer: it shows as active for a second while its section is shown. */
  noteTocOpened(index: number): void {
    this.openedToc = { index, until: performance.now() + 1_000 };
  }

  /** The shown section documents with their frames in the page's coordinates. */
  frames(): AnchorFrame[] {
    const views: EpubView[] = this.rendition?.manager?.views?.all?.() ?? [];
    const out: AnchorFrame[] = [];
    for (const view of views) {
      const contents = view.contents;
      const iframe = view.iframe;
      if (!contents || !iframe) continue;
      const rect = iframe.getBoundingClientRect();
      out.push({
        doc: contents.document,
        frame: rect,
        cfiOfRange: (range) => {
          try {
            return contents.cfiFromRange(range, LAYOUT_ANCHOR_CLASS);
          } catch {
            return undefined;
          }
        },
      });
    }
    return out;
  }

  views(): EpubView[] {
    return this.rendition?.manager?.views?.all?.() ?? [];
  }

  captureAnchor(): ViewportAnchor | undefined {
    const anchor = captureViewportAnchor(this.frames(), this.host.getBoundingClientRect());
    if (anchor) this.anchor = anchor;
    return anchor;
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
      entries: this.toc.map((entry, index) => ({ section: noteHref(entry.href), cfi: this.tocCfis.get(index) })),
      sectionHref,
      startCfi: start.cfi,
      opened,
      compare: this.compare,
    });
    const view = this.views().find((candidate) => candidate.section.index === start.index);
    const doc = view?.contents?.document;
    const total = start.displayed?.total ?? 1;
    const anchorAt = (index: number) => {
      const entry = this.toc[index];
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
    return this.serialised(async () => {
      if (this.turnSideways(1) || (await this.turnSpread(1))) return;
      if (this.rendition) await withinBound(this.rendition.next());
    });
  }

  prev(): Promise<void> {
    return this.serialised(async () => {
      if (this.turnSideways(-1) || (await this.turnSpread(-1))) return;
      if (this.rendition) await withinBound(this.rendition.prev());
    });
  }

  /**
   * A fixed-layout book read right to left, two pages at a time: epub.js's own turn scrolls its container, which
   * holds the shown spread and nothing more, so it never moves. The next spread is displayed by its first page
   * instead (epub.js adds the page beside it), the previous one by the page two before. Whether it turned.
   */
  private async turnSpread(direction: 1 | -1): Promise<boolean> {
    const rendition = this.rendition;
    const divisor = rendition?.manager?.layout?.divisor;
    if (!rendition || this.layout.flow !== "paginated" || divisor !== 2) return false;
    if (!isPrePaginated(this.book) || !readsRightToLeft(this.book)) return false;
    const shown = this.views().map((view) => view.section.index);
    if (shown.length === 0) return false;
    const target = spreadTarget(shown, direction, this.book.spine.spineItems?.length ?? 0);
    const section = target === undefined ? undefined : this.book.spine.get(target);
    if (section) await displayBounded(rendition, section.href);
    return true;
  }

  private turnSideways(direction: 1 | -1): boolean {
    const container = this.rendition?.manager?.container;
    if (this.layout.flow !== "scrolled" || !container) return false;
    const axis = (this.rendition?.manager as { settings?: { axis?: string } } | undefined)?.settings?.axis;
    return turnSideways(this.views(), this.host.getBoundingClientRect(), container, axis === "horizontal", direction);
  }

  /** The CFI of a target's fragment element (by id, else by name) in its shown section, after two frames. */
  private async fragmentCfi(target: string, copy?: number): Promise<string | undefined> {
    await frames();
    const [path, fragment] = target.split("#");
    const section = this.book.spine.get(copy ?? path ?? "");
    if (!fragment || !section) return undefined;
    const view = this.views().find((candidate) => candidate.section.index === section.index);
    const doc = view?.contents?.document;
    const element = doc?.getElementById(fragment) ?? doc?.getElementsByName(fragment)[0];
    if (!view?.contents || !element) return undefined;
    return elementStartCfi(view.contents, element);
  }

  /** Drops the restores still waiting (the reader moved by hand, with the wheel). */
  invalidateRestores(): void {
    this.revision++;
  }

  /**
   * Displays a target; `busy` shows the busy line meanwhile (seeks and contents jumps). A target with a fragment
   * is displayed a second time at its element's CFI once the section is laid out: epub.js measures the element
   * before the section's styles have settled and may stop some pages short of it.
   */
  display(target: string, busy = false): Promise<void> {
    return this.serialised(async () => {
      if (busy) this.events.onBusy?.(true);
      try {
        const rendition = this.rendition;
        if (!rendition) return;
        // epub.js finds only the last copy of a document the spine lists twice; the first after the reader's wins.
        const copy = target.startsWith("epubcfi(")
          ? undefined
          : landingCopy(spineHrefsOf(this.book), target, rendition.location?.start?.index);
        await displayBounded(rendition, copy === undefined ? target : String(copy));
        const cfi =
          target.includes("#") && !target.startsWith("epubcfi(") ? await this.fragmentCfi(target, copy) : undefined;
        if (cfi) await displayBounded(rendition, cfi);
        // epub.js may place a section it has just laid out from a layout that then moves (its contents anchors
        // start new columns): a position not on screen once it settles is displayed again.
        const landed = cfi ?? (target.startsWith("epubcfi(") ? target : undefined);
        if (landed) await frames();
        if (landed && !this.characterShown(landed)) {
          await displayBounded(rendition, landed);
          await frames();
        }
      } finally {
        if (busy) setTimeout(() => !this.destroyed && this.events.onBusy?.(false), BUSY_CLEAR_MS);
      }
    });
  }

  /**
   * Applies new preferences to every shown document and brings the anchored character back on screen: the
   * rendition is resized to the host (its width even in a two-page spread), the anchor displayed again and, in
   * scrolled flow, scrolled to where it stood.
   */
  restyle(stylesheet: string, theme: ReadingTheme, readingSerif = this.readingSerif): Promise<void> {
    this.stylesheet = stylesheet;
    this.theme = theme;
    this.readingSerif = readingSerif;
    const anchor = this.anchor ?? this.captureAnchor();
    for (const contents of this.rendition?.getContents() ?? []) this.styleDocument(contents.document);
    return this.restore(anchor);
  }

  /**
   * Sets the first styles before the first render (no anchor to keep yet); `readingSerif`: whether the sections
   * are set in the reading serif, whose faces the first section of a render then loads before its layout.
   */
  initialStyles(stylesheet: string, theme: ReadingTheme, readingSerif = false): void {
    this.stylesheet = stylesheet;
    this.theme = theme;
    this.readingSerif = readingSerif;
  }

  restore(anchor: ViewportAnchor | undefined): Promise<void> {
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
        try {
          await nextFrame();
          const double = this.layout.flow === "paginated" && this.layout.pageLayout === "double";
          const width = double ? Math.floor(this.host.clientWidth / 2) * 2 : this.host.clientWidth;
          // A reflowable rendition lays its shown sections out again in place (see epubViewManager) and leaves
          // showing a place to this restore: without an anchor, where the view stood is shown again.
          const start = rendition.location?.start.cfi;
          rendition.resize(width, this.host.clientHeight);
          for (const contents of rendition.getContents()) this.tellPageHeight(contents.document);
          if (!current()) return;
          if (!anchor) {
            if (start && !this.keptFixedPage(start)) await displayBounded(rendition, start);
            return;
          }
          // A new font family loads first, or the text would move again after the anchor is placed.
          await this.fontsSettled();
          if (!current() || this.keptFixedPage(anchor.cfi)) return;
          await displayBounded(rendition, anchor.cfi);
          // The anchor blocks break columns of horizontal text; a fixed page or a vertical section keeps its CFI.
          if (isPrePaginated(this.book) || this.verticalAt(anchor.cfi) || !current()) return;
          await this.placeLayoutAnchor(rendition, anchor, current);
        } catch (error) {
          this.report("layout", error);
        } finally {
          this.restoring = false;
          if (anchor) this.anchor = anchor;
          this.settle();
        }
        await this.reportLayoutLocation();
      },
      "layout",
      true,
    ).finally(done);
  }

  /**
   * Brings the anchored character back exactly. Paginated: an empty block with a column break before it is put at
   * the character, so that the text from there starts a page (in a two-page spread, a left-hand one), and that
   * block is displayed. Scrolled: an empty block marks the character and the view scrolls it to where it stood.
   * The blocks carry the layout anchor class, which every CFI computation skips.
   */
  private async placeLayoutAnchor(
    rendition: EpubRendition,
    anchor: ViewportAnchor,
    current: () => boolean,
  ): Promise<void> {
    const view = this.viewOf(anchor.cfi);
    const contents = view?.contents;
    if (!view || !contents) return;
    const doc = contents.document;
    removeLayoutAnchors(doc);
    let range: Range;
    try {
      range = contents.range(anchor.cfi, LAYOUT_ANCHOR_CLASS);
    } catch {
      return;
    }
    if (range.startContainer.nodeType !== 3 /* text */) {
      if (this.layout.flow === "scrolled") await this.alignScrolled(anchor.cfi, Math.min(0, anchor.offset));
      return;
    }
    const paginated = this.layout.flow === "paginated";
    const marker = layoutAnchorBlock(doc, paginated ? "before" : "none");
    insertAtRange(range, marker);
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
        const top = frame.top + marker.getBoundingClientRect().top - this.host.getBoundingClientRect().top;
        container.scrollTop += top - Math.min(0, anchor.offset);
      }
      return;
    }
    marker.id = VIEWPORT_ANCHOR_ID;
    if (this.layout.pageLayout === "double" && onRightColumn(marker, spreadWidth)) {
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

  private verticalAt(cfi: string): boolean {
    const doc = this.viewOf(cfi)?.contents?.document;
    return !!doc && isVerticalDocument(doc);
  }

  // The top of the character at a CFI relative to the host, when that character is shown.
  private captureAnchorAt(cfi: string): ViewportAnchor | undefined {
    const host = this.host.getBoundingClientRect();
    const view = this.viewOf(cfi);
    if (view?.contents && view.iframe) {
      try {
        const range = view.contents.range(cfi, LAYOUT_ANCHOR_CLASS);
        const rect = range.getBoundingClientRect();
        const frame = view.iframe.getBoundingClientRect();
        return { cfi, offset: frame.top + rect.top - host.top };
      } catch {
        // The section no longer holds that character.
      }
    }
    return undefined;
  }

  /** The client rectangles of a CFI's range in the page's coordinates (none when its section is not shown). */
  clientRectsOf(cfi: string): Array<{ left: number; top: number; right: number; bottom: number }> {
    const view = this.viewOf(cfi);
    if (!view?.contents || !view.iframe) return [];
    let range: Range;
    try {
      range = view.contents.range(cfi, LAYOUT_ANCHOR_CLASS);
    } catch {
      return [];
    }
    const frame = view.iframe.getBoundingClientRect();
    return Array.from(range.getClientRects()).map((rect) => ({
      left: frame.left + rect.left,
      top: frame.top + rect.top,
      right: frame.left + rect.right,
      bottom: frame.top + rect.bottom,
    }));
  }

  /**
   * Whether the fixed page of `cfi` is still shown after a resize, which then scaled it where it stands (see
   * epubViewManager); in scrolled flow its top is brought to the top of the reading area, where showing it again
   * would put it. Showing a fixed page always loads it anew, a blank page until it has loaded.
   */
  private keptFixedPage(cfi: string): boolean {
    if (!isPrePaginated(this.book)) return false;
    const view = this.viewOf(cfi);
    if (!view) return false;
    const container = this.rendition?.manager?.container;
    if (this.layout.flow !== "paginated" && container && view.element) container.scrollTop = view.element.offsetTop;
    return true;
  }

  /**
   * The shown view of the section a CFI points into. A CFI's path inside its section would resolve in any other
   * section's document too, to a wrong character, so only the owner's document may answer.
   */
  private viewOf(cfi: string): EpubView | undefined {
    const index = cfiSpineIndex(cfi);
    if (index === undefined) return undefined;
    return this.views().find((view) => view.section.index === index && view.contents);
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

/**
 * The CFI of an element's first character, else of the element. A target starts a new column (the contents anchor
 * rule), and the position just before it, which the element's own CFI resolves to in WebKit, still lies at the end
 * of the column before: a display of it would stop a page short.
 */
function elementStartCfi(contents: EpubContents, element: Element): string | undefined {
  const walker = element.ownerDocument.createTreeWalker(element, 4 /* text */);
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    if (!(text.textContent ?? "").trim()) continue;
    const range = element.ownerDocument.createRange();
    range.setStart(text, (text.textContent ?? "").search(/\S/));
    range.collapse(true);
    try {
      return contents.cfiFromRange(range, LAYOUT_ANCHOR_CLASS);
    } catch {
      break;
    }
  }
  try {
    return contents.cfiFromNode(element, LAYOUT_ANCHOR_CLASS);
  } catch {
    return undefined;
  }
}
