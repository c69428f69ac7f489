// The frames of animated pictures, read from their own bytes as the decoder reads them: how many a GIF, an APNG, an
// animated WebP or an AVIF sequence holds (the decoder keeps a frame's pixels for each one it has shown), and the
// still a GIF, an APNG, an animated WebP or an AVIF sequence (avif-still.ts) becomes when the reader keeps only its first frame. An animation the book
// means plays on every frame the page draws, and one left on screen held a core of the reader's process for as long
// as the page stood: a book's picture shows as its first frame, which costs the decoder one frame's pixels.
// Never reads past the given bytes and never fails: bytes it cannot walk are left as they are.

import { avifStill, isAvifSequence } from "./avif-still";
import { concatBytes } from "./bytes";

const ascii = (b: Uint8Array, at: number, length: number) => String.fromCharCode(...b.subarray(at, at + length));
const be32 = (b: Uint8Array, at: number) =>
  ((b[at]! << 24) | (b[at + 1]! << 16) | (b[at + 2]! << 8) | b[at + 3]!) >>> 0;
const le16 = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8);
const le24 = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16);
const le32 = (b: Uint8Array, at: number) => (le24(b, at) | (b[at + 3]! << 24)) >>> 0;

const isGif = (b: Uint8Array) => b.length >= 13 && ascii(b, 0, 4) === "GIF8";
const isPng = (b: Uint8Array) => b.length >= 8 && b[0] === 0x89 && ascii(b, 1, 3) === "PNG";
const isWebp = (b: Uint8Array) => b.length >= 16 && ascii(b, 0, 4) === "RIFF" && ascii(b, 8, 4) === "WEBP";

interface GifWalk {
  /** Where the first frame's image data ends (after its last sub-block), or 0 where the walk never got there. */
  firstFrameEnd: number;
  frames: number;
  /** The largest frame rectangle's extent: a first frame larger than its screen enlarges the picture. */
  width: number;
  height: number;
}

/** Skips a run of GIF sub-blocks from `at`; the position after its terminator, or -1 where the bytes end first. */
function skipSubBlocks(b: Uint8Array, at: number): number {
  while (at < b.length) {
    const size = b[at]!;
    if (size === 0) return at + 1;
    at += size + 1;
  }
  return -1;
}

function walkGif(b: Uint8Array): GifWalk {
  const walk: GifWalk = { firstFrameEnd: 0, frames: 0, width: le16(b, 6), height: le16(b, 8) };
  let at = 13 + (b[10]! & 0x80 ? 3 << ((b[10]! & 7) + 1) : 0);
  while (at < b.length) {
    const kind = b[at]!;
    if (kind === 0x21) {
      at = skipSubBlocks(b, at + 2);
    } else if (kind === 0x2c && at + 10 <= b.length) {
      walk.width = Math.max(walk.width, le16(b, at + 1) + le16(b, at + 5));
      walk.height = Math.max(walk.height, le16(b, at + 3) + le16(b, at + 7));
      const flags = b[at + 9]!;
      at = skipSubBlocks(b, at + 10 + (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0) + 1);
      walk.frames += 1;
      if (walk.frames === 1 && at > 0) walk.firstFrameEnd = at;
    } else {
      break;
    }
    if (at < 0) break;
  }
  return walk;
}

/** PNG chunks as (type, start of the chunk, end after its CRC). */
function* pngChunks(b: Uint8Array): Generator<[string, number, number]> {
  let at = 8;
  while (at + 12 <= b.length) {
    const end = at + 12 + be32(b, at);
    if (end > b.length) return;
    yield [ascii(b, at + 4, 4), at, end];
    at = end;
  }
}

/** RIFF chunks of a WebP as (fourcc, start of the chunk, end with its padding). */
function* riffChunks(b: Uint8Array, from = 12, to = b.length): Generator<[string, number, number]> {
  let at = from;
  while (at + 8 <= to) {
    const size = le32(b, at + 4);
    const end = at + 8 + size + (size & 1);
    if (end > to + (size & 1)) return;
    yield [ascii(b, at, 4), at, Math.min(end, to)];
    at = end;
  }
}

