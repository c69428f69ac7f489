// How much a section's markup will make once laid out, counted in one pass over the markup before any parser builds
// a document of it. The EPUB page lays a section out whole in a frame of the web view, where each element costs far
// more than its bytes: a chapter of 15 MiB of "<p>a</p>" is two million elements, gigabytes once laid out. So is a
// chapter of one <pre> holding 15 MiB of line breaks: where white space is kept (whiteSpaceRules.ts), every line
// break is a line box of its own and every space a character; and so is text a style sheet generates
// (generatedContent.ts). A section past these bounds is refused with the section message before it is parsed.
// The count reads markup as the parser that builds the frame's document reads it: XML for an XHTML section (its
// document reaches the frame settled for HTML, markup.ts), HTML's own rules for an HTML section (htmlTokens.ts).
import { MAX_SECTION_TEXT_CHARS } from "./sectionLimits";
import { elementName, readStartTag, tagEnd } from "./markupTags";
import {
  KEEPS_ALL,
  KEEPS_BREAKS,
  KEEPS_SPACES,
  WhiteSpaceRules,
  keptByStyleAttribute,
  type Kept,
} from "./whiteSpaceRules";
import { NO_GENERATED_CONTENT, type GeneratedContent } from "./generatedContent";
import {
  commentEnd,
  FONT_ATTRIBUTES,
  htmlTagName,
  isForeignRoot,
  isIntegrationPoint,
  leavesForeignContent,
  RAW_TEXT,
  rawTextEnd,
  reachesPast,
} from "./htmlTokens";

/**
 * Most blocks one section may hold on a page that lays markup out in the web view: its elements (nested ones
 * counted) and its kept line breaks, each a line of its own as a <br> is. Laid out in the reader's frame an
 * element costs some 6 KB and a fifth of a millisecond with everything the page does with it: a section of 200,000
 * took the process to 1.5 GB and 40 s to show, one of 49,000 to 690 MB and 10 s. A kept line break costs less
 * (two million of them took 1.8 GB and nearly two minutes), and is counted as one all the same.
 */
export const MAX_SECTION_ELEMENTS = 50_000;

export interface MarkupBounds {
  /** Elements and kept line breaks. */
  elements: number;
  textChars: number;
  /**
   * At most how many elements HTML's tree builder may add by re-creating formatting elements (<b>, <i>, <a>,
   * <font>...) that a block closed while they were open: for each start tag and each run of text, the formatting
   * elements open around it. Zero where none is open around anything.
   */
  recreatable?: number;
}

/** How the markup is read: as XML (the default) or by HTML's rules, and the text the section's sheets generate. */
export interface MarkupReading {
  html?: boolean;
  generated?: GeneratedContent;
}

const DEFAULT_BOUNDS: MarkupBounds = { elements: MAX_SECTION_ELEMENTS, textChars: MAX_SECTION_TEXT_CHARS };
const NO_RULES = new WhiteSpaceRules();

const LT = 0x3c;
const AMP = 0x26;
const SEMICOLON = 0x3b;
const SLASH = 0x2f;
const LF = 0x0a;
const CR = 0x0d;

const isSpace = (code: number) => code === 0x20 || code === LF || code === CR || code === 0x09;
const isLetter = (code: number) => (code | 0x20) >= 0x61 && (code | 0x20) <= 0x7a;

// Elements that never hold content: their start tags open nothing (in markup parsed as HTML they carry no "/>").
const VOID_ELEMENTS = new Set("area base br col embed hr img input link meta param source track wbr".split(" "));

// The elements HTML's tree builder keeps in its list of active formatting elements, which it opens again in each
// later block that the markup puts inside them (<p><b><p>x becomes <p><b></b></p><p><b>x).
const FORMATTING_ELEMENTS = new Set("a b big code em font i nobr s small strike strong tt u".split(" "));

// Where white space survives whatever the sheets say: an SVG text under xml:space="preserve" keeps every space.
const XML_SPACE = "xml:space";

/** The characters a reference stands for, by name, where that is white space (HTML's names; XML has none). */
const SPACE_REFERENCES: Record<string, number> = { NewLine: LF, Tab: 0x09 };

