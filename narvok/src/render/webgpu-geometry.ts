// Geometry for the GPU display-list renderer: path segments flattened into polylines in page space, fills cut into
// triangles by ear clipping, strokes as one quad per segment, and the glyph atlas the text quads sample from.
import { applyMatrix, type AffineMatrix } from "../core/affine";
import type { PathSegment } from "../parsers/pdf-display";

export type Point = [number, number];
export interface Polyline {
  points: Point[];
  closed: boolean;
}

const CURVE_STEPS = 12;
const EPSILON = 1e-6;
const near = (a: Point, b: Point) => Math.hypot(a[0] - b[0], a[1] - b[1]) <= EPSILON;

export function flattenPath(segments: readonly PathSegment[], transform: AffineMatrix): Polyline[] {
  const out: Polyline[] = [];
  let current: Polyline | null = null;
  const map = (x: number, y: number): Point => {
    const p = applyMatrix(x, y, transform);
    return [p.x, p.y];
  };
  const end = () => {
    if (current && current.points.length >= 2) out.push(current);
    current = null;
  };
  let raw: Point = [0, 0];
  for (const s of segments) {
    if (s.type === "moveTo") {
      end();
      raw = [s.x, s.y];
      current = { points: [map(s.x, s.y)], closed: false };
    } else if (s.type === "lineTo") {
      if (!current) current = { points: [map(raw[0], raw[1])], closed: false };
      raw = [s.x, s.y];
      current.points.push(map(s.x, s.y));
    } else if (s.type === "curveTo") {
      if (!current) current = { points: [map(raw[0], raw[1])], closed: false };
      const [x0, y0] = raw;
      for (let i = 1; i <= CURVE_STEPS; i++) {
        const t = i / CURVE_STEPS;
        const u = 1 - t;
        const x = u * u * u * x0 + 3 * u * u * t * s.x1 + 3 * u * t * t * s.x2 + t * t * t * s.x3;
        const y = u * u * u * y0 + 3 * u * u * t * s.y1 + 3 * u * t * t * s.y2 + t * t * t * s.y3;
        current.points.push(map(x, y));
      }
      raw = [s.x3, s.y3];
    } else if (s.type === "closePath") {
      const line = current as Polyline | null;
      if (line) {
        const first = line.points[0]!;
        const last = line.points[line.points.length - 1]!;
        if (!near(first, last)) line.points.push([first[0], first[1]]);
        line.closed = true;
      }
      end();
    } else if (s.type === "rect") {
      end();
      const { x, y, width: w, height: h } = s;
      out.push({ points: [map(x, y), map(x + w, y), map(x + w, y + h), map(x, y + h)], closed: true });
      raw = [x, y];
    }
  }
  end();
  return out;
}

const cross = (o: Point, a: Point, b: Point) => (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);

function inTriangle(p: Point, a: Point, b: Point, c: Point): boolean {
  const d = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
  if (Math.abs(d) < 1e-12) return false;
  const l1 = ((b[1] - c[1]) * (p[0] - c[0]) + (c[0] - b[0]) * (p[1] - c[1])) / d;
  const l2 = ((c[1] - a[1]) * (p[0] - c[0]) + (a[0] - c[0]) * (p[1] - c[1])) / d;
  const l3 = 1 - l1 - l2;
  return l1 >= 0 && l2 >= 0 && l3 >= 0;
}

/** Ear clipping of one polyline; holes are not told apart (each polyline is filled on its own). */
export function triangulate(input: readonly Point[]): Point[][] {
  const points: Point[] = [];
  for (const p of input) if (points.length === 0 || !near(points[points.length - 1]!, p)) points.push(p);
  if (points.length > 1 && near(points[0]!, points[points.length - 1]!)) points.pop();
  if (points.length < 3) return [];
  if (points.length === 3) return [[points[0]!, points[1]!, points[2]!]];
  let area = 0;
  for (let i = 0; i < points.length; i++) {
    const a = points[i]!;
    const b = points[(i + 1) % points.length]!;
    area += a[0] * b[1] - b[0] * a[1];
  }
  const winding = area >= 0 ? 1 : -1;
  const remaining = [...points];
  const triangles: Point[][] = [];
  const limit = points.length * points.length;
  for (let round = 0; remaining.length > 3 && round < limit; round++) {
    let cut = -1;
    for (let i = 0; i < remaining.length; i++) {
      const a = remaining[(i - 1 + remaining.length) % remaining.length]!;
      const b = remaining[i]!;
      const c = remaining[(i + 1) % remaining.length]!;
      if (cross(a, b, c) * winding <= 0) continue;
      if (remaining.some((p) => p !== a && p !== b && p !== c && inTriangle(p, a, b, c))) continue;
      cut = i;
      triangles.push([a, b, c]);
      break;
    }
    if (cut < 0) break;
    remaining.splice(cut, 1);
  }
  if (remaining.length === 3) triangles.push([remaining[0]!, remaining[1]!, remaining[2]!]);
  return triangles;
}

/** The stroke width in page space: the line width times the mean scale of the transform. */
export function strokeWidth(lineWidth: number, m: AffineMatrix): number {
  const mean = (Math.hypot(m[0], m[1]) + Math.hypot(m[2], m[3])) / 2;
  return Math.max(0.01, lineWidth * (Number.isFinite(mean) && mean > 0 ? mean : 1));
}

