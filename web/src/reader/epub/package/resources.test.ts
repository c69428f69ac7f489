// The EPUB page's resources made as sections load, through real epub.js: an EPUB written here with two chapters,
// each showing one picture of its own, a third picture no chapter shows and a sheet with a font.
import { zipSync, strToU8 } from "fflate";
import { afterEach, describe, expect, it, vi } from "vitest";
import { guardBookArchive } from "./archive";
import { deferResourceUrls, ensureResourceUrls } from "./resources";
import type { EpubBook } from "../types";

const TEXTS = { sectionTooLarge: "too large", sectionUnreadable: "unreadable", sectionUnsupported: () => "unsupported" };

const xhtml = (body: string) =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body>${body}</body></html>`;

const OPF = `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">x</dc:identifier><dc:title>Pictures</dc:title></metadata>
<manifest><item id="c1" href="text/c1.xhtml" media-type="application/xhtml+xml"/>
<item id="c2" href="text/c2.xhtml" media-type="application/xhtml+xml"/>
<item id="p1" href="img/one.png" media-type="image/png"/><item id="p2" href="img/two.png" media-type="image/png"/>
<item id="p3" href="img/unused.png" media-type="image/png"/><item id="f" href="fonts/f.woff" media-type="font/woff"/>
<item id="s" href="css/book.css" media-type="text/css"/></manifest>
<spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>`;

const CONTAINER = `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OPS/p.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`;

function writeBook(): Uint8Array {
  const picture = new Uint8Array(64 * 1024).fill(7);
  return zipSync({
    mimetype: [strToU8("application/epub+zip"), { level: 0 }],
    "META-INF/container.xml": strToU8(CONTAINER),
    "OPS/p.opf": strToU8(OPF),
    "OPS/text/c1.xhtml": strToU8(xhtml('<p>One.</p><img src="../img/one.png" alt=""/>')),
    "OPS/text/c2.xhtml": strToU8(xhtml('<p>Two.</p><img src="../img/two.png" alt=""/>')),
    "OPS/img/one.png": picture,
    "OPS/img/two.png": picture,
    "OPS/img/unused.png": picture,
    "OPS/fonts/f.woff": new Uint8Array(16),
    "OPS/css/book.css": strToU8("@font-face { font-family: F; src: url(../fonts/f.woff); }"),
  });
}

interface Internals {
  resources: { urls: string[]; replacementUrls: (string | undefined)[] };
  spine: { get(index: number): { url: string; render(request: unknown): Promise<string> } };
  load: (url: string) => Promise<unknown>;
}

async function openBook(): Promise<EpubBook & { internals: Internals }> {
  const module = await import("epubjs");
  const ePub = (module as unknown as { default: (options: object) => EpubBook }).default;
  const book = ePub({ replacements: "blobUrl" });
  guardBookArchive(book, TEXTS);
  deferResourceUrls(book);
  await book.open(writeBook().buffer as ArrayBuffer, "binary");
  await book.ready;
  // What a rendition waits for before it displays anything.
  await (book as unknown as { opened: Promise<unknown> }).opened;
  return Object.assign(book, { internals: book as unknown as Internals });
}

let made: string[] = [];
const original = URL.createObjectURL;

afterEach(() => {
  URL.createObjectURL = original;
  vi.restoreAllMocks();
});

describe("an EPUB's resources", () => {
  it("are made when a section that names them loads, none before the book opens for display", async () => {
    made = [];
    URL.createObjectURL = ((blob: Blob) => {
      const url = `blob:app://book/${made.length}-${blob.size}`;
      made.push(url);
      return url;
    }) as typeof URL.createObjectURL;
    const opened = await openBook();
    const book = opened.internals;
    expect(made).toEqual([]);

    const first = await book.spine.get(0).render(book.load.bind(book));
    expect(made).toHaveLength(1);
    expect(first).toContain(made[0]);
    expect(first).not.toContain("../img/one.png");

    // The same resources once more: nothing new; the second chapter makes its own picture only.
    await book.spine.get(0).render(book.load.bind(book));
    const second = await book.spine.get(1).render(book.load.bind(book));
    expect(made).toHaveLength(2);
    expect(second).toContain(made[1]);

    // A sheet's own resources, asked for at once from two places, are made once.
    const css = "@font-face { src: url(../fonts/f.woff); }";
    await Promise.all([
      ensureResourceUrls(book.resources, css, "/OPS/css/book.css", "css"),
      ensureResourceUrls(book.resources, css, "/OPS/css/book.css", "css"),
    ]);
    expect(made).toHaveLength(3);
    const font = book.resources.urls.findIndex((href) => href.endsWith("f.woff"));
    expect(book.resources.replacementUrls[font]).toBe(made[2]);
    expect(book.resources.replacementUrls.filter(Boolean)).toHaveLength(3);
    opened.destroy();
  }, 30_000);
});
