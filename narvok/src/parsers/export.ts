// The engine's book export facility: its own registry of exporters, the choice of the first sections of an
// opened book, section titles, and the bytes behind a section's resource URLs. Only the book's own URLs
// (object and data URLs) are ever read; links to the web are left as written and never fetched.
import { UnsupportedFormatError } from "../core/errors";
import { mediaTypeOfUrl } from "../core/media-types";
import { firstValue, languageMapText, nameText } from "../core/metadata";
import type { BlobLike, Book, BookInput, BookParser, ParserOptions, Section, TOCItem, URLFactory } from "../core/model";
import { registry as parserRegistry } from "../core/registry";
import { unescapeEntities } from "../core/text-utils";

export interface ExportSelection {
  type: string;
  count: number;
  unit?: string;
  includeNonLinear?: boolean;
}

export interface ExportOptions {
  format?: string;
  exporter?: BookExporter;
  parser?: BookParser;
  parserOptions?: ParserOptions;
  title?: string;
  identifier?: string;
}

export interface BookExporter {
  format: string;
  mediaType: string;
  extension: string;
  canExport(selection: ExportSelection): boolean;
  exportBook(book: Book, selection: ExportSelection, options?: ExportOptions): Promise<BlobLike>;
}

export type ExporterFactory = () => BookExporter;

/** One section chosen for export, with what every format needs of it. */
export interface ExportCandidate {
  id: string;
  number: number;
  isImage: boolean;
  title: string;
  section: Section;
}

export const canExportSelection = (selection: ExportSelection) =>
  selection.type === "first-sections" && (selection.unit === undefined || selection.unit === "section");

function checkSelection(selection: ExportSelection): void {
  if (selection.type !== "first-sections") throw new Error(`Unsupported export selection: ${selection.type}`);
  if (!Number.isInteger(selection.count) || selection.count <= 0) {
    throw new RangeError("sectionCount must be a positive integer");
  }
  if (selection.unit !== undefined && selection.unit !== "section") {
    throw new Error(`Unsupported export unit: ${selection.unit}`);
  }
}

interface PageImageSource {
  pageCount: number;
  format?: string;
  getPageImage?(index: number): Promise<{ src: string }>;
}

function pageSections(book: Book): Section[] {
  const fixed = book.fixedDocument as PageImageSource | undefined;
  if (!fixed?.getPageImage) return [];
  const sections: Section[] = [];
  for (let i = 0; i < fixed.pageCount; i++) {
    const label = book.pageList?.[i]?.label;
    sections.push({
      id: book.pageList?.[i]?.href ?? `${fixed.format ?? "page"}:page:${i}`,
      format: "image",
      load: async () => (await fixed.getPageImage!(i)).src,
      loadText: async () => `[${label ?? `Page ${i + 1}`}]`,
    });
  }
  return sections;
}

const decode = (text: string) => {
  try {
    return decodeURI(text);
  } catch {
    return text;
  }
};

function tocTitles(book: Book, sections: readonly Section[]): Map<number, string> {
  const titles = new Map<number, string>();
  const ids = sections.map((s) => String(s.id));
  const indexOf = (href: string): number => {
    try {
      const resolved = book.resolveHref?.(href);
      if (resolved && resolved.index >= 0) return resolved.index;
    } catch {
      // Fall through to the plainer forms.
    }
    const split = book.splitTOCHref?.(href)?.[0];
    if (typeof split === "number") return split;
    const path = typeof split === "string" ? split : href.split("#")[0]!;
    const found = ids.findIndex((id) => id === path || decode(id) === decode(path));
    return found;
  };
  const walk = (items: readonly TOCItem[] | undefined) => {
    for (const item of items ?? []) {
      const index = indexOf(item.href);
      if (index >= 0 && item.label && !titles.has(index)) titles.set(index, item.label);
      walk(item.subitems);
    }
  };
  walk(book.toc);
  return titles;
}

export function chooseSections(book: Book, selection: ExportSelection): ExportCandidate[] {
  checkSelection(selection);
  const sections = book.sections.length > 0 ? book.sections : pageSections(book);
  const titles = tocTitles(book, sections);
  const out: ExportCandidate[] = [];
  sections.forEach((section, index) => {
    if (out.length >= selection.count) return;
    if (section.linear === "no" && !selection.includeNonLinear) return;
    out.push({
      id: String(section.id),
      number: out.length + 1,
      isImage: section.format === "image",
      title: titles.get(index) ?? "",
      section,
    });
  });
  return out;
}

/** The TOC title, else the markup's own title or first heading, else a name made from the section id. */
export function sectionTitle(candidate: ExportCandidate, markup: string): string {
  if (candidate.title) return candidate.title;
  const heading = /<(title|h[1-6])\b[^>]*>([\s\S]*?)<\/\1\s*>/i.exec(markup);
  const text = heading ? markupToPlainText(heading[2]!).replace(/\s+/g, " ").trim() : "";
  if (text) return text;
  const segment = candidate.id.split(/[/\\]/).pop() ?? "";
  const name = segment
    .replace(/\.[^.]*$/, "")
    .replace(/[-_]/g, " ")
    .trim();
  if (name && !/:page:/.test(candidate.id)) return name;
  return `${candidate.isImage ? "Image" : "Section"} ${candidate.number}`;
}

