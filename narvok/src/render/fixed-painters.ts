// Painters of fixed pages: the canvas painter, which draws a comic page's image or hands a PDF page to a page
// renderer, and the WebGPU painter, which draws PDF pages with the GPU display-list renderer and page images by a
// texture blit, and leaves every page it cannot draw to the canvas painter it embeds.
import { isPdfFixedDocument } from "../core/pdf-fixed-document";
import { BrowserFixedPdfCanvasRenderer, type FixedPageRenderer } from "./display-list-canvas";
import type { FixedPage, FixedPageViewport } from "./fixed-geometry";
import type { ReaderStyles } from "./styles";
import type { PaintInfo } from "./surface";
import { BrowserFixedPdfWebGpuRenderer, type WebGpuRenderOptions } from "./webgpu-renderer";
import { drawBlit, requestWebGpuDevice, type GpuAny, type WebGpuDeviceBundle } from "./webgpu-device";

export interface FixedPageContext {
  document: unknown;
  page: FixedPage;
  scale: number;
  viewport: FixedPageViewport;
  styles: ReaderStyles;
}

export interface PageImage {
  pageIndex: number;
  width: number;
  height: number;
  src: string;
  alt?: string;
  mimeType?: string;
}

export interface PaintResult {
  element: HTMLCanvasElement;
  contentKind: "canvas" | "texture";
  paint: PaintInfo;
  destroy(): void;
}

export interface FixedPainter {
  id: string;
  backend: "canvas2d" | "webgpu";
  match(document: unknown): number | boolean;
  paint(context: FixedPageContext): Promise<PaintResult | null> | PaintResult | null;
  prewarm?(context: FixedPageContext): Promise<void> | void;
  destroy?(): void;
}

export interface FixedPainterOptions {
  fixedPageRenderer?: FixedPageRenderer;
  devicePixelRatio?: number | (() => number);
  /** Options of the WebGPU display-list renderer. */
  webGpu?: WebGpuRenderOptions;
}

type ImageDocument = { getPageImage(index: number): Promise<PageImage | null | undefined> };
export const hasPageImages = (doc: unknown): doc is ImageDocument =>
  !!doc && typeof (doc as ImageDocument).getPageImage === "function";

export const painterScore = (value: number | boolean | undefined | null): number =>
  value === true ? 1 : typeof value === "number" && Number.isFinite(value) ? value : 0;

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

export function resolveDevicePixelRatio(option: number | (() => number) | undefined, fallback?: number): number {
  const value =
    typeof option === "function"
      ? option()
      : (option ?? fallback ?? (typeof window !== "undefined" ? window.devicePixelRatio : undefined) ?? 1);
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 1;
}

/** An `img` of the page, decoded; resolves on load, error or a turn of the event loop, whichever is first. */
export async function loadPageImage(image: PageImage): Promise<HTMLImageElement> {
  const img = document.createElement("img");
  img.alt = image.alt ?? "";
  img.src = image.src;
  if (typeof img.decode === "function") {
    await img.decode().catch(() => undefined);
  } else {
    await new Promise<void>((resolve) => {
      img.addEventListener("load", () => resolve(), { once: true });
      img.addEventListener("error", () => resolve(), { once: true });
      setTimeout(resolve, 0);
    });
  }
  return img;
}

export class BrowserFixedCanvasPainter implements FixedPainter {
  readonly id = "browser-fixed-canvas-painter";
  readonly backend = "canvas2d" as const;
  private readonly configured?: FixedPageRenderer;
  private own?: BrowserFixedPdfCanvasRenderer;

  constructor(private readonly options: FixedPainterOptions = {}) {
    this.configured = options.fixedPageRenderer;
  }

  private pageRenderer(document: unknown): FixedPageRenderer | undefined {
    if (this.configured) return this.configured;
    if (!isPdfFixedDocument(document)) return undefined;
    return (this.own ??= new BrowserFixedPdfCanvasRenderer());
  }

  match(document: unknown): boolean {
    return !!this.configured || isPdfFixedDocument(document) || hasPageImages(document);
  }

