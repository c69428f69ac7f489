// Building a page for the GPU: the display list is replayed once per page and scale into batched draw commands
// (solid triangles, textured image quads, glyph quads from the shared atlas) in clip space, with scissor bounds for
// rectangular clips and clip regions for the others. What cannot be drawn exactly enough is counted by reason.
import { copyMatrix, identityMatrix, multiplyMatrix, type AffineMatrix } from "../core/affine";
import type { Rgb } from "../parsers/pdf-color";
import type { DisplayOp, DisplayTextRun, PageDisplayList, PathSegment } from "../parsers/pdf-display";
import type { PdfImage } from "../parsers/pdf-images";
import { runFont } from "./display-list-canvas";
import {
  boundsOf,
  flattenPath,
  intersectBounds,
  strokeTriangles,
  strokeWidth,
  triangulate,
  type Bounds,
  type GlyphAtlas,
  type Point,
} from "./webgpu-geometry";

export const MAX_NESTED_CLIPS = 255;

export class WebGpuUnsupportedError extends Error {
  readonly unsupportedOps: number;
  readonly unsupportedReasons: string[];

  constructor(count: number, reasons: string[]) {
    super(`WebGPU PDF renderer does not support ${count} drawing op(s) on this page: ${reasons.join(", ")}`);
    this.name = "WebGpuUnsupportedError";
    this.unsupportedOps = count;
    this.unsupportedReasons = reasons;
  }
}

export interface TextureSource {
  source: unknown;
  width: number;
  height: number;
  cacheScope: "page" | "renderer" | "render";
  version: number;
  copyWidth?: number;
  copyHeight?: number;
}

export interface ClipEntry {
  id: number;
  segments: PathSegment[];
  transform: AffineMatrix;
  rule: string;
  rect?: Bounds;
  bounds?: Bounds;
}

export interface ClipRegion {
  key: string;
  /** One triangle list per clip path, clip-space x, y pairs. */
  paths: Float32Array[];
}

export interface DrawCommand {
  kind: "solid" | "texture";
  vertices: number[];
  texture?: TextureSource;
  scissor?: Bounds;
  clip?: ClipRegion;
}

export interface BuiltPageData {
  pageIndex: number;
  width: number;
  height: number;
  ops: number;
  commands: (Omit<DrawCommand, "vertices"> & { vertices: Float32Array; vertexCount: number })[];
  glyphs: number;
  paths: number;
  images: number;
  unsupportedOps: number;
  unsupportedReasons: string[];
  atlas: GlyphAtlas;
  /** Page-scoped textures (the page's images), released with the page. */
  textures: TextureSource[];
  timings: {
    replayMs: number;
    textMs: number;
    pathMs: number;
    imageMs: number;
    unsupportedMs: number;
    finishMs: number;
  };
}

interface ReplayState {
  transform: AffineMatrix;
  lineWidth: number;
  lineCap: string;
  lineJoin: string;
  miterLimit: number;
  dash: number[];
  dashPhase: number;
  strokeAlpha: number;
  fillAlpha: number;
  blendMode: string;
  strokeColor: Rgb;
  fillColor: Rgb;
  clipRect?: Bounds;
  clipPaths: ClipEntry[];
}

const clamp01 = (v: number) => (v < 0 ? 0 : v > 1 ? 1 : Number.isFinite(v) ? v : 0);
const initialState = (): ReplayState => ({
  transform: identityMatrix(),
  lineWidth: 1,
  lineCap: "butt",
  lineJoin: "miter",
  miterLimit: 10,
  dash: [],
  dashPhase: 0,
  strokeAlpha: 1,
  fillAlpha: 1,
  blendMode: "normal",
  strokeColor: [0, 0, 0],
  fillColor: [0, 0, 0],
  clipPaths: [],
});
const copyState = (s: ReplayState): ReplayState => ({
  ...s,
  transform: copyMatrix(s.transform),
  dash: [...s.dash],
  strokeColor: [...s.strokeColor] as Rgb,
  fillColor: [...s.fillColor] as Rgb,
  clipRect: s.clipRect ? { ...s.clipRect } : undefined,
  clipPaths: [...s.clipPaths],
});

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());
const sameBounds = (a?: Bounds, b?: Bounds) =>
  a === b || (!!a && !!b && a.minX === b.minX && a.minY === b.minY && a.maxX === b.maxX && a.maxY === b.maxY);

