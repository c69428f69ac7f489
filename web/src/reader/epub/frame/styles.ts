// How the reading preferences reach an EPUB's section documents: the theme's colours written onto every element
// (books colour their own text, which would vanish on the dark theme), and one stylesheet of the typography, laid
// over the book's own with !important.
import type { ReadingTheme } from "../../../preferences/readerPreferences";
import { needsSerifFont, TEXT_STRIP_RULES } from "../../narvok/engineStyles";
import { FONT_STACKS } from "../../bookChrome/bookOptions";
import type { PagePreferences } from "../../usePreferences";
import { readingSerifFaces } from "../../shared/readingFont";
import { readerTheme } from "../../../styles/readerThemes";
import { PICTURE_PAGE_CLASS } from "../package/spine";

export const PREFERENCES_STYLESHEET_KEY = "brelm-reader-preferences";
/** The custom property on a section's root that carries the reading area's height in pixels (set by the controller). */
export const PAGE_HEIGHT_PROPERTY = "--brelm-page-height";
export const TOC_ANCHOR_CLASS = "brelm-reader-toc-anchor";

const XHTML_NS = "http://www.w3.org/1999/xhtml";
const UNTOUCHED = "svg, math, img, video, canvas, picture";

const THEME_SHEET_ATTRIBUTE = "data-brelm-theme";

/** Whether a section document is set in a vertical writing mode (by its root or its body, as books do). */
export function isVerticalDocument(doc: Document): boolean {
  const view = doc.defaultView;
  if (!view || !doc.documentElement) return false;
  return [doc.documentElement, doc.body].some(
    (element) => !!element && (view.getComputedStyle(element).writingMode ?? "").startsWith("vertical"),
  );
}

/**
 * Writes the theme's colours onto every XHTML element of the body as !important inline styles. A vertical
 * document takes them from a style sheet instead: WebKit leaves the first page of a vertical multi-column section
 * empty once its elements carry a style attribute, and epub.js paginates vertical text in columns.
 */
export function applyTheme(doc: Document, theme: ReadingTheme): void {
  const colours = readerTheme(theme);
  const body = doc.body;
  if (!body) return;
  if (isVerticalDocument(doc)) {
    themeSheet(doc, colours);
    return;
  }
  // One walk down the body, each element knowing from its parent whether it stands in a link: asked of each
  // element's ancestors, a chapter nested 999 deep took seconds to colour.
  const above = body.parentElement;
  const stack: Array<[Element, boolean]> = [[body, above?.closest("a") != null]];
  if (above?.closest(UNTOUCHED)) return;
  while (stack.length > 0) {
    const [element, linkAbove] = stack.pop() as [Element, boolean];
    // Nothing inside a picture, a drawing or a formula is coloured.
    if (element.matches(UNTOUCHED)) continue;
    const inLink = linkAbove || element.matches("a");
    for (let child = element.lastElementChild; child; child = child.previousElementSibling) stack.push([child, inLink]);
    if (element.namespaceURI !== XHTML_NS && element.namespaceURI !== null) continue;
    if (!(element as HTMLElement).style) continue;
    const background = element === body ? colours.background : "transparent";
    element.setAttribute(
      "style",
      withThemeColours(element.getAttribute("style"), inLink ? colours.link : colours.text, background),
    );
  }
}

// The theme's declarations, as written at the end of a style attribute (and as the engine writes them back).
const THEME_DECLARATIONS =
  /;?\s*color:[^;]*!\s*important;\s*-webkit-text-fill-color:\s*currentcolor\s*!\s*important;\s*background-color:[^;]*!\s*important;?\s*$/i;

/**
 * A style attribute's text with the theme's colours after the book's own declarations, an earlier theme's taken off.
 * The text is written whole rather than through the element's style object, which writes the attribute anew from
 * what the engine parsed and so erased every declaration it does not know (the book's -epub- properties).
 */
export function withThemeColours(own: string | null, text: string, background: string): string {
  const kept = (own ?? "").replace(THEME_DECLARATIONS, "").trim();
  const theme = `color: ${text} !important; -webkit-text-fill-color: currentColor !important; background-color: ${background} !important;`;
  return kept ? `${kept.endsWith(";") ? kept : kept + ";"} ${theme}` : theme;
}

function themeSheet(doc: Document, colours: ReturnType<typeof readerTheme>): void {
  let sheet = doc.querySelector(`style[${THEME_SHEET_ATTRIBUTE}]`);
  if (!sheet) {
    sheet = doc.createElementNS(XHTML_NS, "style");
    sheet.setAttribute(THEME_SHEET_ATTRIBUTE, "");
    (doc.head ?? doc.documentElement).appendChild(sheet);
  }
  const kept = "svg, svg *, math, math *, img, video, canvas, picture";
  sheet.textContent = [
    `body { color: ${colours.text}; -webkit-text-fill-color: currentColor; background-color: ${colours.background}; }`,
    `body :not(${kept}) { color: ${colours.text}; -webkit-text-fill-color: currentColor; background-color: transparent; }`,
    `body a, body a :not(${kept}) { color: ${colours.link}; }`,
  ]
    .map(important)
    .join("\n");
}

export interface StylesheetOptions {
  prefs: Pick<
    PagePreferences,
    | "theme"
    | "fontFamily"
    | "fontSize"
    | "letterSpacing"
    | "lineHeight"
    | "paragraphSpacing"
    | "textAlign"
    | "contentWidth"
    | "flow"
    | "textStrip"
  >;
  /** Fixed-layout books keep their own fonts. */
  fixedLayout: boolean;
}