/**
 * Whether the markup stays within `bounds`: its start tags and its kept line breaks counted as elements, its text
 * (outside tags, comments and processing instructions; CDATA counted as text) in UTF-16 code units, each character
 * or reference as one, a run of white space as one where white space collapses and each space as one where it is
 * kept (by the element's name, its style attribute or `rules`, the section's sheets, as an ancestor keeps it), and
 * the text the sheets generate for each element. Stops at the first bound passed.
 */
export function markupWithinBounds(
  markup: string,
  bounds: MarkupBounds = DEFAULT_BOUNDS,
  rules: WhiteSpaceRules = NO_RULES,
  reading: MarkupReading = {},
): boolean {
  return countMarkup(markup, bounds, rules, reading) !== undefined;
}

/** What the markup counts to (as `markupWithinBounds` counts it), or undefined once a bound is passed. */
export function countMarkup(
  markup: string,
  bounds: MarkupBounds = DEFAULT_BOUNDS,
  rules: WhiteSpaceRules = NO_RULES,
  reading: MarkupReading = {},
): MarkupBounds | undefined {
  return new MarkupCount(markup, bounds, rules, reading).count();
}

/** One element open at the point the pass has reached, with what its white space keeps. */
interface Open {
  name: string;
  kept: Kept;
  /** Read as HTML: an element of SVG or MathML, whose content HTML parses by XML's rules, and whether it is one
   * where HTML's own elements start again. */
  foreign: boolean;
  integration: boolean;
}

class MarkupCount {
  private elements = 0;
  private text = 0;
  /** Whether the last character counted was collapsible white space. */
  private spaced = false;
  private readonly open: Open[] = [];
  /**
   * Formatting elements started and not yet ended by their own end tag, by name, and in all: HTML keeps one that
   * another end tag closed in its list, to open again. The sum the count hands back as `recreatable`.
   */
  private readonly active = new Map<string, number>();
  private formatting = 0;
  private recreatable = 0;
  /** Whether a tag came since the last character: the next character starts a run of text. */
  private afterTag = true;
  /** What the innermost open element keeps. */
  private kept: Kept = 0;
  private readonly html: boolean;
  private readonly generated: GeneratedContent;
  private readonly wanted: string[];

  constructor(
    private readonly markup: string,
    private readonly bounds: MarkupBounds,
    private readonly rules: WhiteSpaceRules,
    reading: MarkupReading,
  ) {
    this.html = reading.html ?? false;
    this.generated = reading.generated ?? NO_GENERATED_CONTENT;
    const names = this.rules.namesAttributes || this.generated.namesAttributes;
    this.wanted = [
      ...new Set(["style", XML_SPACE, ...(names ? ["id", "class"] : []), ...(this.html ? FONT_ATTRIBUTES : [])]),
    ];
  }

  private get passed(): boolean {
    return this.elements > this.bounds.elements || this.text > this.bounds.textChars;
  }

  count(): MarkupBounds | undefined {
    const markup = this.markup;
    const length = markup.length;
    let at = 0;
    while (at < length) {
      const code = markup.charCodeAt(at);
      if (code === LT) {
        const next = markup.charCodeAt(at + 1);
        // In HTML a "<" that starts no tag is text.
        if (this.html && next !== 0x21 && next !== 0x3f && next !== SLASH && !isLetter(next)) {
          if (!this.character(code, 0)) return undefined;
          at++;
          continue;
        }
        this.spaced = false;
        this.afterTag = true;
        if (next === 0x21 /* ! */) {
          if (markup.startsWith("<!--", at)) at = this.html ? commentEnd(markup, at) : endOf(markup, "-->", at + 4);
          else if (markup.startsWith("<![CDATA[", at) && (!this.html || this.inForeignContent())) {
            const close = markup.indexOf("]]>", at + 9);
            const end = close < 0 ? length : close;
            for (let i = at + 9; i < end; i++)
              if (!this.character(markup.charCodeAt(i), markup.charCodeAt(i + 1))) return undefined;
            at = end + 3;
          } else at = this.html ? endOf(markup, ">", at + 2) : tagEnd(markup, at + 2);
        } else if (next === 0x3f /* ? */) {
          // HTML reads an instruction as a comment that ends at its first ">".
          at = endOf(markup, this.html ? ">" : "?>", at + 2);
        } else if (next === SLASH) {
          at = this.endTag(at);
        } else {
          if (++this.elements > this.bounds.elements) return undefined;
          at = this.startTag(at);
          if (at < 0) return undefined;
        }
        continue;
      }
      if (code === AMP) {
        const end = referenceEnd(markup, at);
        if (end > 0) {
          if (!this.character(referencedCode(markup.slice(at + 1, end - 1)), 0)) return undefined;
          at = end;
          continue;
        }
      }
      if (!this.character(code, markup.charCodeAt(at + 1))) return undefined;
      at++;
    }
    return { elements: this.elements, textChars: this.text, recreatable: this.recreatable };
  }

