// The renderer side of the engine: the document model, text layout, the renderers and the reader view. A page
// that takes its book from the parse cache imports only this entry and never loads a parser module.

// Document model, errors, registry and shared utilities.
export type * from "./core/model";
export * from "./core/errors";
export * from "./core/limits";
export * from "./core/debug";
export * from "./core/version";
export { ParserRegistry, registry } from "./core/registry";
export * from "./core/metadata";
export * from "./core/media-types";
export * from "./core/text-utils";
export * from "./core/image-size";
export * from "./core/affine";
export { compareNatural, naturalLess } from "./core/natural-order";

// Content units, search, markup tree, block extraction and the table model.
export * from "./core/units";
export * from "./core/search";
export { foldCase } from "./core/case-fold";
export * from "./core/markup";
export * from "./core/css";
export { extractBlocks, extractSegments, listMarker, type ExtractOptions } from "./core/blocks";
export { estimateTextWidth, estimateLineCount, estimateTableRowHeight, readTable } from "./core/table";

// Text analysis, measurement, line breaking, block layout and page geometry.
export * from "./layout/text-analysis";
export * from "./layout/prepared-text";
export { bidiClassOf, computeBidiLevels, segmentBidiLevels } from "./layout/bidi";
export * from "./layout/line-fit";
export * from "./layout/rich-inline";
export * from "./layout/block-layout";
export * from "./layout/page-geometry";
export * from "./layout/section-progress";

// Reader styles, themes, locations, marks, text providers and events shared by the renderers.
export * from "./render/styles";
export * from "./render/marks";
export * from "./render/text-provider";

// The surface pipeline and the reflowable renderer.
export * from "./render/surface";
export * from "./render/line-offsets";
export * from "./render/reflowable-content";
export * from "./render/reflowable-anchors";
export * from "./render/browser-renderer";

// The fixed renderer, its page sequence and geometry, the fixed content renderer, its painters and the display-list
// renderers (canvas 2D and WebGPU).
export {
  DEFAULT_FIXED_GAP,
  DEFAULT_FIXED_MARGIN,
  DEFAULT_FIXED_MIN_COLUMN_WIDTH,
  createFixedPageViewport,
  fitFixedPage,
  fitFixedSpread,
  getFixedColumnCount,
  layoutFixedSpread,
  nextSpreadStart,
  previousSpreadStart,
  type FixedFitOptions,
  type FixedPageFit,
  type FixedPageViewport,
  type FixedRotation,
  type FixedSpreadFit,
  type FixedSpreadSlot,
  type ViewportSize,
} from "./render/fixed-geometry";
export * from "./render/fixed-sequence";
export * from "./render/fixed-content";
export * from "./render/fixed-painters";
export * from "./render/fixed-renderer";
export * from "./render/display-list-canvas";
export { GlyphAtlas, flattenPath, triangulate, strokeTriangles } from "./render/webgpu-geometry";
export { PageBuilder, WebGpuUnsupportedError, formatReasons, type DrawCommand } from "./render/webgpu-page";
export { requestWebGpuDevice, type WebGpuDeviceBundle } from "./render/webgpu-device";
export {
  BrowserFixedPdfWebGpuRenderer,
  WebGpuDisplayListRenderer,
  createBrowserFixedPdfWebGpuRenderer,
  type WebGpuPageResult,
  type WebGpuRenderOptions,
  type WebGpuTimings,
} from "./render/webgpu-renderer";

// The reader view, content-engine routing and the extension system.
export * from "./render/adaptive-renderer";
export * from "./render/reader-view";
export * from "./extensions";
