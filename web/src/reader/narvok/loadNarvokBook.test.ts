// The engine page's book from a parse cache whose section proves damaged while it is read: the stored document is
// dropped and the book parsed again from its file, once, so the section reads as the file has it and no error
// reaches the page. And the file's read beside the cache's for a book with no cache known: used on a miss, dropped
// on a hit.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ArrayBufferBlob, BrowserDOMAdapter, BrowserURLFactory, createMobiParser } from "narvok";
import { buildPdb, buildRecord0 } from "../../../../narvok/src/parsers/mobi-fixture";
import "../../../test/blobArrayBuffer";
import { installFakeHost, removeFakeHost } from "../../../test/fakeHost";
import { previewLibrary } from "../../bridge/preview";
import type { PublicationContent } from "../../services/readerApi/reader";
import { loadNarvokBook } from "./loadNarvokBook";
import { buildParseCache } from "./parseCache";
import { mayHaveParseCache, noteParseCache } from "./parseCacheHint";
import { encodeParseCache } from "./parseCacheText";

afterEach(() => {
  removeFakeHost();
  window.localStorage.clear();
});

const HTML =
  "<html><body><h1>One</h1><p>First chapter.</p><mbp:pagebreak/><h1>Two</h1><p>Second chapter text.</p></body></html>";
const FILE = buildPdb([
  buildRecord0({ compression: 1, numTextRecords: 1, title: "Damaged" }),
  new TextEncoder().encode(HTML),
]);
const FINGERPRINT = { modifiedMillis: 1_700_000_000_000, sizeBytes: FILE.length };

const parsed = () =>
  createMobiParser().parse(new ArrayBufferBlob(FILE.slice().buffer as ArrayBuffer), {
    domAdapter: new BrowserDOMAdapter(),
    urlFactory: new BrowserURLFactory(),
  });

const content = {
  publication: { ...previewLibrary[0]!, id: "p-damaged", type: "ebook", format: "MOBI", sourcePath: "/b/d.mobi" },
  textContent: null,
  textChapters: [],
  progress: null,
} as unknown as PublicationContent;

describe("a parse cache with a damaged section", () => {
  it("reads the section from the book parsed again, once, with no error, and drops the stored document", async () => {
    const doc = await buildParseCache(await parsed(), "MOBI", FINGERPRINT);
    const damaged = {
      ...doc,
      sections: [{ ...doc.sections[0]!, blocks: [{ text: 1 }] as never }, ...doc.sections.slice(1)],
    };
    let stored: string | null = encodeParseCache(damaged);
    const host = installFakeHost((command, args) => {
      if (command === "managed_publication_file_fingerprint") return FINGERPRINT;
      if (command === "read_narvok_parse_cache") return stored;
      if (command === "remove_narvok_parse_cache") stored = null;
      if (command === "managed_publication_file_size") return FILE.length;
      if (command === "read_managed_publication_file_chunk") {
        const { offset, length } = args as { offset: number; length: number };
        return FILE.slice(offset, offset + length).buffer;
      }
      return null;
    });
    const fileReads = () => host.calls.filter((c) => c.command === "read_managed_publication_file_chunk").length;
    // The page has seen this book's cache before.
    noteParseCache(content.publication.id, true);
    const loaded = await loadNarvokBook(content, undefined, new AbortController().signal, "too large");
    // A hit: the file is not read to open the book.
    expect(fileReads()).toBe(0);
    const [first, second] = loaded!.book.sections;
    const fresh = await parsed();
    expect(await first!.getBlocks!()).toEqual(await fresh.sections[0]!.getBlocks!());
    expect(await second!.getBlocks!()).toEqual(await fresh.sections[1]!.getBlocks!());
    expect(stored).toBeNull();
    const reads = fileReads();
    expect(reads).toBeGreaterThan(0);
    await first!.loadText!();
    expect(fileReads()).toBe(reads);
  }, 20_000);
});

