// The bound on a book's pictures, by the pixels their own headers give the decoder. A picture declares its size to
// the decoder in its first bytes (a PNG's IHDR, a JPEG's frame header...), and the decoder allocates four bytes for
// each of those pixels whatever size the markup shows it at: a 24 KB PNG of 23,000 x 23,000 takes 2 GB once drawn.
// Every picture of a book is read here before it becomes a URL; one past the bound, or of a raster format whose
// header does not give its size, is replaced by a small picture of our own that says so in the reader's words.
import { isRasterPicture, sniffImageSize } from "./image-size";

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

/** Whether a picture's own header gives a size within the bound; bytes of no raster format pass (fonts, SVG...). */
export function pictureWithinBounds(bytes: Uint8Array): boolean {
  if (!isRasterPicture(bytes)) return true;
  const size = sniffImageSize(bytes);
  return !!size && size.width > 0 && size.height > 0 && size.width * size.height <= MAX_PICTURE_PIXELS;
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
}

export function boundPicture(bytes: Uint8Array, type: string): BoundedPicture {
  if (pictureWithinBounds(bytes)) return { bytes, type, replaced: false };
  return { bytes: new TextEncoder().encode(refusedPictureMarkup()), type: REPLACEMENT_TYPE, replaced: true };
}

/** The replacement as a data URL, for pictures a book carries inline. */
export function refusedPictureUrl(): string {
  return `data:${REPLACEMENT_TYPE};charset=utf-8,${encodeURIComponent(refusedPictureMarkup())}`;
}

const DATA_PICTURE = /^\s*data:([^;,]*)((?:;[^;,]*)*?)(;base64)?,/i;

/** Whether a data URL a book carries inline holds a picture within the bound (read as its bytes, never decoded). */
export function dataUrlWithinBounds(url: string): boolean {
  const match = DATA_PICTURE.exec(url);
  if (!match) return true;
  const body = url.slice(match[0].length);
  let header: Uint8Array;
  try {
    if (match[3]) {
      const clean = body.replace(/[^A-Za-z0-9+/]/g, "");
      const binary = atob(clean.slice(0, clean.length - (clean.length % 4)));
      header = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    } else {
      const binary = decodeURIComponent(body.replace(/%(?![0-9a-f]{2})/gi, "%25"));
      header = Uint8Array.from(binary, (c) => c.charCodeAt(0) & 0xff);
    }
  } catch {
    return true;
  }
  return pictureWithinBounds(header);
}
