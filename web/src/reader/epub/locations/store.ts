// An EPUB's locations kept beside its managed file, in the per-book cache file the host keeps for each publication
// (the host stores the text as it is; an EPUB's file holds only this document, as the engine's parse cache is for
// other formats). A stored list is trusted only for the file exactly as it is now (modification time and size) and
// for the same spacing and way of counting; anything else is removed and the locations are made again.
import { joinChunks } from "narvok/limits";
import {
  managedPublicationFileFingerprint,
  readNarvokParseCache,
  removeNarvokParseCache,
  writeNarvokParseCacheArguments,
} from "../../../services/readerApi/reader";
import { nextTurn, SLICE_MS, type SliceOptions } from "./locations";
import { countLocations } from "./count";
import type { EpubBook } from "../types";

/** The stored document's kind and version: a change to how locations are counted raises the version. */
export const LOCATIONS_KIND = "epub-locations";
export const LOCATIONS_VERSION = 1;

export interface FileStamp {
  modifiedMillis: number;
  sizeBytes: number;
}

export interface StoredLocations {
  kind: typeof LOCATIONS_KIND;
  version: typeof LOCATIONS_VERSION;
  chars: number;
  fingerprint: FileStamp;
  locations: string[];
}

export interface LocationsRead {
  /** The stored list, when one holds for the file as it is. */
  locations?: string[];
  /** The file's stamp, taken before anything is made from it; absent when it could not be read (nothing is stored). */
  fingerprint?: FileStamp;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

function stampOf(value: unknown): FileStamp | undefined {
  if (!isObject(value) || typeof value["modifiedMillis"] !== "number" || typeof value["sizeBytes"] !== "number")
    return undefined;
  return { modifiedMillis: value["modifiedMillis"], sizeBytes: value["sizeBytes"] };
}

/** The stored list when `value` holds for a file of this stamp at this spacing; undefined otherwise. */
export function validLocations(value: unknown, stamp: FileStamp, chars: number): string[] | undefined {
  if (!isObject(value)) return undefined;
  const f = stampOf(value["fingerprint"]);
  const list = value["locations"];
  if (
    value["kind"] !== LOCATIONS_KIND ||
    value["version"] !== LOCATIONS_VERSION ||
    value["chars"] !== chars ||
    !f ||
    f.modifiedMillis !== stamp.modifiedMillis ||
    f.sizeBytes !== stamp.sizeBytes ||
    !Array.isArray(list) ||
    list.length === 0 ||
    !list.every((cfi) => typeof cfi === "string" && cfi.startsWith("epubcfi(") && cfi.endsWith(")"))
  )
    return undefined;
  return list as string[];
}

/** Reads the stored locations of a publication; a failure reads as nothing stored. */
export async function readStoredLocations(publicationId: string, chars: number): Promise<LocationsRead> {
  let fingerprint: FileStamp | undefined;
  try {
    fingerprint = stampOf(await managedPublicationFileFingerprint(publicationId));
  } catch {
    return {};
  }
  if (!fingerprint) return {};
  let text: string | null;
  try {
    text = await readNarvokParseCache(publicationId);
  } catch {
    // Unreadable (too large for the cache limit, a folder in its place): made again and written over.
    await removeNarvokParseCache(publicationId).catch(() => undefined);
    return { fingerprint };
  }
  if (text === null || text === undefined) return { fingerprint };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = undefined;
  }
  const locations = validLocations(parsed, fingerprint, chars);
  if (!locations) await removeNarvokParseCache(publicationId).catch(() => undefined);
  return { locations, fingerprint };
}

/** How many CFIs are written between two looks at the clock. */
const CFIS_PER_CHECK = 256;

/** `text` as it stands inside a JSON string: escaping is per character, so pieces escape as their joined text does. */
const inJsonString = (text: string) => JSON.stringify(text).slice(1, -1);

/**
 * The write command's arguments for the stored document, as UTF-8 JSON: the same bytes as
 * `JSON.stringify({publicationId, cacheJson: JSON.stringify(doc)})` encoded, made a run of CFIs at a time with the
 * page given its turn whenever a slice has used its time. A long book's list is some 0.6 MB of text: made, escaped
 * again for the command and encoded for the host in one go, it held the page for tens of milliseconds; handed over
 * as bytes, the bridge sends it as it is.
 */
export async function storedLocationsArguments(
  publicationId: string,
  doc: StoredLocations,
  { now = () => performance.now(), pause = nextTurn, sliceMs = SLICE_MS }: Omit<SliceOptions, "signal"> = {},
): Promise<ArrayBuffer> {
  const encoder = new TextEncoder();
  const { locations, ...head } = doc;
  // The locations are the document's last member: its head without the closing brace, then the list.
  const chunks = [
    encoder.encode(
      `{"publicationId":${JSON.stringify(publicationId)},"cacheJson":"` +
        inJsonString(`${JSON.stringify(head).slice(0, -1)},"locations":[`),
    ),
  ];
  let sliceStart = now();
  for (let from = 0; from < locations.length; from += CFIS_PER_CHECK) {
    const run = JSON.stringify(locations.slice(from, from + CFIS_PER_CHECK));
    chunks.push(encoder.encode(inJsonString((from > 0 ? "," : "") + run.slice(1, -1))));
    if (now() - sliceStart >= sliceMs) {
      await pause();
      sliceStart = now();
    }
  }
  chunks.push(encoder.encode(inJsonString("]}") + '"}'));
  return joinChunks(
    chunks,
    chunks.reduce((size, chunk) => size + chunk.length, 0),
  ).buffer as ArrayBuffer;
}

/** Stores made locations for the file as it was when they were made; a failure only costs the next opening time. */
export async function storeLocations(
  publicationId: string,
  fingerprint: FileStamp,
  chars: number,
  locations: readonly string[],
): Promise<void> {
  if (locations.length === 0) return;
  const doc: StoredLocations = {
    kind: LOCATIONS_KIND,
    version: LOCATIONS_VERSION,
    chars,
    fingerprint,
    locations: [...locations],
  };
  const encoded = await storedLocationsArguments(publicationId, doc);
  await writeNarvokParseCacheArguments(encoded).catch(() => undefined);
}

/**
 * The book's locations: the stored ones when they hold for its file (`stored`, read while the book opened), else
 * made in slices and stored for the next opening. They are loaded into epub.js's own list either way.
 */
export async function bookLocations(
  book: EpubBook,
  publicationId: string,
  chars: number,
  stored: Promise<LocationsRead>,
  signal: AbortSignal,
): Promise<string[]> {
  const read = await stored;
  if (signal.aborted) throw new DOMException("Aborted", "AbortError");
  if (read.locations) {
    book.locations.load(read.locations);
    return read.locations;
  }
  const made = await countLocations(book, chars, signal);
  book.locations.load(made);
  // Written after the page has shown the count: serialising a long book's list takes a moment of its own.
  const fingerprint = read.fingerprint;
  if (fingerprint) setTimeout(() => void storeLocations(publicationId, fingerprint, chars, made), 0);
  return made;
}
