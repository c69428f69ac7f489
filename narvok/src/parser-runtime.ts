// The parser runtime of the engine: inputs, archives, the built-in parsers and the exporters. Loaded by a page
// that opens book files; the renderer side never imports it.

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
export { MobiParser, createMobiParser, MOBI_WHOLE_READ_BYTES } from "./parsers/mobi";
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
export {
  PdfParser,
  createPdfParser,
  isPdfFixedDocument,
  type FixedPage,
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
export { ParserRegistry, registry } from "./core/registry";
