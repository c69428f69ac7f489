// The content renderer of fixed pages: each page becomes a surface of a painted content layer under a transparent,
// selectable text layer placed over the glyphs; a spread becomes a surface of its pages side by side. The painter
// visual renderer chooses painters by score; the mark decorator adds a layer of mark rectangles.
import type { ContentLocation, ContentRange, ReaderMark, Rect } from "./marks";
import { applyBrowserMarkDataset, getBrowserMarkClassNames, getBrowserMarkColor, getFixedMarkRects } from "./marks";
import {
  createDefaultFixedPainters,
  hasPageImages,
  painterScore,
  type FixedPageContext,
  type FixedPainter,
  type FixedPainterOptions,
} from "./fixed-painters";
import type { FixedRotation } from "./fixed-geometry";
import type { ReaderStyles } from "./styles";
import {
  getBrowserSpreadPages,
  type RenderSurface,
  type SpreadPage,
  type SurfaceContentRenderer,
  type SurfaceDecorator,
  type SurfaceLayer,
} from "./surface";
import { createTextProvider, type TextChunk, type TextProvider, type TextSearchHit } from "./text-provider";

export const DEFAULT_FIXED_TEXT_COLOR = "#111111";
export const DEFAULT_FIXED_SELECTION_BACKGROUND = "rgba(37, 99, 235, 0.22)";
const FALLBACK_FONT_FAMILY = "sans-serif";
const FALLBACK_ASCENT_RATIO = 0.8;

export interface FixedSpreadContext {
  document: unknown;
  styles: ReaderStyles;
  pages: { context: FixedPageContext; x: number; y: number }[];
  width: number;
  height: number;
  scale: number;
}

export type FixedRenderContext = FixedPageContext | FixedSpreadContext;

export const isSpreadContext = (context: FixedRenderContext): context is FixedSpreadContext =>
  Array.isArray((context as FixedSpreadContext).pages);

export interface PageTextRun {
  text: string;
  transform: number[];
  fontSize?: number;
  fontFamily?: string;
  fontStyle?: string;
  fontWeight?: string;
  width?: number;
  height?: number;
}

export interface FixedPageText {
  pageIndex: number;
  width: number;
  height: number;
  runs: PageTextRun[];
  text: string;
}

export interface FixedVisualRenderer {
  id: string;
  match(document: unknown): number | boolean;
  renderLayer(context: FixedPageContext): Promise<SurfaceLayer | null> | SurfaceLayer | null;
  prewarmLayer?(context: FixedPageContext): Promise<void> | void;
  destroy?(): void;
}

export function selectFixedVisualRenderer(
  document: unknown,
  renderers: readonly FixedVisualRenderer[],
): FixedVisualRenderer | null {
  let best: FixedVisualRenderer | null = null;
  let bestScore = 0;
  for (const renderer of renderers) {
    const score = painterScore(renderer.match(document));
    if (score > bestScore) {
      best = renderer;
      bestScore = score;
    }
  }
  return best;
}

export interface PainterVisualRendererOptions extends FixedPainterOptions {
  fixedPainters?: FixedPainter[];
  fixedPainter?: string;
}

export class BrowserFixedPainterVisualRenderer implements FixedVisualRenderer {
  readonly id = "browser-fixed-painter-visual";
  readonly painters: FixedPainter[];

  constructor(options: PainterVisualRendererOptions = {}) {
    this.painters =
      options.fixedPainters && options.fixedPainters.length > 0
        ? options.fixedPainters
        : createDefaultFixedPainters(options.fixedPainter ?? "canvas", options);
  }

  /** Painters that can draw the document, highest score first (stable on ties). */
  private ranked(document: unknown): FixedPainter[] {
    return this.painters
      .map((painter, i) => ({ painter, i, score: painterScore(painter.match(document)) }))
      .filter((p) => p.score > 0)
      .sort((a, b) => b.score - a.score || a.i - b.i)
      .map((p) => p.painter);
  }

  match(document: unknown): boolean {
    return this.ranked(document).length > 0;
  }

  async renderLayer(context: FixedPageContext): Promise<SurfaceLayer | null> {
    for (const painter of this.ranked(context.document)) {
      const result = await painter.paint(context);
      if (!result) continue;
      const element = result.element;
      element.dataset["narvokFixedPainterBackend"] = painter.backend;
      element.dataset["narvokFixedPainterId"] = painter.id;
      return {
        id: "content",
        kind: "content",
        contentKind: result.contentKind,
        content: element,
        zIndex: 0,
        selectable: false,
        pointerEvents: "none",
        paint: result.paint,
        destroy: () => result.destroy(),
      };
    }
    return null;
  }

