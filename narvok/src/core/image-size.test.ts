// Image header probing and affine matrices.
import { describe, expect, it } from "vitest";
import {
  applyMatrix,
  identityMatrix,
  isIdentityMatrix,
  multiplyMatrix,
  translateMatrix,
  type AffineMatrix,
} from "./affine";
import { sniffImageSize } from "./image-size";

const bytes = (...parts: (number[] | string)[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const le32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];

const png = bytes([0x89], "PNG", [13, 10, 26, 10, 0, 0, 0, 13], "IHDR", be32(640), be32(480));
const sof = [0xff, 0xc0, 0, 17, 8, 0x01, 0x2c, 0x01, 0x90, 3, 0, 0, 0, 0, 0, 0, 0];
const jpeg = bytes([0xff, 0xd8, 0xff, 0xe0, 0, 16], "JFIF", new Array(9).fill(0), [0xff, 0xc4, 0, 4, 0, 0], sof);

describe("sniffImageSize", () => {
  it.each([
    ["PNG", png, { width: 640, height: 480 }],
    ["PNG of 23 bytes", png.subarray(0, 23), null],
    ["JPEG after an APP and a DHT segment", jpeg, { width: 400, height: 300 }],
    ["JPEG cut off before the frame", jpeg.subarray(0, 26), null],
    ["JPEG ending at start of scan", bytes([0xff, 0xd8, 0xff, 0xda, 0, 8], new Array(12).fill(0)), null],
    ["JPEG with a short segment length", bytes([0xff, 0xd8, 0xff, 0xe1, 0, 1], new Array(12).fill(0)), null],
    ["GIF", bytes("GIF89a", le16(32), le16(16)), { width: 32, height: 16 }],
    [
      "WebP VP8X",
      bytes("RIFF", [0, 0, 0, 0], "WEBPVP8X", new Array(8).fill(0), [99, 0, 0, 49, 0, 0]),
      { width: 100, height: 50 },
    ],
    [
      "WebP VP8L",
      bytes(
        "RIFF",
        [0, 0, 0, 0],
        "WEBPVP8L",
        [0, 0, 0, 0, 0x2f],
        [(9 | (19 << 14)) & 255, ((9 | (19 << 14)) >>> 8) & 255, ((9 | (19 << 14)) >>> 16) & 255, 0],
      ),
      { width: 10, height: 20 },
    ],
    ["WebP VP8L without 0x2F", bytes("RIFF", [0, 0, 0, 0], "WEBPVP8L", [0, 0, 0, 0, 0x2e, 0, 0, 0, 0]), null],
    [
      "WebP VP8",
      bytes("RIFF", [0, 0, 0, 0], "WEBPVP8 ", new Array(7).fill(0), [0x9d, 1, 0x2a], le16(300), le16(200)),
      { width: 300, height: 200 },
    ],
    [
      "WebP VP8 without start code",
      bytes("RIFF", [0, 0, 0, 0], "WEBPVP8 ", new Array(10).fill(0), le16(300), le16(200)),
      null,
    ],
    [
      "BMP (BITMAPINFOHEADER, stored top down)",
      bytes("BM", new Array(12).fill(0), le32(40), le32(7000), le32(-9000)),
      { width: 7000, height: 9000 },
    ],
    [
      "BMP (BITMAPCOREHEADER)",
      bytes("BM", new Array(12).fill(0), le32(12), le16(640), le16(480)),
      { width: 640, height: 480 },
    ],
    ["BMP cut off", bytes("BM", new Array(12).fill(0), le32(40), [1]), null],
    [
      "AVIF: the largest of its spatial extents (a grid over its tiles)",
      bytes(
        be32(24),
        "ftypavif",
        be32(0),
        "mif1avif",
        be32(20),
        "ispe",
        be32(0),
        be32(512),
        be32(512),
        be32(20),
        "ispe",
        be32(0),
        be32(23000),
        be32(23000),
      ),
      { width: 23000, height: 23000 },
    ],
    ["AVIF without spatial extents", bytes(be32(20), "ftypavif", be32(0), "mif1", new Array(16).fill(0)), null],
    ["unknown", bytes("II*", [0], new Array(30).fill(0)), null],
    ["empty", new Uint8Array(), null],
  ])("%s", (_name, input, expected) => {
    expect(sniffImageSize(input)).toEqual(expected);
    expect(sniffImageSize(input.slice().buffer)).toEqual(expected);
  });
});

describe("affine matrices", () => {
  it("composes in the stated order", () => {
    const m: AffineMatrix = [2, 1, 0, 3, 5, 6];
    expect(multiplyMatrix(identityMatrix(), m)).toEqual(m);
    expect(applyMatrix(0, 0, translateMatrix(identityMatrix(), 3, 4))).toEqual({ x: 3, y: 4 });
    expect(applyMatrix(1, 0, multiplyMatrix(translateMatrix(identityMatrix(), 1, 0), [2, 0, 0, 2, 0, 0]))).toEqual({
      x: 3,
      y: 0,
    });
    expect(isIdentityMatrix(identityMatrix())).toBe(true);
    expect(isIdentityMatrix(translateMatrix(identityMatrix(), 0.1, 0))).toBe(false);
  });
});
