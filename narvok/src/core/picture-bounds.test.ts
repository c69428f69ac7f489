// @vitest-environment jsdom
// The picture bound by header pixels: which pictures pass, which are replaced, inline ones included.
import { describe, expect, it } from "vitest";
import {
  boundDataUrl,
  boundPicture,
  dataUrlWithinBounds,
  MAX_PICTURE_PIXELS,
  MAX_SECTION_PICTURE_PIXELS,
  refusedPictureUrl,
  SectionPictureBudget,
  pictureWithinBounds,
  refusedPictureMarkup,
  setRefusedPictureText,
} from "./picture-bounds";
import { parseDataUrl } from "./data-url";
import { pngHeader } from "../parsers/image-fixture";

const png = pngHeader;
const base64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));

describe("the picture bound", () => {
  it.each([
    ["a 6,000 x 9,000 cover", png(6000, 9000), true],
    ["a picture at the bound", png(8192, 8192), true],
    ["one past it, declared small in the markup or not", png(23000, 23000), false],
    ["a raster header that gives no size", png(0, 100), false],
    ["a JPEG cut before its frame header", new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0, 0, 0, 0, 0, 0]), false],
    ["a font", new TextEncoder().encode("wOF2 some font"), true],
    ["an SVG", new TextEncoder().encode('<svg xmlns="http://www.w3.org/2000/svg"/>'), true],
  ])("%s", (_name, bytes, within) => {
    expect(pictureWithinBounds(bytes)).toBe(within);
    const bounded = boundPicture(bytes, "image/png");
    expect(bounded.replaced).toBe(!within);
    expect(bounded.type).toBe(within ? "image/png" : "image/svg+xml");
  });

  it("measures its bound against the cover it must pass", () => {
    expect(6000 * 9000).toBeLessThanOrEqual(MAX_PICTURE_PIXELS);
    expect(23000 * 23000).toBeGreaterThan(MAX_PICTURE_PIXELS);
  });

  it("shows the reader's words, escaped, in its replacement", () => {
    setRefusedPictureText("图片过大 <b>&");
    const shown = new TextDecoder().decode(boundPicture(png(23000, 23000), "image/png").bytes);
    expect(shown).toContain("图片过大 &lt;b&gt;&amp;");
    expect(refusedPictureMarkup()).toMatch(/^<svg [^>]*width="320"/);
  });

  const hugeBytes = png(23000, 23000);
  const huge64 = base64(hugeBytes);
  const percent = (bytes: Uint8Array) => Array.from(bytes, (b) => `%${b.toString(16).padStart(2, "0")}`).join("");
  it.each([
    ["base64", `data:image/png;base64,${huge64}`],
    ["base64 with line breaks", `data:image/png;base64,${huge64.replace(/(.{8})/g, "$1\n")}`],
    ["percent-encoded bytes", `data:image/png,${percent(hugeBytes)}`],
    ["the scheme in capitals", `DATA:image/png;base64,${huge64}`],
    ["the type in capitals, a space before BASE64", `data:IMAGE/PNG; BASE64,${huge64}`],
    [
      "the first letter of its base64 percent-encoded",
      `data:image/png;base64,%${huge64.charCodeAt(0).toString(16)}${huge64.slice(1)}`,
    ],
    ["all its base64 percent-encoded", `data:image/png;base64,${percent(new TextEncoder().encode(huge64))}`],
    ["tabs and newlines in the scheme, spaces before it", ` \n d\ta\nta:image/png;base64,${huge64}`],
    ["declared as text", `data:text/plain;base64,${huge64}`],
    ["declared as nothing at all", `data:;base64,${huge64}`],
    ["declared as an octet stream", `data:application/octet-stream;base64,${huge64}`],
  ])("an inline picture past the bound, %s, is replaced", (_name, url) => {
    const bounded = boundDataUrl(url);
    expect(bounded?.replaced).toBe(true);
    expect(bounded?.url).toBe(refusedPictureUrl());
    expect(dataUrlWithinBounds(url)).toBe(false);
  });

  const svg = (inner: string) =>
    `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">${inner}</svg>`;
  it.each([
    ["as an <image>", `<image href="data:image/png;base64,${huge64}"/>`],
    ["as an xlink:href in capitals", `<image xlink:href="DATA:image/png;base64,${huge64}"/>`],
    ["in a sheet, its scheme escaped", `<style>rect { fill: url(\\64 ata:image/png;base64,${huge64}) }</style>`],
    ["in a style attribute's image-set()", `<rect style='fill: image-set("data:image/png;base64,${huge64}" 1x)'/>`],
    [
      "inside an SVG inside it",
      `<image href="data:image/svg+xml;base64,${btoa(svg(`<image href="data:image/png;base64,${huge64}"/>`))}"/>`,
    ],
  ])("a picture past the bound inside an SVG shown by <img>, %s, is replaced inside it", (_name, inner) => {
    const bounded = boundDataUrl(`data:image/svg+xml,${encodeURIComponent(svg(inner))}`)!;
    expect(bounded.replaced).toBe(false);
    expect(bounded.pixels).toBe(0);
    // The document as shown, each SVG inside it read as well.
    const texts: string[] = [];
    const read = (url: string) => {
      const text = new TextDecoder().decode(parseDataUrl(url)!.bytes);
      texts.push(text);
      for (const [inner] of text.matchAll(/data:image\/svg\+xml;base64,[A-Za-z0-9+/=]+/g)) read(inner);
    };
    read(bounded.url);
    expect(texts.some((text) => text.includes(huge64.slice(0, 64)))).toBe(false);
    expect(texts.some((text) => text.includes(refusedPictureUrl().slice(0, 40)))).toBe(true);
  });

  it.each([
    ["base64 with line breaks", `data:image/png;base64,${base64(png(600, 900)).replace(/(.{8})/g, "$1\n")}`, 540_000],
    ["percent-encoded", `data:image/png,${percent(png(600, 900))}`, 540_000],
    ["not a picture", "data:text/plain,hello", 0],
    [
      "an SVG of no picture",
      `data:image/svg+xml,${encodeURIComponent("<svg xmlns='http://www.w3.org/2000/svg'/>")}`,
      0,
    ],
  ])("an inline picture within the bound, %s, is shown as written", (_name, url, pixels) => {
    expect(boundDataUrl(url)).toEqual({ url, pixels, replaced: false });
  });

  it("leaves alone what is no data URL", () => {
    expect(boundDataUrl("images/cover.png")).toBeUndefined();
    expect(boundDataUrl("blob:app://x/1")).toBeUndefined();
    expect(dataUrlWithinBounds("images/cover.png")).toBe(true);
  });
});

