// What one section of a book may grow to on a reader page: its inflated bytes as they inflate, its markup, and the
// text and blocks it hands to layout. A hostile book (a small archive holding a chapter of tens of megabytes) must
// fail with the page's own error naming the book, never take the web view's memory: every bound here is checked on
// what was actually inflated or extracted, never on a size a header declares.
import type { Block, Book, Section } from "narvok/renderer";
import { MAX_SECTION_BLOCKS, MAX_SECTION_MARKUP_BYTES, MAX_SECTION_TEXT_CHARS } from "narvok/limits";
import { markupLengthWithoutDataUrls } from "narvok/limits";
import { noteBoundRefusal } from "./boundRefusals";

export { MAX_SECTION_BLOCKS, MAX_SECTION_MARKUP_BYTES, MAX_SECTION_TEXT_CHARS };

/** A section past a bound; its message is the page's own text, already in the user's language. */
export class SectionLimitError extends Error {
  readonly code = "SECTION_LIMIT";

  constructor(message: string) {
    super(message);
    this.name = "SectionLimitError";
    noteBoundRefusal();
  }
}

/** True for a section refusal of this module or of the engine's own limits (told apart by code, not class). */
export function isLimitError(error: unknown): boolean {
  const code = (error as { code?: unknown } | null)?.code;
  return code === "SECTION_LIMIT" || code === "LIMIT_EXCEEDED";
}

/** The chunks of a member's data as it inflates, in order; `stop` ends the inflation early. */
export interface InflatingStream {
  on(event: "data", listener: (chunk: Uint8Array) => void): InflatingStream;
  on(event: "end", listener: () => void): InflatingStream;
  on(event: "error", listener: (error: unknown) => void): InflatingStream;
  resume(): unknown;
  pause(): unknown;
}

/**
 * Collects a member from its inflating stream, counting bytes as they come: past `limit` the stream is paused and
 * dropped, and the read fails with `refuse()`. At most `limit` bytes and one chunk are ever held.
 */
export function collectBounded(stream: InflatingStream, limit: number, refuse: () => Error): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const chunks: Uint8Array[] = [];
    let total = 0;
    let done = false;
    stream
      .on("data", (chunk) => {
        if (done) return;
        total += chunk.length;
        if (total > limit) {
          done = true;
          chunks.length = 0;
          stream.pause();
          reject(refuse());
          return;
        }
        chunks.push(chunk);
      })
      .on("error", (error) => {
        if (done) return;
        done = true;
        reject(error);
      })
      .on("end", () => {
        if (done) return;
        done = true;
        const out = new Uint8Array(total);
        let at = 0;
        for (const chunk of chunks) {
          out.set(chunk, at);
          at += chunk.length;
        }
        resolve(out);
      });
    stream.resume();
  });
}

/**
 * A block's kept line breaks: each line of a preformatted block, each <br> of any other, is a line of its own to lay
 * out, as costly as a block of one line, so a <pre> of two million lines counts as two million blocks.
 */
function keptLineBreaks(block: Block): number {
  let count = 0;
  for (const segment of block.segments) {
    if (block.type !== "pre") {
      if (segment.source?.nodeType === "br") count++;
      continue;
    }
    for (let at = segment.text.indexOf("\n"); at >= 0; at = segment.text.indexOf("\n", at + 1)) count++;
  }
  return count;
}

function checkBlocks(blocks: readonly Block[], refuse: () => Error): void {
  if (blocks.length > MAX_SECTION_BLOCKS) throw refuse();
  let chars = 0;
  let lines = blocks.length;
  for (const block of blocks) {
    lines += keptLineBreaks(block);
    if (lines > MAX_SECTION_BLOCKS) throw refuse();
    for (const segment of block.segments) chars += segment.text.length;
    for (const row of block.table?.rows ?? []) for (const cell of row.cells) chars += cell.text.length;
    if (chars > MAX_SECTION_TEXT_CHARS) throw refuse();
  }
}

// Pictures a section carries inline as data URLs (FB2) are bounded with the book's images, not as its markup.
function checkMarkup(markup: unknown, refuse: () => Error): void {
  if (typeof markup === "string" && markup.length > MAX_SECTION_MARKUP_BYTES) {
    if (markupLengthWithoutDataUrls(markup) > MAX_SECTION_MARKUP_BYTES) throw refuse();
  }
}

function checkText(text: unknown, refuse: () => Error): void {
  if (typeof text === "string" && text.length > MAX_SECTION_TEXT_CHARS) throw refuse();
}

const bounded = new WeakSet<Section>();

/**
 * Bounds every section of a parsed book in place (section identity is kept: positions and caches key on it). A
 * section whose measured size passes the markup bound is refused before anything is parsed; the others are
 * checked on the markup, text and blocks they produce, before layout sees them. A refusal says `message`, or the
 * text `limitMessages` holds for the engine bound a section met (by its name), where it has one.
 */
export function boundBookSections(
  book: Book,
  message: string,
  limitMessages: Readonly<Record<string, string>> = {},
): Book {
  const refuse = (limit?: unknown) =>
    new SectionLimitError((typeof limit === "string" && limitMessages[limit]) || message);
  for (const section of book.sections ?? []) {
    if (bounded.has(section)) continue;
    bounded.add(section);
    const tooLarge = () => typeof section.size === "number" && section.size > MAX_SECTION_MARKUP_BYTES;
    const accessors = section as unknown as Record<string, ((...args: unknown[]) => Promise<unknown>) | undefined>;
    const wrap = (key: keyof Section, check: (value: never) => void) => {
      const read = accessors[key];
      if (typeof read !== "function") return;
      accessors[key] = async () => {
        if (tooLarge()) throw refuse();
        // The engine's own bounds (a member cut off as it inflated) refuse the section as these do.
        const value = await read.call(section).catch((error: unknown) => {
          throw isLimitError(error) ? refuse((error as { limit?: unknown }).limit) : error;
        });
        check(value as never);
        return value;
      };
    };
    wrap("getBlocks", (blocks: Block[]) => checkBlocks(blocks, refuse));
    wrap("getSegments", (segments: Block["segments"]) =>
      checkBlocks([{ id: "", type: "container", style: {}, blockGapBefore: 0, blockGapAfter: 0, segments }], refuse),
    );
    wrap("getDocument", (doc: { getText(): string } | null) => checkText(doc?.getText(), refuse));
    wrap("loadText", (text: string) => checkText(text, refuse));
    wrap("createDocument", (markup: string) => checkMarkup(markup, refuse));
    wrap("load", (markup: string) => checkMarkup(markup, refuse));
  }
  return book;
}
