// Stream filters and predictors. Every decoder writes under a byte cap, because a few kilobytes of Flate or LZW
// can claim gigabytes; the cap is checked while output grows, never after.
import { PdfError, isDict, isName, isNumber, nameOf, type PdfDict, type PdfStream, type PdfValue } from "./pdf-objects";

export interface DecodedImage {
  width: number;
  height: number;
  /** RGBA, row 0 at the top. */
  data: Uint8Array | Uint8ClampedArray;
}

/** Decoders the platform lends the parser; `browserPdfRuntime` is the web view's. */
export interface PdfRuntime {
  platform?: string;
  decodeFilter?(name: string, data: Uint8Array, options: { maxBytes: number }): Promise<Uint8Array>;
  decodeImage?(name: string, data: Uint8Array): Promise<DecodedImage>;
  now?(): number;
}

/** A replacement for the byte filters (one call per filter of a stream). */
export type StreamDecoder = (
  name: string,
  data: Uint8Array,
  parms: PdfDict | undefined,
) => Uint8Array | Promise<Uint8Array>;

export interface FilterContext {
  runtime?: PdfRuntime;
  decodeStream?: StreamDecoder;
  maxBytes: number;
}

const ALIASES: Record<string, string> = {
  Fl: "FlateDecode",
  AHx: "ASCIIHexDecode",
  A85: "ASCII85Decode",
  RL: "RunLengthDecode",
  LZW: "LZWDecode",
  DCT: "DCTDecode",
  CCF: "CCITTFaxDecode",
};

export const IMAGE_FILTERS = new Set(["DCTDecode", "JPXDecode", "JBIG2Decode", "CCITTFaxDecode"]);

export const canonicalFilter = (name: string) => ALIASES[name] ?? name;

export const tooLarge = (maxBytes: number) => new PdfError(`PDF stream decodes to more than ${maxBytes} bytes`);

/** The stream's filters with their parameters, in the order they apply. */
export function filterChain(dict: PdfDict, resolve: (v: PdfValue) => PdfValue): { name: string; parms?: PdfDict }[] {
  const filter = resolve(dict.entries.get("Filter") ?? null);
  const parms = resolve(dict.entries.get("DecodeParms") ?? dict.entries.get("DP") ?? null);
  const names: PdfValue[] = filter === null ? [] : isName(filter) ? [filter] : Array.isArray(filter) ? filter : [0];
  const parmList: PdfValue[] = Array.isArray(parms) ? parms : [parms];
  return names.map((n, i) => {
    const name = resolve(n);
    if (!isName(name)) throw new PdfError("Unsupported stream filter descriptor");
    const p = resolve(parmList[i] ?? null);
    return isDict(p) ? { name: canonicalFilter(name.value), parms: p } : { name: canonicalFilter(name.value) };
  });
}

/** Growing output under a cap. */
class Output {
  buf: Uint8Array;
  length = 0;

  constructor(
    initial: number,
    private readonly max: number,
  ) {
    this.buf = new Uint8Array(Math.max(16, Math.min(initial, max)));
  }

  private grow(need: number): void {
    if (need > this.max) throw tooLarge(this.max);
    let size = this.buf.length * 2;
    while (size < need) size *= 2;
    const next = new Uint8Array(Math.min(Math.max(size, need), Math.max(this.max, need)));
    next.set(this.buf.subarray(0, this.length));
    this.buf = next;
  }

  push(byte: number): void {
    if (this.length >= this.buf.length) this.grow(this.length + 1);
    this.buf[this.length++] = byte;
  }

  pushRepeat(byte: number, count: number): void {
    if (this.length + count > this.buf.length) this.grow(this.length + count);
    this.buf.fill(byte, this.length, this.length + count);
    this.length += count;
  }

  pushBytes(bytes: Uint8Array): void {
    if (this.length + bytes.length > this.buf.length) this.grow(this.length + bytes.length);
    this.buf.set(bytes, this.length);
    this.length += bytes.length;
  }

  done(): Uint8Array {
    return this.buf.subarray(0, this.length);
  }
}

const isSpace = (c: number) => c === 0 || c === 9 || c === 10 || c === 12 || c === 13 || c === 32;

