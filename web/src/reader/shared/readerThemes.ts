// The reading themes' colours, shared by the reader pages, and their application to a section document of an
// EPUB: every element gets the theme's text colour (the link colour inside a link) and a transparent background,
// as inline !important styles, so that a book's own colours cannot make the text unreadable on the chosen paper.
import type { ReadingTheme } from "../../preferences/readerPreferences";

export interface ReaderThemeColours {
  background: string;
  text: string;
  link: string;
}

export const READER_THEME_COLOURS: Readonly<Record<ReadingTheme, ReaderThemeColours>> = Object.freeze({
  paper: { background: "#F7F5EF", text: "#272B28", link: "#216A55" },
  white: { background: "#FFFFFF", text: "#222522", link: "#216A55" },
  sepia: { background: "#F3E8D0", text: "#3B3228", link: "#216A55" },
  green: { background: "#DDE9D5", text: "#263329", link: "#216A55" },
  dark: { background: "#202321", text: "#D9DDD9", link: "#8BD4BC" },
});

/** The colours of a theme; an unknown name reads as the default paper. */
export function readerTheme(theme: string): ReaderThemeColours {
  return READER_THEME_COLOURS[theme as ReadingTheme] ?? READER_THEME_COLOURS.paper;
}

const XHTML = "http://www.w3.org/1999/xhtml";
// Pictures and formulas keep their own colours: recolouring their insides would paint over them.
const KEEP_OWN_COLOURS = "svg, math, img, video, canvas, picture";

/** Paints a section document's body and every XHTML element in it with the theme's colours. */
export function applyReaderTheme(doc: Document, theme: string): void {
  const colours = readerTheme(theme);
  const body = doc.body;
  if (!body) return;
  const elements = [body, ...Array.from(body.querySelectorAll("*"))];
  for (const element of elements) {
    if (element.namespaceURI !== XHTML) continue;
    if (element !== body && element.parentElement?.closest(KEEP_OWN_COLOURS)) continue;
    const style = (element as HTMLElement).style;
    if (!style) continue;
    const colour = element.closest("a") ? colours.link : colours.text;
    style.setProperty("color", colour, "important");
    style.setProperty("-webkit-text-fill-color", "currentColor", "important");
    style.setProperty("background-color", element === body ? colours.background : "transparent", "important");
  }
}