  /** Counts one character of text (`following` is the one after it, for a CR LF pair); false past a bound. */
  private character(code: number, following: number): boolean {
    if (this.afterTag) {
      this.afterTag = false;
      this.recreatable += this.formatting;
    }
    if (!isSpace(code)) {
      this.spaced = false;
      return ++this.text <= this.bounds.textChars;
    }
    const kept = this.kept;
    if ((kept & KEEPS_BREAKS) !== 0 && (code === LF || (code === CR && following !== LF))) {
      // Spaces after a kept line break start the next line: where spaces collapse, they go with it.
      this.spaced = (kept & KEEPS_SPACES) === 0;
      return ++this.elements <= this.bounds.elements && ++this.text <= this.bounds.textChars;
    }
    if ((kept & KEEPS_SPACES) !== 0) return ++this.text <= this.bounds.textChars;
    if (this.spaced) return true;
    this.spaced = true;
    return ++this.text <= this.bounds.textChars;
  }

  /** Counts `from` to `to` of the markup as text, references written out. */
  private textRun(from: number, to: number, references: boolean): boolean {
    const markup = this.markup;
    for (let at = from; at < to; at++) {
      const code = markup.charCodeAt(at);
      if (references && code === AMP) {
        const end = referenceEnd(markup, at);
        if (end > 0 && end <= to) {
          if (!this.character(referencedCode(markup.slice(at + 1, end - 1)), 0)) return false;
          at = end - 1;
          continue;
        }
      }
      if (!this.character(code, markup.charCodeAt(at + 1))) return false;
    }
    return true;
  }

  private inForeignContent(): boolean {
    const current = this.open[this.open.length - 1];
    return !!current && current.foreign;
  }

  /**
   * Reads the start tag at `from`, opening its element and counting what the sheets generate for it; returns the
   * index just past it (past the text of an element whose text HTML reads raw), or -1 past a bound.
   */
  private startTag(from: number): number {
    const markup = this.markup;
    const tag = readStartTag(markup, from + 1, this.wanted, this.generated.attributes);
    const { style, id, class: classes } = tag.values;
    let foreign = false;
    let integration = false;
    // Read as HTML, a prefixed name is a name of its own ("x:xmp" holds markup, not raw text).
    const name = this.html ? htmlTagName(markup, from + 1) : tag.name;
    if (this.html) {
      const current = this.open[this.open.length - 1];
      if (current?.foreign && !current.integration) {
        if (leavesForeignContent(name, tag.values)) {
          while (this.open.length > 0 && this.open[this.open.length - 1]!.foreign) this.open.pop();
          this.kept = this.open[this.open.length - 1]?.kept ?? 0;
        } else foreign = true;
      } else foreign = isForeignRoot(name);
      integration = foreign && isIntegrationPoint(name);
    }
    // Markup parsed as HTML closes with "/>" only an element of SVG or MathML.
    const closed = VOID_ELEMENTS.has(name) || (tag.selfClosing && (!this.html || foreign));
    let kept = this.kept | this.rules.keptBy(tag.name, id, classes);
    if (style !== undefined) kept |= keptByStyleAttribute(style);
    if (tag.values[XML_SPACE]?.trim() === "preserve") kept |= KEEPS_SPACES;
    if (!this.countGenerated(tag.name, id, classes, tag.rawValues, kept)) return -1;
    // Nothing after a <plaintext> is markup to HTML, written "<plaintext/>" or not: all of it is kept text. (An
    // XHTML section's reaches its frame as a <pre>, markup.ts.)
    if (this.html && name === "plaintext" && !foreign) {
      this.kept = KEEPS_ALL;
      return this.textRun(tag.end, markup.length, true) ? markup.length : -1;
    }
    this.recreatable += this.formatting;
    if (closed) return tag.end;
    if (!foreign) this.startFormatting(name.toLowerCase());
    this.open.push({ name: tag.name, kept, foreign, integration });
    this.kept = kept;
    if (this.html && !foreign && RAW_TEXT.has(name)) {
      const end = rawTextEnd(markup, tag.end, name);
      if (!this.textRun(tag.end, end, name === "textarea" || name === "title")) return -1;
      return end;
    }
    return tag.end;
  }