  async paint(context: FixedPageContext): Promise<PaintResult | null> {
    const start = now();
    const canvas = document.createElement("canvas");
    canvas.dataset["narvokFixedCanvas"] = "true";
    canvas.dataset["narvokFixedPainter"] = this.id;
    try {
      const renderer = this.pageRenderer(context.document);
      if (renderer) {
        await renderer.renderPage(context.document, canvas, context.page.index, {
          scale: context.scale,
          devicePixelRatio: resolveDevicePixelRatio(this.options.devicePixelRatio, context.viewport.devicePixelRatio),
          intent: "display",
          textLayer: false,
          visualAppearance: context.styles.fixedPageVisualAppearance ?? undefined,
        });
      } else {
        if (!hasPageImages(context.document)) return null;
        const image = await context.document.getPageImage(context.page.index);
        if (!image) return null;
        canvas.dataset["narvokFixedCanvasImage"] = "true";
        canvas.dataset["narvokFixedImage"] = "true";
        const { viewport } = context;
        canvas.width = viewport.pixelWidth;
        canvas.height = viewport.pixelHeight;
        const ctx = canvas.getContext("2d");
        if (!ctx) throw new Error("2D canvas context is unavailable");
        ctx.clearRect(0, 0, canvas.width, canvas.height);
        const img = await loadPageImage(image);
        if (!img.complete || img.naturalWidth === 0) throw new Error(`Page image ${image.pageIndex} did not load`);
        // The viewport's transform turns the page; for an unturned page this stretches the image over the canvas.
        ctx.setTransform(viewport.pixelScaleX, 0, 0, viewport.pixelScaleY, 0, 0);
        ctx.transform(...viewport.transform);
        ctx.drawImage(img, 0, 0, context.page.width, context.page.height);
      }
      return {
        element: canvas,
        contentKind: "canvas",
        paint: { id: this.id, backend: this.backend, ms: now() - start },
        destroy: () => canvas.remove(),
      };
    } catch {
      canvas.remove();
      return null;
    }
  }

  destroy(): void {
    this.configured?.destroy?.();
  }
}

export const isBrowserWebGpuSupported = (): boolean =>
  typeof navigator !== "undefined" && !!(navigator as unknown as { gpu?: unknown }).gpu;

const VISUAL_APPEARANCE_REASON = "fixed page visual appearance is rendered by the canvas painter";

export class BrowserFixedWebGpuPainter implements FixedPainter {
  readonly id = "browser-fixed-webgpu-painter";
  readonly backend = "webgpu" as const;
  readonly canvasPainter: BrowserFixedCanvasPainter;
  readonly pdfRenderer: BrowserFixedPdfWebGpuRenderer;
  private devicePromise: Promise<WebGpuDeviceBundle | null> | null = null;
  private readonly blitPipelines = new Map<string, GpuAny>();

  constructor(private readonly options: FixedPainterOptions = {}) {
    this.canvasPainter = new BrowserFixedCanvasPainter(options);
    this.pdfRenderer = new BrowserFixedPdfWebGpuRenderer({
      ...options.webGpu,
      fallbackOnUnsupported: true,
      requestDevice: () => this.device(),
    });
  }

  device(): Promise<WebGpuDeviceBundle | null> {
    return (this.devicePromise ??= requestWebGpuDevice());
  }

  match(document: unknown): number {
    if (!isBrowserWebGpuSupported()) return 0;
    if (isPdfFixedDocument(document)) return 20;
    return this.canvasPainter.match(document) ? 10 : 0;
  }

  private async fallback(context: FixedPageContext, reason: string, start: number): Promise<PaintResult | null> {
    const result = await this.canvasPainter.paint(context);
    if (!result) return null;
    result.paint = {
      ...result.paint,
      fallbackFrom: "webgpu",
      fallbackReason: reason,
      pageIndex: context.page.index,
      ms: now() - start,
    };
    return result;
  }

  async paint(context: FixedPageContext): Promise<PaintResult | null> {
    const start = now();
    if (isPdfFixedDocument(context.document)) {
      if (context.styles.fixedPageVisualAppearance) return this.fallback(context, VISUAL_APPEARANCE_REASON, start);
      return this.paintPdf(context, start);
    }
    return this.paintTexture(context, start);
  }

