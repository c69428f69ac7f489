// A book packed here whose chapter frames another of its documents, names a picture the archive lacks and pictures
// by paths from the container's root: the chapter, loaded by real epub.js, carries the book document policy first,
// its root paths in the relative form, and its frame the blob: URL of the framed document, prepared the same way; a
// frame of anything else is left showing nothing, a picture of the framed document past the bound is ours; and a
// chapter whose frames together pass its bounds is refused.
import { strToU8, zipSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { guardBookArchive } from "../package/archive";
import { prepareBookDocuments } from "../package/documents";
import { bookDocumentPolicy, framedDocumentPath } from "./frames";
import type { EpubBook } from "../types";

const xhtml = (body: string, head = "") =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title>${head}</head><body>${body}</body></html>`;

const OPF = `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">x</dc:identifier><dc:title>Frames</dc:title></metadata>
<manifest><item id="c" href="text/c.xhtml" media-type="application/xhtml+xml"/><item id="o" href="text/other.xhtml" media-type="application/xhtml+xml"/>
<item id="s" href="css/s.css" media-type="text/css"/></manifest><spine><itemref idref="c"/></spine></package>`;

// A PNG header of 23,000 x 23,000 pixels, inline.
const HUGE_PICTURE = `data:image/png;base64,${btoa(
  String.fromCharCode(
    0x89,
    0x50,
    0x4e,
    0x47,
    13,
    10,
    26,
    10,
    0,
    0,
    0,
    13,
    0x49,
    0x48,
    0x44,
    0x52,
    0,
    0,
    0x59,
    0xd8,
    0,
    0,
    0x59,
    0xd8,
    8,
    6,
    0,
    0,
    0,
  ),
)}`;

function writeBook(): ArrayBuffer {
  const zipped = zipSync({
    mimetype: [strToU8("application/epub+zip"), { level: 0 }],
    "META-INF/container.xml": strToU8(
      `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">` +
        `<rootfiles><rootfile full-path="OPS/p.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
    ),
    "OPS/p.opf": strToU8(OPF),
    "OPS/text/c.xhtml": strToU8(
      xhtml(
        `<p>Before.</p><iframe src="other.xhtml#part"></iframe><iframe src="/index.html"></iframe>` +
          `<iframe src="https://example.org/"></iframe><img src="nothere.png"/>` +
          `<img class="rooted" src="/OPS/img/p.png"/><img class="rooted" src="../../../OPS/img/p.png"/>`,
        `<meta http-equiv="refresh" content="0; url=/library"/>`,
      ),
    ),
    "OPS/text/other.xhtml": strToU8(
      xhtml(
        `<p id="part">The framed document.</p><iframe src="c.xhtml"></iframe><img id="huge" src="${HUGE_PICTURE}"/>`,
        `<link rel="stylesheet" href="/OPS/css/s.css"/>`,
      ),
    ),
    "OPS/css/s.css": strToU8("body > p { color: rgb(1, 2, 3) }"),
  });
  return zipped.buffer.slice(zipped.byteOffset, zipped.byteOffset + zipped.byteLength) as ArrayBuffer;
}

const made = new Map<string, Blob>();
beforeEach(() => {
  made.clear();
  let n = 0;
  vi.stubGlobal(
    "URL",
    Object.assign(URL, {
      createObjectURL: vi.fn((blob: Blob) => {
        const url = `blob:app://localhost/${++n}`;
        made.set(url, blob);
        return url;
      }),
      revokeObjectURL: vi.fn(),
    }),
  );
});
afterEach(() => vi.unstubAllGlobals());

const textOf = (blob: Blob) =>
  new Promise<string>((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as string);
    reader.readAsText(blob);
  });

