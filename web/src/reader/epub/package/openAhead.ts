// What an EPUB's open starts before its page mounts: epub.js's code as soon as the open is heard, and the book's
// bytes as soon as the content record arrives, read against the fingerprint of the host's package summary when the
// record has one. The page mounts only once its own code has loaded; before, epub.js and the bytes waited for that,
// each some 100 to 150 ms of a cold open on two loaded cores. One book's read is held at a time, for the page that
// opens it, and an open that moves on drops it, so a book's bytes are never held for a page that will not come.
import {
  readManagedPublicationFileConsistently,
  readManagedPublicationFileSince,
} from "../../../services/readerApi/managedFiles";
import { readPackageSummary, type EpubPackageSummary } from "./packageSummary";

export interface EpubBytes {
  bytes: Uint8Array;
  /** The host's summary, only when the bytes are those of the file it was read from. */
  summary?: EpubPackageSummary;
}

let held: { publicationId: string; read: Promise<EpubBytes>; controller: AbortController } | undefined;

/** Starts loading epub.js for an open of this format (an EPUB's page needs it at once). */
export function loadEpubJsAhead(format: string): void {
  if (format.toUpperCase() === "EPUB") import("epubjs").catch(() => undefined);
}

/** Starts reading the book's bytes for its page, against the summary the content record gave (as the host gave it). */
export function readEpubBytesAhead(publicationId: string, packageSummary: unknown): void {
  dropEpubBytesAhead();
  const controller = new AbortController();
  const summary = readPackageSummary(packageSummary);
  const read: Promise<EpubBytes> = summary
    ? readManagedPublicationFileSince(publicationId, summary.file, controller.signal).then(({ bytes, known }) =>
        known ? { bytes, summary } : { bytes },
      )
    : readManagedPublicationFileConsistently(publicationId, controller.signal).then((bytes) => ({ bytes }));
  // A read nobody takes fails no one; the page that takes it hears of its failure.
  read.catch(() => undefined);
  held = { publicationId, read, controller };
}

/** The read held for this book, handed over once; the page's signal ends it from then on. */
export function takeEpubBytesAhead(publicationId: string, signal: AbortSignal): Promise<EpubBytes> | undefined {
  if (!held || held.publicationId !== publicationId) return undefined;
  const { read, controller } = held;
  held = undefined;
  if (signal.aborted) controller.abort();
  else signal.addEventListener("abort", () => controller.abort(), { once: true });
  return read;
}

/** Ends and forgets the read held, if any. */
export function dropEpubBytesAhead(): void {
  held?.controller.abort();
  held = undefined;
}
