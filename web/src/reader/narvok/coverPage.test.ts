// The cover page of an engine book, found in FB2 books the engine's own parser reads: a section of the cover
// picture alone before the first chapter is the cover; a picture beside text, or one after the first chapter, is not.
import { describe, expect, it } from "vitest";
import { BrowserDOMAdapter, BrowserURLFactory, type Book, Fb2Parser } from "narvok";
import { coverSectionOf } from "./coverPage";

const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
const COVER = '<section><p><image l:href="#c.png"/></p><empty-line/></section>';
const CHAPTER = "<section><title><p>Chapter</p></title><p>The ferry crossed the bay.</p></section>";

async function fb2Book(body: string): Promise<Book> {
  const xml = `<?xml version="1.0" encoding="UTF-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><book-title>F</book-title></title-info></description><body>${body}</body>
<binary id="c.png" content-type="image/png">${PNG}</binary></FictionBook>`;
  const options = { domAdapter: new BrowserDOMAdapter(), urlFactory: new BrowserURLFactory() };
  return new Fb2Parser().parse(new TextEncoder().encode(xml), options);
}

const firstEntrySection = (book: Book) => Number(book.toc?.[0]?.href);

describe("coverSectionOf", () => {
  it.each([
    ["the cover picture alone before the first chapter", COVER + CHAPTER, 0],
    [
      "the cover picture beside the first chapter's text",
      COVER.replace("</section>", "") + CHAPTER.slice(9),
      undefined,
    ],
    ["a plate after the first chapter", CHAPTER + COVER + CHAPTER, undefined],
    ["no picture at all", CHAPTER + CHAPTER, undefined],
  ])("%s", async (_, body, cover) => {
    const book = await fb2Book(body);
    expect(await coverSectionOf(book, firstEntrySection(book))).toBe(cover);
  });

  it("does not parse a long first section again to look for a picture in it", async () => {
    const book = await fb2Book(COVER + CHAPTER);
    const section = book.sections[0]!;
    let parsed = false;
    Object.assign(section, { size: 1_000_000, getBlocks: async () => ((parsed = true), []) });
    expect(await coverSectionOf(book, firstEntrySection(book))).toBeUndefined();
    expect(parsed).toBe(false);
  });
});
