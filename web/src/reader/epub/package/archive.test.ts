// The EPUB page's archive reads through real epub.js: an EPUB written here, one chapter a deflated 50 MB of repeated
// text whose ZIP headers declare 2 KB, one chapter that is not well-formed XHTML; a second book whose chapters stay
// under the markup bound but hold millions of elements or characters, or declare entities in their DOCTYPE.
import { ZipDeflate } from "fflate";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MAX_SECTION_ELEMENTS } from "../../shared/markupBounds";
import { MAX_SECTION_MARKUP_BYTES } from "../../shared/sectionLimits";
import { guardBookArchive, memberExceeds } from "./archive";
import { zipBook } from "./zipFixture";
import type { EpubBook } from "../types";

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

/** The book, the bomb chapter streamed into the deflater so the test never holds it whole. */
function writeBook(): Uint8Array {
  const bytes = zipBook(OPF, (add, zip) => {
    add("OPS/a.xhtml", xhtml("<p>Fine.</p>"));
    add("OPS/broken.xhtml", xhtml("<p>unclosed <b>bold</p>"));
    const bomb = new ZipDeflate("OPS/bomb.xhtml", { level: 6 });
    zip.add(bomb);
    const line = enc.encode("<p>The same sentence once more.</p>\n".repeat(1800));
    bomb.push(enc.encode(xhtml("").slice(0, -14).toString()), false);
    for (let done = 0; done < CHAPTER_BYTES; done += line.length) bomb.push(line, false);
    bomb.push(enc.encode("</body></html>"), true);
  });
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

async function openGuarded(
  bytes: Uint8Array,
  guard: typeof guardBookArchive = guardBookArchive,
): Promise<EpubBook & { load: (path: string) => Promise<unknown> }> {
  const module = await import("epubjs");
  const ePub = (module as unknown as { default: (options: object) => EpubBook }).default;
  const book = ePub({ replacements: "none" });
  guard(book, TEXTS);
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

  it("weigh a member by inflating at most the bound asked for", async () => {
    const book = await openGuarded(writeBook());
    const before = memory();
    expect(await memberExceeds(book, "/OPS/bomb.xhtml", 256 * 1024)).toBe(true);
    const after = memory();
    expect(after.arrayBuffers + after.heapUsed - before.arrayBuffers - before.heapUsed).toBeLessThan(8 * 1024 * 1024);
    expect(await memberExceeds(book, "/OPS/a.xhtml", 256 * 1024)).toBe(false);
    expect(await memberExceeds(book, "/OPS/missing.xhtml", 256 * 1024)).toBeUndefined();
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

/** A book of the chapters given (name → markup), each one its own spine item, in order; `other` members beside. */
function packBook(chapters: Record<string, string>, other: Record<string, string> = {}): Uint8Array {
  const names = Object.keys(chapters);
  const opf =
    `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">` +
    `<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">y</dc:identifier><dc:title>Many</dc:title></metadata>` +
    `<manifest>${names.map((n, i) => `<item id="i${i}" href="${n}" media-type="application/xhtml+xml"/>`).join("")}</manifest>` +
    `<spine>${names.map((_, i) => `<itemref idref="i${i}"/>`).join("")}</spine></package>`;
  return zipBook(opf, (add) => {
    for (const name of names) add(`OPS/${name}`, chapters[name]!);
    for (const [name, data] of Object.entries(other)) add(`OPS/${name}`, data);
  });
}

/** `unit` repeated to fill `bytes` of a chapter's body. */
const filled = (unit: string, bytes: number) => unit.repeat(Math.floor(bytes / unit.length));

describe("the EPUB page's section bounds below the markup bound", () => {
  const MIB = 1024 * 1024;
  const linkingTo = (href: string, body: string) =>
    xhtml(body).replace("<title>c</title>", `<title>c</title><link rel="stylesheet" type="text/css" href="${href}"/>`);
  const linking = (body: string) => linkingTo("css/book.css", body);
  const chapters = {
    "tiny-paragraphs.xhtml": xhtml(filled("<p>a</p>", 15 * MIB)),
    "spans.xhtml": xhtml(`<p>${filled("<span>a</span>", 15 * MIB)}</p>`),
    "letters.xhtml": xhtml(`<p>${filled("ab ", 15 * MIB)}</p>`),
    "at-the-bound.xhtml": xhtml(filled("<p>a</p>", (MAX_SECTION_ELEMENTS - 10) * 8)),
    "entities.xhtml":
      `<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" ` +
      `"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd" [<!ENTITY nbsp "&#160;"><!ENTITY copy "&#169;"><!ENTITY me "Brelm">]>` +
      `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>e</title></head><body><p>a&nbsp;b &copy; &me;</p></body></html>`,
    "laughs.xhtml":
      `<?xml version="1.0"?><!DOCTYPE html [<!ENTITY w "${"w".repeat(4096)}">]>` +
      `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>l</title></head><body><p>${"&w;".repeat(5000)}</p></body></html>`,
    "pre-breaks.xhtml": xhtml(`<pre>${"\n".repeat(15 * MIB)}</pre>`),
    "pre-line-breaks.xhtml": xhtml(`<p style="white-space: pre-line">${"\n".repeat(15 * MIB)}</p>`),
    "one-letter-lines.xhtml": xhtml(`<pre>${"a\n".repeat(2_000_000)}</pre>`),
    "sheet-kept-breaks.xhtml": linking(`<div class="verse"><p>${"\n".repeat(15 * MIB)}</p></div>`),
    "a-listing.xhtml": xhtml(`<pre>${"let x = 1;\n".repeat(2000)}</pre>`),
    "sheet-kept-verse.xhtml": linking(`<p class="verse">${"a line of verse\n".repeat(2000)}</p>`),
    "imported-kept.xhtml": linkingTo("css/imports.css", `<div class="poem"><p>${"\n".repeat(15 * MIB)}</p></div>`),
    "style-imported-kept.xhtml": xhtml(`<div class="poem"><p>${"\n".repeat(15 * MIB)}</p></div>`).replace(
      "<title>c</title>",
      '<title>c</title><style>@import "css/kept.css";</style>',
    ),
    "empty-pre.html": `<html><head><title>h</title></head><body><pre/>${"\n".repeat(15 * MIB)}</body></html>`,
    "generated.xhtml": linkingTo("css/generated.css", "<p>x</p>".repeat(200)),
    "titled.xhtml": linkingTo("css/titled.css", `<p class="t" title="${"&#10;".repeat(3 * MIB)}">x</p>`),
    "svg-spaces.xhtml": xhtml(
      `<svg xmlns="http://www.w3.org/2000/svg"><text xml:space="preserve">${" ".repeat(15 * MIB)}</text></svg>`,
    ),
    "ordinary-generated.xhtml": linkingTo(
      "css/ordinary.css",
      `<svg xmlns="http://www.w3.org/2000/svg"><text xml:space="preserve">The  Title</text></svg>` +
        '<h1>One</h1><p class="note" title="a note">x</p>'.repeat(50),
    ),
    "ordinary.html": `<html><head><title>h</title></head><body><p>a<br/>b</p><pre>${"x = 1;\n".repeat(500)}</pre><![CDATA[x]]></body></html>`,
  };
  const others = {
    "css/book.css": "p { margin: 0 } .verse { white-space: pre-wrap; }",
    "css/imports.css": '@import url("kept.css");\np { margin: 0 }',
    "css/kept.css": '@import "imports.css"; .poem { white-space: pre-wrap; }',
    "css/generated.css": `p::before { content: "${"\\A".repeat(750 * 1024)}"; white-space: pre; }`,
    "css/titled.css": ".t::after { content: attr(title); white-space: pre; }",
    "css/ordinary.css":
      'h1::before { content: "Chapter " counter(ch) "\\A"; white-space: pre; } .note::after { content: " (" attr(title) ")"; }',
  };

  it.each([
    ["15 MiB of tiny paragraphs", "tiny-paragraphs.xhtml"],
    ["one paragraph of 15 MiB of spans", "spans.xhtml"],
    ["one paragraph of 10 Mi characters", "letters.xhtml"],
    ["entities that expand to 20 MB", "laughs.xhtml"],
    ["a <pre> of 15 MiB of line breaks", "pre-breaks.xhtml"],
    ["a pre-line paragraph of 15 MiB of line breaks", "pre-line-breaks.xhtml"],
    ["a <pre> of two million one-letter lines", "one-letter-lines.xhtml"],
    ["line breaks kept by a rule of a linked sheet", "sheet-kept-breaks.xhtml"],
    ["line breaks kept by a sheet a linked sheet imports (in a loop)", "imported-kept.xhtml"],
    ["line breaks kept by a sheet a <style> imports", "style-imported-kept.xhtml"],
    ["an HTML section's <pre/> before 15 MiB of line breaks", "empty-pre.html"],
    ["line breaks a sheet generates before 200 paragraphs", "generated.xhtml"],
    ["line breaks an attribute's value puts in through a sheet", "titled.xhtml"],
    ["an SVG text keeping 15 MiB of spaces", "svg-spaces.xhtml"],
  ])(
    "refuse %s with the section message before a document is built",
    async (_what, name) => {
      expect(chapters[name as keyof typeof chapters].length).toBeLessThan(MAX_SECTION_MARKUP_BYTES);
      const book = await openGuarded(packBook(chapters, others));
      const parse = vi.spyOn(DOMParser.prototype, "parseFromString");
      const started = performance.now();
      const refused = (await book.load(`/OPS/${name}`)) as Document;
      expect(refused.body.textContent).toBe(TEXTS.sectionTooLarge);
      expect(parse.mock.calls.every(([markup]) => markup.length < 4096)).toBe(true);
      expect(performance.now() - started).toBeLessThan(5_000);
      book.destroy();
    },
    60_000,
  );

  it("read a chapter just under the element bound, one whose DOCTYPE declares its entities, and kept lines", async () => {
    const book = await openGuarded(packBook(chapters, others));
    const near = (await book.load("/OPS/at-the-bound.xhtml")) as Document;
    expect(near.getElementsByTagName("p").length).toBe(MAX_SECTION_ELEMENTS - 10);
    const declared = (await book.load("/OPS/entities.xhtml")) as Document;
    expect(declared.getElementsByTagName("parsererror")).toHaveLength(0);
    expect(declared.body.textContent).toBe("a\u00a0b \u00a9 Brelm");
    for (const name of ["a-listing.xhtml", "sheet-kept-verse.xhtml"]) {
      const lines = (await book.load(`/OPS/${name}`)) as Document;
      expect(lines.body.textContent?.split("\n")).toHaveLength(2001);
    }
    // A few generated strings, an SVG title keeping its spaces, an HTML section with a listing: shown.
    const generated = (await book.load("/OPS/ordinary-generated.xhtml")) as Document;
    expect(generated.getElementsByTagName("h1")).toHaveLength(50);
    const html = (await book.load("/OPS/ordinary.html")) as Document;
    expect(html.querySelector("pre")?.textContent?.split("\n")).toHaveLength(501);
    book.destroy();
  }, 60_000);

  // The host replaces a page that refused a section once its window closes: every bound tells it so.
  it.each([
    ["its elements", "tiny-paragraphs.xhtml"],
    ["its text", "letters.xhtml"],
    ["its entities' expansion", "laughs.xhtml"],
    ["its kept line breaks", "pre-breaks.xhtml"],
  ])(
    "note a section refused by %s as a bound refusal",
    async (_what, name) => {
      vi.resetModules();
      const { guardBookArchive: freshGuard } = await import("./archive");
      const { boundRefusalSeen } = await import("../../shared/boundRefusals");
      const book = await openGuarded(packBook(chapters, others), freshGuard);
      await book.load("/OPS/entities.xhtml");
      expect(boundRefusalSeen()).toBe(false);
      expect(((await book.load(`/OPS/${name}`)) as Document).body.textContent).toBe(TEXTS.sectionTooLarge);
      expect(boundRefusalSeen()).toBe(true);
      book.destroy();
    },
    60_000,
  );
});
