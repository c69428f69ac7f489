// The fixed renderer: the content engine for books with a fixed document (comics, engine-parsed PDF). It shows one
// page, or a spread of two when the viewport is wide enough, fitted into the viewport, moves a whole spread at a
// time, and prepares the spread in the direction of travel while the browser is idle.
//
// States and invariants:
// 1. Before `open` and after `destroy` there is no sequence and every navigation does nothing.
// 2. Only the newest render emits: a render superseded in the pipeline ends without events.
// 3. At most one prewarm is scheduled; a render or a destroy cancels it (the token changes), and a prewarm that
//    runs checks the token and the sequence before it starts.
// 4. Decoded pages are bounded: after each render the sequence keeps only the shown pages and the spread about to
//    be prewarmed.
// 5. One wheel turn is in flight at a time.
import { UnsupportedFormatError } from "../core/errors";
import type { Book } from "../core/model";
import type { FixedPageRenderer } from "./display-list-canvas";
import {
  BrowserFixedContentRenderer,
  DEFAULT_FIXED_TEXT_COLOR,
  BrowserFixedMarkLayerDecorator,
  type FixedRenderContext,
  type FixedVisualRenderer,
} from "./fixed-content";
import {
  fitFixedPage,
  fitFixedSpread,
  getFixedColumnCount,
  layoutFixedSpread,
  nextSpreadStart,
  previousSpreadStart,
  type FixedPage,
} from "./fixed-geometry";
import { resolveDevicePixelRatio, type FixedPainter } from "./fixed-painters";
import { FixedPageSequence, isFixedPageDocument, type FixedReaderLocation } from "./fixed-sequence";
import type { ReaderMark } from "./marks";
import { mergeReaderStyles, normalizeReaderStyles, type ReaderStyles } from "./styles";
import {
  BrowserSurfaceHost,
  BrowserSurfacePipeline,
  type RenderSurface,
  type SurfaceCompositor,
  type SurfaceContentRenderer,
} from "./surface";
import { EventRegistry } from "./text-provider";

const PREWARM_IDLE_TIMEOUT_MS = 250;
const PREWARM_FALLBACK_MS = 80;
const WHEEL_MIN_DELTA = 2;
const RESIZE_DEBOUNCE_MS = 100;

export type FixedDirection = "next" | "prev";
type Listener = (payload: unknown) => void;

export interface BrowserFixedRendererOptions {
  container: HTMLElement;
  styles?: ReaderStyles;
  layout?: "paginated" | "scrolled" | string;
  maxColumnCount?: number;
  beforeNavigate?(direction: FixedDirection): boolean | Promise<boolean>;
  devicePixelRatio?: number | (() => number);
  pageCompositor?: SurfaceCompositor;
  fixedContentRenderer?: SurfaceContentRenderer<FixedRenderContext>;
  fixedPageRenderer?: FixedPageRenderer;
  fixedPainter?: string;
  fixedPainters?: FixedPainter[];
  fixedVisualRenderers?: FixedVisualRenderer[];
}

interface RenderPlan {
  context: FixedRenderContext;
  margin: number;
  blockSize: number;
  pageCount: number;
  indexes: number[];
}

type IdleWindow = {
  requestIdleCallback?(cb: () => void, options?: { timeout: number }): number;
  cancelIdleCallback?(handle: number): void;
};

export class BrowserFixedRenderer {
  readonly host: BrowserSurfaceHost;
  readonly surfacePipeline: BrowserSurfacePipeline<FixedRenderContext>;
  readonly events = new EventRegistry();
  sequence: FixedPageSequence | null = null;
  styles: ReaderStyles;
  layoutMode: string;
  maxColumnCount: number;
  /** Pages shown by the last render: the size of one navigation step. */
  step = 1;
  lastLocation: FixedReaderLocation | null = null;

  private readonly beforeNavigate?: BrowserFixedRendererOptions["beforeNavigate"];
  private readonly devicePixelRatioOption?: number | (() => number);
  private prewarmToken = 0;
  private prewarmIdle: number | undefined;
  private prewarmTimer: ReturnType<typeof setTimeout> | undefined;
  private wheelBusy = false;
  private resizeObserver: ResizeObserver | null = null;
  private resizeTimer: ReturnType<typeof setTimeout> | undefined;
  private renderedSize = "";
  private readonly onWheel = (event: WheelEvent) => this.handleWheel(event);

