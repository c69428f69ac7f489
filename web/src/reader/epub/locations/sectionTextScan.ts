// The text nodes of a section's XHTML as the web view's XML parser builds them, found by one pass over the markup
// without building a document, for the page count made off the page's main thread (worker.ts). Each
// text node of the body comes with its length, whether it is blank and its place (its index among its text
// siblings, and each ancestor's index among its element siblings with its id: a CFI's steps). The pass is strict:
// anything it is not sure the parser reads the same way (a document that is not well-formed, a name outside
// ASCII, an entity the parser does not resolve, an empty CDATA section, nesting past the parser's default depth)
// ends it, and the section is then read by the page as before. So does a document that the page's own preparation
// of a section reshapes in its body (a style sheet, a link or a meta element outside the head, no head to write
// into): the count must walk the tree the page walks.

import { XHTML_PUBLIC_IDS, xhtmlEntityValue } from "../frame/xhtmlEntities";

/** One step of a CFI: an element's (index + 1) * 2 with its id, or a text node's 1 + index * 2. */
export interface CfiStep {
  readonly n: number;
  readonly id: string;
  readonly text: boolean;
}

/** An element's place: its parent's, and its own step (none for the document element). */
export interface ElementPlace {
  readonly parent: ElementPlace | undefined;
  readonly step: CfiStep | undefined;
}

/** A text node of the body: its parent's place, its index among its text siblings, its length in UTF-16 units. */
export interface ScannedText {
  readonly parent: ElementPlace;
  readonly index: number;
  readonly length: number;
  /** Whether the text is white space only (as `String.prototype.trim` sees it). */
  readonly blank: boolean;
}

interface Frame extends ElementPlace {
  name: string;
  elements: number;
  texts: number;
  /** Namespace prefixes this element declares (inherited through `parent`). */
  prefixes: ReadonlyMap<string, string> | undefined;
  readonly parent: Frame | undefined;
  depth: number;
  inBody: boolean;
  inHead: boolean;
}

const NON_BLANK = /\S/;
// Characters XML does not allow in a document: controls, U+FFFE, U+FFFF, and surrogates that pair with nothing
// (found without a lookbehind, which the web view's regular expressions run far more slowly).
const INVALID_CHAR = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/;
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const wellFormedText = (text: string) =>
  !INVALID_CHAR.test(text) &&
  ((text as { isWellFormed?: () => boolean }).isWellFormed?.() ?? !LONE_SURROGATE.test(text));
const S = "[ \\t\\r\\n]";
// Version 1.0 and UTF-8 only: the markup was decoded as UTF-8 whatever it declares.
const DECLARATION = new RegExp(
  `^${S}+version${S}*=${S}*(["'])1\\.0\\1(?:${S}+encoding${S}*=${S}*(["'])[Uu][Tt][Ff]-8\\2)?` +
    `(?:${S}+standalone${S}*=${S}*(["'])(?:yes|no)\\3)?${S}*$`,
);
const PREDEFINED: ReadonlyMap<string, string> = new Map([
  ["lt", "<"],
  ["gt", ">"],
  ["amp", "&"],
  ["quot", '"'],
  ["apos", "'"],
]);
/** Elements the page's preparation removes, replaces or writes into wherever they stand outside the head. */
const RESHAPED = new Set(["style", "link", "meta", "head", "base"]);

class Unsure extends Error {}
const unsure = (): never => {
  throw new Unsure();
};

/** The character a character reference's digits name, or undefined when it names none XML allows. */
function referencedChar(digits: string): string | undefined {
  const code = digits.startsWith("x") ? parseInt(digits.slice(1), 16) : parseInt(digits, 10);
  const valid =
    code === 0x9 ||
    code === 0xa ||
    code === 0xd ||
    (code >= 0x20 && code <= 0xd7ff) ||
    (code >= 0xe000 && code <= 0xfffd) ||
    (code >= 0x10000 && code <= 0x10ffff);
  return valid ? String.fromCodePoint(code) : undefined;
}

/**
 * Deepest nesting read: the XML parser refuses a document past 256 levels unless told otherwise, so a deeper one
 * is the page's to read. It also bounds each CFI's steps and the pass's memory whatever a hostile book holds.
 */
export const MAX_SCANNED_DEPTH = 255;

/** A text node's CFI steps from the document element down. */
export function stepsOf(text: ScannedText): CfiStep[] {
  const steps: CfiStep[] = [{ n: 1 + text.index * 2, id: "", text: true }];
  for (let place: ElementPlace | undefined = text.parent; place?.step; place = place.parent) steps.push(place.step);
  return steps.reverse();
}

