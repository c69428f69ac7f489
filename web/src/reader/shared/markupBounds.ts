// How much a section's markup will make once laid out, counted in one pass over the markup before any parser builds
// a document of it. The EPUB page lays a section out whole in a frame of the web view, where each element costs far
// more than its bytes: a chapter of 15 MiB of "<p>a</p>" is two million elements, gigabytes once laid out. So is a
// chapter of one <pre> holding 15 MiB of line breaks: where white space is kept (whiteSpaceRules.ts), every line
// break is a line box of its own and every space a character. A section past these bounds is refused with the
// section message before it is parsed.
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

// Elements that never hold content: their start tags open nothing (in markup parsed as HTML they carry no "/>").
const VOID_ELEMENTS = new Set("area base br col embed hr img input link meta param source track wbr".split(" "));

const STYLE = ["style"];
const STYLE_ID_CLASS = ["style", "id", "class"];

/** The characters a reference stands for, by name, where that is white space (HTML's names; XML has none). */
const SPACE_REFERENCES: Record<string, number> = { NewLine: LF, Tab: 0x09 };

/**
 * Whether the markup stays within `bounds`: its start tags and its kept line breaks counted as elements, its text
 * (outside tags, comments and processing instructions; CDATA counted as text) in UTF-16 code units, each character
 * or reference as one, a run of white space as one where white space collapses and each space as one where it is
 * kept (by the element's name, its style attribute or `rules`, the section's sheets, as an ancestor keeps it).
 * Stops at the first bound passed.
 */
export function markupWithinBounds(
  markup: string,
  bounds: MarkupBounds = DEFAULT_BOUNDS,
  rules: WhiteSpaceRules = NO_RULES,
): boolean {
  return new MarkupCount(markup, bounds, rules).within();
}

/** One element open at the point the pass has reached, with what its white space keeps. */
interface Open {
  name: string;
  kept: Kept;
}

class MarkupCount {
  private elements = 0;
  private text = 0;
  /** Whether the last character counted was collapsible white space. */
  private spaced = false;
  private readonly open: Open[] = [];
  /** What the innermost open element keeps. */
  private kept: Kept = 0;
  /** Whether a <plaintext> has started: markup parsed as HTML never leaves one, all after it is kept text. */
  private plaintext = false;

  constructor(
    private readonly markup: string,
    private readonly bounds: MarkupBounds,
    private readonly rules: WhiteSpaceRules,
  ) {}

  within(): boolean {
    const markup = this.markup;
    const length = markup.length;
    let at = 0;
    while (at < length) {
      const code = markup.charCodeAt(at);
      if (code === LT) {
        this.spaced = false;
        const next = markup.charCodeAt(at + 1);
        if (next === 0x21 /* ! */) {
          if (markup.startsWith("<!--", at)) at = endOf(markup, "-->", at + 4);
          else if (markup.startsWith("<![CDATA[", at)) {
            const close = markup.indexOf("]]>", at + 9);
            const end = close < 0 ? length : close;
            for (let i = at + 9; i < end; i++)
              if (!this.character(markup.charCodeAt(i), markup.charCodeAt(i + 1))) return false;
            at = end + 3;
          } else at = tagEnd(markup, at + 2);
        } else if (next === 0x3f /* ? */) {
          at = endOf(markup, "?>", at + 2);
        } else if (next === SLASH) {
          at = this.endTag(at);
        } else {
          if (++this.elements > this.bounds.elements) return false;
          at = this.startTag(at);
        }
        continue;
      }
      if (code === AMP) {
        // A reference stands for one character: "&nbsp;" is not six, "&#10;" is a line break.
        const limit = Math.min(length, at + 32);
        let end = at + 1;
        while (end < limit && markup.charCodeAt(end) !== SEMICOLON && markup.charCodeAt(end) !== LT) end++;
        if (end < limit && markup.charCodeAt(end) === SEMICOLON) {
          if (!this.character(referencedCode(markup.slice(at + 1, end)), 0)) return false;
          at = end + 1;
          continue;
        }
      }
      if (isSpace(code)) {
        if (this.kept !== 0) {
          if (!this.character(code, markup.charCodeAt(at + 1))) return false;
        } else if (!this.spaced) {
          this.spaced = true;
          if (++this.text > this.bounds.textChars) return false;
        }
      } else {
        this.spaced = false;
        if (++this.text > this.bounds.textChars) return false;
      }
      at++;
    }
    return true;
  }

  /** Counts one character of text (`following` is the one after it, for a CR LF pair); false past a bound. */
  private character(code: number, following: number): boolean {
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

  /** Reads the start tag at `from`, opening its element; returns the index just past it. */
  private startTag(from: number): number {
    const tag = readStartTag(this.markup, from + 1, this.rules.namesAttributes ? STYLE_ID_CLASS : STYLE);
    if (tag.selfClosing || VOID_ELEMENTS.has(tag.name)) return tag.end;
    if (this.plaintext) return tag.end;
    const { style, id, class: classes } = tag.values;
    let kept = this.kept | this.rules.keptBy(tag.name, id, classes);
    if (style !== undefined) kept |= keptByStyleAttribute(style);
    if (tag.name === "plaintext") {
      this.plaintext = true;
      kept = KEEPS_ALL;
    }
    this.open.push({ name: tag.name, kept });
    this.kept = kept;
    return tag.end;
  }

  /** Reads the end tag at `from`, closing its element and any left open inside it; returns the index past it. */
  private endTag(from: number): number {
    const end = tagEnd(this.markup, from + 2);
    if (this.plaintext) return end;
    const name = elementName(this.markup, from + 2);
    let depth = this.open.length - 1;
    while (depth >= 0 && this.open[depth]!.name !== name) depth--;
    // An end tag that closes nothing open is left as it is.
    if (depth >= 0) {
      this.open.length = depth;
      this.kept = this.open[depth - 1]?.kept ?? 0;
    }
    return end;
  }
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
