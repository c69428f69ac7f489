// What a reader navigates by: the outline, named destinations (the Names tree's Dests and the catalog's Dests),
// page labels from the PageLabels number tree, and link annotations. Trees and chains are walked with a depth cap
// and each node once, so a file whose entries point back at themselves ends instead of looping.
import {
  MAX_OUTLINE_DEPTH,
  MAX_TREE_DEPTH,
  dictOf,
  entry,
  isDict,
  isName,
  isNumber,
  isPdfString,
  isRef,
  latin1,
  nameOf,
  numberArray,
  objectKey,
  type PdfDict,
  type PdfResolver,
  type PdfValue,
} from "./pdf-objects";
import { decodeTextString } from "./pdf-text-strings";

export type PdfDestination =
  | { type: "named"; name: string }
  | { type: "explicit"; pageIndex: number | null; view: string; args: (number | null)[] };

export interface PdfOutlineItem {
  title: string;
  url?: string;
  destination?: PdfDestination;
  count: number;
  open: boolean;
  items: PdfOutlineItem[];
}

export interface PdfLinkAnnotation {
  type: "link";
  /** [x0, y0, x1, y1] in the page's user space, x0 ≤ x1 and y0 ≤ y1. */
  rect: [number, number, number, number];
  contents?: string;
  url?: string;
  destination?: PdfDestination;
}

export interface PdfPageAnnotations {
  pageIndex: number;
  width: number;
  height: number;
  annotations: PdfLinkAnnotation[];
}

export type PageLabelStyle = "D" | "R" | "r" | "A" | "a";

export interface PageLabelRule {
  index: number;
  style?: PageLabelStyle;
  prefix: string;
  start: number;
}

export interface NavigationContext {
  pdf: PdfResolver;
  /** The page index of a page object reference, when it is one of the document's pages. */
  pageIndexOf(ref: PdfValue): number | undefined;
}

const textOf = (v: PdfValue) => (isPdfString(v) ? decodeTextString(v.bytes) : undefined);

/** A destination from an array, a name or string (named), or a dictionary holding D. */
export function readDestination(ctx: NavigationContext, value: PdfValue, depth = 0): PdfDestination | undefined {
  const v = ctx.pdf.resolve(value);
  if (isName(v)) return { type: "named", name: v.value };
  if (isPdfString(v)) return { type: "named", name: latin1(v.bytes) };
  if (isDict(v) && depth < 2) return readDestination(ctx, v.entries.get("D") ?? null, depth + 1);
  if (!Array.isArray(v) || v.length === 0) return undefined;
  const target = v[0]!;
  let pageIndex: number | null = null;
  if (isRef(target) || isDict(target)) pageIndex = ctx.pageIndexOf(target) ?? null;
  else if (isNumber(target)) pageIndex = Math.max(0, Math.trunc(target) - 1);
  const args = v.slice(2).map((a) => {
    const n = ctx.pdf.resolve(a);
    return isNumber(n) ? n : null;
  });
  return { type: "explicit", pageIndex, view: nameOf(ctx.pdf.resolve(v[1] ?? null)) ?? "XYZ", args };
}

/** The URL of a URI action, and the destination of a GoTo action. */
function readAction(ctx: NavigationContext, value: PdfValue): { url?: string; destination?: PdfDestination } {
  const action = dictOf(ctx.pdf.resolve(value));
  if (!action) return {};
  const kind = nameOf(entry(ctx.pdf, action, "S"));
  if (kind === "URI") {
    const uri = entry(ctx.pdf, action, "URI");
    return isPdfString(uri) ? { url: decodeTextString(uri.bytes) } : {};
  }
  if (kind === "GoTo") {
    const destination = readDestination(ctx, entry(ctx.pdf, action, "D"));
    return destination ? { destination } : {};
  }
  return {};
}

