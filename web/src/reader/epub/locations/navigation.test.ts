// The navigation of a book packed here and opened by real epub.js: its navigation document in a folder of its own,
// an entry that holds only a picture, a document the spine lists twice; and the re-wording of epub.js's failures.
import { strToU8, zipSync } from "fflate";
import { describe, expect, it } from "vitest";
import { guardBookArchive } from "../package/archive";
import { DisplayTimeout } from "../page/display";
import { EpubEngineFailure, engineFailure, PageTextError } from "../failures";
import { landingCopy, loadContents, packageRelativeLink, spineHrefsOf } from "./navigation";
import type { EpubBook } from "../types";
import { SectionLimitError } from "../../shared/sectionLimits";

const xhtml = (body: string, head = "") =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>c</title>${head}</head><body>${body}</body></html>`;

const OPF = `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">x</dc:identifier><dc:title>Nav</dc:title></metadata>
<manifest><item id="nav" href="nav/toc.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="c1" href="text/ch1.xhtml" media-type="application/xhtml+xml"/><item id="c2" href="text/ch%202.xhtml" media-type="application/xhtml+xml"/>
<item id="rep" href="text/interlude.xhtml" media-type="application/xhtml+xml"/></manifest>
<spine><itemref idref="c1"/><itemref idref="rep"/><itemref idref="c2"/><itemref idref="rep"/></spine></package>`;

const NAV = xhtml(`<nav epub:type="toc"><ol>
<li><a href="../text/ch1.xhtml">One</a><ol><li><a href="../text/ch1.xhtml#deep">Deeper</a></li></ol></li>
<li><a href="../text/ch%202.xhtml"><img src="../img/two.png" alt="Chapter 2"/></a></li>
<li><a href="../text/interlude.xhtml"><img src="../img/i.png" title="Interlude"/></a></li>
<li><a href="./../text/ch1.xhtml#end"><img src="../img/end.png"/></a></li>
</ol></nav><nav epub:type="landmarks"><ol><li><a epub:type="bodymatter" href="../text/ch1.xhtml">Start</a></li></ol></nav>`);

function writeBook(files: Record<string, string>): ArrayBuffer {
  const zipped = zipSync({
    mimetype: [strToU8("application/epub+zip"), { level: 0 }],
    "META-INF/container.xml": strToU8(
      `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">` +
        `<rootfiles><rootfile full-path="OPS/p.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
    ),
    ...Object.fromEntries(Object.entries(files).map(([name, text]) => [name, strToU8(text)])),
  });
  return zipped.buffer.slice(zipped.byteOffset, zipped.byteOffset + zipped.byteLength) as ArrayBuffer;
}

async function open(files: Record<string, string>): Promise<EpubBook> {
  const module = await import("epubjs");
  const book = (module as unknown as { default: (options: object) => EpubBook }).default({ replacements: "none" });
  guardBookArchive(book, { sectionTooLarge: "large", sectionUnreadable: "unreadable", sectionUnsupported: () => "" });
  await book.open(writeBook(files), "binary");
  await book.ready;
  return book;
}

describe("the contents of a book whose navigation sits in a folder of its own", () => {
  it("link to sections the spine knows, and entries of one picture are named", async () => {
    const book = await open({
      "OPS/p.opf": OPF,
      "OPS/nav/toc.xhtml": NAV,
      "OPS/text/ch1.xhtml": xhtml("<p>One</p>"),
      "OPS/text/ch 2.xhtml": xhtml("<p>Two</p>"),
      "OPS/text/interlude.xhtml": xhtml("<p>Between</p>"),
    });
    const entries = await loadContents(book);
    expect(entries).toEqual([
      { label: "One", href: "text/ch1.xhtml", depth: 0 },
      { label: "Deeper", href: "text/ch1.xhtml#deep", depth: 1 },
      { label: "Chapter 2", href: "text/ch%202.xhtml", depth: 0 },
      { label: "Interlude", href: "text/interlude.xhtml", depth: 0 },
      { label: "ch1.xhtml", href: "text/ch1.xhtml#end", depth: 0 },
    ]);
    expect(entries.map((entry) => book.spine.get(entry.href)?.index)).toEqual([0, 0, 2, 3, 0]);
    const landmarks = (book as unknown as { navigation: { landmarks: Array<{ href: string }> } }).navigation.landmarks;
    expect(landmarks.map((mark) => mark.href)).toEqual(["text/ch1.xhtml"]);

    // The interlude is listed twice: a link lands on the copy after the reader's position, else on the first.
    const hrefs = spineHrefsOf(book);
    expect([undefined, 0, 1, 2, 3].map((at) => landingCopy(hrefs, "text/interlude.xhtml#x", at))).toEqual([
      1, 1, 3, 3, 1,
    ]);
    expect(landingCopy(hrefs, "text/ch1.xhtml", 2)).toBeUndefined();
    book.destroy();
  });

  it("is an empty list when the book has no navigation or an unreadable one", async () => {
    const bare = OPF.replace(/<item id="nav"[^>]*\/>/, "");
    const without = await open({ "OPS/p.opf": bare, "OPS/text/ch1.xhtml": xhtml("<p>One</p>") });
    expect(await loadContents(without)).toEqual([]);
    without.destroy();
    const broken = await open({
      "OPS/p.opf": OPF,
      "OPS/nav/toc.xhtml": "<html><nav><ol><li><a",
      "OPS/text/ch1.xhtml": xhtml(""),
    });
    expect(await loadContents(broken)).toEqual([]);
    broken.destroy();
  });
});

describe("a navigation link resolved against its document", () => {
  it.each([
    ["nav.xhtml", "ch1.xhtml#a", "ch1.xhtml#a"],
    ["nav/toc.xhtml", "../text/ch1.xhtml", "text/ch1.xhtml"],
    ["xhtml/nav.xhtml", "ch1.xhtml", "xhtml/ch1.xhtml"],
    ["xhtml/nav.xhtml", "#toc", "xhtml/nav.xhtml#toc"],
    ["toc.ncx", "../Text/a.html", "../Text/a.html"],
    ["nav/toc.xhtml", "https://example.org/x", "https://example.org/x"],
  ])("in %s, %s is %s", (documentHref, link, expected) => {
    expect(packageRelativeLink(documentHref, link)).toBe(expected);
  });
});

describe("failures out of epub.js", () => {
  it("keep the page's own texts and re-word epub.js's", () => {
    const own = [new PageTextError("ours"), new SectionLimitError("too large"), new DisplayTimeout(new Promise<void>(() => undefined))];
    for (const error of own) expect(engineFailure(error)).toBe(error);
    const notFound = engineFailure(new Error("No Section Found"));
    const other = engineFailure(new TypeError("Cannot read properties of undefined (reading 'spinePos')"));
    expect(notFound).toBeInstanceOf(EpubEngineFailure);
    expect([(notFound as EpubEngineFailure).kind, (other as EpubEngineFailure).kind]).toEqual([
      "notFound",
      "unreadable",
    ]);
    expect((other as EpubEngineFailure).message).not.toContain("undefined");
  });
});
