// The reflowable renderer: the content engine for every book without a fixed document. It loads one section at a
// time, lays its blocks out with the engine's own text layout, cuts the laid-out column into pages (or shows it as
// one scrolling column), renders only the lines near the visible window through the surface pipeline, and reports
// every change of position as a "relocate" event. The reader page subclasses it; the members marked public here are
// what a subclass reads and writes.
//
// States and invariants:
// 1. Before `open` and after `destroy` there is no book; between `open` and the first navigation no section is
//    loaded (`currentIndex` −1) and nothing is emitted.
// 2. Section loads overlap in time; only the newest commits: a load whose `activeLoadId` is no longer current
//    touches no state.
// 3. A programmatic scroll emits no relocate of its own: `suppressNextScrollRelocate` is set only when the scroll
//    position will actually change, so it never swallows the next user scroll.
// 4. In paginated mode one wheel gesture turns at most one page: a turn is in flight until it settles and the wheel
//    has been quiet for a moment.
import type { Block, Book, Section, TOCItem, TextStyle } from "../core/model";
import { extractBlocks } from "../core/blocks";
import { narvokDebugLog } from "../core/debug";
import {
  appendPreparedBlocks,
  getVisibleLineWindow,
  layout,
  prepareBlocks,
  prepareSegments,
  type LayoutLine,
  type LineWindow,
  type PreparedBlocks,
} from "../layout/block-layout";
import {
  INITIAL_COLUMN_LAYOUT,
  blockPadding,
  clampPage,
  countPages,
  findReadablePage,
  getPageForScrollTop,
  getPageScrollTop,
  getScrollTopForFraction,
  getScrollTopForSourceTop,
  getSectionFraction,
  getSourceHeightForPages,
  getSourceWindow,
  resolvePageGeometry,
  type ColumnLayout,
  type LayoutMode,
  type ScrollViewport,
} from "../layout/page-geometry";
import { SectionProgress } from "../layout/section-progress";
import { flattenTOC } from "../core/units";
import type { ReaderMark } from "./marks";
import {
  buildTOCPositions,
  currentTOCItem,
  findAnchorSourceTop,
  resolveAnchor,
  splitHref,
  type TOCPosition,
} from "./reflowable-anchors";
import {
  BrowserReflowableContentRenderer,
  BrowserReflowableMarkLayerDecorator,
  type ReflowableRenderContext,
} from "./reflowable-content";
import {
  baseTextStyle,
  lineHeightPixels,
  mergeReaderStyles,
  normalizeReaderStyles,
  parseLength,
  type ReaderStyles,
} from "./styles";
import {
  BrowserSurfaceHost,
  BrowserSurfacePipeline,
  type RenderSurface,
  type SurfaceCompositor,
  type SurfaceContentRenderer,
} from "./surface";
import { EventRegistry } from "./text-provider";
import { firstPartLength, nextTask } from "./section-first-part";

export type NavigationDirection = "next" | "prev";

export interface BrowserRendererOptions {
  container: HTMLElement;
  styles?: ReaderStyles;
  layout?: LayoutMode;
  maxColumnCount?: number;
  beforeNavigate?(direction: NavigationDirection): boolean | Promise<boolean>;
  pageCompositor?: SurfaceCompositor;
  reflowableContentRenderer?: SurfaceContentRenderer<ReflowableRenderContext>;
  [key: string]: unknown;
}

export interface ReflowableLocation {
  range: LineWindow;
  index: number;
  fraction: number;
  totalFraction: number;
  tocItem: TOCItem | null;
  reason: string;
}

const RESIZE_DEBOUNCE_MS = 100;
/** How long the wheel must rest after a turn before the next wheel event may turn again. */
const WHEEL_QUIET_MS = 180;
const WHEEL_MIN_DELTA = 2;

type Listener = (payload: unknown) => void;

/** The blocks of the loaded section not yet prepared: those from `next` on (see loadSection). */
interface PendingBlocks {
  blocks: readonly Block[];
  next: number;
}

/** How long one task of the rest's preparation runs before it lets the page have its turn. */
const REST_SLICE_MS = 8;

const PAGINATED_METRICS: Readonly<ScrollViewport> = { scrollTop: 0, scrollHeight: 0, clientHeight: 0 };