function linkTargets(ctx: NavigationContext, dict: PdfDict) {
  const out: { url?: string; destination?: PdfDestination } = readAction(ctx, dict.entries.get("A") ?? null);
  const dest = dict.entries.get("Dest");
  if (dest !== undefined && !out.destination) {
    const destination = readDestination(ctx, dest);
    if (destination) out.destination = destination;
  }
  return out;
}

export function readOutline(ctx: NavigationContext, catalog: PdfDict): PdfOutlineItem[] {
  const outlines = dictOf(entry(ctx.pdf, catalog, "Outlines"));
  if (!outlines) return [];
  const seen = new Set<unknown>();
  const walk = (first: PdfValue | undefined, depth: number): PdfOutlineItem[] => {
    const items: PdfOutlineItem[] = [];
    let node = first;
    while (node !== undefined && node !== null) {
      const identity = isRef(node) ? objectKey(node.objectNumber, node.generation) : node;
      if (seen.has(identity)) break;
      seen.add(identity);
      const dict = dictOf(ctx.pdf.resolve(node));
      if (!dict) break;
      const count = entry(ctx.pdf, dict, "Count");
      const item: PdfOutlineItem = {
        title: textOf(entry(ctx.pdf, dict, "Title")) ?? "",
        ...linkTargets(ctx, dict),
        count: isNumber(count) ? count : 0,
        open: (isNumber(count) ? count : 0) >= 0,
        items: depth + 1 < MAX_OUTLINE_DEPTH ? walk(dict.entries.get("First"), depth + 1) : [],
      };
      items.push(item);
      node = dict.entries.get("Next");
    }
    return items;
  };
  return walk(outlines.entries.get("First"), 0);
}

/** Entries of a name tree (Names pairs and Kids), or of a number tree (Nums pairs and Kids). */
function treeEntries(ctx: NavigationContext, root: PdfValue, pairsKey: "Names" | "Nums"): [PdfValue, PdfValue][] {
  const out: [PdfValue, PdfValue][] = [];
  const seen = new Set<unknown>();
  const walk = (node: PdfValue, depth: number) => {
    if (depth > MAX_TREE_DEPTH) return;
    const identity = isRef(node) ? objectKey(node.objectNumber, node.generation) : node;
    if (seen.has(identity)) return;
    seen.add(identity);
    const dict = dictOf(ctx.pdf.resolve(node));
    if (!dict) return;
    const pairs = entry(ctx.pdf, dict, pairsKey);
    if (Array.isArray(pairs)) {
      for (let i = 0; i + 1 < pairs.length; i += 2) out.push([ctx.pdf.resolve(pairs[i]), pairs[i + 1]!]);
    }
    const kids = entry(ctx.pdf, dict, "Kids");
    if (Array.isArray(kids)) for (const kid of kids) walk(kid, depth + 1);
  };
  walk(root, 0);
  return out;
}

export function readNamedDestinations(ctx: NavigationContext, catalog: PdfDict): Map<string, PdfDestination> {
  const out = new Map<string, PdfDestination>();
  const names = dictOf(entry(ctx.pdf, catalog, "Names"));
  const tree = names?.entries.get("Dests");
  if (tree !== undefined) {
    for (const [key, value] of treeEntries(ctx, tree, "Names")) {
      if (!isPdfString(key)) continue;
      const destination = readDestination(ctx, value);
      if (destination?.type === "explicit") out.set(latin1(key.bytes), destination);
    }
  }
  const dests = dictOf(entry(ctx.pdf, catalog, "Dests"));
  if (dests) {
    for (const [key, value] of dests.entries) {
      if (out.has(key)) continue;
      const destination = readDestination(ctx, value);
      if (destination?.type === "explicit") out.set(key, destination);
    }
  }
  return out;
}

