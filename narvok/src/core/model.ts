// The engine's document model: the records every parser produces and every renderer consumes. Records are plain
// data with optional asynchronous accessors; consumers try the section accessors in the order they are declared
// here (blocks, segments, markup document, text, markup) and take the first one a section offers.

/** Anything that reports its size, hands out sub-ranges and reads them into bytes (a File, a Blob, or the
 * engine's in-memory blob); parsers read large books through it by range. */
export interface BlobLike {
  readonly size: number;
  readonly type?: string;
  readonly name?: unknown;
  slice(start?: number, end?: number, contentType?: string): BlobLike;
  arrayBuffer(): Promise<ArrayBuffer>;
  text?(): Promise<string>;
  stream?(): ReadableStream<Uint8Array>;
}

/** What a parser accepts: a file name or URL, a file or blob, raw bytes. Each format says which kinds it takes. */
export type BookInput = string | Blob | BlobLike | ArrayBuffer | Uint8Array;

/** A node of the DOM implementation behind a `DOMAdapter`; the engine reads only these members. */
export interface DOMNodeLike {
  nodeType: number;
  localName?: string | null;
  textContent: string | null;
  attributes?: ArrayLike<{ localName: string; value: string }>;
  children?: ArrayLike<DOMNodeLike>;
  childNodes?: ArrayLike<DOMNodeLike>;
  setAttribute?(name: string, value: string): void;
  querySelector?(selector: string): DOMNodeLike | null;
  getElementsByTagName?(name: string): ArrayLike<DOMNodeLike>;
}

export interface DOMDocumentLike extends DOMNodeLike {
  documentElement: DOMNodeLike | null;
}

/** Markup parsing and serialising, supplied by the format layer (the browser adapter is one implementation). */
export interface DOMAdapter {
  parseHTML(markup: string, mediaType: string): DOMDocumentLike;
  parseXML?(markup: string, mediaType?: string): DOMDocumentLike;
  getChildNodes?(node: DOMNodeLike): ArrayLike<DOMNodeLike>;
  createDocument?(): DOMDocumentLike;
  createElement?(doc: DOMDocumentLike, tagName: string): DOMNodeLike;
  createTextNode?(doc: DOMDocumentLike, text: string): DOMNodeLike;
  appendChild?(parent: DOMNodeLike, child: DOMNodeLike): void;
  serialize?(doc: DOMDocumentLike): string;
}

/** Creates and revokes object URLs for book resources; the owner of a Book revokes them through `destroy`. */
export interface URLFactory {
  createURL(data: Blob | ArrayBuffer | Uint8Array | string, mimeType?: string): string;
  revokeURL(url: string): void;
  getData?(url: string): { data: Blob; mimeType: string } | undefined;
}

export interface ParserOptions {
  domAdapter?: DOMAdapter;
  urlFactory?: URLFactory;
  /** The contents label of a chapter without a title, by its number from 1; English when absent. */
  untitledSectionLabel?: (n: number) => string;
  /** Told the length of each of the parser's own steps (ms), for the caller's opening trace. */
  onStage?: (stage: string, ms: number) => void;
  /**
   * A MOBI 6 book's text stream decompressed elsewhere from the same file (parsers/mobi6-text.ts), which the MOBI
   * parser takes instead of decompressing it again when it is the part it opens.
   */
  mobiTextStream?: Promise<unknown>;
  [key: string]: unknown;
}

export interface BookParser {
  /** Higher parsers are asked first; absent means 0. */
  priority?: number;
  canParse(input: BookInput): Promise<boolean>;
  parse(input: BookInput, options: ParserOptions): Promise<Book>;
}

export type ParserFactory = () => BookParser;

export interface TOCItem {
  label: string;
  href: string;
  subitems?: TOCItem[];
}

export interface Landmark {
  label: string;
  type: string[];
  href: string;
}

/** A text that may arrive as a language map (keys are language tags). */
export type LanguageMapText = string | Record<string, string>;

export interface Contributor {
  name: string;
  sortAs?: string;
  role?: string | string[];
}

export interface BookMetadata {
  identifier?: string;
  title?: LanguageMapText;
  author?: Contributor[];
  translator?: Contributor[];
  contributor?: Contributor[];
  publisher?: LanguageMapText;
  language?: string | string[];
  published?: string;
  modified?: string;
  description?: string;
  subject?: string[];
  rights?: string;
  belongsTo?: { series?: { name?: string; position?: string | number; total?: string | number } };
  [key: string]: unknown;
}

export interface Rendition {
  layout?: "reflowable" | "pre-paginated";
  [key: string]: unknown;
}

export interface ResolvedHref {
  index: number;
  anchor?: (doc: unknown) => unknown;
}

export type PageText = { text: string } | { runs: { text: string }[] };

