// Reading the tags of a book's markup as text, before any parser builds a document of it: where a tag ends, its
// element's name, the few attribute values the section bounds need, and the style sheets a section names. Values
// are read as the web view's parsers read them: a quoted value ends at its quote, an unquoted one at white space or
// ">", so a ">" or a quote inside a value never moves the end of a tag.

const GT = 0x3e;
const QUOTE = 0x22;
const APOSTROPHE = 0x27;
const SLASH = 0x2f;
const EQUALS = 0x3d;

const isSpace = (code: number) => code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09;
const endsName = (code: number) => isSpace(code) || code === GT || code === SLASH || Number.isNaN(code);

/** Just past the ">" that closes a tag whose name starts at `from` (quoted attribute values may hold ">"). */
export function tagEnd(markup: string, from: number): number {
  let quote = 0;
  for (let at = from; at < markup.length; at++) {
    const code = markup.charCodeAt(at);
    if (quote) {
      if (code === quote) quote = 0;
    } else if (code === QUOTE || code === APOSTROPHE) quote = code;
    else if (code === GT) return at + 1;
  }
  return markup.length;
}

/** The lower-case local name of the element whose name starts at `from` (a namespace prefix left off). */
export function elementName(markup: string, from: number): string {
  let end = from;
  while (end < markup.length && !endsName(markup.charCodeAt(end))) end++;
  const name = markup.slice(from, end).toLowerCase();
  const colon = name.indexOf(":");
  return colon < 0 ? name : name.slice(colon + 1);
}

export interface StartTag {
  /** Lower-case local name. */
  name: string;
  /** Index just past the tag. */
  end: number;
  /** Written as an empty-element tag ("<br/>"). */
  selfClosing: boolean;
  /** The values of the attributes asked for (by lower-case name), their references written out. */
  values: Partial<Record<string, string>>;
  /** The values of the attributes asked for as written (references and all). */
  rawValues: Partial<Record<string, string>>;
}

/**
 * Reads the start tag whose name begins at `from` (just past its "<"): its name, its end and the values of the
 * attributes `wanted` names (lower-case; no other value is copied out).
 */
export function readStartTag(
  markup: string,
  from: number,
  wanted: readonly string[],
  wantedRaw: readonly string[] = [],
): StartTag {
  const name = elementName(markup, from);
  const values: Partial<Record<string, string>> = {};
  const rawValues: Partial<Record<string, string>> = {};
  const length = markup.length;
  let at = from;
  // Only a "/" between attributes closes the tag: one that ends an unquoted value ("<a href=x/>") is the value's.
  let selfClosing = false;
  while (at < length && !endsName(markup.charCodeAt(at))) at++;
  while (at < length) {
    const code = markup.charCodeAt(at);
    if (code === GT) break;
    if (isSpace(code) || code === SLASH) {
      selfClosing = code === SLASH && markup.charCodeAt(at + 1) === GT;
      at++;
      continue;
    }
    const nameStart = at;
    while (at < length && !endsName(markup.charCodeAt(at)) && markup.charCodeAt(at) !== EQUALS) at++;
    if (at === nameStart) at++;
    const nameEnd = at;
    while (at < length && isSpace(markup.charCodeAt(at))) at++;
    if (markup.charCodeAt(at) !== EQUALS) continue;
    at++;
    while (at < length && isSpace(markup.charCodeAt(at))) at++;
    const quote = markup.charCodeAt(at);
    let valueStart: number;
    let valueEnd: number;
    if (quote === QUOTE || quote === APOSTROPHE) {
      const close = markup.indexOf(quote === QUOTE ? '"' : "'", at + 1);
      valueStart = at + 1;
      valueEnd = close < 0 ? length : close;
      at = valueEnd + 1;
    } else {
      valueStart = at;
      while (at < length && !isSpace(markup.charCodeAt(at)) && markup.charCodeAt(at) !== GT) at++;
      valueEnd = at;
    }
    const size = nameEnd - nameStart;
    for (const attribute of wanted) {
      if (attribute.length === size && markup.slice(nameStart, nameEnd).toLowerCase() === attribute) {
        values[attribute] = decodeReferences(markup.slice(valueStart, valueEnd));
        break;
      }
    }
    for (const attribute of wantedRaw) {
      if (attribute.length === size && markup.slice(nameStart, nameEnd).toLowerCase() === attribute) {
        rawValues[attribute] = markup.slice(valueStart, valueEnd);
        break;
      }
    }
  }
  return { name, end: Math.min(at + 1, length), selfClosing, values, rawValues };
}

const NAMED: Record<string, string> = { lt: "<", gt: ">", amp: "&", quot: '"', apos: "'" };

/** An attribute value or element text with its character and predefined references written out. */
export function decodeReferences(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(/&(#x[0-9a-fA-F]{1,6}|#[0-9]{1,7}|lt|gt|amp|quot|apos);/g, (_all, ref: string) => {
    if (ref.startsWith("#")) {
      const code = ref[1] === "x" ? Number.parseInt(ref.slice(2), 16) : Number.parseInt(ref.slice(1), 10);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : "\ufffd";
    }
    return NAMED[ref]!;
  });
}

/** What a section's markup names as its style sheets: linked ones by href, and the text of its <style> elements. */
export interface SectionSheets {
  linked: string[];
  styles: string[];
}

const LINK_ATTRIBUTES = ["rel", "href"];

/**
 * The style sheets the markup names, found wherever a link or style tag stands (a tag inside a comment counts too:
 * one too many only counts white space as kept where it may not be).
 */
export function sectionSheets(markup: string): SectionSheets {
  const linked: string[] = [];
  const styles: string[] = [];
  const tags = /<(?:[^\s<>/:]+:)?(link|style)(?=[\s/>])/gi;
  for (let match = tags.exec(markup); match; match = tags.exec(markup)) {
    const tag = readStartTag(markup, match.index + 1, LINK_ATTRIBUTES);
    if (match[1]!.toLowerCase() === "link") {
      const rel = (tag.values["rel"] ?? "").toLowerCase().split(/\s+/);
      const href = tag.values["href"];
      if (rel.includes("stylesheet") && href !== undefined) linked.push(href);
      continue;
    }
    if (tag.selfClosing) continue;
    const close = /<\/(?:[^\s<>/:]+:)?style\s*>/gi;
    close.lastIndex = tag.end;
    const end = close.exec(markup)?.index ?? markup.length;
    styles.push(decodeReferences(markup.slice(tag.end, end).replace(/<!\[CDATA\[|\]\]>/g, "")));
    tags.lastIndex = end;
  }
  return { linked, styles };
}
