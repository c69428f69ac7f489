// Keeps a document's own entity declarations away from the XML parser. Every XML text the engine parses (FB2,
// EPUB container, package, navigation and chapters, ComicInfo, KF8 chapters) passes through here first, so an
// entity that a book declares is never expanded: nested entities could blow a small file up into an enormous
// document, and external ones could reach outside the book.
import type { DOMAdapter, DOMDocumentLike } from "./model";

const XML_MEDIA_TYPES = /(^|\/|\+)xml$|^application\/xhtml\+xml$/i;

/** True for media types that the platform parses as XML (everything but "text/html"). */
export const isXmlMediaType = (mediaType: string): boolean => XML_MEDIA_TYPES.test(mediaType.trim());

/** The index just past `close`, searching from `from`; the text length when it never comes. */
export function skipPast(text: string, from: number, close: string): number {
  const at = text.indexOf(close, from);
  return at < 0 ? text.length : at + close.length;
}

function isSpace(ch: string | undefined): boolean {
  return ch === " " || ch === "\t" || ch === "\n" || ch === "\r" || ch === "\uFEFF";
}

interface Doctype {
  start: number;
  /** Where the internal subset's "[" stands, or -1 without one. */
  subsetOpen: number;
  /** Just past the subset's "]" (-1 without a subset, or when it never closes). */
  subsetClose: number;
  /** Just past the declaration's ">" (-1 when it never closes). */
  end: number;
}

/** Finds the document type declaration in the prolog: only white space, the XML declaration, processing
 * instructions and comments may come before it. */
function findDoctype(text: string): Doctype | undefined {
  let i = 0;
  for (;;) {
    while (isSpace(text[i])) i++;
    if (text.startsWith("<?", i)) i = skipPast(text, i + 2, "?>");
    else if (text.startsWith("<!--", i)) i = skipPast(text, i + 4, "-->");
    else break;
  }
  if (text.slice(i, i + 9).toUpperCase() !== "<!DOCTYPE") return undefined;
  const doctype: Doctype = { start: i, subsetOpen: -1, subsetClose: -1, end: -1 };
  // The name and external identifier; literals may hold "[" or ">".
  let j = i + 9;
  while (j < text.length && text[j] !== "[" && text[j] !== ">") {
    const ch = text[j]!;
    j = ch === '"' || ch === "'" ? skipPast(text, j + 1, ch) : j + 1;
  }
  if (text[j] === ">") {
    doctype.end = j + 1;
    return doctype;
  }
  if (j >= text.length) return doctype;
  doctype.subsetOpen = j;
  // The subset runs to the first "]" outside literals, comments and processing instructions.
  let k = j + 1;
  while (k < text.length && text[k] !== "]") {
    const ch = text[k]!;
    if (ch === '"' || ch === "'") k = skipPast(text, k + 1, ch);
    else if (text.startsWith("<!--", k)) k = skipPast(text, k + 4, "-->");
    else if (text.startsWith("<?", k)) k = skipPast(text, k + 2, "?>");
    else k++;
  }
  if (k >= text.length) return doctype;
  doctype.subsetClose = k + 1;
  let m = k + 1;
  while (isSpace(text[m])) m++;
  if (text[m] === ">") doctype.end = m + 1;
  return doctype;
}

// A document may declare the five predefined entities again; their references stay what they always mean.
const PREDEFINED = new Set(["lt", "gt", "amp", "apos", "quot"]);
const GENERAL_ENTITY = /<!ENTITY\s+([^\s%][^\s"'>]*)/g;
// CDATA sections, comments and processing instructions hold no references; a reference is "&" name ";".
const REFERENCE_OR_SKIPPED = /<!\[CDATA\[[\s\S]*?\]\]>|<!--[\s\S]*?-->|<\?[\s\S]*?\?>|&([^\s&;<>"'#][^\s&;<>"']*);/g;

/**
 * Drops the internal subset of the document type declaration, keeping its name and external identifier (which the
 * platform never fetches, but reads to know XHTML's named characters). A reference to an entity that the subset
 * declared is left in the text as written ("&name;" shows literally) rather than expanded. A declaration that
 * never closes leaves nothing after it, so the parser reports the document as broken.
 */
export function withoutInternalSubset(text: string): string {
  const doctype = findDoctype(text);
  if (!doctype || doctype.subsetOpen < 0) return text;
  const head = text.slice(0, doctype.subsetOpen).trimEnd();
  if (doctype.subsetClose < 0 || doctype.end < 0) return `${head}>`;
  const declared = new Set<string>();
  for (const match of text.slice(doctype.subsetOpen, doctype.subsetClose).matchAll(GENERAL_ENTITY)) {
    if (!PREDEFINED.has(match[1]!)) declared.add(match[1]!);
  }
  let rest = text.slice(doctype.end);
  if (declared.size > 0) {
    rest = rest.replace(REFERENCE_OR_SKIPPED, (whole, name: string | undefined) =>
      name !== undefined && declared.has(name) ? `&amp;${name};` : whole,
    );
  }
  return `${head}>${rest}`;
}

/** Parses an XML text through the adapter with the document's own declarations removed first. */
export function parseXmlDocument(adapter: DOMAdapter, text: string, mediaType = "application/xml"): DOMDocumentLike {
  const clean = withoutInternalSubset(text);
  return adapter.parseXML ? adapter.parseXML(clean, mediaType) : adapter.parseHTML(clean, mediaType);
}
