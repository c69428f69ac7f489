// CSS declaration utilities on css-tree, and the reading of style attributes into text and image styles.
// Books carry malformed CSS often: every function here gives what it could read and never fails.
import parse, { type CssNode } from "css-tree/parser";
import walk from "css-tree/walker";
import generate from "css-tree/generator";
import type { BlockImageStyle, TextAlign, TextStyle } from "./model";

export type Declaration = [property: string, value: string];

export interface SimpleRule {
  declarations: string;
  matches(tagName: string | undefined, classNames: ReadonlySet<string>): boolean;
}

// Books repeat the same style attribute on thousands of elements; parsing each distinct text once is enough.
const declarationCache = new Map<string, Declaration[]>();
const DECLARATION_CACHE_LIMIT = 4096;

export function parseDeclarations(text: string | null | undefined): Declaration[] {
  if (!text || !text.trim()) return [];
  const cached = declarationCache.get(text);
  if (cached) return cached;
  const out: Declaration[] = [];
  try {
    const ast = parse(text, { context: "declarationList", parseValue: false, positions: false });
    walk(ast, {
      visit: "Declaration",
      enter(node: CssNode) {
        const property = String(node["property"] ?? "")
          .toLowerCase()
          .trim();
        const value = generate(node["value"] as CssNode).trim();
        if (property && value) out.push([property, value]);
      },
    });
  } catch {
    return [];
  }
  if (declarationCache.size >= DECLARATION_CACHE_LIMIT) declarationCache.clear();
  declarationCache.set(text, out);
  return out;
}

export function declarationText(declarations: readonly Declaration[]): string {
  return declarations.map(([p, v]) => `${p}: ${v}`).join("; ");
}

export function mergeDeclarations(first: string, second: string): string {
  const merged = new Map<string, string>();
  for (const [p, v] of parseDeclarations(first)) merged.set(p, v);
  for (const [p, v] of parseDeclarations(second)) merged.set(p, v);
  return declarationText([...merged]);
}

function simpleSelector(selector: CssNode): { tag?: string; classes: string[] } | undefined {
  let tag: string | undefined;
  const classes: string[] = [];
  const parts = (selector["children"] as { toArray(): CssNode[] }).toArray();
  for (const [i, part] of parts.entries()) {
    if (part.type === "TypeSelector" && i === 0) tag = String(part["name"]).toLowerCase();
    else if (part.type === "ClassSelector") classes.push(String(part["name"]));
    else if (part.type === "PseudoClassSelector" || part.type === "PseudoElementSelector") continue;
    else return undefined;
  }
  return classes.length > 0 ? { tag, classes } : undefined;
}

export function parseSimpleRules(text: string): SimpleRule[] {
  const rules: SimpleRule[] = [];
  try {
    const ast = parse(text, { positions: false, parseValue: false });
    walk(ast, {
      visit: "Rule",
      enter(node: CssNode) {
        const prelude = node["prelude"] as CssNode | undefined;
        if (prelude?.type !== "SelectorList") return;
        const body = generate(node["block"] as CssNode)
          .replace(/^\{/, "")
          .replace(/\}$/, "");
        const declarations = declarationText(parseDeclarations(body));
        if (!declarations) return;
        for (const selector of (prelude["children"] as { toArray(): CssNode[] }).toArray()) {
          const simple = simpleSelector(selector);
          if (!simple) continue;
          rules.push({
            declarations,
            matches: (tagName, classNames) =>
              (simple.tag === undefined || simple.tag === tagName?.toLowerCase()) &&
              simple.classes.every((c) => classNames.has(c)),
          });
        }
      },
    });
  } catch {
    // Keep what was read before the failure.
  }
  return rules;
}