export class BrowserRenderer {
  readonly host: BrowserSurfaceHost;
  readonly surfacePipeline: BrowserSurfacePipeline<ReflowableRenderContext>;
  readonly events = new EventRegistry();
  book: Book | null = null;
  sections: Section[] = [];
  currentIndex = -1;
  prepared: PreparedBlocks | null = null;
  lines: LayoutLine[] = [];
  styles: ReaderStyles;
  layoutMode: LayoutMode;
  maxColumnCount: number;
  columnLayout: ColumnLayout = { ...INITIAL_COLUMN_LAYOUT };
  pageIndex = 0;
  progress: SectionProgress | null = null;
  lastLocation: ReflowableLocation | null = null;
  activeLoadId = 0;
  tocPositions: TOCPosition[] = [];
  pendingTOCItem: TOCItem | null = null;
  suppressNextScrollRelocate = false;
  prefetchPageCount = 0;
  /**
   * Whether a long section opened at its start is loaded in two parts (see loadSection). A subclass whose loads
   * are followed at once by a move of its own past the section's start (to a kept place) turns it off.
   */
  protected loadsInParts = true;

  protected readonly beforeNavigate?: BrowserRendererOptions["beforeNavigate"];
  private resizeObserver: ResizeObserver | null = null;
  private resizeTimer: ReturnType<typeof setTimeout> | undefined;
  /** The scroller size the current lines were laid out for; a resize callback at the same size changes nothing. */
  private laidOutSize = "";
  private wheelBusy = false;
  // Set while a section load lays the section out (see loadSection).
  private rendersHeld = false;
  private pendingBlocks: PendingBlocks | null = null;
  // Set while a load lays its first part out: that relayout leaves the rest to be prepared later.
  private layingFirstPart = false;
  // Set by a move that loads a section to go on past its start at once (a turn back into its last page, a
  // fraction): that load prepares the whole section.
  private nextLoadWhole = false;
  private lastWheelAt = 0;
  private wheelTimer: ReturnType<typeof setTimeout> | undefined;
  private destroyed = false;
  private readonly onScroll = () => this.handleScroll();
  private readonly onWheel = (event: WheelEvent) => this.handleWheel(event);

  constructor(options: BrowserRendererOptions) {
    this.styles = normalizeReaderStyles(options.styles ?? {});
    this.layoutMode = options.layout === "scrolled" ? "scrolled" : "paginated";
    this.maxColumnCount = Math.max(1, options.maxColumnCount ?? 2);
    this.beforeNavigate = options.beforeNavigate;
    this.host = new BrowserSurfaceHost({
      container: options.container,
      kind: "reflowable",
      styles: this.styles,
      compositor: options.pageCompositor,
      pageBackground: "transparent",
      pageShadow: "none",
    });
    this.surfacePipeline = new BrowserSurfacePipeline<ReflowableRenderContext>({
      contentRenderer: options.reflowableContentRenderer ?? new BrowserReflowableContentRenderer(),
      compositor: this.host.compositor,
      createDecorators: ({ getMarks }) => [new BrowserReflowableMarkLayerDecorator({ getMarks })],
    });
    this.host.setOverflowForLayout(this.layoutMode);
    this.scroller.addEventListener("scroll", this.onScroll, { passive: true });
    this.scroller.addEventListener("wheel", this.onWheel, { passive: false });
    if (typeof ResizeObserver !== "undefined") {
      this.resizeObserver = new ResizeObserver(() => this.scheduleResize());
      this.resizeObserver.observe(options.container);
    }
  }

  get scroller(): HTMLElement {
    return this.host.scroller;
  }

  get spacer(): HTMLElement {
    return this.host.scrollExtent;
  }

  get content(): HTMLElement {
    return this.host.surfaceHost;
  }

  // ---- Events ------------------------------------------------------------------------------------------------

  on(event: string, listener: Listener): void {
    this.events.on(event, listener);
  }

  off(event: string, listener: Listener): void {
    this.events.off(event, listener);
  }

  emit(event: string, payload?: unknown): void {
    this.events.emit(event, payload);
  }

  // ---- Opening -----------------------------------------------------------------------------------------------

  open(book: Book): void {
    this.activeLoadId++;
    this.book = book;
    this.sections = book.sections ?? [];
    this.progress = new SectionProgress(this.sections);
    this.tocPositions = [];
    this.pendingTOCItem = null;
    this.currentIndex = -1;
    this.pageIndex = 0;
    this.lastLocation = null;
    this.prepared = null;
    this.pendingBlocks = null;
    this.lines = [];
    this.surfacePipeline.clear();
    this.host.resetScrollExtent();
    this.scroller.scrollTop = 0;
    const prefetch = (book as { translationPrefetchPageCount?: unknown }).translationPrefetchPageCount;
    this.prefetchPageCount =
      typeof prefetch === "number" && Number.isFinite(prefetch) ? Math.max(0, Math.floor(prefetch)) : 0;
  }

  // ---- Sections and layout -----------------------------------------------------------------------------------

