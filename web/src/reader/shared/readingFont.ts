// The reading serif "Brelm Serif SC": Noto Serif SC (Simplified Chinese glyphs) at weights 400 and 600, shipped
// with the web interface as two woff2 files. Book documents live in frames with a base URL of their own, so the
// faces are written with absolute URLs. The faces cover Chinese script only: WebKit lays Latin text out in this
// font narrower than it draws it, so justified lines ran past their column; Latin takes the next family instead.
import regular from "@fontsource/noto-serif-sc/files/noto-serif-sc-chinese-simplified-400-normal.woff2?url";
import semibold from "@fontsource/noto-serif-sc/files/noto-serif-sc-chinese-simplified-600-normal.woff2?url";

export const READING_SERIF_FAMILY = "Brelm Serif SC";
/** The faces' files, at 400 and 600. */
export const READING_SERIF_URLS: readonly string[] = [regular, semibold];

/**
 * CJK radicals, symbols and punctuation, kana, ideographs (with extension A and compatibility forms), full-width
 * forms. The kana are the face's own (its subset carries them, as GB 2312 does, with vertical metrics and vertical
 * forms): left to the system's fallback, a vertical page set its kana in whatever font the system picked, vertical
 * metrics or not, beside the ideographs of this face.
 */
export const READING_SERIF_RANGES =
  "U+2E80-2FDF, U+3000-303F, U+3040-30FF, U+31C0-31FF, U+3200-33FF, U+3400-4DBF, U+4E00-9FFF, U+F900-FAFF, " +
  "U+FE30-FE4F, U+FF00-FFEF";

const absolute = (url: string) => (typeof location === "undefined" ? url : new URL(url, location.href).href);

/** The two @font-face rules of the reading serif (font-display swap). */
export function readingSerifFaces(): string {
  return [
    { weight: 400, url: regular },
    { weight: 600, url: semibold },
  ]
    .map(
      ({ weight, url }) =>
        `@font-face { font-family: "${READING_SERIF_FAMILY}"; font-style: normal; font-weight: ${weight}; ` +
        `font-display: swap; src: url("${absolute(url)}") format("woff2"); unicode-range: ${READING_SERIF_RANGES}; }`,
    )
    .join("\n");
}

const REGISTERED_ATTRIBUTE = "data-brelm-reading-serif";

/**
 * Declares the reading serif in a document of its own (the reader window's, where the engine page lays its text
 * out), once: a face declared only inside the EPUB section frames is unknown there, and 宋体 and 楷体 then fell
 * through to the system's sans for Chinese.
 */
export function registerReadingSerif(doc: Document = document): void {
  if (doc.head?.querySelector(`style[${REGISTERED_ATTRIBUTE}]`)) return;
  const style = doc.createElement("style");
  style.setAttribute(REGISTERED_ATTRIBUTE, "");
  style.textContent = readingSerifFaces();
  (doc.head ?? doc.documentElement).appendChild(style);
}