export function collectStyleImports(text: string): string[] {
  const urls: string[] = [];
  try {
    const ast = parse(text, { positions: false, parseValue: false });
    walk(ast, {
      visit: "Atrule",
      enter(node: CssNode) {
        if (String(node["name"]).toLowerCase() !== "import") return;
        const prelude = node["prelude"] as CssNode | undefined;
        if (!prelude || prelude.type !== "AtrulePrelude") return;
        walk(prelude, (inner: CssNode) => {
          if ((inner.type === "Url" || inner.type === "String") && typeof inner["value"] === "string") {
            urls.push(inner["value"] as string);
          }
        });
      },
    });
  } catch {
    // Keep what was read before the failure.
  }
  return urls;
}

// ---- Style attributes --------------------------------------------------------------------------------------

const EM_PIXELS = 16;

/** A number with an optional "px", "em" or "rem" unit, in pixels; anything else gives nothing. */
export function parseCssLength(value: string | undefined): number | undefined {
  if (value === undefined) return undefined;
  const match = /^([+-]?(?:\d+\.?\d*|\.\d+))(px|em|rem)?$/i.exec(value.trim());
  if (!match) return undefined;
  const number = Number.parseFloat(match[1]!);
  const unit = match[2]?.toLowerCase();
  return unit === "em" || unit === "rem" ? number * EM_PIXELS : number;
}

export function parseTextAlign(value: string | undefined): TextAlign | undefined {
  switch (value?.trim().toLowerCase()) {
    case "center":
      return "center";
    case "right":
    case "end":
      return "end";
    case "left":
    case "start":
      return "start";
    case "justify":
      return "justify";
    default:
      return undefined;
  }
}

function lineHeightOf(value: string): number | undefined {
  const v = value.trim().toLowerCase();
  if (v === "normal") return undefined;
  if (/^(?:\d+\.?\d*|\.\d+)$/.test(v)) return Number.parseFloat(v);
  const length = parseCssLength(v);
  return length === undefined ? undefined : length / EM_PIXELS;
}

const TEXT_PROPERTIES: Record<string, keyof TextStyle> = {
  "font-family": "fontFamily",
  "font-weight": "fontWeight",
  "font-style": "fontStyle",
  "font-variant": "fontVariant",
  color: "color",
  "text-decoration": "textDecoration",
  "vertical-align": "verticalAlign",
};

export function textStyleFromAttribute(styleAttribute: string | undefined): TextStyle {
  const style: TextStyle = {};
  for (const [property, value] of parseDeclarations(styleAttribute)) {
    const textKey = TEXT_PROPERTIES[property];
    if (textKey) {
      (style as Record<string, unknown>)[textKey] = value;
      continue;
    }
    let number: number | undefined;
    switch (property) {
      case "font-size":
        if ((number = parseCssLength(value)) !== undefined) style.fontSize = number;
        break;
      case "letter-spacing":
        if ((number = parseCssLength(value)) !== undefined) style.letterSpacing = number;
        break;
      case "line-height":
        if ((number = lineHeightOf(value)) !== undefined) style.lineHeight = number;
        break;
      case "text-align": {
        const align = parseTextAlign(value);
        if (align) style.textAlign = align;
        break;
      }
    }
  }
  return style;
}

const OBJECT_FITS = new Set(["contain", "cover", "fill", "none", "scale-down"]);

export function imageStyleFromAttribute(styleAttribute: string | undefined): BlockImageStyle {
  const style: BlockImageStyle = {};
  const sizeKeys: Record<string, keyof BlockImageStyle> = {
    width: "width",
    height: "height",
    "max-width": "maxWidth",
    "max-height": "maxHeight",
  };
  for (const [property, value] of parseDeclarations(styleAttribute)) {
    const sizeKey = sizeKeys[property];
    if (sizeKey) {
      const length = parseCssLength(value);
      if (length !== undefined) (style as Record<string, unknown>)[sizeKey] = length;
    } else if (property === "object-fit" && OBJECT_FITS.has(value.toLowerCase())) {
      style.objectFit = value.toLowerCase() as BlockImageStyle["objectFit"];
    } else if (property === "text-align") {
      const align = parseTextAlign(value);
      if (align && align !== "justify") style.align = align;
    } else if (property === "margin-left" && value.toLowerCase() === "auto") {
      style.align = "center";
    }
  }
  return style;
}
