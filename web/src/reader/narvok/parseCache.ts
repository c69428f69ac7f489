// The parse cache of MOBI, AZW and AZW3 books: the engine's parse result kept as one document beside the
// managed file, so a second opening skips the parser and the file read. The host stores the text as it is; the
// structure, the validity test and the rebuilt book live here. A document is trusted only when it was written by
// this engine version for this format and for the file exactly as it is now (modification time and size).
import type { Block, Book, Section, TOCItem } from "narvok/renderer";
import { NARVOK_RUNTIME_VERSION } from "narvok/renderer";
import {
  managedPublicationFileFingerprint,
  readNarvokParseCache,
  removeNarvokParseCache,
  writeNarvokParseCacheArguments,
} from "../../services/readerApi/reader";
import { recordDiagnostic } from "./diagnostics";
import { PARSE_CACHE_SCHEMA, type EncodedParseCache } from "./parseCacheText";

import { CACHEABLE_FORMATS } from "./parseCacheHint";

export { CACHEABLE_FORMATS };

export interface ManagedFileFingerprint {
  modifiedMillis: number;
  sizeBytes: number;
}

interface NavigationEntry {
  anchor?: string | number;
  fragment: string | null;
  href: string;
  index: number;
  sectionId: string | number;
}

interface CachedSection {
  blocks: Block[];
  cfi?: string;
  format?: string;
  id: string | number;
  linear?: string;
  size: number;
}

/** A section as the stored head lists it: its blocks follow the head as a line of their own, this long. */
type StoredSection = Omit<CachedSection, "blocks"> & { blocksLength: number };

/** The stored document's first line: the book without its sections' blocks. */
export type StoredHead = Omit<NarvokParseCache, "sections" | "schemaVersion"> & {
  schemaVersion: typeof PARSE_CACHE_SCHEMA;
  sections: StoredSection[];
};

export interface NarvokParseCache {
  dir?: string;
  fingerprint: ManagedFileFingerprint;
  format: string;
  landmarks?: unknown;
  metadata?: unknown;
  navigation: NavigationEntry[];
  pageList?: unknown;
  rendition?: unknown;
  runtimeVersion: string;
  schemaVersion: typeof PARSE_CACHE_SCHEMA;
  sections: CachedSection[];
  toc?: TOCItem[];
}

export type CacheReadState = "hit" | "miss" | "invalid" | "fallback";

export interface CacheRead {
  state: CacheReadState;
  fingerprint?: ManagedFileFingerprint;
  book?: Book;
}

const abortError = () => new DOMException("Aborted", "AbortError");
export const isAbortError = (error: unknown) => error instanceof DOMException && error.name === "AbortError";
const checkAbort = (signal?: AbortSignal) => {
  if (signal?.aborted) throw abortError();
};

