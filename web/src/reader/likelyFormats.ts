// The formats the reader is likely to open next: those of the last books opened in it, the latest first, or, before
// any book was opened, those the library holds. The waiting reader page warms up for them what is kept ahead (the
// engine's code, the EPUB page with epub.js, the PDF page with pdf.js and its worker, the reading serif for a text
// format; readerWarmup.ts says which and why).
import { STORAGE_KEYS } from "../bridge/windowEvents";
import { libraryFormats, readFormatList } from "../services/readerApi/libraryFormats";

/** How many formats of recent opens count. */
export const RECENT_FORMAT_LIMIT = 3;

/** Notes the format of a book the reader opened. */
export function noteOpenedFormat(format: string): void {
  const upper = format.toUpperCase();
  if (!upper) return;
  const recent = [upper, ...readFormatList(STORAGE_KEYS.recentFormats).filter((f) => f !== upper)];
  try {
    window.localStorage.setItem(STORAGE_KEYS.recentFormats, JSON.stringify(recent.slice(0, RECENT_FORMAT_LIMIT)));
  } catch {
    // No storage: the next waiting page warms up what the library holds.
  }
}

export function likelyFormats(): string[] {
  const recent = readFormatList(STORAGE_KEYS.recentFormats);
  return recent.length > 0 ? recent : libraryFormats();
}
