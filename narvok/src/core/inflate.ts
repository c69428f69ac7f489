// Raw deflate data inflated in the calling thread by fflate, counted as it comes: for a worker, where a stream's
// turn for each chunk costs more than the inflating, and for a web view without DecompressionStream.
import { Inflate } from "fflate";
import { joinChunks } from "./limits";

/** Compressed bytes fed at a time: deflate expands at most about 1,032 times, so a slice inflates to a few MiB. */
const INFLATE_SLICE = 4096;

/**
 * The inflated bytes of `bytes`, at most `limit` of them: past that the inflating stops and `tooLarge()` is
 * thrown, whatever the data declares. Data that is not deflate fails with the inflater's own error.
 */
export function inflateRawBounded(bytes: Uint8Array, limit: number, tooLarge: () => Error): Uint8Array {
  const chunks: Uint8Array[] = [];
  let total = 0;
  let refusal: Error | undefined;
  const inflater = new Inflate((chunk) => {
    total += chunk.length;
    if (total > limit) {
      chunks.length = 0;
      throw (refusal = tooLarge());
    }
    chunks.push(chunk);
  });
  try {
    for (let at = 0; at < bytes.length; at += INFLATE_SLICE) {
      const end = Math.min(bytes.length, at + INFLATE_SLICE);
      inflater.push(bytes.subarray(at, end), end === bytes.length);
    }
    if (bytes.length === 0) inflater.push(bytes, true);
  } catch (error) {
    throw refusal ?? error;
  }
  return joinChunks(chunks, total);
}
