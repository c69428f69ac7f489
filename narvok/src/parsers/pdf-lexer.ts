// The PDF object syntax, shared by file objects, object streams, content streams and CMaps: names, strings,
// numbers, arrays, dictionaries, references and keywords; indirect objects with their stream data; and content
// streams cut into operators with their operands (inline images included).
import {
  DEFAULT_PDF_LIMITS,
  PdfError,
  isDict,
  isNumber,
  isRef,
  pdfDict,
  type IndirectObject,
  type PdfDict,
  type PdfInlineImage,
  type PdfValue,
} from "./pdf-objects";

export interface PdfKeyword {
  type: "keyword";
  value: string;
}

const WHITE = new Uint8Array(256);
for (const c of [0, 9, 10, 12, 13, 32]) WHITE[c] = 1;
const DELIM = new Uint8Array(256);
for (const c of "()<>[]{}/%") DELIM[c.charCodeAt(0)] = 1;

export const isWhite = (c: number | undefined) => c !== undefined && WHITE[c] === 1;
const isRegular = (c: number) => WHITE[c] === 0 && DELIM[c] === 0;
const isDigit = (c: number | undefined) => c !== undefined && c >= 48 && c <= 57;

function hexValue(c: number): number {
  if (c >= 48 && c <= 57) return c - 48;
  if (c >= 65 && c <= 70) return c - 55;
  if (c >= 97 && c <= 102) return c - 87;
  return -1;
}

export const isKeyword = (v: unknown, value?: string): v is PdfKeyword =>
  typeof v === "object" &&
  v !== null &&
  (v as PdfKeyword).type === "keyword" &&
  (value === undefined || (v as PdfKeyword).value === value);

/** Reads values one at a time from `bytes`, starting at `pos`. */
export class PdfLexer {
  pos: number;

  constructor(
    readonly bytes: Uint8Array,
    pos = 0,
    readonly maxNesting = DEFAULT_PDF_LIMITS.maxNesting,
    /** File objects have references; content streams and CMaps never do, and skip the look-ahead. */
    readonly allowRefs = true,
  ) {
    this.pos = pos;
  }

  skipSpace(): void {
    const b = this.bytes;
    let p = this.pos;
    while (p < b.length) {
      const c = b[p]!;
      if (WHITE[c]) p++;
      else if (c === 37) {
        while (p < b.length && b[p] !== 10 && b[p] !== 13) p++;
      } else break;
    }
    this.pos = p;
  }

  atEnd(): boolean {
    this.skipSpace();
    return this.pos >= this.bytes.length;
  }

  /** One value or keyword; undefined at the end of the data. */
  read(depth = 0): PdfValue | PdfKeyword | undefined {
    this.skipSpace();
    const b = this.bytes;
    if (this.pos >= b.length) return undefined;
    const c = b[this.pos]!;
    switch (c) {
      case 91: // [
        return this.readArray(depth);
      case 60: // <
        return b[this.pos + 1] === 60 ? this.readDict(depth) : this.readHexString();
      case 40: // (
        return this.readLiteralString();
      case 47: // /
        return this.readName();
      case 123: // {
      case 125: // }
        this.pos++;
        return { type: "keyword", value: String.fromCharCode(c) };
      case 93:
      case 62:
      case 41:
        throw new PdfError(`Unexpected PDF token at byte ${this.pos}`);
    }
    if (isDigit(c) || c === 43 || c === 45 || c === 46) return this.readNumberOrRef();
    return this.readKeyword();
  }

  /** A value; a keyword where a value must stand is an unexpected token. */
  readValue(depth = 0): PdfValue {
    const start = this.pos;
    const v = this.read(depth);
    if (v === undefined) throw new PdfError(`Unexpected end of PDF data at byte ${this.pos}`);
    if (isKeyword(v)) throw new PdfError(`Unexpected PDF token at byte ${start}`);
    return v;
  }

  expectKeyword(word: string): void {
    this.skipSpace();
    const at = this.pos;
    const v = this.read();
    if (!isKeyword(v, word)) throw new PdfError(`Expected ${word} at byte ${at}`);
  }

  private nest(depth: number): void {
    if (depth >= this.maxNesting) {
      throw new PdfError(`PDF objects are nested more than ${this.maxNesting} deep at byte ${this.pos}`);
    }
  }