  private async paintPdf(context: FixedPageContext, start: number): Promise<PaintResult | null> {
    const canvas = document.createElement("canvas");
    canvas.dataset["narvokFixedWebgpu"] = "true";
    canvas.dataset["narvokFixedWebgpuPdf"] = "true";
    canvas.dataset["narvokFixedPainter"] = this.id;
    try {
      const r = await this.pdfRenderer.renderPage(context.document, canvas, context.page.index, {
        scale: context.scale,
        devicePixelRatio: resolveDevicePixelRatio(this.options.devicePixelRatio, context.viewport.devicePixelRatio),
      });
      const stats: Record<string, unknown> = {
        narvokFixedWebgpuOps: r.ops,
        narvokFixedWebgpuDrawCalls: r.drawCalls,
        narvokFixedWebgpuGlyphs: r.glyphs,
        narvokFixedWebgpuPaths: r.paths,
        narvokFixedWebgpuImages: r.images,
        narvokFixedWebgpuCacheHit: r.cacheHit,
        narvokFixedWebgpuBuildMs: Math.round(r.timings.buildMs * 100) / 100,
        narvokFixedWebgpuRenderMs: Math.round(r.timings.renderMs * 100) / 100,
      };
      for (const [key, value] of Object.entries(stats)) canvas.dataset[key] = String(value);
      return {
        element: canvas,
        contentKind: "texture",
        paint: {
          id: this.id,
          backend: this.backend,
          ms: now() - start,
          webGpu: { cacheHit: r.cacheHit, timings: r.timings },
        },
        destroy: () => canvas.remove(),
      };
    } catch (error) {
      canvas.remove();
      if ((error as Error | undefined)?.name !== "WebGpuUnsupportedError") return null;
      const reasons = (error as { unsupportedReasons?: string[] }).unsupportedReasons ?? [];
      return this.fallback(context, reasons.length > 0 ? reasons.join(", ") : (error as Error).message, start);
    }
  }

  private async textureSource(context: FixedPageContext): Promise<{ source: GpuAny; release(): void } | null> {
    if (hasPageImages(context.document)) {
      const image = await context.document.getPageImage(context.page.index);
      if (!image) return null;
      if (typeof fetch === "function" && typeof createImageBitmap === "function") {
        const blob = await (await fetch(image.src)).blob();
        const bitmap = await createImageBitmap(blob);
        return { source: bitmap, release: () => bitmap.close() };
      }
      const img = await loadPageImage(image);
      return { source: img, release: () => undefined };
    }
    const painted = await this.canvasPainter.paint(context);
    return painted ? { source: painted.element, release: () => painted.destroy() } : null;
  }

  private async paintTexture(context: FixedPageContext, start: number): Promise<PaintResult | null> {
    const bundle = await this.device();
    if (!bundle) return null;
    // An error while fetching the page image reaches the renderer; only the blit's own failures give null.
    const source = await this.textureSource(context);
    if (!source) return null;
    const canvas = document.createElement("canvas");
    canvas.dataset["narvokFixedWebgpu"] = "true";
    canvas.dataset["narvokFixedPainter"] = this.id;
    try {
      canvas.width = context.viewport.pixelWidth;
      canvas.height = context.viewport.pixelHeight;
      drawBlit(bundle, canvas, source.source, this.blitPipelines);
      return {
        element: canvas,
        contentKind: "texture",
        paint: { id: this.id, backend: this.backend, ms: now() - start },
        destroy: () => {
          canvas.remove();
          source.release();
        },
      };
    } catch {
      canvas.remove();
      source.release();
      return null;
    }
  }

  async prewarm(context: FixedPageContext): Promise<void> {
    if (!isPdfFixedDocument(context.document) || context.styles.fixedPageVisualAppearance) return;
    try {
      await this.pdfRenderer.prewarmPage(context.document, context.page.index, {
        scale: context.scale,
        devicePixelRatio: resolveDevicePixelRatio(this.options.devicePixelRatio, context.viewport.devicePixelRatio),
      });
    } catch {
      // Prewarming is a hint.
    }
  }

  destroy(): void {
    this.blitPipelines.clear();
    this.pdfRenderer.destroy();
    this.canvasPainter.destroy();
  }
}

export function createDefaultFixedPainters(
  kind: string | undefined,
  options: FixedPainterOptions = {},
): FixedPainter[] {
  if (kind === "webgpu") {
    return [new BrowserFixedWebGpuPainter(options), new BrowserFixedCanvasPainter(options)];
  }
  return [new BrowserFixedCanvasPainter(options)];
}
