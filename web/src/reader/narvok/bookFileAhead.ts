// What an engine book's cold open starts before its page mounts: the book's file, read as soon as the content record
// arrives, for a format the page always reads from its file (FB2) or one with no parse cache known (MOBI, AZW, AZW3).
// The page read it only once its code had loaded and it had mounted, and each step of the read (a fingerprint, the
// chunks, a fingerprint) then waited for a page busy mounting. One book's read is held at a time, for the page that
// opens it, and an open that moves on drops it, so a book's bytes are never held for a page that will not come.
import {
  managedPublicationFileBytes,
  type FileFingerprint,
  type ManagedFileBytes,
} from "../../services/readerApi/managedFiles";
import type { LibraryItem } from "../../services/readerApi/libraryItems";
import { textAheadOf, type TextAheadRead } from "./mobiTextAhead";
import { CACHEABLE_FORMATS, mayHaveParseCache } from "./parseCacheHint";

const READ_FROM_FILE = new Set(["FB2"]);

let held:
  | {
      publicationId: string;
      file: Promise<ManagedFileBytes>;
      controller: AbortController;
      text: TextAheadRead;
    }
  | undefined;

/** Whether an open of this book reads its file at once (it has no parse cache to be read instead). */
export function readsFileAtOnce(publication: Pick<LibraryItem, "id" | "format">): boolean {
  const format = publication.format.toUpperCase();
  return READ_FROM_FILE.has(format) || (CACHEABLE_FORMATS.has(format) && !mayHaveParseCache(publication.id));
}

/**
 * Starts reading the book's file for its page, when its open will read it at once: against the fingerprint the
 * content record carries when it has one, whose chunks are then asked for at once.
 */
export function readBookFileAhead(publication: LibraryItem, fingerprint?: FileFingerprint): void {
  dropBookFileAhead();
  if (!readsFileAtOnce(publication)) return;
  const controller = new AbortController();
  const text = textAheadOf(publication.format, controller.signal);
  const file = managedPublicationFileBytes(publication, controller.signal, fingerprint, text.onChunks);
  // A read nobody takes fails no one; the page that takes it hears of its failure.
  file.catch(() => undefined);
  held = { publicationId: publication.id, file, controller, text };
}

/**
 * The read held for this book, handed over once (with its end and the text decode begun on its bytes); the page's
 * signal ends it from then on.
 */
export function takeBookFileAhead(
  publicationId: string,
  signal: AbortSignal,
): { file: Promise<ManagedFileBytes>; drop: () => void; text: TextAheadRead } | undefined {
  if (!held || held.publicationId !== publicationId) return undefined;
  const { file, controller, text } = held;
  held = undefined;
  if (signal.aborted) controller.abort();
  else signal.addEventListener("abort", () => controller.abort(), { once: true });
  return { file, drop: () => controller.abort(), text };
}

/** Ends and forgets the read held, if any. */
export function dropBookFileAhead(): void {
  held?.controller.abort();
  held = undefined;
}
