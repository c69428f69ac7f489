// The EPUB page's archive reads through real epub.js: an EPUB written here, one chapter a deflated 50 MB of repeated
// text whose ZIP headers declare 2 KB, one chapter that is not well-formed XHTML.
import { Zip, ZipDeflate, ZipPassThrough } from "fflate";
import { afterEach, describe, expect, it, vi } from "vitest";
import { guardBookArchive } from "./epubArchive";
import type { EpubBook } from "./epubTypes";

const enc = new TextEncoder();
const TEXTS = {
  sectionTooLarge: "《Bomb》 is too large",
  sectionUnreadable: "section unreadable",
  sectionUnsupported: (type: string) => `cannot show ${type}`,
};
const CHAPTER_BYTES = 50 * 1024 * 1024;

const xhtml = (body: string) =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body>${body}</body></html>`;

const OPF = `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">x</dc:identifier><dc:title>Bomb</dc:title></metadata>
<manifest><item id="a" href="a.xhtml" media-type="application/xhtml+xml"/><item id="b" href="bomb.xhtml" media-type="application/xhtml+xml"/>
<item id="c" href="broken.xhtml" media-type="application/xhtml+xml"/></manifest>
<spine><itemref idref="a"/><itemref idref="b"/><itemref idref="c"/></spine></package>`;

const CONTAINER = `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OPS/p.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`;

/** The book, the bomb chapter streamed into the deflater so the test never holds it whole. */
function writeBook(): Uint8Array {
  const parts: Uint8Array[] = [];
  const zip = new Zip((error, chunk) => {
    if (error) throw error;
    parts.push(chunk);
  });
  const add = (name: string, data: string, stored = false) => {
    const file = stored ? new ZipPassThrough(name) : new ZipDeflate(name, { level: 6 });
    zip.add(file);
    file.push(enc.encode(data), true);
  };
  add("mimetype", "application/epub+zip", true);
  add("META-INF/container.xml", CONTAINER);
  add("OPS/p.opf", OPF);
  add("OPS/a.xhtml", xhtml("<p>Fine.</p>"));
  add("OPS/broken.xhtml", xhtml("<p>unclosed <b>bold</p>"));
  const bomb = new ZipDeflate("OPS/bomb.xhtml", { level: 6 });
  zip.add(bomb);
  const line = enc.encode("<p>The same sentence once more.</p>\n".repeat(1800));
  bomb.push(enc.encode(xhtml("").slice(0, -14).toString()), false);
  for (let done = 0; done < CHAPTER_BYTES; done += line.length) bomb.push(line, false);
  bomb.push(enc.encode("</body></html>"), true);
  zip.end();
  const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (bytes.set(p, at), at + p.length), 0);
  return understate(bytes, "OPS/bomb.xhtml", 2048);
}

/** Makes both headers of `name` declare `size`, as a hostile archive would. */
function understate(bytes: Uint8Array, name: string, size: number): Uint8Array {
  const view = new DataView(bytes.buffer);
  const named = (at: number) => new TextDecoder().decode(bytes.subarray(at, at + name.length)) === name;
  for (let at = 0; at + 46 < bytes.length; at++) {
    const signature = view.getUint32(at, true);
    if (signature === 0x04034b50 && named(at + 30)) view.setUint32(at + 22, size, true);
    if (signature === 0x02014b50 && named(at + 46)) view.setUint32(at + 24, size, true);
  }
  return bytes;
}

async function openGuarded(bytes: Uint8Array): Promise<EpubBook & { load: (path: string) => Promise<unknown> }> {
  const module = await import("epubjs");
  const ePub = (module as unknown as { default: (options: object) => EpubBook }).default;
  const book = ePub({ replacements: "none" });
  guardBookArchive(book, TEXTS);
  await book.open(bytes.buffer as ArrayBuffer, "binary");
  await book.ready;
  return book as EpubBook & { load: (path: string) => Promise<unknown> };
}

afterEach(() => vi.restoreAllMocks());

const memory = () =>
  (
    globalThis as unknown as { process: { memoryUsage(): { arrayBuffers: number; heapUsed: number } } }
  ).process.memoryUsage();

describe("the EPUB page's archive reads", () => {
  it("show a chapter that inflates past the section bound as the refusal, counting as it inflates, and read the others", async () => {
    const bytes = writeBook();
    expect(bytes.length).toBeLessThan(2 * 1024 * 1024);
    const book = await openGuarded(bytes);
    const before = memory();
    const refused = (await book.load("/OPS/bomb.xhtml")) as Document;
    expect(refused.body.textContent).toBe(TEXTS.sectionTooLarge);
    const after = memory();
    // Unbounded, the chapter alone is 50 MB of chunks plus their 50 MB join plus its 100 MB string.
    expect(after.arrayBuffers + after.heapUsed - before.arrayBuffers - before.heapUsed).toBeLessThan(40 * 1024 * 1024);

    const fine = (await book.load("/OPS/a.xhtml")) as Document;
    expect(fine.querySelector("p")?.textContent).toBe("Fine.");
    book.destroy();
  }, 60_000);

  it("show a chapter that is not well-formed as the page's own text, never the parser's error document", async () => {
    const book = await openGuarded(writeBook());
    const shown = (await book.load("/OPS/broken.xhtml")) as Document;
    expect(shown.getElementsByTagName("parsererror")).toHaveLength(0);
    expect(shown.body.textContent).toBe(TEXTS.sectionUnreadable);
    await expect(book.load("/OPS/missing.xhtml")).rejects.toThrow("File not found in the epub");
    book.destroy();
  }, 60_000);
});
