// The display-list canvas painter: replays a PDF page's display list (PDF user space, y upward) on a canvas 2D
// context, with the colour rules of a page appearance so that a night theme recolours vector art and text but not
// images; and `BrowserFixedPdfCanvasRenderer`, which sizes a canvas from the page viewport and draws one page on it.
import { UnsupportedFormatError } from "../core/errors";
import { isPdfFixedDocument, type PdfFixedDocument } from "../core/pdf-fixed-document";
import type { Rgb, Shading } from "../parsers/pdf-color";
import {
  mergeTextOps,
  type DisplayOp,
  type DisplayTextRun,
  type PageDisplayList,
  type PathSegment,
} from "../core/display-list";
import type { FontSource } from "../parsers/pdf-fonts";
import type { PdfImage } from "../parsers/pdf-images";
import { createFixedPageViewport } from "./fixed-geometry";
import type { ColourRule, FixedPageVisualAppearance } from "./styles";

type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
type ImageSurface = CanvasImageSource;

export interface DisplayListCanvasOptions {
  registerFonts?(sources: FontSource[]): void | Promise<void>;
  clear?: boolean;
  background?: string;
  createImageSurface?(image: PdfImage): ImageSurface;
}

export interface DisplayListRenderResult {
  pageIndex: number;
  width: number;
  height: number;
  ops: number;
}

const MAX_WIDTH_CACHE = 4096;
const BLEND_MODES: Record<string, GlobalCompositeOperation> = {
  normal: "source-over",
  colorDodge: "color-dodge",
  colorBurn: "color-burn",
  hardLight: "hard-light",
  softLight: "soft-light",
};
const FILL_MODES = new Set(["fill", "fillStroke", "fillClip", "fillStrokeClip"]);
const STROKE_MODES = new Set(["stroke", "fillStroke", "strokeClip", "fillStrokeClip"]);

const clamp01 = (v: number) => (v < 0 ? 0 : v > 1 ? 1 : Number.isFinite(v) ? v : 0);
const cssRgb = (c: Rgb) =>
  `rgb(${Math.round(clamp01(c[0]) * 255)} ${Math.round(clamp01(c[1]) * 255)} ${Math.round(clamp01(c[2]) * 255)})`;

/** A colour as the rule shows it: kept, forced, or, for neutral greys, mapped to the page's back- or foreground. */
export function applyColourRule(color: Rgb | undefined, rule: ColourRule | undefined): string {
  const c: Rgb = color ?? [0, 0, 0];
  if (!rule || rule.strategy === "preserve") return cssRgb(c);
  if (rule.strategy === "force") return rule.color ?? rule.foreground ?? cssRgb(c);
  const [r, g, b] = [clamp01(c[0]), clamp01(c[1]), clamp01(c[2])];
  if (Math.max(r, g, b) - Math.min(r, g, b) > (rule.neutralThreshold ?? 0.08)) return cssRgb(c);
  const target = 0.2126 * r + 0.7152 * g + 0.0722 * b >= 0.62 ? rule.background : (rule.foreground ?? rule.color);
  return target ?? cssRgb(c);
}

export const drawsText = (run: DisplayTextRun) =>
  FILL_MODES.has(run.renderingMode ?? "fill") || STROKE_MODES.has(run.renderingMode ?? "fill");
export const fillsText = (run: DisplayTextRun) => FILL_MODES.has(run.renderingMode ?? "fill");
export const strokesText = (run: DisplayTextRun) => STROKE_MODES.has(run.renderingMode ?? "fill");

/** The CSS font of a run at a size: style and weight only when they are not "normal". */
export function runFont(run: Pick<DisplayTextRun, "fontFamily" | "fontStyle" | "fontWeight">, size: number): string {
  const parts: string[] = [];
  if (run.fontStyle && run.fontStyle !== "normal") parts.push(run.fontStyle);
  if (run.fontWeight && run.fontWeight !== "normal") parts.push(run.fontWeight);
  parts.push(`${Math.max(1, size)}px`, run.fontFamily || "sans-serif");
  return parts.join(" ");
}

/** Loads embedded fonts into the document's font set; single failures are ignored. */
export async function registerFontFaces(sources: FontSource[]): Promise<void> {
  if (typeof FontFace === "undefined" || typeof document === "undefined" || !document.fonts) return;
  await Promise.all(
    sources.map(async (source) => {
      try {
        const bytes = (source.getBrowserData?.() ?? source.data).slice();
        const descriptors: FontFaceDescriptors = {};
        if (source.weight) descriptors.weight = source.weight;
        if (source.style) descriptors.style = source.style;
        const face = new FontFace(source.family, bytes.buffer as ArrayBuffer, descriptors);
        await face.load();
        document.fonts.add(face);
      } catch {
        // A font the web view refuses leaves its text in a fallback face.
      }
    }),
  );
}

