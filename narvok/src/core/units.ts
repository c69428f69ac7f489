// Content units: one flat, numbered view of a book whatever its format (sections of a reflowable book, pages of
// a fixed one), href resolution to section indexes, and the plain text of a unit for search and navigation.
// The units list is cached weakly per book and rebuilt when the book's sections or toc list is replaced; a text
// block's folded text weakly per block, made anew when the block's source text changes.
import { extractBlocks } from "./blocks";
import { isFoldedSpace } from "./white-space";
import type { Block, Book, Section, TextSegment, TOCItem } from "./model";

export interface ContentUnit {
  index: number;
  id: string | number;
  kind: "section" | "page";
  title?: string;
  href?: string;
  sectionIndex?: number;
  pageIndex?: number;
  size?: number;
  linear?: string;
  format?: string;
}

export interface SectionLookup {
  byId: Map<string | number, number>;
  byPath: Map<string, number>;
}

export interface UnitBlock {
  id: string;
  type: string;
  text: string;
  sourceBlock: Block;
  /**
   * True when `text` is printable ASCII alone (U+0020 to U+007E), which lower-cases one unit for one unit in
   * every locale: search folds its case with one call instead of looking at every character first.
   */
  plainAscii: boolean;
}

export interface UnitContent {
  unit: ContentUnit;
  text: string;
  charCount: number;
  blocks?: UnitBlock[];
}

export function flattenTOC(items: readonly TOCItem[] | null | undefined): TOCItem[] {
  const out: TOCItem[] = [];
  const visit = (list: readonly TOCItem[]) => {
    for (const item of list) {
      out.push(item);
      if (item.subitems) visit(item.subitems);
    }
  };
  if (items) visit(items);
  return out;
}

export function stripHrefFragment(href: string): string {
  const trimmed = href.trim();
  const hash = trimmed.indexOf("#");
  return hash < 0 ? trimmed : trimmed.slice(0, hash);
}

export function normalizeHrefPath(href: string): string {
  const parts: string[] = [];
  const path = stripHrefFragment(href).replace(/\\/g, "/").replace(/^\/+/, "");
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return parts.join("/");
}

export function createSectionLookup(book: Book): SectionLookup {
  const byId = new Map<string | number, number>();
  const byPath = new Map<string, number>();
  book.sections.forEach((section, index) => {
    byId.set(section.id, index);
    const path = normalizeHrefPath(String(section.id));
    if (path) byPath.set(path, index);
  });
  return { byId, byPath };
}

function findByPath(lookup: SectionLookup, path: string): number {
  if (!path) return -1;
  const exact = lookup.byPath.get(path);
  if (exact !== undefined) return exact;
  const suffix = `/${path}`;
  // Map iteration is insertion order; sorting by index keeps "first in section order" when a later section
  // replaced an earlier entry with the same path.
  let best = -1;
  for (const [candidate, index] of lookup.byPath) {
    if (candidate.endsWith(suffix) && (best < 0 || index < best)) best = index;
  }
  return best;
}

export function resolveSectionIndex(book: Book, href: string, lookup = createSectionLookup(book)): number {
  const resolved = book.resolveHref?.(href);
  if (resolved && typeof resolved.index === "number" && resolved.index >= 0) return resolved.index;

  const split = book.splitTOCHref?.(href);
  if (Array.isArray(split) && split[0] !== undefined && split[0] !== null) {
    const key = split[0];
    const byId = lookup.byId.get(key);
    if (byId !== undefined && byId >= 0) return byId;
    const hit = findByPath(lookup, normalizeHrefPath(String(key)));
    if (hit >= 0) return hit;
  }

  return findByPath(lookup, normalizeHrefPath(href));
}

interface UnitsEntry {
  sections: Section[];
  toc: TOCItem[] | undefined;
  units: ContentUnit[];
  lookup: SectionLookup;
}

const unitsCache = new WeakMap<Book, UnitsEntry>();

