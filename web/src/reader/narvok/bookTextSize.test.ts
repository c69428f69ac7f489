// The page estimate's book side counted in text characters: books of 35,000 characters in short lines, each line
// wrapped in markup, parsed by the engine's own parsers as FB2, MOBI and EPUB. Their section sizes follow the
// markup; counted in text, a screen of 250 characters gives the 140 pages a reader sees, and no total exceeds
// the text over 120 characters a page.
import { describe, expect, it } from "vitest";
import {
  ArrayBufferBlob,
  BrowserDOMAdapter,
  BrowserURLFactory,
  type Book,
  createMobiParser,
  EpubParser,
  Fb2Parser,
} from "narvok";
import { buildPdb, buildRecord0 } from "../../../../narvok/src/parsers/mobi-fixture";
import { writeZip } from "../../../../narvok/src/parsers/zip-fixture";
import { bookTextCharacters } from "./bookTextSize";
import { bookTextSize, pageEstimate } from "./positions";

const LINES = 700;
// Fifty characters of text in every line.
const line = (n: number) =>
  `Line ${String(n).padStart(4, "0")} of the river that runs on and on`.padEnd(50, ".").slice(0, 50);
const TEXT = LINES * 50;
const styled = (n: number) =>
  `<p class="verse" id="l${n}"><span class="c1" style="font-style:italic">${line(n)}</span></p>`;

const options = { domAdapter: new BrowserDOMAdapter(), urlFactory: new BrowserURLFactory() };

async function fb2Book(): Promise<Book> {
  const lines = Array.from({ length: LINES }, (_, n) => `<p><emphasis><strong>${line(n)}</strong></emphasis></p>`);
  const xml = `<?xml version="1.0" encoding="UTF-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description><title-info><book-title>F</book-title></title-info></description>
<body><section>${lines.join("\n")}</section></body></FictionBook>`;
  return new Fb2Parser().parse(new TextEncoder().encode(xml), options);
}

async function mobiBook(): Promise<Book> {
  const html = `<html><body>${Array.from({ length: LINES }, (_, n) => styled(n)).join("")}</body></html>`;
  const text = new TextEncoder().encode(html);
  // PalmDoc text records hold at most 4,096 bytes each.
  const records: Uint8Array[] = [];
  for (let at = 0; at < text.length; at += 4096) records.push(text.slice(at, at + 4096));
  const bytes = buildPdb([buildRecord0({ compression: 1, numTextRecords: records.length, title: "M" }), ...records]);
  return createMobiParser().parse(new ArrayBufferBlob(bytes.slice().buffer as ArrayBuffer), options);
}

async function epubBook(): Promise<Book> {
  const xhtml = (body: string) =>
    `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${body}</body></html>`;
  const half = LINES / 2;
  const chapter = (from: number) => xhtml(Array.from({ length: half }, (_, n) => styled(from + n)).join("\n"));
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">x</dc:identifier><dc:title>E</dc:title></metadata>
<manifest><item id="a" href="a.xhtml" media-type="application/xhtml+xml"/><item id="b" href="b.xhtml" media-type="application/xhtml+xml"/></manifest>
<spine><itemref idref="a"/><itemref idref="b"/></spine></package>`;
  const container = `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`;
  const bytes = writeZip([
    { name: "mimetype", data: "application/epub+zip" },
    { name: "META-INF/container.xml", data: container },
    { name: "content.opf", data: opf },
    { name: "a.xhtml", data: chapter(0), method: 8 },
    { name: "b.xhtml", data: chapter(half), method: 8 },
  ]);
  return new EpubParser().parse(bytes, options);
}

describe("the book's size for the page estimate", () => {
  it.each([
    ["FB2", fb2Book],
    ["MOBI", mobiBook],
    ["EPUB in the engine", epubBook],
  ])("counts the text of a markup-heavy %s book, not its markup", { timeout: 60_000 }, async (_, open) => {
    const book = await open();
    const markup = bookTextSize(book.sections);
    const text = await bookTextCharacters(book.sections);
    // The parser's sizes follow the markup, several times the text.
    expect(markup).toBeGreaterThan(2 * TEXT);
    // The line text, plus at most the odd title or line break of the conversion.
    expect(text).toBeGreaterThanOrEqual(TEXT);
    expect(text).toBeLessThan(TEXT * 1.1);
    const estimate = pageEstimate(text, 250, 0);
    expect(estimate).toEqual({ page: 1, total: Math.ceil(text / 250) });
    expect(estimate.total).toBeGreaterThanOrEqual(140);
    expect(estimate.total).toBeLessThanOrEqual(Math.ceil(text / 120));
    book.destroy?.();
  });

  it("counts an unreadable section as one character and stops on an abort", async () => {
    const sections = [
      { id: 0, loadText: async () => "abc" },
      {
        id: 1,
        loadText: async () => {
          throw new Error("broken");
        },
      },
    ];
    expect(await bookTextCharacters(sections)).toBe(4);
    const controller = new AbortController();
    controller.abort();
    await expect(bookTextCharacters(sections, controller.signal)).rejects.toMatchObject({ name: "AbortError" });
  });

  it("reads one section a slice when the page is never idle, and stops between slices on an abort", async () => {
    const read: number[] = [];
    const sections = [0, 1, 2, 3].map((id) => ({ id, loadText: async () => (read.push(id), "ab") }));
    let slices = 0;
    const busyPage = async () => (slices++, () => 0);
    expect(await bookTextCharacters(sections, undefined, busyPage)).toBe(8);
    expect(slices).toBe(4);

    const controller = new AbortController();
    read.length = 0;
    const abortOnSecond = async () => {
      if (read.length === 2) controller.abort();
      return () => 0;
    };
    await expect(bookTextCharacters(sections, controller.signal, abortOnSecond)).rejects.toMatchObject({
      name: "AbortError",
    });
    expect(read).toEqual([0, 1]);
  });
});
