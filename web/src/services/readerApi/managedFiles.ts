// Reading a publication's managed file through the host in chunks just under 1 MiB (a dozen asked for at a time),
// and the tab fingerprints in slices of at most 128 ids, so that no single answer is large.
import { isHostAvailable } from "../../bridge/hostBridge";
import { translate } from "../../i18n/i18n";
import { hostCommand } from "./hostCommand";
import type { LibraryItem } from "./libraryItems";

// Under the host's bound for answers it hands over by script (1 MiB), a chunk comes as its response's own bytes: no
// Base64 to decode, and nothing to evaluate on the page's thread. 4 MiB chunks came as two scripts, each waiting for
// a page busy mounting, some 150 ms from the host's answer to the page.
export const FILE_CHUNK_BYTES = 1_044_480;
const CHUNKS_IN_FLIGHT = 12;
const FINGERPRINT_SLICE = 128;

function abortError(): DOMException {
  return new DOMException("Aborted", "AbortError");
}

function bytesOf(answer: unknown): Uint8Array {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  return new Uint8Array(0);
}

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export async function readManagedPublicationFile(publicationId: string, signal?: AbortSignal): Promise<Uint8Array> {
  if (!isHostAvailable()) throw new Error(translate("service.readerApi.managedFilesDesktopOnly"));
  let size: number;
  try {
    size = Number(await hostCommand<number>("managed_publication_file_size", { publicationId }));
  } catch (error) {
    throw new Error(`${translate("service.readerApi.couldNotReadBookFileInformation")}：${failureText(error)}`);
  }
  if (signal?.aborted) throw abortError();
  return readChunks(publicationId, size, signal);
}

async function readChunks(publicationId: string, size: number, signal?: AbortSignal): Promise<Uint8Array> {
  const buffer = new Uint8Array(size);
  // Several chunks are asked for at a time: the host reads the next one from the disk while the web view still
  // streams the one before to the page, instead of each waiting for the last to arrive, and a book of up to 12 MB
  // is asked for whole at once (the next question would wait for the page's thread, busy mounting the reader, some
  // 150 to 200 ms); a bound on them keeps a large book from being held twice in memory. Every chunk must come whole, at its own offset, so that no gap or
  // overlap can hide in the result.
  let next = 0;
  const readChunks = async () => {
    while (next < size) {
      if (signal?.aborted) throw abortError();
      const offset = next;
      const length = Math.min(FILE_CHUNK_BYTES, size - offset);
      next += length;
      let chunk: Uint8Array;
      try {
        chunk = bytesOf(await hostCommand("read_managed_publication_file_chunk", { publicationId, offset, length }));
      } catch (error) {
        throw new Error(
          `${translate("service.readerApi.couldNotReadBookFileChunk")}（${offset}）：${failureText(error)}`,
        );
      }
      if (chunk.byteLength !== length) throw new Error(translate("service.readerApi.bookFileIncomplete"));
      buffer.set(chunk, offset);
    }
  };
  const lanes = Math.min(CHUNKS_IN_FLIGHT, Math.ceil(size / FILE_CHUNK_BYTES));
  await Promise.all(Array.from({ length: lanes }, readChunks));
  if (signal?.aborted) throw abortError();
  return buffer;
}

const MIME_TYPES: Readonly<Record<string, string>> = {
  PDF: "application/pdf",
  MOBI: "application/x-mobipocket-ebook",
  AZW: "application/vnd.amazon.ebook",
  AZW3: "application/vnd.amazon.ebook",
  FB2: "application/x-fictionbook+xml",
};

const sameFingerprint = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** A managed file's fingerprint as the host gives it: its modification time and its size. */
export interface FileFingerprint {
  modifiedMillis: number;
  sizeBytes: number;
}

const isCount = (value: unknown): value is number =>
  typeof value === "number" && Number.isSafeInteger(value) && value >= 0;

/** Whether a value the host gave is a well-formed fingerprint (outside input until this says so). */
export function isFileFingerprint(value: unknown): value is FileFingerprint {
  const fingerprint = value as Partial<FileFingerprint> | null;
  return (
    !!fingerprint &&
    typeof fingerprint === "object" &&
    isCount(fingerprint.modifiedMillis) &&
    isCount(fingerprint.sizeBytes)
  );
}

/** The size a fingerprint names, when it names one the chunks can be asked against. */
function sizeOf(fingerprint: unknown): number | undefined {
  const size = (fingerprint as { sizeBytes?: unknown } | null)?.sizeBytes;
  return isCount(size) ? size : undefined;
}