/**
 * Gives `visit` the body's text nodes of `markup` (one section's XHTML, its DOCTYPE subset already resolved) in
 * document order, one at a time; false when the pass is not sure of the tree (see the file's opening note), and
 * what it gave is then to be dropped. A document without a body has none.
 */
export function scanSectionText(markup: string, visit: (text: ScannedText) => void): boolean {
  if (!wellFormedText(markup)) return false;
  try {
    new Scan(markup, visit).run();
    return true;
  } catch (error) {
    if (error instanceof Unsure) return false;
    throw error;
  }
}

class Scan {
  private at = 0;
  private frame: Frame | undefined;
  private rootSeen = false;
  private bodySeen = false;
  private heads = 0;
  /** Whether the DOCTYPE gives the document HTML's named entities (xhtmlEntities.ts). */
  private htmlEntities = false;
  private doctypeSeen = false;
  // The text node being read: its length so far and whether it holds anything but white space.
  private textLength = 0;
  private textBlank = true;
  private textOpen = false;

  constructor(
    private readonly markup: string,
    private readonly visit: (text: ScannedText) => void,
  ) {}

  run(): void {
    const m = this.markup;
    if (m.startsWith("<?xml") && /^<\?xml[ \t\r\n]/.test(m)) this.declaration();
    while (this.at < m.length) {
      const lt = m.indexOf("<", this.at);
      const end = lt < 0 ? m.length : lt;
      if (end > this.at) this.characters(this.at, end);
      if (lt < 0) break;
      this.at = lt;
      this.markupAt();
    }
    if (this.frame || !this.rootSeen) unsure();
    if (this.heads !== 1) unsure();
  }

  private declaration(): void {
    const close = this.markup.indexOf("?>");
    if (close < 0) unsure();
    const body = this.markup.slice(5, close);
    if (!DECLARATION.test(body)) unsure();
    this.at = close + 2;
  }

  /** Character data from `from` to `to` (no "<" in it), outside any markup. */
  private characters(from: number, to: number): void {
    const m = this.markup;
    if (!this.frame) {
      // Outside the root element only white space may stand.
      if (/[^ \t\r\n]/.test(m.slice(from, to))) unsure();
      return;
    }
    const piece = m.slice(from, to);
    if (piece.includes("]]>")) unsure();
    let length = 0;
    let blank = true;
    let at = 0;
    for (let amp = piece.indexOf("&"); ; amp = piece.indexOf("&", at)) {
      const stop = amp < 0 ? piece.length : amp;
      if (stop > at) {
        const run = piece.slice(at, stop);
        length += run.length - countCrLf(run);
        if (blank) blank = isBlank(run);
      }
      if (amp < 0) break;
      const semicolon = piece.indexOf(";", amp);
      if (semicolon < 0) unsure();
      const value = this.reference(piece.slice(amp + 1, semicolon));
      length += value.length;
      if (blank) blank = isBlank(value);
      at = semicolon + 1;
    }
    this.addText(length, blank);
  }