export function asciiHexDecode(data: Uint8Array, maxBytes: number): Uint8Array {
  const out = new Output(data.length / 2 + 1, maxBytes);
  let high = -1;
  for (const c of data) {
    if (c === 62) break;
    if (isSpace(c)) continue;
    let v: number;
    if (c >= 48 && c <= 57) v = c - 48;
    else if (c >= 65 && c <= 70) v = c - 55;
    else if (c >= 97 && c <= 102) v = c - 87;
    else throw new PdfError("ASCIIHexDecode found a non-hex byte");
    if (high < 0) high = v;
    else {
      out.push(high * 16 + v);
      high = -1;
    }
  }
  if (high >= 0) out.push(high * 16);
  return out.done();
}

export function ascii85Decode(data: Uint8Array, maxBytes: number): Uint8Array {
  const out = new Output((data.length * 4) / 5 + 4, maxBytes);
  const group: number[] = [];
  let i = 0;
  if (data[0] === 60 && data[1] === 126) i = 2; // a leading "<~"
  const flush = (count: number) => {
    let v = 0;
    for (let k = 0; k < 5; k++) v = v * 85 + ((group[k] ?? 84) - 33);
    for (let k = 0; k < count - 1; k++) out.push((v >>> (24 - 8 * k)) & 0xff);
  };
  for (; i < data.length; i++) {
    const c = data[i]!;
    if (c === 126) break; // "~>"
    if (isSpace(c)) continue;
    if (c === 122 && group.length === 0) {
      out.pushRepeat(0, 4);
      continue;
    }
    if (c < 33 || c > 117) throw new PdfError("ASCII85Decode found an invalid byte");
    group.push(c);
    if (group.length === 5) {
      flush(5);
      group.length = 0;
    }
  }
  if (group.length > 1) flush(group.length);
  return out.done();
}

export function runLengthDecode(data: Uint8Array, maxBytes: number): Uint8Array {
  const out = new Output(data.length * 2, maxBytes);
  let i = 0;
  while (i < data.length) {
    const n = data[i++]!;
    if (n === 128) break;
    if (n < 128) {
      out.pushBytes(data.subarray(i, Math.min(data.length, i + n + 1)));
      i += n + 1;
    } else {
      if (i >= data.length) break;
      out.pushRepeat(data[i++]!, 257 - n);
    }
  }
  return out.done();
}

export function lzwDecode(data: Uint8Array, maxBytes: number, earlyChange = 1): Uint8Array {
  const out = new Output(data.length * 3, maxBytes);
  const prefix = new Int32Array(4096);
  const suffix = new Uint8Array(4096);
  const lengths = new Uint32Array(4096);
  for (let k = 0; k < 256; k++) {
    suffix[k] = k;
    lengths[k] = 1;
    prefix[k] = -1;
  }
  const scratch = new Uint8Array(4096);
  let nextCode = 258;
  let width = 9;
  let previous = -1;
  let bitBuffer = 0;
  let bitCount = 0;
  let pos = 0;
  const firstByte = (code: number) => {
    while (prefix[code]! >= 0) code = prefix[code]!;
    return suffix[code]!;
  };
  const emit = (code: number) => {
    const len = lengths[code]!;
    let c = code;
    for (let k = len - 1; k >= 0; k--) {
      scratch[k] = suffix[c]!;
      c = prefix[c]!;
    }
    out.pushBytes(scratch.subarray(0, len));
  };
  for (;;) {
    while (bitCount < width && pos < data.length) {
      bitBuffer = ((bitBuffer << 8) | data[pos++]!) >>> 0;
      bitCount += 8;
    }
    if (bitCount < width) break;
    const code = (bitBuffer >>> (bitCount - width)) & ((1 << width) - 1);
    bitCount -= width;
    bitBuffer &= (1 << bitCount) - 1;
    if (code === 256) {
      nextCode = 258;
      width = 9;
      previous = -1;
      continue;
    }
    if (code === 257) break;
    if (previous < 0) {
      if (code > 255) throw new PdfError(`LZWDecode found an invalid code ${code}`);
      emit(code);
      previous = code;
      continue;
    }
    let first: number;
    if (code < nextCode) first = firstByte(code);
    else if (code === nextCode && nextCode < 4096) first = firstByte(previous);
    else throw new PdfError(`LZWDecode found an invalid code ${code}`);
    if (nextCode < 4096) {
      prefix[nextCode] = previous;
      suffix[nextCode] = first;
      lengths[nextCode] = lengths[previous]! + 1;
      nextCode++;
    }
    emit(code);
    previous = code;
    if (nextCode + earlyChange >= 1 << width && width < 12) width++;
  }
  return out.done();
}