describe("a book document", () => {
  it("loads nothing of the app's origin and shows its frames from book URLs", async () => {
    const module = await import("epubjs");
    const book = (module as unknown as { default: (options: object) => EpubBook }).default({ replacements: "none" });
    guardBookArchive(book, { sectionTooLarge: "", sectionUnreadable: "", sectionUnsupported: () => "" });
    await book.open(writeBook(), "binary");
    await book.ready;
    prepareBookDocuments(book, "refused");
    const internals = book as unknown as {
      spine: { spineItems: Array<{ load: (request: (path: string) => Promise<unknown>) => Promise<Element> }> };
      load: (path: string) => Promise<unknown>;
    };
    const root = await internals.spine.spineItems[0]!.load(internals.load.bind(book));
    const doc = root.ownerDocument;

    const first = doc.head.firstElementChild!;
    expect([first.localName, first.getAttribute("http-equiv"), first.getAttribute("content")]).toEqual([
      "meta",
      "Content-Security-Policy",
      bookDocumentPolicy(),
    ]);
    expect(doc.querySelector("meta[http-equiv=refresh]")).toBeNull();
    // Paths from the container's root take the section-relative form epub.js substitutes.
    expect(Array.from(doc.querySelectorAll("img.rooted")).map((img) => img.getAttribute("src"))).toEqual([
      "../img/p.png",
      "../img/p.png",
    ]);
    const frames = Array.from(doc.getElementsByTagName("iframe"));
    const framedUrl = frames[0]?.getAttribute("src")?.split("#")[0] ?? "";
    expect(frames.map((frame) => [frame.getAttribute("src"), frame.getAttribute("sandbox")])).toEqual([
      [`${framedUrl}#part`, "allow-same-origin"],
      [null, "allow-same-origin"],
      [null, "allow-same-origin"],
    ]);

    // The framed document: its own policy, its sheet written in, and its frame of the chapter (one level down).
    const framed = new DOMParser().parseFromString(await textOf(made.get(framedUrl)!), "application/xhtml+xml");
    expect(framed.getElementById("part")?.textContent).toBe("The framed document.");
    expect(framed.head.firstElementChild?.getAttribute("http-equiv")).toBe("Content-Security-Policy");
    expect(framed.getElementsByTagName("style")[0]?.textContent).toBe("body > p { color: rgb(1, 2, 3) }");
    expect(framed.getElementsByTagName("iframe")[0]?.getAttribute("src")).toMatch(/^blob:app:\/\/localhost\/\d+$/);
    // Its pictures are bounded as a section's are.
    expect(framed.getElementById("huge")?.getAttribute("src")).toMatch(/^data:image\/svg\+xml/);

    book.destroy();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith(framedUrl);
  });

  // Each frame lays its document out anew: a section framing one document 400 times holds it 400 times over.
  it.each([
    ["one document of 200 elements framed 400 times", 400, 200, true],
    ["a document framing one that frames another, to the depth bound", 1, 0, true],
    ["a few frames of a small document", 5, 200, false],
  ])(
    "counts toward the section's bounds %s",
    async (_what, frames, elements, refused) => {
      const bytes = zipSync({
        mimetype: [strToU8("application/epub+zip"), { level: 0 }],
        "META-INF/container.xml": strToU8(
          `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">` +
            `<rootfiles><rootfile full-path="OPS/p.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
        ),
        "OPS/p.opf": strToU8(OPF),
        "OPS/text/c.xhtml": strToU8(xhtml(`<p>Before.</p>${'<iframe src="other.xhtml"></iframe>'.repeat(frames)}`)),
        // With no elements of its own, the framed document frames itself 300 times (each level down to the bound).
        "OPS/text/other.xhtml": strToU8(
          xhtml(elements > 0 ? "<p>a</p>".repeat(elements) : '<p>a</p><iframe src="other.xhtml"></iframe>'.repeat(300)),
        ),
      });
      const module = await import("epubjs");
      const book = (module as unknown as { default: (options: object) => EpubBook }).default({ replacements: "none" });
      guardBookArchive(book, { sectionTooLarge: "refused", sectionUnreadable: "", sectionUnsupported: () => "" });
      await book.open(
        bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer,
        "binary",
      );
      await book.ready;
      prepareBookDocuments(book, "refused");
      const internals = book as unknown as {
        spine: { spineItems: Array<{ load: (request: (path: string) => Promise<unknown>) => Promise<Element> }> };
        load: (path: string) => Promise<unknown>;
      };
      const doc = (await internals.spine.spineItems[0]!.load(internals.load.bind(book))).ownerDocument;
      expect(doc.querySelector(".brelm-section-refused")?.textContent).toBe(refused ? "refused" : undefined);
      expect(doc.getElementsByTagName("iframe")).toHaveLength(refused ? 0 : frames);
      book.destroy();
    },
    60_000,
  );

  it.each([
    ["/OPS/text/c.xhtml", "other.xhtml#a", "/OPS/text/other.xhtml"],
    ["/OPS/text/c.xhtml", "../x%20y.xhtml", "/OPS/x y.xhtml"],
    ["/OPS/text/c.xhtml", "#here", undefined],
    ["/OPS/text/c.xhtml", "//evil.example/", undefined],
    ["/OPS/text/c.xhtml", "javascript:alert(1)", undefined],
  ])("from %s, a frame of %s shows %s", (documentUrl, src, expected) => {
    expect(framedDocumentPath(documentUrl, src)).toBe(expected);
  });
});
