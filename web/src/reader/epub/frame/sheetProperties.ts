// The EPUB-prefixed properties of a book's sheet given their standard names. WebKitGTK takes some of the names
// vertical Japanese and Chinese books use as aliases of its own but drops others (the emphasis position,
// -epub-text-combine-horizontal, -epub-line-break, the underline and ruby positions). Each prefixed declaration keeps
// its place and gains the standard one right after it (older drafts' values renamed), so a standard declaration the
// book writes later in the block still wins, as in a reading system that knows both. The same holds of the
// declarations of a section's style attributes, and of a standard property given a prefixed value
// ("text-transform: -epub-fullwidth"), which WebKit drops as it drops a name it does not know.

import { masked } from "./sheetText";

interface Standard {
  name: string;
  /** The standard value of an older draft's keyword, by the keyword. */
  values?: Readonly<Record<string, string>>;
}

/** The standard property of each prefixed one, by the prefixed name without "-epub-". */
export const STANDARD_PROPERTIES: Readonly<Record<string, Standard>> = {
  "text-emphasis": { name: "text-emphasis" },
  "text-emphasis-style": { name: "text-emphasis-style" },
  "text-emphasis-color": { name: "text-emphasis-color" },
  "text-emphasis-position": { name: "text-emphasis-position" },
  "text-combine": { name: "text-combine-upright", values: { horizontal: "all" } },
  "text-combine-horizontal": { name: "text-combine-upright" },
  "text-combine-upright": { name: "text-combine-upright" },
  "text-orientation": {
    name: "text-orientation",
    values: { "vertical-right": "mixed", "sideways-right": "sideways", "rotate-right": "sideways" },
  },
  "text-underline-position": { name: "text-underline-position", values: { alphabetic: "auto" } },
  "writing-mode": { name: "writing-mode", values: { "tb-rl": "vertical-rl", "lr-tb": "horizontal-tb" } },
  hyphens: { name: "hyphens" },
  "word-break": { name: "word-break" },
  "line-break": { name: "line-break" },
  "caption-side": { name: "caption-side" },
  "text-align-last": { name: "text-align-last" },
  "text-transform": { name: "text-transform", values: { "-epub-fullwidth": "full-width" } },
  "ruby-position": { name: "ruby-position" },
};

/** A declaration's name, maybe prefixed, at the start of a declaration (after "{", ";" or the start), and its colon. */
const DECLARATION = /(^|[{;])(\s*)(-epub-)?([a-z-]+)(\s*):/gi;

/**
 * The declaration `value` (maybe with "!important") in standard form, or undefined for a property not mapped. A
 * property written without the prefix is mapped only where its value is an older draft's prefixed keyword.
 */
export function standardDeclaration(property: string, value: string, prefixed = true): string | undefined {
  const standard = STANDARD_PROPERTIES[property.toLowerCase()];
  if (!standard) return undefined;
  const important = /\s*!\s*important\s*$/i.exec(value);
  const bare = (important ? value.slice(0, important.index) : value).trim();
  const keyword = bare.toLowerCase();
  if (!prefixed && !(keyword.startsWith("-epub-") && standard.values?.[keyword])) return undefined;
  const renamed = standard.values?.[keyword] ?? bare;
  return `${standard.name}: ${renamed}${important ? " !important" : ""}`;
}

/**
 * The sheet with the standard declaration written after each prefixed one (see the file's note). Comments and
 * strings are skipped by the scan; a value ends at the declaration's ";" or at the block's "}".
 */
export function addStandardProperties(css: string): string {
  if (!/-epub-/i.test(css)) return css;
  const hidden = masked(css);
  let out = "";
  let last = 0;
  DECLARATION.lastIndex = 0;
  for (let m = DECLARATION.exec(hidden); m; m = DECLARATION.exec(hidden)) {
    const valueStart = m.index + m[0].length;
    const value = css.slice(valueStart, declarationEnd(hidden, valueStart)).trimEnd();
    const end = valueStart + value.length;
    const added = standardDeclaration(m[4]!, value, m[3] !== undefined);
    if (added === undefined) continue;
    out += css.slice(last, end) + `; ${added}`;
    last = end;
    DECLARATION.lastIndex = end;
  }
  return out + css.slice(last);
}

/** Where the value that starts at `from` ends: its ";" or "}" outside brackets, else the sheet's end. */
function declarationEnd(hidden: string, from: number): number {
  let depth = 0;
  for (let at = from; at < hidden.length; at++) {
    const c = hidden[at];
    if (c === "(") depth++;
    else if (c === ")") depth = Math.max(0, depth - 1);
    else if (depth === 0 && (c === ";" || c === "}")) return at;
  }
  return hidden.length;
}

/** Gives the -epub- declarations of every style attribute of a section document their standard ones too. */
export function addInlineStandardProperties(doc: Document): void {
  for (const element of Array.from(doc.querySelectorAll("[style]"))) {
    const style = element.getAttribute("style");
    if (style && /-epub-/i.test(style)) element.setAttribute("style", addStandardProperties(style));
  }
}
