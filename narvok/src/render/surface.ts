// The surface pipeline shared by both content engines: a content renderer turns a render context into a stack of
// DOM layers (a `RenderSurface`), decorators add overlays such as marks, and a compositor frames the surface inside
// the scrolling viewport that the viewport host owns.
//
// Invariants:
// 1. Only the newest render composes: every render takes a number from one counter, and a render whose number is no
//    longer the counter's destroys its surface and yields null.
// 2. Every surface that is replaced, superseded or abandoned is destroyed exactly once (by the pipeline before it
//    composes, by the compositor after).
// 3. A failing renderer, decorator or compositor leaves the previously composed surface on screen.
import { MarkStore, type ContentLocation, type ReaderMark } from "./marks";
import { normalizeReaderStyles, type ReaderStyles } from "./styles";
import type { TextProvider } from "./text-provider";

export type SurfaceKind = "fixed-page" | "image-page" | "spread" | "reflowable-page";
export type SurfaceLayerKind = "content" | "text" | "annotation" | "overlay" | "interaction";
export type SurfaceContentKind = "dom" | "canvas" | "image" | "texture";

/** How a content layer was painted: the painter's id and backend and the time it took (ms). */
export interface PaintInfo {
  id: string;
  backend: string;
  ms: number;
  [key: string]: unknown;
}

export interface SurfaceLayer {
  id: string;
  kind: SurfaceLayerKind | string;
  contentKind: SurfaceContentKind;
  content: HTMLElement;
  zIndex?: number;
  selectable?: boolean;
  pointerEvents?: string;
  opacity?: number;
  paint?: PaintInfo;
  destroy?(): void;
}

export interface RenderSurface {
  id: string;
  kind: SurfaceKind;
  pageIndex?: number;
  /** Surface units: page units for fixed pages, CSS pixels for reflowable pages. */
  width: number;
  height: number;
  /** CSS pixels per surface unit. */
  scale: number;
  location: ContentLocation;
  layers: SurfaceLayer[];
  metadata: Record<string, unknown>;
  textProvider?: TextProvider;
  destroy?(): void;
}

export interface SurfaceContentRenderer<Context = unknown> {
  id: string;
  renderSurface(context: Context, renderOptions?: unknown): RenderSurface | Promise<RenderSurface>;
  prewarmSurface?(context: Context): void | Promise<void>;
  destroy?(): void;
}

export interface SurfaceDecorator {
  id: string;
  decorate(surface: RenderSurface): RenderSurface | Promise<RenderSurface>;
  destroy?(): void;
}

export interface SurfaceCompositor<Result = unknown> {
  compose(surface: RenderSurface, composeOptions?: unknown): Result | Promise<Result>;
  clear?(): void;
  destroy?(): void;
  applyStyles?(styles: ReaderStyles): void;
}

export interface SpreadPage {
  x: number;
  y: number;
  surface: RenderSurface;
}

const DEFAULT_Z_INDEX: Record<string, number> = { content: 0, text: 10, annotation: 20, overlay: 30, interaction: 40 };

export const isRasterLayer = (layer: SurfaceLayer): boolean =>
  layer.kind === "content" &&
  (layer.contentKind === "canvas" || layer.contentKind === "image" || layer.contentKind === "texture");

export function getBrowserSpreadPages(surface: RenderSurface): SpreadPage[] {
  const pages = surface.metadata?.["pages"];
  if (!Array.isArray(pages)) return [];
  return pages.filter(
    (p): p is SpreadPage =>
      !!p &&
      typeof p === "object" &&
      typeof (p as SpreadPage).x === "number" &&
      typeof (p as SpreadPage).y === "number" &&
      !!(p as SpreadPage).surface,
  );
}

/** Destroys a surface's layers (for surfaces whose own `destroy` only needs that). */
export function destroySurfaceLayers(surface: RenderSurface): void {
  for (const layer of surface.layers) layer.destroy?.();
}

const isPromise = <T>(value: T | Promise<T>): value is Promise<T> =>
  !!value && typeof (value as Promise<T>).then === "function";

/** Runs `next` on a value or, when it is a promise, once it resolves; keeps plain values synchronous. */
function then<T, R>(value: T | Promise<T>, next: (v: T) => R | Promise<R>): R | Promise<R> {
  return isPromise(value) ? value.then(next) : next(value);
}

// ---- Pipeline ------------------------------------------------------------------------------------------------

export interface SurfacePipelineOptions<Context, Result> {
  contentRenderer: SurfaceContentRenderer<Context>;
  compositor: SurfaceCompositor<Result>;
  createDecorators?(options: { getMarks: () => ReaderMark[] }): SurfaceDecorator[];
}