  async prewarmLayer(context: FixedPageContext): Promise<void> {
    const painter = this.ranked(context.document).find((p) => typeof p.prewarm === "function");
    await painter?.prewarm?.(context);
  }

  destroy(): void {
    for (const painter of this.painters) painter.destroy?.();
  }
}

// ---- Text layer --------------------------------------------------------------------------------------------

let measureContext: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null = null;
/** A 2D context for text metrics; asked again later when the platform has none yet. */
function measurer(): CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null {
  if (measureContext) return measureContext;
  try {
    measureContext =
      typeof OffscreenCanvas !== "undefined"
        ? new OffscreenCanvas(1, 1).getContext("2d")
        : (document.createElement("canvas").getContext("2d") ?? null);
  } catch {
    measureContext = null;
  }
  return measureContext;
}

const ascentRatios = new Map<string, number>();
const cssFont = (size: number, family: string, style: string, weight: string) =>
  `${style} ${weight} ${size}px ${family}`;

function ascentRatio(size: number, family: string, style: string, weight: string): number {
  const key = `${style}|${weight}|${family}`;
  let ratio = ascentRatios.get(key);
  if (ratio === undefined) {
    ratio = FALLBACK_ASCENT_RATIO;
    const ctx = measurer();
    if (ctx) {
      ctx.font = cssFont(size, family, style, weight);
      const m = ctx.measureText("");
      const total = m.fontBoundingBoxAscent + m.fontBoundingBoxDescent;
      const value = m.fontBoundingBoxAscent / total;
      if (Number.isFinite(value) && value > 0) ratio = value;
    }
    ascentRatios.set(key, ratio);
  }
  return ratio;
}

const runFontSize = (run: PageTextRun) =>
  run.fontSize ?? Math.max(Math.abs(run.transform[0] ?? 0), Math.abs(run.transform[3] ?? 0), 1);

export function createTextLayer(
  pageText: FixedPageText,
  styles: ReaderStyles,
  options: { transparent: boolean },
): SurfaceLayer {
  const layer = document.createElement("div");
  layer.dataset["narvokFixedTextLayer"] = "true";
  layer.style.userSelect = "text";
  layer.style.setProperty("-webkit-user-select", "text");
  layer.style.setProperty(
    "--narvok-fixed-selection-background",
    styles.selectionBackground || DEFAULT_FIXED_SELECTION_BACKGROUND,
  );
  layer.style.setProperty(
    "--narvok-fixed-selection-color",
    styles.selectionColor || styles.color || DEFAULT_FIXED_TEXT_COLOR,
  );
  layer.style.color = options.transparent ? "transparent" : styles.color || DEFAULT_FIXED_TEXT_COLOR;
  const rule = document.createElement("style");
  rule.textContent =
    "[data-narvok-fixed-text-layer] span::selection{background:var(--narvok-fixed-selection-background);" +
    "color:var(--narvok-fixed-selection-color);}";
  const children: Node[] = [rule];
  for (const run of pageText.runs) {
    if (!run.text) continue;
    const span = document.createElement("span");
    span.textContent = run.text;
    const size = runFontSize(run);
    const family = styles.fontFamily || run.fontFamily || FALLBACK_FONT_FAMILY;
    const style = run.fontStyle || "normal";
    const weight = run.fontWeight || "normal";
    Object.assign(span.style, {
      position: "absolute",
      whiteSpace: "pre",
      lineHeight: "1",
      transformOrigin: "0 0",
      userSelect: "text",
      fontSize: `${size}px`,
      fontFamily: family,
      fontStyle: style,
      fontWeight: weight,
      left: `${run.transform[4] ?? 0}px`,
      top: `${(run.transform[5] ?? 0) - size * ascentRatio(size, family, style, weight)}px`,
    });
    if (run.width !== undefined && run.width > 0) {
      const ctx = measurer();
      let measured = 0;
      if (ctx) {
        ctx.font = cssFont(size, family, style, weight);
        measured = ctx.measureText(run.text).width;
      }
      if (measured > 0) span.style.transform = `scaleX(${run.width / measured})`;
      else span.style.width = `${run.width}px`;
    }
    children.push(span);
  }
  layer.replaceChildren(...children);
  return {
    id: "text",
    kind: "text",
    contentKind: "dom",
    content: layer,
    zIndex: 10,
    selectable: true,
    pointerEvents: "auto",
    destroy: () => layer.remove(),
  };
}

