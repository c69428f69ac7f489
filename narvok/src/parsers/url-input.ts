// A book named by URL text, read into bytes for a parser that takes such inputs (EPUB). Only what the page itself
// holds is read: blob: URLs and URLs of the page's own origin, without following a redirect, so a book's text can
// never make the engine reach another host. A response that is not OK is an error, and the body is counted as it
// arrives (never trusted from its headers) and refused past the cap, so a large answer cannot exhaust the page. The
// whole read has a time bound as well: a body that trickles in a few bytes at a time would otherwise hold the
// opening for good, since no cap is ever reached.
import { CorruptedFileError, UnsupportedInputError } from "../core/errors";
import { joinChunks } from "../core/limits";

export interface UrlInputOptions {
  /** The page's address that relative URLs resolve against and that decides the origin; none refuses all but blob:. */
  base?: string;
  /** Largest body in bytes. */
  maxBytes: number;
  /** The format named in errors. */
  format: string;
  /** Longest the request and its whole body may take, in milliseconds; `DEFAULT_URL_INPUT_TIMEOUT_MS` when absent. */
  timeoutMs?: number;
}

/** The page's own files and blobs come from memory or the local disk: a minute is far beyond any honest read. */
export const DEFAULT_URL_INPUT_TIMEOUT_MS = 60_000;

/** The page's own address, where there is one. */
export function pageAddress(): string | undefined {
  const href = (globalThis as { location?: { href?: unknown } }).location?.href;
  return typeof href === "string" ? href : undefined;
}

function parseUrl(text: string, base: string | undefined): URL | undefined {
  try {
    return new URL(text, base);
  } catch {
    return undefined;
  }
}

/**
 * The URL `text` names when it may be read: a blob: URL, or one of the page's own origin. Scheme and host are
 * compared rather than `origin`, which is opaque for the app's own scheme; a page without a host (file:, data:,
 * about:) has no origin anything could share.
 */
export function readableInputUrl(text: string, base: string | undefined): URL | undefined {
  const url = parseUrl(text.trim(), base);
  if (!url) return undefined;
  if (url.protocol === "blob:") return url;
  const page = base !== undefined ? parseUrl(base, undefined) : undefined;
  if (!page || page.host === "") return undefined;
  return url.protocol === page.protocol && url.host === page.host ? url : undefined;
}

async function readCapped(response: Response, options: UrlInputOptions, expired: Promise<never>): Promise<Uint8Array> {
  const tooLarge = () =>
    new CorruptedFileError(
      `The ${options.format.toUpperCase()} file is larger than ${options.maxBytes} bytes`,
      options.format,
    );
  const reader = response.body?.getReader();
  if (!reader) {
    const bytes = new Uint8Array(await Promise.race([response.arrayBuffer(), expired]));
    if (bytes.byteLength > options.maxBytes) throw tooLarge();
    return bytes;
  }
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    let next: ReadableStreamReadResult<Uint8Array>;
    try {
      next = await Promise.race([reader.read(), expired]);
    } catch (error) {
      await reader.cancel().catch(() => undefined);
      throw error;
    }
    const { done, value } = next;
    if (done) break;
    total += value.byteLength;
    if (total > options.maxBytes) {
      await reader.cancel().catch(() => undefined);
      throw tooLarge();
    }
    chunks.push(value);
  }
  return joinChunks(chunks, total);
}

/** The bytes at the URL `text` names, under the rules above. */
export async function fetchUrlInput(text: string, options: UrlInputOptions): Promise<Uint8Array> {
  const url = readableInputUrl(text, options.base);
  if (!url)
    throw new UnsupportedInputError(`${options.format.toUpperCase()} parser reads only blob: and same-origin URLs`);
  const timeoutMs = options.timeoutMs ?? DEFAULT_URL_INPUT_TIMEOUT_MS;
  const controller = new AbortController();
  const timedOut = new CorruptedFileError(
    `Failed to fetch the ${options.format.toUpperCase()} file: no complete answer within ${timeoutMs} ms`,
    options.format,
  );
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(timedOut);
    }, timeoutMs);
  });
  // Never left unhandled: whoever loses the race against it has already settled.
  expired.catch(() => undefined);
  try {
    let response: Response;
    try {
      response = await Promise.race([
        fetch(url.href, { redirect: "error", credentials: "same-origin", signal: controller.signal }),
        expired,
      ]);
    } catch (error) {
      if (error === timedOut || controller.signal.aborted) throw timedOut;
      const reason = error instanceof Error ? error.message : String(error);
      throw new CorruptedFileError(
        `Failed to fetch the ${options.format.toUpperCase()} file: ${reason}`,
        options.format,
      );
    }
    if (!response.ok) {
      await response.body?.cancel().catch(() => undefined);
      throw new CorruptedFileError(
        `Failed to fetch the ${options.format.toUpperCase()} file: HTTP ${response.status}`,
        options.format,
      );
    }
    return await readCapped(response, options, expired);
  } finally {
    clearTimeout(timer);
  }
}
