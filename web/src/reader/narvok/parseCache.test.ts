// The parse cache document: a MOBI book written and read back equals the parsed one, its sections' blocks parsed
// only as they are read; a document of another engine version, format, file state or layout is removed and
// reported so the page parses and writes it again.
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  ArrayBufferBlob,
  BrowserDOMAdapter,
  BrowserURLFactory,
  createMobiParser,
  NARVOK_RUNTIME_VERSION,
} from "narvok";
import { buildPdb, buildRecord0 } from "../../../../narvok/src/parsers/mobi-fixture";
import { installFakeHost, removeFakeHost } from "../../../test/fakeHost";
import {
  buildParseCache,
  readParseCache,
  writeParseCache,
  type NarvokParseCache,
  type ParseCacheWriter,
} from "./parseCache";
import { encodeParseCache, ParseCacheTextWriter } from "./parseCacheText";

afterEach(() => removeFakeHost());

const FINGERPRINT = { modifiedMillis: 1_700_000_000_000, sizeBytes: 4096 };

async function mobiBook(moreParagraphs = 0) {
  const more = Array.from({ length: moreParagraphs }, (_, i) => `<p>Paragraph ${i} "quoted" \\ 山河</p>`).join("");
  const html =
    '<html><head><guide><reference type="toc" title="Contents" filepos="0000000000"/></guide></head><body>' +
    '<h1>One</h1><p>First chapter <a filepos="0000000200">ahead</a>.</p><mbp:pagebreak/>' +
    `<h1>Two</h1><p>Second chapter text.</p>${more}</body></html>`;
  const text = new TextEncoder().encode(html);
  const bytes = buildPdb([buildRecord0({ compression: 1, numTextRecords: 1, title: "Cached" }), text]);
  const file = new ArrayBufferBlob(bytes.slice().buffer as ArrayBuffer);
  return createMobiParser().parse(file, { domAdapter: new BrowserDOMAdapter(), urlFactory: new BrowserURLFactory() });
}

/** The worker's own writer, run on the test's thread. */
function writerHere(): ParseCacheWriter {
  const writer = new ParseCacheTextWriter();
  return {
    addBlocks: (blocks, more) => writer.addBlocks(blocks, more),
    finish: async (head, publicationId) => writer.finish(head, publicationId),
    close: () => undefined,
  };
}

function cacheHost(stored: { text: string | null }) {
  return installFakeHost((command, args) => {
    if (command === "managed_publication_file_fingerprint") return FINGERPRINT;
    if (command === "read_narvok_parse_cache") return stored.text;
    if (command === "write_narvok_parse_cache") stored.text = (args as { cacheJson: string }).cacheJson;
    if (command === "remove_narvok_parse_cache") stored.text = null;
    return null;
  });
}