export interface FixedDocument {
  kind: "fixed-document";
  format: string;
  pageCount: number;
  getPageText?(pageIndex: number): Promise<PageText | null | undefined>;
  destroy?(): void;
  [key: string]: unknown;
}

export interface Section {
  id: string | number;
  size?: number;
  linear?: string;
  format?: string;
  cfi?: string;
  getBlocks?(): Promise<Block[]>;
  getSegments?(): Promise<TextSegment[]>;
  getDocument?(): Promise<MarkupDocument | null>;
  loadText?(): Promise<string>;
  createDocument?(): Promise<string>;
  load?(): Promise<string>;
  unload?(): void;
  resolveHref?(href: string): string;
}

export interface Book {
  sections: Section[];
  toc?: TOCItem[];
  landmarks?: Landmark[];
  pageList?: TOCItem[];
  metadata?: BookMetadata;
  dir?: string;
  rendition?: Rendition;
  fixedDocument?: FixedDocument;
  getCover?(): Promise<Blob | BlobLike | null>;
  resolveHref?(href: string): ResolvedHref | null;
  splitTOCHref?(href: string): [string | number, string | null];
  isExternal?(href: string): boolean;
  destroy?(): void;
}

// ---- Markup tree -------------------------------------------------------------------------------------------

export interface MarkupElement {
  type: string;
  attrs?: Record<string, string>;
  children: MarkupNode[];
}

export interface MarkupText {
  type: "text";
  text: string;
}

export type MarkupNode = MarkupElement | MarkupText;

export interface MarkupImage {
  id: string;
  type: "image";
  mimeType: string;
  url: string;
}

export type NodePath = readonly number[];

export interface MarkupDocument {
  readonly nodes: MarkupNode[];
  readonly domAdapter: DOMAdapter | undefined;
  query(selectors: string): MarkupNode[];
  getText(): string;
  getImages(): MarkupImage[];
  insertNode(path: NodePath, node: MarkupNode): MarkupDocument;
  removeNode(path: NodePath): MarkupDocument;
  setNode(path: NodePath, attrs: Record<string, string>): MarkupDocument;
  replaceText(path: NodePath, text: string): MarkupDocument;
  serialize(): string;
}

// ---- Blocks ------------------------------------------------------------------------------------------------
// These records are stored in the parse cache and block ids in reading positions: their shape is a file format.

export type BlockType =
  | "chapter"
  | "heading"
  | "paragraph"
  | "listItem"
  | "blockquote"
  | "pre"
  | "image"
  | "table"
  | "break"
  | "separator"
  | "container";

export type TextAlign = "start" | "center" | "end" | "justify";

export interface TextStyle {
  fontFamily?: string;
  /** Pixels. */
  fontSize?: number;
  fontWeight?: string;
  fontStyle?: string;
  fontVariant?: string;
  /** A multiplier of the font size. */
  lineHeight?: number;
  textAlign?: TextAlign;
  /** Pixels. */
  letterSpacing?: number;
  color?: string;
  textDecoration?: string;
  verticalAlign?: string;
}

export interface SegmentSource {
  nodeType?: string;
  attrs?: Record<string, string>;
}

export interface TextSegment {
  text: string;
  style: TextStyle;
  source: SegmentSource;
  /** "never" marks an atomic inline object (a noteref image) that line breaking moves whole. */
  break?: "never";
  /** Pixels taken by an atomic inline object. */
  extraWidth?: number;
}

export interface BlockImageStyle {
  width?: number;
  height?: number;
  maxWidth?: number;
  maxHeight?: number;
  objectFit?: "contain" | "cover" | "fill" | "none" | "scale-down";
  align?: "start" | "center" | "end";
}

export interface BlockImage {
  src: string;
  originalSrc: string;
  alt?: string;
  title?: string;
  width?: number;
  height?: number;
  aspectRatio?: number;
  isCover: boolean;
  /** The one picture of a section that holds nothing else to read: fitted whole to the reading area. */
  fitsPage?: boolean;
  role?: string;
  style: BlockImageStyle;
}

export interface TableCell {
  text: string;
  header: boolean;
  colspan?: number;
  rowspan?: number;
  align?: "start" | "center" | "end";
  attrs?: Record<string, string>;
}

export interface TableRow {
  cells: TableCell[];
}

export interface BlockTable {
  columnCount: number;
  columnWeights?: number[];
  rowIndex: number;
  rowCount: number;
  rows: TableRow[];
}

export interface Block {
  id: string;
  type: BlockType;
  depth?: number;
  attrs?: Record<string, string>;
  style: TextStyle;
  blockGapBefore: number;
  blockGapAfter: number;
  segments: TextSegment[];
  image?: BlockImage;
  table?: BlockTable;
}