/** Reasons sorted by count (descending) then text; a reason seen more than once carries " x" and its count. */
export function formatReasons(counts: Map<string, number>): string[] {
  return [...counts]
    .sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
    .map(([reason, n]) => (n > 1 ? `${reason} x${n}` : reason));
}

function singleRect(segments: readonly PathSegment[], transform: AffineMatrix): Bounds | undefined {
  if (segments.length !== 1 || segments[0]!.type !== "rect") return undefined;
  // Only an axis-aligned transform keeps a rectangle a rectangle.
  if (Math.abs(transform[1]) > 1e-9 || Math.abs(transform[2]) > 1e-9) return undefined;
  return boundsOf(flattenPath(segments, transform));
}

export class PageBuilder {
  private state = initialState();
  private readonly stack: ReplayState[] = [];
  private readonly commands: DrawCommand[] = [];
  private readonly reasons = new Map<string, number>();
  private readonly clipRegions = new Map<string, ClipRegion>();
  private readonly clipTriangles = new Map<number, Float32Array>();
  private readonly images = new Map<PdfImage, TextureSource>();
  private unsupported = 0;
  private clipCounter = 0;
  private glyphCount = 0;
  private pathCount = 0;
  private imageCount = 0;
  private readonly timings = { replayMs: 0, textMs: 0, pathMs: 0, imageMs: 0, unsupportedMs: 0, finishMs: 0 };

  constructor(
    private readonly list: PageDisplayList,
    private readonly atlas: GlyphAtlas,
    private readonly options: { scale: number; textOversample: number; atlasTexture: TextureSource },
  ) {}

  private note(reason: string): void {
    this.unsupported++;
    this.reasons.set(reason, (this.reasons.get(reason) ?? 0) + 1);
  }

  private clipX = (x: number) => (x / this.list.width) * 2 - 1;
  private clipY = (y: number) => (y / this.list.height) * 2 - 1;

  private clipRegion(): ClipRegion | undefined {
    const paths = this.state.clipPaths.filter((c) => !c.rect);
    if (paths.length === 0) return undefined;
    if (paths.length > MAX_NESTED_CLIPS) {
      this.note(`clip: more than ${MAX_NESTED_CLIPS} nested non-rectangular clips`);
      return undefined;
    }
    const key = paths.map((c) => c.id).join(":");
    let region = this.clipRegions.get(key);
    if (!region) {
      region = { key, paths: paths.map((c) => this.clipPathTriangles(c)) };
      this.clipRegions.set(key, region);
    }
    return region;
  }

  private clipPathTriangles(clip: ClipEntry): Float32Array {
    let hit = this.clipTriangles.get(clip.id);
    if (!hit) {
      const out: number[] = [];
      for (const line of flattenPath(clip.segments, clip.transform)) {
        for (const tri of triangulate(line.points)) for (const [x, y] of tri) out.push(this.clipX(x), this.clipY(y));
      }
      hit = new Float32Array(out);
      this.clipTriangles.set(clip.id, hit);
    }
    return hit;
  }

  private push(kind: "solid" | "texture", vertices: number[], texture?: TextureSource): void {
    if (vertices.length === 0) return;
    const scissor = this.state.clipRect ? { ...this.state.clipRect } : undefined;
    const clip = this.clipRegion();
    const last = this.commands[this.commands.length - 1];
    if (
      last &&
      last.kind === kind &&
      sameBounds(last.scissor, scissor) &&
      last.clip?.key === clip?.key &&
      (kind === "solid" || last.texture === texture)
    ) {
      for (const v of vertices) last.vertices.push(v);
      return;
    }
    this.commands.push({ kind, vertices, texture, scissor, clip });
  }