  private startFormatting(name: string): void {
    if (!FORMATTING_ELEMENTS.has(name)) return;
    this.active.set(name, (this.active.get(name) ?? 0) + 1);
    this.formatting++;
  }

  private endFormatting(name: string): void {
    const started = this.active.get(name);
    if (!started) return;
    this.active.set(name, started - 1);
    this.formatting--;
  }

  /** Counts the text the sheets generate for an element, as its white space keeps it. */
  private countGenerated(
    name: string,
    id: string | undefined,
    classes: string | undefined,
    rawValues: Partial<Record<string, string>>,
    kept: Kept,
  ): boolean {
    const made = this.generated.madeFor(name, id, classes, rawValues);
    if (made.chars === 0 && made.breaks === 0 && made.elements === 0) return true;
    this.text += made.chars;
    this.elements += made.elements + ((kept & KEEPS_BREAKS) !== 0 ? made.breaks : 0);
    return !this.passed;
  }

  /** Reads the end tag at `from`, closing its element and any left open inside it; returns the index past it. */
  private endTag(from: number): number {
    const markup = this.markup;
    if (this.html) {
      // "</>" is nothing to HTML, and "</" before anything but a letter starts a comment that ends at its ">".
      if (!isLetter(markup.charCodeAt(from + 2))) return endOf(markup, ">", from + 2);
    }
    const end = this.html ? readStartTag(markup, from + 2, []).end : tagEnd(markup, from + 2);
    const name = elementName(markup, from + 2);
    this.endFormatting(name.toLowerCase());
    let depth = this.open.length - 1;
    while (depth >= 0 && this.open[depth]!.name !== name) {
      // An end tag HTML ignores leaves all open.
      if (this.html && !reachesPast(name, this.open[depth]!.name)) return end;
      depth--;
    }
    // An end tag that closes nothing open is left as it is.
    if (depth >= 0) {
      this.open.length = depth;
      this.kept = this.open[depth - 1]?.kept ?? 0;
    }
    return end;
  }
}

/** Just past the ";" of the reference at `at` ("&nbsp;", "&#10;"), or 0 where no reference starts there. */
function referenceEnd(markup: string, at: number): number {
  const limit = Math.min(markup.length, at + 32);
  let end = at + 1;
  while (end < limit && markup.charCodeAt(end) !== SEMICOLON && markup.charCodeAt(end) !== LT) end++;
  return end < limit && markup.charCodeAt(end) === SEMICOLON ? end + 1 : 0;
}

/** The character code a reference's text (between "&" and ";") stands for; 0 for any that is not white space. */
function referencedCode(name: string): number {
  if (name.charCodeAt(0) === 0x23 /* # */) {
    const hex = name.charCodeAt(1) === 0x78 || name.charCodeAt(1) === 0x58;
    const value = Number.parseInt(name.slice(hex ? 2 : 1), hex ? 16 : 10);
    return Number.isFinite(value) && value <= 0x20 ? value : 0;
  }
  return SPACE_REFERENCES[name] ?? 0;
}

/** Just past the first `closing` at or after `from`, or the end of the markup. */
function endOf(markup: string, closing: string, from: number): number {
  const close = markup.indexOf(closing, from);
  return close < 0 ? markup.length : close + closing.length;
}