function readFingerprint(value: unknown): ManagedFileFingerprint {
  const f = value as Partial<ManagedFileFingerprint> | null;
  if (!f || typeof f.modifiedMillis !== "number" || typeof f.sizeBytes !== "number")
    throw new Error("managed file fingerprint");
  return { modifiedMillis: f.modifiedMillis, sizeBytes: f.sizeBytes };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;
const isId = (v: unknown) => typeof v === "string" || typeof v === "number";

const validBlocks = (blocks: unknown): blocks is Block[] =>
  Array.isArray(blocks) &&
  blocks.every(
    (b: unknown) =>
      isObject(b) &&
      isId(b["id"]) &&
      typeof b["type"] === "string" &&
      Array.isArray(b["segments"]) &&
      b["segments"].every((seg: unknown) => isObject(seg) && typeof seg["text"] === "string"),
  );

/**
 * Whether a stored head may be trusted for this book as it is now: written by this engine version for this format
 * and file state, its sections listed with their sizes and the lengths of their stored blocks, which must account
 * for the whole stored text (`bodyLength`: the characters after the head). The blocks themselves are checked as
 * each section is first read.
 */
export function isValidCache(
  value: unknown,
  format: string,
  fingerprint: ManagedFileFingerprint,
  bodyLength: number,
): value is StoredHead {
  if (!isObject(value)) return false;
  const f = value["fingerprint"];
  const sections = value["sections"];
  if (
    !(
      value["schemaVersion"] === PARSE_CACHE_SCHEMA &&
      value["runtimeVersion"] === NARVOK_RUNTIME_VERSION &&
      value["format"] === format &&
      isObject(f) &&
      f["modifiedMillis"] === fingerprint.modifiedMillis &&
      f["sizeBytes"] === fingerprint.sizeBytes &&
      Array.isArray(sections) &&
      sections.length > 0 &&
      Array.isArray(value["navigation"])
    )
  )
    return false;
  let total = 0;
  for (const s of sections as unknown[]) {
    if (
      !isObject(s) ||
      !isId(s["id"]) ||
      typeof s["size"] !== "number" ||
      !Number.isFinite(s["size"]) ||
      s["size"] < 0 ||
      !Number.isSafeInteger(s["blocksLength"]) ||
      (s["blocksLength"] as number) < 2
    )
      return false;
    total += (s["blocksLength"] as number) + 1;
  }
  return total === bodyLength;
}

const EXTERNAL = /^([A-Za-z0-9_]+):/;
const INTERNAL_SCHEMES = new Set(["blob", "data", "filepos", "kindle"]);

/** The book parsed again from its file, for a stored document found damaged while reading. */
export type Reparse = () => Promise<Book>;

/**
 * The book a valid stored text stands for. Only the head has been parsed: each section's blocks are parsed from
 * their stretch of the text when the section is first read. A stretch that is not the blocks it should be calls
 * `broken` (the page then forgets the cache) and the book is parsed again from its file, once (`reparse`): that
 * section, and every section first read after it, takes its blocks from the new parse, so reading goes on with no
 * error to show. Without `reparse` the read is refused.
 */
export function bookFromCache(
  head: StoredHead,
  text: string,
  bodyStart: number,
  broken: () => void,
  reparse?: Reparse,
): Book {
  const splitHref = (href: string): [string, string | null] => {
    const hash = href.indexOf("#");
    return hash < 0 ? [href, null] : [href.slice(0, hash), href.slice(hash + 1)];
  };
  let fresh: Promise<Book> | undefined;
  const reparsed = (): Promise<Book> => {
    if (!fresh) {
      broken();
      recordDiagnostic("parse-cache-section-invalid");
      fresh = reparse ? reparse() : Promise.reject(new Error("解析缓存无效"));
    }
    return fresh;
  };
  const freshBlocks = async (index: number): Promise<Block[]> => {
    const section = (await reparsed()).sections[index];
    if (!section) throw new Error("解析缓存无效");
    return sectionBlocks(section);
  };
  let at = bodyStart;
  const sections: Section[] = head.sections.map((s, index) => {
    const from = at + 1;
    at = from + s.blocksLength;
    let parsed: Promise<Block[]> | undefined;
    const stored = (): Block[] | undefined => {
      let value: unknown;
      try {
        value = JSON.parse(text.slice(from, from + s.blocksLength));
      } catch {
        value = undefined;
      }
      return validBlocks(value) ? value : undefined;
    };
    const blocks = (): Promise<Block[]> => {
      if (!parsed) {
        // Once the stored document proved damaged, no more of it is trusted.
        const value = fresh ? undefined : stored();
        parsed = value ? Promise.resolve(value) : freshBlocks(index);
      }
      return parsed;
    };
    const texts = async () => (await blocks()).flatMap((b) => b.segments.map((seg) => seg.text)).join("\n");
    return {
      id: s.id,
      cfi: s.cfi,
      format: s.format,
      linear: s.linear,
      size: s.size,
      getBlocks: blocks,
      getSegments: async () => (await blocks()).flatMap((b) => b.segments),
      load: texts,
      loadText: texts,
    };
  });
  return {
    dir: head.dir,
    landmarks: head.landmarks as Book["landmarks"],
    metadata: head.metadata as Book["metadata"],
    pageList: head.pageList as Book["pageList"],
    rendition: head.rendition as Book["rendition"],
    toc: head.toc,
    sections,
    resolveHref: (href) => {
      const nav = head.navigation.find((n) => n.href === href);
      if (nav) return { index: nav.index, ...(nav.anchor !== undefined ? { anchor: nav.anchor as never } : {}) };
      const [path, fragment] = splitHref(href);
      const index = head.sections.findIndex((s) => String(s.id) === path || String(s.id).endsWith(path));
      if (index < 0) return null;
      return fragment ? { index, anchor: fragment as never } : { index };
    },
    splitTOCHref: (href) => {
      const nav = head.navigation.find((n) => n.href === href);
      return nav ? [nav.sectionId, nav.fragment] : splitHref(href);
    },
    isExternal: (href) => {
      const scheme = EXTERNAL.exec(href)?.[1]?.toLowerCase();
      return scheme !== undefined && !INTERNAL_SCHEMES.has(scheme);
    },
    // The book parsed again holds the object URLs of its resources: they go with this book.
    destroy: () =>
      void fresh?.then(
        (book) => book.destroy?.(),
        () => undefined,
      ),
  };
}

async function forget(publicationId: string): Promise<void> {
  try {
    await removeNarvokParseCache(publicationId);
  } catch {
    // A cache that cannot be removed is refused again at the next read.
  }
}

/**
 * Reads the stored document of a cacheable publication; on a hit, `reparse` parses the book from its file again
 * should a section prove damaged while it is read.
 */
export async function readParseCache(
  publication: { id: string; format: string },
  signal?: AbortSignal,
  reparse?: Reparse,
): Promise<CacheRead> {
  if (!CACHEABLE_FORMATS.has(publication.format)) return { state: "miss" };
  let fingerprint: ManagedFileFingerprint;
  let text: string | null;
  try {
    // Both asked at once: a round trip less before the book can show.
    const [stamp, stored] = await Promise.all([
      managedPublicationFileFingerprint(publication.id),
      readNarvokParseCache(publication.id),
    ]);
    checkAbort(signal);
    fingerprint = readFingerprint(stamp);
    text = stored;
  } catch (error) {
    if (isAbortError(error)) throw error;
    await forget(publication.id);
    return { state: "fallback" };
  }
  if (text === null || text === undefined) return { state: "miss", fingerprint };
  // The head is the first line; the sections' blocks follow, a line each, and are parsed as they are read.
  const headEnd = typeof text === "string" ? text.indexOf("\n") : -1;
  let head: unknown;
  try {
    head = headEnd < 0 ? undefined : JSON.parse(text.slice(0, headEnd));
  } catch {
    head = undefined;
  }
  if (!isValidCache(head, publication.format, fingerprint, text.length - headEnd)) {
    await forget(publication.id);
    return { state: "invalid", fingerprint };
  }
  const broken = () => void forget(publication.id);
  return { state: "hit", fingerprint, book: bookFromCache(head, text, headEnd, broken, reparse) };
}

// ---- Writing -------------------------------------------------------------------------------------------------

/** A parsed section's blocks as the document stores them: one paragraph of its text when it makes no blocks. */
async function sectionBlocks(section: Section): Promise<Block[]> {
  if (section.getBlocks) return section.getBlocks();
  const text = (await (section.loadText ?? section.load)?.call(section)) ?? "";
  return [
    {
      id: `${section.id}-body`,
      type: "paragraph",
      style: {},
      blockGapBefore: 0,
      blockGapAfter: 0,
      segments: [{ text, style: {}, source: {} }],
    },
  ];
}

const QUERY_ECHO = { getElementById: (id: string) => id, querySelector: (selector: string) => selector };

function normalizeAnchor(anchor: unknown): string | number | undefined {
  let value = anchor;
  if (typeof value === "function") {
    try {
      value = value(QUERY_ECHO);
    } catch {
      return undefined;
    }
  }
  return typeof value === "string" || typeof value === "number" ? value : undefined;
}

function collectHrefs(value: unknown, into: Set<string>): void {
  if (Array.isArray(value)) {
    for (const v of value) collectHrefs(v, into);
    return;
  }
  if (!isObject(value)) return;
  const attrs = value["attrs"];
  if (isObject(attrs) && typeof attrs["href"] === "string") into.add(attrs["href"]);
  for (const v of Object.values(value)) if (typeof v === "object") collectHrefs(v, into);
}

function collectBlobUrls(value: unknown, into: Set<string>): void {
  if (typeof value === "string") {
    if (value.startsWith("blob:")) into.add(value);
  } else if (Array.isArray(value)) for (const v of value) collectBlobUrls(v, into);
  else if (isObject(value)) for (const v of Object.values(value)) collectBlobUrls(v, into);
}

function replaceStrings(value: unknown, map: Map<string, string>): unknown {
  if (typeof value === "string") return map.get(value) ?? value;
  if (Array.isArray(value)) return value.map((v) => replaceStrings(v, map));
  if (isObject(value)) return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, replaceStrings(v, map)]));
  return value;
}