  async loadTextBlocks(section: Section): Promise<Block[]> {
    if (section.getBlocks) return section.getBlocks();
    const body = (type: Block["type"], segments: Block["segments"]): Block[] => [
      { id: `${section.id}-body`, type, style: {}, blockGapBefore: 0, blockGapAfter: 0, segments },
    ];
    if (section.getSegments) return body("container", await section.getSegments());
    // Accessors are tried in the engine's fixed order: blocks, segments, markup document, then text. A section that
    // offers only its markup (FB2) must not have that markup shown as text.
    if (section.getDocument) {
      const doc = await section.getDocument();
      if (doc) return extractBlocks(doc.nodes);
    }
    const load = section.loadText ?? section.load;
    const text = load ? await load.call(section) : "";
    return body("paragraph", [{ text, style: {}, source: {} }]);
  }

  /**
   * Loads section `index` and moves to `anchor`, `href` or `scrollTop`. A long section opened at its start is
   * prepared in two parts: the blocks of its first screens before the first screen is drawn and the relocate
   * emitted, the rest a slice a task after that (the whole section laid out again once it is all prepared, the
   * screen unchanged); the returned promise waits for the whole. A turn, a scroll or a relayout meanwhile prepares
   * the rest at once.
   */
  async loadSection(index: number, anchor?: unknown, scrollTop = 0, href?: string): Promise<void> {
    const whole = this.nextLoadWhole;
    this.nextLoadWhole = false;
    if (!this.book || !Number.isInteger(index) || index < 0 || index >= this.sections.length) return;
    const loadId = ++this.activeLoadId;
    const blocks = await this.loadTextBlocks(this.sections[index]!);
    if (loadId !== this.activeLoadId) return;
    const baseStyle = this.getBaseTextStyle();
    const atStart = this.loadsInParts && !whole && anchor === undefined && href === undefined && scrollTop === 0;
    const first = atStart ? this.firstPartOf(blocks) : blocks.length;
    this.pendingBlocks = first < blocks.length ? { blocks, next: first } : null;
    this.prepared =
      blocks.length > 0
        ? prepareBlocks(first < blocks.length ? blocks.slice(0, first) : blocks, { baseStyle })
        : prepareSegments(
            blocks.flatMap((b) => b.segments),
            { baseStyle },
          );
    this.currentIndex = index;
    this.pageIndex = this.layoutMode === "paginated" ? getPageForScrollTop(this.columnLayout, scrollTop) : 0;
    // The layout's own render would draw the screen before the load has moved to its place: the load draws it once,
    // below, where it ends up.
    this.rendersHeld = true;
    this.layingFirstPart = true;
    try {
      this.relayout();
      this.layingFirstPart = false;
      // A first part whose lines do not reach past the first screens (pictures, short lines) is no first part.
      if (this.pendingBlocks && !this.firstPartCovers()) this.relayout();
    } finally {
      this.rendersHeld = false;
      this.layingFirstPart = false;
    }
    const anchorTop = anchor !== undefined || href !== undefined ? this.getAnchorScrollTop(anchor, href) : undefined;
    const target = anchorTop ?? scrollTop;
    if (this.layoutMode === "paginated") {
      const page = clampPage(getPageForScrollTop(this.columnLayout, target), this.columnLayout);
      this.pageIndex = this.findReadablePage(page, 0) ?? 0;
      this.scrollToSuppressed(getPageScrollTop(this.columnLayout, this.pageIndex));
    } else {
      const m = this.getViewportMetrics();
      this.scrollToSuppressed(Math.min(target, Math.max(0, m.scrollHeight - m.clientHeight)));
    }
    this.renderVisibleLines();
    this.emit("load", { doc: { lines: this.lines, segments: this.prepared.segments }, index });
    this.emitBlockWindow("load");
    this.emitRelocate("snap");
    const pending = this.pendingBlocks;
    if (pending) await this.prepareRestInSlices(pending);
  }

  /** The blocks of a first part for the scroller's size and the current styles (all of them for a whole load). */
  private firstPartOf(blocks: readonly Block[]): number {
    const fontSize = this.getBaseTextStyle().fontSize ?? 16;
    return firstPartLength(blocks, {
      width: this.scroller.clientWidth,
      height: this.scroller.clientHeight,
      fontSize,
      lineHeight: this.getLineHeightPixels(),
    });
  }

  /** Whether the lines laid out reach past the first two screens. */
  private firstPartCovers(): boolean {
    const l = this.columnLayout;
    const screen =
      this.layoutMode === "paginated" ? l.columnHeight * Math.max(1, l.columns) : this.scroller.clientHeight;
    return this.getContentHeight() > 2 * screen;
  }

