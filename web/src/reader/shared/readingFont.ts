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

/** Whether `text` holds a character of READING_SERIF_RANGES, which the serif's faces are loaded for. */
const READING_SERIF_SCRIPT = new RegExp(
  `[${READING_SERIF_RANGES.split(", ")
    .map((range) => range.replace("U+", "").replace(/[0-9A-F]{4}/g, "\\u$&"))
    .join("")}]`,
  "u",
);

/**
 * Whether a document's text has anything the reading serif draws: a section in Latin script alone has no glyph in
 * the faces (their ranges leave Latin out), so its layout waits for nothing. WebKit may still load the faces for
 * such a section, which changes none of its glyphs.
 */
export function usesReadingSerifScript(doc: Document): boolean {
  return READING_SERIF_SCRIPT.test(doc.body?.textContent ?? doc.documentElement?.textContent ?? "");
}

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

/**
 * How long a first layout waits for the reading serif's faces: a cold web process decodes the two files before
 * either is usable, and text laid out before then is set in a fallback face and moves when the serif comes in.
 * Past the bound the layout goes on in whatever face the document has.
 */
export const READING_SERIF_WAIT_MS = 1_000;

/**
 * Loads both faces of the reading serif in `doc` (which declares them) and settles with whether both are in, at
 * the latest after `boundMs`. A face the memory cache holds loads in a turn of the event loop.
 */
export function loadReadingSerif(doc: Document, boundMs: number = READING_SERIF_WAIT_MS): Promise<boolean> {
  const fonts = doc.fonts;
  if (!fonts) return Promise.resolve(false);
  const load = Promise.all([
    fonts.load(`400 16px "${READING_SERIF_FAMILY}"`, "阅读"),
    fonts.load(`600 16px "${READING_SERIF_FAMILY}"`, "章节"),
  ]).then(
    ([regular, bold]) => regular.length > 0 && bold.length > 0,
    () => false,
  );
  return inAtMost(load, boundMs);
}

/** Whether `load` settled with the faces in, false when it has not settled after `boundMs`. */
function inAtMost(load: Promise<boolean>, boundMs: number): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const bound = new Promise<boolean>((resolve) => {
    timer = setTimeout(() => resolve(false), boundMs);
  });
  return Promise.race([load, bound]).finally(() => clearTimeout(timer));
}

let keptBytes: ArrayBuffer[] | undefined;
let bytesRead: Promise<ArrayBuffer[]> | undefined;

/**
 * The faces' files as bytes, read once and kept for the life of the page (about 3 MB): a section frame given its
 * faces from them skips its own load of the files through the web view's loader.
 */
export function readReadingSerifBytes(): Promise<ArrayBuffer[]> {
  bytesRead ??= Promise.all(
    READING_SERIF_URLS.map(async (url) => {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`reading serif: ${response.status}`);
      return response.arrayBuffer();
    }),
  ).then(
    (bytes) => (keptBytes = bytes),
    (error: unknown) => {
      bytesRead = undefined;
      throw error;
    },
  );
  return bytesRead;
}

/** The faces' bytes when they have been read; undefined before. */
export const keptReadingSerifBytes = (): readonly ArrayBuffer[] | undefined => keptBytes;

let sharedFaces: { bytes: readonly ArrayBuffer[]; faces: FontFace[] } | undefined;

/**
 * The serif's two faces (400, then 600) made from `bytes` once, by the page's own window: WebKit decodes a face
 * made from bytes for each FontFace (some 0.1 s of the page's thread for these files), where faces loaded from
 * their URL share one decoding, so every section frame is given the same two objects.
 */
function facesFrom(bytes: readonly ArrayBuffer[]): FontFace[] {
  if (sharedFaces?.bytes !== bytes) {
    const faces = [400, 600].map(
      (weight, index) =>
        new FontFace(READING_SERIF_FAMILY, bytes[index]!, {
          style: "normal",
          weight: String(weight),
          display: "swap",
          unicodeRange: READING_SERIF_RANGES,
        }),
    );
    sharedFaces = { bytes, faces };
  }
  return sharedFaces.faces;
}

/**
 * Gives `doc` the serif's two faces made from `bytes` (shared with every document given them) and settles with
 * whether both are in, at the latest after `boundMs`.
 */
export function addReadingSerifFaces(
  doc: Document,
  bytes: readonly ArrayBuffer[],
  boundMs: number = READING_SERIF_WAIT_MS,
): Promise<boolean> {
  if (!doc.fonts || typeof FontFace === "undefined") return Promise.resolve(false);
  const load = Promise.all(
    facesFrom(bytes).map((face) => {
      doc.fonts.add(face);
      return face.loaded;
    }),
  ).then(
    () => true,
    () => false,
  );
  return inAtMost(load, boundMs);
}
