// The bound on a book's pictures, by the pixels their own headers give the decoder. A picture declares its size to
// the decoder in its first bytes (a PNG's IHDR, a JPEG's frame header...), and the decoder allocates four bytes for
// each of those pixels whatever size the markup shows it at: a 24 KB PNG of 23,000 x 23,000 takes 2 GB once drawn.
// Every picture of a book is read here before it becomes a URL, judged by its bytes whatever type it is declared
// and however its address is spelled (data-url.ts), each frame of an animation counted; one past the bound, or of a
// raster format whose header does not give its size, is replaced by a small picture of our own that says so in the
// reader's words. A section's pictures are bounded together as well (SectionPictureBudget).
import { dataUrlOf, isDataUrl, parseDataUrl } from "./data-url";
import { isRasterPicture, sniffImageSize } from "./image-size";
import { gifExtent, pictureFrames, stillAnimates, stillPicture } from "./picture-frames";
import { boundSvgText } from "./svg-pictures";

/**
 * Most pixels one picture of a book may declare. A 6,000 x 9,000 cover (54 million) and every picture of the
 * project's bench and test books pass; at the bound the decoded picture takes 256 MB, which the reader's page
 * holds beside a chapter, where one of 23,000 x 23,000 (529 million) took the page's process past 2.9 GB.
 */
export const MAX_PICTURE_PIXELS = 64 * 1024 * 1024;

const REPLACEMENT_TYPE = "image/svg+xml";

let refusalText = "This picture is too large to show.";

/** The words the replacement picture shows, in the reader's language (the page sets them as it opens a book). */
export function setRefusedPictureText(text: string): void {
  if (text) refusalText = text;
}

const escapeXml = (text: string) =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

/** The replacement's own size, in CSS pixels. */
export const REFUSED_PICTURE_SIZE = Object.freeze({ width: 320, height: 120 });