/** Collects the font sources of a list that have not been handed out yet; marks them as handed out. */
export function unregisteredFonts(list: PageDisplayList, registered: Set<string>): FontSource[] {
  const out: FontSource[] = [];
  for (const op of list.ops) {
    const source = op.type === "text" ? op.run.fontSource : undefined;
    if (!source || registered.has(source.id)) continue;
    registered.add(source.id);
    out.push(source);
  }
  return out;
}

function scratchCanvas(width: number, height: number): { canvas: ImageSurface; context: Context2D | null } {
  if (typeof OffscreenCanvas !== "undefined") {
    const canvas = new OffscreenCanvas(width, height);
    return { canvas, context: canvas.getContext("2d") };
  }
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return { canvas, context: canvas.getContext("2d") };
}

/** A canvas holding an image's RGBA pixels. */
export function createImageDataSurface(image: PdfImage): ImageSurface {
  const width = Math.max(1, image.width);
  const height = Math.max(1, image.height);
  const { canvas, context } = scratchCanvas(width, height);
  if (!context) throw new Error("Unable to create scratch canvas context");
  const pixels = new Uint8ClampedArray(width * height * 4);
  pixels.set(image.data.subarray(0, pixels.length));
  context.putImageData(new ImageData(pixels, width, height), 0, 0);
  return canvas;
}

export function buildCanvasPath(ctx: Context2D, segments: readonly PathSegment[]): void {
  ctx.beginPath();
  for (const s of segments) {
    if (s.type === "moveTo") ctx.moveTo(s.x, s.y);
    else if (s.type === "lineTo") ctx.lineTo(s.x, s.y);
    else if (s.type === "curveTo") ctx.bezierCurveTo(s.x1, s.y1, s.x2, s.y2, s.x3, s.y3);
    else if (s.type === "closePath") ctx.closePath();
    else if (s.type === "rect") ctx.rect(s.x, s.y, s.width, s.height);
  }
}

interface PainterState {
  strokeAlpha: number;
  fillAlpha: number;
  blendMode: string;
}
const initialState = (): PainterState => ({ strokeAlpha: 1, fillAlpha: 1, blendMode: "normal" });

/** Replays one display list; lives for one page render. */
class Replay {
  private state = initialState();
  private readonly stack: PainterState[] = [];
  private readonly widths = new Map<string, number>();

  constructor(
    private readonly ctx: Context2D,
    private readonly list: PageDisplayList,
    private readonly appearance: FixedPageVisualAppearance | undefined,
    private readonly images: WeakMap<PdfImage, ImageSurface>,
    private readonly createImageSurface: (image: PdfImage) => ImageSurface,
  ) {}

  private withAlpha(alpha: number, paint: () => void): void {
    const ctx = this.ctx;
    const value = clamp01(alpha);
    const before = ctx.globalAlpha;
    if (before !== value) ctx.globalAlpha = value;
    try {
      paint();
    } finally {
      if (before !== value) ctx.globalAlpha = before;
    }
  }

  private gradient(shading: Shading): CanvasGradient {
    const c = shading.coords;
    const g =
      shading.type === "axial"
        ? this.ctx.createLinearGradient(c[0]!, c[1]!, c[2]!, c[3]!)
        : this.ctx.createRadialGradient(c[0]!, c[1]!, Math.max(0, c[2]!), c[3]!, c[4]!, Math.max(0, c[5]!));
    const stops =
      shading.colorStops.length > 0
        ? shading.colorStops
        : [
            { offset: 0, color: shading.startColor },
            { offset: 1, color: shading.endColor },
          ];
    for (const stop of stops)
      g.addColorStop(clamp01(stop.offset), applyColourRule(stop.color, this.appearance?.vector));
    return g;
  }

  private measure(font: string, text: string): number {
    const key = `${font}\u0000${text}`;
    let width = this.widths.get(key);
    if (width === undefined) {
      width = this.ctx.measureText(text).width;
      if (this.widths.size < MAX_WIDTH_CACHE) this.widths.set(key, width);
    }
    return width;
  }

  private drawText(run: DisplayTextRun): void {
    if (!drawsText(run)) return;
    const ctx = this.ctx;
    ctx.save();
    ctx.translate(run.x, run.y);
    ctx.scale(1, -1);
    ctx.font = runFont(run, run.fontSize);
    const fill = fillsText(run);
    const stroke = strokesText(run);
    if (fill) ctx.fillStyle = applyColourRule(run.fillColor, this.appearance?.text);
    if (stroke) ctx.strokeStyle = applyColourRule(run.strokeColor, this.appearance?.text);
    if (run.width > 0 && run.text) {
      const measured = this.measure(ctx.font, run.text);
      let factor = run.width / measured;
      if (!Number.isFinite(factor) || factor <= 0 || Math.abs(factor - 1) <= 0.001) factor = 1;
      if (factor !== 1) ctx.scale(factor, 1);
    }
    if (fill) this.withAlpha(this.state.fillAlpha, () => ctx.fillText(run.text, 0, 0));
    if (stroke) this.withAlpha(this.state.strokeAlpha, () => ctx.strokeText(run.text, 0, 0));
    ctx.restore();
  }