async function dataUrlOf(url: string): Promise<string> {
  let blob: Blob;
  try {
    blob = await (await fetch(url)).blob();
  } catch {
    throw new Error("Could not read cached resource");
  }
  const result = await new Promise<unknown>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(new Error("Could not read cached resource"));
    reader.readAsDataURL(blob);
  });
  if (typeof result !== "string") throw new Error("Cached resource was not encoded");
  return result;
}

const yieldToPage = (signal?: AbortSignal) =>
  new Promise<void>((resolve, reject) => {
    const timer = setTimeout(resolve, 0);
    signal?.addEventListener(
      "abort",
      () => {
        clearTimeout(timer);
        reject(abortError());
      },
      { once: true },
    );
  });

/** A section's blocks go to the writer in pieces of at most this many, each cloned to the worker on its own. */
const BLOCKS_A_PIECE = 256;

/** The document without its sections' blocks, as the stored head lists it before the lengths are known. */
export type ParseCacheHead = Omit<NarvokParseCache, "sections"> & { sections: Omit<CachedSection, "blocks">[] };

/**
 * Takes the document from `buildParseCacheHead` a piece at a time, off the page's main thread: each section's
 * blocks in order (a section in one or more pieces, the last with `more` false), then the head.
 */
export interface ParseCacheWriter {
  addBlocks(blocks: Block[], more: boolean): void;
  finish(head: ParseCacheHead, publicationId: string): Promise<EncodedParseCache>;
  close(): void;
}