/**
 * Reads the whole managed file between two fingerprints of it. A file replaced while its chunks were read would
 * give a book spliced from two files, so a changed fingerprint reads it once more, and a second change fails. The
 * chunks are asked against the size the first fingerprint names (no question of the size before them: on a page
 * busy opening a book each round trip waited some 50 to 250 ms for the page); a chunk that does not come whole
 * then fails the read only when the fingerprint after it shows the file unchanged.
 */
export async function readManagedPublicationFileConsistently(
  publicationId: string,
  signal?: AbortSignal,
): Promise<Uint8Array> {
  for (let attempt = 0; attempt < 2; attempt++) {
    const before = await hostCommand("managed_publication_file_fingerprint", { publicationId });
    const size = sizeOf(before);
    let failure: unknown;
    const bytes = await (
      size === undefined ? readManagedPublicationFile(publicationId, signal) : readChunks(publicationId, size, signal)
    ).catch((error: unknown) => {
      if (signal?.aborted) throw abortError();
      failure = error;
      return undefined;
    });
    const after = await hostCommand("managed_publication_file_fingerprint", { publicationId });
    if (!sameFingerprint(before, after)) continue;
    if (bytes) return bytes;
    throw failure;
  }
  throw new Error(translate("service.readerApi.bookFileIncomplete"));
}

/**
 * The whole managed file, read against a fingerprint the host took of it before (with the content record): the
 * size it gives spares the size and the first fingerprint questions, and the fingerprint after the read shows the
 * file unchanged since. `known` tells which way the bytes came: a file changed since (or one whose known size no
 * longer reads whole) is read as `readManagedPublicationFileConsistently` reads it.
 */
export async function readManagedPublicationFileSince(
  publicationId: string,
  fingerprint: FileFingerprint,
  signal?: AbortSignal,
  onChunks?: (bytes: Uint8Array) => void,
): Promise<{ bytes: Uint8Array; known: boolean }> {
  if (!isHostAvailable()) throw new Error(translate("service.readerApi.managedFilesDesktopOnly"));
  // A chunk that does not come whole (the file shrank) is a changed file too: the careful read says what is wrong.
  const bytes = await readChunks(publicationId, fingerprint.sizeBytes, signal).catch(() => {
    if (signal?.aborted) throw abortError();
    return undefined;
  });
  if (bytes) {
    // Work on the bytes may begin beside the check; only a result for the bytes this answers may be used.
    onChunks?.(bytes);
    const after = await hostCommand<FileFingerprint>("managed_publication_file_fingerprint", { publicationId });
    const unchanged =
      after?.modifiedMillis === fingerprint.modifiedMillis && after?.sizeBytes === fingerprint.sizeBytes;
    if (unchanged) return { bytes, known: true };
  }
  return { bytes: await readManagedPublicationFileConsistently(publicationId, signal), known: false };
}

/** A managed file's bytes with the name and media type a File of them carries. */
export interface ManagedFileBytes {
  bytes: Uint8Array;
  name: string;
  type: string;
}

/**
 * The whole managed file as bytes, named as the book was imported; read against `fingerprint` when the host gave one. A page that parses them in place takes these:
 * in the web view a File's bytes go to the network process as it is made and come back from there when read, some
 * 50 ms for a 5 MB book on a busy page.
 */
export async function managedPublicationFileBytes(
  item: LibraryItem,
  signal?: AbortSignal,
  fingerprint?: FileFingerprint,
  onChunks?: (bytes: Uint8Array) => void,
): Promise<ManagedFileBytes> {
  // A fingerprint taken with the content record spares the question before the chunks.
  const bytes = fingerprint
    ? (await readManagedPublicationFileSince(item.id, fingerprint, signal, onChunks)).bytes
    : await readManagedPublicationFileConsistently(item.id, signal);
  const segments = (item.sourcePath ?? "").split(/[/\\]/);
  const last = segments[segments.length - 1];
  const name = last ? last : `book.${item.format.toLowerCase()}`;
  return { bytes, name, type: MIME_TYPES[item.format] ?? "application/octet-stream" };
}

export async function managedPublicationFileAsFile(item: LibraryItem, signal?: AbortSignal): Promise<File> {
  const { bytes, name, type } = await managedPublicationFileBytes(item, signal);
  return new File([bytes as BlobPart], name, { type });
}

export async function readerTabFingerprints(publicationIds: readonly string[]): Promise<Record<string, string | null>> {
  if (!isHostAvailable()) return {};
  const merged: Record<string, string | null> = {};
  for (let start = 0; start < publicationIds.length; start += FINGERPRINT_SLICE) {
    const slice = publicationIds.slice(start, start + FINGERPRINT_SLICE);
    Object.assign(
      merged,
      await hostCommand<Record<string, string | null>>("reader_tab_fingerprints", { publicationIds: slice }),
    );
  }
  return merged;
}