  private readArray(depth: number): PdfValue[] {
    this.nest(depth);
    this.pos++;
    const out: PdfValue[] = [];
    for (;;) {
      this.skipSpace();
      if (this.pos >= this.bytes.length) throw new PdfError(`Expected ] at byte ${this.pos}`);
      if (this.bytes[this.pos] === 93) {
        this.pos++;
        return out;
      }
      out.push(this.readValue(depth + 1));
    }
  }

  private readDict(depth: number): PdfDict {
    this.nest(depth);
    this.pos += 2;
    const dict = pdfDict();
    for (;;) {
      this.skipSpace();
      const b = this.bytes;
      if (this.pos >= b.length) throw new PdfError(`Expected >> at byte ${this.pos}`);
      if (b[this.pos] === 62 && b[this.pos + 1] === 62) {
        this.pos += 2;
        return dict;
      }
      if (b[this.pos] !== 47) throw new PdfError(`Unexpected PDF token at byte ${this.pos}`);
      const key = this.readName().value;
      this.skipSpace();
      // A key without a value ("<< /A >>") is dropped rather than swallowing the closing brackets.
      if (b[this.pos] === 62 && b[this.pos + 1] === 62) continue;
      dict.entries.set(key, this.readValue(depth + 1));
    }
  }

  private readName(): { type: "name"; value: string } {
    const b = this.bytes;
    let p = this.pos + 1;
    let value = "";
    while (p < b.length && isRegular(b[p]!)) {
      const ch = b[p]!;
      if (ch === 35 && p + 2 < b.length + 0) {
        const hi = hexValue(b[p + 1] ?? 0);
        const lo = hexValue(b[p + 2] ?? 0);
        if (hi >= 0 && lo >= 0) {
          value += String.fromCharCode(hi * 16 + lo);
          p += 3;
          continue;
        }
      }
      value += String.fromCharCode(ch);
      p++;
    }
    this.pos = p;
    return { type: "name", value };
  }

  private readHexString(): PdfValue {
    const b = this.bytes;
    let p = this.pos + 1;
    const out: number[] = [];
    let high = -1;
    while (p < b.length && b[p] !== 62) {
      const v = hexValue(b[p]!);
      p++;
      if (v < 0) continue;
      if (high < 0) high = v;
      else {
        out.push(high * 16 + v);
        high = -1;
      }
    }
    if (high >= 0) out.push(high * 16);
    this.pos = p + 1;
    return { type: "string", bytes: Uint8Array.from(out) };
  }

  private readLiteralString(): PdfValue {
    const b = this.bytes;
    let p = this.pos + 1;
    const out: number[] = [];
    let level = 1;
    for (;;) {
      if (p >= b.length) throw new PdfError(`Expected ) at byte ${p}`);
      let c = b[p++]!;
      if (c === 40) level++;
      else if (c === 41) {
        if (--level === 0) break;
      } else if (c === 13) {
        // An end of line inside a string reads as one line feed, whatever its bytes.
        if (b[p] === 10) p++;
        c = 10;
      } else if (c === 92) {
        const e = b[p++];
        if (e === undefined) break;
        switch (e) {
          case 110: c = 10; break; // prettier-ignore
          case 114: c = 13; break; // prettier-ignore
          case 116: c = 9; break; // prettier-ignore
          case 98: c = 8; break; // prettier-ignore
          case 102: c = 12; break; // prettier-ignore
          case 13:
            if (b[p] === 10) p++;
            continue;
          case 10:
            continue;
          default:
            if (e >= 48 && e <= 55) {
              let v = e - 48;
              for (let k = 0; k < 2 && b[p]! >= 48 && b[p]! <= 55; k++) v = v * 8 + (b[p++]! - 48);
              c = v & 0xff;
            } else c = e;
        }
      }
      out.push(c);
    }
    this.pos = p;
    return { type: "string", bytes: Uint8Array.from(out) };
  }