  constructor(options: BrowserFixedRendererOptions) {
    this.styles = normalizeReaderStyles(options.styles ?? {});
    this.layoutMode = options.layout ?? "paginated";
    this.maxColumnCount = Math.max(1, options.maxColumnCount ?? 1);
    this.beforeNavigate = options.beforeNavigate;
    this.devicePixelRatioOption = options.devicePixelRatio;
    this.host = new BrowserSurfaceHost({
      container: options.container,
      kind: "fixed",
      styles: this.styles,
      defaultColor: DEFAULT_FIXED_TEXT_COLOR,
      compositor: options.pageCompositor,
    });
    this.surfacePipeline = new BrowserSurfacePipeline<FixedRenderContext>({
      contentRenderer:
        options.fixedContentRenderer ??
        new BrowserFixedContentRenderer({
          fixedPageRenderer: options.fixedPageRenderer,
          fixedPainter: options.fixedPainter,
          fixedPainters: options.fixedPainters,
          visualRenderers: options.fixedVisualRenderers,
          devicePixelRatio: options.devicePixelRatio,
        }),
      compositor: this.host.compositor,
      createDecorators: ({ getMarks }) => [new BrowserFixedMarkLayerDecorator({ getMarks })],
    });
    this.host.scroller.addEventListener("wheel", this.onWheel, { passive: false });
    if (typeof ResizeObserver !== "undefined") {
      this.resizeObserver = new ResizeObserver(() => this.scheduleResize());
      this.resizeObserver.observe(options.container);
    }
  }

  get scroller(): HTMLElement {
    return this.host.scroller;
  }

  on(event: string, listener: Listener): void {
    this.events.on(event, listener);
  }

  off(event: string, listener: Listener): void {
    this.events.off(event, listener);
  }

  get devicePixelRatio(): number {
    return resolveDevicePixelRatio(this.devicePixelRatioOption);
  }

  private viewportSize() {
    return { width: this.scroller.clientWidth, height: this.scroller.clientHeight };
  }

  /** The page indexes shown when the spread starts at `index`. */
  visibleIndexes(index: number): number[] {
    const sequence = this.sequence;
    if (!sequence || sequence.pageCount === 0) return [];
    const columns = getFixedColumnCount(this.layoutMode, this.maxColumnCount, this.viewportSize(), {
      margin: this.styles.margin,
      gap: 0,
      minColumnWidth: this.styles.minColumnWidth,
    });
    const end = Math.min(sequence.pageCount, index + columns);
    return Array.from({ length: end - index }, (_, i) => index + i);
  }

  private async buildPlan(index: number): Promise<RenderPlan | null> {
    const sequence = this.sequence;
    if (!sequence) return null;
    const indexes = this.visibleIndexes(index);
    if (indexes.length === 0) return null;
    const pages: FixedPage[] = await sequence.loadPages(indexes);
    const document = sequence.document;
    const size = this.viewportSize();
    const ratio = this.devicePixelRatio;
    if (pages.length === 1) {
      const fit = fitFixedPage(pages[0]!, size, { styles: this.styles, devicePixelRatio: ratio });
      return {
        context: { document, page: pages[0]!, scale: fit.scale, viewport: fit.viewport, styles: this.styles },
        margin: fit.margin,
        blockSize: fit.viewport.cssHeight,
        pageCount: 1,
        indexes,
      };
    }
    const fit = fitFixedSpread(pages, size, { styles: this.styles, devicePixelRatio: ratio });
    const slots = layoutFixedSpread(pages, fit, { devicePixelRatio: ratio });
    return {
      context: {
        document,
        styles: this.styles,
        pages: slots.map((slot) => ({
          context: { document, page: slot.page, scale: fit.scale, viewport: slot.viewport, styles: this.styles },
          x: slot.x,
          y: slot.y,
        })),
        width: fit.spreadWidth,
        height: fit.spreadHeight,
        scale: fit.scale,
      },
      margin: fit.margin,
      blockSize: fit.spreadHeight * fit.scale,
      pageCount: pages.length,
      indexes,
    };
  }

