// Colour spaces, functions and shadings. Colours leave here as RGB with components from 0 to 1, the form the
// display-list painters take; a shading becomes a linear or radial gradient with sampled colour stops.
import {
  PdfError,
  dictOf,
  entry,
  isName,
  isNumber,
  isStream,
  nameOf,
  numberArray,
  type PageBudget,
  type PdfDict,
  type PdfResolver,
  type PdfValue,
} from "./pdf-objects";

export type Rgb = [number, number, number];

const clamp01 = (v: number) => (v < 0 ? 0 : v > 1 ? 1 : Number.isFinite(v) ? v : 0);

export const grayRgb = (g: number): Rgb => [clamp01(g), clamp01(g), clamp01(g)];
export const cmykRgb = (c: number, m: number, y: number, k: number): Rgb => [
  clamp01(1 - Math.min(1, c + k)),
  clamp01(1 - Math.min(1, m + k)),
  clamp01(1 - Math.min(1, y + k)),
];

export type PdfFunction = (inputs: number[]) => number[];

export type ColorSpace =
  | { kind: "gray" | "rgb" | "cmyk"; components: number }
  | { kind: "indexed"; components: 1; base: ColorSpace; hival: number; lookup: Uint8Array }
  | { kind: "separation"; components: number; alternate: ColorSpace; tint: PdfFunction; type2: boolean }
  | { kind: "pattern"; components: 0 };

export const DEVICE_GRAY: ColorSpace = { kind: "gray", components: 1 };
export const DEVICE_RGB: ColorSpace = { kind: "rgb", components: 3 };
export const DEVICE_CMYK: ColorSpace = { kind: "cmyk", components: 4 };

/** Colour components of a space (in its own ranges) to RGB. */
export function toRgb(space: ColorSpace, c: readonly number[]): Rgb {
  switch (space.kind) {
    case "gray":
      return grayRgb(c[0] ?? 0);
    case "rgb":
      return [clamp01(c[0] ?? 0), clamp01(c[1] ?? 0), clamp01(c[2] ?? 0)];
    case "cmyk":
      return cmykRgb(c[0] ?? 0, c[1] ?? 0, c[2] ?? 0, c[3] ?? 0);
    case "indexed": {
      const i = Math.max(0, Math.min(space.hival, Math.round(c[0] ?? 0)));
      const n = space.base.components;
      const comps: number[] = [];
      for (let k = 0; k < n; k++) comps.push((space.lookup[i * n + k] ?? 0) / 255);
      return toRgb(space.base, comps);
    }
    case "separation":
      return toRgb(space.alternate, space.tint([c[0] ?? 1]));
    case "pattern":
      return [0, 0, 0];
  }
}

/** The initial colour of a space after cs/CS. */
export const initialComponents = (space: ColorSpace): number[] =>
  space.kind === "cmyk" ? [0, 0, 0, 1] : space.kind === "separation" ? [1] : new Array(space.components).fill(0);

const DEVICE_NAMES: Record<string, ColorSpace> = {
  DeviceGray: DEVICE_GRAY,
  G: DEVICE_GRAY,
  CalGray: DEVICE_GRAY,
  DeviceRGB: DEVICE_RGB,
  RGB: DEVICE_RGB,
  CalRGB: DEVICE_RGB,
  DeviceCMYK: DEVICE_CMYK,
  CMYK: DEVICE_CMYK,
};

async function samplesOf(pdf: PdfResolver, v: PdfValue, budget?: PageBudget): Promise<Uint8Array | undefined> {
  const r = pdf.resolve(v);
  if (isStream(r)) return pdf.decode(r, budget);
  if (typeof r === "object" && r !== null && (r as { type: string }).type === "string") {
    return (r as { bytes: Uint8Array }).bytes;
  }
  return undefined;
}

/**
 * A colour space from its name or array; `named` looks up resource colour spaces. Unknown spaces fail with the
 * images' message; fills and strokes fall back to the space of their component count instead.
 */
