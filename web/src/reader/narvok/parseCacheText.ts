// The stored text of a parse cache document: on its first line the head (the book without its sections' blocks,
// each section listing the length of its blocks' JSON), then each section's blocks as JSON, one line each. JSON
// never writes a raw line feed, so the lines part where the head says; opening a book parses only the head, and a
// section's line is parsed when that section is first read, so a hit costs a small part of what parsing costs.
// 3: blocks carry no face of their own (the reader's chosen family reaches MOBI and AZW3 text), and MOBI sections are
// cut only between real tags. 4: a picture alone in its section is marked to fill the reading area. A document of
// an earlier schema is refused and the book parsed again once.
export const PARSE_CACHE_SCHEMA = 4 as const;

/** The stored text of the head `doc` (its sections without their blocks) and its sections' lines, in order. */
function joinParseCache<S extends object>(doc: { sections: readonly S[] }, lines: readonly string[]): string {
  const head = {
    ...doc,
    sections: doc.sections.map((section, index) => ({ ...section, blocksLength: lines[index]!.length })),
  };
  return JSON.stringify(head) + lines.map((line) => "\n" + line).join("");
}

export function encodeParseCache<S extends { blocks: unknown }>(doc: { sections: readonly S[] }): string {
  return joinParseCache(
    { ...doc, sections: doc.sections.map(({ blocks: _blocks, ...rest }) => rest) },
    doc.sections.map((section) => JSON.stringify(section.blocks)),
  );
}

/** What the writer hands the host: the write command's arguments as UTF-8 JSON, and the stored text's size. */
export interface EncodedParseCache {
  arguments: ArrayBuffer;
  sizeBytes: number;
}

/**
 * The stored text written a section at a time, as the page hands the sections over, then finished with the head:
 * the same text `encodeParseCache` makes of the whole document. It runs in the cache worker, so that neither the
 * text nor the arguments that carry it to the host are ever made on the page's main thread.
 */
export class ParseCacheTextWriter {
  private readonly lines: string[] = [];
  private open: string[] = [];

  /**
   * A piece of the next section's blocks; `more` when the section goes on in the next piece. The line is the JSON of
   * the section's whole array: the pieces' elements joined with commas inside one pair of brackets.
   */
  addBlocks(blocks: readonly object[], more: boolean): void {
    if (blocks.length > 0) this.open.push(JSON.stringify(blocks).slice(1, -1));
    if (more) return;
    this.lines.push("[" + this.open.join(",") + "]");
    this.open = [];
  }

  /** `head` lists the sections added, in their order, without their blocks. */
  finish(head: { sections: readonly object[] }, publicationId: string): EncodedParseCache {
    if (head.sections.length !== this.lines.length || this.open.length > 0) throw new Error("缓存分节数量不一致");
    const cacheJson = joinParseCache(head, this.lines);
    this.lines.length = 0;
    const encoder = new TextEncoder();
    const sizeBytes = encoder.encode(cacheJson).length;
    const bytes = encoder.encode(JSON.stringify({ publicationId, cacheJson }));
    return { arguments: bytes.buffer as ArrayBuffer, sizeBytes };
  }
}
