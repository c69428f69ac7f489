// Text a section's style sheets generate: a "content" declaration puts its strings, and the values of the
// attributes its attr() names, into the layout of every element its rule reaches, as text the section's markup
// never holds. A sheet of 1.5 MB of "p::before { content: "\A…"; white-space: pre }" over 200 paragraphs makes
// hundreds of millions of kept line breaks from a few kilobytes of markup; so the section count (markupBounds.ts)
// adds what each element's rules generate, matched as the white-space rules are (whiteSpaceRules.ts) and summed
// over every rule that may reach it, never weighing which of them wins.

/** What one "content" value generates: characters, the line breaks among them, and pictures (each a block). */
export interface Generated {
  chars: number;
  breaks: number;
  elements: number;
}

/** A rule with a "content" declaration, as it is matched (by its selector's last compound) and what it makes. */
export interface GeneratingRule extends Generated {
  by: "any" | "tag" | "class" | "id";
  name: string;
  /** Lower-case names of the attributes whose values it puts in. */
  attributes: string[];
}

// A counter's digits or a quote mark: a few characters, counted as this many.
const FEW_CHARS = 16;

const STRING = /"((?:[^"\\\n]|\\[\s\S])*)"?|'((?:[^'\\\n]|\\[\s\S])*)'?/g;
const ATTR = /\battr\(\s*([^\s),]+)/gi;
const FEW = /\b(?:counters?|open-quote|close-quote)\b/gi;
const PICTURE = /\b(?:url|image|image-set|-webkit-image-set|[a-z-]*gradient|cross-fade|element)\(/gi;

/** A CSS string's text with its escapes written out ("\A " is a line break; an escaped line end is nothing). */
function stringText(raw: string): string {
  if (!raw.includes("\\")) return raw;
  return raw.replace(
    /\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?|\\(\r\n|[\n\r\f])|\\([\s\S])/g,
    (_all, hex: string | undefined, _end: string | undefined, ch: string | undefined) =>
      hex ? String.fromCodePoint(Math.min(Number.parseInt(hex, 16), 0x10ffff) || 0xfffd) : (ch ?? ""),
  );
}

const breaksIn = (text: string) => {
  let breaks = 0;
  for (let at = 0; at < text.length; at++) {
    const code = text.charCodeAt(at);
    if (code === 0x0a || code === 0x0c || (code === 0x0d && text.charCodeAt(at + 1) !== 0x0a)) breaks++;
  }
  return breaks;
};

/** What a "content" value generates, and the attributes it puts in. */
export function generatedByValue(value: string): Generated & { attributes: string[] } {
  let chars = 0;
  let breaks = 0;
  // Strings first, blanked out, so that a function name inside one is not read as a function.
  const bare = value.replace(STRING, (_all, double: string | undefined, single: string | undefined) => {
    const text = stringText(double ?? single ?? "");
    chars += text.length;
    breaks += breaksIn(text);
    return " ";
  });
  const attributes = [...bare.matchAll(ATTR)].map((match) => match[1]!.replace(/^.*\|/, "").toLowerCase());
  chars += [...bare.matchAll(FEW)].length * FEW_CHARS;
  const elements = [...bare.matchAll(PICTURE)].length;
  return { chars, breaks, elements, attributes };
}

/** The characters and line breaks of an attribute value as written, each reference one character. */
function writtenText(raw: string): { chars: number; breaks: number } {
  let chars = 0;
  let breaks = 0;
  for (let at = 0; at < raw.length; at++) {
    chars++;
    const code = raw.charCodeAt(at);
    if (code === 0x0a || code === 0x0c || (code === 0x0d && raw.charCodeAt(at + 1) !== 0x0a)) breaks++;
    if (code !== 0x26 /* & */) continue;
    const end = raw.indexOf(";", at);
    if (end < 0 || end - at > 32) continue;
    if (/^&(?:#0*(?:10|12|13)|#x0*[aAcCdD]|NewLine);$/.test(raw.slice(at, end + 1))) breaks++;
    at = end;
  }
  return { chars, breaks };
}

interface Made extends Generated {
  attributes: Set<string>;
}

const NOTHING: Generated = { chars: 0, breaks: 0, elements: 0 };

/** The generating rules of a section's sheets, looked up by an element's names. */
export class GeneratedContent {
  private any: Made | undefined;
  private readonly byName = {
    tag: new Map<string, Made>(),
    class: new Map<string, Made>(),
    id: new Map<string, Made>(),
  };
  /** Lower-case names of every attribute a rule puts in. */
  readonly attributes: string[];

  constructor(rules: Iterable<GeneratingRule> = []) {
    const names = new Set<string>();
    for (const rule of rules) {
      let made = rule.by === "any" ? this.any : this.byName[rule.by].get(rule.name);
      if (!made) {
        made = { chars: 0, breaks: 0, elements: 0, attributes: new Set() };
        if (rule.by === "any") this.any = made;
        else this.byName[rule.by].set(rule.name, made);
      }
      made.chars += rule.chars;
      made.breaks += rule.breaks;
      made.elements += rule.elements;
      for (const name of rule.attributes) {
        made.attributes.add(name);
        names.add(name);
      }
    }
    this.attributes = [...names];
  }

  /** Whether any rule names classes or ids, so that elements' class and id attributes need reading. */
  get namesAttributes(): boolean {
    return this.byName.class.size > 0 || this.byName.id.size > 0;
  }

  /**
   * What the rules generate for an element of this name (lower-case, without prefix), id and classes, whose
   * attributes asked for (`attributes`) have `rawValues` as written in the markup (references and all: a value of
   * megabytes is measured, never written out).
   */
  madeFor(
    name: string,
    id: string | undefined,
    classes: string | undefined,
    rawValues: Partial<Record<string, string>>,
  ): Generated {
    const found: Made[] = [];
    if (this.any) found.push(this.any);
    const byTag = this.byName.tag.get(name);
    if (byTag) found.push(byTag);
    const byId = id === undefined ? undefined : this.byName.id.get(id.trim());
    if (byId) found.push(byId);
    if (classes !== undefined && this.byName.class.size > 0) {
      for (const className of classes.split(/[ \t\n\r\f]+/)) {
        const byClass = className ? this.byName.class.get(className) : undefined;
        if (byClass) found.push(byClass);
      }
    }
    if (found.length === 0) return NOTHING;
    const out: Generated = { chars: 0, breaks: 0, elements: 0 };
    for (const made of found) {
      out.chars += made.chars;
      out.breaks += made.breaks;
      out.elements += made.elements;
      for (const attribute of made.attributes) {
        const value = rawValues[attribute];
        if (value === undefined) continue;
        const measured = writtenText(value);
        out.chars += measured.chars;
        out.breaks += measured.breaks;
      }
    }
    return out;
  }
}

export const NO_GENERATED_CONTENT = new GeneratedContent();
