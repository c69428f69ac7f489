// The block ids of a section's later pieces. A section cut into pieces shifts the index of every section after it,
// so a position saved while the book read another way names a section index that now holds other text. The ids a
// parse generates ("paragraph-12") restart in every section: in a later piece they carry the piece's number, so
// such a position finds no block there and falls back on its progression, never on a stranger's paragraph. The first
// piece keeps its ids (it begins as the whole section did), and ids the book's own markup gives are kept everywhere,
// so links and notes still find them.
import type { Block } from "../core/model";

const GENERATED_ID = /^[a-z]+-\d+(?:-row-\d+)?$/;

/** The blocks of piece `piece` (0 for the first) of a cut section, generated ids marked with the piece's number. */
export function pieceBlockIds(blocks: Block[], piece: number): Block[] {
  if (piece <= 0) return blocks;
  for (const block of blocks) {
    const own = block.attrs?.["id"] ?? block.attrs?.["name"];
    if (own !== undefined && block.id.startsWith(own)) continue;
    if (GENERATED_ID.test(block.id)) block.id = `piece-${piece}-${block.id}`;
  }
  return blocks;
}