  /**
   * Prepares the rest of a section loaded in two parts, a slice a task, and lays the whole section out when it is
   * all prepared. A relocate follows only where the place it names changed (the page count, the contents entry);
   * a newer load, a relayout or a turn meanwhile takes the rest over.
   */
  private async prepareRestInSlices(pending: PendingBlocks): Promise<void> {
    while (this.pendingBlocks === pending) {
      await nextTask();
      if (this.pendingBlocks !== pending || !this.prepared) return;
      const end = performance.now() + REST_SLICE_MS;
      while (pending.next < pending.blocks.length && performance.now() < end) {
        appendPreparedBlocks(this.prepared, [pending.blocks[pending.next++]!]);
      }
      if (pending.next < pending.blocks.length) continue;
      const before = this.lastLocation;
      const pages = this.columnLayout.pageCount;
      this.relayout();
      const after = { fraction: this.getSectionFraction(), tocItem: this.pendingTOCItem ?? this.getCurrentTOCItem() };
      const moved =
        !before ||
        before.index !== this.currentIndex ||
        before.fraction !== after.fraction ||
        (before.tocItem?.href ?? null) !== (after.tocItem?.href ?? null) ||
        (this.layoutMode === "paginated" && pages !== this.columnLayout.pageCount);
      if (moved) this.emitRelocate("layout");
    }
  }

  /** Prepares what is left of a section loaded in two parts, at once. */
  private prepareRest(): void {
    const pending = this.pendingBlocks;
    if (!pending) return;
    this.pendingBlocks = null;
    if (this.prepared) appendPreparedBlocks(this.prepared, pending.blocks.slice(pending.next));
  }

  /** Lays the whole section out before a move that reads its lines, when it was loaded in two parts. */
  protected settleLayout(): void {
    if (this.pendingBlocks) this.relayout();
  }

  relayout(): void {
    if (!this.prepared) return;
    if (!this.layingFirstPart) this.prepareRest();
    const styles = this.styles;
    const width = this.scroller.clientWidth;
    const height = this.scroller.clientHeight;
    this.laidOutSize = `${width}x${height}`;
    const margin = parseLength(styles.margin, 32);
    const gap = 0;
    const inlinePadding = Math.max(0, parseLength(styles.pagePaddingInline, parseLength(styles.gap, 48) / 2));
    const minColumnWidth = parseLength(styles.minColumnWidth, 360);
    const maxColumnWidth = parseLength(styles.maxColumnWidth ?? styles.maxInlineSize, 960);
    const availableBlockSize = Math.max(1, height);
    const geometry = resolvePageGeometry({
      layoutMode: this.layoutMode,
      maxColumnCount: this.maxColumnCount,
      availableInlineSize: Math.max(1, width - 2 * margin),
      availableBlockSize,
      gap,
      minColumnWidth,
      maxColumnWidth,
      pagePaddingInline: inlinePadding,
      pagePaddingBlock: blockPadding(this.layoutMode, margin, availableBlockSize),
      pageFit: styles.reflowablePageFit,
      usePaperPadding: styles.pagePaddingInline === undefined && styles.gap === undefined,
    });
    const lineHeight = this.getLineHeightPixels();
    const paginated = this.layoutMode === "paginated";
    const pageBlockSize = Math.max(
      lineHeight,
      geometry.pageHeight - geometry.pagePaddingBlockStart - geometry.pagePaddingBlockEnd,
    );
    const columnHeight = paginated ? pageBlockSize : Infinity;
    this.lines = layout(this.prepared, {
      inlineSize: geometry.inlineSize,
      lineHeight,
      blockGap: lineHeight / 2,
      pictureHeight: pageBlockSize,
      ...(paginated ? { maxBlockHeight: columnHeight } : {}),
    });
    const pageCount = paginated ? countPages(this.lines, columnHeight, geometry.columns) : 1;
    const last = this.lines[this.lines.length - 1];
    const totalHeight =
      paginated || geometry.columns > 1
        ? pageCount * geometry.pageHeight
        : (last ? last.top + last.height : 0) + geometry.pagePaddingBlockStart + geometry.pagePaddingBlockEnd;
    this.columnLayout = {
      margin,
      gap,
      columnWidth: geometry.columnWidth,
      columns: geometry.columns,
      pageHeight: geometry.pageHeight,
      pageFrameHeight: geometry.pageFrameHeight,
      pageFrameTop: geometry.pageFrameTop,
      columnHeight,
      pagePaddingInline: geometry.pagePaddingInline,
      pagePaddingInlineStart: geometry.pagePaddingInlineStart,
      pagePaddingInlineEnd: geometry.pagePaddingInlineEnd,
      pagePaddingBlock: geometry.pagePaddingBlock,
      pagePaddingBlockStart: geometry.pagePaddingBlockStart,
      pagePaddingBlockEnd: geometry.pagePaddingBlockEnd,
      pageFit: geometry.pageFit,
      totalHeight,
      pageCount,
    };
    this.pageIndex = this.findReadablePage(Math.min(this.pageIndex, pageCount - 1), 0) ?? 0;
    this.host.setScrollExtentHeight(totalHeight);
    const contentWidth = this.getSurfaceWidth();
    const style = this.content.style;
    style.marginInline = "0px";
    style.maxWidth = "none";
    style.right = "auto";
    style.width = `${contentWidth}px`;
    style.left = `${Math.max(0, (width - contentWidth) / 2)}px`;
    this.rebuildTOCPositions();
    this.renderVisibleLines();
  }

