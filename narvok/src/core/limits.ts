// What the engine lets one archive member, one markup document and one section grow to. Book files come from
// outside and lie: these bounds are checked on what is actually inflated, decoded or extracted, never on the sizes a
// header declares, so that one hostile book cannot take the web view's memory with it.

/** Largest inflated ZIP member in bytes (images, fonts, style sheets, section documents). */
export const DEFAULT_MAX_MEMBER_BYTES = 256 * 1024 * 1024;

/**
 * Largest FictionBook file in bytes, read whole before anything else (an illustrated novel, a long book in many
 * small sections). The text and the images in it are then measured and bounded apart.
 */
export const MAX_FB2_DOCUMENT_BYTES = 64 * 1024 * 1024;

/** Most text of a FictionBook document outside its images, in UTF-16 code units: the XML parser reads it whole. */
export const MAX_FB2_TEXT_CHARS = 48 * 1024 * 1024;

/** Most base64 text of all a FictionBook document's images together (they are cut out before the XML parse). */
export const MAX_FB2_IMAGE_BYTES = 48 * 1024 * 1024;

/**
 * Deepest nesting of a FictionBook document's elements: far past any book's sections within sections, and well
 * inside what the platform's XML parser and the engine's walks over the tree take.
 */
export const MAX_FB2_NESTING = 1_000;

/** Deepest nesting of one section's elements in the markup of any other engine book (KF8): a FictionBook's bound. */
export const MAX_SECTION_NESTING = MAX_FB2_NESTING;

/** Largest markup of one section handed to a parser or renderer, in bytes (or UTF-16 code units of its text). */
export const MAX_SECTION_MARKUP_BYTES = 16 * 1024 * 1024;

/** Most text one section may hand to layout, in UTF-16 code units: about 2,000 screens of CJK text. */
export const MAX_SECTION_TEXT_CHARS = 4 * 1024 * 1024;

/** Most blocks one section may hand to layout (nested blocks counted). */
export const MAX_SECTION_BLOCKS = 100_000;

/**
 * Bounds of one piece of a section cut because it passed a bound above: cut at block boundaries, each piece is well
 * inside every section bound, so one long chapter (a MOBI 6 file without page breaks, a long FB2 body) reads as
 * several sections. Only a section that passes a section bound is cut, so every book that opened whole still does.
 */
export const MAX_PIECE_MARKUP_BYTES = 1024 * 1024;

/**
 * Most blocks one piece of a cut section holds (block-level elements counted where the markup is made): each costs
 * the page its objects and its layout whatever its length, so a book of very many short paragraphs is read a
 * neighbourhood of the screen at a time, never the whole of a long chapter. A FictionBook chapter of more blocks is
 * cut even inside the section bounds.
 */
export const MAX_PIECE_BLOCKS = 2_000;

/** Most text one piece of a cut section holds, in UTF-16 code units. */
export const MAX_PIECE_TEXT_CHARS = 1024 * 1024;

const DATA_URL_SOURCE = /\bsrc\s*=\s*"data:[^"]*"/g;

/**
 * The length of a section's markup with the payloads of its data: image sources left out: a book that carries its
 * pictures inline (FB2) is bounded on its images apart, and its text markup must not pay for them.
 */
export function markupLengthWithoutDataUrls(markup: string): number {
  // Most markup (every paragraph of a book's text) holds no data URL: one plain search answers for it.
  if (!markup.includes('"data:')) return markup.length;
  let length = markup.length;
  for (const match of markup.matchAll(DATA_URL_SOURCE)) length -= match[0].length;
  return length;
}

/** Chunks joined into one array of `total` bytes (a single chunk of that length as it is). */
export function joinChunks(chunks: readonly Uint8Array[], total: number): Uint8Array {
  if (chunks.length === 1 && chunks[0]!.length === total) return chunks[0]!;
  const out = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

/**
 * A stream's bytes joined, at most `limit` of them: past that the stream is cancelled and `tooLarge()` thrown, so
 * an inflating member is counted as it comes and never held past the bound.
 */
export async function readBounded(
  stream: ReadableStream<Uint8Array>,
  limit: number,
  tooLarge: () => Error,
): Promise<Uint8Array> {
  const reader = stream.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > limit) {
      chunks.length = 0;
      await reader.cancel().catch(() => {});
      throw tooLarge();
    }
    chunks.push(value);
  }
  return joinChunks(chunks, total);
}