describe("a section's pictures together", () => {
  it("take pictures until the next passes the total, then only those that still fit", () => {
    const budget = new SectionPictureBudget();
    const photo = 6000 * 4000;
    const fit = Math.floor(MAX_SECTION_PICTURE_PIXELS / photo);
    const taken = Array.from({ length: 8 }, () => budget.take(photo));
    expect(taken).toEqual(Array.from({ length: 8 }, (_, i) => i < fit));
    expect(budget.take(1000 * 1000)).toBe(true);
    // An album of twelve photographs of 2,000 x 3,000 shows whole, and one picture at the bound does.
    const album = new SectionPictureBudget();
    expect(Array.from({ length: 12 }, () => album.take(2000 * 3000)).every(Boolean)).toBe(true);
    expect(new SectionPictureBudget().take(MAX_PICTURE_PIXELS)).toBe(true);
  });
});

describe("animated pictures", () => {
  const chunk = (type: string, data: number[]) => {
    const length = [
      (data.length >>> 24) & 255,
      (data.length >>> 16) & 255,
      (data.length >>> 8) & 255,
      data.length & 255,
    ];
    return [...length, ...Array.from(type, (c) => c.charCodeAt(0)), ...data, 0, 0, 0, 0];
  };
  const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
  /** An APNG of `frames` frames at 2,000 x 2,000: its default image, then a control and data chunk per frame. */
  const apng = (frames: number) => {
    const body = [...png(2000, 2000), 0, 0, 0, 0, ...chunk("acTL", [...be32(frames), 0, 0, 0, 0])];
    body.push(...chunk("fcTL", new Array(26).fill(0)), ...chunk("IDAT", [1, 2, 3]));
    for (let i = 1; i < frames; i++)
      body.push(...chunk("fcTL", new Array(26).fill(0)), ...chunk("fdAT", [0, 0, 0, 0, 1]));
    return new Uint8Array([...body, ...chunk("IEND", [])]);
  };
  /** A GIF of `frames` frames of 100 x 100, each a one-block image. */
  const gif = (frames: number) => {
    const bytes = [...Array.from("GIF89a", (c) => c.charCodeAt(0)), 100, 0, 100, 0, 0, 0, 0];
    for (let i = 0; i < frames; i++) {
      bytes.push(0x21, 0xf9, 4, 0, 10, 0, 0, 0); // a delay of 100 ms
      bytes.push(0x2c, 0, 0, 0, 0, 100, 0, 100, 0, 0, 2, 2, 0x4c, 0x01, 0);
    }
    return new Uint8Array([...bytes, 0x3b]);
  };
  const text = (bytes: Uint8Array) => String.fromCharCode(...bytes);

  it("keep their first frame alone, which is all the decoder then holds", () => {
    const flattened = boundPicture(apng(5000), "image/png");
    expect(flattened.replaced).toBe(false);
    expect(flattened.pixels).toBe(2000 * 2000);
    expect(text(flattened.bytes)).not.toMatch(/acTL|fcTL|fdAT/);
    expect(text(flattened.bytes)).toMatch(/IHDR[^]*IDAT[^]*IEND/);

    const still = boundPicture(gif(8), "image/gif");
    expect(still.bytes.filter((byte) => byte === 0x2c).length).toBe(1);
    expect(still.bytes.at(-1)).toBe(0x3b);
    expect(still.pixels).toBe(100 * 100);
    // A still GIF is shown as written.
    const one = gif(1);
    expect(boundPicture(one, "image/gif").bytes).toBe(one);
  });

  it("count every frame their decoder would keep where they cannot be flattened", () => {
    // An icon of 256 entries, each declaring 256 x 256 by its directory and 8,192 x 8,192 by its PNG.
    const entries = 256;
    const header = [0, 0, 1, 0, entries & 255, entries >> 8];
    const at = 6 + 16 * entries;
    const directory = Array.from({ length: entries }, () => [
      0,
      0,
      0,
      0,
      1,
      0,
      32,
      0,
      ...[33, 0, 0, 0],
      at & 255,
      (at >> 8) & 255,
      0,
      0,
    ]).flat();
    const icon = new Uint8Array([...header, ...directory, ...png(8192, 8192), 0, 0, 0, 0]);
    expect(boundPicture(icon, "image/x-icon").replaced).toBe(true);
  });

  it("in an SVG shown by <img> are taken out, its sheet's keyframes stopped", () => {
    const moving =
      '<svg xmlns="http://www.w3.org/2000/svg"><style>@keyframes s { to { opacity: 0 } } rect { animation: s 1s infinite }</style>' +
      '<rect width="9" height="9"><animate attributeName="x" to="90" dur="1s" repeatCount="indefinite"/><set attributeName="y" to="5"/></rect></svg>';
    const bounded = boundPicture(new TextEncoder().encode(moving), "image/svg+xml");
    const shown = new TextDecoder().decode(bounded.bytes);
    expect(shown).not.toMatch(/<animate|<set/);
    expect(shown).toMatch(/<rect [^>]*style="animation: none !important; transition: none !important"/);
  });
});