function pageIndexOf(book: Book, item: TOCItem, pageCount: number): number {
  const resolved = book.resolveHref?.(item.href);
  if (resolved && typeof resolved.index === "number" && resolved.index >= 0 && resolved.index < pageCount) {
    return resolved.index;
  }
  const key = book.splitTOCHref?.(item.href)?.[0];
  if (typeof key === "number" && key >= 0 && key < pageCount) return key;
  return (book.pageList ?? []).findIndex((entry) => entry.href === item.href);
}

function buildSectionUnits(book: Book, lookup: SectionLookup): ContentUnit[] {
  const firstEntry = new Map<number, TOCItem>();
  for (const item of flattenTOC(book.toc)) {
    const index = resolveSectionIndex(book, item.href, lookup);
    if (index >= 0 && !firstEntry.has(index)) firstEntry.set(index, item);
  }
  return book.sections.map((section, index) => {
    const entry = firstEntry.get(index);
    const unit: ContentUnit = { index, id: section.id, kind: "section", sectionIndex: index };
    if (entry) {
      unit.title = entry.label;
      unit.href = entry.href;
    }
    if (section.size !== undefined) unit.size = section.size;
    if (section.linear !== undefined) unit.linear = section.linear;
    if (section.format !== undefined) unit.format = section.format;
    return unit;
  });
}

function buildPageUnits(book: Book): ContentUnit[] {
  const fixed = book.fixedDocument!;
  const pageCount = Math.max(0, Math.floor(fixed.pageCount || 0));
  const tocLabel = new Map<number, string>();
  for (const item of flattenTOC(book.toc)) {
    const page = pageIndexOf(book, item, pageCount);
    if (page >= 0 && page < pageCount && !tocLabel.has(page)) tocLabel.set(page, item.label);
  }
  const units: ContentUnit[] = [];
  for (let page = 0; page < pageCount; page++) {
    const listed = book.pageList?.[page];
    const id = listed?.href ?? `${fixed.format}:page:${page}`;
    units.push({
      index: page,
      id,
      kind: "page",
      title: tocLabel.get(page) ?? listed?.label ?? `Page ${page + 1}`,
      href: id,
      pageIndex: page,
      format: fixed.format,
    });
  }
  return units;
}

function unitsEntry(book: Book): UnitsEntry {
  const cached = unitsCache.get(book);
  if (cached && cached.sections === book.sections && cached.toc === book.toc) return cached;
  const lookup = createSectionLookup(book);
  let units: ContentUnit[] = [];
  if (book.sections.length > 0) units = buildSectionUnits(book, lookup);
  else if (book.fixedDocument) units = buildPageUnits(book);
  const entry = { sections: book.sections, toc: book.toc, units, lookup };
  unitsCache.set(book, entry);
  return entry;
}

export function getContentUnits(book: Book): ContentUnit[] {
  return unitsEntry(book).units;
}

export function getContentUnitCount(book: Book): number {
  if (book.sections.length > 0) return book.sections.length;
  return Math.max(0, Math.floor(book.fixedDocument?.pageCount ?? 0));
}

export function getContentUnit(book: Book, index: number): ContentUnit | undefined {
  const units = getContentUnits(book);
  if (units.length === 0) return undefined;
  const at = Math.min(Math.max(Math.floor(index), 0), units.length - 1);
  return units[Number.isNaN(at) ? 0 : at];
}

// ---- Text --------------------------------------------------------------------------------------------------

// Search folds the white space of every block of a book, so the common cases are kept cheap. Once the ends are
// trimmed, only white space other than a lone U+0020 needs folding; when there is some, only those runs are
// replaced, not the lone spaces between words. `\s` holds the no-break and ideographic spaces and U+FEFF, and
// every white space is in the BMP, so the patterns need no Unicode mode.
const FOLDABLE_SPACE = / \s|[^\S ]/;
const FOLDABLE_RUN = /[^\S ]\s*| \s+/g;
/** Anything but printable ASCII with lone spaces: text without it is folded by the trim alone. */
const NOT_PLAIN_ASCII = / {2}|[^ -~]/;

