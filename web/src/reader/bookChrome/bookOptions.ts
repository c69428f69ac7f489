// The option tables of the book pages' chrome: theme swatches, font families with their font stacks, the reading
// modes of the mode selector, and the font-size and settings-slider limits.
import { type EbookPreferences, READING_THEMES, type ReadingTheme } from "../../preferences/readerPreferences";
import { READER_THEME_COLOURS } from "../../styles/readerThemes";

export type FontFamily = EbookPreferences["fontFamily"];
export type ReadingModeValue = "scrolled" | "single" | "double";

export const THEME_SWATCHES: readonly { value: ReadingTheme; label: string; colour: string }[] = READING_THEMES.map(
  (value) => ({ value, label: `page.comicReaderPage.${value}`, colour: READER_THEME_COLOURS[value].background }),
);

// Each stack names the Windows and macOS faces first and then the Linux faces that scripts/install-deps installs
// (AR PL UKai for kaiti, Noto Serif and Sans CJK); 雅黑, like Microsoft YaHei's stack on Windows, takes its Latin
// from a sans face of its own (DejaVu Sans) before the CJK face, so it never reads exactly as 黑体.
export const FONT_STACKS: Readonly<Record<FontFamily, string>> = Object.freeze({
  songti: '"Brelm Serif SC", "Source Han Serif SC", "Songti SC", SimSun, "Noto Serif CJK SC", serif',
  // KaiTi first: the reading serif only stands in for the glyphs a system without a kaiti face lacks.
  kaiti: 'KaiTi, STKaiti, "AR PL UKai CN", "Brelm Serif SC", serif',
  heiti: '"Microsoft YaHei UI", SimHei, "Noto Sans CJK SC", sans-serif',
  yahei:
    '"Segoe UI Variable Text", "Microsoft YaHei UI", "Microsoft YaHei", "DejaVu Sans", "Noto Sans CJK SC", sans-serif',
});

// Each choice's label is drawn in its own face (`labelStack`, else `stack`). AR PL UKai draws Latin letters at about
// half the height of its Han characters, so the English label of the kaiti choice takes its letters from a serif
// face without Han characters first; its Chinese label still comes from the kaiti faces.
export const FONT_FAMILIES: readonly { value: FontFamily; label: string; stack: string; labelStack?: string }[] = [
  { value: "songti", label: "page.ebookReaderPage.fontSongti", stack: FONT_STACKS.songti },
  {
    value: "kaiti",
    label: "page.ebookReaderPage.fontKaiti",
    stack: FONT_STACKS.kaiti,
    labelStack: `"DejaVu Serif", ${FONT_STACKS.kaiti}`,
  },
  { value: "heiti", label: "page.ebookReaderPage.fontHeiti", stack: FONT_STACKS.heiti },
  { value: "yahei", label: "page.ebookReaderPage.fontYahei", stack: FONT_STACKS.yahei },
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
