// @vitest-environment jsdom
// Old against new: run by scripts/compare-mobi-parse.sh, which puts an earlier revision's engine sources beside this
// one and names the books. Each book is opened by both parsers and everything a reader, search, locations and the
// parse cache read from it must come out the same: metadata, table of contents, landmarks, every section's markup
// and loaded markup, blocks, segments and text, and where every link resolves. Skipped in ordinary runs.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Book, BookParser, DOMAdapter, TOCItem, URLFactory } from "../core/model";
import { ArrayBufferBlob } from "./blob";
import { BrowserDOMAdapter } from "./browser-adapter";
import { createMobiParser } from "./mobi";

// The engine carries no Node type package: the one Node global read here is typed in place.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const books: string[] = (env["MOBI_COMPARE_BOOKS"] ?? "").split("\n").filter(Boolean);
/** Blocks, segments and text of every n-th section: a large book's markup is compared whole, its blocks sampled. */
const every = Math.max(1, Number(env["MOBI_COMPARE_EVERY"] ?? 1));
const OLD = "../../.parse-compare/src/parsers/";

interface Engine {
  parser: () => BookParser;
  Blob: typeof ArrayBufferBlob;
  Adapter: new () => DOMAdapter;
}

// URLs named by the bytes they serve, so both parsers' resources compare equal.
function urls(): URLFactory {
  let n = 0;
  return {
    createURL: (data, type) => {
      const body = typeof data === "string" ? data : new TextDecoder("latin1").decode(data as Uint8Array);
      return `test:${++n}:${type}:${body.length}:${body.slice(0, 32)}`;
    },
    revokeURL: () => {},
  };
}

async function attempt<T>(read: () => Promise<T> | T): Promise<T | string> {
  try {
    return await read();
  } catch (error) {
    return `error: ${String(error)}`;
  }
}

async function outline(book: Book): Promise<unknown> {
  const sections = [];
  for (const [n, section] of book.sections.entries()) {
    const entry: Record<string, unknown> = { id: section.id, format: section.format, size: section.size };
    entry["markup"] = await attempt(() => section.createDocument?.());
    entry["loaded"] = await attempt(() => section.load?.());
    if (n % every === 0) {
      entry["blocks"] = await attempt(() => section.getBlocks?.());
      entry["segments"] = await attempt(() => section.getSegments?.());
      entry["text"] = await attempt(async () => (await section.getDocument?.())?.getText());
    }
    sections.push(entry);
  }
  const hrefs: string[] = [];
  const walk = (items: TOCItem[] | undefined) => {
    for (const item of items ?? []) {
      hrefs.push(item.href);
      walk(item.subitems);
    }
  };
  walk(book.toc);
  for (const landmark of book.landmarks ?? []) hrefs.push(landmark.href);
  const links = hrefs.map((href) => [href, book.resolveHref?.(href)?.index, book.splitTOCHref?.(href)]);
  const { metadata, toc, landmarks, dir, rendition } = book;
  const cover = await attempt(async () => (await book.getCover?.())?.size ?? null);
  return { metadata, toc, landmarks, dir, rendition, sections, links, cover };
}

async function open(engine: Engine, bytes: Uint8Array, name: string): Promise<unknown> {
  const buffer = bytes.slice().buffer as ArrayBuffer;
  const book = await attempt(() =>
    engine.parser().parse(new engine.Blob(buffer, "", name), { domAdapter: new engine.Adapter(), urlFactory: urls() }),
  );
  return typeof book === "string" ? book : outline(book);
}

describe.skipIf(books.length === 0)("the parser against an earlier revision", () => {
  it.each(books)("opens %s as before", async (path) => {
    const [mobi, blob, adapter] = await Promise.all([
      import(/* @vite-ignore */ `${OLD}mobi.ts`),
      import(/* @vite-ignore */ `${OLD}blob.ts`),
      import(/* @vite-ignore */ `${OLD}browser-adapter.ts`),
    ]);
    const old: Engine = {
      parser: mobi.createMobiParser,
      Blob: blob.ArrayBufferBlob,
      Adapter: adapter.BrowserDOMAdapter,
    };
    const now: Engine = { parser: createMobiParser, Blob: ArrayBufferBlob, Adapter: BrowserDOMAdapter };
    const bytes = new Uint8Array(readFileSync(path));
    const name = path.split("/").pop()!;
    expect(JSON.stringify(await open(now, bytes, name))).toBe(JSON.stringify(await open(old, bytes, name)));
  });
});
