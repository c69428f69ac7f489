// AVIF image sequences flattened to their first frame, in both forms a sequence takes: with a primary item beside
// its track, and a track alone.
import { describe, expect, it } from "vitest";
import { boundPicture } from "./picture-bounds";
import { pictureFrames } from "./picture-frames";
import { sniffImageSize } from "./image-size";

const u32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const u16 = (n: number) => [(n >> 8) & 255, n & 255];
const cc = (type: string) => Array.from(type, (c) => c.charCodeAt(0));
const box = (type: string, ...parts: number[][]) => {
  const body = parts.flat();
  return [...u32(body.length + 8), ...cc(type), ...body];
};
const full = (type: string, ...parts: number[][]) => box(type, [0, 0, 0, 0], ...parts);
const text = (bytes: Uint8Array) => String.fromCharCode(...bytes);

// A 10-bit AV1 configuration (high_bitdepth set).
const AV1C = box("av1C", [0x81, 0x08, 0x4c, 0x00]);

/**
 * An AVIF sequence of `frames` samples of `width` x `height`, each sample eight bytes of its own number; with a
 * primary item (the first sample) beside the track where `item` is set. The track's sample offsets are absolute.
 */
function sequence(width: number, height: number, frames: number, item: boolean): Uint8Array {
  const ftyp = box("ftyp", cc("avis"), u32(0), cc("avif"), cc("avis"), cc("msf1"), cc("miaf"), cc("mif1"));
  const sample = (n: number) => new Array(8).fill(n + 1);
  const entry = box(
    "av01",
    [0, 0, 0, 0, 0, 0, 0, 1],
    new Array(16).fill(0),
    u16(width),
    u16(height),
    new Array(50).fill(0),
    AV1C,
  );
  const trak = (chunkAt: number) =>
    box(
      "trak",
      box(
        "mdia",
        box(
          "minf",
          box(
            "stbl",
            full("stsd", u32(1), entry),
            full("stsz", u32(0), u32(frames), ...Array.from({ length: frames }, () => u32(8))),
            full("stco", u32(1), u32(chunkAt)),
          ),
        ),
      ),
    );
  const meta = (dataAt: number) =>
    item
      ? full(
          "meta",
          full("hdlr", u32(0), cc("pict"), new Array(13).fill(0)),
          full("pitm", u16(1)),
          full("iloc", [0x44, 0], u16(1), u16(1), u16(0), u16(1), u32(dataAt), u32(8)),
          box("iprp", box("ipco", full("ispe", u32(width), u32(height)), AV1C)),
        )
      : [];
  // The first sample, after the moov box and the mdat box's header.
  const head = ftyp.length + meta(0).length + 8 + trak(0).length + 8;
  const mdat = box("mdat", ...Array.from({ length: frames }, (_, n) => sample(n)));
  return new Uint8Array([...ftyp, ...meta(head), ...box("moov", trak(head)), ...mdat]);
}

/** The primary item's bytes as a still's iloc places them. */
function primaryItem(b: Uint8Array): number[] {
  const at = text(b).indexOf("iloc") + 4 + 4 + 2 + 2 + 2 + 2 + 2;
  const offset = ((b[at]! << 24) | (b[at + 1]! << 16) | (b[at + 2]! << 8) | b[at + 3]!) >>> 0;
  return Array.from(b.subarray(offset, offset + 8));
}

describe("AVIF sequences", () => {
  // Ten frames of 4,000 x 4,000 are 160 million pixels to a decoder that keeps them: past the one-picture bound.
  it.each([
    ["with a primary item beside its track", true],
    ["of a track alone", false],
  ])("%s are shown as their first frame", (_name, item) => {
    const moving = sequence(4000, 4000, 10, item);
    expect(pictureFrames(moving)).toBe(10);
    const shown = boundPicture(moving, "image/avif");
    expect(shown.replaced).toBe(false);
    expect(shown.pixels).toBe(4000 * 4000);
    const still = text(shown.bytes);
    // No track is left to play, and no brand asks the decoder for one.
    expect(still).not.toMatch(/moov|avis/);
    expect(still.slice(4, 12)).toBe("ftypavif");
    expect(sniffImageSize(shown.bytes)).toEqual({ width: 4000, height: 4000 });
    expect(primaryItem(shown.bytes)).toEqual(new Array(8).fill(1));
    if (!item) {
      // The made item carries what the decoder requires of one: its AV1 configuration and its depth (10 bits).
      expect(still).toContain(text(new Uint8Array(AV1C)));
      expect(Array.from(shown.bytes.subarray(still.indexOf("pixi") + 8, still.indexOf("pixi") + 12))).toEqual([
        3, 10, 10, 10,
      ]);
    }
  });

  it("whose track cannot be walked are shown as ours", () => {
    const moving = sequence(100, 100, 3, false);
    // The sample entry's type is no AV1 one.
    const broken = text(moving).indexOf("av01");
    moving.set(cc("xxxx"), broken);
    const shown = boundPicture(moving, "image/avif");
    expect(shown.replaced).toBe(true);
    expect(shown.type).toBe("image/svg+xml");
  });
});
