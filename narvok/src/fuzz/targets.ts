// The fuzz targets: each opens an input through a parser's public entry and then walks the book the way the
// reader does (sections, blocks, table of contents, cover, fixed-layout pages), so damage that only shows when
// a part is loaded is reached too. An engine error anywhere is the parser refusing the input, not a finding.
import { EBookError } from "../core/errors";
import type { Book, BookParser, DOMAdapter, TOCItem, URLFactory } from "../core/model";
import { BrowserDOMAdapter } from "../parsers/browser-adapter";
import { createCbzParser } from "../parsers/cbz";
import { createEpubParser } from "../parsers/epub";
import { createFb2Parser } from "../parsers/fb2";
import { createMobiParser } from "../parsers/mobi";
import { createPdfParser } from "../parsers/pdf";
import { PdfError } from "../parsers/pdf-objects";
import { COMMON_TOKENS, tokenBytes, type ZipSeed } from "./mutate";
import { cbzSeeds, epubSeeds, fb2Seeds, mobiSeeds, pdfSeeds } from "./seeds";

export type TargetName = "epub" | "mobi" | "fb2" | "cbz" | "pdf";
export const TARGET_NAMES: readonly TargetName[] = ["epub", "mobi", "fb2", "cbz", "pdf"];

export interface FuzzTarget {
  name: TargetName;
  parser: () => BookParser;
  byteSeeds: () => Uint8Array[];
  zipSeeds: () => ZipSeed[];
  tokens: Uint8Array[];
}

const XML_TOKENS = ["<p>", "</p>", '<a href="#x">', 'id="x"', 'xmlns=""', "<html>", "</body>", 'href="../../a"'];

export const TARGETS: Record<TargetName, FuzzTarget> = {
  epub: {
    name: "epub",
    parser: createEpubParser,
    byteSeeds: () => [],
    zipSeeds: epubSeeds,
    tokens: tokenBytes([
      ...COMMON_TOKENS,
      ...XML_TOKENS,
      'full-path=""',
      '<itemref idref="c1"/>',
      'properties="nav"',
      "url(",
      "@import",
    ]),
  },
  fb2: {
    name: "fb2",
    parser: createFb2Parser,
    byteSeeds: () => fb2Seeds().bytes,
    zipSeeds: () => fb2Seeds().zips,
    tokens: tokenBytes([
      ...COMMON_TOKENS,
      ...XML_TOKENS,
      "<section>",
      "</section>",
      'l:href="#cover.png"',
      '<binary id="x">',
      'encoding="koi8-r"',
    ]),
  },
  cbz: {
    name: "cbz",
    parser: createCbzParser,
    byteSeeds: () => [],
    zipSeeds: cbzSeeds,
    tokens: tokenBytes([...COMMON_TOKENS, '<Page Image="99"/>', "\x89PNG\r\n\x1a\n", "\xff\xd8\xff\xc0", "GIF89a"]),
  },
  mobi: {
    name: "mobi",
    parser: createMobiParser,
    byteSeeds: mobiSeeds,
    zipSeeds: () => [],
    tokens: tokenBytes([
      ...COMMON_TOKENS,
      "BOOKMOBI",
      "MOBI",
      "EXTH",
      "INDX",
      "TAGX",
      "IDXT",
      "FDST",
      "HUFF",
      "CDIC",
      "filepos=",
      "kindle:pos:fid:0001:off:0000000001",
      "kindle:embed:0009",
      "kindle:flow:0009",
    ]),
  },
  pdf: {
    name: "pdf",
    parser: createPdfParser,
    byteSeeds: pdfSeeds,
    zipSeeds: () => [],
    tokens: tokenBytes([
      ...COMMON_TOKENS,
      " obj ",
      "endobj",
      "stream\n",
      "endstream",
      "<<",
      ">>",
      "[",
      "]",
      " 0 R ",
      "/Length 99999",
      "/Filter /FlateDecode",
      "/Filter /LZWDecode",
      "/Filter /ASCIIHexDecode",
      "/Filter /RunLengthDecode",
      "/Predictor 15",
      "xref",
      "trailer",
      "startxref",
      "/Kids [1 0 R]",
      "/Parent 2 0 R",
      "/Type /ObjStm",
      "/Prev 0",
      "BT",
      "ET",
      "Tj",
      "TJ",
      "Do",
      "q",
      "Q",
      "cm",
      "BI",
      "ID",
      "EI",
      "/Count 99999999",
      "(\\",
      "<FEFF",
    ]),
  },
};