/**
 * Writes `css` into the style element `key` of a section document (the one epub.js's own sheet writer keeps under
 * that id), creating it at the end of the head; a sheet that already holds the text is left alone, as writing it
 * again would build its font faces anew and set the text in a fallback face until they load.
 */
export function writeStylesheet(doc: Document, key: string, css: string): void {
  let sheet = doc.getElementById(key);
  if (!sheet) {
    sheet = doc.createElementNS(XHTML_NS, "style");
    sheet.id = key;
    (doc.head ?? doc.documentElement).appendChild(sheet);
  }
  if (sheet.textContent !== css) sheet.textContent = css;
}

/** Whether sections set with these preferences are laid out in the reading serif (which they then wait for). */
export const usesReadingSerif = ({ prefs, fixedLayout }: StylesheetOptions) =>
  !fixedLayout && needsSerifFont(prefs.fontFamily);

/** The preference stylesheet added to every section document under PREFERENCES_STYLESHEET_KEY. */
export function preferencesStylesheet({ prefs, fixedLayout }: StylesheetOptions): string {
  const colours = readerTheme(prefs.theme);
  const scrolled = prefs.flow === "scrolled";
  const body = [
    fixedLayout ? "" : `font-family: ${FONT_STACKS[prefs.fontFamily]}`,
    fixedLayout ? "" : `font-size: ${prefs.fontSize}px`,
    fixedLayout ? "" : `letter-spacing: ${prefs.letterSpacing}em`,
    fixedLayout ? "" : `line-height: ${prefs.lineHeight}`,
    fixedLayout ? "" : `text-align: ${prefs.textAlign}`,
    "overflow-wrap: break-word",
    "word-wrap: break-word",
    ...(scrolled && !fixedLayout
      ? [
          `width: min(calc(100% - 32px), ${prefs.contentWidth}px)`,
          "max-width: none",
          "margin-left: auto",
          "margin-right: auto",
          "padding: 70px 48px 118px",
          "box-sizing: border-box",
        ]
      : []),
  ].filter(Boolean);
  // A fixed-layout page keeps its own colours as well as its fonts.
  const rules = [
    fixedLayout
      ? "html { scrollbar-width: none; }"
      : `html { background: ${colours.background}; color: ${colours.text}; scrollbar-width: none; }`,
    "html::-webkit-scrollbar { display: none; }",
    `body { ${body.join("; ")}; }`,
    fixedLayout ? "" : `p { max-width: 100%; margin-bottom: ${prefs.paragraphSpacing}em; }`,
    fixedLayout ? "" : `a, a * { color: ${colours.link}; }`,
    "img, svg, video, table { max-width: 100%; height: auto; object-fit: contain; }",
    scrolled ? "" : `.${TOC_ANCHOR_CLASS} { break-before: column; -webkit-column-break-before: always; }`,
    scrolled || fixedLayout ? "" : GLYPH_ALLOWANCE_RULE,
    ...(prefs.textStrip ? TEXT_STRIP_RULES : []),
    ...pictureRules(scrolled),
  ].filter(Boolean);
  // Font descriptors take no !important: the faces go first, as they are.
  return [readingSerifFaces(), ...rules.map(important)].join("\n");
}

/** A preference stylesheet without the reading serif's face rules, for a document given the faces from bytes. */
export function withoutReadingSerifFaces(stylesheet: string): string {
  const faces = readingSerifFaces() + "\n";
  return stylesheet.startsWith(faces) ? stylesheet.slice(faces.length) : stylesheet;
}

/**
 * WebKit clips each column of a paginated section at the column's edges, widened only by the ink overflow the
 * flow's boxes declare, and a glyph's own ink is not part of it. A justified line ends exactly at its column's edge,
 * and its last glyph, set on the pixel grid, with a serif or an italic overhang, inks a pixel or more past it: the
 * letter was cut at the margin. A transparent outline on the body's blocks widens that ink overflow (a quarter em,
 * at most 12 px: within the half gap epub.js leaves between columns on any reading area wider than about 290 px)
 * and moves nothing, as an outline takes no room. Scrolled sections have no columns and fixed pages no text flow.
 */
const GLYPH_ALLOWANCE_RULE = "body > * { outline: min(0.25em, 12px) solid transparent; }";

// A page of one picture (an SVG or image spine item) shows it whole in the reading area: the page's height less
// epub.js's padding in paginated flow, the reading area's height at full width in scrolled flow. The height comes
// from the root's custom property, as the frame's own height follows its content in scrolled flow.
function pictureRules(scrolled: boolean): string[] {
  const page = `body.${PICTURE_PAGE_CLASS}`;
  const height = scrolled ? `var(${PAGE_HEIGHT_PROPERTY}, 100vh)` : `calc(var(${PAGE_HEIGHT_PROPERTY}, 100vh) - 40px)`;
  return [
    scrolled ? `${page} { width: 100%; max-width: none; margin: 0; padding: 0; }` : "",
    `${page} > img, ${page} > svg { display: block; width: 100%; height: ${height}; max-width: none; max-height: none; margin: 0; object-fit: contain; break-inside: avoid; }`,
  ];
}

// Every declaration of a rule gets !important, so the book's own rules (also !important at times) do not win.
function important(rule: string): string {
  return rule.replace(/\{([^}]*)\}/, (_whole, body: string) => {
    const declarations = body
      .split(";")
      .map((part) => part.trim())
      .filter(Boolean)
      .map((part) => (part.endsWith("!important") ? part : `${part} !important`));
    return `{ ${declarations.join("; ")}; }`;
  });
}