export function readPageLabelRules(ctx: NavigationContext, catalog: PdfDict): PageLabelRule[] {
  const root = catalog.entries.get("PageLabels");
  if (root === undefined) return [];
  const rules: PageLabelRule[] = [];
  for (const [key, value] of treeEntries(ctx, root, "Nums")) {
    if (!isNumber(key) || !Number.isInteger(key) || key < 0) continue;
    const dict = dictOf(ctx.pdf.resolve(value));
    if (!dict) continue;
    const style = nameOf(entry(ctx.pdf, dict, "S"));
    const start = entry(ctx.pdf, dict, "St");
    const rule: PageLabelRule = {
      index: key,
      prefix: textOf(entry(ctx.pdf, dict, "P")) ?? "",
      start: isNumber(start) && Number.isInteger(start) && start > 0 ? start : 1,
    };
    if (style === "D" || style === "R" || style === "r" || style === "A" || style === "a") rule.style = style;
    rules.push(rule);
  }
  rules.sort((a, b) => a.index - b.index);
  if (rules[0]?.index !== 0) rules.unshift({ index: 0, prefix: "", start: 1, style: "D" });
  return rules;
}

const ROMAN: [number, string][] = [
  [1000, "M"], [900, "CM"], [500, "D"], [400, "CD"], [100, "C"], [90, "XC"],
  [50, "L"], [40, "XL"], [10, "X"], [9, "IX"], [5, "V"], [4, "IV"], [1, "I"],
]; // prettier-ignore

export function romanNumeral(n: number): string {
  if (n < 1 || n > 3999) return String(n);
  let out = "";
  for (const [value, letters] of ROMAN) {
    while (n >= value) {
      out += letters;
      n -= value;
    }
  }
  return out;
}

/** a … z, then aa, ab, … (each position a digit from a to z). */
export function letterNumeral(n: number): string {
  if (n < 1) return String(n);
  let out = "";
  while (n > 0) {
    n--;
    out = String.fromCharCode(65 + (n % 26)) + out;
    n = Math.floor(n / 26);
  }
  return out;
}

export function formatPageLabel(rule: PageLabelRule, number: number): string {
  switch (rule.style) {
    case "D":
      return rule.prefix + String(number);
    case "R":
      return rule.prefix + romanNumeral(number);
    case "r":
      return rule.prefix + romanNumeral(number).toLowerCase();
    case "A":
      return rule.prefix + letterNumeral(number);
    case "a":
      return rule.prefix + letterNumeral(number).toLowerCase();
    default:
      return rule.prefix;
  }
}

export function pageLabels(rules: PageLabelRule[], pageCount: number): string[] {
  if (rules.length === 0) return Array.from({ length: pageCount }, (_, i) => String(i + 1));
  const labels: string[] = [];
  let r = 0;
  for (let i = 0; i < pageCount; i++) {
    while (r + 1 < rules.length && rules[r + 1]!.index <= i) r++;
    const rule = rules[r]!;
    labels.push(formatPageLabel(rule, rule.start + i - rule.index));
  }
  return labels;
}

export function readLinkAnnotations(ctx: NavigationContext, page: PdfDict): PdfLinkAnnotation[] {
  const annots = entry(ctx.pdf, page, "Annots");
  if (!Array.isArray(annots)) return [];
  const out: PdfLinkAnnotation[] = [];
  for (const value of annots) {
    const dict = dictOf(ctx.pdf.resolve(value));
    if (!dict || nameOf(entry(ctx.pdf, dict, "Subtype")) !== "Link") continue;
    const r = numberArray(entry(ctx.pdf, dict, "Rect"), 4);
    if (!r) continue;
    const link: PdfLinkAnnotation = {
      type: "link",
      rect: [Math.min(r[0]!, r[2]!), Math.min(r[1]!, r[3]!), Math.max(r[0]!, r[2]!), Math.max(r[1]!, r[3]!)],
      ...linkTargets(ctx, dict),
    };
    const contents = textOf(entry(ctx.pdf, dict, "Contents"));
    if (contents !== undefined) link.contents = contents;
    out.push(link);
  }
  return out;
}
