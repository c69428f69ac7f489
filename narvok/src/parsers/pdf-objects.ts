// PDF values as the engine holds them, the PDF error type and the limits that hostile files force. Values are plain
// records: numbers, booleans, null, byte strings, names, arrays, dictionaries, streams and references.

export class PdfError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "PdfError";
  }
}

export interface PdfName {
  type: "name";
  value: string;
}

export interface PdfString {
  type: "string";
  bytes: Uint8Array;
}

export interface PdfDict {
  type: "dict";
  entries: Map<string, PdfValue>;
}

export interface PdfStream {
  type: "stream";
  dict: PdfDict;
  data: Uint8Array;
  /** The object number of the indirect object holding the stream (0 for inline data); keys decode caches. */
  objectNumber: number;
  generation: number;
}

export interface PdfRef {
  type: "ref";
  objectNumber: number;
  generation: number;
}

export interface PdfInlineImage {
  type: "inline-image";
  dict: PdfDict;
  data: Uint8Array;
}

export type PdfValue =
  | number
  | boolean
  | null
  | PdfName
  | PdfString
  | PdfDict
  | PdfStream
  | PdfRef
  | PdfInlineImage
  | PdfValue[];

export interface IndirectObject {
  objectNumber: number;
  generation: number;
  value: PdfValue;
}

/**
 * Caps against hostile files. Each is a plain number so that callers (and tests) can lower them; every cap fails
 * with its own message instead of exhausting memory or holding the page's thread.
 */
export interface PdfLimits {
  /** Bytes one decoded stream may produce (Flate and LZW bombs). */
  maxStreamBytes: number;
  /** Decoded bytes (streams and image pixels) one page may use in total. */
  maxPageBytes: number;
  /** Pixels of one image, checked before its RGBA buffer is allocated. */
  maxImagePixels: number;
  /** Content-stream operators interpreted for one page, forms included. */
  maxPageOperators: number;
  /** Arrays and dictionaries inside one another; deeper input would exhaust the parser's stack. */
  maxNesting: number;
  /** Objects one object stream may declare. */
  maxObjectStreamObjects: number;
}

export const DEFAULT_PDF_LIMITS: Readonly<PdfLimits> = {
  maxStreamBytes: 64 * 1024 * 1024,
  maxPageBytes: 256 * 1024 * 1024,
  maxImagePixels: 25_000_000,
  maxPageOperators: 2_000_000,
  maxNesting: 100,
  maxObjectStreamObjects: 100_000,
};

export const MAX_REFERENCE_DEPTH = 64;
export const MAX_OUTLINE_DEPTH = 64;
export const MAX_TREE_DEPTH = 64;
export const MAX_FORM_DEPTH = 16;
export const MAX_MASK_DEPTH = 4;

export const objectKey = (objectNumber: number, generation: number) => `${objectNumber}:${generation}`;

export const pdfName = (value: string): PdfName => ({ type: "name", value });
export const pdfDict = (entries = new Map<string, PdfValue>()): PdfDict => ({ type: "dict", entries });

export const isName = (v: unknown, value?: string): v is PdfName =>
  typeof v === "object" &&
  v !== null &&
  (v as PdfName).type === "name" &&
  (value === undefined || (v as PdfName).value === value);
export const isDict = (v: unknown): v is PdfDict =>
  typeof v === "object" && v !== null && (v as PdfDict).type === "dict";
export const isStream = (v: unknown): v is PdfStream =>
  typeof v === "object" && v !== null && (v as PdfStream).type === "stream";
export const isRef = (v: unknown): v is PdfRef => typeof v === "object" && v !== null && (v as PdfRef).type === "ref";
export const isPdfString = (v: unknown): v is PdfString =>
  typeof v === "object" && v !== null && (v as PdfString).type === "string";
export const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The dictionary of a dictionary or of a stream. */
export const dictOf = (v: unknown): PdfDict | undefined => (isDict(v) ? v : isStream(v) ? v.dict : undefined);

export const nameOf = (v: unknown): string | undefined => (isName(v) ? v.value : undefined);

export function latin1(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return s;
}

export function latin1Bytes(text: string): Uint8Array {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i) & 0xff;
  return out;
}

export function numberArray(v: unknown, length?: number): number[] | undefined {
  if (!Array.isArray(v)) return undefined;
  if (length !== undefined && v.length < length) return undefined;
  const out: number[] = [];
  for (const item of length === undefined ? v : v.slice(0, length)) {
    if (!isNumber(item)) return undefined;
    out.push(item);
  }
  return out;
}

/** What the readers of fonts, images and content need of the document. */
export interface PdfResolver {
  readonly limits: PdfLimits;
  /** The value with references followed; null for an absent value. */
  resolve(v: PdfValue | undefined): PdfValue;
  /** A stream's bytes after its byte filters, under the stream cap and the page's budget. */
  decode(stream: PdfStream, budget?: PageBudget): Promise<Uint8Array>;
}

/** A dictionary entry with references followed. */
export const entry = (pdf: PdfResolver, dict: PdfDict | undefined, key: string): PdfValue =>
  dict ? pdf.resolve(dict.entries.get(key)) : null;

/** Tracks what one page may still spend; shared by the decoders and the interpreter of that page. */
export class PageBudget {
  private bytes = 0;
  private operators = 0;

  constructor(readonly limits: PdfLimits) {}

  spendBytes(count: number): void {
    this.bytes += count;
    if (this.bytes > this.limits.maxPageBytes) {
      throw new PdfError(`PDF page decodes more than ${this.limits.maxPageBytes} bytes`);
    }
  }

  spendOperator(): void {
    if (++this.operators > this.limits.maxPageOperators) {
      throw new PdfError(`PDF page has more than ${this.limits.maxPageOperators} content operators`);
    }
  }
}
