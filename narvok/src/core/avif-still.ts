// The still an AVIF image sequence becomes when the reader keeps only its first frame. The web view's decoder plays
// a file's track (its "moov" box) whenever the file's major brand is "avis", or is neither "avif" nor "avis" and a
// track is there; it shows the file's primary item otherwise. So a sequence that carries a primary item (an encoder
// writes its first frame as one) loses its track: the box is renamed "free", which every reader of ISO media skips,
// so that no offset into the file moves, and its brands say "avif". A sequence of a track alone is given a primary
// item made of its track's first sample (a sync sample, decodable by itself) with the properties the decoder
// requires of an item: its size, its AV1 configuration and its bit depth. An alpha track is left out (the still is
// opaque). Never reads past the given bytes; undefined where a sequence cannot be walked.

import { concatBytes } from "./bytes";

const ascii = (b: Uint8Array, at: number, length: number) => String.fromCharCode(...b.subarray(at, at + length));
const be16 = (b: Uint8Array, at: number) => (b[at]! << 8) | b[at + 1]!;
const be32 = (b: Uint8Array, at: number) =>
  ((b[at]! << 24) | (b[at + 1]! << 16) | (b[at + 2]! << 8) | b[at + 3]!) >>> 0;

interface IsoBox {
  type: string;
  start: number;
  end: number;
  /** Where the box's body starts, after its size and type. */
  body: number;
}

/** The boxes laid one after another from `from` to `to`; the walk stops at a box that runs past `to`. */
function boxes(b: Uint8Array, from: number, to: number): IsoBox[] {
  const found: IsoBox[] = [];
  let at = from;
  while (at + 8 <= to) {
    let size = be32(b, at);
    let head = 8;
    if (size === 1) {
      if (at + 16 > to) break;
      size = be32(b, at + 8) * 2 ** 32 + be32(b, at + 12);
      head = 16;
    } else if (size === 0) size = to - at;
    if (size < head || at + size > to) break;
    found.push({ type: ascii(b, at + 4, 4), start: at, end: at + size, body: at + head });
    at += size;
  }
  return found;
}

const child = (b: Uint8Array, box: IsoBox | undefined, type: string, skip = 0) =>
  box ? boxes(b, box.body + skip, box.end).find((inner) => inner.type === type) : undefined;

/** The brands of a leading "ftyp" box, its major brand first. */
function brandsOf(b: Uint8Array, ftyp: IsoBox): string[] {
  const brands = [ascii(b, ftyp.body, 4)];
  for (let at = ftyp.body + 8; at + 4 <= ftyp.end; at += 4) brands.push(ascii(b, at, 4));
  return brands;
}

/** Whether bytes are an AVIF (by its brands) that carries a track its decoder may play. */
export function isAvifSequence(b: Uint8Array): boolean {
  const top = boxes(b, 0, b.length);
  if (top[0]?.type !== "ftyp" || !brandsOf(b, top[0]).some((brand) => brand === "avif" || brand === "avis"))
    return false;
  return top.some((box) => box.type === "moov");
}

/** The first frame of a track: its AV1 sample entry and where its first sample lies in the file. */
interface FirstSample {
  width: number;
  height: number;
  av1C: Uint8Array;
  offset: number;
  length: number;
}

// An AV1 sample entry's fields before its boxes: the sample entry's 8 bytes and the visual entry's 70.
const VISUAL_ENTRY = 78;

function firstSample(b: Uint8Array, moov: IsoBox): FirstSample | undefined {
  for (const trak of boxes(b, moov.body, moov.end)) {
    if (trak.type !== "trak") continue;
    // An auxiliary track (the sequence's alpha) refers to the one it serves.
    const tref = child(b, trak, "tref");
    if (tref && child(b, tref, "auxl")) continue;
    const stbl = child(b, child(b, child(b, trak, "mdia"), "minf"), "stbl");
    const stsd = child(b, stbl, "stsd");
    const entry = stsd ? boxes(b, stsd.body + 8, stsd.end)[0] : undefined;
    if (entry?.type !== "av01" || entry.body + VISUAL_ENTRY > entry.end) continue;
    const av1C = boxes(b, entry.body + VISUAL_ENTRY, entry.end).find((box) => box.type === "av1C");
    const stsz = child(b, stbl, "stsz");
    const stco = child(b, stbl, "stco");
    const co64 = child(b, stbl, "co64");
    if (!av1C || av1C.end - av1C.body < 4 || !stsz || stsz.body + 16 > stsz.end) continue;
    const fixed = be32(b, stsz.body + 4);
    const length = fixed || (stsz.body + 16 <= stsz.end ? be32(b, stsz.body + 12) : 0);
    let offset: number | undefined;
    if (stco && stco.body + 12 <= stco.end && be32(b, stco.body + 4) > 0) offset = be32(b, stco.body + 8);
    else if (co64 && co64.body + 16 <= co64.end && be32(b, co64.body + 4) > 0)
      offset = be32(b, co64.body + 8) * 2 ** 32 + be32(b, co64.body + 12);
    if (offset === undefined || length === 0 || offset + length > b.length) continue;
    return {
      width: be16(b, entry.body + 24),
      height: be16(b, entry.body + 26),
      av1C: b.subarray(av1C.start, av1C.end),
      offset,
      length,
    };
  }
  return undefined;
}