function intParm(parms: PdfDict | undefined, key: string, fallback: number): number {
  const v = parms?.entries.get(key);
  return isNumber(v) ? Math.trunc(v) : fallback;
}

export function applyPredictor(data: Uint8Array, parms: PdfDict | undefined): Uint8Array {
  const predictor = intParm(parms, "Predictor", 1);
  if (predictor === 1) return data;
  const colors = Math.max(1, intParm(parms, "Colors", 1));
  const bpc = intParm(parms, "BitsPerComponent", 8);
  const columns = Math.max(1, intParm(parms, "Columns", 1));
  if (predictor === 2) return tiffPredictor(data, colors, bpc, columns);
  if (predictor >= 10 && predictor <= 15) return pngPredictor(data, colors, bpc, columns);
  throw new PdfError(`Unsupported predictor ${predictor}`);
}

function pngPredictor(data: Uint8Array, colors: number, bpc: number, columns: number): Uint8Array {
  const bpp = Math.max(1, Math.ceil((colors * bpc) / 8));
  const rowBytes = Math.ceil((colors * bpc * columns) / 8);
  const rows = Math.ceil(data.length / (rowBytes + 1));
  const out = new Uint8Array(rows * rowBytes);
  let prev = new Uint8Array(rowBytes);
  let written = 0;
  for (let r = 0, at = 0; at < data.length; r++, at += rowBytes + 1) {
    const filter = data[at]!;
    const row = out.subarray(r * rowBytes, (r + 1) * rowBytes);
    const src = data.subarray(at + 1, Math.min(data.length, at + 1 + rowBytes));
    for (let i = 0; i < src.length; i++) {
      const left = i >= bpp ? row[i - bpp]! : 0;
      const up = prev[i]!;
      const upLeft = i >= bpp ? prev[i - bpp]! : 0;
      const x = src[i]!;
      switch (filter) {
        case 0: row[i] = x; break; // prettier-ignore
        case 1: row[i] = x + left; break; // prettier-ignore
        case 2: row[i] = x + up; break; // prettier-ignore
        case 3: row[i] = x + ((left + up) >> 1); break; // prettier-ignore
        case 4: {
          const p = left + up - upLeft;
          const pa = Math.abs(p - left);
          const pb = Math.abs(p - up);
          const pc = Math.abs(p - upLeft);
          row[i] = x + (pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft);
          break;
        }
        default:
          throw new PdfError(`Unsupported PNG predictor row filter ${filter}`);
      }
    }
    written = r * rowBytes + src.length;
    prev = row;
  }
  return out.subarray(0, written);
}

function tiffPredictor(data: Uint8Array, colors: number, bpc: number, columns: number): Uint8Array {
  if (bpc !== 1 && bpc !== 2 && bpc !== 4 && bpc !== 8) {
    throw new PdfError("TIFF predictor currently supports 1, 2, 4, and 8-bit components only");
  }
  const rowBytes = Math.ceil((colors * bpc * columns) / 8);
  const out = data.slice();
  if (bpc === 8) {
    for (let at = 0; at < out.length; at += rowBytes) {
      const end = Math.min(out.length, at + rowBytes);
      for (let i = at + colors; i < end; i++) out[i] = (out[i]! + out[i - colors]!) & 0xff;
    }
    return out;
  }
  const mask = (1 << bpc) - 1;
  const samples = colors * columns;
  for (let at = 0; at < out.length; at += rowBytes) {
    const get = (s: number) => {
      const bit = s * bpc;
      const byte = at + (bit >> 3);
      return (out[byte]! >> (8 - bpc - (bit & 7))) & mask;
    };
    const set = (s: number, v: number) => {
      const bit = s * bpc;
      const byte = at + (bit >> 3);
      const shift = 8 - bpc - (bit & 7);
      out[byte] = (out[byte]! & ~(mask << shift)) | ((v & mask) << shift);
    };
    const limit = Math.min(samples, Math.floor(((out.length - at) * 8) / bpc));
    for (let s = colors; s < limit; s++) set(s, get(s) + get(s - colors));
  }
  return out;
}