/**
 * The document of `book`: each section's blocks, their resources inlined, handed to `addBlocks` as they are made, a
 * piece at a time with a turn of the page between pieces; answers the rest of the document.
 */
export async function buildParseCacheHead(
  book: Book,
  format: string,
  fingerprint: ManagedFileFingerprint,
  addBlocks: (blocks: Block[], more: boolean) => void,
  signal?: AbortSignal,
): Promise<ParseCacheHead> {
  const hrefs = new Set<string>();
  const walk = (items: readonly TOCItem[] | undefined) => {
    for (const item of items ?? []) {
      hrefs.add(item.href);
      walk(item.subitems);
    }
  };
  walk(book.toc);
  const sections: Omit<CachedSection, "blocks">[] = [];
  const dataUrls = new Map<string, string>();
  for (const section of book.sections) {
    checkAbort(signal);
    const raw = await sectionBlocks(section);
    for (let from = 0; from === 0 || from < raw.length; from += BLOCKS_A_PIECE) {
      const piece = raw.slice(from, from + BLOCKS_A_PIECE);
      const urls = new Set<string>();
      collectBlobUrls(piece, urls);
      for (const url of urls) if (!dataUrls.has(url)) dataUrls.set(url, await dataUrlOf(url));
      const blocks = replaceStrings(piece, dataUrls) as Block[];
      collectHrefs(blocks, hrefs);
      addBlocks(blocks, from + BLOCKS_A_PIECE < raw.length);
      await yieldToPage(signal);
    }
    sections.push({
      cfi: section.cfi,
      format: section.format,
      id: section.id,
      linear: section.linear,
      size: section.size ?? 0,
    });
  }
  const navigation: NavigationEntry[] = [];
  for (const href of hrefs) {
    let resolved: ReturnType<NonNullable<Book["resolveHref"]>> = null;
    try {
      resolved = book.resolveHref?.(href) ?? null;
    } catch {
      resolved = null;
    }
    if (!resolved || resolved.index < 0 || resolved.index >= book.sections.length) continue;
    const anchor = normalizeAnchor(resolved.anchor);
    const fragment = book.splitTOCHref?.(href)?.[1] ?? (href.includes("#") ? href.slice(href.indexOf("#") + 1) : null);
    navigation.push({
      ...(anchor !== undefined ? { anchor } : {}),
      fragment,
      href,
      index: resolved.index,
      sectionId: book.sections[resolved.index]!.id,
    });
  }
  checkAbort(signal);
  return {
    dir: book.dir,
    fingerprint,
    format,
    landmarks: book.landmarks,
    metadata: book.metadata,
    navigation,
    pageList: book.pageList,
    rendition: book.rendition,
    runtimeVersion: NARVOK_RUNTIME_VERSION,
    schemaVersion: PARSE_CACHE_SCHEMA,
    sections,
    toc: book.toc,
  };
}