const u32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const u16 = (n: number) => [(n >> 8) & 255, n & 255];
const fourcc = (type: string) => Array.from(type, (c) => c.charCodeAt(0));

function box(type: string, ...parts: (Uint8Array | number[])[]): Uint8Array {
  const body = concatBytes(parts.map((part) => (part instanceof Uint8Array ? part : new Uint8Array(part))));
  return concatBytes([new Uint8Array([...u32(body.length + 8), ...fourcc(type)]), body]);
}

/** A full box: a box whose body starts with its version and flags. */
const fullBox = (type: string, version: number, ...parts: (Uint8Array | number[])[]) =>
  box(type, [version, 0, 0, 0], ...parts);

/** The leading boxes of a still: its brands and a primary item of `length` bytes at `offset`. */
function stillHead(frame: FirstSample, offset: number): Uint8Array {
  // The channels and their depth, from the AV1 configuration (high_bitdepth, twelve_bit, mono_chrome).
  const flags = frame.av1C[8 + 2]!;
  const depth = flags & 0x20 ? 12 : flags & 0x40 ? 10 : 8;
  const channels = flags & 0x10 ? 1 : 3;
  const properties = box(
    "ipco",
    fullBox("ispe", 0, u32(frame.width), u32(frame.height)),
    frame.av1C,
    fullBox("pixi", 0, [channels, ...new Array(channels).fill(depth)]),
  );
  // Properties by their place in ipco, from 1; the AV1 configuration is essential to decoding.
  const associations = fullBox("ipma", 0, u32(1), u16(1), [3, 0x01, 0x82, 0x03]);
  const meta = fullBox(
    "meta",
    0,
    fullBox("hdlr", 0, u32(0), fourcc("pict"), new Array(12).fill(0), [0]),
    fullBox("pitm", 0, u16(1)),
    fullBox("iloc", 0, [0x44, 0x00], u16(1), u16(1), u16(0), u16(1), u32(offset), u32(frame.length)),
    fullBox("iinf", 0, u16(1), fullBox("infe", 2, u16(1), u16(0), fourcc("av01"), [0])),
    box("iprp", properties, associations),
  );
  const ftyp = box("ftyp", fourcc("avif"), u32(0), fourcc("avif"), fourcc("mif1"), fourcc("miaf"));
  return concatBytes([ftyp, meta]);
}

/** The bytes with each of the given boxes renamed "free", which leaves every offset into them where it was. */
function freed(b: Uint8Array, gone: IsoBox[]): Uint8Array {
  const out = b.slice();
  for (const box of gone) out.set(fourcc("free"), box.start + 4);
  return out;
}

/** An AVIF sequence as its first frame alone (see the file's opening note); undefined where it cannot be walked. */
export function avifStill(b: Uint8Array): Uint8Array | undefined {
  const top = boxes(b, 0, b.length);
  const ftyp = top[0];
  const moovs = top.filter((box) => box.type === "moov");
  if (ftyp?.type !== "ftyp" || moovs.length === 0) return undefined;
  const meta = top.find((box) => box.type === "meta");
  if (meta && child(b, meta, "pitm", 4)) {
    const out = freed(b, moovs);
    // The brands, "avis" read as "avif" wherever it stands: the file is now of one image.
    for (let at = ftyp.body; at + 4 <= ftyp.end; at += 4) {
      if (at === ftyp.body + 4) continue;
      if (ascii(out, at, 4) === "avis") out.set(fourcc("avif"), at);
    }
    return out;
  }
  const frame = firstSample(b, moovs[0]!);
  if (!frame) return undefined;
  // The head's size does not depend on the offset it carries: measured once, then written with the sample's place.
  const shift = stillHead(frame, 0).length - ftyp.end;
  if (frame.offset + shift > 0xffffffff) return undefined;
  const gone = meta ? [...moovs, meta] : moovs;
  return concatBytes([stillHead(frame, frame.offset + shift), freed(b, gone).subarray(ftyp.end)]);
}
