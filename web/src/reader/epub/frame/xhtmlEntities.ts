// The HTML named entities the web view's XML parser resolves in a section, for the page count's pass over its
// markup (sectionTextScan.ts). Confirmed in this machine's web view (WebKitGTK 4.1, 2.50, with libxml2 2.9.14) by
// parsing sections as the reader does (DOMParser, "application/xhtml+xml"):
// - Only a DOCTYPE whose public id is one of XHTML_PUBLIC_IDS, exactly as written (case, inner and outer white
//   space; a "-//W3C//DTD XHTML Basic 1.1//EN", an XHTML+RDFa, XHTML 2.0 or HTML 4.01 id, an unknown id, a
//   SYSTEM-only or bare DOCTYPE, or none at all, give HTML's names no meaning). The root name, the system id and
//   the quotes do not matter. Elsewhere a reference to one is a parse error, and the page shows the section as
//   unreadable.
// - Then every name of the HTML named character reference table (with its ";"), each to its value, one or two code
//   points, as characters of the text node it stands in (no node of its own). In an attribute the value's tab or
//   line feed is a space, as XML normalises an entity's replacement text there.
// - Except the names whose value holds one of XML's markup characters (AMP, LT, GT, QUOT, nvlt, nvgt): the web
//   view's reading of those varies with what stands around them (a stray ";" after "&AMP;", a stray character after
//   "&LT;" in an attribute), so they are left out of the table and such a section is read by the page.
// - A name HTML's table lacks (or holds only in another case) is a parse error, whichever the DOCTYPE.
import { XHTML_ENTITY_TABLE } from "./xhtmlEntityTable";

/** The DOCTYPE public ids under which the web view resolves HTML's named entities. */
export const XHTML_PUBLIC_IDS: ReadonlySet<string> = new Set([
  "-//W3C//DTD XHTML 1.0 Strict//EN",
  "-//W3C//DTD XHTML 1.0 Transitional//EN",
  "-//W3C//DTD XHTML 1.0 Frameset//EN",
  "-//W3C//DTD XHTML 1.1//EN",
  "-//W3C//DTD XHTML Basic 1.0//EN",
  "-//W3C//DTD XHTML 1.1 plus MathML 2.0//EN",
  "-//W3C//DTD XHTML 1.1 plus MathML 2.0 plus SVG 1.1//EN",
  "-//W3C//DTD MathML 2.0//EN",
  "-//WAPFORUM//DTD XHTML Mobile 1.0//EN",
  "-//WAPFORUM//DTD XHTML Mobile 1.1//EN",
  "-//WAPFORUM//DTD XHTML Mobile 1.2//EN",
]);

let table: ReadonlyMap<string, string> | undefined;

// Built on the first reference: most sections hold none, and a worker that never meets one never builds it.
function entityTable(): ReadonlyMap<string, string> {
  if (!table) {
    const entries = new Map<string, string>();
    for (const group of XHTML_ENTITY_TABLE) {
      for (const entry of group.split(" ")) {
        const equals = entry.indexOf("=");
        entries.set(entry.slice(0, equals), entry.slice(equals + 1));
      }
    }
    table = entries;
  }
  return table;
}

/** What the web view reads `&name;` as in a document with an XHTML DOCTYPE, or undefined when it is not sure to. */
export function xhtmlEntityValue(name: string): string | undefined {
  return entityTable().get(name);
}