/** Inflates zlib data through the platform's "deflate" decompression stream, refusing output past `maxBytes`. */
export async function inflateWithStream(data: Uint8Array, maxBytes: number): Promise<Uint8Array> {
  const ds = new DecompressionStream("deflate");
  const writer = ds.writable.getWriter();
  const reader = ds.readable.getReader();
  // Input goes in small pieces so that the output can be refused before a bomb has fully expanded.
  const writing = (async () => {
    for (let at = 0; at < data.length; at += 16384) await writer.write(data.slice(at, at + 16384));
    await writer.close();
  })();
  writing.catch(() => {});
  const out = new Output(data.length * 4, maxBytes);
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      out.pushBytes(value as Uint8Array);
    }
  } catch (e) {
    await reader.cancel().catch(() => {});
    await writer.abort().catch(() => {});
    throw e;
  }
  return out.done();
}

async function inflateWithFflate(data: Uint8Array, maxBytes: number): Promise<Uint8Array> {
  const fflate = await import("fflate");
  const out = new Output(data.length * 4, maxBytes);
  const inflater = new fflate.Unzlib((chunk) => out.pushBytes(chunk));
  for (let at = 0; at < data.length; at += 4096) inflater.push(data.subarray(at, at + 4096), at + 4096 >= data.length);
  if (data.length === 0) inflater.push(new Uint8Array(0), true);
  return out.done();
}

async function flateDecode(data: Uint8Array, ctx: FilterContext): Promise<Uint8Array> {
  try {
    if (ctx.runtime?.decodeFilter) {
      const out = await ctx.runtime.decodeFilter("FlateDecode", data, { maxBytes: ctx.maxBytes });
      if (out.length > ctx.maxBytes) throw tooLarge(ctx.maxBytes);
      return out;
    }
    if (typeof DecompressionStream !== "undefined") return await inflateWithStream(data, ctx.maxBytes);
    return await inflateWithFflate(data, ctx.maxBytes);
  } catch (e) {
    if (e instanceof PdfError) throw e;
    throw new PdfError(`FlateDecode failed: ${e instanceof Error ? e.message : String(e)}`);
  }
}

async function byteFilter(name: string, data: Uint8Array, parms: PdfDict | undefined, ctx: FilterContext) {
  if (ctx.decodeStream) {
    const out = await ctx.decodeStream(name, data, parms);
    if (out.length > ctx.maxBytes) throw tooLarge(ctx.maxBytes);
    return out;
  }
  switch (name) {
    case "FlateDecode":
      return applyPredictor(await flateDecode(data, ctx), parms);
    case "LZWDecode":
      return applyPredictor(lzwDecode(data, ctx.maxBytes, intParm(parms, "EarlyChange", 1)), parms);
    case "ASCIIHexDecode":
      return asciiHexDecode(data, ctx.maxBytes);
    case "ASCII85Decode":
      return ascii85Decode(data, ctx.maxBytes);
    case "RunLengthDecode":
      return runLengthDecode(data, ctx.maxBytes);
    default:
      throw new PdfError(`Unsupported stream filter ${name}`);
  }
}

export interface DecodedStream {
  data: Uint8Array;
  /** For images: the image filter left to the runtime (DCTDecode), applied to `data`. */
  imageFilter?: string;
}

/**
 * Applies a stream's filters. With `forImage`, a final DCTDecode is left for the runtime's image decoder
 * (any other place of it is refused); elsewhere image filters are unsupported.
 */
export async function decodeStreamBytes(
  stream: PdfStream,
  resolve: (v: PdfValue) => PdfValue,
  ctx: FilterContext,
  forImage = false,
): Promise<DecodedStream> {
  const chain = filterChain(stream.dict, resolve);
  let data = stream.data;
  for (let i = 0; i < chain.length; i++) {
    const { name, parms } = chain[i]!;
    if (forImage && name === "DCTDecode") {
      if (i !== chain.length - 1) throw new PdfError(`${name} must be the last image filter`);
      if (!ctx.runtime?.decodeImage) throw new PdfError(`Runtime does not support image filter ${name}`);
      return { data, imageFilter: name };
    }
    data = await byteFilter(name, data, parms, ctx);
  }
  return { data };
}

/** The names of a dictionary's filters, for callers that only ask which filters a stream uses. */
export function filterNames(dict: PdfDict | undefined): string[] {
  const f = dict?.entries.get("Filter");
  if (isName(f)) return [canonicalFilter(f.value)];
  if (Array.isArray(f)) return f.map((n) => canonicalFilter(nameOf(n) ?? ""));
  return [];
}