/** How many frames a picture holds for its decoder: 1 for every still, and for bytes of no animated format. */
export function pictureFrames(b: Uint8Array): number {
  if (isGif(b)) return Math.max(1, walkGif(b).frames);
  if (isPng(b)) {
    let declared = 0;
    let controls = 0;
    for (const [type, at] of pngChunks(b)) {
      if (type === "acTL" && at + 12 <= b.length) declared = be32(b, at + 8);
      else if (type === "fcTL") controls += 1;
      else if (type === "IEND") break;
    }
    return Math.max(1, declared, controls);
  }
  if (isWebp(b)) {
    let frames = 0;
    for (const [type] of riffChunks(b)) if (type === "ANMF") frames += 1;
    return Math.max(1, frames);
  }
  // An icon's decoder may decode each of its entries.
  if (b.length >= 6 && b[0] === 0 && b[1] === 0 && (b[2] === 1 || b[2] === 2) && b[3] === 0)
    return Math.max(1, le16(b, 4));
  if (b.length >= 12 && ascii(b, 4, 4) === "ftyp" && ascii(b, 8, 4) === "avis") {
    // A sequence's sample count, from its track's sample size box.
    for (let at = 4; at + 16 <= b.length; at++) {
      if (b[at] === 0x73 && ascii(b, at, 4) === "stsz") return Math.max(1, be32(b, at + 12));
    }
  }
  return 1;
}

/** The pixel extent a GIF decodes to: its screen, or the frame rectangles past it. */
export function gifExtent(b: Uint8Array): { width: number; height: number } | undefined {
  if (!isGif(b)) return undefined;
  const { width, height } = walkGif(b);
  return { width, height };
}

function gifStill(b: Uint8Array): Uint8Array {
  const walk = walkGif(b);
  if (walk.frames < 2 || walk.firstFrameEnd <= 0) return b;
  return concatBytes([b.subarray(0, walk.firstFrameEnd), new Uint8Array([0x3b])]);
}

function pngStill(b: Uint8Array): Uint8Array {
  const kept: Uint8Array[] = [b.subarray(0, 8)];
  let animated = false;
  for (const [type, at, end] of pngChunks(b)) {
    // Without its animation chunks an APNG is the PNG of its default image (its IDAT).
    if (type === "acTL" || type === "fcTL" || type === "fdAT") animated = true;
    else kept.push(b.subarray(at, end));
    if (type === "IEND") break;
  }
  return animated ? concatBytes(kept) : b;
}

function riffFile(chunks: Uint8Array[]): Uint8Array {
  const body = concatBytes(chunks);
  const head = new Uint8Array(12);
  head.set([0x52, 0x49, 0x46, 0x46]);
  new DataView(head.buffer).setUint32(4, body.length + 4, true);
  head.set([0x57, 0x45, 0x42, 0x50], 8);
  return concatBytes([head, body]);
}

function webpStill(b: Uint8Array): Uint8Array {
  for (const [type, at, end] of riffChunks(b)) {
    if (type !== "ANMF" || at + 24 > end) continue;
    // The first frame's own image chunks (an ALPH and a VP8, or a VP8L) under a header of its own size.
    const width = le24(b, at + 14) + 1;
    const height = le24(b, at + 17) + 1;
    const inner = [...riffChunks(b, at + 24, end)].filter(([kind]) => ["ALPH", "VP8 ", "VP8L"].includes(kind));
    if (!inner.some(([kind]) => kind !== "ALPH")) return b;
    const alpha = inner.some(([kind]) => kind === "ALPH" || kind === "VP8L");
    const header = new Uint8Array(18);
    header.set([0x56, 0x50, 0x38, 0x58, 10, 0, 0, 0, alpha ? 0x10 : 0]);
    header.set([(width - 1) & 255, ((width - 1) >> 8) & 255, ((width - 1) >> 16) & 255], 12);
    header.set([(height - 1) & 255, ((height - 1) >> 8) & 255, ((height - 1) >> 16) & 255], 15);
    return riffFile([header, ...inner.map(([, from, to]) => b.subarray(from, to))]);
  }
  return b;
}

/**
 * The picture as its first frame alone, where it is an animated GIF, APNG, WebP or AVIF; any other bytes as they
 * are, an AVIF sequence that cannot be walked among them (`stillAnimates` tells it).
 */
export function stillPicture(b: Uint8Array): Uint8Array {
  if (isGif(b)) return gifStill(b);
  if (isPng(b)) return pngStill(b);
  if (isWebp(b)) return webpStill(b);
  if (isAvifSequence(b)) return avifStill(b) ?? b;
  return b;
}

/** Whether a picture `stillPicture` gave back would still play: an AVIF sequence it could not walk. */
export function stillAnimates(b: Uint8Array): boolean {
  return isAvifSequence(b);
}
