// A MOBI 6 book's whole text stream: every text record decompressed in order, bounded as it grows. The book builder
// reads it so; a caller may also decompress it elsewhere (a worker, while the page is busy with other work) from
// the same file and hand the stream to the parser, which takes it only for the same part of the same file.
import { concatBytes } from "../core/bytes";
import type { BlobLike } from "../core/model";
import { isArrayBuffer, isByteBuffer } from "./blob";

// The worker that decompresses the stream ahead makes its file of the bytes it is given.
export { ArrayBufferBlob } from "./blob";
import { MobiContainer } from "./mobi-container";
import { mobiError } from "./mobi-pdb";

/** The whole decompressed text of a book is held in memory; beyond this it is refused rather than grown. */
export const MAX_MOBI6_TEXT_BYTES = 256 * 1024 * 1024;

/** A MOBI 6 part's text stream with the record numbers it was read from, to be matched against the parser's own. */
export interface Mobi6TextStream {
  startRecord: number;
  textRecords: number;
  stream: Uint8Array;
}

/** The container's whole text stream; past the bound it fails with the book's own error. */
export async function readMobi6Stream(mobi: MobiContainer): Promise<Uint8Array> {
  const parts: Uint8Array[] = [];
  let total = 0;
  for (let i = 0; i < mobi.numTextRecords; i++) {
    const part = await mobi.loadText(i);
    total += part.length;
    if (total > MAX_MOBI6_TEXT_BYTES) throw mobiError("Book text is too large");
    parts.push(part);
  }
  return concatBytes(parts);
}

/**
 * The text stream of the MOBI 6 part the parser opens in `file`, read as the parser reads it; undefined for a file
 * the parser opens as KF8 or cannot open. A failure (a damaged record, the bound) is left for the parser to meet
 * and report itself.
 */
export async function decodeMobi6TextStream(file: BlobLike): Promise<Mobi6TextStream | undefined> {
  try {
    const mobi = await MobiContainer.open(file);
    if (mobi.isKf8) return undefined;
    const stream = await readMobi6Stream(mobi);
    return { startRecord: mobi.startRecord, textRecords: mobi.numTextRecords, stream };
  } catch {
    return undefined;
  }
}

/** The stream decompressed ahead when it is `mobi`'s own, else the container's stream read now. */
export async function mobi6StreamOf(
  mobi: MobiContainer,
  ahead: Promise<Mobi6TextStream | undefined> | undefined,
): Promise<Uint8Array> {
  const given = ahead ? await ahead.catch(() => undefined) : undefined;
  const same = given && given.startRecord === mobi.startRecord && given.textRecords === mobi.numTextRecords;
  // Bytes of another realm (a worker's, cloned) are bytes too.
  const bytes = given?.stream;
  if (same && isByteBuffer(bytes) && !isArrayBuffer(bytes) && bytes.length <= MAX_MOBI6_TEXT_BYTES) {
    return bytes;
  }
  return readMobi6Stream(mobi);
}
