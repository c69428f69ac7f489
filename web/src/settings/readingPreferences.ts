// The global ebook and comic reading preferences as the settings page edits them: their defaults, the
// normalisation every stored, received or preset value passes through, and loading and saving them through the
// roaming preference store (fields "ebook" and "comic", kept locally under their own keys).
import { STORAGE_KEYS } from "../bridge/windowEvents";
import { saveRoamingPreference } from "../preferences/roamingPreferences";

export const READING_THEMES = ["paper", "white", "sepia", "green", "dark"] as const;
export type ReadingTheme = (typeof READING_THEMES)[number];

export interface EbookPreferences {
  schemaVersion: 2;
  autoHideControls: boolean;
  contentWidth: number;
  flow: "paginated" | "scrolled";
  fontFamily: "songti" | "kaiti" | "heiti" | "yahei";
  fontSize: number;
  letterSpacing: number;
  lineHeight: number;
  paragraphSpacing: number;
  pageLayout: "single" | "double";
  pdfFit: "width" | "height";
  textAlign: "left" | "justify";
  theme: ReadingTheme;
  txtTocMode: "off" | "strict" | "standard" | "broad";
}

export interface ComicPreferences {
  schemaVersion: 2;
  autoHideControls: boolean;
  direction: "ltr" | "rtl";
  fit: "height" | "width";
  mode: "single" | "double" | "strip";
  stripFit: "height" | "width";
  theme: ReadingTheme;
  zoom: number;
  coverSolo: boolean;
  widePageSolo: boolean;
  stripGap: number;
  cropMargins: boolean;
  document: EbookPreferences;
}

export type ReadingKind = "ebook" | "comic";
export type ReadingPreferences<K extends ReadingKind> = K extends "ebook" ? EbookPreferences : ComicPreferences;

export const EBOOK_DEFAULTS: Readonly<EbookPreferences> = Object.freeze({
  schemaVersion: 2,
  autoHideControls: false,
  contentWidth: 1080,
  flow: "scrolled",
  fontFamily: "songti",
  fontSize: 18,
  letterSpacing: 0,
  lineHeight: 1.9,
  paragraphSpacing: 0.9,
  pageLayout: "double",
  pdfFit: "width",
  textAlign: "justify",
  theme: "paper",
  txtTocMode: "standard",
});

export const COMIC_DEFAULTS: Readonly<ComicPreferences> = Object.freeze({
  schemaVersion: 2,
  autoHideControls: false,
  direction: "rtl",
  fit: "height",
  mode: "double",
  stripFit: "width",
  theme: "paper",
  zoom: 1,
  coverSolo: true,
  widePageSolo: true,
  stripGap: 8,
  cropMargins: false,
  document: EBOOK_DEFAULTS,
});

type Source = Record<string, unknown>;

function asRecord(value: unknown): Source {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Source) : {};
}

function numberIn(value: unknown, min: number, max: number, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : fallback;
}

function choice<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

function flag(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

export function normalizeEbookPreferences(value: unknown): EbookPreferences {
  const v = asRecord(value);
  const d = EBOOK_DEFAULTS;
  return {
    schemaVersion: 2,
    autoHideControls: flag(v.autoHideControls, d.autoHideControls),
    contentWidth: numberIn(v.contentWidth, 320, 2400, d.contentWidth),
    flow: choice(v.flow, ["paginated", "scrolled"], d.flow),
    fontFamily: choice(v.fontFamily, ["songti", "kaiti", "heiti", "yahei"], d.fontFamily),
    fontSize: numberIn(v.fontSize, 12, 48, d.fontSize),
    letterSpacing: numberIn(v.letterSpacing, 0, 8, d.letterSpacing),
    lineHeight: numberIn(v.lineHeight, 1, 3, d.lineHeight),
    paragraphSpacing: numberIn(v.paragraphSpacing, 0, 3, d.paragraphSpacing),
    pageLayout: choice(v.pageLayout, ["single", "double"], d.pageLayout),
    pdfFit: choice(v.pdfFit, ["width", "height"], d.pdfFit),
    textAlign: choice(v.textAlign, ["left", "justify"], d.textAlign),
    theme: choice(v.theme, READING_THEMES, d.theme),
    txtTocMode: choice(v.txtTocMode, ["off", "strict", "standard", "broad"], d.txtTocMode),
  };
}

export function normalizeComicPreferences(value: unknown): ComicPreferences {
  const v = asRecord(value);
  const d = COMIC_DEFAULTS;
  const theme = choice(v.theme, READING_THEMES, d.theme);
  return {
    schemaVersion: 2,
    autoHideControls: flag(v.autoHideControls, d.autoHideControls),
    direction: choice(v.direction, ["ltr", "rtl"], d.direction),
    fit: choice(v.fit, ["height", "width"], d.fit),
    mode: choice(v.mode, ["single", "double", "strip"], d.mode),
    stripFit: choice(v.stripFit, ["height", "width"], d.stripFit),
    theme,
    zoom: numberIn(v.zoom, 0.25, 4, d.zoom),
    coverSolo: flag(v.coverSolo, d.coverSolo),
    widePageSolo: flag(v.widePageSolo, d.widePageSolo),
    stripGap: numberIn(v.stripGap, 0, 48, d.stripGap),
    cropMargins: flag(v.cropMargins, d.cropMargins),
    document: { ...normalizeEbookPreferences(v.document), theme },
  };
}

export function normalizeReadingPreferences<K extends ReadingKind>(kind: K, value: unknown): ReadingPreferences<K> {
  return (
    kind === "ebook" ? normalizeEbookPreferences(value) : normalizeComicPreferences(value)
  ) as ReadingPreferences<K>;
}

const STORAGE_KEY: Readonly<Record<ReadingKind, string>> = {
  ebook: STORAGE_KEYS.ebookPreferences,
  comic: STORAGE_KEYS.comicPreferences,
};

/** The stored record when it is of the current schema, else the defaults; normalised either way. */
export function loadReadingPreferences<K extends ReadingKind>(kind: K): ReadingPreferences<K> {
  let stored: unknown;
  try {
    const text = window.localStorage.getItem(STORAGE_KEY[kind]);
    stored = text === null ? undefined : JSON.parse(text);
  } catch {
    stored = undefined;
  }
  const current = asRecord(stored).schemaVersion === 2 ? stored : undefined;
  return normalizeReadingPreferences(kind, current);
}

export function saveReadingPreferences<K extends ReadingKind>(kind: K, value: unknown): Promise<void> {
  return saveRoamingPreference(kind, normalizeReadingPreferences(kind, value));
}

export function readingStorageKey(kind: ReadingKind): string {
  return STORAGE_KEY[kind];
}
