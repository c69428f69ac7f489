// @vitest-environment jsdom
// Book exporters over books made by the test; the EPUB export is read back through the engine's EPUB parser.
import { unzipSync } from "fflate";
import { describe, expect, it, vi } from "vitest";
import type { Book, Section, URLFactory } from "../core/model";
import { makeBlob } from "./blob";
import { BrowserDOMAdapter } from "./browser-adapter";
import { CbzParser } from "./cbz";
import { EpubParser } from "./epub";
import { addExportResourceScheme, chooseSections, markupToPlainText, resourceBytes, sectionTitle } from "./export";
import { exporterRegistry } from "./export-formats";
import { writeZip } from "./zip-fixture";

const adapter = new BrowserDOMAdapter();
const dec = new TextDecoder();
const pngBytes = new Uint8Array([
  0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 0, 0, 4, 0, 0, 0, 2,
]);
const pngData = `data:image/png;base64,${btoa(String.fromCharCode(...pngBytes))}`;

class TestUrls implements URLFactory {
  readonly data = new Map<string, { data: Blob; mimeType: string }>();
  createURL(data: Blob | ArrayBuffer | Uint8Array | string, mimeType = ""): string {
    const url = `blob:test/${this.data.size + 1}`;
    this.data.set(url, { data: makeBlob(data as Uint8Array, mimeType) as Blob, mimeType });
    return url;
  }
  revokeURL(url: string): void {
    this.data.delete(url);
  }
  getData(url: string) {
    return this.data.get(url);
  }
}

function section(id: string, markup: string, extra: Partial<Section> = {}): Section {
  return { id, load: async () => markup, ...extra };
}

function sampleBook(urls: TestUrls): Book {
  const gif = urls.createURL(new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0]), "image/gif");
  return {
    sections: [
      section(
        "text/chapter_one.xhtml",
        `<?xml version="1.0"?><html><head><title>Title One</title></head><body><p>Hello <b>world</b> &amp; more<br></p>
         <img src="${pngData}" alt="a"><img src="${gif}"><img src="${pngData}"><a href="http://example.com/x">out</a>
         <img src="http://example.com/remote.png"></body></html>`,
      ),
      section("text/notes.xhtml", `<body><p>note</p></body>`, { linear: "no" }),
      section("text/second-part.xhtml", `<body><h2>Heading Two</h2><p>Second</p><script>x()</script></body>`),
      section("text/third.xhtml", `<body><p>Third</p></body>`),
    ],
    toc: [
      {
        label: "Part",
        href: "text/notes.xhtml",
        subitems: [{ label: "Chapter One", href: "text/chapter_one.xhtml#a" }],
      },
      { label: "Third", href: "text/third.xhtml" },
    ],
    metadata: {
      title: "The Book",
      identifier: "id-1",
      author: [{ name: "Ann" }, { name: "Bob" }],
      publisher: "House",
      language: ["de"],
      published: "1999-02-03",
      description: "About",
    },
  };
}

const blobText = async (blob: { arrayBuffer(): Promise<ArrayBuffer> }) => dec.decode(await blob.arrayBuffer());

const exportOf = (book: Book, format: string, count = 2, urls?: TestUrls, extra = {}) =>
  exporterRegistry.exportBook(
    book,
    { type: "first-sections", count },
    { format, parserOptions: { urlFactory: urls }, ...extra },
  );