  private solidTriangles(triangles: Point[][], color: Rgb, alpha: number, out: number[]): void {
    for (const tri of triangles) {
      for (const [x, y] of tri) out.push(this.clipX(x), this.clipY(y), color[0], color[1], color[2], clamp01(alpha));
    }
  }

  private path(op: Extract<DisplayOp, { type: "path" }>): void {
    const s = this.state;
    if (s.blendMode !== "normal") return this.note(`path blendMode:${s.blendMode}`);
    const fill = op.paint === "fill" || op.paint === "fillEvenOdd" || op.paint.startsWith("fillStroke");
    const stroke = op.paint === "stroke" || op.paint.startsWith("fillStroke");
    const patterns = [fill && op.fill ? "fill" : "", stroke && op.stroke ? "stroke" : ""].filter(Boolean);
    if (patterns.length > 0) return this.note(`path pattern:${patterns.join("+")}`);
    if (!fill && !stroke) return;
    const lines = flattenPath(op.segments, s.transform);
    const vertices: number[] = [];
    if (fill)
      for (const line of lines) this.solidTriangles(triangulate(line.points), s.fillColor, s.fillAlpha, vertices);
    if (stroke) {
      const width = strokeWidth(s.lineWidth, s.transform);
      for (const line of lines)
        this.solidTriangles(strokeTriangles(line, width), s.strokeColor, s.strokeAlpha, vertices);
    }
    if (vertices.length === 0) return;
    this.pathCount++;
    this.push("solid", vertices);
  }

  private image(image: PdfImage): void {
    const s = this.state;
    if (s.blendMode !== "normal") return this.note(`image blendMode:${s.blendMode}`);
    let texture = this.images.get(image);
    if (!texture) {
      texture = { source: image, width: image.width, height: image.height, cacheScope: "page", version: 1 };
      this.images.set(image, texture);
    }
    const m = s.transform;
    const corner = (x: number, y: number) => [
      this.clipX(m[0] * x + m[2] * y + m[4]),
      this.clipY(m[1] * x + m[3] * y + m[5]),
    ];
    const a = clamp01(s.fillAlpha);
    const v = [
      [...corner(0, 1), 0, 0],
      [...corner(1, 1), 1, 0],
      [...corner(1, 0), 1, 1],
      [...corner(0, 0), 0, 1],
    ].map((p) => [...p, 1, 1, 1, a]);
    this.imageCount++;
    this.push("texture", [...v[0]!, ...v[1]!, ...v[2]!, ...v[0]!, ...v[2]!, ...v[3]!], texture);
  }

  private text(run: DisplayTextRun): void {
    const s = this.state;
    const mode = run.renderingMode ?? "fill";
    const fills = mode === "fill" || mode === "fillStroke" || mode === "fillClip" || mode === "fillStrokeClip";
    const strokes = mode === "stroke" || mode === "fillStroke" || mode === "strokeClip" || mode === "fillStrokeClip";
    if (s.blendMode !== "normal" || (!fills && !strokes)) return;
    if (strokes) return this.note(`text stroke:${mode}`);
    const scale = this.options.scale * this.options.textOversample;
    const size = Math.max(1, run.fontSize * scale);
    const font = runFont(run, size);
    const chars = [...run.text];
    const glyphs = chars.map((c) => this.atlas.glyph(font, c, size));
    const total = glyphs.reduce((sum, g) => sum + g.advance / scale, 0);
    let factor = 1;
    if (run.width > 0 && total > 0 && Math.abs(run.width / total - 1) > 0.001) factor = run.width / total;
    const color = run.fillColor ?? s.fillColor;
    const alpha = clamp01(s.fillAlpha);
    const m = s.transform;
    const at = (x: number, y: number) => [
      this.clipX(m[0] * x + m[2] * y + m[4]),
      this.clipY(m[1] * x + m[3] * y + m[5]),
    ];
    const vertices: number[] = [];
    let pen = 0;
    for (const g of glyphs) {
      if (g.visible && g.uv) {
        const x0 = run.x + pen + (g.left / scale) * factor;
        const x1 = run.x + pen + (g.right / scale) * factor;
        const y0 = run.y - g.descent / scale;
        const y1 = run.y + g.ascent / scale;
        const corners = [at(x0, y0), at(x1, y0), at(x1, y1), at(x0, y1)];
        const vert = (i: number) => [...corners[i]!, ...g.uv![i]!, color[0], color[1], color[2], alpha];
        vertices.push(...vert(0), ...vert(1), ...vert(2), ...vert(0), ...vert(2), ...vert(3));
        this.glyphCount++;
      }
      pen += (g.advance / scale) * factor;
    }
    this.push("texture", vertices, this.options.atlasTexture);
  }