// ---- Text provider -----------------------------------------------------------------------------------------

function pageLocation(format: string, pageIndex: number, rect?: Rect): ContentLocation {
  return format === "cbz" ? { type: "image", pageIndex, rect } : { type: "fixed", format, pageIndex, rect };
}

function rangeTouchesPage(range: ContentRange, format: string, pageIndex: number): boolean {
  const points = [range.start, range.end].filter((p): p is ContentLocation => !!p);
  if (getFixedMarkRects(range, { format, pageIndex }).length > 0) return true;
  return points.some(
    (p) =>
      (p.type === "fixed" && p.pageIndex === pageIndex && (!p.format || p.format === format)) ||
      (p.type === "image" && p.pageIndex === pageIndex),
  );
}

export function createFixedTextProvider(pageText: FixedPageText, format: string): TextProvider {
  const chunks: TextChunk[] = [];
  pageText.runs.forEach((run, i) => {
    if (!run.text) return;
    const s = runFontSize(run);
    const h = run.height ?? s;
    const rect: Rect = {
      x: run.transform[4] ?? 0,
      y: (run.transform[5] ?? 0) - h,
      width: run.width ?? Math.max(s, [...run.text].length * s * 0.5),
      height: h,
    };
    chunks.push({
      id: `${format}:${pageText.pageIndex}:text:${i}`,
      text: run.text,
      location: pageLocation(format, pageText.pageIndex, rect),
      rects: [rect],
    });
  });
  return createTextProvider(chunks, {
    filterChunk: (_chunk, range) => rangeTouchesPage(range, format, pageText.pageIndex),
  });
}

function unionProvider(providers: TextProvider[]): TextProvider | undefined {
  if (providers.length === 0) return undefined;
  return {
    getText: async (range) => (await Promise.all(providers.map((p) => p.getText(range)))).flat(),
    search: async (query, range): Promise<TextSearchHit[]> =>
      (await Promise.all(providers.map((p) => p.search(query, range)))).flat(),
  };
}

// ---- Content renderer --------------------------------------------------------------------------------------

type TextDocument = { format?: string; getPageText?(index: number): Promise<unknown> };

export interface FixedContentRendererOptions extends PainterVisualRendererOptions {
  visualRenderers?: FixedVisualRenderer[];
}

export class BrowserFixedContentRenderer implements SurfaceContentRenderer<FixedRenderContext> {
  readonly id = "browser-fixed-content";
  readonly visualRenderers: FixedVisualRenderer[];

  constructor(options: FixedContentRendererOptions = {}) {
    this.visualRenderers = [...(options.visualRenderers ?? []), new BrowserFixedPainterVisualRenderer(options)];
  }

  async renderSurface(context: FixedRenderContext): Promise<RenderSurface> {
    if (!isSpreadContext(context)) return this.renderPage(context);
    const rendered = await Promise.allSettled(context.pages.map((p) => this.renderPage(p.context)));
    const failed = rendered.find((r): r is PromiseRejectedResult => r.status === "rejected");
    const surfaces = rendered.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
    if (failed) {
      for (const s of surfaces) s.destroy?.();
      throw failed.reason;
    }
    const pages: SpreadPage[] = context.pages.map((p, i) => ({ x: p.x, y: p.y, surface: surfaces[i]! }));
    const first = surfaces[0]!;
    const format = String((context.document as TextDocument).format ?? "fixed");
    return {
      id: `${format}:spread:${context.pages.map((p) => p.context.page.index).join("-")}`,
      kind: "spread",
      pageIndex: first.pageIndex,
      location: first.location,
      width: context.width,
      height: context.height,
      scale: context.scale,
      layers: [],
      metadata: { pages },
      textProvider: unionProvider(surfaces.flatMap((s) => (s.textProvider ? [s.textProvider] : []))),
      destroy: () => {
        for (const s of surfaces) s.destroy?.();
      },
    };
  }