describe("choosing sections", () => {
  it("takes the first linear sections with their TOC titles, falling back to headings and ids", async () => {
    const book = sampleBook(new TestUrls());
    const chosen = chooseSections(book, { type: "first-sections", count: 3 });
    expect(chosen.map((c) => [c.id, c.number, c.title])).toEqual([
      ["text/chapter_one.xhtml", 1, "Chapter One"],
      ["text/second-part.xhtml", 2, ""],
      ["text/third.xhtml", 3, "Third"],
    ]);
    expect(sectionTitle(chosen[1]!, await book.sections[2]!.load!())).toBe("Heading Two");
    expect(sectionTitle({ ...chosen[1]!, title: "" }, "<p>none</p>")).toBe("second part");
    expect(sectionTitle({ ...chosen[0]!, title: "" }, await book.sections[0]!.load!())).toBe("Title One");
    expect(sectionTitle({ ...chosen[0]!, id: "pdf:page:3", title: "" }, "")).toBe("Section 1");
    const withNotes = chooseSections(book, { type: "first-sections", count: 2, includeNonLinear: true });
    expect(withNotes.map((c) => c.id)).toEqual(["text/chapter_one.xhtml", "text/notes.xhtml"]);
  });

  it.each([
    [{ type: "whole-book", count: 1 }, "Unsupported export selection: whole-book"],
    [{ type: "first-sections", count: 0 }, "sectionCount must be a positive integer"],
    [{ type: "first-sections", count: 1.5 }, "sectionCount must be a positive integer"],
    [{ type: "first-sections", count: 1, unit: "page" }, "Unsupported export unit: page"],
  ])("refuses the selection %o", (selection, message) => {
    expect(() => chooseSections(sampleBook(new TestUrls()), selection)).toThrow(message);
  });

  it("refuses unknown formats and selections an exporter cannot take", async () => {
    const book = sampleBook(new TestUrls());
    await expect(exportOf(book, "docx")).rejects.toMatchObject({
      code: "UNSUPPORTED_FORMAT",
      message: "Unsupported export format: docx",
    });
    await expect(
      exporterRegistry.exportBook(book, { type: "first-sections", count: 1, unit: "page" }, { format: "txt" }),
    ).rejects.toMatchObject({ message: 'Exporter "txt" cannot export the requested selection' });
    expect(exporterRegistry.list()).toEqual(["epub", "cbz", "txt", "html"]);
  });

  it("reads only the book's own URLs, never the web", async () => {
    const fetchSpy = vi.fn(() => Promise.reject(new Error("offline")));
    vi.stubGlobal("fetch", fetchSpy);
    try {
      expect(await resourceBytes("http://example.com/a.png")).toBeNull();
      expect(await resourceBytes("data:,a%20b")).toEqual({
        bytes: new TextEncoder().encode("a b"),
        mediaType: "application/octet-stream",
      });
      expect(await resourceBytes("blob:unknown/1")).toBeNull();
      expect(fetchSpy).toHaveBeenCalledTimes(1);
      expect(fetchSpy).toHaveBeenCalledWith("blob:unknown/1");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("collects a URL scheme of the book's URL factory only once a caller adds it, and reads it only there", async () => {
    const fetchSpy = vi.fn(() => Promise.reject(new Error("offline")));
    vi.stubGlobal("fetch", fetchSpy);
    const urls = new TestUrls();
    urls.data.set("fixture:1", { data: makeBlob(pngBytes, "image/png") as Blob, mimeType: "image/png" });
    const book: Book = { sections: [section("a.xhtml", `<body><img src="fixture:1"/><img src="fixture:2"/></body>`)] };
    const images = async () => {
      const files = unzipSync(new Uint8Array(await (await exportOf(book, "epub", 1, urls)).arrayBuffer()));
      return Object.keys(files).filter((name) => name.startsWith("OEBPS/images/"));
    };
    try {
      expect(await resourceBytes("fixture:1", urls)).toBeNull();
      expect(await images()).toEqual([]);
      const undo = addExportResourceScheme("fixture:");
      try {
        expect(await resourceBytes("fixture:1", urls)).toEqual({ bytes: pngBytes, mediaType: "image/png" });
        // The factory knows only the first; the second is left as written, never fetched.
        expect(await images()).toEqual(["OEBPS/images/resource-1.png"]);
      } finally {
        undo();
      }
      expect(await resourceBytes("fixture:1", urls)).toBeNull();
      expect(fetchSpy).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("turns markup into plain text", () => {
    expect(
      markupToPlainText(`<style>p{}</style><p>a&nbsp;b &copy; &#65;</p>\n\n\n<div>c<br/>d</div><script>x</script>`),
    ).toBe("a b   A\n\nc\nd");
  });
});

describe("EPUB export", () => {
  it("writes a package the EPUB parser reads back, with each resource stored once", async () => {
    const urls = new TestUrls();
    const blob = await exportOf(sampleBook(urls), "epub", 2, urls, { title: "Sample" });
    expect(blob.type).toBe("application/epub+zip");
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const members = unzipSync(bytes);
    expect(Object.keys(members)).toEqual([
      "mimetype",
      "META-INF/container.xml",
      "OEBPS/content.opf",
      "OEBPS/nav.xhtml",
      "OEBPS/text/page-1.xhtml",
      "OEBPS/text/page-2.xhtml",
      "OEBPS/images/resource-1.png",
      "OEBPS/images/resource-2.gif",
    ]);
    const chapter = dec.decode(members["OEBPS/text/page-1.xhtml"]);
    expect(chapter).toContain(`<img src="../images/resource-1.png" alt="a"/>`);
    expect(chapter).toContain(`href="http://example.com/x"`);
    expect(chapter).toContain(`src="http://example.com/remote.png"`);
    expect(chapter).toContain("<br/>");

    const reader = new TestUrls();
    const book = await new EpubParser().parse(bytes, { domAdapter: adapter, urlFactory: reader });
    expect(book.sections.map((s) => s.id)).toEqual(["OEBPS/text/page-1.xhtml", "OEBPS/text/page-2.xhtml"]);
    expect(book.metadata?.title).toBe("Sample");
    expect(book.metadata?.author).toEqual([{ name: "Ann, Bob" }]);
    expect(book.metadata?.language).toBe("de");
    expect(book.metadata?.identifier).toMatch(/^id-1-first-sections-\d+$/);
    expect(book.metadata?.modified).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    // "Part" was not exported, so its exported child takes its place; "Heading Two" has no TOC entry.
    expect(book.toc).toEqual([{ label: "Chapter One", href: "OEBPS/text/page-1.xhtml" }]);
    expect(book.landmarks?.map((l) => l.label)).toEqual(["Table of Contents", "Begin Reading"]);
    const blocks = await book.sections[0]!.getBlocks!();
    expect(blocks.some((b) => b.type === "image")).toBe(true);
  });

  it("lists every chapter in the navigation when no TOC entry was exported", async () => {
    const book = { ...sampleBook(new TestUrls()), toc: [] };
    const members = unzipSync(new Uint8Array(await (await exportOf(book, "epub", 2)).arrayBuffer()));
    const nav = dec.decode(members["OEBPS/nav.xhtml"]);
    expect(nav).toContain(`<a href="text/page-1.xhtml">Title One</a>`);
    expect(nav).toContain(`<a href="text/page-2.xhtml">Heading Two</a>`);
  });
});

const comic = () =>
  new CbzParser().parse(
    writeZip([
      { name: "1.png", data: pngBytes },
      { name: "2.png", data: pngBytes },
    ]),
    { domAdapter: adapter },
  );

describe("CBZ, TXT and HTML export", () => {
  it("writes a comic's pages as numbered images with ComicInfo", async () => {
    const members = unzipSync(new Uint8Array(await (await exportOf(await comic(), "cbz", 5)).arrayBuffer()));
    expect(Object.keys(members)).toEqual(["page0001.png", "page0002.png", "ComicInfo.xml"]);
    expect(members["page0001.png"]).toEqual(pngBytes);
    expect(dec.decode(members["ComicInfo.xml"])).toContain("<PageCount>2</PageCount>");
  });

  it("writes a comic's pages as centred image pages of an EPUB", async () => {
    const members = unzipSync(new Uint8Array(await (await exportOf(await comic(), "epub", 5)).arrayBuffer()));
    expect(Object.keys(members).filter((n) => n.includes("images/"))).toEqual([
      "OEBPS/images/page-1.png",
      "OEBPS/images/page-2.png",
    ]);
    const page = dec.decode(members["OEBPS/text/page-2.xhtml"]);
    expect(page).toContain(`<img src="../images/page-2.png" alt="Page 2"`);
    expect(dec.decode(members["OEBPS/content.opf"])).toContain(
      `<item id="resource-2" href="images/page-2.png" media-type="image/png"/>`,
    );
  });

  it("writes text sections as their images, or as text when they have none", async () => {
    const urls = new TestUrls();
    const blob = await exportOf(sampleBook(urls), "cbz", 2, urls);
    const members = unzipSync(new Uint8Array(await blob.arrayBuffer()));
    expect(Object.keys(members)).toEqual([
      "page0001-img01.png",
      "page0001-img02.gif",
      "page0001-img03.png",
      "page0002.txt",
      "ComicInfo.xml",
    ]);
    expect(dec.decode(members["page0002.txt"])).toBe("Heading Two\n===========\n\nHeading Two\nSecond\n");
    const info = dec.decode(members["ComicInfo.xml"]);
    for (const part of [
      "<Title>The Book</Title>",
      "<Writer>Ann, Bob</Writer>",
      "<Year>1999</Year>",
      "<LanguageISO>de</LanguageISO>",
    ]) {
      expect(info).toContain(part);
    }
  });

  it("writes plain text with a header and one titled part per section", async () => {
    const blob = await exportOf(sampleBook(new TestUrls()), "txt", 2);
    expect(blob.type).toBe("text/plain;charset=utf-8");
    const text = await blobText(blob);
    const rule = "═".repeat(60);
    expect(text.startsWith(`${rule}\nThe Book\nBy Ann, Bob\nPublisher: House\n${rule}\n`)).toBe(true);
    expect(text).toContain(`\n${rule}\nChapter One\n${"─".repeat(11)}\n\nHello world & more\n`);
    expect(text).not.toContain("x()");
    const pages = await blobText(await exportOf(await comic(), "txt", 1));
    expect(pages).toContain(`${"─".repeat(60)}\n[1.png]`);
  });

  it("writes one HTML document with contents and resources inlined", async () => {
    const urls = new TestUrls();
    const blob = await exportOf(sampleBook(urls), "html", 2, urls);
    expect(blob.type).toBe("text/html;charset=utf-8");
    const doc = new DOMParser().parseFromString(await blobText(blob), "text/html");
    expect([...doc.querySelectorAll("nav a")].map((a) => [a.getAttribute("href"), a.textContent])).toEqual([
      ["#section-1", "Chapter One"],
      ["#section-2", "Heading Two"],
    ]);
    expect(doc.querySelectorAll("section.chapter")).toHaveLength(2);
    const images = [...doc.querySelectorAll("#section-1 img")].map((i) => i.getAttribute("src")!);
    expect(images[0]).toBe(pngData);
    expect(images[1]).toMatch(/^data:image\/gif;base64,/);
    expect(images[3]).toBe("http://example.com/remote.png");
    expect(doc.querySelector("style")!.textContent).toContain("prefers-color-scheme:dark");
  });

  it("exports an input that is not yet a book through the given parser", async () => {
    const bytes = writeZip([{ name: "1.png", data: pngBytes }]);
    const blob = await exporterRegistry.export(
      bytes,
      { type: "first-sections", count: 1 },
      {
        format: "cbz",
        parser: new CbzParser(),
        parserOptions: { domAdapter: adapter },
      },
    );
    expect(Object.keys(unzipSync(new Uint8Array(await blob.arrayBuffer())))).toEqual(["page0001.png", "ComicInfo.xml"]);
  });
});
