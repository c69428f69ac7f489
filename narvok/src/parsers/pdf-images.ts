// Image XObjects and inline images to RGBA: samples of 1, 2, 4 or 8 bits through their colour space and Decode
// array, stencil masks in the fill colour, colour-key masks, explicit masks and soft masks. The pixel count is
// checked before any buffer is allocated, since Width and Height are the file's word alone.
import { readColorSpace, requireType2Tint, toRgb, type ColorSpace, type Rgb } from "./pdf-color";
import { decodeStreamBytes, filterChain, type FilterContext } from "./pdf-filters";
import {
  MAX_MASK_DEPTH,
  PdfError,
  entry,
  isNumber,
  isStream,
  numberArray,
  type PageBudget,
  type PdfDict,
  type PdfResolver,
  type PdfStream,
  type PdfValue,
} from "./pdf-objects";
import type { DecodedImage } from "./pdf-filters";

export interface PdfImage extends DecodedImage {
  /** The resource name of an XObject, or "inline-" and a running number. */
  name: string;
  data: Uint8ClampedArray;
}

export interface ImageContext {
  pdf: PdfResolver;
  filters: FilterContext;
  budget?: PageBudget;
  /** Colour spaces named in the resources. */
  namedColorSpace(name: string): PdfValue;
  fillColor: Rgb;
}

function dimensions(
  pdf: PdfResolver,
  dict: PdfDict,
  budget: PageBudget | undefined,
): { width: number; height: number } {
  const width = entry(pdf, dict, "Width");
  const height = entry(pdf, dict, "Height");
  if (
    !isNumber(width) ||
    !isNumber(height) ||
    !Number.isInteger(width) ||
    !Number.isInteger(height) ||
    width <= 0 ||
    height <= 0
  ) {
    throw new PdfError("Image XObject has invalid dimensions");
  }
  const max = pdf.limits.maxImagePixels;
  if (width * height > max) {
    throw new PdfError(`Image of ${width} × ${height} pixels is larger than the limit of ${max} pixels`);
  }
  budget?.spendBytes(width * height * 4);
  return { width, height };
}

/** Reads sample k of row `row`, `bpc` bits each, rows padded to whole bytes. */
function sampleReader(data: Uint8Array, width: number, comps: number, bpc: number) {
  const rowBytes = Math.ceil((width * comps * bpc) / 8);
  if (bpc === 8) return (row: number, k: number) => data[row * rowBytes + k] ?? 0;
  const mask = (1 << bpc) - 1;
  return (row: number, k: number) => {
    const bit = k * bpc;
    const byte = data[row * rowBytes + (bit >> 3)] ?? 0;
    return (byte >> (8 - bpc - (bit & 7))) & mask;
  };
}

function decodeRanges(pdf: PdfResolver, dict: PdfDict, comps: number, defaultMax: number[]): number[] {
  const value = entry(pdf, dict, "Decode");
  if (value === null) return defaultMax.flatMap((max) => [0, max]);
  const d = numberArray(value);
  if (!d || d.length !== comps * 2) throw new PdfError("Image Decode array is malformed");
  return d;
}

/** A 1-bit stencil: true where the image paints (sample 0 under the default Decode [0 1]). */
async function stencilBits(
  ctx: ImageContext,
  dict: PdfDict,
  data: Uint8Array,
  width: number,
  height: number,
): Promise<Uint8Array> {
  const bpc = entry(ctx.pdf, dict, "BitsPerComponent");
  if (bpc !== null && bpc !== 1) throw new PdfError("ImageMask XObject must use 1 bit per component");
  const decode = decodeRanges(ctx.pdf, dict, 1, [1]);
  const invert = decode[0] === 1;
  const read = sampleReader(data, width, 1, 1);
  const out = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) out[y * width + x] = (read(y, x) === 0) !== invert ? 1 : 0;
  }
  return out;
}

async function streamImageData(ctx: ImageContext, stream: PdfStream) {
  return decodeStreamBytes(stream, (v) => ctx.pdf.resolve(v), ctx.filters, true).then((decoded) => {
    if (!decoded.imageFilter) ctx.budget?.spendBytes(decoded.data.length);
    return decoded;
  });
}