  private async renderPage(context: FixedPageContext): Promise<RenderSurface> {
    const doc = context.document as TextDocument;
    const format = String(doc.format ?? "fixed");
    const { page } = context;
    const rotation: FixedRotation = context.viewport.rotation;
    const turned = rotation === 90 || rotation === 270;
    const raw = doc.getPageText ? ((await doc.getPageText(page.index)) as Partial<FixedPageText> | null) : null;
    const pageText: FixedPageText = {
      pageIndex: page.index,
      width: raw?.width ?? page.width,
      height: raw?.height ?? page.height,
      runs: Array.isArray(raw?.runs) ? raw.runs : [],
      text: typeof raw?.text === "string" ? raw.text : "",
    };
    const visual = selectFixedVisualRenderer(context.document, this.visualRenderers);
    const content = visual ? await visual.renderLayer(context) : null;
    const text = createTextLayer(pageText, context.styles, { transparent: !!content });
    const layers = content ? [content, text] : [text];
    return {
      id: `${format}:${page.index}`,
      kind: hasPageImages(context.document) ? "image-page" : "fixed-page",
      pageIndex: page.index,
      width: turned ? page.height : page.width,
      height: turned ? page.width : page.height,
      scale: context.scale,
      location: pageLocation(format, page.index),
      layers,
      metadata: { textLayer: pageText, visualRendered: !!content, paint: content?.paint },
      textProvider: createFixedTextProvider(pageText, format),
      destroy: () => {
        for (const layer of layers) layer.destroy?.();
      },
    };
  }

  async prewarmSurface(context: FixedRenderContext): Promise<void> {
    const pages = isSpreadContext(context) ? context.pages.map((p) => p.context) : [context];
    await Promise.all(
      pages.map((page) => selectFixedVisualRenderer(page.document, this.visualRenderers)?.prewarmLayer?.(page)),
    );
  }

  destroy(): void {
    for (const renderer of this.visualRenderers) renderer.destroy?.();
  }
}

export const createBrowserFixedContentRenderer = (options: FixedContentRendererOptions = {}) =>
  new BrowserFixedContentRenderer(options);

// ---- Mark overlay ------------------------------------------------------------------------------------------

function surfaceRects(surface: RenderSurface, marks: readonly ReaderMark[]): { mark: ReaderMark; rect: Rect }[] {
  const spread = getBrowserSpreadPages(surface);
  if (spread.length > 0) {
    return spread.flatMap((page) =>
      surfaceRects(page.surface, marks).map(({ mark, rect }) => ({
        mark,
        rect: { ...rect, x: rect.x + page.x, y: rect.y + page.y },
      })),
    );
  }
  const location = surface.location;
  const page =
    location.type === "fixed"
      ? { format: location.format, pageIndex: location.pageIndex }
      : { format: "", pageIndex: location.type === "image" ? location.pageIndex : (surface.pageIndex ?? -1) };
  return marks.flatMap((mark) => getFixedMarkRects(mark.location, page).map((rect) => ({ mark, rect })));
}

export class BrowserFixedMarkLayerDecorator implements SurfaceDecorator {
  readonly id = "browser-fixed-mark-layer";
  private readonly getMarks: () => ReaderMark[];

  constructor(options: { getMarks: () => ReaderMark[] }) {
    this.getMarks = options.getMarks;
  }

  decorate(surface: RenderSurface): RenderSurface {
    const rects = surfaceRects(surface, this.getMarks());
    if (rects.length === 0) return surface;
    const layer = document.createElement("div");
    layer.dataset["narvokAnnotationLayer"] = "true";
    layer.style.pointerEvents = "none";
    layer.style.userSelect = "none";
    for (const { mark, rect } of rects) {
      const el = document.createElement("div");
      el.dataset["narvokAnnotation"] = "true";
      applyBrowserMarkDataset(el, mark);
      el.dataset["markId"] = mark.id;
      if (mark.kind) el.dataset["markKind"] = mark.kind;
      el.className = getBrowserMarkClassNames(mark).join(" ");
      Object.assign(el.style, {
        position: "absolute",
        left: `${rect.x}px`,
        top: `${rect.y}px`,
        width: `${rect.width}px`,
        height: `${rect.height}px`,
        background: getBrowserMarkColor(mark),
        borderRadius: "2px",
        pointerEvents: "none",
        boxSizing: "border-box",
      });
      layer.appendChild(el);
    }
    const annotation: SurfaceLayer = {
      id: "annotation",
      kind: "annotation",
      contentKind: "dom",
      content: layer,
      zIndex: 20,
      selectable: false,
      pointerEvents: "none",
    };
    return {
      ...surface,
      layers: [...surface.layers, annotation],
      destroy: () => {
        layer.remove();
        surface.destroy?.();
      },
    };
  }
}

export const createBrowserFixedMarkLayerDecorator = (options: { getMarks: () => ReaderMark[] }) =>
  new BrowserFixedMarkLayerDecorator(options);