export async function readColorSpace(
  pdf: PdfResolver,
  value: PdfValue,
  named: (name: string) => PdfValue,
  budget?: PageBudget,
  depth = 0,
): Promise<ColorSpace> {
  const v = pdf.resolve(value);
  const unsupported = () => new PdfError("Only DeviceRGB, DeviceGray, DeviceCMYK, and Indexed images are supported");
  if (depth > 4) throw unsupported();
  if (isName(v)) {
    const device = DEVICE_NAMES[v.value];
    if (device) return device;
    if (v.value === "Pattern") return { kind: "pattern", components: 0 };
    if (v.value === "Indexed" || v.value === "I") throw new PdfError("Indexed image color space is malformed");
    const resource = named(v.value);
    if (resource !== null && resource !== undefined)
      return readColorSpace(pdf, resource, () => null, budget, depth + 1);
    throw unsupported();
  }
  if (!Array.isArray(v) || v.length === 0) throw unsupported();
  const family = nameOf(pdf.resolve(v[0]));
  switch (family) {
    case "DeviceGray":
    case "DeviceRGB":
    case "DeviceCMYK":
    case "CalGray":
    case "CalRGB":
    case "G":
    case "RGB":
    case "CMYK":
      return DEVICE_NAMES[family]!;
    case "ICCBased": {
      // Profiles are not applied: the space reads as the device space of its component count.
      const dict = dictOf(pdf.resolve(v[1]));
      const alternate = entry(pdf, dict, "Alternate");
      if (alternate !== null) {
        try {
          return await readColorSpace(pdf, alternate, named, budget, depth + 1);
        } catch {
          // fall through to the component count
        }
      }
      const n = entry(pdf, dict, "N");
      return n === 1 ? DEVICE_GRAY : n === 4 ? DEVICE_CMYK : DEVICE_RGB;
    }
    case "Indexed":
    case "I": {
      if (v.length < 4) throw new PdfError("Indexed image color space is malformed");
      const base = await readColorSpace(pdf, v[1]!, named, budget, depth + 1);
      const hival = pdf.resolve(v[2]);
      const lookup = await samplesOf(pdf, v[3]!, budget);
      if (
        !isNumber(hival) ||
        hival < 0 ||
        hival > 255 ||
        !lookup ||
        base.kind === "pattern" ||
        base.kind === "indexed"
      ) {
        throw new PdfError("Indexed image color space is malformed");
      }
      if (lookup.length < (Math.trunc(hival) + 1) * base.components) {
        throw new PdfError("Indexed image lookup table is too short");
      }
      return { kind: "indexed", components: 1, base, hival: Math.trunc(hival), lookup };
    }
    case "Separation": {
      if (v.length < 4) throw new PdfError("Separation ColorSpace is malformed");
      const alternate = await readColorSpace(pdf, v[2]!, named, budget, depth + 1);
      const fn = dictOf(pdf.resolve(v[3]));
      if (!fn || alternate.kind === "pattern") throw new PdfError("Separation ColorSpace is malformed");
      const type = entry(pdf, fn, "FunctionType");
      if (type !== 2) {
        // Fills may still use other tints; images refuse them (see `requireType2Tint`).
        const tint = await readFunction(pdf, fn, budget).catch(() => (x: number[]) => [1 - (x[0] ?? 0)]);
        return { kind: "separation", components: 1, alternate, tint, type2: false };
      }
      return { kind: "separation", components: 1, alternate, tint: exponential(pdf, fn), type2: true };
    }
    case "Pattern":
      return { kind: "pattern", components: 0 };
    default:
      throw unsupported();
  }
}

export function requireType2Tint(space: ColorSpace): void {
  if (space.kind === "separation" && !space.type2) {
    throw new PdfError("Only FunctionType 2 Separation tint transforms are supported");
  }
}

function exponential(pdf: PdfResolver, fn: PdfDict): PdfFunction {
  const n = entry(pdf, fn, "N");
  if (!isNumber(n)) throw new PdfError("FunctionType 2 tint transform is missing N");
  const c0 = numberArray(entry(pdf, fn, "C0")) ?? [0];
  const c1 = numberArray(entry(pdf, fn, "C1")) ?? [1];
  const domain = numberArray(entry(pdf, fn, "Domain")) ?? [0, 1];
  return (inputs) => {
    const x = Math.max(domain[0] ?? 0, Math.min(domain[1] ?? 1, inputs[0] ?? 0));
    const p = x ** n;
    return c0.map((a, i) => a + p * ((c1[i] ?? 1) - a));
  };
}

async function sampled(pdf: PdfResolver, fn: PdfDict, data: Uint8Array): Promise<PdfFunction> {
  const size = numberArray(entry(pdf, fn, "Size")) ?? [];
  const bps = entry(pdf, fn, "BitsPerSample");
  const range = numberArray(entry(pdf, fn, "Range")) ?? [];
  const domain = numberArray(entry(pdf, fn, "Domain")) ?? [0, 1];
  const outputs = range.length / 2;
  const count = size[0] ?? 0;
  if (!isNumber(bps) || ![1, 2, 4, 8, 12, 16, 24, 32].includes(bps) || count < 1 || outputs < 1) {
    throw new PdfError("Sampled function is malformed");
  }
  const encode = numberArray(entry(pdf, fn, "Encode")) ?? [0, count - 1];
  const decode = numberArray(entry(pdf, fn, "Decode")) ?? range;
  const max = 2 ** bps - 1;
  const sample = (index: number, j: number) => {
    const bit = (index * outputs + j) * bps;
    let v = 0;
    for (let k = 0; k < bps; k++) {
      const b = bit + k;
      v = v * 2 + (((data[b >> 3] ?? 0) >> (7 - (b & 7))) & 1);
    }
    return v;
  };
  return (inputs) => {
    const d0 = domain[0] ?? 0;
    const d1 = domain[1] ?? 1;
    const x = Math.max(d0, Math.min(d1, inputs[0] ?? 0));
    const e = (encode[0] ?? 0) + ((x - d0) * ((encode[1] ?? count - 1) - (encode[0] ?? 0))) / (d1 - d0 || 1);
    const pos = Math.max(0, Math.min(count - 1, e));
    const i0 = Math.floor(pos);
    const i1 = Math.min(count - 1, i0 + 1);
    const t = pos - i0;
    const out: number[] = [];
    for (let j = 0; j < outputs; j++) {
      const s = sample(i0, j) * (1 - t) + sample(i1, j) * t;
      const lo = decode[2 * j] ?? 0;
      const hi = decode[2 * j + 1] ?? 1;
      const v = lo + (s * (hi - lo)) / max;
      out.push(Math.max(range[2 * j] ?? v, Math.min(range[2 * j + 1] ?? v, v)));
    }
    return out;
  };
}