async function softMask(ctx: ImageContext, value: PdfValue, width: number, height: number, depth: number) {
  const smask = ctx.pdf.resolve(value);
  if (!isStream(smask)) return undefined;
  const gray = await decodeImageStream(ctx, smask, "smask", depth + 1, { forceGray: true });
  if (gray.width !== width || gray.height !== height)
    throw new PdfError("Image mask dimensions must match image dimensions");
  const alpha = new Uint8Array(width * height);
  for (let i = 0; i < alpha.length; i++) alpha[i] = gray.data[i * 4]!;
  return alpha;
}

async function explicitMask(ctx: ImageContext, value: PdfStream, width: number, height: number) {
  const dims = dimensions(ctx.pdf, value.dict, ctx.budget);
  if (dims.width !== width || dims.height !== height) {
    throw new PdfError("Image mask dimensions must match image dimensions");
  }
  const { data } = await streamImageData(ctx, value);
  // In a Mask stream, sample 1 marks what is masked out: the stencil's "paints" is what stays visible.
  return stencilBits(ctx, value.dict, data, width, height);
}

interface ImageOptions {
  forceGray?: boolean;
}

/** Pixels of an image dictionary and its decoded bytes (`jpeg` when the runtime already made RGBA). */
async function pixelsOf(
  ctx: ImageContext,
  dict: PdfDict,
  data: Uint8Array,
  jpeg: DecodedImage | undefined,
  name: string,
  depth: number,
  options: ImageOptions,
): Promise<PdfImage> {
  const pdf = ctx.pdf;
  const { width, height } = dimensions(pdf, dict, ctx.budget);
  const out = new Uint8ClampedArray(width * height * 4);
  const imageMask = entry(pdf, dict, "ImageMask") === true;

  if (imageMask) {
    const bits = await stencilBits(ctx, dict, data, width, height);
    const [r, g, b] = ctx.fillColor.map((c) => Math.round(c * 255)) as Rgb;
    for (let i = 0; i < bits.length; i++) {
      out[i * 4] = r;
      out[i * 4 + 1] = g;
      out[i * 4 + 2] = b;
      out[i * 4 + 3] = bits[i] ? 255 : 0;
    }
    return { name, width, height, data: out };
  }

  if (jpeg) {
    if (jpeg.width !== width || jpeg.height !== height) {
      throw new PdfError("DCTDecode image dimensions do not match the image dictionary");
    }
    out.set(jpeg.data.subarray(0, out.length));
  } else {
    const space: ColorSpace = options.forceGray
      ? { kind: "gray", components: 1 }
      : await readColorSpace(pdf, entry(pdf, dict, "ColorSpace"), (n) => ctx.namedColorSpace(n), ctx.budget);
    if (space.kind === "pattern")
      throw new PdfError("Only DeviceRGB, DeviceGray, DeviceCMYK, and Indexed images are supported");
    requireType2Tint(space);
    const bpc = entry(pdf, dict, "BitsPerComponent") ?? 8;
    const lowBits = space.kind !== "separation" && (bpc === 1 || bpc === 2 || bpc === 4);
    if (bpc !== 8 && !lowBits) {
      throw new PdfError(`Image XObject bits per component ${String(bpc)} is not supported for this color space yet`);
    }
    const bits = bpc as number;
    const comps = space.components;
    const maxValue = (1 << bits) - 1;
    const decode = decodeRanges(pdf, dict, comps, new Array(comps).fill(space.kind === "indexed" ? maxValue : 1));
    const read = sampleReader(data, width, comps, bits);
    const keyMask = colorKeyMask(pdf, dict, comps);
    const values = new Array<number>(comps);
    const fastGray = space.kind === "gray" && bits === 8 && decode[0] === 0 && decode[1] === 1;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const o = (y * width + x) * 4;
        let keyed = keyMask !== undefined;
        if (fastGray) {
          const v = read(y, x);
          out[o] = out[o + 1] = out[o + 2] = v;
          if (keyMask && !(v >= keyMask[0]! && v <= keyMask[1]!)) keyed = false;
        } else {
          for (let k = 0; k < comps; k++) {
            const raw = read(y, x * comps + k);
            if (keyMask && !(raw >= keyMask[2 * k]! && raw <= keyMask[2 * k + 1]!)) keyed = false;
            const lo = decode[2 * k]!;
            values[k] = lo + (raw * (decode[2 * k + 1]! - lo)) / maxValue;
          }
          const [r, g, b] = toRgb(space, values);
          out[o] = Math.round(r * 255);
          out[o + 1] = Math.round(g * 255);
          out[o + 2] = Math.round(b * 255);
        }
        out[o + 3] = keyed ? 0 : 255;
      }
    }
  }

  if (depth < MAX_MASK_DEPTH) {
    const smask = entry(pdf, dict, "SMask");
    const alpha = isStream(smask) ? await softMask(ctx, smask, width, height, depth) : undefined;
    if (alpha) for (let i = 0; i < alpha.length; i++) out[i * 4 + 3] = Math.min(out[i * 4 + 3]!, alpha[i]!);
    const mask = entry(pdf, dict, "Mask");
    if (isStream(mask)) {
      const visible = await explicitMask(ctx, mask, width, height);
      for (let i = 0; i < visible.length; i++) if (!visible[i]) out[i * 4 + 3] = 0;
    }
  }
  return { name, width, height, data: out };
}

