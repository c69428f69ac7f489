// The records a page's content becomes: display-list operations for the painters and text runs for search and
// selection, with the merges that join separately placed pieces of one line.
import type { AffineMatrix } from "./affine";
import type { Rgb, Shading } from "../parsers/pdf-color";
import type { FontSource } from "../parsers/pdf-fonts";
import type { PdfImage } from "../parsers/pdf-images";

export type PathSegment =
  | { type: "moveTo"; x: number; y: number }
  | { type: "lineTo"; x: number; y: number }
  | { type: "curveTo"; x1: number; y1: number; x2: number; y2: number; x3: number; y3: number }
  | { type: "closePath" }
  | { type: "rect"; x: number; y: number; width: number; height: number };

export type PathPaint = "fill" | "fillEvenOdd" | "stroke" | "fillStroke" | "fillStrokeEvenOdd" | "none";

export type TextRenderingMode =
  | "fill"
  | "stroke"
  | "fillStroke"
  | "invisible"
  | "fillClip"
  | "strokeClip"
  | "fillStrokeClip"
  | "clip";

export const RENDERING_MODES: TextRenderingMode[] = [
  "fill",
  "stroke",
  "fillStroke",
  "invisible",
  "fillClip",
  "strokeClip",
  "fillStrokeClip",
  "clip",
];

/** What every run of text carries: its text, origin, sizes and font. */
export interface TextRunBase {
  text: string;
  x: number;
  y: number;
  fontSize: number;
  width: number;
  fontName: string;
  fontFamily: string;
  fontWeight: string;
  fontStyle: string;
  fontSource?: FontSource;
}

/** A run of the display list: (x, y) is the baseline origin in the current transform, and `width` the advance
 * the text must fill in that transform's units. */
export interface DisplayTextRun extends TextRunBase {
  renderingMode: TextRenderingMode;
  fillColor: Rgb;
  strokeColor: Rgb;
}

export type DisplayOp =
  | { type: "save" }
  | { type: "restore" }
  | { type: "transform"; matrix: AffineMatrix }
  | { type: "lineWidth"; width: number }
  | { type: "lineCap"; cap: "butt" | "round" | "square" }
  | { type: "lineJoin"; join: "miter" | "round" | "bevel" }
  | { type: "miterLimit"; limit: number }
  | { type: "dash"; pattern: number[]; phase: number }
  | { type: "strokeColor"; color: Rgb }
  | { type: "fillColor"; color: Rgb }
  | { type: "strokeAlpha"; alpha: number }
  | { type: "fillAlpha"; alpha: number }
  | { type: "blendMode"; mode: string }
  | { type: "path"; segments: PathSegment[]; paint: PathPaint; fill?: Shading; stroke?: Shading }
  | { type: "clip"; segments: PathSegment[]; rule: "nonzero" | "evenodd" }
  | { type: "image"; image: PdfImage }
  | { type: "shading"; shading: Shading }
  | { type: "text"; run: DisplayTextRun };

export interface PageDisplayList {
  pageIndex: number;
  width: number;
  height: number;
  ops: DisplayOp[];
}

/** A run of page text: top-left origin, y at the baseline, sizes as displayed. */
export type PdfTextRun = TextRunBase;

export interface PdfPageText {
  pageIndex: number;
  width: number;
  height: number;
  runs: PdfTextRun[];
  text: string;
}

const sameColor = (a: Rgb, b: Rgb) => a[0] === b[0] && a[1] === b[1] && a[2] === b[2];

function sameStyle(a: DisplayTextRun, b: DisplayTextRun): boolean {
  return (
    a.fontSize === b.fontSize &&
    a.fontName === b.fontName &&
    a.fontFamily === b.fontFamily &&
    a.fontWeight === b.fontWeight &&
    a.fontStyle === b.fontStyle &&
    a.renderingMode === b.renderingMode &&
    sameColor(a.fillColor, b.fillColor) &&
    sameColor(a.strokeColor, b.strokeColor) &&
    a.renderingMode !== "invisible" &&
    a.renderingMode !== "clip"
  );
}

const tolerance = (fontSize: number) => Math.max(0.5, fontSize * 0.1);

/** The inverse of an affine matrix, or undefined when it has none. */
export function invertMatrix(m: AffineMatrix): AffineMatrix | undefined {
  const [a, b, c, d, e, f] = m;
  const det = a * d - b * c;
  if (Math.abs(det) < 1e-12) return undefined;
  return [d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det];
}