  private clip(op: Extract<DisplayOp, { type: "clip" }>): void {
    const s = this.state;
    const rect = singleRect(op.segments, s.transform);
    const bounds = rect ?? boundsOf(flattenPath(op.segments, s.transform));
    const entry: ClipEntry = {
      id: ++this.clipCounter,
      segments: op.segments,
      transform: copyMatrix(s.transform),
      rule: op.rule,
      rect,
      bounds,
    };
    s.clipPaths = [...s.clipPaths, entry];
    if (bounds) s.clipRect = intersectBounds(s.clipRect, bounds);
  }

  apply(op: DisplayOp): void {
    const s = this.state;
    const timed = (key: keyof PageBuilder["timings"], run: () => void) => {
      const start = now();
      run();
      this.timings[key] += now() - start;
    };
    switch (op.type) {
      case "save":
        this.stack.push(copyState(s));
        break;
      case "restore":
        this.state = this.stack.pop() ?? initialState();
        break;
      case "transform":
        s.transform = multiplyMatrix(s.transform, op.matrix);
        break;
      case "lineWidth":
        s.lineWidth = op.width;
        break;
      case "lineCap":
        s.lineCap = op.cap;
        break;
      case "lineJoin":
        s.lineJoin = op.join;
        break;
      case "miterLimit":
        s.miterLimit = op.limit;
        break;
      case "dash":
        s.dash = [...op.pattern];
        s.dashPhase = op.phase;
        break;
      case "strokeAlpha":
        s.strokeAlpha = clamp01(op.alpha);
        break;
      case "fillAlpha":
        s.fillAlpha = clamp01(op.alpha);
        break;
      case "blendMode":
        s.blendMode = op.mode;
        break;
      case "strokeColor":
        s.strokeColor = [...op.color] as Rgb;
        break;
      case "fillColor":
        s.fillColor = [...op.color] as Rgb;
        break;
      case "clip":
        this.clip(op);
        break;
      case "path":
        timed("pathMs", () => this.path(op));
        break;
      case "image":
        timed("imageMs", () => this.image(op.image));
        break;
      case "text":
        timed("textMs", () => this.text(op.run));
        break;
      case "shading":
        timed("unsupportedMs", () => this.note("shading"));
        break;
      default:
        timed("unsupportedMs", () => this.note(`${(op as { type: string }).type}: unknown operation`));
    }
  }

  build(): BuiltPageData {
    const start = now();
    for (const op of this.list.ops) this.apply(op);
    this.timings.replayMs = now() - start;
    const finish = now();
    const commands = this.commands.map((c) => ({
      ...c,
      vertices: new Float32Array(c.vertices),
      vertexCount: c.vertices.length / (c.kind === "solid" ? 6 : 8),
    }));
    this.timings.finishMs = now() - finish;
    return {
      pageIndex: this.list.pageIndex,
      width: this.list.width,
      height: this.list.height,
      ops: this.list.ops.length,
      commands,
      glyphs: this.glyphCount,
      paths: this.pathCount,
      images: this.imageCount,
      unsupportedOps: this.unsupported,
      unsupportedReasons: formatReasons(this.reasons),
      atlas: this.atlas,
      textures: [...this.images.values()],
      timings: { ...this.timings },
    };
  }
}
