// How a section's text flows, as the EPUB page settles it before epub.js lays the section out:
//  - the writing mode: epub.js reads it from the root element alone, but many vertical books set it on <body>, and
//    a vertical body in a horizontal root is then laid out as horizontal text in a frame only a few lines high; the
//    root takes the body's vertical mode, which is the section's principal writing mode anyway;
//  - the vertical forms: WebKitGTK sets upright text in a vertical line with the font's horizontal glyphs (it does
//    not apply the font's "vert" feature itself), so the long vowel mark lay across the line, brackets opened
//    sideways and the ideographic comma and full stop and small kana sat low on the left of their cells, where they
//    read as the head of the next character; a vertical section asks for the feature;
//  - the text direction: in paginated flow epub.js writes the book's page progression as the root's direction so
//    that its columns run right to left, and every page's text would follow it; the body keeps the direction the
//    document gives its text, the root's stays for the columns. As in any HTML page, text that names no direction
//    (no dir attribute, no direction in its sheets) is left to right whatever its language: the spine's progression
//    orders the pages and says nothing of the direction of the text on them. In paginated flow a section's own pages
//    follow one another in the direction of its text (pageDirection).

/** Languages written right to left, by their primary subtag. */
const RTL_LANGUAGES = new Set(["ar", "arc", "ckb", "dv", "fa", "he", "iw", "khw", "ks", "nqo", "ps", "sd", "syr", "ug", "ur", "yi", "ji"]);
/** Scripts written right to left, for a tag that names one (az-Arab, pa-Arab, ...). */
const RTL_SCRIPTS = new Set(["arab", "hebr", "thaa", "syrc", "nkoo", "adlm", "rohg", "mand", "samr"]);

/** The direction a language tag is written in: "rtl", "ltr", or undefined when there is no tag. */
export function languageDirection(tag: string | null | undefined): "rtl" | "ltr" | undefined {
  const parts = (tag ?? "").trim().toLowerCase().split(/[-_]/);
  if (!parts[0]) return undefined;
  const script = parts.slice(1).find((part) => part.length === 4);
  if (script) return RTL_SCRIPTS.has(script) ? "rtl" : "ltr";
  return RTL_LANGUAGES.has(parts[0]) ? "rtl" : "ltr";
}

/** The writing mode a section's root should carry so that epub.js sees the body's vertical text; undefined: none. */
export function rootWritingMode(root: string, body: string): string | undefined {
  return !root.startsWith("vertical") && body.startsWith("vertical") ? body : undefined;
}

/**
 * Makes the root of a loaded section document carry its body's vertical writing mode, and gives a vertical
 * section the font's vertical forms (see the file's note).
 */
export function adoptBodyWritingMode(doc: Document): void {
  const view = doc.defaultView;
  const root = doc.documentElement;
  const body = doc.body;
  if (!view || !root || !body) return;
  const rootMode = view.getComputedStyle(root).writingMode ?? "";
  const bodyMode = view.getComputedStyle(body).writingMode ?? "";
  const mode = rootWritingMode(rootMode, bodyMode);
  if (mode) {
    root.style.setProperty("writing-mode", mode);
    root.style.setProperty("-webkit-writing-mode", mode);
  }
  if (rootMode.startsWith("vertical") || bodyMode.startsWith("vertical")) keepVerticalForms(doc);
}

const VERTICAL_FORMS_ATTRIBUTE = "data-brelm-vertical-forms";

/**
 * The rule that gives vertical text the font's vertical forms: zero specificity and inherited, so a book's own
 * font-feature-settings win where it sets them.
 */
export const VERTICAL_FORMS_RULE = ':where(html) { font-feature-settings: "vert" 1; }';

function keepVerticalForms(doc: Document): void {
  if (doc.querySelector(`style[${VERTICAL_FORMS_ATTRIBUTE}]`)) return;
  const sheet = doc.createElementNS("http://www.w3.org/1999/xhtml", "style");
  sheet.setAttribute(VERTICAL_FORMS_ATTRIBUTE, "");
  sheet.textContent = VERTICAL_FORMS_RULE;
  (doc.head ?? doc.documentElement).prepend(sheet);
}

/**
 * The direction of a section's text as the document gives it: what its root and body compute to when either names
 * one (a dir attribute or a direction in its sheets), else left to right.
 */
export function ownDirection(computed: string, declared: boolean): "rtl" | "ltr" {
  return declared && computed === "rtl" ? "rtl" : "ltr";
}

/** Whether a document names a direction of its own on its root or body (an attribute or a declaration). */
function declaresDirection(doc: Document, computed: string): boolean {
  const root = doc.documentElement;
  const body = doc.body;
  if ([root, body].some((element) => element?.hasAttribute("dir"))) return true;
  // A direction from the sheets shows as a computed value other than the initial one.
  return computed === "rtl";
}

const DIRECTION_SHEET_ATTRIBUTE = "data-brelm-direction";

/**
 * Gives the text of a loaded section document its own direction before epub.js lays it out (see the file's note).
 * The body stays as epub.js sets it, since its direction orders the columns it is cut into; the body's children
 * take the text's direction by a rule that any of the book's own rules and dir attributes outweigh. A vertical
 * section is left alone, as epub.js writes no direction into it.
 */
export function keepOwnDirection(doc: Document): void {
  const view = doc.defaultView;
  const body = doc.body;
  if (!view || !body || !doc.documentElement) return;
  const style = view.getComputedStyle(body);
  if ((style.writingMode ?? "").startsWith("vertical")) return;
  const computed = style.direction ?? "ltr";
  const direction = ownDirection(computed, declaresDirection(doc, computed));
  let sheet = doc.querySelector(`style[${DIRECTION_SHEET_ATTRIBUTE}]`);
  if (!sheet) {
    sheet = doc.createElementNS("http://www.w3.org/1999/xhtml", "style");
    sheet.setAttribute(DIRECTION_SHEET_ATTRIBUTE, "");
    (doc.head ?? doc.documentElement).prepend(sheet);
  }
  sheet.textContent = directionRule(direction);
}

/** The rule that gives a section's text its direction: zero specificity, so the book's own rules win. */
export function directionRule(direction: "rtl" | "ltr"): string {
  return `:where(body) > :where(:not([dir])) { direction: ${direction}; }`;
}

const RTL_CHARACTER = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]/;
const LTR_CHARACTER = /[A-Za-z\u00c0-\u02af\u0370-\u058f\u0900-\u1fff\u2c00-\ufb1c\uff21-\uff5a]/;

/**
 * The direction a loaded section's pages follow one another in: the one its root or body names, else that of its
 * first strongly directional letter (as dir="auto" would take it), else undefined.
 */
export function pageDirection(doc: Document): "rtl" | "ltr" | undefined {
  const view = doc.defaultView;
  const body = doc.body;
  if (!view || !body) return undefined;
  const computed = view.getComputedStyle(body).direction ?? "ltr";
  if (declaresDirection(doc, computed)) return computed === "rtl" ? "rtl" : "ltr";
  const text = (body.textContent ?? "").slice(0, 4000);
  for (const character of text) {
    if (RTL_CHARACTER.test(character)) return "rtl";
    if (LTR_CHARACTER.test(character)) return "ltr";
  }
  return undefined;
}
