// The engine styles of the reading preferences: theme colours, the font stack (with its fallback while the reading
// serif has not loaded), size, spacing and the style sheet for the book's own markup; and the paginated render
// host's height, trimmed so that a whole number of lines fits the page.
import type { ReaderStyles } from "narvok/renderer";
import { readerTheme } from "../../styles/readerThemes";
import { FONT_STACKS } from "../bookChrome/bookOptions";
import type { PagePreferences } from "../usePreferences";

// While the reading serif has not loaded, the stacks that name it go without it (the kaiti stack with SimSun in its
// place), so the engine never measures text in a face that is about to change.
const FALLBACK_STACKS: Partial<Record<PagePreferences["fontFamily"], string>> = {
  songti: FONT_STACKS.songti.replace('"Brelm Serif SC", ', ""),
  kaiti: FONT_STACKS.kaiti.replace('"Brelm Serif SC"', "SimSun"),
};

/**
 * The text strip's block rules, the same on every book page: a strip of a few lines shows running text only, so
 * block margins go, sizes and line heights follow the strip's, any break is allowed and pictures are hidden.
 */
export const TEXT_STRIP_RULES: readonly string[] = [
  "h1, h2, h3, h4, p, div { margin-block: 0 !important; font-size: inherit !important; line-height: inherit !important; break-before: auto !important; break-after: auto !important; break-inside: auto !important; }",
  "img, svg, video { display: none !important; }",
];

export const needsSerifFont = (family: PagePreferences["fontFamily"]) => family === "songti" || family === "kaiti";

export function engineStyles(prefs: PagePreferences, serifLoaded: boolean, stripLineHeight?: number): ReaderStyles {
  const theme = readerTheme(prefs.theme);
  const fontFamily = (!serifLoaded && FALLBACK_STACKS[prefs.fontFamily]) || FONT_STACKS[prefs.fontFamily];
  const css = [
    "article { min-width: 0; }",
    `p { margin-bottom: ${prefs.paragraphSpacing}em; letter-spacing: ${prefs.letterSpacing}em; text-indent: 2em; white-space: normal; }`,
    "h2 { margin-bottom: 1.25em; font-size: 1.32em; font-weight: 650; line-height: 1.55; text-align: center; break-after: avoid; }",
    'h2[data-level="1"] { font-size: 1.5em; }',
    "img, svg, video, table { max-width: 100%; height: auto; }",
    ...(prefs.textStrip ? TEXT_STRIP_RULES : []),
  ].join("\n");
  return {
    background: theme.background,
    color: theme.text,
    pageBackground: theme.background,
    fontFamily,
    fontSize: `${prefs.fontSize}px`,
    lineHeight: stripLineHeight ?? prefs.lineHeight,
    margin: prefs.textStrip ? "12px" : "40px",
    maxColumnWidth: `${prefs.contentWidth}px`,
    maxInlineSize: `${prefs.contentWidth}px`,
    pagePaddingInline: prefs.compact ? "16px" : "38px",
    reflowablePageFit: "viewport",
    textAlign: prefs.textAlign === "left" ? "start" : "justify",
    css,
  };
}

const blockMargin = (height: number) => Math.min(40, Math.max(12, 0.14 * height));

/** The render host's height in paginated flow, so that the page holds whole lines; undefined keeps it as laid out. */
export function paginatedHostHeight(clientHeight: number, fontSize: number, lineHeight: number): number | undefined {
  const line = fontSize * lineHeight;
  if (line <= 0 || clientHeight < 320) return undefined;
  const m = blockMargin(clientHeight);
  const lines = Math.floor((clientHeight - 2 * m) / line);
  if (lines < 1) return undefined;
  const height = Math.ceil(lines * line + 2 * m);
  return height < clientHeight && clientHeight - height >= 1 && blockMargin(height) === m ? height : undefined;
}

/** The text strip's line height: its lines fill the strip exactly. */
export function stripLineHeight(hostHeight: number, lines: number, fontSize: number): number | undefined {
  if (!(hostHeight > 0) || !(lines > 0) || !(fontSize > 0)) return undefined;
  const m = Math.min(20, Math.max(12, 0.14 * hostHeight));
  return (hostHeight - 2 * m) / lines / fontSize;
}