export interface PipelineRender<Result> {
  surface: RenderSurface;
  result: Result;
}

export class BrowserSurfacePipeline<Context = unknown, Result = unknown> {
  readonly contentRenderer: SurfaceContentRenderer<Context>;
  readonly compositor: SurfaceCompositor<Result>;
  readonly decorators: SurfaceDecorator[];
  private readonly marks = new MarkStore();
  private counter = 0;
  private current: RenderSurface | null = null;

  constructor(options: SurfacePipelineOptions<Context, Result>) {
    this.contentRenderer = options.contentRenderer;
    this.compositor = options.compositor;
    this.decorators = options.createDecorators?.({ getMarks: () => this.marks.getAll() }) ?? [];
  }

  render(
    context: Context,
    composeOptions?: unknown,
    renderOptions?: unknown,
  ): PipelineRender<Result> | null | Promise<PipelineRender<Result> | null> {
    const n = ++this.counter;
    const stale = () => this.counter !== n;
    const drop = (surface: RenderSurface) => {
      surface.destroy?.();
      return null;
    };
    const failWith = (surface: RenderSurface, step: () => unknown) => {
      try {
        return step();
      } catch (error) {
        surface.destroy?.();
        throw error;
      }
    };
    const decorate = (surface: RenderSurface, from: number): RenderSurface | Promise<RenderSurface> => {
      let value: RenderSurface | Promise<RenderSurface> = surface;
      for (let i = from; i < this.decorators.length; i++) {
        const decorator = this.decorators[i]!;
        if (isPromise(value)) {
          const at = i;
          return value.then(
            (s) => decorate(s, at),
            (error) => {
              surface.destroy?.();
              throw error;
            },
          );
        }
        const input: RenderSurface = value;
        value = failWith(input, () => decorator.decorate(input)) as RenderSurface | Promise<RenderSurface>;
      }
      if (isPromise(value)) {
        return value.catch((error) => {
          surface.destroy?.();
          throw error;
        });
      }
      return value;
    };
    const compose = (surface: RenderSurface) => {
      if (stale()) return drop(surface);
      const result = failWith(surface, () => this.compositor.compose(surface, composeOptions)) as
        | Result
        | Promise<Result>;
      const finish = (r: Result): PipelineRender<Result> | null => {
        if (stale()) return drop(surface);
        this.current = surface;
        return { surface, result: r };
      };
      if (isPromise(result)) {
        return result.then(finish, (error) => {
          surface.destroy?.();
          throw error;
        });
      }
      return finish(result);
    };
    return then(this.contentRenderer.renderSurface(context, renderOptions), (surface) => {
      if (stale()) return drop(surface);
      return then(decorate(surface, 0), compose);
    });
  }

  /** Makes every render in flight stale. */
  cancelPending(): void {
    this.counter++;
  }

  getCurrentSurface(): RenderSurface | null {
    return this.current;
  }

  clear(): void {
    this.cancelPending();
    this.current = null;
    this.compositor.clear?.();
  }

  destroy(): void {
    this.cancelPending();
    this.current = null;
    this.compositor.destroy?.();
    for (const decorator of this.decorators) decorator.destroy?.();
    this.contentRenderer.destroy?.();
    this.marks.clear();
  }

  setMark(mark: ReaderMark): void {
    this.marks.set(mark);
  }

  removeMark(id: string): void {
    this.marks.remove(id);
  }

  clearMarks(kind?: string): void {
    this.marks.clear(kind);
  }

  getMarks(): ReaderMark[] {
    return this.marks.getAll();
  }
}

export const createBrowserSurfacePipeline = <Context, Result>(options: SurfacePipelineOptions<Context, Result>) =>
  new BrowserSurfacePipeline(options);

// ---- Page compositor -----------------------------------------------------------------------------------------

export interface PageCompositorOptions {
  host: HTMLElement;
  pageBackground?: string;
  pageShadow?: string;
}

export interface ComposedPage {
  frame: HTMLElement;
  surface: RenderSurface;
}

const DEFAULT_PAGE_BACKGROUND = "#ffffff";
const DEFAULT_PAGE_SHADOW = "0 1px 4px rgba(0, 0, 0, 0.18)";