  protected getSurfaceWidth(): number {
    const l = this.columnLayout;
    return Math.max(1, l.columnWidth * l.columns + l.gap * (l.columns - 1));
  }

  /** Renders the lines of the current window. Not awaited: a newer render supersedes it in the pipeline. */
  renderVisibleLines(): void {
    if (this.rendersHeld) return;
    if (!this.prepared || this.currentIndex < 0) {
      this.surfacePipeline.clear();
      return;
    }
    const context: ReflowableRenderContext = {
      sectionIndex: this.currentIndex,
      pageIndex: this.pageIndex,
      layoutMode: this.layoutMode,
      layout: this.columnLayout,
      lines: this.lines,
      prepared: this.prepared,
      styles: this.styles,
      baseTextStyle: this.getBaseTextStyle(),
      lineHeightPixels: this.getLineHeightPixels(),
      sourceScrollTop: this.getSourceScrollTop(),
      sourceViewportHeight: this.getSourceViewportHeight(),
      surfaceWidth: this.getSurfaceWidth(),
      surfaceHeight: Math.max(1, this.columnLayout.totalHeight),
    };
    try {
      const rendered = this.surfacePipeline.render(context);
      if (rendered instanceof Promise) rendered.catch((error) => this.reportError(error));
    } catch (error) {
      this.reportError(error);
    }
  }

  protected reportError(error: unknown): void {
    narvokDebugLog("browser", "error", { error: String(error) });
    this.emit("error", error);
  }

  // ---- Styles and text metrics -------------------------------------------------------------------------------

  getBaseTextStyle(): TextStyle {
    return baseTextStyle(this.styles);
  }

  getLineHeightPixels(): number {
    return lineHeightPixels(this.styles);
  }

  /** Merges a style patch and reloads the section at the same fraction; a failing reload is reported as "error". */
  setStyles(patch: ReaderStyles): Promise<void> {
    const fraction = this.getSectionFraction();
    this.styles = mergeReaderStyles(this.styles, patch ?? {});
    this.host.applyStyles(this.styles);
    if (this.currentIndex < 0) return Promise.resolve();
    const reload = this.loadSection(this.currentIndex, undefined, this.scrollTopForFraction(fraction));
    reload.catch((error) => this.reportError(error));
    return reload;
  }

  setTheme(theme: ReaderStyles["theme"]): Promise<void> {
    return this.setStyles({ theme });
  }

  setLayout(mode: LayoutMode): void {
    const next: LayoutMode = mode === "scrolled" ? "scrolled" : "paginated";
    if (next === this.layoutMode) return;
    const fraction = this.getSectionFraction();
    this.layoutMode = next;
    this.host.setOverflowForLayout(next);
    this.relayout();
    this.restoreSectionFraction(fraction);
    this.emitRelocate("layout");
    this.emitBlockWindow("layout");
  }

  setSpread(maxColumnCount: number): void {
    const fraction = this.getSectionFraction();
    this.maxColumnCount = Math.max(1, Number.isFinite(maxColumnCount) ? Math.floor(maxColumnCount) : 1);
    this.relayout();
    this.restoreSectionFraction(fraction);
    this.emitRelocate("spread");
    this.emitBlockWindow("spread");
  }

  restoreSectionFraction(fraction: number): void {
    const f = Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
    if (this.layoutMode === "paginated") {
      const count = this.columnLayout.pageCount;
      this.pageIndex = this.findReadablePage(Math.min(count - 1, Math.round(f * (count - 1))), 0) ?? 0;
      this.scrollToSuppressed(getPageScrollTop(this.columnLayout, this.pageIndex));
    } else {
      this.scrollToSuppressed(this.scrollTopForFraction(f));
    }
    this.renderVisibleLines();
  }

  scrollTopForFraction(fraction: number): number {
    return getScrollTopForFraction(this.layoutMode, this.columnLayout, this.positionMetrics(), fraction);
  }

  async refresh(): Promise<void> {
    if (this.currentIndex < 0) return;
    const fraction = this.getSectionFraction();
    await this.loadSection(this.currentIndex, undefined, this.scrollTopForFraction(fraction));
  }