  private paintPath(op: Extract<DisplayOp, { type: "path" }>): void {
    const ctx = this.ctx;
    buildCanvasPath(ctx, op.segments);
    const fill = op.paint === "fill" || op.paint === "fillEvenOdd" || op.paint.startsWith("fillStroke");
    const stroke = op.paint === "stroke" || op.paint.startsWith("fillStroke");
    const evenOdd = op.paint === "fillEvenOdd" || op.paint === "fillStrokeEvenOdd";
    if (fill) {
      const before = ctx.fillStyle;
      if (op.fill) ctx.fillStyle = this.gradient(op.fill);
      this.withAlpha(this.state.fillAlpha, () => ctx.fill(evenOdd ? "evenodd" : "nonzero"));
      if (op.fill) ctx.fillStyle = before;
    }
    if (stroke) {
      const before = ctx.strokeStyle;
      if (op.stroke) ctx.strokeStyle = this.gradient(op.stroke);
      this.withAlpha(this.state.strokeAlpha, () => ctx.stroke());
      if (op.stroke) ctx.strokeStyle = before;
    }
  }

  private drawImage(image: PdfImage): void {
    let surface = this.images.get(image);
    if (!surface) {
      surface = this.createImageSurface(image);
      this.images.set(image, surface);
    }
    const ctx = this.ctx;
    const drawn = surface;
    this.withAlpha(this.state.fillAlpha, () => {
      ctx.save();
      ctx.transform(1, 0, 0, -1, 0, 1);
      ctx.drawImage(drawn, 0, 0, 1, 1);
      ctx.restore();
    });
  }

  apply(op: DisplayOp): void {
    const ctx = this.ctx;
    switch (op.type) {
      case "save":
        this.stack.push({ ...this.state });
        ctx.save();
        break;
      case "restore": {
        const saved = this.stack.pop();
        this.state = saved ?? initialState();
        // An unbalanced restore must not pop the page's own y-flip: it only resets the painter state.
        if (saved) ctx.restore();
        else ctx.globalCompositeOperation = "source-over";
        break;
      }
      case "transform":
        ctx.transform(...op.matrix);
        break;
      case "lineWidth":
        ctx.lineWidth = op.width;
        break;
      case "lineCap":
        ctx.lineCap = op.cap;
        break;
      case "lineJoin":
        ctx.lineJoin = op.join;
        break;
      case "miterLimit":
        ctx.miterLimit = op.limit;
        break;
      case "dash":
        ctx.setLineDash(op.pattern);
        ctx.lineDashOffset = op.phase;
        break;
      case "strokeAlpha":
        this.state.strokeAlpha = clamp01(op.alpha);
        break;
      case "fillAlpha":
        this.state.fillAlpha = clamp01(op.alpha);
        break;
      case "blendMode":
        this.state.blendMode = op.mode;
        ctx.globalCompositeOperation = BLEND_MODES[op.mode] ?? (op.mode as GlobalCompositeOperation);
        break;
      case "strokeColor":
        ctx.strokeStyle = applyColourRule(op.color, this.appearance?.vector);
        break;
      case "fillColor":
        ctx.fillStyle = applyColourRule(op.color, this.appearance?.vector);
        break;
      case "path":
        this.paintPath(op);
        break;
      case "clip":
        buildCanvasPath(ctx, op.segments);
        ctx.clip(op.rule === "evenodd" ? "evenodd" : "nonzero");
        break;
      case "shading": {
        const g = this.gradient(op.shading);
        const before = ctx.fillStyle;
        ctx.fillStyle = g;
        this.withAlpha(this.state.fillAlpha, () => ctx.fillRect(0, 0, this.list.width, this.list.height));
        ctx.fillStyle = before;
        break;
      }
      case "image":
        this.drawImage(op.image);
        break;
      case "text":
        this.drawText(op.run);
        break;
    }
  }
}

export class DisplayListCanvasRenderer {
  readonly id = "canvas-2d";
  readonly platform = "canvas-2d";
  private readonly registered = new Set<string>();
  private readonly images = new WeakMap<PdfImage, ImageSurface>();

  constructor(private readonly options: DisplayListCanvasOptions = {}) {}