/** Functions of type 2 (exponential), 0 (sampled, one input) and 3 (stitching); an array is one per output. */
export async function readFunction(
  pdf: PdfResolver,
  value: PdfValue,
  budget?: PageBudget,
  depth = 0,
): Promise<PdfFunction> {
  const v = pdf.resolve(value);
  if (depth > 8) throw new PdfError("PDF functions are nested too deeply");
  if (Array.isArray(v)) {
    const parts = await Promise.all(v.map((f) => readFunction(pdf, f, budget, depth + 1)));
    return (inputs) => parts.map((f) => f(inputs)[0] ?? 0);
  }
  const dict = dictOf(v);
  const type = entry(pdf, dict, "FunctionType");
  if (!dict) throw new PdfError("PDF function is malformed");
  if (type === 2) return exponential(pdf, dict);
  if (type === 0 && isStream(v)) return sampled(pdf, dict, await pdf.decode(v, budget));
  if (type === 3) {
    const fns = entry(pdf, dict, "Functions");
    const parts = Array.isArray(fns) ? await Promise.all(fns.map((f) => readFunction(pdf, f, budget, depth + 1))) : [];
    const bounds = numberArray(entry(pdf, dict, "Bounds")) ?? [];
    const encode = numberArray(entry(pdf, dict, "Encode")) ?? [];
    const domain = numberArray(entry(pdf, dict, "Domain")) ?? [0, 1];
    if (parts.length === 0) throw new PdfError("Stitching function has no functions");
    return (inputs) => {
      const x = Math.max(domain[0]!, Math.min(domain[1]!, inputs[0] ?? 0));
      let k = 0;
      while (k < bounds.length && x >= bounds[k]!) k++;
      k = Math.min(k, parts.length - 1);
      const lo = k === 0 ? domain[0]! : bounds[k - 1]!;
      const hi = k < bounds.length ? bounds[k]! : domain[1]!;
      const e0 = encode[2 * k] ?? 0;
      const e1 = encode[2 * k + 1] ?? 1;
      return parts[k]!([e0 + ((x - lo) * (e1 - e0)) / (hi - lo || 1)]);
    };
  }
  throw new PdfError(`Unsupported PDF function type ${String(type)}`);
}

export interface ColorStop {
  offset: number;
  color: Rgb;
}

export interface Shading {
  type: "axial" | "radial";
  /** x0 y0 x1 y1 (axial) or x0 y0 r0 x1 y1 r1 (radial), in the user space where the shading is painted. */
  coords: number[];
  colorStops: ColorStop[];
  startColor: Rgb;
  endColor: Rgb;
  extend: [boolean, boolean];
}

/** Stops sampled along the domain; enough for smooth exponential and stitched gradients. */
const STOPS = 16;

export async function readShading(
  pdf: PdfResolver,
  value: PdfValue,
  named: (name: string) => PdfValue,
  budget?: PageBudget,
): Promise<Shading | undefined> {
  const v = pdf.resolve(value);
  const dict = dictOf(v);
  const type = entry(pdf, dict, "ShadingType");
  if (type !== 2 && type !== 3) return undefined;
  const coords = numberArray(entry(pdf, dict, "Coords"), type === 2 ? 4 : 6);
  if (!coords) return undefined;
  const space = await readColorSpace(pdf, entry(pdf, dict, "ColorSpace"), named, budget);
  const fn = await readFunction(pdf, entry(pdf, dict, "Function"), budget);
  const domain = numberArray(entry(pdf, dict, "Domain")) ?? [0, 1];
  const extendValue = entry(pdf, dict, "Extend");
  const extend: [boolean, boolean] = Array.isArray(extendValue)
    ? [pdf.resolve(extendValue[0]) === true, pdf.resolve(extendValue[1]) === true]
    : [false, false];
  const colorAt = (t: number) => toRgb(space, fn([domain[0]! + t * (domain[1]! - domain[0]!)]));
  const colorStops: ColorStop[] = [];
  for (let i = 0; i <= STOPS; i++) colorStops.push({ offset: i / STOPS, color: colorAt(i / STOPS) });
  return {
    type: type === 2 ? "axial" : "radial",
    coords,
    colorStops,
    startColor: colorStops[0]!.color,
    endColor: colorStops[STOPS]!.color,
    extend,
  };
}