function placeLayer(layer: SurfaceLayer, surface: RenderSurface, parent: HTMLElement): void {
  const el = layer.content;
  el.dataset["narvokSurfaceLayer"] = layer.id;
  el.dataset["narvokSurfaceLayerKind"] = String(layer.kind);
  el.dataset["narvokSurfaceLayerContent"] = layer.contentKind;
  const style = el.style;
  style.position = "absolute";
  style.left = "0px";
  style.top = "0px";
  if (isRasterLayer(layer)) {
    style.width = `${surface.width * surface.scale}px`;
    style.height = `${surface.height * surface.scale}px`;
  } else {
    style.width = `${surface.width}px`;
    style.height = `${surface.height}px`;
    const own = el.dataset["narvokOwnTransform"] ?? style.transform;
    el.dataset["narvokOwnTransform"] = own;
    style.transform = `scale(${surface.scale})${own ? ` ${own}` : ""}`;
  }
  style.transformOrigin = "0 0";
  style.zIndex = String(layer.zIndex ?? DEFAULT_Z_INDEX[layer.kind] ?? 0);
  style.pointerEvents = layer.pointerEvents ?? (layer.kind === "content" ? "none" : "auto");
  style.userSelect = layer.selectable === false ? "none" : "text";
  style.setProperty("-webkit-user-select", style.userSelect);
  if (layer.opacity !== undefined) style.opacity = String(layer.opacity);
  parent.appendChild(el);
}

export class BrowserPageCompositor implements SurfaceCompositor<ComposedPage> {
  readonly id = "browser-page-compositor";
  private readonly host: HTMLElement;
  private readonly defaultBackground: string;
  private readonly defaultShadow: string;
  private pageBackground: string;
  private pageShadow: string;
  private surface: RenderSurface | null = null;
  private frame: HTMLElement | null = null;

  constructor(options: PageCompositorOptions) {
    this.host = options.host;
    this.defaultBackground = this.pageBackground = options.pageBackground ?? DEFAULT_PAGE_BACKGROUND;
    this.defaultShadow = this.pageShadow = options.pageShadow ?? DEFAULT_PAGE_SHADOW;
  }

  compose(surface: RenderSurface): ComposedPage {
    if (this.surface && this.surface !== surface) this.surface.destroy?.();
    this.surface = null;
    const doc = this.host.ownerDocument;
    const frame = doc.createElement("div");
    frame.dataset["narvokPageSurface"] = "true";
    frame.dataset["narvokSurfaceKind"] = surface.kind;
    if (surface.kind === "fixed-page" || surface.kind === "image-page") frame.dataset["narvokFixedPage"] = "true";
    if (surface.pageIndex !== undefined) frame.dataset["pageIndex"] = String(surface.pageIndex);
    Object.assign(frame.style, {
      position: "relative",
      width: `${surface.width * surface.scale}px`,
      height: `${surface.height * surface.scale}px`,
      background: "transparent",
      boxShadow: "none",
      overflow: "hidden",
      flex: "0 0 auto",
    });
    for (const page of getBrowserSpreadPages(surface)) {
      const el = doc.createElement("div");
      el.dataset["narvokSpreadPage"] = "true";
      if (page.surface.pageIndex !== undefined) el.dataset["pageIndex"] = String(page.surface.pageIndex);
      Object.assign(el.style, {
        position: "absolute",
        left: `${page.x * surface.scale}px`,
        top: `${page.y * surface.scale}px`,
        width: `${page.surface.width * page.surface.scale}px`,
        height: `${page.surface.height * page.surface.scale}px`,
        overflow: "hidden",
        boxSizing: "border-box",
      });
      for (const layer of page.surface.layers) placeLayer(layer, page.surface, el);
      frame.appendChild(el);
    }
    for (const layer of surface.layers) placeLayer(layer, surface, frame);
    this.host.replaceChildren(frame);
    this.surface = surface;
    this.frame = frame;
    this.applyFrameStyles();
    return { frame, surface };
  }

  applyStyles(styles: ReaderStyles): void {
    const normal = normalizeReaderStyles(styles ?? {});
    this.pageBackground = (normal.pageBackground as string | null | undefined) || this.defaultBackground;
    this.pageShadow = (normal.pageShadow as string | null | undefined) || this.defaultShadow;
    this.applyFrameStyles();
  }

  private applyFrameStyles(): void {
    const frame = this.frame;
    if (!frame) return;
    const paper = frame.dataset["narvokFixedPage"] === "true";
    frame.style.background = paper ? this.pageBackground : "transparent";
    frame.style.boxShadow = paper ? this.pageShadow : "none";
    for (const page of frame.querySelectorAll<HTMLElement>("[data-narvok-spread-page]")) {
      page.style.background = this.pageBackground;
      page.style.boxShadow = this.pageShadow;
    }
  }

  clear(): void {
    this.surface?.destroy?.();
    this.surface = null;
    this.frame = null;
    this.host.replaceChildren();
  }

  destroy(): void {
    this.clear();
  }
}