  async registerDisplayListFonts(list: PageDisplayList): Promise<void> {
    const sources = unregisteredFonts(list, this.registered);
    if (sources.length === 0) return;
    try {
      await (this.options.registerFonts ?? registerFontFaces)(sources);
    } catch {
      // Font loading never fails a page.
    }
  }

  async renderPage(
    target: { document: PdfFixedDocument },
    ctx: Context2D,
    options: { pageIndex: number; scale?: number; visualAppearance?: FixedPageVisualAppearance | null },
  ): Promise<DisplayListRenderResult> {
    const scale = options.scale ?? 1;
    const list = await target.document.getPageDisplayList(options.pageIndex);
    const width = Math.ceil(list.width * scale);
    const height = Math.ceil(list.height * scale);
    const canvas = ctx.canvas;
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    await this.registerDisplayListFonts(list);
    const appearance = options.visualAppearance ?? undefined;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    if (this.options.clear !== false) ctx.clearRect(0, 0, width, height);
    const background = appearance?.background ?? this.options.background;
    if (background) {
      ctx.fillStyle = background;
      ctx.fillRect(0, 0, width, height);
    }
    ctx.save();
    ctx.setTransform(scale, 0, 0, -scale, 0, list.height * scale);
    const replay = new Replay(
      ctx,
      list,
      appearance,
      this.images,
      this.options.createImageSurface ?? createImageDataSurface,
    );
    // Per-glyph placements that continue one another become one draw per line (stretched to the line's width).
    for (const op of mergeTextOps(list.ops)) replay.apply(op);
    ctx.restore();
    return { pageIndex: options.pageIndex, width, height, ops: list.ops.length };
  }
}

export interface FixedPageRenderOptions {
  scale?: number;
  devicePixelRatio?: number;
  rotation?: number;
  intent?: "display";
  textLayer?: boolean;
  visualAppearance?: FixedPageVisualAppearance | null;
}

export interface FixedPageRenderResult {
  pageIndex: number;
  cssWidth: number;
  cssHeight: number;
  pixelWidth: number;
  pixelHeight: number;
  scale: number;
  devicePixelRatio: number;
  [key: string]: unknown;
}

/** What draws a whole fixed page on a canvas (the canvas and the WebGPU PDF renderers). */
export interface FixedPageRenderer {
  id?: string;
  renderPage(
    document: unknown,
    canvas: HTMLCanvasElement,
    pageIndex: number,
    options: FixedPageRenderOptions,
  ): Promise<FixedPageRenderResult>;
  prewarmPage?(document: unknown, pageIndex: number, options: FixedPageRenderOptions): Promise<unknown>;
  destroy?(): void;
}

export class BrowserFixedPdfCanvasRenderer implements FixedPageRenderer {
  readonly id = "browser-fixed-pdf-canvas";
  readonly platform = "browser";
  readonly renderer: Pick<DisplayListCanvasRenderer, "renderPage">;

  constructor(options: DisplayListCanvasOptions & { renderer?: Pick<DisplayListCanvasRenderer, "renderPage"> } = {}) {
    this.renderer = options.renderer ?? new DisplayListCanvasRenderer(options);
  }

  async renderPage(
    document: unknown,
    canvas: HTMLCanvasElement,
    pageIndex: number,
    options: FixedPageRenderOptions = {},
  ): Promise<FixedPageRenderResult & { ops: number }> {
    if (!isPdfFixedDocument(document)) {
      throw new UnsupportedFormatError("BrowserFixedPdfCanvasRenderer requires a PDF fixed document");
    }
    const page = await document.getPage(pageIndex);
    const viewport = createFixedPageViewport(page, {
      scale: options.scale,
      devicePixelRatio: options.devicePixelRatio,
      rotation: options.rotation,
    });
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new UnsupportedFormatError("BrowserFixedPdfCanvasRenderer requires a 2D canvas context");
    const result = await this.renderer.renderPage({ document }, ctx, {
      pageIndex,
      scale: viewport.scale * viewport.devicePixelRatio,
      visualAppearance: options.visualAppearance,
    });
    canvas.style.width = `${viewport.cssWidth}px`;
    canvas.style.height = `${viewport.cssHeight}px`;
    return {
      pageIndex,
      cssWidth: viewport.cssWidth,
      cssHeight: viewport.cssHeight,
      pixelWidth: canvas.width,
      pixelHeight: canvas.height,
      scale: viewport.scale,
      devicePixelRatio: viewport.devicePixelRatio,
      ops: result.ops,
    };
  }
}

export const createBrowserFixedPdfCanvasRenderer = (
  options: DisplayListCanvasOptions & { renderer?: Pick<DisplayListCanvasRenderer, "renderPage"> } = {},
) => new BrowserFixedPdfCanvasRenderer(options);