  private readNumberOrRef(): PdfValue {
    const start = this.pos;
    const n = this.readNumber();
    if (!this.allowRefs || !Number.isInteger(n) || n < 0 || this.bytes[start] === 43 || this.bytes[start] === 45) {
      return n;
    }
    // "n g R" is a reference; anything else leaves the position after the first number.
    const after = this.pos;
    this.skipSpace();
    const b = this.bytes;
    let p = this.pos;
    if (isDigit(b[p])) {
      let g = 0;
      while (isDigit(b[p])) g = g * 10 + (b[p++]! - 48);
      const digitsEnd = p;
      while (p < b.length && WHITE[b[p]!]) p++;
      if (p > digitsEnd && b[p] === 82 && (p + 1 >= b.length || !isRegular(b[p + 1]!))) {
        this.pos = p + 1;
        return { type: "ref", objectNumber: n, generation: g };
      }
    }
    this.pos = after;
    return n;
  }

  private readNumber(): number {
    const b = this.bytes;
    const start = this.pos;
    let p = start;
    let sign = 1;
    if (b[p] === 43 || b[p] === 45) {
      if (b[p] === 45) sign = -1;
      p++;
      // Some writers emit "--5"; the extra signs carry no meaning.
      while (b[p] === 45 || b[p] === 43) p++;
    }
    let value = 0;
    let digits = 0;
    while (isDigit(b[p])) {
      value = value * 10 + (b[p++]! - 48);
      digits++;
    }
    if (b[p] === 46) {
      p++;
      let scale = 0.1;
      while (isDigit(b[p])) {
        value += (b[p++]! - 48) * scale;
        scale /= 10;
        digits++;
      }
    }
    if (digits === 0) throw new PdfError(`Invalid number at byte ${start}`);
    this.pos = p;
    return sign * value;
  }

  private readKeyword(): PdfValue | PdfKeyword {
    const b = this.bytes;
    const start = this.pos;
    let p = start;
    while (p < b.length && isRegular(b[p]!)) p++;
    if (p === start) throw new PdfError(`Unexpected PDF token at byte ${start}`);
    this.pos = p;
    const word = String.fromCharCode(...b.subarray(start, p));
    if (word === "true") return true;
    if (word === "false") return false;
    if (word === "null") return null;
    return { type: "keyword", value: word };
  }
}

/** Positions of a byte pattern in a file, found once and searched by halving, so broken files stay linear. */
export class PatternIndex {
  private positions?: number[];

  constructor(
    private readonly bytes: Uint8Array,
    private readonly pattern: Uint8Array,
  ) {}

  all(): number[] {
    if (!this.positions) {
      const found: number[] = [];
      const b = this.bytes;
      const first = this.pattern[0]!;
      let at = b.indexOf(first);
      outer: while (at >= 0 && at + this.pattern.length <= b.length) {
        for (let k = 1; k < this.pattern.length; k++) {
          if (b[at + k] !== this.pattern[k]) {
            at = b.indexOf(first, at + 1);
            continue outer;
          }
        }
        found.push(at);
        at = b.indexOf(first, at + this.pattern.length);
      }
      this.positions = found;
    }
    return this.positions;
  }

  /** The first position at or after `from`, or -1. */
  next(from: number): number {
    const list = this.all();
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid]! < from) lo = mid + 1;
      else hi = mid;
    }
    return lo < list.length ? list[lo]! : -1;
  }
}

export const asciiBytes = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const ENDSTREAM = asciiBytes("endstream");

export interface PdfSource {
  bytes: Uint8Array;
  endstreams: PatternIndex;
  maxNesting: number;
}

export function pdfSource(bytes: Uint8Array, maxNesting = DEFAULT_PDF_LIMITS.maxNesting): PdfSource {
  return { bytes, endstreams: new PatternIndex(bytes, ENDSTREAM), maxNesting };
}

function readInteger(lexer: PdfLexer): number {
  lexer.skipSpace();
  const at = lexer.pos;
  const v = lexer.read();
  if (!isNumber(v) || !Number.isInteger(v) || v < 0) throw new PdfError(`Expected object number at byte ${at}`);
  return v;
}

