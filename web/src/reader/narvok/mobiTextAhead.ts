// A MOBI 6 book's text stream decompressed in a worker as soon as the book file's bytes are in, while the page's
// own thread is still busy mounting the reader; the parser takes the stream (mobiTextStream) instead of
// decompressing the 2,000 and more text records of a large book itself, on that thread, after the mount. The worker
// is started with the read, so that its code has loaded by the time the bytes come. A failed or refused decode
// leaves the parser to decompress (and report on) the text as before.
import type { Mobi6TextStream } from "narvok/mobi-text";

/** A decode begun for one file's bytes: taken only by a parse of those same bytes. */
export interface TextAhead {
  readonly bytes: Uint8Array;
  readonly stream: Promise<Mobi6TextStream | undefined>;
  readonly drop: () => void;
}

/** Formats whose file may hold a MOBI 6 part (an AZW3 is opened as KF8). */
const MOBI6_FORMATS = new Set(["MOBI", "AZW"]);

function isStream(value: unknown): value is Mobi6TextStream {
  const given = value as Partial<Mobi6TextStream> | null;
  return (
    !!given &&
    ArrayBuffer.isView(given.stream) &&
    Number.isSafeInteger(given.startRecord) &&
    Number.isSafeInteger(given.textRecords)
  );
}

/** What a read of the file does with the decode (see textAheadOf). */
export interface TextAheadRead {
  onChunks?: (bytes: Uint8Array) => void;
  current: () => TextAhead | undefined;
  end: () => void;
}

function startWorker(): Worker | undefined {
  try {
    return new Worker(new URL("./mobiTextWorker.ts", import.meta.url), { type: "module" });
  } catch {
    return undefined;
  }
}

/**
 * The decode of one read of a book's file, for a format that may hold a MOBI 6 part: `onChunks` (for the read to
 * call with its bytes as soon as they are all in, before its last check) hands the worker a copy of them,
 * `current` gives the decode, and `end` (or `signal`'s end) stops the worker, whether it ran or not.
 */
export function textAheadOf(format: string, signal: AbortSignal): TextAheadRead {
  if (!MOBI6_FORMATS.has(format.toUpperCase()) || typeof Worker === "undefined")
    return { current: () => undefined, end: () => {} };
  let worker = startWorker();
  let ahead: TextAhead | undefined;
  let settle: (value: Mobi6TextStream | undefined) => void = () => {};
  const stop = () => {
    worker?.terminate();
    worker = undefined;
    settle(undefined);
  };
  signal.addEventListener("abort", stop, { once: true });
  return {
    onChunks: (bytes) => {
      // One decode a worker: a second read (the file changed under the first) is parsed on the page's thread.
      const running = worker;
      if (signal.aborted || ahead || !running) return;
      const stream = new Promise<Mobi6TextStream | undefined>((resolve) => (settle = resolve));
      running.onmessage = (event: MessageEvent<unknown>) => {
        const data = event.data;
        settle(isStream(data) ? data : undefined);
        stop();
      };
      running.onerror = stop;
      try {
        const copy = bytes.slice();
        running.postMessage({ file: copy.buffer }, [copy.buffer]);
      } catch {
        stop();
      }
      ahead = { bytes, stream, drop: stop };
    },
    current: () => ahead,
    end: stop,
  };
}
