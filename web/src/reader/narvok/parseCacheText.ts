// The stored text of a parse cache document: on its first line the head (the book without its sections' blocks,
// each section listing the length of its blocks' JSON), then each section's blocks as JSON, one line each. JSON
// never writes a raw line feed, so the lines part where the head says; opening a book parses only the head, and a
// section's line is parsed when that section is first read, so a hit costs a small part of what parsing costs.
// 3: blocks carry no face of their own (the reader's chosen family reaches MOBI and AZW3 text), and MOBI sections are
// cut only between real tags; a document of 2 is refused and the book parsed again once.
export const PARSE_CACHE_SCHEMA = 3 as const;

export function encodeParseCache<S extends { blocks: unknown }>(doc: { sections: readonly S[] }): string {
  const lines = doc.sections.map((section) => JSON.stringify(section.blocks));
  const head = {
    ...doc,
    sections: doc.sections.map(({ blocks: _blocks, ...rest }, index) => ({
      ...rest,
      blocksLength: lines[index]!.length,
    })),
  };
  return JSON.stringify(head) + lines.map((line) => "\n" + line).join("");
}