  // ---- Geometry of the current position ------------------------------------------------------------------------

  getViewportMetrics(): ScrollViewport {
    const s = this.scroller;
    return { scrollTop: s.scrollTop, scrollHeight: s.scrollHeight, clientHeight: s.clientHeight };
  }

  /**
   * The scroller's metrics where the position depends on them. Paginated positions follow from the page index
   * alone, and reading the scroller right after a render would force a synchronous layout on every page turn.
   */
  protected positionMetrics(): ScrollViewport {
    return this.layoutMode === "paginated" ? PAGINATED_METRICS : this.getViewportMetrics();
  }

  getSectionFraction(): number {
    return getSectionFraction(this.layoutMode, this.columnLayout, this.positionMetrics(), this.pageIndex);
  }

  getSourceScrollTop(): number {
    return getSourceWindow(this.layoutMode, this.columnLayout, this.positionMetrics(), this.pageIndex).sourceScrollTop;
  }

  getSourceViewportHeight(): number {
    return getSourceWindow(this.layoutMode, this.columnLayout, this.positionMetrics(), this.pageIndex)
      .sourceViewportHeight;
  }

  getScrollTopForSourceTop(sourceTop: number): number {
    return getScrollTopForSourceTop(sourceTop, this.layoutMode, this.columnLayout);
  }

  getContentHeight(): number {
    const last = this.lines[this.lines.length - 1];
    return last ? last.top + last.height : 0;
  }

  findReadablePage(page: number, direction: number): number | undefined {
    return findReadablePage(this.lines, this.layoutMode, this.columnLayout, page, direction);
  }

  /** Scrolls without a relocate of its own; sets the suppression only when the scroll position really moves. */
  protected scrollToSuppressed(top: number): void {
    const scroller = this.scroller;
    const before = scroller.scrollTop;
    if (Math.abs(before - top) < 0.5) return;
    this.suppressNextScrollRelocate = true;
    scroller.scrollTop = top;
    if (scroller.scrollTop === before) this.suppressNextScrollRelocate = false;
  }

  // ---- Navigation ----------------------------------------------------------------------------------------------

  async canNavigate(direction: NavigationDirection): Promise<boolean> {
    if (!this.beforeNavigate) return true;
    return (await this.beforeNavigate(direction)) !== false;
  }

  async next(): Promise<void> {
    if (!(await this.canNavigate("next")) || this.currentIndex < 0) return;
    this.settleLayout();
    if (this.layoutMode === "paginated") {
      const page = this.findReadablePage(this.pageIndex + 1, 1);
      if (page !== undefined) {
        this.pageIndex = page;
        this.applyPageScroll("page");
        return;
      }
      if (this.currentIndex + 1 < this.sections.length) await this.loadSection(this.currentIndex + 1, undefined, 0);
      return;
    }
    const m = this.getViewportMetrics();
    const end = Math.max(0, m.scrollHeight - m.clientHeight);
    if (m.scrollTop < end - 1) this.scroller.scrollTop = Math.min(end, m.scrollTop + m.clientHeight);
    else if (this.currentIndex + 1 < this.sections.length) await this.loadSection(this.currentIndex + 1, undefined, 0);
  }

  async prev(): Promise<void> {
    if (!(await this.canNavigate("prev")) || this.currentIndex < 0) return;
    this.settleLayout();
    if (this.layoutMode === "paginated") {
      const page = this.findReadablePage(this.pageIndex - 1, -1);
      if (page !== undefined) {
        this.pageIndex = page;
        this.applyPageScroll("page");
        return;
      }
      if (this.currentIndex <= 0) return;
      const target = this.currentIndex - 1;
      this.nextLoadWhole = true;
      await this.loadSection(target, undefined, 0);
      if (this.currentIndex !== target || this.layoutMode !== "paginated") return;
      this.pageIndex = this.findReadablePage(this.columnLayout.pageCount - 1, -1) ?? 0;
      this.applyPageScroll("page");
      return;
    }
    const m = this.getViewportMetrics();
    if (m.scrollTop > 1) this.scroller.scrollTop = Math.max(0, m.scrollTop - m.clientHeight);
    else if (this.currentIndex > 0) await this.loadSection(this.currentIndex - 1, undefined, Infinity);
  }

  async goTo(target: number | string): Promise<void> {
    if (!this.book) return;
    if (typeof target === "number") {
      this.pendingTOCItem = null;
      await this.loadSection(target, undefined, 0);
      return;
    }
    const resolved = this.resolveTarget(target);
    if (!resolved) {
      this.pendingTOCItem = null;
      return;
    }
    this.pendingTOCItem = flattenTOC(this.book.toc).find((item) => item.href === target) ?? null;
    await this.loadSection(resolved.index, resolved.anchor, 0, target);
  }