/** The whole document of `book` as one object. */
export async function buildParseCache(
  book: Book,
  format: string,
  fingerprint: ManagedFileFingerprint,
  signal?: AbortSignal,
): Promise<NarvokParseCache> {
  const blocks: Block[][] = [];
  let open: Block[] = [];
  const head = await buildParseCacheHead(
    book,
    format,
    fingerprint,
    (piece, more) => {
      open.push(...piece);
      if (!more) (blocks.push(open), (open = []));
    },
    signal,
  );
  return { ...head, sections: head.sections.map((section, index) => ({ blocks: blocks[index]!, ...section })) };
}

/** The writer in a module worker of its own: the text and the command's arguments are made there. */
export function workerParseCacheWriter(signal?: AbortSignal): ParseCacheWriter {
  const worker = new Worker(new URL("./parseCacheWorker.ts", import.meta.url), { type: "module" });
  let settle: { resolve: (e: EncodedParseCache) => void; reject: (error: unknown) => void } | undefined;
  let failure: unknown;
  const fail = (error: unknown) => {
    worker.terminate();
    failure ??= error;
    settle?.reject(failure);
  };
  signal?.addEventListener("abort", () => fail(abortError()), { once: true });
  worker.onmessage = (event: MessageEvent<Partial<EncodedParseCache> & { error?: string }>) => {
    const data = event.data;
    if (data?.arguments instanceof ArrayBuffer && typeof data.sizeBytes === "number") {
      worker.terminate();
      settle?.resolve({ arguments: data.arguments, sizeBytes: data.sizeBytes });
    } else fail(new Error(data?.error || "缓存序列化结果无效"));
  };
  worker.onerror = (event) => fail(new Error(event.message || "缓存序列化 Worker 执行失败"));
  return {
    addBlocks: (blocks, more) => {
      if (failure === undefined) worker.postMessage({ blocks, more });
    },
    finish: (head, publicationId) =>
      new Promise((resolve, reject) => {
        if (failure !== undefined) return reject(failure);
        settle = { resolve, reject };
        worker.postMessage({ head, publicationId });
      }),
    close: () => worker.terminate(),
  };
}

export async function writeParseCache(
  book: Book,
  publication: { id: string; format: string },
  fingerprint: ManagedFileFingerprint,
  signal?: AbortSignal,
  makeWriter: (signal?: AbortSignal) => ParseCacheWriter = workerParseCacheWriter,
): Promise<void> {
  if (!CACHEABLE_FORMATS.has(publication.format)) return;
  const writer = makeWriter(signal);
  try {
    const head = await buildParseCacheHead(book, publication.format, fingerprint, writer.addBlocks, signal);
    const started = performance.now();
    const encoded = await writer.finish(head, publication.id);
    recordDiagnostic("parse-cache-worker-serialized", {
      durationMs: Math.round(performance.now() - started),
      sizeBytes: encoded.sizeBytes,
    });
    checkAbort(signal);
    await writeNarvokParseCacheArguments(encoded.arguments);
  } finally {
    writer.close();
  }
}