describe("the parse cache", () => {
  it("rebuilds the parsed book: the same sections, blocks and contents", async () => {
    const book = await mobiBook();
    const stored = { text: null as string | null };
    const host = cacheHost(stored);
    const publication = { id: "p1", format: "MOBI" };
    expect((await readParseCache(publication)).state).toBe("miss");
    await writeParseCache(book, publication, FINGERPRINT, undefined, writerHere);
    // A hit parses the head alone: no block of any section is made before a section is read.
    const parse = vi.spyOn(JSON, "parse");
    const read = await readParseCache(publication);
    expect(read.state).toBe("hit");
    expect(parse).toHaveBeenCalledTimes(1);
    expect(parse.mock.calls[0]![0].length).toBeLessThan(stored.text!.length / 2);
    parse.mockRestore();
    const rebuilt = read.book!;
    expect(rebuilt.sections.map((s) => [s.id, s.size])).toEqual(book.sections.map((s) => [s.id, s.size]));
    for (let i = 0; i < book.sections.length; i++)
      expect(await rebuilt.sections[i]!.getBlocks!()).toEqual(await book.sections[i]!.getBlocks!());
    expect(rebuilt.toc).toEqual(book.toc);
    for (const item of book.toc ?? [])
      expect(rebuilt.resolveHref!(item.href)?.index).toBe(book.resolveHref!(item.href)?.index);
    expect(rebuilt.isExternal!("https://example.org")).toBe(true);
    expect(rebuilt.isExternal!("kindle:pos:fid:0001")).toBe(false);
    expect(host.calls.map((c) => c.command)).not.toContain("remove_narvok_parse_cache");
  });

  it("writes, a piece at a time, exactly the text of the whole document", async () => {
    // The second section has more blocks than one piece carries, so its line is joined from several pieces.
    const book = await mobiBook(600);
    expect((await book.sections[1]!.getBlocks!()).length).toBeGreaterThan(512);
    const stored = { text: null as string | null };
    const host = cacheHost(stored);
    await writeParseCache(book, { id: 'p"1', format: "MOBI" }, FINGERPRINT, undefined, writerHere);
    expect(host.calls.find((c) => c.command === "write_narvok_parse_cache")?.args["publicationId"]).toBe('p"1');
    expect(stored.text).toBe(encodeParseCache(await buildParseCache(book, "MOBI", FINGERPRINT)));
  });

  it.each<[string, (doc: NarvokParseCache) => unknown]>([
    ["another engine version", (doc) => ({ ...doc, runtimeVersion: "narvok@0.7.0" })],
    ["another format", (doc) => ({ ...doc, format: "AZW3" })],
    ["a replaced file of the same size", (doc) => ({ ...doc, fingerprint: { ...FINGERPRINT, modifiedMillis: 1 } })],
    ["no sections", (doc) => ({ ...doc, sections: [] })],
    ["no JSON at all", () => "{not json"],
    [
      "the whole document on one line, as the first layout wrote it",
      (doc) => JSON.stringify({ ...doc, schemaVersion: 1 }),
    ],
    ["a section's blocks cut short", (doc) => encodeParseCache(doc).slice(0, -3)],
  ])("removes a document with %s and reports it invalid", async (_name, change) => {
    const book = await mobiBook();
    const doc = await buildParseCache(book, "MOBI", FINGERPRINT);
    expect(doc.runtimeVersion).toBe(NARVOK_RUNTIME_VERSION);
    const changed = change(doc);
    const stored = { text: typeof changed === "string" ? changed : encodeParseCache(changed as NarvokParseCache) };
    const host = cacheHost(stored);
    const read = await readParseCache({ id: "p1", format: "MOBI" });
    expect([read.state, read.fingerprint]).toEqual(["invalid", FINGERPRINT]);
    expect(host.calls.map((c) => c.command)).toContain("remove_narvok_parse_cache");
  });

  it("refuses a section whose stored blocks are not blocks when it is read, and forgets the document", async () => {
    const book = await mobiBook();
    const doc = await buildParseCache(book, "MOBI", FINGERPRINT);
    const bad = { ...doc.sections[0]!, blocks: [{ id: "b", type: "p", segments: [{}] }] as never };
    const stored = { text: encodeParseCache({ ...doc, sections: [bad, ...doc.sections.slice(1)] }) as string | null };
    const host = cacheHost(stored);
    const read = await readParseCache({ id: "p1", format: "MOBI" });
    expect(read.state).toBe("hit");
    expect(await read.book!.sections[1]!.getBlocks!()).toEqual(await book.sections[1]!.getBlocks!());
    await expect(read.book!.sections[0]!.getBlocks!()).rejects.toThrow();
    await vi.waitFor(() => expect(host.calls.map((c) => c.command)).toContain("remove_narvok_parse_cache"), {
      timeout: 10_000,
    });
  });

  it("parses the book again, once, when stored sections prove damaged, and reads on from that parse", async () => {
    const book = await mobiBook();
    const doc = await buildParseCache(book, "MOBI", FINGERPRINT);
    const damaged = (section: (typeof doc.sections)[number]) => ({ ...section, blocks: [{ id: 1 }] as never });
    const stored = { text: encodeParseCache({ ...doc, sections: doc.sections.map(damaged) }) as string | null };
    const host = cacheHost(stored);
    const reparse = vi.fn(mobiBook);
    const read = await readParseCache({ id: "p1", format: "MOBI" }, undefined, reparse);
    expect(read.state).toBe("hit");
    const [first, second] = read.book!.sections;
    expect(await Promise.all([first!.getBlocks!(), first!.getBlocks!()])).toEqual([
      await book.sections[0]!.getBlocks!(),
      await book.sections[0]!.getBlocks!(),
    ]);
    expect(await second!.loadText!()).toContain("Second chapter text.");
    expect(await second!.getSegments!()).toEqual((await book.sections[1]!.getBlocks!()).flatMap((b) => b.segments));
    expect(reparse).toHaveBeenCalledTimes(1);
    expect(host.calls.filter((c) => c.command === "remove_narvok_parse_cache")).toHaveLength(1);
  });

  it("never asks about formats it does not cache, and falls back without a fingerprint when the host fails", async () => {
    const host = installFakeHost((command) => {
      if (command === "managed_publication_file_fingerprint") throw new Error("gone");
      return null;
    });
    expect(await readParseCache({ id: "p", format: "FB2" })).toEqual({ state: "miss" });
    expect(await readParseCache({ id: "p", format: "EPUB" })).toEqual({ state: "miss" });
    expect(host.calls).toEqual([]);
    expect(await readParseCache({ id: "p", format: "AZW3" })).toEqual({ state: "fallback" });
    expect(host.calls.map((c) => c.command)).toEqual([
      "managed_publication_file_fingerprint",
      "read_narvok_parse_cache",
      "remove_narvok_parse_cache",
    ]);
  });
});
