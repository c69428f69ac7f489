// How deep a section's elements nest, counted on its markup in one pass before anything parses it. The engine's
// steps after the parse (block extraction, inline collection) walk the tree by recursion,
// so a chapter of a hundred thousand nested elements must be refused in the page's words before it is parsed, never
// overflow the stack or take the web view's memory on the way.
import { LimitExceededError } from "./errors";
import { MAX_SECTION_NESTING } from "./limits";
import { skipPast } from "./xml-subset";

export const sectionNestedTooDeep = () =>
  new LimitExceededError("Section elements nest deeper than the engine reads", "section-nesting");

// Elements that never hold content, and those whose start tag ends an open element of the same name (a run of
// unclosed paragraphs or items in markup parsed as HTML is a list of siblings, not a nest).
const VOID = new Set("area base br col embed hr img input link meta param source track wbr".split(" "));
const CLOSES_ITS_LIKE = new Set(["p", "li", "dt", "dd", "tr", "td", "th", "option"]);
const RAW_TEXT = new Set(["script", "style", "textarea", "title", "xmp"]);

/** Just past the ">" ending the tag from `from`, quoted attribute values skipped; the index of that ">" is `end - 1`. */
function tagEndFrom(text: string, from: number): number {
  for (let j = from; j < text.length; j++) {
    const code = text.charCodeAt(j);
    if (code === 0x3e) return j + 1;
    if (code === 0x22 || code === 0x27) {
      const close = text.indexOf(text[j]!, j + 1);
      if (close < 0) return text.length;
      j = close;
    }
  }
  return text.length;
}

const endsName = (code: number) =>
  code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0c || code === 0x0d || code === 0x2f || code === 0x3e;

/** The lower-cased local name of the tag whose name starts at `from`. */
function nameAt(text: string, from: number): string {
  let end = from;
  while (end < text.length && !endsName(text.charCodeAt(end))) end++;
  const name = text.slice(from, end).toLowerCase();
  const colon = name.indexOf(":");
  return colon < 0 ? name : name.slice(colon + 1);
}

const rawTextClosers = new Map<string, RegExp>();

/** Where the raw text of the element `name` that starts at `from` ends: its end tag, else the text's end. */
function rawTextEnd(text: string, from: number, name: string): number {
  let closer = rawTextClosers.get(name);
  if (!closer) rawTextClosers.set(name, (closer = new RegExp(`</${name}[\\s/>]`, "gi")));
  closer.lastIndex = from;
  return closer.exec(text)?.index ?? text.length;
}

/**
 * Refuses markup (XHTML, or HTML as a careless tool writes it) whose elements nest deeper than `limit`: end tags close
 * the innermost open element of their name and those inside it, and close nothing when none is open.
 */
export function checkMarkupNesting(text: string, limit = MAX_SECTION_NESTING): void {
  const open: string[] = [];
  let i = text.indexOf("<");
  while (i >= 0) {
    const next = text.charCodeAt(i + 1);
    if (text.startsWith("<!--", i)) i = skipPast(text, i + 4, "-->");
    else if (text.startsWith("<![CDATA[", i)) i = skipPast(text, i + 9, "]]>");
    else if (next === 0x3f) i = skipPast(text, i + 2, ">");
    else if (next === 0x21) i = skipPast(text, i + 2, ">");
    else if (next === 0x2f) {
      const name = nameAt(text, i + 2);
      const at = open.lastIndexOf(name);
      if (at >= 0) open.length = at;
      i = skipPast(text, i + 2, ">");
    } else if (!/[A-Za-z]/.test(text[i + 1] ?? "")) i++;
    else {
      const name = nameAt(text, i + 1);
      const end = tagEndFrom(text, i + 1);
      if (text.charCodeAt(end - 2) !== 0x2f && !VOID.has(name)) {
        if (CLOSES_ITS_LIKE.has(name) && open[open.length - 1] === name) open.pop();
        open.push(name);
        if (open.length > limit) throw sectionNestedTooDeep();
        if (RAW_TEXT.has(name)) {
          i = text.indexOf("<", rawTextEnd(text, end, name));
          continue;
        }
      }
      i = end;
    }
    i = text.indexOf("<", i);
  }
}
