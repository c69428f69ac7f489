// The few rules of HTML's tokenizer and tree builder that decide what an HTML section's markup makes, for the
// section count (markupBounds.ts) to read it as the web view's HTML parser does: where a comment ends, which
// elements hold raw text, and where SVG and MathML content (which reads CDATA as text and honours "/>") starts and
// stops. Where HTML's rules turn on more than a name, the choice that counts more is taken.

/** The lower-case name of the tag whose name starts at `from`, as HTML reads it: its prefix is part of it. */
export function htmlTagName(markup: string, from: number): string {
  let end = from;
  while (end < markup.length) {
    const code = markup.charCodeAt(end);
    if (code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09 || code === 0x0c) break;
    if (code === 0x2f || code === 0x3e) break;
    end++;
  }
  return markup.slice(from, end).toLowerCase();
}

/** Just past the comment that starts at `at` ("<!--"): "<!-->" and "<!--->" end at once, others at "-->" or "--!>". */
export function commentEnd(markup: string, at: number): number {
  if (markup.startsWith(">", at + 4)) return at + 5;
  if (markup.startsWith("->", at + 4)) return at + 6;
  const ends = [markup.indexOf("-->", at + 4), markup.indexOf("--!>", at + 4)].filter((end) => end >= 0);
  if (ends.length === 0) return markup.length;
  const end = Math.min(...ends);
  return end + (markup.startsWith("-->", end) ? 3 : 4);
}

/** Elements whose content HTML reads as text up to their own end tag (escapable in textarea and title). */
export const RAW_TEXT = new Set(["script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"]);

/** Where the raw text of a `name` element that starts at `from` ends: at its end tag, or the end of the markup. */
export function rawTextEnd(markup: string, from: number, name: string): number {
  const close = new RegExp(`</${name}[\\t\\n\\f\\r />]`, "ig");
  close.lastIndex = from;
  const found = close.exec(markup);
  if (found) return found.index;
  // An end tag at the very end of the markup, with nothing after its name.
  return markup.toLowerCase().endsWith(`</${name}`) ? markup.length - name.length - 2 : markup.length;
}

/** Whether a start tag of this name, outside SVG and MathML, starts their content. */
export const isForeignRoot = (name: string) => name === "svg" || name === "math";

// SVG's and MathML's elements inside which HTML's own elements start again.
const INTEGRATION_POINTS = new Set([
  "foreignobject",
  "desc",
  "title",
  "mi",
  "mo",
  "mn",
  "ms",
  "mtext",
  "annotation-xml",
]);

export const isIntegrationPoint = (name: string) => INTEGRATION_POINTS.has(name);

// Start tags that end SVG and MathML content wherever they stand in it: the element is HTML's, and so is what
// follows it.
const BREAKOUT = new Set(
  (
    "b big blockquote body br center code dd div dl dt em embed h1 h2 h3 h4 h5 h6 head hr i img li listing menu meta " +
    "nobr ol p pre ruby s small span strong strike sub sup table tt u ul var"
  ).split(" "),
);

/** Whether a start tag inside SVG or MathML content ends it (a <font> does with a colour, face or size). */
export function leavesForeignContent(name: string, values: Partial<Record<string, string>>): boolean {
  if (name === "font")
    return values["color"] !== undefined || values["face"] !== undefined || values["size"] !== undefined;
  return BREAKOUT.has(name);
}

/** The attributes `leavesForeignContent` reads. */
export const FONT_ATTRIBUTES = ["color", "face", "size"];

// Elements an end tag does not reach past: "</pre>" inside a table cell of a <pre> closes nothing, and the <pre> holds
// what follows the table.
const SCOPE_BOUNDARIES = new Set([
  "applet",
  "caption",
  "html",
  "table",
  "td",
  "th",
  "marquee",
  "object",
  "template",
  ...INTEGRATION_POINTS,
]);
// End tags that close across table parts, as the table's own.
const TABLE_PARTS = new Set(["table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup"]);

/** Whether HTML's end tag `name` reaches past an open element `between` to close an element of its name below. */
export const reachesPast = (name: string, between: string) => TABLE_PARTS.has(name) || !SCOPE_BOUNDARIES.has(between);
