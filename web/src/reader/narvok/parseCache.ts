// The parse cache of MOBI, AZW and AZW3 books: the engine's parse result kept as one JSON document beside the
// managed file, so a second opening skips the parser and the file read. The host stores the text as it is; the
// structure, the validity test and the rebuilt book live here. A document is trusted only when it was written by
// this engine version for this format and for the file exactly as it is now (modification time and size).
import type { Block, Book, Section, TOCItem } from "narvok/renderer";
import { NARVOK_RUNTIME_VERSION } from "narvok/renderer";
import {
  managedPublicationFileFingerprint,
  readNarvokParseCache,
  removeNarvokParseCache,
  writeNarvokParseCache,
} from "../../services/readerApi/reader";
import { recordDiagnostic } from "./diagnostics";

export const CACHEABLE_FORMATS: ReadonlySet<string> = new Set(["MOBI", "AZW", "AZW3"]);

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
  schemaVersion: 1;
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

export function isValidCache(value: unknown, format: string, fingerprint: ManagedFileFingerprint): boolean {
  if (!isObject(value)) return false;
  const f = value["fingerprint"];
  const sections = value["sections"];
  return (
    value["schemaVersion"] === 1 &&
    value["runtimeVersion"] === NARVOK_RUNTIME_VERSION &&
    value["format"] === format &&
    isObject(f) &&
    f["modifiedMillis"] === fingerprint.modifiedMillis &&
    f["sizeBytes"] === fingerprint.sizeBytes &&
    Array.isArray(sections) &&
    sections.length > 0 &&
    sections.every(
      (s) =>
        isObject(s) &&
        isId(s["id"]) &&
        typeof s["size"] === "number" &&
        Number.isFinite(s["size"]) &&
        s["size"] >= 0 &&
        Array.isArray(s["blocks"]) &&
        s["blocks"].every(
          (b: unknown) =>
            isObject(b) &&
            isId(b["id"]) &&
            typeof b["type"] === "string" &&
            Array.isArray(b["segments"]) &&
            b["segments"].every((seg: unknown) => isObject(seg) && typeof seg["text"] === "string"),
        ),
    ) &&
    Array.isArray(value["navigation"])
  );
}

const EXTERNAL = /^([A-Za-z0-9_]+):/;
const INTERNAL_SCHEMES = new Set(["blob", "data", "filepos", "kindle"]);

export function bookFromCache(doc: NarvokParseCache): Book {
  const splitHref = (href: string): [string, string | null] => {
    const hash = href.indexOf("#");
    return hash < 0 ? [href, null] : [href.slice(0, hash), href.slice(hash + 1)];
  };
  const sections: Section[] = doc.sections.map((s) => {
    const texts = () => s.blocks.flatMap((b) => b.segments.map((seg) => seg.text)).join("\n");
    return {
      id: s.id,
      cfi: s.cfi,
      format: s.format,
      linear: s.linear,
      size: s.size,
      getBlocks: async () => s.blocks,
      getSegments: async () => s.blocks.flatMap((b) => b.segments),
      load: async () => texts(),
      loadText: async () => texts(),
    };
  });
  return {
    dir: doc.dir,
    landmarks: doc.landmarks as Book["landmarks"],
    metadata: doc.metadata as Book["metadata"],
    pageList: doc.pageList as Book["pageList"],
    rendition: doc.rendition as Book["rendition"],
    toc: doc.toc,
    sections,
    resolveHref: (href) => {
      const nav = doc.navigation.find((n) => n.href === href);
      if (nav) return { index: nav.index, ...(nav.anchor !== undefined ? { anchor: nav.anchor as never } : {}) };
      const [path, fragment] = splitHref(href);
      const index = doc.sections.findIndex((s) => String(s.id) === path || String(s.id).endsWith(path));
      if (index < 0) return null;
      return fragment ? { index, anchor: fragment as never } : { index };
    },
    splitTOCHref: (href) => {
      const nav = doc.navigation.find((n) => n.href === href);
      return nav ? [nav.sectionId, nav.fragment] : splitHref(href);
    },
    isExternal: (href) => {
      const scheme = EXTERNAL.exec(href)?.[1]?.toLowerCase();
      return scheme !== undefined && !INTERNAL_SCHEMES.has(scheme);
    },
  };
}

