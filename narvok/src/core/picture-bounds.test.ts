// The picture bound by header pixels: which pictures pass, which are replaced, inline ones included.
import { describe, expect, it } from "vitest";
import {
  boundPicture,
  dataUrlWithinBounds,
  MAX_PICTURE_PIXELS,
  pictureWithinBounds,
  refusedPictureMarkup,
  setRefusedPictureText,
} from "./picture-bounds";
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

  it.each([
    ["base64, past the bound", `data:image/png;base64,${base64(png(23000, 23000))}`, false],
    [
      "base64 with line breaks, within",
      `data:image/png;base64,${base64(png(600, 900)).replace(/(.{8})/g, "$1\n")}`,
      true,
    ],
    [
      "percent-encoded, past the bound",
      `data:image/png,${encodeURIComponent(String.fromCharCode(...png(23000, 23000)))}`,
      false,
    ],
    ["not a picture", "data:text/plain,hello", true],
    ["not a data URL", "images/cover.png", true],
  ])("an inline picture: %s", (_name, url, within) => {
    expect(dataUrlWithinBounds(url)).toBe(within);
  });
});
