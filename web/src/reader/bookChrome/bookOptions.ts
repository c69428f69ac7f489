// The option tables of the book pages' chrome: theme swatches, font families with their font stacks, the reading
// modes of the mode selector, and the font-size and settings-slider limits.
import type { EbookPreferences, ReadingTheme } from "../../preferences/readerPreferences";

export type FontFamily = EbookPreferences["fontFamily"];
export type ReadingModeValue = "scrolled" | "single" | "double";

export const THEME_SWATCHES: readonly { value: ReadingTheme; label: string; colour: string }[] = [
  { value: "paper", label: "page.comicReaderPage.paper", colour: "#F7F5EF" },
  { value: "white", label: "page.comicReaderPage.white", colour: "#FFFFFF" },
  { value: "sepia", label: "page.comicReaderPage.sepia", colour: "#F3E8D0" },
  { value: "green", label: "page.comicReaderPage.green", colour: "#DDE9D5" },
  { value: "dark", label: "page.comicReaderPage.dark", colour: "#202321" },
];

export const FONT_FAMILIES: readonly { value: FontFamily; label: string; stack: string }[] = [
  {
    value: "songti",
    label: "page.ebookReaderPage.fontSongti",
    stack: '"Brelm Serif SC", "Source Han Serif SC", "Songti SC", SimSun, serif',
  },
  { value: "kaiti", label: "page.ebookReaderPage.fontKaiti", stack: 'KaiTi, STKaiti, "Brelm Serif SC", serif' },
  { value: "heiti", label: "page.ebookReaderPage.fontHeiti", stack: '"Microsoft YaHei UI", SimHei, sans-serif' },
  {
    value: "yahei",
    label: "page.ebookReaderPage.fontYahei",
    stack: '"Segoe UI Variable Text", "Microsoft YaHei UI", "Microsoft YaHei", sans-serif',
  },
];

export const FONT_SIZE_MIN = 13;
export const FONT_SIZE_MAX = 32;

/** The mode selector's value: "scrolled" in scrolled flow, else the page layout. */
export function readingModeOf(preferences: Pick<EbookPreferences, "flow" | "pageLayout">): ReadingModeValue {
  return preferences.flow === "scrolled" ? "scrolled" : preferences.pageLayout;
}

/** The preference change a mode choice makes. */
export function readingModeChange(mode: ReadingModeValue): Partial<EbookPreferences> {
  return mode === "scrolled" ? { flow: "scrolled" } : { flow: "paginated", pageLayout: mode };
}

export function stepFontSize(size: number, step: 1 | -1): number {
  return Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, Math.round(size) + step));
}
