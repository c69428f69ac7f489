// The formats the library holds, as its last full listing found them, the most common first, and those of the
// imports made since. Kept in local storage, which both windows share: the reader page waiting for its first book
// reads it to know which formats' code an open may need, and hears of a change through the storage event.
import { STORAGE_KEYS } from "../../bridge/windowEvents";

// The count waits until the listing's first screen is drawn.
const NOTE_DELAY_MS = 1_000;

let pendingNote: ReturnType<typeof setTimeout> | undefined;

/** The formats in order of how many publications have them; the same format once however it is spelled. */
export function formatsByCount(formats: Iterable<string>): string[] {
  const counts = new Map<string, number>();
  for (const format of formats) {
    const upper = format.toUpperCase();
    counts.set(upper, (counts.get(upper) ?? 0) + 1);
  }
  return [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([format]) => format);
}

function writeLibraryFormats(formats: readonly string[]): void {
  try {
    const text = JSON.stringify(formats);
    // An unchanged value is not written again, so the other window hears only of a change.
    if (window.localStorage.getItem(STORAGE_KEYS.libraryFormats) !== text) {
      window.localStorage.setItem(STORAGE_KEYS.libraryFormats, text);
    }
  } catch {
    // No storage: the reader page warms up from what it has read itself.
  }
}

/** Notes the formats of a whole listing, a moment later; a newer listing replaces a pending note. */
export function noteLibraryFormats(publications: readonly { format: string }[]): void {
  clearTimeout(pendingNote);
  pendingNote = setTimeout(() => {
    pendingNote = undefined;
    writeLibraryFormats(formatsByCount(publications.map((publication) => publication.format)));
  }, NOTE_DELAY_MS);
}

/** Adds the formats of newly imported publications to those noted, after them. */
export function noteImportedFormats(publications: readonly { format: string }[]): void {
  const noted = libraryFormats();
  const added = formatsByCount(publications.map((publication) => publication.format)).filter((f) => !noted.includes(f));
  if (added.length > 0) writeLibraryFormats([...noted, ...added]);
}

/** The formats last noted; empty when no listing was noted yet. */
export function libraryFormats(): string[] {
  return readFormatList(STORAGE_KEYS.libraryFormats);
}

/** A stored list of format names; anything else reads as empty. */
export function readFormatList(key: string): string[] {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(key) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((entry): entry is string => typeof entry === "string") : [];
  } catch {
    return [];
  }
}