export async function sectionMarkup(section: Section): Promise<string> {
  try {
    return (await section.load?.()) ?? (await section.createDocument?.()) ?? (await section.loadText?.()) ?? "";
  } catch {
    return "";
  }
}

export function markupToPlainText(markup: string): string {
  const text = markup
    // The head is dropped with scripts and styles: its title would otherwise run into the first paragraph.
    .replace(/<(script|style|head)\b[\s\S]*?<\/\1\s*>/gi, "")
    .replace(/<\/(p|div|h[1-6]|li|tr|blockquote|pre|section|article|header|footer|table|ul|ol|dd|dt)\s*>/gi, "\n")
    .replace(/<br\b[^>]*>/gi, "\n")
    .replace(/<[^>]*>/g, "");
  return unescapeEntities(text)
    .replace(/&[a-z][a-z0-9]*;/gi, " ")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

export async function sectionText(section: Section, markup: string): Promise<string> {
  try {
    const text = await section.loadText?.();
    if (text) return markupToPlainText(text);
  } catch {
    // Fall back to the markup.
  }
  return markupToPlainText(markup);
}

// ---- Resources ----------------------------------------------------------------------------------------------

export interface ResourceBytes {
  bytes: Uint8Array;
  mediaType: string;
}

// The book's own URLs: object URLs (of the book's URL factory or the page) and data URLs. A caller whose URL
// factory hands out URLs of another scheme adds it here; those are read only through that factory.
const collectedSchemes = new Set(["blob", "data"]);

/** Lets the exporters collect URLs of one more scheme, read through the URL factory only; returns the undo. */
export function addExportResourceScheme(scheme: string): () => void {
  const name = scheme.toLowerCase().replace(/:$/, "");
  if (collectedSchemes.has(name)) return () => {};
  collectedSchemes.add(name);
  return () => collectedSchemes.delete(name);
}

const schemeOf = (url: string) => /^([a-z][a-z0-9+.-]*):/i.exec(url.trim())?.[1]?.toLowerCase();

export const isCollectedUrl = (url: string) => collectedSchemes.has(schemeOf(url) ?? "");

function dataUrlBytes(url: string): ResourceBytes | null {
  const match = /^data:([^;,]*)((?:;[^;,]*)*?)(;base64)?,(.*)$/is.exec(url);
  if (!match) return null;
  try {
    const body = match[4]!;
    const bytes = match[3]
      ? Uint8Array.from(atob(body.replace(/\s+/g, "")), (c) => c.charCodeAt(0))
      : new TextEncoder().encode(decodeURIComponent(body));
    return { bytes, mediaType: match[1] || "application/octet-stream" };
  } catch {
    return null;
  }
}

/** The bytes behind one of the book's own URLs; anything unreadable gives null. */
export async function resourceBytes(url: string, urls?: URLFactory): Promise<ResourceBytes | null> {
  if (!isCollectedUrl(url)) return null;
  if (/^data:/i.test(url)) return dataUrlBytes(url);
  try {
    const known = urls?.getData?.(url);
    if (known) return { bytes: new Uint8Array(await known.data.arrayBuffer()), mediaType: known.mimeType };
    // Only an object URL is fetched: a local read of what the page itself holds.
    if (schemeOf(url) !== "blob") return null;
    const response = await fetch(url);
    if (!response.ok) return null;
    const blob = await response.blob();
    const mediaType = blob.type || response.headers.get("content-type")?.split(";")[0]?.trim() || mediaTypeOfUrl(url);
    return { bytes: new Uint8Array(await blob.arrayBuffer()), mediaType };
  } catch {
    return null;
  }
}

export function bookAuthors(book: Book): string {
  return (book.metadata?.author ?? [])
    .map((a) => nameText(a))
    .filter(Boolean)
    .join(", ");
}

export function bookTitle(book: Book): string | undefined {
  return languageMapText(book.metadata?.title) || undefined;
}

export function bookLanguage(book: Book): string {
  return firstValue(book.metadata?.language) || "und";
}

// ---- Registry -----------------------------------------------------------------------------------------------

export class ExporterRegistry {
  private readonly factories = new Map<string, ExporterFactory>();

  register(format: string, factory: ExporterFactory): void {
    this.factories.set(format, factory);
  }

  unregister(format: string): void {
    this.factories.delete(format);
  }

  get(format: string): BookExporter | undefined {
    return this.factories.get(format)?.();
  }

  list(): string[] {
    return [...this.factories.keys()];
  }

  async exportBook(book: Book, selection: ExportSelection, options: ExportOptions = {}): Promise<BlobLike> {
    const format = options.format ?? "epub";
    const exporter = options.exporter ?? this.get(format);
    if (!exporter) throw new UnsupportedFormatError(`Unsupported export format: ${format}`);
    if (!exporter.canExport(selection)) {
      throw new UnsupportedFormatError(`Exporter "${exporter.format}" cannot export the requested selection`);
    }
    return exporter.exportBook(book, selection, options);
  }

  async export(input: BookInput | Book, selection: ExportSelection, options: ExportOptions = {}): Promise<BlobLike> {
    const isBook = !!input && typeof input === "object" && Array.isArray((input as Book).sections);
    const parserOptions = options.parserOptions ?? {};
    const book = isBook
      ? (input as Book)
      : options.parser
        ? await options.parser.parse(input as BookInput, parserOptions)
        : await parserRegistry.open(input as BookInput, parserOptions);
    return this.exportBook(book, selection, options);
  }
}