/** The small picture shown in place of one past the bound, as SVG markup. */
export function refusedPictureMarkup(text: string = refusalText): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="120" viewBox="0 0 320 120">` +
    `<rect x="1" y="1" width="318" height="118" rx="6" fill="#f4f4f0" stroke="#8a8f8a" stroke-dasharray="6 4"/>` +
    `<text x="160" y="64" text-anchor="middle" font-family="sans-serif" font-size="14" fill="#4a4f4a">` +
    `${escapeXml(text)}</text></svg>`
  );
}

/** A picture as it may reach the page: its own bytes and type when within the bound, else the replacement's. */
export interface BoundedPicture {
  bytes: Uint8Array;
  type: string;
  replaced: boolean;
  /** What its decoder holds of it once shown: frames times pixels, a picture inside an SVG's own counted in it. */
  pixels: number;
}

// How deep SVG pictures may sit inside each other's data URLs before the innermost is taken for a trick.
const MAX_SVG_DEPTH = 4;

function refused(): BoundedPicture {
  return { bytes: new TextEncoder().encode(refusedPictureMarkup()), type: REPLACEMENT_TYPE, replaced: true, pixels: 0 };
}

const SVG_TYPE = "image/svg+xml";

/** Whether a picture is SVG to the page: so declared (the decoder chooses SVG by type), or markup of an <svg>. */
function isSvg(bytes: Uint8Array, type: string): boolean {
  if (type.split(";")[0]!.trim().toLowerCase() === SVG_TYPE) return true;
  const head = new TextDecoder("utf-8", { fatal: false }).decode(bytes.subarray(0, 4096));
  return /^[\s\ufeff]*</.test(head) && /<(?:[\w.-]+:)?svg[\s>/]/i.test(head);
}

function svgText(bytes: Uint8Array): string {
  const utf16 =
    bytes[0] === 0xfe && bytes[1] === 0xff ? "utf-16be" : bytes[0] === 0xff && bytes[1] === 0xfe ? "utf-16le" : "";
  return new TextDecoder(utf16 || "utf-8").decode(bytes);
}

function boundRaster(bytes: Uint8Array, type: string): BoundedPicture {
  const still = stillPicture(bytes);
  // A sequence whose first frame cannot be taken out would play in the page: ours is shown in its place.
  if (stillAnimates(still)) return refused();
  const size = gifExtent(still) ?? sniffImageSize(still);
  if (!size || size.width <= 0 || size.height <= 0) return refused();
  const pixels = pictureFrames(still) * size.width * size.height;
  return pixels > MAX_PICTURE_PIXELS ? refused() : { bytes: still, type, replaced: false, pixels };
}

function boundSvg(bytes: Uint8Array, type: string, depth: number): BoundedPicture {
  if (depth > MAX_SVG_DEPTH) return refused();
  const bounded = boundSvgText(svgText(bytes), (url) => boundDataUrlAt(url, depth + 1));
  if (!bounded || bounded.pixels > MAX_PICTURE_PIXELS) return refused();
  const shown = bounded.changed ? new TextEncoder().encode(bounded.text) : bytes;
  return { bytes: shown, type: bounded.changed ? SVG_TYPE : type, replaced: false, pixels: bounded.pixels };
}

/**
 * A picture as its decoder will take it, whatever type it is declared: a raster picture (judged by its bytes) past
 * the bound by its header, or whose header gives no size, is replaced; an animated one keeps its first frame; an
 * SVG has its own pictures bounded and its animations taken out. Bytes of no picture format pass (fonts...).
 */
export function boundPicture(bytes: Uint8Array, type: string): BoundedPicture {
  return boundPictureAt(bytes, type, 0);
}

function boundPictureAt(bytes: Uint8Array, type: string, depth: number): BoundedPicture {
  if (isRasterPicture(bytes)) return boundRaster(bytes, type);
  if (isSvg(bytes, type)) return boundSvg(bytes, type, depth);
  return { bytes, type, replaced: false, pixels: 0 };
}

/** Whether a picture's own bytes are within the bound as they stand. */
export function pictureWithinBounds(bytes: Uint8Array, type = ""): boolean {
  return !boundPicture(bytes, type).replaced;
}

/** The replacement as a data URL, for pictures a book carries inline. */
export function refusedPictureUrl(): string {
  return `data:${REPLACEMENT_TYPE};charset=utf-8,${encodeURIComponent(refusedPictureMarkup())}`;
}

/** An inline picture as it may reach the page: the address to show, and what its decoder holds of it. */
export interface BoundedAddress {
  url: string;
  pixels: number;
  replaced: boolean;
}

/**
 * A data URL (however spelled) as it may reach the page: itself where its picture passes unchanged, a data URL of
 * its still or bounded SVG, or ours; undefined for an address that is no data URL.
 */
export function boundDataUrl(url: string): BoundedAddress | undefined {
  return boundDataUrlAt(url, 0);
}

function boundDataUrlAt(url: string, depth: number): BoundedAddress | undefined {
  const content = parseDataUrl(url);
  if (!content) return undefined;
  const bounded = boundPictureAt(content.bytes, content.type, depth);
  if (bounded.replaced) return { url: refusedPictureUrl(), pixels: 0, replaced: true };
  const shown = bounded.bytes === content.bytes ? url : dataUrlOf(bounded.bytes, bounded.type || content.type);
  return { url: shown, pixels: bounded.pixels, replaced: false };
}

/** Whether a data URL a book carries inline holds a picture within the bound; any other address passes. */
export function dataUrlWithinBounds(url: string): boolean {
  return !boundDataUrl(url)?.replaced;
}

/**
 * Most pixels the pictures of one section may hold in their decoders together: 80 million, a fourth more than one
 * picture's bound. The web view holds some 8 bytes for each pixel of a picture it shows (measured: two pictures of
 * 64 million pixels took the page from 249 MB to 1,328 MB at its peak), so a section at this total costs some
 * 700 MB at its peak beside a page of 250 to 300 MB, under the page's ceiling of 1,792 MB (the host ends its process
 * past it) with room for the flow's other section. Twice one picture's bound took the page to 1.3 GB with one
 * section shown, too close to the ceiling for two. A legitimate chapter of photographs fits at full size: thirteen
 * of 2,000 x 3,000, twenty of 2,000 x 2,000, or three a 24-megapixel camera took.
 */
export const MAX_SECTION_PICTURE_PIXELS = 80 * 1024 * 1024;

/** What pictures take their pixels from, picture by picture in their section's order. */
export interface PictureBudget {
  /** Takes a picture's pixels from what is left; false (nothing taken) where they do not fit. */
  take(pixels: number): boolean;
}

/** What is left of a section's pictures' total, taken picture by picture in the section's order. */
export class SectionPictureBudget implements PictureBudget {
  private left = MAX_SECTION_PICTURE_PIXELS;

  /** Takes a picture's pixels from what is left; false (nothing taken) where they do not fit. */
  take(pixels: number): boolean {
    if (pixels > this.left) return false;
    this.left -= pixels;
    return true;
  }
}

/**
 * The sections' total shared by the sections alive together: a scrolled flow holds two or three sections' frames at
 * once, each decoding its pictures, so the total bounds what they hold together. A section opens a share as its view
 * loads it and holds what its pictures took until the view lets it go (taken down), which gives them back. A share
 * let go takes nothing more: a load still under way when its view went lands nothing in the page.
 */
export class SharedPictureTotal {
  private left = MAX_SECTION_PICTURE_PIXELS;
  private readonly shares = new Map<number, { held: number; open: boolean }>();

  /** Opens a share for a section's view; the function it answers lets the share go, its pixels given back. */
  open(section: number): () => void {
    const share = { held: 0, open: true };
    this.shares.set(section, share);
    return () => {
      if (!share.open) return;
      share.open = false;
      this.left += share.held;
      if (this.shares.get(section) === share) this.shares.delete(section);
    };
  }

  /** What the section's open share takes from; undefined where no view holds the section. */
  budget(section: number): PictureBudget | undefined {
    const share = this.shares.get(section);
    if (!share) return undefined;
    return {
      take: (pixels) => {
        if (!share.open || pixels > this.left) return false;
        this.left -= pixels;
        share.held += pixels;
        return true;
      },
    };
  }
}

// What the pictures a parser handed out as URLs cost their decoders, by URL (kept to the most recent ones).
const MAX_NOTED_URLS = 4096;
const notedPixels = new Map<string, number>();

/** Notes what the picture behind a URL a parser made costs its decoder, for its section's total. */
export function notePicturePixels(url: string, pixels: number): void {
  notedPixels.delete(url);
  notedPixels.set(url, pixels);
  if (notedPixels.size > MAX_NOTED_URLS) notedPixels.delete(notedPixels.keys().next().value!);
}

// A data URL's header is read from its first bytes: the pictures a parser hands out inline were bounded (and
// animated ones flattened) as the parser made them.
const DATA_URL_HEAD = 64 * 1024;

/** What the picture behind an address costs its decoder, as far as is known here; 0 for what is not known. */
export function picturePixelsOf(url: string): number {
  const noted = notedPixels.get(url);
  if (noted !== undefined) return noted;
  if (!isDataUrl(url.slice(0, 256))) return 0;
  const content = parseDataUrl(url.slice(0, DATA_URL_HEAD));
  if (!content) return 0;
  const size = gifExtent(content.bytes) ?? sniffImageSize(content.bytes);
  return size ? size.width * size.height : 0;
}

/**
 * A section's pictures in the order it shows them: each distinct address takes what it costs from the section's
 * total, and one past what is left is shown as ours.
 */
export class SectionPictureAddresses {
  private readonly budget = new SectionPictureBudget();
  private readonly shown = new Map<string, string>();

  address(url: string): string {
    let shown = this.shown.get(url);
    if (shown === undefined) {
      shown = this.budget.take(picturePixelsOf(url)) ? url : refusedPictureUrl();
      this.shown.set(url, shown);
    }
    return shown;
  }
}

export { swapCssAddresses } from "./css-urls";
export { isDataUrl } from "./data-url";