describe("a book with no parse cache known", () => {
  const fileCommands = (cache: () => Promise<string | null>) => {
    let chunkAsked = () => {};
    const chunk = new Promise<void>((resolve) => (chunkAsked = resolve));
    const host = installFakeHost((command, args) => {
      if (command === "managed_publication_file_fingerprint") return FINGERPRINT;
      // The cache answers only once the file's first chunk was asked for: a read that waited for it never ends.
      if (command === "read_narvok_parse_cache") return chunk.then(cache);
      if (command === "managed_publication_file_size") return FILE.length;
      if (command === "read_managed_publication_file_chunk") {
        chunkAsked();
        const { offset, length } = args as { offset: number; length: number };
        return FILE.slice(offset, offset + length).buffer;
      }
      return null;
    });
    return () => host.calls.filter((c) => c.command === "read_managed_publication_file_chunk").length;
  };

  it("has its file read beside the cache's read, and parses that read on a miss", async () => {
    const fileReads = fileCommands(async () => null);
    const loaded = await loadNarvokBook(content, undefined, new AbortController().signal, "too large");
    expect(loaded!.book.sections).toHaveLength(2);
    expect(loaded!.fingerprint).toEqual(FINGERPRINT);
    expect(fileReads()).toBe(1);
    expect(mayHaveParseCache(content.publication.id)).toBe(false);
  }, 20_000);

  it("opens from a cache found after all, and is known to have one from then on", async () => {
    const stored = encodeParseCache(await buildParseCache(await parsed(), "MOBI", FINGERPRINT));
    const fileReads = fileCommands(async () => stored);
    const loaded = await loadNarvokBook(content, undefined, new AbortController().signal, "too large");
    expect(loaded!.fingerprint).toBeUndefined();
    expect(await loaded!.book.sections[1]!.getBlocks!()).toEqual(await (await parsed()).sections[1]!.getBlocks!());
    expect(fileReads()).toBe(1);
    expect(mayHaveParseCache(content.publication.id)).toBe(true);
  }, 20_000);
});

// The text of a MOBI 6 book decompressed in a worker while the file's check is asked for (mobiTextAhead.ts): the
// worker here answers a stream of its own, so that the book shows whether the parse took it.
describe("a MOBI book's text decompressed ahead", () => {
  const GIVEN = "<p>From the worker.</p>";
  class FakeWorker {
    static made: FakeWorker[] = [];
    onmessage: ((event: MessageEvent<unknown>) => void) | null = null;
    onerror: (() => void) | null = null;
    received: Uint8Array[] = [];
    terminated = false;
    constructor() {
      FakeWorker.made.push(this);
    }
    postMessage(data: { file: ArrayBuffer }) {
      this.received.push(new Uint8Array(data.file));
      const stream = new TextEncoder().encode(GIVEN);
      queueMicrotask(() => this.onmessage?.({ data: { startRecord: 0, textRecords: 1, stream } } as MessageEvent));
    }
    terminate() {
      this.terminated = true;
    }
  }
  beforeEach(() => {
    FakeWorker.made = [];
    vi.stubGlobal("Worker", FakeWorker);
  });
  afterEach(() => vi.unstubAllGlobals());

  const withFile = { ...content, file: FINGERPRINT } as PublicationContent;
  const serve = (fingerprint: typeof FINGERPRINT, cache: string | null = null) =>
    installFakeHost((command, args) => {
      if (command === "managed_publication_file_fingerprint") return fingerprint;
      if (command === "read_narvok_parse_cache") return cache;
      if (command === "read_managed_publication_file_chunk") {
        const { offset, length } = args as { offset: number; length: number };
        return FILE.slice(offset, offset + length).buffer;
      }
      return null;
    });
  const firstSection = async (loaded: Awaited<ReturnType<typeof loadNarvokBook>>) =>
    (await loaded!.book.sections[0]!.getBlocks!()).map((block) => block.segments.map((s) => s.text).join(""));

  it("is parsed when it was decompressed from the bytes the check answers for, and the worker ends", async () => {
    serve(FINGERPRINT);
    const loaded = await loadNarvokBook(withFile, undefined, new AbortController().signal, "too large");
    expect(await firstSection(loaded)).toEqual(["From the worker."]);
    expect(FakeWorker.made).toHaveLength(1);
    expect(FakeWorker.made[0]!.received).toEqual([FILE]);
    expect(FakeWorker.made[0]!.terminated).toBe(true);
  }, 20_000);

  it("is not parsed for a file that changed since its fingerprint: the book is the file read again", async () => {
    serve({ ...FINGERPRINT, modifiedMillis: FINGERPRINT.modifiedMillis + 1 });
    const loaded = await loadNarvokBook(withFile, undefined, new AbortController().signal, "too large");
    expect(await firstSection(loaded)).toEqual(["One", "First chapter."]);
    expect(FakeWorker.made.every((worker) => worker.terminated)).toBe(true);
  }, 20_000);

  it("ends with the read when the book opens from its cache", async () => {
    const stored = encodeParseCache(await buildParseCache(await parsed(), "MOBI", FINGERPRINT));
    serve(FINGERPRINT, stored);
    const loaded = await loadNarvokBook(withFile, undefined, new AbortController().signal, "too large");
    expect(loaded!.fingerprint).toBeUndefined();
    expect(FakeWorker.made.every((worker) => worker.terminated)).toBe(true);
  }, 20_000);
});
