// What an open starts before its page mounts: epub.js's code as soon as the open is heard, and the book's bytes as
// soon as the content record arrives (an EPUB's read against the fingerprint of the host's package summary when the
// record has one; an engine book's when its page will parse the file). The page mounts only once its own code has
// loaded; before, epub.js and the bytes waited for that, each some 100 to 400 ms of a cold open on two loaded cores.
// One book's read is held at a time, for the page that opens it, and an open that moves on drops it, so a book's
// bytes are never held for a page that will not come.
import {
  readManagedPublicationFileConsistently,
  readManagedPublicationFileSince,
} from "../services/readerApi/managedFiles";
import { readPackageSummary, type EpubPackageSummary } from "./epub/epubPackageSummary";
import { pageKindForFormat } from "./readerPages";
import { mayHaveParseCache } from "./narvok/parseCacheHint";

export interface AheadBytes {
  bytes: Uint8Array;
  /** The host's summary, only when the bytes are those of the file it was read from. */
  summary?: EpubPackageSummary;
}

let held: { publicationId: string; read: Promise<AheadBytes>; controller: AbortController } | undefined;

/** Starts loading epub.js for an open of this format (an EPUB's page needs it at once). */
export function loadEpubJsAhead(format: string): void {
  if (format.toUpperCase() === "EPUB") import("epubjs").catch(() => undefined);
}

/**
 * Whether an open reads its book's bytes ahead: an EPUB always; an engine book unless its text comes with the
 * content record (TXT), pdf.js reads it (PDF) or a parse cache is known for it, which spares the file.
 */
export function readsBookBytesAhead(format: string, publicationId: string): boolean {
  const upper = format.toUpperCase();
  if (upper === "EPUB") return true;
  if (pageKindForFormat(upper) !== "narvok" || upper === "TXT" || upper === "PDF") return false;
  return !mayHaveParseCache(publicationId);
}

/** Starts reading the book's bytes for its page, against the summary the content record gave (as the host gave it). */
export function readBookBytesAhead(publicationId: string, packageSummary: unknown): void {
  dropBookBytesAhead();
  const controller = new AbortController();
  const summary = readPackageSummary(packageSummary);
  const read: Promise<AheadBytes> = summary
    ? readManagedPublicationFileSince(publicationId, summary.file, controller.signal).then(({ bytes, known }) =>
        known ? { bytes, summary } : { bytes },
      )
    : readManagedPublicationFileConsistently(publicationId, controller.signal).then((bytes) => ({ bytes }));
  // A read nobody takes fails no one; the page that takes it hears of its failure.
  read.catch(() => undefined);
  held = { publicationId, read, controller };
}

/** The read held for this book, handed over once; the page's signal ends it from then on. */
export function takeBookBytesAhead(publicationId: string, signal: AbortSignal): Promise<AheadBytes> | undefined {
  if (!held || held.publicationId !== publicationId) return undefined;
  const { read, controller } = held;
  held = undefined;
  if (signal.aborted) controller.abort();
  else signal.addEventListener("abort", () => controller.abort(), { once: true });
  return read;
}

/** Ends and forgets the read held, if any. */
export function dropBookBytesAhead(): void {
  held?.controller.abort();
  held = undefined;
}