  async renderCurrentPage(reason: string, direction: FixedDirection = "next"): Promise<void> {
    const sequence = this.sequence;
    if (!sequence || sequence.pageCount === 0) return;
    this.cancelPrewarm();
    const plan = await this.buildPlan(sequence.index);
    if (!plan || this.sequence !== sequence) return;
    this.host.scrollExtent.style.padding = `${plan.margin}px`;
    this.host.scrollExtent.style.boxSizing = "border-box";
    const rendered = await this.surfacePipeline.render(plan.context);
    if (!rendered || this.sequence !== sequence) return;
    this.renderedSize = `${this.scroller.clientWidth}x${this.scroller.clientHeight}`;
    this.step = plan.pageCount;
    const fits = plan.blockSize + 2 * plan.margin <= Math.max(1, this.scroller.clientHeight);
    this.host.scrollExtent.style.alignItems = fits ? "center" : "flex-start";
    this.scroller.scrollTop = 0;
    const surface = rendered.surface;
    const spread = surface.metadata["pages"] as { surface: RenderSurface }[] | undefined;
    const doc = surface.metadata["textLayer"] ?? spread?.[0]?.surface.metadata["textLayer"] ?? surface;
    this.events.emit("load", { doc, index: sequence.index });
    this.lastLocation = sequence.getLocation(reason);
    this.events.emit("relocate", this.lastLocation);
    const neighbour = this.neighbourOf(direction);
    sequence.retain([...plan.indexes, ...(neighbour === undefined ? [] : this.visibleIndexes(neighbour))]);
    this.schedulePrewarm(neighbour);
  }

  private neighbourOf(direction: FixedDirection): number | undefined {
    const sequence = this.sequence;
    if (!sequence) return undefined;
    return direction === "prev"
      ? previousSpreadStart(sequence.index, sequence.pageCount, this.step)
      : nextSpreadStart(sequence.index, sequence.pageCount, this.step);
  }

  // ---- Prewarming --------------------------------------------------------------------------------------------

  private schedulePrewarm(neighbour: number | undefined): void {
    const token = ++this.prewarmToken;
    if (neighbour === undefined) return;
    const sequence = this.sequence;
    const run = () => {
      this.prewarmIdle = undefined;
      this.prewarmTimer = undefined;
      if (token !== this.prewarmToken || sequence !== this.sequence) return;
      void this.prewarm(neighbour, token).catch(() => undefined);
    };
    const idle = (typeof window !== "undefined" ? window : globalThis) as IdleWindow;
    if (typeof idle.requestIdleCallback === "function") {
      this.prewarmIdle = idle.requestIdleCallback(run, { timeout: PREWARM_IDLE_TIMEOUT_MS });
    } else {
      this.prewarmTimer = setTimeout(run, PREWARM_FALLBACK_MS);
    }
  }

  private async prewarm(index: number, token: number): Promise<void> {
    const plan = await this.buildPlan(index);
    if (!plan || token !== this.prewarmToken) return;
    await this.surfacePipeline.contentRenderer.prewarmSurface?.(plan.context);
  }

  /** Whether a prewarm is scheduled and not yet run. */
  get prewarmPending(): boolean {
    return this.prewarmIdle !== undefined || this.prewarmTimer !== undefined;
  }

  private cancelPrewarm(): void {
    this.prewarmToken++;
    const idle = (typeof window !== "undefined" ? window : globalThis) as IdleWindow;
    if (this.prewarmIdle !== undefined) idle.cancelIdleCallback?.(this.prewarmIdle);
    if (this.prewarmTimer !== undefined) clearTimeout(this.prewarmTimer);
    this.prewarmIdle = undefined;
    this.prewarmTimer = undefined;
  }

  // ---- Navigation --------------------------------------------------------------------------------------------

  async open(book: Book): Promise<void> {
    if (!isFixedPageDocument(book.fixedDocument)) {
      throw new UnsupportedFormatError("BrowserFixedRenderer requires a fixedDocument book");
    }
    this.cancelPrewarm();
    this.sequence = await FixedPageSequence.fromBook(book);
    this.lastLocation = null;
    await this.renderCurrentPage("open");
  }

  async goTo(target: number | string): Promise<boolean> {
    const sequence = this.sequence;
    if (!sequence) return false;
    const from = sequence.index;
    if (!sequence.goTo(target)) return false;
    await this.renderCurrentPage("goto", sequence.index < from ? "prev" : "next");
    return true;
  }

