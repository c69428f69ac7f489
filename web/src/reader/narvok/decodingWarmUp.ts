// A MOBI, AZW or AZW3 book's whole text is decoded before its first screen, and the engine's decoder is slow the
// first time it runs, before the script engine has compiled it. While the book's bytes come, the page runs that
// decoder over a made-up record, a slice at a time so that the pieces of the bytes arriving meanwhile are taken in
// between, and stops once the bytes are there.
import type { loadParserRuntime } from "./engineRuntime";
import { noteTraceStage } from "../openingTrace";

const DECODED_FORMATS = new Set(["MOBI", "AZW", "AZW3"]);
/** Records of about 2.4 KB decoded a slice: a few milliseconds for code not yet compiled. */
const ROUNDS_A_SLICE = 8;
/** Some 100 records in all (about 240 KB), enough for the script engine to compile the decoder's loop fully. */
const SLICES = 12;

type ParserModule = Awaited<ReturnType<typeof loadParserRuntime>>;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Warms the decoder of a format that needs it, while `bytes` has not come; never fails. */
export async function warmDecodingWhileWaiting(
  format: string,
  parsers: Promise<ParserModule>,
  bytes: Promise<unknown>,
  traceId: string | undefined,
): Promise<void> {
  if (!DECODED_FORMATS.has(format)) return;
  let arrived = false;
  const done = () => (arrived = true);
  bytes.then(done, done);
  const module = await parsers.catch(() => undefined);
  let spent = 0;
  for (let slice = 0; module && slice < SLICES; slice++) {
    await nextTask();
    if (arrived) break;
    const began = performance.now();
    try {
      module.warmPalmDocDecoding(ROUNDS_A_SLICE);
    } catch {
      // A warm-up that fails leaves the decoding to run cold, as it did before.
      return;
    }
    spent += performance.now() - began;
  }
  if (spent > 0) noteTraceStage(traceId, "mobi-decode-warm-up", spent);
}