  private resolveTarget(href: string): { index: number; anchor?: unknown } | null {
    try {
      const resolved = this.book?.resolveHref?.(href);
      if (resolved) return resolved;
    } catch {
      // Parsers that cannot read the href fall through to the section lookup.
    }
    const [path, fragment] = splitHref(null, href);
    const text = String(path);
    let index = this.sections.findIndex((s) => String(s.id) === text);
    if (index < 0 && text) index = this.sections.findIndex((s) => String(s.id).endsWith(text));
    if (index < 0 && /^\d+$/.test(text) && Number(text) < this.sections.length) index = Number(text);
    if (index < 0) return null;
    return fragment ? { index, anchor: fragment } : { index };
  }

  async goToFraction(fraction: number): Promise<void> {
    if (!this.book || !this.progress) return;
    const f = Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
    const [index, inSection] = this.progress.getSection(f);
    this.nextLoadWhole = inSection > 0;
    await this.loadSection(index, undefined, 0);
    if (this.currentIndex !== index) return;
    if (this.layoutMode === "paginated") {
      const count = this.columnLayout.pageCount;
      this.pageIndex = this.findReadablePage(Math.min(count - 1, Math.floor(inSection * count)), 0) ?? 0;
      this.applyPageScroll("fraction");
      return;
    }
    this.scrollToSuppressed(this.scrollTopForFraction(inSection));
    this.renderVisibleLines();
    this.emitRelocate("fraction");
    this.emitBlockWindow("fraction");
  }

  applyPageScroll(reason: string): void {
    if (this.layoutMode === "paginated") {
      this.pageIndex = clampPage(this.findReadablePage(this.pageIndex, 0) ?? this.pageIndex, this.columnLayout);
      this.scrollToSuppressed(getPageScrollTop(this.columnLayout, this.pageIndex));
    }
    this.renderVisibleLines();
    this.emitRelocate(reason);
    this.emitBlockWindow(reason);
  }

  // ---- Reporting -----------------------------------------------------------------------------------------------

  emitRelocate(reason: string): void {
    if (this.currentIndex < 0) return;
    const fraction = this.getSectionFraction();
    const sourceTop = this.getSourceScrollTop();
    const sourceHeight = this.getSourceViewportHeight();
    const range = getVisibleLineWindow(this.lines, sourceTop, sourceHeight, 0);
    const tocItem = this.pendingTOCItem ?? this.getCurrentTOCItem();
    const totalFraction = this.progress ? this.progress.getProgress(this.currentIndex, fraction).fraction : 0;
    narvokDebugLog("browser", "relocate", {
      reason,
      index: this.currentIndex,
      ...(this.layoutMode === "paginated" ? { pageIndex: this.pageIndex, pageCount: this.columnLayout.pageCount } : {}),
      fraction,
      totalFraction,
      tocLabel: tocItem?.label,
      tocHref: tocItem?.href,
      tocPositions: this.tocPositions.length,
      sourceTop,
      sourceHeight,
    });
    const location: ReflowableLocation = { range, index: this.currentIndex, fraction, totalFraction, tocItem, reason };
    this.lastLocation = location;
    this.emit("relocate", location);
    this.pendingTOCItem = null;
  }

  emitBlockWindow(reason: string): void {
    if (this.currentIndex < 0 || this.prefetchPageCount <= 0) return;
    const start = this.getSourceScrollTop();
    const end =
      start +
      this.getSourceViewportHeight() +
      getSourceHeightForPages(this.layoutMode, this.columnLayout, this.positionMetrics(), this.prefetchPageCount);
    const ids: string[] = [];
    const seen = new Set<string>();
    for (const line of this.lines) {
      if (line.top + line.height < start || line.top > end || !line.block) continue;
      if (seen.has(line.block.id)) continue;
      seen.add(line.block.id);
      ids.push(line.block.id);
    }
    if (ids.length === 0) return;
    this.emit("block-window", {
      index: this.currentIndex,
      blockIds: ids,
      ...(this.layoutMode === "paginated" ? { pageIndex: this.pageIndex } : {}),
      pageCount: this.prefetchPageCount,
      reason,
    });
  }

  getLocation(): ReflowableLocation | null {
    return this.lastLocation;
  }

  getCurrentSurface(): RenderSurface | null {
    return this.surfacePipeline.getCurrentSurface();
  }

  getSectionFractions(): number[] {
    return this.progress ? this.progress.getFractions() : [];
  }

  // ---- Contents and anchors ----------------------------------------------------------------------------------

  rebuildTOCPositions(): void {
    this.tocPositions = buildTOCPositions(this.book, this.currentIndex, (anchor, href) =>
      this.getAnchorSourceTop(anchor, href),
    );
  }

