// The reader window's tab list, kept in the shared local storage as it changes, so that a page the host loads again
// after its web process ended (a crash, the memory ceiling, a page that stopped answering) finds the tabs the dead
// page had. Only such a page reads it back; a page started plainly begins with no tabs, as the window did.
import { STORAGE_KEYS } from "../bridge/windowEvents";
import type { TabEntry } from "./tabs";

export function keepTabs(tabs: readonly TabEntry[]): void {
  try {
    window.localStorage.setItem(STORAGE_KEYS.readerTabs, JSON.stringify(tabs));
  } catch {
    // Storage full or refused: a page loaded again then starts with the interrupted book's tab alone.
  }
}

function isTab(value: unknown): value is TabEntry {
  if (!value || typeof value !== "object") return false;
  const tab = value as Record<string, unknown>;
  return (
    typeof tab.publicationId === "string" &&
    tab.publicationId !== "" &&
    typeof tab.title === "string" &&
    typeof tab.author === "string" &&
    typeof tab.format === "string"
  );
}

/** The tabs the last page kept; anything unreadable gives none. */
export function keptTabs(): TabEntry[] {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(STORAGE_KEYS.readerTabs) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter(isTab) : [];
  } catch {
    return [];
  }
}
