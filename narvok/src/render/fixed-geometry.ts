// Geometry of fixed pages: the viewport of one page at a scale and rotation, how one page or a spread of pages is
// fitted into the reader's viewport, where spread pages sit, how many columns a viewport holds and where the next
// and previous spreads start.
import type { AffineMatrix } from "../core/affine";
import { parseLength, type ReaderStyles } from "./styles";

export const DEFAULT_FIXED_MARGIN = 32;
export const DEFAULT_FIXED_GAP = 0;
export const DEFAULT_FIXED_MIN_COLUMN_WIDTH = 320;

export type FixedRotation = 0 | 90 | 180 | 270;

export interface FixedPage {
  index: number;
  /** Page units. */
  width: number;
  height: number;
  rotation?: number;
}

export interface FixedPageViewport {
  pageIndex: number;
  scale: number;
  devicePixelRatio: number;
  rotation: FixedRotation;
  cssWidth: number;
  cssHeight: number;
  pixelWidth: number;
  pixelHeight: number;
  pixelScaleX: number;
  pixelScaleY: number;
  /** Page units to CSS pixels. */
  transform: AffineMatrix;
}

export interface FixedPageFit {
  margin: number;
  availableInlineSize: number;
  availableBlockSize: number;
  targetInlineSize: number;
  scale: number;
  viewport: FixedPageViewport;
}

export interface FixedSpreadFit {
  margin: number;
  availableInlineSize: number;
  availableBlockSize: number;
  targetInlineSize: number;
  scale: number;
  /** Page units. */
  gap: number;
  spreadWidth: number;
  spreadHeight: number;
}

export interface ViewportSize {
  width: number;
  height: number;
}

export interface FixedFitOptions {
  styles?: ReaderStyles;
  devicePixelRatio?: number;
  minScale?: number;
  maxScale?: number;
  gap?: number | string;
  rotation?: number;
}

export interface FixedSpreadSlot {
  page: FixedPage;
  x: number;
  y: number;
  viewport: FixedPageViewport;
}

function positive(value: number, name: string): number {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) {
    throw new RangeError(`${name} must be a positive finite number`);
  }
  return value;
}

export function createFixedPageViewport(
  page: FixedPage,
  options: { scale?: number; devicePixelRatio?: number; rotation?: number } = {},
): FixedPageViewport {
  if (!Number.isInteger(page.index) || page.index < 0) throw new RangeError(`Invalid fixed page index ${page.index}`);
  const width = positive(page.width, "page.width");
  const height = positive(page.height, "page.height");
  const scale = positive(options.scale ?? 1, "scale");
  const ratio = positive(options.devicePixelRatio ?? 1, "devicePixelRatio");
  const rotation = options.rotation ?? page.rotation ?? 0;
  if (rotation !== 0 && rotation !== 90 && rotation !== 180 && rotation !== 270) {
    throw new RangeError(`Invalid fixed page rotation ${rotation}; expected 0, 90, 180, or 270`);
  }
  const turned = rotation === 90 || rotation === 270;
  const cssWidth = (turned ? height : width) * scale;
  const cssHeight = (turned ? width : height) * scale;
  const pixelWidth = Math.max(1, Math.round(cssWidth * ratio));
  const pixelHeight = Math.max(1, Math.round(cssHeight * ratio));
  const s = scale;
  const transform: AffineMatrix =
    rotation === 0
      ? [s, 0, 0, s, 0, 0]
      : rotation === 90
        ? [0, s, -s, 0, height * s, 0]
        : rotation === 180
          ? [-s, 0, 0, -s, width * s, height * s]
          : [0, -s, s, 0, 0, width * s];
  return {
    pageIndex: page.index,
    scale,
    devicePixelRatio: ratio,
    rotation,
    cssWidth,
    cssHeight,
    pixelWidth,
    pixelHeight,
    pixelScaleX: pixelWidth / cssWidth,
    pixelScaleY: pixelHeight / cssHeight,
    transform,
  };
}

function clampScale(scale: number, options: FixedFitOptions): number {
  const min = options.minScale ?? 0;
  const max = Math.max(min, options.maxScale ?? Infinity);
  const value = Number.isFinite(scale) && scale > 0 ? scale : 1;
  return Math.min(max, Math.max(min, value));
}

