// The engine's public surface: the web interface imports the engine only through this file.

// Document model, errors, registry and shared utilities.
export type * from "./core/model";
export * from "./core/errors";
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
export * from "./core/markup";
export * from "./core/css";
export { extractBlocks, extractSegments, listMarker, type ExtractOptions } from "./core/blocks";
export { estimateTextWidth, estimateLineCount, estimateTableRowHeight, readTable } from "./core/table";

// Inputs, archives and the built-in parsers.
export * from "./parsers/browser-adapter";
export * from "./parsers/blob";
export {
  DEFAULT_MAX_MEMBER_BYTES,
  isZip,
  openZipLoader,
  readCentralDirectory,
  readZipComment,
  readZipMember,
  scanLocalHeaders,
  type ZipEntry,
  type ZipEntryMap,
  type ZipLoader,
  type ZipOptions,
} from "./parsers/zip";
export { Fb2Parser, createFb2Parser, decodeFb2Bytes } from "./parsers/fb2";
export { Fb2Converter } from "./parsers/fb2-convert";
export {
  CbzParser,
  createCbzParser,
  isPageImageName,
  type CbzFixedDocument,
  type CbzPage,
  type CbzPageImage,
} from "./parsers/cbz";
export { MobiParser, createMobiParser } from "./parsers/mobi";
export { MobiContainer, textDecoderFor, type MobiOpenOptions, type Unzlib } from "./parsers/mobi-container";
export { Mobi6Builder, cleanMobi6Markup } from "./parsers/mobi6";
export { Kf8Builder, kindlePosLink, parseKindlePos } from "./parsers/kf8";
export { localeLanguageTag, type MobiHeaders } from "./parsers/mobi-headers";
export { type IndexTable, type NcxEntry } from "./parsers/mobi-index";
export { EpubParser, createEpubParser, getTOCFragment, type SpineItem } from "./parsers/epub";
export { ResourceLoader, type ManifestItem } from "./parsers/epub-resources";
export { isExternalHref, normalizeEpubPath, resolveEpubHref } from "./parsers/epub-paths";
export {
  ExporterRegistry,
  chooseSections,
  markupToPlainText,
  sectionTitle,
  type BookExporter,
  type ExportCandidate,
  type ExportOptions,
  type ExportSelection,
  type ExporterFactory,
} from "./parsers/export";
export {
  createCbzExporter,
  createEpubExporter,
  createHtmlExporter,
  createTxtExporter,
  exporterRegistry,
} from "./parsers/export-formats";
export {
  PdfParser,
  createPdfParser,
  isPdfFixedDocument,
  type FixedPage,
  type PageTextRun,
  type PdfFixedDocument,
  type PdfPageTextRecord,
} from "./parsers/pdf";
export {
  PdfDocument,
  pageGeometry,
  type PdfDocumentOptions,
  type PdfPage,
  type PdfPageGeometry,
} from "./parsers/pdf-document";
export { browserPdfRuntime, defaultPdfRuntime } from "./parsers/pdf-runtime";
export type {
  DisplayOp,
  DisplayTextRun,
  PageDisplayList,
  PathPaint,
  PathSegment,
  PdfPageText,
} from "./parsers/pdf-display";
export { PdfError } from "./parsers/pdf-objects";
export { builtInParsers, registerBuiltInParsers } from "./parsers/builtin";

// Text analysis, measurement, line breaking, block layout and page geometry.
export * from "./layout/text-analysis";
export * from "./layout/prepared-text";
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
