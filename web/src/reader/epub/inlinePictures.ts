// Pictures a section carries inline, as data URLs in its markup or its sheets, bounded as the archive's pictures
// are (narvok/pictures): the URL's own bytes are read for the size the decoder will allocate, and one past the
// bound is replaced by our small picture before the section reaches its frame. A few kilobytes of base64 can
// declare a picture of half a billion pixels.
import { dataUrlWithinBounds, refusedPictureUrl } from "narvok/pictures";

const XLINK_NS = "http://www.w3.org/1999/xlink";
const URL_ATTRIBUTES = ["src", "href", "poster", "data"];
const SHEET_DATA_URL = /url\(\s*(['"]?)(data:[^'")]*)\1\s*\)/gi;
const INLINE_CARRIERS = [
  ...URL_ATTRIBUTES.map((name) => `[${name}*="data:"]`),
  '[*|href*="data:"]',
  '[style*="data:"]',
  "style",
].join(", ");

/** The sheet text with each data URL past the picture bound replaced by ours. */
export function boundSheetPictures(css: string): string {
  if (!css.includes("data:")) return css;
  return css.replace(SHEET_DATA_URL, (whole, _quote: string, url: string) =>
    dataUrlWithinBounds(url) ? whole : `url("${refusedPictureUrl()}")`,
  );
}

/** Replaces the data URLs past the picture bound in a section's attributes (pictures, SVG images, style). */
export function boundInlinePictures(doc: Document): void {
  const root = doc.documentElement;
  if (!root) return;
  // Found by the document's own selector engine: a long section of no inline picture is not walked element by element.
  const carrying = root.querySelectorAll(INLINE_CARRIERS);
  for (const element of Array.from(carrying)) {
    for (const name of URL_ATTRIBUTES) {
      const value = element.getAttribute(name);
      if (value?.trimStart().startsWith("data:") && !dataUrlWithinBounds(value))
        element.setAttribute(name, refusedPictureUrl());
    }
    const linked = element.getAttributeNS(XLINK_NS, "href");
    if (linked?.trimStart().startsWith("data:") && !dataUrlWithinBounds(linked))
      element.setAttributeNS(XLINK_NS, "xlink:href", refusedPictureUrl());
    const style = element.getAttribute("style");
    if (style?.includes("data:")) {
      const bounded = boundSheetPictures(style);
      if (bounded !== style) element.setAttribute("style", bounded);
    }
    if (element.localName === "style" && element.textContent?.includes("data:"))
      element.textContent = boundSheetPictures(element.textContent);
  }
}