/** Reads "n g obj value endobj" at `offset`, with the stream data when the value is a stream. */
export function readIndirectObject(source: PdfSource, offset: number): IndirectObject & { end: number } {
  const lexer = new PdfLexer(source.bytes, offset, source.maxNesting, true);
  const objectNumber = readInteger(lexer);
  const generation = readInteger(lexer);
  lexer.expectKeyword("obj");
  let value: PdfValue = lexer.readValue();
  lexer.skipSpace();
  const afterValue = lexer.pos;
  const next = lexer.read();
  if (isKeyword(next, "stream")) {
    if (!isDict(value)) throw new PdfError(`Stream object ${objectNumber} has no dictionary`);
    const { data, end } = streamData(source, lexer.pos, value, objectNumber);
    value = { type: "stream", dict: value, data, objectNumber, generation };
    lexer.pos = end;
    lexer.skipSpace();
    const close = lexer.pos;
    if (!isKeyword(lexer.read(), "endobj")) {
      lexer.pos = close;
      throw new PdfError(`Object ${objectNumber} is missing endobj`);
    }
  } else if (!isKeyword(next, "endobj")) {
    lexer.pos = afterValue;
    throw new PdfError(`Object ${objectNumber} is missing endobj`);
  }
  return { objectNumber, generation, value, end: lexer.pos };
}

function streamData(
  source: PdfSource,
  afterKeyword: number,
  dict: PdfDict,
  objectNumber: number,
): { data: Uint8Array; end: number } {
  const b = source.bytes;
  let start = afterKeyword;
  if (b[start] === 13 && b[start + 1] === 10) start += 2;
  else if (b[start] === 10 || b[start] === 13) start += 1;
  const length = dict.entries.get("Length");
  if (isNumber(length) && !isRef(length) && Number.isInteger(length) && length >= 0 && start + length <= b.length) {
    const close = source.endstreams.next(start + length);
    if (close >= 0) return { data: b.subarray(start, start + length), end: close + ENDSTREAM.length };
  }
  const close = source.endstreams.next(start);
  if (close < 0) throw new PdfError(`Stream object ${objectNumber} is missing endstream`);
  let end = close;
  if (b[end - 1] === 10) end--;
  if (b[end - 1] === 13) end--;
  return { data: b.subarray(start, Math.max(start, end)), end: close + ENDSTREAM.length };
}

export interface ContentOp {
  op: string;
  args: PdfValue[];
}

/** Operands beyond this before one operator are a broken or hostile stream, not a drawing. */
const MAX_OPERANDS = 4096;

/** Cuts a content stream into operators, at most `maxOperators` of them (the page's operator cap). */
export function parseContent(bytes: Uint8Array, maxNesting: number, maxOperators = Infinity): ContentOp[] {
  const lexer = new PdfLexer(bytes, 0, maxNesting, false);
  const ops: ContentOp[] = [];
  let args: PdfValue[] = [];
  for (;;) {
    const at = lexer.pos;
    const v = lexer.read();
    if (v === undefined) break;
    if (isKeyword(v)) {
      if (ops.length >= maxOperators) {
        throw new PdfError(`PDF page has more than ${maxOperators} content operators`);
      }
      if (v.value === "BI") {
        const image = readInlineImage(lexer);
        if (image) ops.push({ op: "BI", args: [image] });
      } else ops.push({ op: v.value, args });
      args = [];
    } else {
      if (args.length >= MAX_OPERANDS) throw new PdfError(`Content stream has too many operands at byte ${at}`);
      args.push(v);
    }
  }
  return ops;
}

/** BI key value … ID data EI; the data ends at an "EI" standing between white space (or the end). */
function readInlineImage(lexer: PdfLexer): PdfInlineImage | undefined {
  const dict = pdfDict();
  for (;;) {
    const key = lexer.read(1);
    if (key === undefined) return undefined;
    if (isKeyword(key, "ID")) break;
    if (isKeyword(key)) continue;
    if (typeof key !== "object" || key === null || (key as { type: string }).type !== "name") continue;
    const value = lexer.read(1);
    if (value === undefined) return undefined;
    if (!isKeyword(value)) dict.entries.set((key as { value: string }).value, value);
  }
  const b = lexer.bytes;
  const start = lexer.pos + 1;
  let p = start;
  for (;;) {
    p = b.indexOf(69, p);
    if (p < 0) {
      lexer.pos = b.length;
      return undefined;
    }
    if (b[p + 1] === 73 && isWhite(b[p - 1]) && (p + 2 >= b.length || isWhite(b[p + 2]) || DELIM[b[p + 2]!])) break;
    p++;
  }
  lexer.pos = p + 2;
  return { type: "inline-image", dict, data: b.subarray(start, Math.max(start, p - 1)) };
}