/** Object URLs that are counted and dropped at once, so a long run holds no book data. */
export class CountingUrls implements URLFactory {
  live = 0;
  private next = 0;
  createURL(data: Blob | ArrayBuffer | Uint8Array | string): string {
    this.live++;
    void data;
    return `blob:fuzz/${++this.next}`;
  }
  revokeURL(): void {
    this.live--;
  }
}

const MAX_SECTIONS = 24;
const MAX_PAGES = 8;
const MAX_TOC = 200;

/** The engine's errors, and the PDF layer's own, are a parser refusing what it was given. */
export const isRefusal = (error: unknown): boolean => error instanceof EBookError || error instanceof PdfError;

/** An engine error is the parser's own refusal; anything else propagates as a finding. */
async function step<T>(run: () => Promise<T> | T): Promise<T | undefined> {
  try {
    return await run();
  } catch (error) {
    if (isRefusal(error)) return undefined;
    throw error;
  }
}

function flatten(items: TOCItem[] | undefined, out: TOCItem[] = []): TOCItem[] {
  for (const item of items ?? []) {
    if (out.length >= MAX_TOC) break;
    out.push(item);
    flatten(item.subitems, out);
  }
  return out;
}

type AnyPage = Record<string, ((index: number) => Promise<unknown>) | undefined>;

async function walkBook(book: Book): Promise<void> {
  for (const section of book.sections.slice(0, MAX_SECTIONS)) {
    await step(() => section.getBlocks?.());
    await step(() => section.getSegments?.());
    await step(async () => (await section.getDocument?.())?.getText());
    await step(() => section.createDocument?.());
    await step(() => section.load?.());
    await step(() => section.loadText?.());
    await step(() => section.unload?.());
  }
  for (const item of [...flatten(book.toc), ...flatten(book.pageList), ...(book.landmarks ?? [])]) {
    await step(() => book.resolveHref?.(item.href));
    await step(() => book.splitTOCHref?.(item.href));
    await step(() => book.isExternal?.(item.href));
  }
  await step(() => book.getCover?.());
  const fixed = book.fixedDocument as unknown as AnyPage | undefined;
  if (fixed) {
    const count = Math.min(Number((fixed as unknown as { pageCount: number }).pageCount) || 0, MAX_PAGES);
    for (let i = 0; i < count; i++) {
      for (const method of ["getPage", "getPageText", "getPageDisplayList", "getPageImage"]) {
        await step(() => fixed[method]?.(i));
      }
    }
  }
  await step(() => book.destroy?.());
}

export interface OpenEnvironment {
  adapter: DOMAdapter;
  urls: URLFactory;
}

let sharedAdapter: BrowserDOMAdapter | undefined;

/** Forgets the adapter, so the next input parses with the DOM window installed since. */
export function resetEnvironment(): void {
  sharedAdapter = undefined;
}

export function defaultEnvironment(): OpenEnvironment {
  sharedAdapter ??= new BrowserDOMAdapter();
  return { adapter: sharedAdapter, urls: new CountingUrls() };
}

/** Opens one input with the target's parser and walks the book; resolves when the parser refused it too. */
export async function openAndWalk(
  target: FuzzTarget,
  bytes: Uint8Array,
  env = defaultEnvironment(),
): Promise<"opened" | "refused"> {
  const parser = target.parser();
  await step(() => parser.canParse(bytes));
  const book = await step(() => parser.parse(bytes, { domAdapter: env.adapter, urlFactory: env.urls }));
  if (!book) return "refused";
  await walkBook(book);
  return "opened";
}
