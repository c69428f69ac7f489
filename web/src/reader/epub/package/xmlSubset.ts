// Takes the internal subset of a document's DOCTYPE out before the web view parses a book's markup. The parser never
// sees a declaration: an entity that expands to itself a billion times would hang the reader, and an external one
// could name a local file. What an EPUB 2 chapter commonly declares, entities that stand for plain text or a
// character ("nbsp", "copy", a name of the book's own, "Smith &amp; Sons"), is expanded here instead, once, as text:
// an entity whose value holds markup or refers to an entity other than XML's five predefined ones, an external or
// parameter entity, and any entity past the bounds on count and value size stays undeclared, so its reference fails
// the parse as before. The DOCTYPE itself, with its public and system ids, stays as it was.

/** Most entities of one document that are expanded; later declarations stay undeclared. */
export const MAX_DECLARED_ENTITIES = 256;

/** Longest value, in UTF-16 code units, of an entity that is expanded. */
export const MAX_ENTITY_VALUE_CHARS = 4096;

const PREDEFINED = new Set(["lt", "gt", "amp", "quot", "apos"]);
const NAME = /^[\p{L}_:][\p{L}\p{N}_:.\-\u00B7\u0300-\u036F\u203F-\u2040]*$/u;
// A character reference, or a reference to one of XML's five predefined entities ("Smith &amp; Sons"): both
// stand for one character of text wherever the value is written.
const TEXT_REFERENCE = /^&(?:#[0-9]+|#x[0-9a-fA-F]+|lt|gt|amp|quot|apos);/;
const LONGEST_NAME = 256;

interface Subset {
  /** Index of the "[" that opens the subset. */
  open: number;
  /** Index of the "]" that closes it, or -1 when it never closes. */
  close: number;
}

/** Where the internal subset of the markup's DOCTYPE lies, if it has one. */
function findSubset(markup: string): Subset | undefined {
  const start = findDoctype(markup);
  if (start < 0) return undefined;
  const at = outsideQuotes(markup, start + "<!DOCTYPE".length, (ch) => ch === ">" || ch === "[");
  return at >= 0 && markup[at] === "[" ? { open: at, close: subsetEnd(markup, at + 1) } : undefined;
}

/** The index of the first character from `from` on, outside quoted literals, that `stops` takes; -1 when none. */
function outsideQuotes(text: string, from: number, stops: (ch: string) => boolean): number {
  let quote = "";
  for (let at = from; at < text.length; at++) {
    const ch = text[at]!;
    if (quote) {
      if (ch === quote) quote = "";
    } else if (ch === '"' || ch === "'") {
      quote = ch;
    } else if (stops(ch)) {
      return at;
    }
  }
  return -1;
}

/** The markup with the "[ … ]" of its DOCTYPE cut out; markup without one is returned as it is. */
export function stripInternalSubset(markup: string): string {
  const subset = findSubset(markup);
  if (!subset) return markup;
  // A subset that never closes leaves nothing safe to keep of the declaration: the DOCTYPE is cut at its "[".
  if (subset.close < 0) return markup.slice(0, subset.open) + ">";
  return markup.slice(0, subset.open) + markup.slice(subset.close + 1);
}

/**
 * The markup with its DOCTYPE's subset cut out and the references to the plain-text entities it declares replaced
 * by their values (see the file's opening note), or undefined when the expanded markup would pass `maxLength`.
 */
export function resolveInternalSubset(markup: string, maxLength = Number.POSITIVE_INFINITY): string | undefined {
  const subset = findSubset(markup);
  if (!subset) return markup;
  if (subset.close < 0) return markup.slice(0, subset.open) + ">";
  const head = markup.slice(0, subset.open);
  const entities = plainEntities(markup.slice(subset.open + 1, subset.close));
  const body = expandReferences(markup, subset.close + 1, entities, maxLength - head.length);
  return body === undefined ? undefined : head + body;
}

/** The subset's general entities whose values are plain text or character references, within the bounds. */
function plainEntities(subset: string): Map<string, string> {
  const entities = new Map<string, string>();
  const refused = new Set<string>();
  let at = 0;
  while (at < subset.length) {
    if (subset.startsWith("<!--", at)) {
      const close = subset.indexOf("-->", at + 4);
      if (close < 0) break;
      at = close + 3;
    } else if (subset.startsWith("<?", at)) {
      const close = subset.indexOf("?>", at + 2);
      if (close < 0) break;
      at = close + 2;
    } else if (subset.startsWith("<!ENTITY", at)) {
      const end = declarationEnd(subset, at);
      const declared = entityOf(subset.slice(at + "<!ENTITY".length, end < 0 ? subset.length : end));
      // The first declaration of a name binds it, whatever later ones say.
      if (declared && !entities.has(declared.name) && !refused.has(declared.name) && !PREDEFINED.has(declared.name)) {
        if (declared.value !== undefined && entities.size < MAX_DECLARED_ENTITIES)
          entities.set(declared.name, declared.value);
        else refused.add(declared.name);
      }
      if (end < 0) break;
      at = end + 1;
    } else if (subset.startsWith("<!", at)) {
      const end = declarationEnd(subset, at);
      if (end < 0) break;
      at = end + 1;
    } else {
      at++;
    }
  }
  return entities;
}

/** The ">" that ends the declaration opened at `from` (quoted literals may hold ">"), or -1. */
function declarationEnd(text: string, from: number): number {
  return outsideQuotes(text, from + 2, (ch) => ch === ">");
}

/**
 * The name of a general entity declaration's text (after "<!ENTITY"), with its value when that is a plain-text
 * literal within the size bound; undefined for a parameter entity or text that declares nothing.
 */
function entityOf(text: string): { name: string; value: string | undefined } | undefined {
  const match = /^\s+([^\s"'%>]+)\s+(["'])/.exec(text);
  if (!match) {
    // An external entity ("SYSTEM", "PUBLIC") is declared but never expanded; "%" opens a parameter entity.
    const external = /^\s+([^\s"'%>]+)\s+(?:SYSTEM|PUBLIC)\b/.exec(text);
    return external && NAME.test(external[1]!) ? { name: external[1]!, value: undefined } : undefined;
  }
  const name = match[1]!;
  if (!NAME.test(name)) return undefined;
  const quote = match[2]!;
  const start = match[0].length;
  const close = text.indexOf(quote, start);
  if (close < 0) return { name, value: undefined };
  const value = text.slice(start, close);
  const tail = text.slice(close + 1).trim();
  return { name, value: tail === "" && isPlainText(value) ? value : undefined };
}

/** Text with no markup, no parameter reference and no entity reference but character and predefined ones. */
function isPlainText(value: string): boolean {
  if (value.length > MAX_ENTITY_VALUE_CHARS || value.includes("<") || value.includes("%")) return false;
  for (let at = value.indexOf("&"); at >= 0; at = value.indexOf("&", at + 1)) {
    if (!TEXT_REFERENCE.test(value.slice(at, at + 12))) return false;
  }
  return true;
}

/**
 * The markup from `from` on with each reference to one of `entities` replaced by its value, quotes written as
 * character references so that a value stays text inside an attribute too. Comments, CDATA sections and
 * processing instructions are copied as they stand. Undefined once the result would pass `maxLength`.
 */
function expandReferences(
  markup: string,
  from: number,
  entities: ReadonlyMap<string, string>,
  maxLength: number,
): string | undefined {
  if (entities.size === 0) return markup.length - from <= maxLength ? markup.slice(from) : undefined;
  const values = new Map(
    [...entities].map(([name, value]) => [name, value.replace(/"/g, "&#34;").replace(/'/g, "&#39;")]),
  );
  const parts: string[] = [];
  let length = 0;
  let copied = from;
  const take = (end: number, replacement?: string): boolean => {
    const piece = markup.slice(copied, end);
    length += piece.length + (replacement?.length ?? 0);
    if (length > maxLength) return false;
    parts.push(piece);
    if (replacement !== undefined) parts.push(replacement);
    return true;
  };
  const END = markup.length;
  const next = (what: string, at: number) => {
    const found = markup.indexOf(what, at);
    return found < 0 ? END : found;
  };
  // The next "&" and "<" are looked up again only once passed, so that a long run of the one never rescans for
  // the other.
  let amp = next("&", from);
  let lt = next("<", from);
  while (amp < END) {
    if (lt < amp) {
      const skipped = skipUnparsed(markup, lt);
      if (skipped < 0) break;
      lt = next("<", skipped);
      if (amp < skipped) amp = next("&", skipped);
      continue;
    }
    const semicolon = markup.slice(amp + 1, amp + 2 + LONGEST_NAME).indexOf(";");
    const value = semicolon > 0 ? values.get(markup.slice(amp + 1, amp + 1 + semicolon)) : undefined;
    if (value !== undefined) {
      if (!take(amp, value)) return undefined;
      copied = amp + semicolon + 2;
    }
    amp = next("&", amp + 1);
  }
  if (!take(markup.length)) return undefined;
  return parts.join("");
}

/** Past a comment, CDATA section or processing instruction opened at `at` (or just past the "<"); -1 when it never ends. */
function skipUnparsed(markup: string, at: number): number {
  const closing = markup.startsWith("<!--", at)
    ? "-->"
    : markup.startsWith("<![CDATA[", at)
      ? "]]>"
      : markup.startsWith("<?", at)
        ? "?>"
        : undefined;
  if (!closing) return at + 1;
  const close = markup.indexOf(closing, at + 2);
  return close < 0 ? -1 : close + closing.length;
}

// The DOCTYPE can only come before the root element: comments and processing instructions may precede it.
function findDoctype(markup: string): number {
  let at = 0;
  while (at < markup.length) {
    const open = markup.indexOf("<", at);
    if (open < 0) return -1;
    if (markup.startsWith("<?", open)) {
      const close = markup.indexOf("?>", open + 2);
      if (close < 0) return -1;
      at = close + 2;
    } else if (markup.startsWith("<!--", open)) {
      const close = markup.indexOf("-->", open + 4);
      if (close < 0) return -1;
      at = close + 3;
    } else {
      return markup.slice(open, open + 9).toUpperCase() === "<!DOCTYPE" ? open : -1;
    }
  }
  return -1;
}

// The index of the "]" that closes a subset opened just before `from`: quoted literals, comments and processing
// instructions inside it may hold "]" or ">" themselves.
function subsetEnd(markup: string, from: number): number {
  let at = from;
  let quote = "";
  while (at < markup.length) {
    const ch = markup[at]!;
    if (quote) {
      if (ch === quote) quote = "";
      at++;
    } else if (markup.startsWith("<!--", at)) {
      const close = markup.indexOf("-->", at + 4);
      if (close < 0) return -1;
      at = close + 3;
    } else if (markup.startsWith("<?", at)) {
      const close = markup.indexOf("?>", at + 2);
      if (close < 0) return -1;
      at = close + 2;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      at++;
    } else if (ch === "]") {
      return at;
    } else {
      at++;
    }
  }
  return -1;
}
