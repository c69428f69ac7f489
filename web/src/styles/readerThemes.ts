// The reading themes' colours: the one table every reader page paints from. The style sheets read the same rows as
// the design tokens `--brelm-reading-<theme>-<role>`, which start-up writes from this table into a style element of
// their own, so a colour changed here reaches the pages, their toolbars and the theme swatches alike.
import { READING_THEMES, type ReadingTheme } from "../preferences/readerPreferences";

export interface ReaderThemeColours {
  /** The page's ground. */
  background: string;
  text: string;
  /** Toolbars, drawers and the comic's gutters, a step off the ground. */
  surface: string;
  link: string;
}

export const READER_THEME_COLOURS: Readonly<Record<ReadingTheme, Readonly<ReaderThemeColours>>> = Object.freeze({
  paper: { background: "#F7F5EF", text: "#272B28", surface: "#EFEEE8", link: "#216A55" },
  white: { background: "#FFFFFF", text: "#222522", surface: "#F4F6F3", link: "#216A55" },
  sepia: { background: "#F3E8D0", text: "#3B3228", surface: "#EBDDCA", link: "#216A55" },
  green: { background: "#DDE9D5", text: "#263329", surface: "#D3E0CD", link: "#216A55" },
  dark: { background: "#202321", text: "#D9DDD9", surface: "#171A18", link: "#8BD4BC" },
});

/** The colours of a theme; an unknown name (a stored value from elsewhere) reads as the default paper. */
export function readerTheme(theme: string): ReaderThemeColours {
  return READER_THEME_COLOURS[theme as ReadingTheme] ?? READER_THEME_COLOURS.paper;
}

const ROLES: readonly (keyof ReaderThemeColours)[] = ["background", "text", "surface", "link"];

/** Every reading theme's colours as design-token declarations, by custom property name. */
export function readingThemeTokens(): Record<string, string> {
  const tokens: Record<string, string> = {};
  for (const theme of READING_THEMES) {
    for (const role of ROLES) tokens[`--brelm-reading-${theme}-${role}`] = READER_THEME_COLOURS[theme][role];
  }
  return tokens;
}

const TOKEN_SHEET = "data-brelm-reading-themes";

/** Puts the reading-theme tokens on the root element through a style element, once per document. */
export function installReadingThemeTokens(doc: Document = document): void {
  if (doc.head.querySelector(`style[${TOKEN_SHEET}]`)) return;
  const style = doc.createElement("style");
  style.setAttribute(TOKEN_SHEET, "");
  const declarations = Object.entries(readingThemeTokens()).map(([name, value]) => `${name}: ${value.toLowerCase()};`);
  style.textContent = `:root { ${declarations.join(" ")} }`;
  doc.head.appendChild(style);
}