/** One rectangle (two triangles) per segment of non-zero length; no joins, caps or dashes. */
export function strokeTriangles(line: Polyline, width: number): Point[][] {
  const pts = line.points;
  const out: Point[][] = [];
  const count = line.closed ? pts.length : pts.length - 1;
  for (let i = 0; i < count; i++) {
    const a = pts[i]!;
    const b = pts[(i + 1) % pts.length]!;
    const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
    if (len === 0) continue;
    const nx = (-(b[1] - a[1]) / len) * (width / 2);
    const ny = ((b[0] - a[0]) / len) * (width / 2);
    const p1: Point = [a[0] + nx, a[1] + ny];
    const p2: Point = [b[0] + nx, b[1] + ny];
    const p3: Point = [b[0] - nx, b[1] - ny];
    const p4: Point = [a[0] - nx, a[1] - ny];
    out.push([p1, p2, p3], [p1, p3, p4]);
  }
  return out;
}

export interface Bounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export function boundsOf(lines: readonly Polyline[]): Bounds | undefined {
  let b: Bounds | undefined;
  for (const line of lines) {
    for (const [x, y] of line.points) {
      if (!b) b = { minX: x, minY: y, maxX: x, maxY: y };
      else {
        b.minX = Math.min(b.minX, x);
        b.minY = Math.min(b.minY, y);
        b.maxX = Math.max(b.maxX, x);
        b.maxY = Math.max(b.maxY, y);
      }
    }
  }
  return b;
}

export function intersectBounds(a: Bounds | undefined, b: Bounds): Bounds {
  if (!a) return { ...b };
  return {
    minX: Math.max(a.minX, b.minX),
    minY: Math.max(a.minY, b.minY),
    maxX: Math.min(a.maxX, b.maxX),
    maxY: Math.min(a.maxY, b.maxY),
  };
}

// ---- Glyph atlas -------------------------------------------------------------------------------------------

export interface AtlasGlyph {
  visible: boolean;
  advance: number;
  left: number;
  right: number;
  ascent: number;
  descent: number;
  /** Texture coordinates, bottom-left first. */
  uv: [Point, Point, Point, Point] | null;
}

type AtlasContext = Pick<CanvasRenderingContext2D, "measureText" | "fillText" | "clearRect"> & {
  font: string;
  fillStyle: string | CanvasGradient | CanvasPattern;
  textBaseline: CanvasTextBaseline;
};

export function createAtlasCanvas(size: number): { canvas: unknown; context: AtlasContext | null } {
  if (typeof OffscreenCanvas !== "undefined") {
    const canvas = new OffscreenCanvas(size, size);
    return { canvas, context: canvas.getContext("2d") as AtlasContext | null };
  }
  if (typeof document !== "undefined") {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = size;
    return { canvas, context: canvas.getContext("2d") as AtlasContext | null };
  }
  return { canvas: null, context: null };
}

/** White glyphs packed row by row on a square canvas; never cleared, so glyphs accumulate for its owner's life. */
export class GlyphAtlas {
  readonly size: number;
  readonly canvas: unknown;
  readonly cacheScope = "renderer" as const;
  version = 0;
  usedWidth = 0;
  usedHeight = 0;
  private x = 1;
  private y = 1;
  private rowHeight = 0;
  private readonly glyphs = new Map<string, AtlasGlyph>();
  private readonly context: AtlasContext | null;

  constructor(
    size = 2048,
    create: (size: number) => { canvas: unknown; context: AtlasContext | null } = createAtlasCanvas,
  ) {
    this.size = size;
    const made = create(size);
    this.canvas = made.canvas;
    this.context = made.context;
    if (this.context) {
      this.context.fillStyle = "#ffffff";
      this.context.textBaseline = "alphabetic";
    }
  }

  glyph(font: string, char: string, fontPixels: number): AtlasGlyph {
    const key = `${font}\u0000${char}`;
    let hit = this.glyphs.get(key);
    if (!hit) {
      hit = this.add(font, char, fontPixels);
      this.glyphs.set(key, hit);
    }
    return hit;
  }

  private add(font: string, char: string, fontPixels: number): AtlasGlyph {
    const ctx = this.context;
    if (!ctx) return { visible: false, advance: 0, left: 0, right: 0, ascent: 0, descent: 0, uv: null };
    ctx.font = font;
    const m = ctx.measureText(char);
    const advance = Math.max(0, m.width || 0);
    const ascent = Math.max(1, m.actualBoundingBoxAscent ?? 0.8 * fontPixels);
    const descent = Math.max(0, m.actualBoundingBoxDescent ?? 0.2 * fontPixels);
    const left = Math.max(0, m.actualBoundingBoxLeft ?? 0);
    const right = Math.max(advance, m.actualBoundingBoxRight ?? advance);
    const invisible = { visible: false, advance, left, right, ascent, descent, uv: null };
    const boxW = Math.ceil(left + right);
    const boxH = Math.ceil(ascent + descent);
    if (boxW <= 0 || boxH <= 0 || /^\s+$/u.test(char)) return invisible;
    const w = boxW + 4;
    const h = boxH + 4;
    if (this.x + w >= this.size) {
      this.x = 1;
      this.y += this.rowHeight + 1;
      this.rowHeight = 0;
    }
    if (this.y + h >= this.size) return invisible;
    const { x, y } = this;
    ctx.fillText(char, x + 2 + left, y + 2 + ascent);
    const s = this.size;
    const uv: [Point, Point, Point, Point] = [
      [x / s, (y + h) / s],
      [(x + w) / s, (y + h) / s],
      [(x + w) / s, y / s],
      [x / s, y / s],
    ];
    this.x += w + 1;
    this.rowHeight = Math.max(this.rowHeight, h);
    this.usedWidth = Math.max(this.usedWidth, x + w);
    this.usedHeight = Math.max(this.usedHeight, y + h);
    this.version++;
    return { visible: true, advance, left: -left - 2, right: right + 2, ascent: ascent + 2, descent: descent + 2, uv };
  }
}