async function forget(publicationId: string): Promise<void> {
  try {
    await removeNarvokParseCache(publicationId);
  } catch {
    // A cache that cannot be removed is refused again at the next read.
  }
}

export async function readParseCache(
  publication: { id: string; format: string },
  signal?: AbortSignal,
): Promise<CacheRead> {
  if (!CACHEABLE_FORMATS.has(publication.format)) return { state: "miss" };
  let fingerprint: ManagedFileFingerprint;
  let text: string | null;
  try {
    fingerprint = readFingerprint(await managedPublicationFileFingerprint(publication.id));
    checkAbort(signal);
    text = await readNarvokParseCache(publication.id);
    checkAbort(signal);
  } catch (error) {
    if (isAbortError(error)) throw error;
    await forget(publication.id);
    return { state: "fallback" };
  }
  if (text === null || text === undefined) return { state: "miss", fingerprint };
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    doc = undefined;
  }
  if (!isValidCache(doc, publication.format, fingerprint)) {
    await forget(publication.id);
    return { state: "invalid", fingerprint };
  }
  return { state: "hit", fingerprint, book: bookFromCache(doc as NarvokParseCache) };
}

// ---- Writing -------------------------------------------------------------------------------------------------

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

export async function buildParseCache(
  book: Book,
  format: string,
  fingerprint: ManagedFileFingerprint,
  signal?: AbortSignal,
): Promise<NarvokParseCache> {
  const hrefs = new Set<string>();
  const walk = (items: readonly TOCItem[] | undefined) => {
    for (const item of items ?? []) {
      hrefs.add(item.href);
      walk(item.subitems);
    }
  };
  walk(book.toc);
  const sections: CachedSection[] = [];
  const dataUrls = new Map<string, string>();
  for (const section of book.sections) {
    checkAbort(signal);
    const raw: Block[] = section.getBlocks
      ? await section.getBlocks()
      : [
          {
            id: `${section.id}-body`,
            type: "paragraph",
            style: {},
            blockGapBefore: 0,
            blockGapAfter: 0,
            segments: [
              { text: (await (section.loadText ?? section.load)?.call(section)) ?? "", style: {}, source: {} },
            ],
          },
        ];
    const urls = new Set<string>();
    collectBlobUrls(raw, urls);
    for (const url of urls) if (!dataUrls.has(url)) dataUrls.set(url, await dataUrlOf(url));
    const blocks = replaceStrings(raw, dataUrls) as Block[];
    collectHrefs(blocks, hrefs);
    sections.push({
      blocks,
      cfi: section.cfi,
      format: section.format,
      id: section.id,
      linear: section.linear,
      size: section.size ?? 0,
    });
    await yieldToPage(signal);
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
    schemaVersion: 1,
    sections,
    toc: book.toc,
  };
}

/** Serialises the document in a module worker of its own, so a large book never stalls the page. */
export function serializeInWorker(cache: NarvokParseCache, signal?: AbortSignal): Promise<string> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./parseCacheWorker.ts", import.meta.url), { type: "module" });
    const done = () => worker.terminate();
    signal?.addEventListener(
      "abort",
      () => {
        done();
        reject(abortError());
      },
      { once: true },
    );
    worker.onmessage = (event: MessageEvent<{ json?: string; error?: string }>) => {
      done();
      if (typeof event.data?.json === "string") resolve(event.data.json);
      else reject(new Error(event.data?.error || "缓存序列化结果无效"));
    };
    worker.onerror = (event) => {
      done();
      reject(new Error(event.message || "缓存序列化 Worker 执行失败"));
    };
    worker.postMessage({ cache });
  });
}

export async function writeParseCache(
  book: Book,
  publication: { id: string; format: string },
  fingerprint: ManagedFileFingerprint,
  signal?: AbortSignal,
  serialize: (cache: NarvokParseCache, signal?: AbortSignal) => Promise<string> = serializeInWorker,
): Promise<void> {
  if (!CACHEABLE_FORMATS.has(publication.format)) return;
  const cache = await buildParseCache(book, publication.format, fingerprint, signal);
  const started = performance.now();
  const json = await serialize(cache, signal);
  recordDiagnostic("parse-cache-worker-serialized", {
    durationMs: Math.round(performance.now() - started),
    sizeBytes: new TextEncoder().encode(json).length,
  });
  checkAbort(signal);
  await writeNarvokParseCache(publication.id, json);
}