function available(viewport: ViewportSize, styles: ReaderStyles | undefined) {
  const margin = parseLength(styles?.margin, DEFAULT_FIXED_MARGIN);
  return {
    margin,
    inline: Math.max(1, viewport.width - 2 * margin),
    block: Math.max(1, viewport.height - 2 * margin),
  };
}

export function fitFixedPage(page: FixedPage, viewportSize: ViewportSize, options: FixedFitOptions = {}): FixedPageFit {
  const { margin, inline, block } = available(viewportSize, options.styles);
  const cap = parseLength(options.styles?.maxInlineSize ?? options.styles?.maxColumnWidth, inline);
  const scale = clampScale(
    Math.min(Math.max(1, Math.min(inline, cap)) / Math.max(1, page.width), block / Math.max(1, page.height)),
    options,
  );
  return {
    margin,
    availableInlineSize: inline,
    availableBlockSize: block,
    targetInlineSize: page.width * scale,
    scale,
    viewport: createFixedPageViewport(page, {
      scale,
      devicePixelRatio: options.devicePixelRatio,
      rotation: options.rotation,
    }),
  };
}

export function fitFixedSpread(
  pages: readonly FixedPage[],
  viewportSize: ViewportSize,
  options: FixedFitOptions = {},
): FixedSpreadFit {
  const { margin, inline, block } = available(viewportSize, options.styles);
  const gap = parseLength(options.gap, DEFAULT_FIXED_GAP);
  const n = Math.max(1, pages.length);
  const cap = parseLength(options.styles?.maxColumnWidth ?? options.styles?.maxInlineSize, inline);
  const usable = Math.max(1, inline - gap * (n - 1));
  const pageWidth = Math.max(1, Math.min(cap, usable / n));
  let raw = Infinity;
  for (const page of pages) {
    raw = Math.min(raw, pageWidth / Math.max(1, page.width), block / Math.max(1, page.height));
  }
  const scale = clampScale(raw, options);
  const gapUnits = gap / Math.max(scale, 1e-6);
  const spreadWidth = pages.reduce((sum, p) => sum + p.width, 0) + gapUnits * Math.max(0, pages.length - 1);
  const spreadHeight = Math.max(1, ...pages.map((p) => p.height));
  return {
    margin,
    availableInlineSize: inline,
    availableBlockSize: block,
    targetInlineSize: spreadWidth * scale,
    scale,
    gap: gapUnits,
    spreadWidth,
    spreadHeight,
  };
}

export function layoutFixedSpread(
  pages: readonly FixedPage[],
  fit: FixedSpreadFit,
  options: { devicePixelRatio?: number } = {},
): FixedSpreadSlot[] {
  let x = 0;
  return pages.map((page) => {
    const slot = {
      page,
      x,
      y: Math.max(0, (fit.spreadHeight - page.height) / 2),
      viewport: createFixedPageViewport(page, { scale: fit.scale, devicePixelRatio: options.devicePixelRatio }),
    };
    x += page.width + fit.gap;
    return slot;
  });
}

export function getFixedColumnCount(
  layout: string,
  maxColumnCount: number,
  viewportSize: ViewportSize,
  options: { margin?: number | string; gap?: number | string; minColumnWidth?: number | string } = {},
): 1 | 2 {
  const margin = parseLength(options.margin, DEFAULT_FIXED_MARGIN);
  const gap = parseLength(options.gap, DEFAULT_FIXED_GAP);
  const minColumn = parseLength(options.minColumnWidth, DEFAULT_FIXED_MIN_COLUMN_WIDTH);
  return layout === "paginated" && maxColumnCount >= 2 && viewportSize.width - 2 * margin >= 2 * minColumn + gap
    ? 2
    : 1;
}

function clampIndex(index: number, count: number): number {
  const i = Number.isFinite(index) ? Math.trunc(index) : 0;
  return Math.min(Math.max(0, count - 1), Math.max(0, i));
}

export function nextSpreadStart(index: number, count: number, step: number): number | undefined {
  const next = clampIndex(index, count) + Math.max(1, Math.trunc(step) || 1);
  return next < count ? next : undefined;
}

export function previousSpreadStart(index: number, count: number, step: number): number | undefined {
  const from = clampIndex(index, count);
  const prev = Math.max(0, from - Math.max(1, Math.trunc(step) || 1));
  return prev === from ? undefined : prev;
}