/** A save, transform, text at (0, 0), restore group starting at `i`. */
function groupAt(ops: DisplayOp[], i: number): { matrix: AffineMatrix; run: DisplayTextRun } | undefined {
  const [s, t, x, r] = [ops[i], ops[i + 1], ops[i + 2], ops[i + 3]];
  if (s?.type !== "save" || t?.type !== "transform" || x?.type !== "text" || r?.type !== "restore") return undefined;
  if (x.run.x !== 0 || x.run.y !== 0) return undefined;
  return { matrix: t.matrix, run: x.run };
}

const joined = (a: DisplayTextRun, b: DisplayTextRun, endX: number): DisplayTextRun => ({
  ...a,
  text: a.text + b.text,
  width: Math.max(a.width, endX),
});

/**
 * Joins consecutive text operations of one style that continue one another: plain runs whose next start lies at
 * the previous end, and transformed groups whose matrices share their linear part and whose next origin, taken
 * into the first group's frame, lies at the previous end.
 */
export function mergeTextOps(ops: DisplayOp[]): DisplayOp[] {
  const out: DisplayOp[] = [];
  let i = 0;
  while (i < ops.length) {
    const op = ops[i]!;
    if (op.type === "text") {
      let run = op.run;
      let j = i + 1;
      for (; j < ops.length; j++) {
        const next = ops[j]!;
        if (next.type !== "text" || !sameStyle(run, next.run)) break;
        const tol = tolerance(run.fontSize);
        const end = run.x + run.width;
        if (Math.abs(next.run.x - end) > tol || Math.abs(next.run.y - run.y) > tol) break;
        run = joined(run, next.run, next.run.x + next.run.width - run.x);
      }
      out.push(run === op.run ? op : { type: "text", run });
      i = j;
      continue;
    }
    const group = groupAt(ops, i);
    if (group) {
      const inverse = invertMatrix(group.matrix);
      let run = group.run;
      let j = i + 4;
      let last = group;
      while (inverse) {
        const next = groupAt(ops, j);
        if (!next || !sameStyle(run, next.run)) break;
        const m = group.matrix;
        const n = next.matrix;
        if ([0, 1, 2, 3].some((k) => Math.abs(m[k]! - n[k]!) > 1e-6)) break;
        // The next origin in the first group's frame, against the end of what is merged so far.
        const ox = inverse[0] * n[4] + inverse[2] * n[5] + inverse[4];
        const oy = inverse[1] * n[4] + inverse[3] * n[5] + inverse[5];
        const tol = tolerance(last.run.fontSize);
        if (Math.abs(oy) > tol || Math.abs(ox - run.width) > tol) break;
        run = joined(run, next.run, ox + next.run.width);
        last = next;
        j += 4;
      }
      if (j > i + 4) {
        out.push(
          { type: "save" },
          { type: "transform", matrix: group.matrix },
          { type: "text", run },
          { type: "restore" },
        );
        i = j;
        continue;
      }
    }
    out.push(op);
    i++;
  }
  return out;
}

/** Whether a page text run continues `prev` closely enough to be one run; and the space between them. */
export function continuesRun(prev: PdfTextRun, next: PdfTextRun): { join: boolean; space: boolean } {
  const no = { join: false, space: false };
  if (
    prev.fontName !== next.fontName ||
    prev.fontFamily !== next.fontFamily ||
    prev.fontWeight !== next.fontWeight ||
    prev.fontStyle !== next.fontStyle
  ) {
    return no;
  }
  const larger = Math.max(1, prev.fontSize, next.fontSize);
  if (Math.abs(prev.fontSize - next.fontSize) > larger * 0.02) return no;
  const size = larger;
  if (Math.abs(prev.y - next.y) > Math.max(0.5, size * 0.15)) return no;
  const gap = next.x - (prev.x + prev.width);
  if (gap < -Math.max(0.5, size * 0.1) || gap > Math.max(2, size * 0.35)) return no;
  // A gap of a fifth of an em between pieces is a word space the file drew by positioning alone.
  const space = gap > size * 0.2 && !/\s$/.test(prev.text) && !/^\s/.test(next.text);
  return { join: true, space };
}

/** Adds a run, merged into the last one when it continues it; returns the run that now holds its text. */
export function appendTextRun(runs: PdfTextRun[], run: PdfTextRun): PdfTextRun {
  const prev = runs[runs.length - 1];
  if (prev) {
    const { join, space } = continuesRun(prev, run);
    if (join) {
      prev.text += (space ? " " : "") + run.text;
      prev.width = Math.max(prev.width, run.x + run.width - prev.x);
      return prev;
    }
  }
  runs.push(run);
  return run;
}
