// Pixel sizes of embedded images read from their first bytes, without decoding, so parsers can record image
// dimensions when they create resource URLs. Never reads past the given bytes and never fails.

export interface ImageSize {
  width: number;
  height: number;
}

function pngSize(b: Uint8Array, dv: DataView): ImageSize | null | undefined {
  if (b.length < 24 || b[0] !== 0x89 || b[1] !== 0x50 || b[2] !== 0x4e || b[3] !== 0x47) return undefined;
  return { width: dv.getUint32(16), height: dv.getUint32(20) };
}

function jpegSize(b: Uint8Array, dv: DataView): ImageSize | null | undefined {
  if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return undefined;
  let p = 2;
  while (p + 9 < b.length) {
    if (b[p] !== 0xff) {
      p += 1;
      continue;
    }
    const marker = b[p + 1]!;
    if (marker === 0xd9 || marker === 0xda) return null;
    const length = dv.getUint16(p + 2);
    if (length < 2) return null;
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: dv.getUint16(p + 5), width: dv.getUint16(p + 7) };
    }
    p += 2 + length;
  }
  return null;
}

function gifSize(b: Uint8Array, dv: DataView): ImageSize | null | undefined {
  if (b.length < 10 || b[0] !== 0x47 || b[1] !== 0x49 || b[2] !== 0x46) return undefined;
  return { width: dv.getUint16(6, true), height: dv.getUint16(8, true) };
}

const ascii = (b: Uint8Array, at: number, length: number) => String.fromCharCode(...b.subarray(at, at + length));
const u24 = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16);

function webpSize(b: Uint8Array, dv: DataView): ImageSize | null | undefined {
  if (b.length < 20 || ascii(b, 0, 4) !== "RIFF" || ascii(b, 8, 4) !== "WEBP") return undefined;
  switch (ascii(b, 12, 4)) {
    case "VP8X":
      return b.length < 30 ? null : { width: u24(b, 24) + 1, height: u24(b, 27) + 1 };
    case "VP8L": {
      if (b.length < 25 || b[20] !== 0x2f) return null;
      const n = dv.getUint32(21, true);
      return { width: (n & 0x3fff) + 1, height: ((n >>> 14) & 0x3fff) + 1 };
    }
    case "VP8 ":
      if (b.length < 30 || b[23] !== 0x9d || b[24] !== 0x01 || b[25] !== 0x2a) return null;
      return { width: dv.getUint16(26, true) & 0x3fff, height: dv.getUint16(28, true) & 0x3fff };
    default:
      return null;
  }
}

/** The major and compatible brands of an ISO media file's leading "ftyp" box, or undefined where there is none. */
function fileBrands(b: Uint8Array, dv: DataView): string[] | undefined {
  if (b.length < 16 || ascii(b, 4, 4) !== "ftyp") return undefined;
  const end = Math.min(b.length, Math.max(16, dv.getUint32(0)));
  const brands = [ascii(b, 8, 4)];
  for (let at = 16; at + 4 <= end; at += 4) brands.push(ascii(b, at, 4));
  return brands;
}

// How far into an AVIF file its "ispe" boxes are looked for: they sit in the leading "meta" box.
const AVIF_HEADER_SCAN = 64 * 1024;

/** An AVIF's size: the largest of its "ispe" (image spatial extents) boxes, a grid's whole picture among them. */
function avifSize(b: Uint8Array, dv: DataView): ImageSize | null | undefined {
  const brands = fileBrands(b, dv);
  if (!brands || !brands.some((brand) => brand === "avif" || brand === "avis")) return undefined;
  let found: ImageSize | null = null;
  const end = Math.min(b.length, AVIF_HEADER_SCAN) - 16;
  for (let at = 4; at <= end; at++) {
    if (b[at] !== 0x69 || ascii(b, at, 4) !== "ispe") continue;
    const width = dv.getUint32(at + 8);
    const height = dv.getUint32(at + 12);
    if (!found || width * height > found.width * found.height) found = { width, height };
  }
  return found;
}

function bmpSize(b: Uint8Array, dv: DataView): ImageSize | null | undefined {
  if (b.length < 18 || b[0] !== 0x42 || b[1] !== 0x4d) return undefined;
  const header = dv.getUint32(14, true);
  if (header === 12) return b.length < 22 ? null : { width: dv.getUint16(18, true), height: dv.getUint16(20, true) };
  if (b.length < 26) return null;
  // A negative height is a picture stored top down.
  return { width: Math.abs(dv.getInt32(18, true)), height: Math.abs(dv.getInt32(22, true)) };
}

const le32 = (dv: DataView, at: number) => dv.getUint32(at, true);

/** An icon or cursor: its largest entry, as the PNG or bitmap it holds declares it (the directory's byte may lie). */
function icoSize(b: Uint8Array, dv: DataView): ImageSize | null | undefined {
  if (b.length < 6 || b[0] !== 0 || b[1] !== 0 || (b[2] !== 1 && b[2] !== 2) || b[3] !== 0) return undefined;
  const count = dv.getUint16(4, true);
  if (count === 0) return undefined;
  let found: ImageSize | null = null;
  for (let i = 0; i < count && 6 + 16 * (i + 1) <= b.length; i++) {
    const entry = 6 + 16 * i;
    let size: ImageSize = { width: b[entry] || 256, height: b[entry + 1] || 256 };
    const at = le32(dv, entry + 12);
    const png = at + 24 <= b.length ? pngSize(b.subarray(at), new DataView(b.buffer, b.byteOffset + at)) : undefined;
    if (png) size = png;
    else if (at + 12 <= b.length)
      size = { width: Math.abs(dv.getInt32(at + 4, true)), height: Math.abs(dv.getInt32(at + 8, true)) >>> 1 };
    if (!found || size.width * size.height > found.width * found.height) found = size;
  }
  return found;
}

/** The probes in order; each answers undefined for bytes not of its format, null for its format unreadable. */
const PROBES = [pngSize, jpegSize, gifSize, webpSize, avifSize, bmpSize, icoSize];

/** Whether the bytes begin as one of the raster formats the probes read (whether or not their size could be read). */
export function isRasterPicture(bytes: Uint8Array): boolean {
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return PROBES.some((probe) => probe(bytes, dv) !== undefined);
}

export function sniffImageSize(bytes: Uint8Array | ArrayBuffer): ImageSize | null {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  for (const probe of PROBES) {
    const result = probe(b, dv);
    if (result !== undefined) return result;
  }
  return null;
}