  getCurrentTOCItem(): TOCItem | null {
    const top = this.getSourceScrollTop();
    return currentTOCItem(
      this.tocPositions,
      this.currentIndex,
      { top, bottom: top + this.getSourceViewportHeight() },
      this.layoutMode === "paginated",
      this.getLineHeightPixels(),
    );
  }

  getAnchorScrollTop(anchor: unknown, href?: string): number | undefined {
    if ((anchor === undefined || anchor === null) && !href) return undefined;
    if (typeof anchor === "number" && Number.isFinite(anchor)) return anchor;
    const sourceTop = this.getAnchorSourceTop(anchor, href);
    return sourceTop === undefined ? undefined : this.getScrollTopForSourceTop(sourceTop);
  }

  getAnchorSourceTop(anchor: unknown, href?: string): number | undefined {
    const resolved = resolveAnchor(this.book, anchor, href);
    if ("sourceTop" in resolved) return resolved.sourceTop;
    const sizes = this.progress?.sizes ?? [];
    const before = sizes.slice(0, Math.max(0, this.currentIndex)).reduce((a, b) => a + b, 0);
    const size = this.sections[this.currentIndex]?.size ?? 0;
    return findAnchorSourceTop(resolved.ids, this.lines, { before, size });
  }

  // ---- Marks -----------------------------------------------------------------------------------------------------

  setMark(mark: ReaderMark): void {
    this.surfacePipeline.setMark(mark);
    this.renderVisibleLines();
  }

  removeMark(id: string): void {
    this.surfacePipeline.removeMark(id);
    this.renderVisibleLines();
  }

  clearMarks(kind?: string): void {
    this.surfacePipeline.clearMarks(kind);
    this.renderVisibleLines();
  }

  getMarks(): ReaderMark[] {
    return this.surfacePipeline.getMarks();
  }

  // ---- Input -------------------------------------------------------------------------------------------------

  private handleScroll(): void {
    // The load's own scroll draws its first part; the reader's scroll may go past it.
    if (!this.suppressNextScrollRelocate) this.settleLayout();
    this.renderVisibleLines();
    if (this.suppressNextScrollRelocate) {
      this.suppressNextScrollRelocate = false;
      return;
    }
    this.emitRelocate("scroll");
    this.emitBlockWindow("scroll");
  }

  private handleWheel(event: WheelEvent): void {
    if (this.layoutMode !== "paginated") return;
    event.preventDefault();
    this.lastWheelAt = Date.now();
    if (this.wheelBusy || Math.abs(event.deltaY) < WHEEL_MIN_DELTA) return;
    this.wheelBusy = true;
    const turn = event.deltaY > 0 ? this.next() : this.prev();
    turn.catch((error) => this.reportError(error)).finally(() => this.releaseWheelWhenQuiet());
  }

  private releaseWheelWhenQuiet(): void {
    const wait = WHEEL_QUIET_MS - (Date.now() - this.lastWheelAt);
    if (wait <= 0 || this.destroyed) {
      this.wheelBusy = false;
      return;
    }
    this.wheelTimer = setTimeout(() => this.releaseWheelWhenQuiet(), wait);
  }

  private scheduleResize(): void {
    clearTimeout(this.resizeTimer);
    this.resizeTimer = setTimeout(() => {
      if (this.destroyed || !this.prepared) return;
      // Observation starts with a callback, and a container may change size and back: neither moves the text.
      if (`${this.scroller.clientWidth}x${this.scroller.clientHeight}` === this.laidOutSize) return;
      // The fraction the reader last saw, not one read after the resize has already moved the scroller.
      const last = this.lastLocation;
      const fraction = last && last.index === this.currentIndex ? last.fraction : this.getSectionFraction();
      this.relayout();
      this.restoreSectionFraction(fraction);
      this.emitRelocate("resize");
      this.emitBlockWindow("resize");
    }, RESIZE_DEBOUNCE_MS);
  }

  destroy(): void {
    this.destroyed = true;
    this.activeLoadId++;
    clearTimeout(this.resizeTimer);
    clearTimeout(this.wheelTimer);
    this.resizeObserver?.disconnect();
    this.resizeObserver = null;
    this.scroller.removeEventListener("scroll", this.onScroll);
    this.scroller.removeEventListener("wheel", this.onWheel);
    this.surfacePipeline.destroy();
    this.host.destroy({ compositor: false });
    this.events.clear();
    this.pendingBlocks = null;
    this.book = null;
    this.sections = [];
    this.progress = null;
  }
}

export const createBrowserRenderer = (options: BrowserRendererOptions) => new BrowserRenderer(options);
