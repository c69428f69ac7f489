// The reader window's three preference records: the window preferences (tabs and compact mode, kept on this
// computer) and the ebook and comic reading preferences (two of the synchronised fields of the roaming store).
// Every stored or received value passes through the normalisers here before a view sees it.
import { STORAGE_KEYS, WINDOW_EVENTS, dispatchWindowEvent } from "../bridge/windowEvents";
import { saveRoamingPreference } from "./roamingPreferences";

export type ReadingTheme = "paper" | "white" | "sepia" | "green" | "dark";
export const READING_THEMES: readonly ReadingTheme[] = ["paper", "white", "sepia", "green", "dark"];

export interface WindowPreferences {
  multiTab: boolean;
  tocOpen: boolean;
  reveal: "hover" | "context";
  lines: number;
  opacity: number;
  alwaysOnTop: boolean;
  collapseOnBlur: boolean;
}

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

export const DEFAULT_WINDOW_PREFERENCES: Readonly<WindowPreferences> = Object.freeze({
  multiTab: true,
  tocOpen: true,
  reveal: "hover",
  lines: 3,
  opacity: 100,
  alwaysOnTop: false,
  collapseOnBlur: false,
});

export const DEFAULT_EBOOK_PREFERENCES: Readonly<EbookPreferences> = Object.freeze({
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

export const DEFAULT_COMIC_PREFERENCES: Readonly<ComicPreferences> = Object.freeze({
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
  document: DEFAULT_EBOOK_PREFERENCES,
});

type Loose = Record<string, unknown>;

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

function numberIn(value: unknown, min: number, max: number, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? clamp(value, min, max) : fallback;
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

function flag(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

function asRecord(value: unknown): Loose {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Loose) : {};
}

/** A stored count: 0 or anything that is no number takes the default, then the range applies. */
function countIn(value: unknown, min: number, max: number, fallback: number): number {
  const number = Number(value);
  const taken = typeof value === "boolean" || !Number.isFinite(number) || number === 0 ? fallback : number;
  return clamp(taken, min, max);
}

export function normalizeWindowPreferences(value: unknown): WindowPreferences {
  const stored = asRecord(value);
  return {
    multiTab: stored.multiTab !== false,
    tocOpen: stored.tocOpen !== false,
    reveal: stored.reveal === "context" ? "context" : "hover",
    lines: countIn(stored.lines, 1, 10, DEFAULT_WINDOW_PREFERENCES.lines),
    opacity: countIn(stored.opacity, 25, 100, DEFAULT_WINDOW_PREFERENCES.opacity),
    alwaysOnTop: stored.alwaysOnTop === true,
    collapseOnBlur: stored.collapseOnBlur === true,
  };
}

export function normalizeEbookPreferences(value: unknown): EbookPreferences {
  const stored = asRecord(value);
  const d = DEFAULT_EBOOK_PREFERENCES;
  return {
    schemaVersion: 2,
    autoHideControls: flag(stored.autoHideControls, d.autoHideControls),
    contentWidth: numberIn(stored.contentWidth, 320, 2400, d.contentWidth),
    flow: oneOf(stored.flow, ["paginated", "scrolled"], d.flow),
    fontFamily: oneOf(stored.fontFamily, ["songti", "kaiti", "heiti", "yahei"], d.fontFamily),
    fontSize: numberIn(stored.fontSize, 12, 48, d.fontSize),
    letterSpacing: numberIn(stored.letterSpacing, 0, 8, d.letterSpacing),
    lineHeight: numberIn(stored.lineHeight, 1, 3, d.lineHeight),
    paragraphSpacing: numberIn(stored.paragraphSpacing, 0, 3, d.paragraphSpacing),
    pageLayout: oneOf(stored.pageLayout, ["single", "double"], d.pageLayout),
    pdfFit: oneOf(stored.pdfFit, ["width", "height"], d.pdfFit),
    textAlign: oneOf(stored.textAlign, ["left", "justify"], d.textAlign),
    theme: oneOf(stored.theme, READING_THEMES, d.theme),
    txtTocMode: oneOf(stored.txtTocMode, ["off", "strict", "standard", "broad"], d.txtTocMode),
  };
}

export function normalizeComicPreferences(value: unknown): ComicPreferences {
  const stored = asRecord(value);
  const d = DEFAULT_COMIC_PREFERENCES;
  const theme = oneOf(stored.theme, READING_THEMES, d.theme);
  return {
    schemaVersion: 2,
    autoHideControls: flag(stored.autoHideControls, d.autoHideControls),
    direction: oneOf(stored.direction, ["ltr", "rtl"], d.direction),
    fit: oneOf(stored.fit, ["height", "width"], d.fit),
    mode: oneOf(stored.mode, ["single", "double", "strip"], d.mode),
    stripFit: oneOf(stored.stripFit, ["height", "width"], d.stripFit),
    theme,
    zoom: numberIn(stored.zoom, 0.25, 4, d.zoom),
    coverSolo: flag(stored.coverSolo, d.coverSolo),
    widePageSolo: flag(stored.widePageSolo, d.widePageSolo),
    stripGap: numberIn(stored.stripGap, 0, 48, d.stripGap),
    cropMargins: flag(stored.cropMargins, d.cropMargins),
    // The comic's document always shows in the comic's own theme.
    document: { ...normalizeEbookPreferences(stored.document), theme },
  };
}

function readJson(key: string): unknown {
  try {
    const text = window.localStorage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function loadWindowPreferences(): WindowPreferences {
  return normalizeWindowPreferences({
    ...DEFAULT_WINDOW_PREFERENCES,
    ...asRecord(readJson(STORAGE_KEYS.windowPreferences)),
  });
}

export function saveWindowPreferences(change: Partial<WindowPreferences>): WindowPreferences {
  const merged = normalizeWindowPreferences({ ...loadWindowPreferences(), ...change });
  try {
    window.localStorage.setItem(STORAGE_KEYS.windowPreferences, JSON.stringify(merged));
  } catch {
    // A full storage keeps the window working with the old record.
  }
  dispatchWindowEvent(WINDOW_EVENTS.windowPreferencesChanged);
  return merged;
}

/** A stored record of another schema is ignored as a whole. */
function storedOfSchema(key: string): Loose | undefined {
  const stored = asRecord(readJson(key));
  return stored.schemaVersion === 2 ? stored : undefined;
}

export function loadEbookPreferences(): EbookPreferences {
  const stored = storedOfSchema(STORAGE_KEYS.ebookPreferences);
  return normalizeEbookPreferences(stored ? { ...DEFAULT_EBOOK_PREFERENCES, ...stored } : DEFAULT_EBOOK_PREFERENCES);
}

export function loadComicPreferences(): ComicPreferences {
  const stored = storedOfSchema(STORAGE_KEYS.comicPreferences);
  return normalizeComicPreferences(stored ? { ...DEFAULT_COMIC_PREFERENCES, ...stored } : DEFAULT_COMIC_PREFERENCES);
}

export function saveEbookPreferences(value: EbookPreferences): Promise<void> {
  return saveRoamingPreference("ebook", normalizeEbookPreferences(value));
}

export function saveComicPreferences(value: ComicPreferences): Promise<void> {
  return saveRoamingPreference("comic", normalizeComicPreferences(value));
}

/** What a comic page reads as its document preferences: the document with the comic's theme and auto-hide. */
export function comicDocumentView(comic: ComicPreferences): EbookPreferences {
  return { ...comic.document, theme: comic.theme, autoHideControls: comic.autoHideControls };
}

export function saveComicDocumentView(document: EbookPreferences): Promise<void> {
  const comic = loadComicPreferences();
  return saveComicPreferences({
    ...comic,
    document,
    theme: document.theme,
    autoHideControls: document.autoHideControls,
  });
}