/** Folds trimmed text: its inner runs of white space become one space each. */
function foldTrimmed(trimmed: string): string {
  return FOLDABLE_SPACE.test(trimmed) ? trimmed.replace(FOLDABLE_RUN, " ") : trimmed;
}

/** Folds every run of Unicode white space (no-break and ideographic spaces included) to one space and trims. */
export function foldWhiteSpace(text: string): string {
  return foldTrimmed(text.trim());
}

/**
 * The text of a block as offsets count it: its text segments joined, unfolded, image segments left out. Marks,
 * search hits and text locators all give UTF-16 offsets into this text.
 */
export function getBlockSourceText(segments: readonly Pick<TextSegment, "text" | "source">[]): string {
  let text = "";
  for (const segment of segments) if (segment.source?.nodeType !== "img") text += segment.text ?? "";
  return text;
}

/**
 * `foldWhiteSpace` with the way back: `offsets[i]` is where the folded text's character i starts in `text`, and
 * one more entry gives the end of the last kept character.
 */
export function foldWhiteSpaceWithOffsets(text: string): { text: string; offsets: number[] } {
  let out = "";
  const offsets: number[] = [];
  let pendingSpace = -1;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (isFoldedSpace(text.charCodeAt(i))) {
      if (pendingSpace < 0) pendingSpace = i;
      continue;
    }
    if (pendingSpace >= 0 && out.length > 0) {
      out += " ";
      offsets.push(pendingSpace);
    }
    pendingSpace = -1;
    out += ch;
    offsets.push(i);
  }
  const last = offsets[offsets.length - 1];
  offsets.push(last === undefined ? 0 : last + 1);
  return { text: out, offsets };
}

export function getBlockText(block: Block): string {
  if (block.type === "image") return foldWhiteSpace(block.image?.alt || block.image?.title || "");
  if (block.type === "table") {
    const cells = (block.table?.rows ?? []).flatMap((row) => row.cells.map((cell) => cell.text));
    return foldWhiteSpace(cells.join(" "));
  }
  return foldWhiteSpace(getBlockSourceText(block.segments ?? []));
}

const MARKUP_REFERENCES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', "#39": "'", nbsp: " " };

