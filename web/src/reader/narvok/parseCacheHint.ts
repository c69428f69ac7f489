// Which books the engine page last saw with a parse cache: a hint in the shared local storage that lets a cold open
// read the book's file while it asks for the cache, rather than only once the cache is found missing (two round
// trips to the host before the first byte of a book that has none). A wrong hint costs only time: a book hinted
// uncached whose cache is found has its file read dropped, and one hinted cached that has none is read after the
// miss, as every open was before. Failures of the storage read as "cached", the old order.
import { STORAGE_KEYS } from "../../bridge/windowEvents";

/** The formats whose parse is kept in a cache file. */
export const CACHEABLE_FORMATS: ReadonlySet<string> = new Set(["MOBI", "AZW", "AZW3"]);

/** The newest this many books are remembered; an older one is read as if uncached. */
const MAX_REMEMBERED = 500;

function remembered(): string[] | undefined {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(STORAGE_KEYS.parseCached) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return undefined;
  }
}

/** True unless the page knows of no parse cache for the book. */
export function mayHaveParseCache(publicationId: string): boolean {
  return remembered()?.includes(publicationId) ?? true;
}

/** Notes what the page found (or wrote) of the book's parse cache. */
export function noteParseCache(publicationId: string, cached: boolean): void {
  const ids = remembered();
  if (!ids || ids.includes(publicationId) === cached) return;
  const next = ids.filter((id) => id !== publicationId);
  if (cached) next.push(publicationId);
  try {
    window.localStorage.setItem(STORAGE_KEYS.parseCached, JSON.stringify(next.slice(-MAX_REMEMBERED)));
  } catch {
    // A full storage just loses the hint.
  }
}