function colorKeyMask(pdf: PdfResolver, dict: PdfDict, comps: number): number[] | undefined {
  const mask = entry(pdf, dict, "Mask");
  if (!Array.isArray(mask)) return undefined;
  const ranges = numberArray(mask);
  if (!ranges || ranges.length !== comps * 2) throw new PdfError("Image Mask color-key array is malformed");
  return ranges;
}

export async function decodeImageStream(
  ctx: ImageContext,
  stream: PdfStream,
  name: string,
  depth = 0,
  options: ImageOptions = {},
): Promise<PdfImage> {
  if (depth > MAX_MASK_DEPTH) throw new PdfError(`Image masks are nested more than ${MAX_MASK_DEPTH} deep`);
  // Dimensions are checked before the data is decoded, so that a huge image costs nothing.
  dimensionsOnly(ctx.pdf, stream.dict);
  const decoded = await streamImageData(ctx, stream);
  let jpeg: DecodedImage | undefined;
  if (decoded.imageFilter) jpeg = await ctx.filters.runtime!.decodeImage!(decoded.imageFilter, decoded.data);
  return pixelsOf(ctx, stream.dict, decoded.data, jpeg, name, depth, options);
}

function dimensionsOnly(pdf: PdfResolver, dict: PdfDict): void {
  const width = entry(pdf, dict, "Width");
  const height = entry(pdf, dict, "Height");
  if (isNumber(width) && isNumber(height) && width > 0 && height > 0 && width * height > pdf.limits.maxImagePixels) {
    throw new PdfError(
      `Image of ${width} × ${height} pixels is larger than the limit of ${pdf.limits.maxImagePixels} pixels`,
    );
  }
}

const INLINE_KEYS: Record<string, string> = {
  W: "Width",
  H: "Height",
  BPC: "BitsPerComponent",
  CS: "ColorSpace",
  D: "Decode",
  DP: "DecodeParms",
  F: "Filter",
  IM: "ImageMask",
  I: "Interpolate",
};

const INLINE_FILTERS = new Set(["ASCIIHexDecode", "ASCII85Decode", "RunLengthDecode"]);

/** An inline image, or undefined when it is one the page leaves out (other filters, bad size or space). */
export async function decodeInlineImage(
  ctx: ImageContext,
  dict: PdfDict,
  data: Uint8Array,
  name: string,
): Promise<PdfImage | undefined> {
  const full: PdfDict = { type: "dict", entries: new Map() };
  for (const [key, value] of dict.entries) full.entries.set(INLINE_KEYS[key] ?? key, value);
  try {
    const chain = filterChain(full, (v) => ctx.pdf.resolve(v));
    if (chain.some((f) => !INLINE_FILTERS.has(f.name))) return undefined;
    const stream: PdfStream = { type: "stream", dict: full, data, objectNumber: 0, generation: 0 };
    return await decodeImageStream(ctx, stream, name);
  } catch (e) {
    // Caps still end the page: only what inline images may not do is left out silently.
    if (e instanceof PdfError && /larger than the limit|decodes (to )?more than/.test(e.message)) throw e;
    return undefined;
  }
}