export function stripMarkup(markup: string): string {
  return markup
    .replace(/<(script|style)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, " ")
    .replace(/<[^>]*>/g, " ")
    .replace(/&(amp|lt|gt|quot|#39|nbsp);/g, (_m, name: string) => MARKUP_REFERENCES[name]!);
}

/** The texts of blocks, empty ones left out, one line each: a heading never runs into the paragraph after it. */
const blocksText = (blocks: readonly Block[]) => blocks.map(getBlockText).filter(Boolean).join("\n");

async function sectionText(section: Section): Promise<string> {
  if (section.getBlocks) return blocksText(await section.getBlocks());
  if (section.getSegments) return getBlockSourceText(await section.getSegments());
  if (section.getDocument) {
    // The blocks the renderer extracts from the document, not its text nodes run together: search reads this text
    // as the reader shows the section, each block apart (an excerpt over a heading and the paragraph after it
    // keeps the break between them) and without the styles and note bodies the renderer leaves out.
    const doc = await section.getDocument();
    if (doc) return blocksText(extractBlocks(doc.nodes));
  }
  if (section.loadText) return section.loadText();
  if (section.format === "image") return "";
  if (section.load) return stripMarkup(await section.load());
  return "";
}

function unitOf(book: Book, unitOrIndex: ContentUnit | number): ContentUnit | undefined {
  if (typeof unitOrIndex !== "number") return unitOrIndex;
  return getContentUnits(book)[unitOrIndex];
}

async function pageText(book: Book, pageIndex: number): Promise<string> {
  const answer = await book.fixedDocument?.getPageText?.(pageIndex);
  if (!answer) return "";
  if ("text" in answer && typeof answer.text === "string") return answer.text;
  if ("runs" in answer && Array.isArray(answer.runs)) return answer.runs.map((r) => r.text).join("");
  return "";
}

export async function getUnitText(book: Book, unitOrIndex: ContentUnit | number): Promise<string> {
  const unit = unitOf(book, unitOrIndex);
  if (!unit) return "";
  if (unit.kind === "page") return foldWhiteSpace(await pageText(book, unit.pageIndex ?? unit.index));
  const section = book.sections[unit.sectionIndex ?? unit.index];
  return section ? foldWhiteSpace(await sectionText(section)) : "";
}

function textBlock(id: string, type: "container" | "paragraph", segments: TextSegment[]): Block {
  return { id, type, style: {}, blockGapBefore: 0, blockGapAfter: 0, segments };
}

export async function getUnitBlocks(book: Book, unitOrIndex: ContentUnit | number): Promise<UnitBlock[]> {
  const unit = unitOf(book, unitOrIndex);
  if (!unit) return [];
  if (unit.kind === "page") {
    const text = await getUnitText(book, unit);
    const page = textBlock(`${unit.id}`, "paragraph", [{ text, style: {}, source: { nodeType: "page" } }]);
    return text ? [{ id: String(unit.id), type: "page", text, sourceBlock: page, plainAscii: false }] : [];
  }
  const section = book.sections[unit.sectionIndex ?? unit.index];
  if (!section) return [];
  let blocks: Block[];
  if (section.getBlocks) blocks = await section.getBlocks();
  else if (section.getSegments) blocks = [textBlock(`${section.id}-body`, "container", await section.getSegments())];
  else {
    const text = await getUnitText(book, unit);
    blocks = text ? [textBlock(`${section.id}-body`, "paragraph", [{ text, style: {}, source: {} }])] : [];
  }
  const out: UnitBlock[] = [];
  for (const block of blocks) {
    const entry = unitBlockOf(block);
    if (entry.text !== "") out.push(entry);
  }
  return out;
}

/**
 * The folded text of each text block as last made, and the source text it was made from. Every search reads every
 * block of the book, and a book hands out the same blocks each time, while the test for plain ASCII and the
 * white-space fold scan the whole text: they cost more than the search of it. The fold depends on the source text
 * alone, so a block whose source text has changed since is folded anew. What it keeps beyond the block's own
 * strings is the text of a block joined from several segments, and a text that folding rewrote.
 */
const foldedBlocks = new WeakMap<Block, { source: string; text: string; plainAscii: boolean }>();

/** A block's entry with its text (`getBlockText`), and whether that text is plain ASCII, learnt on the way. */
function unitBlockOf(block: Block): UnitBlock {
  const type = block.type as string;
  if (block.type === "image" || block.type === "table") {
    return { id: block.id, type, text: getBlockText(block), sourceBlock: block, plainAscii: false };
  }
  const source = getBlockSourceText(block.segments ?? []);
  let known = foldedBlocks.get(block);
  if (known?.source !== source) {
    const trimmed = source.trim();
    const plainAscii = !NOT_PLAIN_ASCII.test(trimmed);
    known = { source, text: plainAscii ? trimmed : foldTrimmed(trimmed), plainAscii };
    foldedBlocks.set(block, known);
  }
  // A new entry each time: callers own what they are given.
  return { id: block.id, type, text: known.text, sourceBlock: block, plainAscii: known.plainAscii };
}

export async function getUnitContent(
  book: Book,
  index: number,
  options: { includeBlocks?: boolean } = {},
): Promise<UnitContent> {
  const unit = getContentUnits(book)[index];
  if (!unit) {
    const empty: UnitContent = { unit: { index: 0, id: 0, kind: "section" }, text: "", charCount: 0 };
    if (options.includeBlocks) empty.blocks = [];
    return empty;
  }
  if (options.includeBlocks) {
    const blocks = await getUnitBlocks(book, unit);
    const text = blocks.map((b) => b.text).join("\n");
    return { unit, text, charCount: text.length, blocks };
  }
  const text = await getUnitText(book, unit);
  return { unit, text, charCount: text.length };
}
