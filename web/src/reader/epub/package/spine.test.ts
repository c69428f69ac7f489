// Spine items that are not XHTML: how each is shown (a table over manifests), and the pages real epub.js loads for
// them from a book packed here (an SVG page sized only by width and height, a JPEG, an item shown by its fallback,
// an item nothing can show).
import { strToU8, zipSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { guardBookArchive } from "./archive";
import { imageFallbacks, PICTURE_PAGE_CLASS, shownSpineItem, type ManifestItem } from "./spine";
import type { EpubBook } from "../types";

const item = (href: string, mediaType: string, fallback?: string): ManifestItem => ({ href, mediaType, fallback });

describe("an image no page draws", () => {
  it("shows the first drawable picture of its fallback chain; drawable ones and documents keep their own", () => {
    const manifest = new Map<string, ManifestItem>([
      ["psd", item("scan.psd", "image/vnd.adobe.photoshop", "tif")],
      ["tif", item("scan.tif", "image/tiff", "png")],
      ["png", item("scan.png", "image/png", "x")],
      ["lone", item("lone.psd", "image/vnd.adobe.photoshop")],
      ["x", item("a.xhtml", "application/xhtml+xml", "png")],
    ]);
    expect(imageFallbacks(manifest)).toEqual(
      new Map([
        ["scan.psd", "scan.png"],
        ["scan.tif", "scan.png"],
      ]),
    );
  });
});

describe("a spine item is shown", () => {
  const manifest = new Map<string, ManifestItem>([
    ["x", item("a.xhtml", "application/xhtml+xml")],
    ["s", item("p.svg", "image/svg+xml", "x")],
    ["j", item("p.jpg", "image/jpeg")],
    ["jf", item("p.jpg", "image/jpeg", "x")],
    ["f", item("m.foo", "application/x-foo", "j")],
    ["loop1", item("1.foo", "application/x-foo", "loop2")],
    ["loop2", item("2.foo", "application/x-foo", "loop1")],
    ["pdf", item("b.pdf", "application/pdf")],
  ]);
  it.each([
    ["x", { kind: "document", href: "a.xhtml" }],
    ["s", { kind: "svg", href: "p.svg" }],
    ["j", { kind: "image", href: "p.jpg" }],
    ["jf", { kind: "image", href: "p.jpg" }],
    ["f", { kind: "image", href: "p.jpg" }],
    ["loop1", { kind: "unsupported", mediaType: "application/x-foo" }],
    ["pdf", { kind: "unsupported", mediaType: "application/pdf" }],
    ["missing", { kind: "document", href: "" }],
  ])("%s as %o", (id, expected) => {
    expect(shownSpineItem(id, manifest)).toEqual(expected);
  });
});

const OPF = `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">x</dc:identifier><dc:title>Pictures</dc:title></metadata>
<manifest><item id="a" href="a.xhtml" media-type="application/xhtml+xml"/><item id="s" href="img/map.svg" media-type="image/svg+xml"/>
<item id="j" href="img/plate.jpg" media-type="image/jpeg"/><item id="f" href="scroll.foo" media-type="application/x-foo" fallback="alt"/>
<item id="alt" href="text/alt.xhtml" media-type="application/xhtml+xml"/><item id="pdf" href="b.pdf" media-type="application/pdf"/>
<item id="pic" href="img/plate.png" media-type="image/png" fallback="alt"/>
<item id="psd" href="img/scan.psd" media-type="image/vnd.adobe.photoshop" fallback="j"/></manifest>
<spine><itemref idref="a"/><itemref idref="s"/><itemref idref="j"/><itemref idref="f"/><itemref idref="pdf"/><itemref idref="pic"/></spine></package>`;

const xhtml = (body: string) =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body>${body}</body></html>`;

function writeBook(): Uint8Array {
  return zipSync({
    mimetype: [strToU8("application/epub+zip"), { level: 0 }],
    "META-INF/container.xml": strToU8(
      `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">` +
        `<rootfiles><rootfile full-path="OPS/p.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
    ),
    "OPS/p.opf": strToU8(OPF),
    "OPS/a.xhtml": strToU8(xhtml("<p>First.</p>")),
    "OPS/img/map.svg": strToU8(
      `<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="600" height="800"><text x="10" y="20">Map &amp; key</text></svg>`,
    ),
    "OPS/img/plate.jpg": new Uint8Array([0xff, 0xd8, 0xff, 0xc0, 0, 11, 8, 0, 10, 0, 10, 1, 1, 0x11, 0, 0xff, 0xd9]),
    "OPS/scroll.foo": strToU8("not a document"),
    "OPS/text/alt.xhtml": strToU8(xhtml("<p>The scroll, told in words.</p>")),
    "OPS/b.pdf": strToU8("%PDF-1.4"),
    "OPS/img/plate.png": new Uint8Array([0x89, 0x50, 0x4e, 0x47]),
    "OPS/img/scan.psd": strToU8("8BPS, a layered scan"),
  });
}

interface LoadableSection {
  url: string;
  load: (request: (path: string) => Promise<unknown>) => Promise<Element>;
}

const blobs: Blob[] = [];
beforeEach(() => {
  blobs.length = 0;
  vi.stubGlobal(
    "URL",
    Object.assign(URL, {
      createObjectURL: vi.fn((blob: Blob) => {
        blobs.push(blob);
        return "blob:app://book/plate";
      }),
    }),
  );
});
afterEach(() => vi.unstubAllGlobals());

describe("spine items through epub.js", () => {
  it("load as the page that shows them, or fail with the page's own text", async () => {
    const module = await import("epubjs");
    const ePub = (module as unknown as { default: (options: object) => EpubBook }).default;
    const book = ePub({ replacements: "none" });
    const guard = guardBookArchive(book, {
      sectionTooLarge: "too large",
      sectionUnreadable: "unreadable",
      sectionUnsupported: (type) => `cannot show ${type}`,
    });
    await book.open(writeBook().buffer as ArrayBuffer, "binary");
    await book.ready;
    const internals = book as unknown as {
      spine: { spineItems: LoadableSection[] };
      load: (path: string) => Promise<unknown>;
      resolve: (href: string, absolute?: boolean) => string;
    };
    guard.planSpine(internals.spine.spineItems, (href) => internals.resolve(href, true));
    const request = internals.load.bind(book);
    const [first, svg, image, fallback, pdf, picture] = internals.spine.spineItems;

    expect((await first!.load(request)).textContent).toContain("First.");

    const svgRoot = await svg!.load(request);
    const body = svgRoot.ownerDocument.body;
    expect(body.className).toBe(PICTURE_PAGE_CLASS);
    const shown = body.firstElementChild!;
    expect([shown.namespaceURI, shown.localName, shown.getAttribute("viewBox")]).toEqual([
      "http://www.w3.org/2000/svg",
      "svg",
      "0 0 600 800",
    ]);
    expect(shown.textContent).toBe("Map & key");

    const imageBody = (await image!.load(request)).ownerDocument.body;
    expect(imageBody.className).toBe(PICTURE_PAGE_CLASS);
    expect(imageBody.querySelector("img")?.getAttribute("src")).toBe("blob:app://book/plate");

    expect(fallback!.url).toBe("/OPS/text/alt.xhtml");
    expect((await fallback!.load(request)).textContent).toContain("The scroll, told in words.");

    await expect(pdf!.load(request)).rejects.toThrow("cannot show application/pdf");

    // A picture with a text description as its fallback is shown as the picture.
    expect(picture!.url).toBe("/OPS/img/plate.png");
    expect((await picture!.load(request)).ownerDocument.body.className).toBe(PICTURE_PAGE_CLASS);

    // An <img> of the PSD gets the URL of its fallback's bytes.
    blobs.length = 0;
    const archive = (book as unknown as { archive: { createUrl: (url: string) => Promise<string> } }).archive;
    await archive.createUrl("/OPS/img/scan.psd");
    expect(blobs.map((blob) => [blob.type, blob.size])).toEqual([["image/jpeg", 17]]);
    book.destroy();
  });
});
