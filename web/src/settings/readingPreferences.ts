// The reading defaults the settings page edits, by kind ("ebook" or "comic"): the reader window's own preference
// records (preferences/readerPreferences.ts), addressed by kind so one settings section serves both.
import { STORAGE_KEYS } from "../bridge/windowEvents";
import {
  type ComicPreferences,
  DEFAULT_COMIC_PREFERENCES,
  DEFAULT_EBOOK_PREFERENCES,
  type EbookPreferences,
  loadComicPreferences,
  loadEbookPreferences,
  normalizeComicPreferences,
  normalizeEbookPreferences,
  saveComicPreferences,
  saveEbookPreferences,
} from "../preferences/readerPreferences";

export {
  type ComicPreferences,
  type EbookPreferences,
  type ReadingTheme,
  READING_THEMES,
  normalizeComicPreferences,
  normalizeEbookPreferences,
} from "../preferences/readerPreferences";

export const EBOOK_DEFAULTS = DEFAULT_EBOOK_PREFERENCES;
export const COMIC_DEFAULTS = DEFAULT_COMIC_PREFERENCES;

export type ReadingKind = "ebook" | "comic";
export type ReadingPreferences<K extends ReadingKind> = K extends "ebook" ? EbookPreferences : ComicPreferences;

export function normalizeReadingPreferences<K extends ReadingKind>(kind: K, value: unknown): ReadingPreferences<K> {
  return (
    kind === "ebook" ? normalizeEbookPreferences(value) : normalizeComicPreferences(value)
  ) as ReadingPreferences<K>;
}

/** The stored record when it is of the current schema, else the defaults; normalised either way. */
export function loadReadingPreferences<K extends ReadingKind>(kind: K): ReadingPreferences<K> {
  return (kind === "ebook" ? loadEbookPreferences() : loadComicPreferences()) as ReadingPreferences<K>;
}

export function saveReadingPreferences<K extends ReadingKind>(kind: K, value: unknown): Promise<void> {
  return kind === "ebook"
    ? saveEbookPreferences(normalizeEbookPreferences(value))
    : saveComicPreferences(normalizeComicPreferences(value));
}

export function readingStorageKey(kind: ReadingKind): string {
  return kind === "ebook" ? STORAGE_KEYS.ebookPreferences : STORAGE_KEYS.comicPreferences;
}