  private async turn(direction: FixedDirection): Promise<boolean> {
    const sequence = this.sequence;
    if (!sequence) return false;
    if (this.beforeNavigate && (await this.beforeNavigate(direction)) === false) return false;
    if (this.sequence !== sequence) return false;
    const target =
      direction === "next"
        ? nextSpreadStart(sequence.index, sequence.pageCount, this.step)
        : previousSpreadStart(sequence.index, sequence.pageCount, this.step);
    if (target === undefined || !sequence.goTo(target)) return false;
    await this.renderCurrentPage("page", direction);
    return true;
  }

  next(): Promise<boolean> {
    return this.turn("next");
  }

  prev(): Promise<boolean> {
    return this.turn("prev");
  }

  async goToFraction(fraction: number): Promise<boolean> {
    const sequence = this.sequence;
    if (!sequence) return false;
    const from = sequence.index;
    if (!sequence.goToFraction(fraction)) return false;
    await this.renderCurrentPage("fraction", sequence.index < from ? "prev" : "next");
    return true;
  }

  /** Re-renders without letting a failure go unhandled; the caller may still await the result. */
  private rerender(reason: string): Promise<void> {
    const pending = this.renderCurrentPage(reason);
    pending.catch(() => undefined);
    return pending;
  }

  setStyles(patch: ReaderStyles): Promise<void> {
    this.styles = mergeReaderStyles(this.styles, patch ?? {});
    this.host.applyStyles(this.styles);
    return this.rerender("styles");
  }

  setTheme(theme: ReaderStyles["theme"]): Promise<void> {
    return this.setStyles({ theme });
  }

  setLayout(mode: string): Promise<void> {
    if (mode === this.layoutMode) return Promise.resolve();
    this.layoutMode = mode;
    return this.rerender("layout");
  }

  setSpread(maxColumnCount: number): Promise<void> {
    this.maxColumnCount = Math.max(1, Number.isFinite(maxColumnCount) ? Math.trunc(maxColumnCount) : 1);
    return this.rerender("spread");
  }

  setMark(mark: ReaderMark): Promise<void> {
    this.surfacePipeline.setMark(mark);
    return this.rerender("mark");
  }

  removeMark(id: string): Promise<void> {
    this.surfacePipeline.removeMark(id);
    return this.rerender("mark");
  }

  clearMarks(kind?: string): Promise<void> {
    this.surfacePipeline.clearMarks(kind);
    return this.rerender("mark");
  }

  getMarks(): ReaderMark[] {
    return this.surfacePipeline.getMarks();
  }

  getLocation(): FixedReaderLocation | null {
    return this.lastLocation;
  }

  getCurrentSurface(): RenderSurface | null {
    return this.surfacePipeline.getCurrentSurface();
  }

  getSectionFractions(): number[] {
    return this.sequence?.getSectionFractions() ?? [];
  }

  refresh(): Promise<void> {
    return this.renderCurrentPage("refresh");
  }

  // ---- Input -------------------------------------------------------------------------------------------------

  private handleWheel(event: WheelEvent): void {
    if (Math.abs(event.deltaY) < WHEEL_MIN_DELTA) return;
    event.preventDefault();
    if (this.wheelBusy) return;
    this.wheelBusy = true;
    const turn = event.deltaY > 0 ? this.next() : this.prev();
    turn.catch(() => undefined).finally(() => (this.wheelBusy = false));
  }

  private scheduleResize(): void {
    clearTimeout(this.resizeTimer);
    this.resizeTimer = setTimeout(() => {
      if (!this.sequence || !this.renderedSize) return;
      if (`${this.scroller.clientWidth}x${this.scroller.clientHeight}` === this.renderedSize) return;
      void this.rerender("resize");
    }, RESIZE_DEBOUNCE_MS);
  }

  destroy(): void {
    this.host.scroller.removeEventListener("wheel", this.onWheel);
    this.cancelPrewarm();
    clearTimeout(this.resizeTimer);
    this.resizeObserver?.disconnect();
    this.resizeObserver = null;
    this.surfacePipeline.destroy();
    this.host.destroy({ compositor: false });
    this.events.clear();
    this.sequence = null;
  }
}

export const createBrowserFixedRenderer = (options: BrowserFixedRendererOptions) => new BrowserFixedRenderer(options);
