// Where a section's white space survives layout: a run of spaces in a paragraph is one space on screen, but in a
// <pre>, or wherever a style sets "white-space" to one of its preserving values, every space is a character to lay
// out and every line break a line of its own. A section's bounds count what layout will make, so they need to know
// which elements preserve; this module answers that from the elements' names and style attributes and from the
// rules of the section's style sheets, read in the same pass as the rules that generate text (generatedContent.ts).
//
// The answer errs on the side of preserving, never the other way: a rule is taken to reach every element its
// selector's last compound names by type, class or id (the rest of the selector, pseudo-classes and media
// conditions are not weighed), a value the page cannot read here (a variable, an escape) preserves both, and no
// rule or style attribute is taken to stop preserving what an ancestor preserves.
import parse, { type CssNode } from "css-tree/parser";
import walk from "css-tree/walker";
import { generatedByValue, type GeneratingRule } from "./generatedContent";

/** Bits of what an element's white space keeps: spaces and tabs, line breaks. */
export const KEEPS_SPACES = 1;
export const KEEPS_BREAKS = 2;
export const KEEPS_ALL = KEEPS_SPACES | KEEPS_BREAKS;

/** What an element keeps: a combination of the bits above, 0 when white space collapses. */
export type Kept = number;

// Elements the web view's own style sheet lays out with "white-space: pre" (a textarea keeps what it holds too).
const PRESERVING_ELEMENTS = new Set(["pre", "listing", "xmp", "plaintext", "textarea"]);

const SPACE_VALUES = new Set(["pre", "pre-wrap", "break-spaces", "preserve", "preserve-spaces"]);
const BREAK_VALUES = new Set(["pre", "pre-wrap", "pre-line", "break-spaces", "preserve", "preserve-breaks"]);
const WHITE_SPACE_PROPERTIES = new Set(["white-space", "white-space-collapse"]);

/** Text that may say something about white space; anything else is never parsed. */
const MAY_SET_WHITE_SPACE = /white|\\/i;
/** Text that may say something about white space or generated text; a sheet without it is never parsed. */
const MAY_MATTER = /white|content|\\/i;

/** The text of a CSS identifier with its escapes ("\74 " or "\t") written out. */
function unescaped(text: string): string {
  if (!text.includes("\\")) return text;
  return text.replace(/\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?|\\([^\n\r\f0-9a-fA-F])/g, (_all, hex: string, ch: string) =>
    hex ? String.fromCodePoint(Math.min(Number.parseInt(hex, 16), 0x10ffff) || 0xfffd) : ch,
  );
}

/** What a value of "white-space" or "white-space-collapse" keeps. */
function keptByValue(value: string): Kept {
  const text = value.toLowerCase();
  // A variable or function may stand for any value, an escape for any word.
  if (text.includes("(") || text.includes("\\")) return KEEPS_ALL;
  let kept = 0;
  for (const word of text.split(/[\s,!]+/)) {
    if (SPACE_VALUES.has(word)) kept |= KEEPS_SPACES;
    if (BREAK_VALUES.has(word)) kept |= KEEPS_BREAKS;
  }
  return kept;
}

const rawText = (node: unknown) => String((node as { value?: unknown } | null)?.value ?? "");

/** Calls `visit` with each declaration's property (unescaped, lower case) and raw value, in order. */
function eachDeclaration(declarations: CssNode, visit: (property: string, value: string) => void): void {
  walk(declarations, {
    visit: "Declaration",
    enter(node: CssNode) {
      const property = unescaped(String(node["property"] ?? ""))
        .trim()
        .toLowerCase();
      visit(property, rawText(node["value"]));
    },
  });
}

/** What the white-space declarations among a block's or attribute's declarations keep. */
function keptByDeclarations(declarations: CssNode): Kept {
  let kept = 0;
  eachDeclaration(declarations, (property, value) => {
    if (WHITE_SPACE_PROPERTIES.has(property)) kept |= keptByValue(value);
  });
  return kept;
}

// Books repeat the same style attribute on thousands of elements: each distinct text is read once.
const attributeCache = new Map<string, Kept>();
const ATTRIBUTE_CACHE_LIMIT = 4096;

/** What an element's style attribute keeps. */
export function keptByStyleAttribute(style: string): Kept {
  if (!MAY_SET_WHITE_SPACE.test(style)) return 0;
  const cached = attributeCache.get(style);
  if (cached !== undefined) return cached;
  let kept: Kept;
  try {
    kept = keptByDeclarations(parse(style, { context: "declarationList", parseValue: false, positions: false }));
  } catch {
    kept = KEEPS_ALL;
  }
  if (attributeCache.size >= ATTRIBUTE_CACHE_LIMIT) attributeCache.clear();
  attributeCache.set(style, kept);
  return kept;
}

