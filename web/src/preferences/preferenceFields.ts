// The eight roaming preference fields, their local-storage keys, and how a value becomes the text kept under its
// key and back. The order of the table is the order of every walk over the fields.
import { GENERATION_SUFFIX, STORAGE_KEYS } from "../bridge/windowEvents";

export const ROAMING_FIELDS = [
  "language",
  "appTheme",
  "accentColor",
  "motion",
  "ebook",
  "comic",
  "pdfFirstPageCover",
  "notesView",
] as const;

export type RoamingField = (typeof ROAMING_FIELDS)[number];

export const FIELD_STORAGE_KEYS: Readonly<Record<RoamingField, string>> = {
  language: STORAGE_KEYS.language,
  appTheme: STORAGE_KEYS.appTheme,
  accentColor: STORAGE_KEYS.accent,
  motion: STORAGE_KEYS.motion,
  ebook: STORAGE_KEYS.ebookPreferences,
  comic: STORAGE_KEYS.comicPreferences,
  pdfFirstPageCover: STORAGE_KEYS.pdfFirstPageCover,
  notesView: STORAGE_KEYS.notesView,
};

export function isRoamingField(name: unknown): name is RoamingField {
  return typeof name === "string" && (ROAMING_FIELDS as readonly string[]).includes(name);
}

export function generationKey(field: RoamingField): string {
  return FIELD_STORAGE_KEYS[field] + GENERATION_SUFFIX;
}

/** No value means no key: null. The reading documents are JSON, the cover switch "true"/"false", the rest as text. */
export function preferenceToText(field: RoamingField, value: unknown): string | null {
  if (value === undefined || value === null) return null;
  if (field === "ebook" || field === "comic") return JSON.stringify(value);
  if (field === "pdfFirstPageCover") return value ? "true" : "false";
  return String(value);
}

export function preferenceFromText(field: RoamingField, text: string | null): unknown {
  if (text === null) return undefined;
  if (field === "ebook" || field === "comic") return JSON.parse(text);
  if (field === "pdfFirstPageCover") return text !== "false";
  return text;
}
