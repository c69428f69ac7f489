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
  addExportResourceScheme,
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
export { builtInParsers, registerBuiltInParsers } from "./parsers/builtin";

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