export const createBrowserPageCompositor = (options: PageCompositorOptions) => new BrowserPageCompositor(options);

// ---- Viewport and surface hosts ------------------------------------------------------------------------------

export interface ViewportHostOptions {
  container: HTMLElement;
  kind?: "fixed" | "reflowable" | string;
  styles?: ReaderStyles;
  defaultColor?: string;
}

export class BrowserViewportHost {
  readonly scroller: HTMLElement;
  readonly scrollExtent: HTMLElement;
  readonly surfaceHost: HTMLElement;
  private readonly defaultColor: string;

  constructor(options: ViewportHostOptions) {
    const doc = options.container.ownerDocument;
    this.defaultColor = options.defaultColor ?? "inherit";
    this.scroller = doc.createElement("div");
    this.scroller.dataset["narvokViewportScroller"] = "true";
    Object.assign(this.scroller.style, {
      width: "100%",
      height: "100%",
      overflow: "auto",
      position: "relative",
      boxSizing: "border-box",
    });
    this.scrollExtent = doc.createElement("div");
    this.surfaceHost = doc.createElement("div");
    if (options.kind === "fixed") {
      Object.assign(this.scrollExtent.style, {
        minHeight: "100%",
        boxSizing: "border-box",
        display: "flex",
        alignItems: "flex-start",
        justifyContent: "center",
      });
      this.surfaceHost.style.display = "contents";
    } else {
      Object.assign(this.scrollExtent.style, { position: "relative", width: "100%", minHeight: "100%" });
      Object.assign(this.surfaceHost.style, { position: "absolute", top: "0px", left: "0px", right: "0px" });
    }
    this.scrollExtent.appendChild(this.surfaceHost);
    this.scroller.appendChild(this.scrollExtent);
    options.container.appendChild(this.scroller);
    this.applyStyles(options.styles ?? {});
  }

  applyStyles(styles: ReaderStyles): void {
    const normal = normalizeReaderStyles(styles ?? {});
    this.scroller.style.color = (normal.color as string | null | undefined) || this.defaultColor;
    this.scroller.style.background = (normal.background as string | null | undefined) || "transparent";
  }

  setOverflowForLayout(layout: string): void {
    this.scroller.style.overflow = layout === "paginated" ? "hidden" : "auto";
  }

  resetScrollExtent(): void {
    this.scrollExtent.style.height = "100%";
  }

  setScrollExtentHeight(height: number): void {
    this.scrollExtent.style.height = `${Math.max(0, height)}px`;
  }

  destroy(): void {
    this.scroller.remove();
  }
}

export const createBrowserViewportHost = (options: ViewportHostOptions) => new BrowserViewportHost(options);

export interface SurfaceHostOptions extends ViewportHostOptions {
  compositor?: SurfaceCompositor;
  pageBackground?: string;
  pageShadow?: string;
}

export class BrowserSurfaceHost {
  readonly viewport: BrowserViewportHost;
  readonly compositor: SurfaceCompositor;

  constructor(options: SurfaceHostOptions) {
    this.viewport = new BrowserViewportHost(options);
    if (options.compositor) {
      this.compositor = options.compositor;
    } else {
      this.compositor = new BrowserPageCompositor({
        host: this.viewport.surfaceHost,
        pageBackground: options.pageBackground,
        pageShadow: options.pageShadow,
      });
      this.compositor.applyStyles?.(options.styles ?? {});
    }
  }

  get scroller(): HTMLElement {
    return this.viewport.scroller;
  }

  get scrollExtent(): HTMLElement {
    return this.viewport.scrollExtent;
  }

  get surfaceHost(): HTMLElement {
    return this.viewport.surfaceHost;
  }

  applyStyles(styles: ReaderStyles): void {
    this.viewport.applyStyles(styles);
    this.compositor.applyStyles?.(styles);
  }

  setOverflowForLayout(layout: string): void {
    this.viewport.setOverflowForLayout(layout);
  }

  resetScrollExtent(): void {
    this.viewport.resetScrollExtent();
  }

  setScrollExtentHeight(height: number): void {
    this.viewport.setScrollExtentHeight(height);
  }

  compose(surface: RenderSurface, composeOptions?: unknown): unknown {
    return this.compositor.compose(surface, composeOptions);
  }

  clear(): void {
    this.compositor.clear?.();
  }

  destroy(options: { compositor?: boolean } = {}): void {
    if (options.compositor !== false) this.compositor.destroy?.();
    this.viewport.destroy();
  }
}

export const createBrowserSurfaceHost = (options: SurfaceHostOptions) => new BrowserSurfaceHost(options);