/** One rule that keeps white space, as it is matched: by its selector's last compound, through one of its names. */
export interface KeepingRule {
  by: "any" | "tag" | "class" | "id";
  name: string;
  kept: Kept;
}

/** The name of a selector part, its escapes written out. */
const partName = (part: CssNode) => unescaped(String(part["name"] ?? ""));

/** How one selector of a rule is matched: through the id, else a class, else the type of its last compound. */
function subjectOf(selector: CssNode): Pick<KeepingRule, "by" | "name"> {
  const parts = (selector["children"] as { toArray(): CssNode[] } | undefined)?.toArray() ?? [];
  let subject: CssNode[] = [];
  for (const part of parts) {
    if (part.type === "Combinator") subject = [];
    else subject.push(part);
  }
  const named = (type: string) => subject.find((part) => part.type === type);
  const id = named("IdSelector");
  if (id) return { by: "id", name: partName(id) };
  const className = named("ClassSelector");
  if (className) return { by: "class", name: partName(className) };
  const tag = named("TypeSelector");
  const tagName = tag ? partName(tag).replace(/^.*\|/, "").toLowerCase() : "*";
  return tagName === "*" ? { by: "any", name: "" } : { by: "tag", name: tagName };
}

/** What a style sheet says to the section count: the rules that keep white space, and those that generate text. */
export interface SheetRules {
  keeping: KeepingRule[];
  generating: GeneratingRule[];
}

/** The "content" values among a block's declarations. */
function contentValues(declarations: CssNode): string[] {
  const values: string[] = [];
  eachDeclaration(declarations, (property, value) => {
    if (property === "content") values.push(value);
  });
  return values;
}

/**
 * The rules of a style sheet that keep white space or generate text, wherever they stand (inside media or other
 * conditions too). A sheet the parser cannot read keeps white space everywhere.
 */
export function sheetRulesOf(css: string): SheetRules {
  const out: SheetRules = { keeping: [], generating: [] };
  if (!MAY_MATTER.test(css)) return out;
  let ast: CssNode;
  try {
    ast = parse(css, { parseValue: false, positions: false });
  } catch {
    out.keeping.push({ by: "any", name: "", kept: KEEPS_ALL });
    return out;
  }
  walk(ast, {
    visit: "Rule",
    enter(node: CssNode) {
      const block = node["block"] as CssNode;
      const kept = keptByDeclarations(block);
      const made = contentValues(block).map(generatedByValue);
      if (kept === 0 && made.length === 0) return;
      const prelude = node["prelude"] as CssNode | undefined;
      const selectors =
        prelude?.type === "SelectorList" ? (prelude["children"] as { toArray(): CssNode[] }).toArray() : [];
      // A selector the parser could not read reaches every element.
      const subjects = selectors.length === 0 ? [{ by: "any" as const, name: "" }] : selectors.map(subjectOf);
      for (const subject of subjects) {
        if (kept !== 0) out.keeping.push({ ...subject, kept });
        for (const generated of made) out.generating.push({ ...subject, ...generated });
      }
    },
  });
  return out;
}

/** The rules of a style sheet that keep white space (see `sheetRulesOf`). */
export function keepingRulesOf(css: string): KeepingRule[] {
  return MAY_SET_WHITE_SPACE.test(css) ? sheetRulesOf(css).keeping : [];
}

/** The keeping rules of a section's sheets, looked up by an element's names. */
export class WhiteSpaceRules {
  private any: Kept = 0;
  private readonly byName = {
    tag: new Map<string, Kept>(),
    class: new Map<string, Kept>(),
    id: new Map<string, Kept>(),
  };

  constructor(rules: Iterable<KeepingRule> = []) {
    for (const rule of rules) {
      if (rule.by === "any") this.any |= rule.kept;
      else this.byName[rule.by].set(rule.name, (this.byName[rule.by].get(rule.name) ?? 0) | rule.kept);
    }
  }

  /** Whether any rule names classes or ids, so that elements' class and id attributes need reading. */
  get namesAttributes(): boolean {
    return this.byName.class.size > 0 || this.byName.id.size > 0;
  }

  /**
   * What an element of this name (lower-case, without prefix), id and classes keeps by the web view's own sheet
   * and these rules.
   */
  keptBy(name: string, id: string | undefined, classes: string | undefined): Kept {
    let kept = this.any | (PRESERVING_ELEMENTS.has(name) ? KEEPS_ALL : 0) | (this.byName.tag.get(name) ?? 0);
    if (id !== undefined) kept |= this.byName.id.get(id.trim()) ?? 0;
    if (classes !== undefined && this.byName.class.size > 0) {
      for (const className of classes.split(/[ \t\n\r\f]+/))
        if (className) kept |= this.byName.class.get(className) ?? 0;
    }
    return kept;
  }
}
