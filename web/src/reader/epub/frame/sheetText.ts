// The text of a book's style sheet, made to work in a section frame, which parses the section as HTML:
//  - an attribute selector with a namespace prefix ([epub|type~="footnote"] under @namespace epub "…/ops") names an
//    attribute that HTML parsing never makes: there the attribute is called "epub:type" in no namespace, so the
//    selector is rewritten to that name ([epub\:type~="footnote"]);
//  - the sheet's leading @import rules are taken out, for the imported sheets to be read from the book and put
//    before it (the page refuses the URL an @import would fetch).
// Comments and strings are skipped by the scan, so a selector-like text inside them is left as it is.

/** Namespaces whose prefixed attributes HTML parsing keeps as namespaced ones (inside SVG and MathML). */
const KEPT_NAMESPACES = new Set([
  "http://www.w3.org/1999/xlink",
  "http://www.w3.org/2000/xmlns/",
  "http://www.w3.org/1999/xhtml",
  "http://www.w3.org/2000/svg",
  "http://www.w3.org/1998/Math/MathML",
]);

/** The prefix the books' documents use for a namespace, whatever prefix the sheet gave it. */
const DOCUMENT_PREFIXES: Readonly<Record<string, string>> = {
  "http://www.idpf.org/2007/ops": "epub",
  "http://www.w3.org/XML/1998/namespace": "xml",
};

export interface SheetImport {
  href: string;
  /** The media list the rule names, if any. */
  media: string | undefined;
}

const IDENT = "-?[A-Za-z_\\u00a0-\\uffff][-\\w\\u00a0-\\uffff]*";

/** The text with comments and strings blanked to spaces (same length), so positions match the original. */
export function masked(css: string): string {
  return css.replace(/\/\*[\s\S]*?(\*\/|$)|"(?:[^"\\\n]|\\[\s\S])*"?|'(?:[^'\\\n]|\\[\s\S])*'?/g, (m) =>
    " ".repeat(m.length),
  );
}

function unquote(value: string): string {
  const v = value.trim();
  const url = /^url\(\s*(.*?)\s*\)$/is.exec(v);
  const inner = url ? url[1]! : v;
  return /^(["']).*\1$/s.test(inner) ? inner.slice(1, -1) : inner;
}

/** The sheet's @namespace prefixes and their URIs. */
export function namespacePrefixes(css: string): Map<string, string> {
  const out = new Map<string, string>();
  const hidden = masked(css);
  const rule = /@namespace\b/gi;
  const declared = new RegExp(`^@namespace\\s+(${IDENT})\\s+([^;]*);`, "i");
  for (let m = rule.exec(hidden); m; m = rule.exec(hidden)) {
    const found = declared.exec(css.slice(m.index));
    if (found) out.set(found[1]!, unquote(found[2]!));
  }
  return out;
}

/** Rewrites attribute selectors with a declared namespace prefix to the names HTML parsing gives (see above). */
export function rewriteNamespacedAttributes(css: string): string {
  const prefixes = namespacePrefixes(css);
  if (prefixes.size === 0) return css;
  const hidden = masked(css);
  const selector = new RegExp(`\\[(\\s*)(${IDENT})\\|(${IDENT})`, "g");
  let out = "";
  let last = 0;
  for (let m = selector.exec(hidden); m; m = selector.exec(hidden)) {
    const uri = prefixes.get(m[2]!);
    if (uri === undefined || KEPT_NAMESPACES.has(uri)) continue;
    const prefix = DOCUMENT_PREFIXES[uri] ?? m[2]!;
    out += css.slice(last, m.index) + `[${m[1]}${prefix}\\:${m[3]}`;
    last = m.index + m[0].length;
  }
  return out + css.slice(last);
}

/**
 * The sheet's leading @import rules (after any @charset), and the sheet without them. Later @import rules are
 * void in CSS and stay as they are.
 */
export function takeImports(css: string): { imports: SheetImport[]; rest: string } {
  const hidden = masked(css);
  const imports: SheetImport[] = [];
  let at = 0;
  let kept = "";
  for (;;) {
    const gap = /^\s*/.exec(hidden.slice(at))![0].length;
    const start = at + gap;
    const word = /^@(charset|import)\b/i.exec(hidden.slice(start));
    if (!word) break;
    const end = hidden.indexOf(";", start);
    if (end < 0) break;
    if (word[1]!.toLowerCase() === "import") {
      const body = css.slice(start + word[0].length, end).trim();
      const target = /^(url\(\s*(?:"[^"]*"|'[^']*'|[^)]*?)\s*\)|"[^"]*"|'[^']*')\s*([\s\S]*)$/i.exec(body);
      if (target) {
        const conditions = target[2]!.trim();
        // Cascade layers and support conditions are not kept; a plain media list is.
        const media = conditions === "" || /^(layer|supports)\b/i.test(conditions) ? undefined : conditions;
        imports.push({ href: unquote(target[1]!), media });
      }
    } else {
      kept += css.slice(at, end + 1);
    }
    at = end + 1;
  }
  return { imports, rest: imports.length > 0 ? kept + css.slice(at).trimStart() : css };
}