  /** The text a reference's name (between "&" and ";") stands for; `inAttribute` for one in an attribute value. */
  private reference(name: string, inAttribute = false): string {
    if (name.startsWith("#"))
      return referencedChar(/^#(?:[0-9]+|x[0-9a-fA-F]+)$/.test(name) ? name.slice(1) : "") ?? unsure();
    const predefined = PREDEFINED.get(name);
    if (predefined !== undefined) return predefined;
    const value = (this.htmlEntities && xhtmlEntityValue(name)) || unsure();
    // An entity's replacement text is normalised in an attribute, as a character reference's character is not.
    return inAttribute ? value.replace(/[\t\n\r]/g, " ") : value;
  }

  private addText(length: number, blank: boolean): void {
    if (length === 0) return;
    this.textOpen = true;
    this.textLength += length;
    this.textBlank &&= blank;
  }

  /** Ends the text node being read: any node other than text that follows it does. */
  private closeText(): void {
    if (!this.textOpen) return;
    const frame = this.frame!;
    const index = frame.texts++;
    if (frame.inBody) {
      this.visit({ parent: frame, index, length: this.textLength, blank: this.textBlank });
    }
    this.textOpen = false;
    this.textLength = 0;
    this.textBlank = true;
  }

  private markupAt(): void {
    const m = this.markup;
    const at = this.at;
    if (m.startsWith("<!--", at)) {
      const close = m.indexOf("--", at + 4);
      if (close < 0 || m[close + 2] !== ">") unsure();
      this.closeText();
      this.at = close + 3;
    } else if (m.startsWith("<![CDATA[", at)) {
      if (!this.frame) unsure();
      const close = m.indexOf("]]>", at + 9);
      // An empty section may or may not make a node of its own; not guessed. One in the body is shown as the text
      // it holds (markup.ts), joined to the text around it: that tree is the page's to walk.
      if (close <= at + 9 || this.frame!.inBody) unsure();
      // In the head a CDATA section is a node of its own, not text: it ends the text before it and is not walked.
      this.closeText();
      this.at = close + 3;
    } else if (m.startsWith("<?", at)) {
      this.instruction();
    } else if (m.startsWith("<!DOCTYPE", at)) {
      this.doctype();
    } else if (m.startsWith("</", at)) {
      this.endTag();
    } else {
      this.startTag();
    }
  }

  private instruction(): void {
    const m = this.markup;
    const name = m.slice(this.at + 2, nameEnd(m, this.at + 2));
    if (!name || name.toLowerCase() === "xml" || name.includes(":")) unsure();
    const after = this.at + 2 + name!.length;
    const close = m.indexOf("?>", after);
    if (close < 0 || (close > after && !/[ \t\r\n]/.test(m[after]!))) unsure();
    this.closeText();
    this.at = close + 2;
  }

  private doctype(): void {
    // One DOCTYPE, before the root: a second would leave which one gives the entities to a guess.
    if (this.rootSeen || this.doctypeSeen) unsure();
    this.doctypeSeen = true;
    const m = this.markup;
    const close = m.indexOf(">", this.at);
    const text = close < 0 ? "" : m.slice(this.at + 9, close);
    const literal = `(?:"[^"]*"|'[^']*')`;
    // A public id holds only the characters XML allows there.
    const publicId = `(?:"([-'()+,./:=?;!*#@$_% \\r\\na-zA-Z0-9]*)"|'([-()+,./:=?;!*#@$_% \\r\\na-zA-Z0-9]*)')`;
    const parts = new RegExp(
      `^[ \\t\\r\\n]+[A-Za-z_][A-Za-z0-9._:-]*(?:[ \\t\\r\\n]+(?:PUBLIC[ \\t\\r\\n]+${publicId}[ \\t\\r\\n]+${literal}|SYSTEM[ \\t\\r\\n]+${literal}))?[ \\t\\r\\n]*$`,
    ).exec(text);
    if (!parts) unsure();
    // Compared as written: the web view neither folds case nor normalises the id's white space.
    this.htmlEntities = XHTML_PUBLIC_IDS.has(parts![1] ?? parts![2] ?? "");
    this.at = close + 1;
  }

  private readName(): string {
    const from = this.at;
    const end = nameEnd(this.markup, from);
    if (end === from) unsure();
    this.at = end;
    return this.markup.slice(from, end);
  }

  private skipSpace(): boolean {
    const from = this.at;
    const m = this.markup;
    while (this.at < m.length && isSpaceCode(m.charCodeAt(this.at))) this.at++;
    return this.at > from;
  }

  private startTag(): void {
    const m = this.markup;
    if (this.rootSeen && !this.frame) unsure();
    this.at += 1;
    const name = this.readName();
    const attributes = new Map<string, string>();
    for (;;) {
      const spaced = this.skipSpace();
      const ch = m[this.at];
      if (ch === ">" || (ch === "/" && m[this.at + 1] === ">")) break;
      if (!spaced) unsure();
      const attribute = this.readName();
      this.skipSpace();
      if (m[this.at] !== "=") unsure();
      this.at++;
      this.skipSpace();
      const quote = m[this.at];
      if (quote !== '"' && quote !== "'") unsure();
      const close = m.indexOf(quote!, this.at + 1);
      if (close < 0) unsure();
      const raw = m.slice(this.at + 1, close);
      if (raw.includes("<") || attributes.has(attribute)) unsure();
      attributes.set(attribute, raw);
      this.at = close + 1;
    }
    const selfClosing = m[this.at] === "/";
    this.at += selfClosing ? 2 : 1;
    this.open(name, attributes);
    if (selfClosing) this.close(name);
  }

  private open(name: string, attributes: Map<string, string>): void {
    this.closeText();
    const parent = this.frame;
    const prefixes = this.declaredPrefixes(attributes, parent?.prefixes);
    const known = (prefix: string) => prefix === "xml" || !!prefixes?.has(prefix);
    const colon = name.indexOf(":");
    if (colon >= 0 && (name.startsWith("xmlns:") || !known(name.slice(0, colon)))) unsure();
    const expanded = new Set<string>();
    let id = "";
    for (const [attribute, raw] of attributes) {
      const value = this.attributeValue(raw);
      const split = attribute.indexOf(":");
      if (attribute === "xmlns" || attribute.startsWith("xmlns:")) continue;
      if (split >= 0) {
        const prefix = attribute.slice(0, split);
        if (!known(prefix)) unsure();
        // Two attributes of one namespace and local name are an error whatever their prefixes.
        const key = `${prefix === "xml" ? "xml" : prefixes!.get(prefix)}\u0000${attribute.slice(split + 1)}`;
        if (expanded.has(key)) unsure();
        expanded.add(key);
      } else if (attribute === "id") {
        id = value;
      }
    }
    const localName = colon < 0 ? name : name.slice(colon + 1);
    // The page refuses a document holding an element of this name, as it takes it for the parser's error report.
    if (name === "parsererror") unsure();
    const inHead = !!parent?.inHead || (localName === "head" && !!parent && !parent.parent);
    if (localName === "head") {
      this.heads++;
      if (!inHead) unsure();
    }
    if (RESHAPED.has(localName) && !inHead) unsure();
    if (!parent) {
      if (this.rootSeen) unsure();
      this.rootSeen = true;
      if (localName === "body") unsure();
    }
    if (parent && parent.depth >= MAX_SCANNED_DEPTH) unsure();
    const index = parent ? parent.elements++ : 0;
    const startsBody = !this.bodySeen && name === "body" && !!parent;
    if (startsBody) this.bodySeen = true;
    this.frame = {
      name,
      step: parent ? { n: (index + 1) * 2, id, text: false } : undefined,
      depth: parent ? parent.depth + 1 : 0,
      elements: 0,
      texts: 0,
      prefixes,
      parent,
      inBody: startsBody || !!parent?.inBody,
      inHead,
    };
  }

  /** The prefixes in scope on an element: its parent's with those its own attributes declare. */
  private declaredPrefixes(
    attributes: Map<string, string>,
    inherited: ReadonlyMap<string, string> | undefined,
  ): ReadonlyMap<string, string> | undefined {
    let prefixes = inherited;
    for (const [attribute, raw] of attributes) {
      if (!attribute.startsWith("xmlns:")) continue;
      const prefix = attribute.slice(6);
      const uri = this.attributeValue(raw);
      if (prefix === "xmlns" || prefix === "xml" || uri === "") unsure();
      prefixes = new Map([...(prefixes ?? []), [prefix, uri]]);
    }
    return prefixes;
  }

  /** An attribute's value as the parser normalises it: references resolved, each white space character a space. */
  private attributeValue(raw: string): string {
    let value = "";
    let at = 0;
    for (let amp = raw.indexOf("&"); ; amp = raw.indexOf("&", at)) {
      const stop = amp < 0 ? raw.length : amp;
      value += raw
        .slice(at, stop)
        .replace(/\r\n/g, " ")
        .replace(/[\t\n\r]/g, " ");
      if (amp < 0) break;
      const semicolon = raw.indexOf(";", amp);
      if (semicolon < 0) unsure();
      const name = raw.slice(amp + 1, semicolon);
      // "&lt;" in a value is a character, as a character reference's "<" is.
      value += this.reference(name, true);
      at = semicolon + 1;
    }
    return value;
  }

  private endTag(): void {
    this.at += 2;
    const name = this.readName();
    this.skipSpace();
    if (this.markup[this.at] !== ">") unsure();
    this.at++;
    this.close(name);
  }

  private close(name: string): void {
    const frame = this.frame;
    if (!frame || frame.name !== name) unsure();
    this.closeText();
    this.frame = frame!.parent;
  }
}

const isSpaceCode = (code: number) => code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d;
const isNameStart = (code: number) =>
  (code >= 0x61 && code <= 0x7a) || (code >= 0x41 && code <= 0x5a) || code === 0x5f; /* a-z A-Z _ */
const isNameChar = (code: number) =>
  isNameStart(code) || (code >= 0x30 && code <= 0x39) || code === 0x2e || code === 0x2d; /* 0-9 . - */

/**
 * The end of the ASCII name at `from` (a start character, name characters, and at most one ":" between two such
 * parts); `from` itself when none starts there.
 */
function nameEnd(text: string, from: number): number {
  let at = from;
  for (let part = 0; part < 2; part++) {
    if (!isNameStart(text.charCodeAt(at))) return part === 0 ? from : at - 1;
    at++;
    while (isNameChar(text.charCodeAt(at))) at++;
    if (text.charCodeAt(at) !== 0x3a /* : */) return at;
    at++;
  }
  return at - 1;
}

function countCrLf(run: string): number {
  let count = 0;
  for (let at = run.indexOf("\r\n"); at >= 0; at = run.indexOf("\r\n", at + 2)) count++;
  return count;
}

const isBlank = (text: string) => !NON_BLANK.test(text);
