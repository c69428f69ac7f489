// @vitest-environment jsdom
// The EPUB parser over EPUB 2 and EPUB 3 archives written by the test, including damaged and hostile ones.
import { Blob as NodeBlob } from "node:buffer";
import { URL as NodeURL } from "node:url";
import { describe, expect, it, vi } from "vitest";
import type { Book, URLFactory } from "../core/model";
import { ParserRegistry } from "../core/registry";
import { BrowserDOMAdapter } from "./browser-adapter";
import { ArrayBufferBlob } from "./blob";
import { registerBuiltInParsers } from "./builtin";
import { EpubParser } from "./epub";
import { isExternalHref, normalizeEpubPath, resolveEpubHref } from "./epub-paths";
import { writeZip, type FixtureMember } from "./zip-fixture";
import { pngHeader } from "./image-fixture";

const adapter = new BrowserDOMAdapter();

class TestUrls implements URLFactory {
  readonly live = new Map<string, { data: unknown; mimeType: string }>();
  private next = 0;
  createURL(data: Blob | ArrayBuffer | Uint8Array | string, mimeType = ""): string {
    const url = `blob:test/${++this.next}`;
    this.live.set(url, { data, mimeType });
    return url;
  }
  revokeURL(url: string): void {
    this.live.delete(url);
  }
  text(url: string): string {
    const data = this.live.get(url)?.data;
    return typeof data === "string" ? data : new TextDecoder().decode(data as Uint8Array);
  }
}

const png = pngHeader;

const CONTAINER = (path = "OEBPS/content.opf") => `<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="${path}" media-type="application/oebps-package+xml"/></rootfiles>
</container>`;

const xhtml = (body: string, head = "") => `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head>${head}</head>
<body>${body}</body></html>`;

const OPF3 = `<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid" xml:lang="en"
  prefix="ex: http://example.org/vocab/">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier>urn:other</dc:identifier>
    <dc:identifier id="uid">urn:uuid:1234</dc:identifier>
    <dc:title id="t0">Series Name</dc:title>
    <dc:title id="t1">The Main Title</dc:title>
    <meta refines="#t1" property="title-type">main</meta>
    <meta refines="#t0" property="title-type">collection</meta>
    <dc:title id="t2">A Subtitle</dc:title>
    <meta refines="#t2" property="title-type">subtitle</meta>
    <dc:creator id="c1">Jane Doe</dc:creator>
    <meta refines="#c1" property="file-as">Doe, Jane</meta>
    <meta refines="#c1" property="role" scheme="marc:relators">ill</meta>
    <dc:creator id="c2" xml:lang="ru">Лев Толстой</dc:creator>
    <meta refines="#c2" property="alternate-script" xml:lang="en">Leo Tolstoy</meta>
    <dc:creator>Plain Author</dc:creator>
    <dc:contributor>Helper</dc:contributor>
    <dc:language></dc:language>
    <dc:language>fr</dc:language>
    <dc:publisher>House</dc:publisher>
    <dc:date>2001-01-01</dc:date>
    <dc:subject>One</dc:subject><dc:subject>Two</dc:subject>
    <dc:description>About it</dc:description>
    <meta property="dcterms:modified">2020-05-05T00:00:00Z</meta>
    <meta property="rendition:layout">pre-paginated</meta>
    <meta property="rendition:spread">none</meta>
    <meta property="rendition:flow-mode">paginated</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="c1" href="text/ch1.xhtml" media-type="application/xhtml+xml"/>
    <item id="c2" href="text/ch%202.xhtml" media-type="application/xhtml+xml"/>
    <item id="css" href="styles/main.css" media-type="text/css"/>
    <item id="base" href="styles/base.css" media-type="text/css"/>
    <item id="img" href="images/pic.png" media-type="image/png"/>
    <item id="cov" href="images/front.png" media-type="image/png" properties="cover-image"/>
    <item id="bad" href="text/broken.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine page-progression-direction="rtl">
    <itemref idref="c1"/>
    <itemref idref="missing"/>
    <itemref idref="c2" linear="no"/>
    <itemref idref="bad"/>
  </spine>
</package>`;

const NAV = xhtml(`
  <nav epub:type="toc"><ol>
    <li><a href="text/ch1.xhtml">One</a>
      <ol><li><a href="text/ch%202.xhtml#s2">Two &amp; more</a></li></ol></li>
    <li><span title="Heading only"></span></li>
  </ol></nav>
  <nav epub:type="page-list"><ol><li><a href="text/ch1.xhtml#p1">1</a></li></ol></nav>
  <nav epub:type="landmarks"><ol><li><a epub:type="bodymatter" href="text/ch1.xhtml">Start</a></li></ol></nav>`);

const CH1 = xhtml(
  `<h1 class="big" style="color: red">One</h1>
  <p id="p1">First <a href="ch%202.xhtml#s2">link</a> <a href="http://example.com/">out</a></p>
  <img src="../images/pic.png" alt="pic"/>
  <img src="../images/pic.png" width="50"/>
  <img src="../images/front.png" width="10%"/>
  <img src="http://example.com/remote.png"/>
  <div style="background: url('../images/pic.png')">bg</div>
  <script>window.ran = true;</script>
  <p onclick="window.ran = true">click</p>`,
  `<link rel="stylesheet" href="../styles/main.css"/><link rel="alternate" href="../styles/main.css"/>
   <style>p { margin: 0 }</style>`,
);

const MAIN_CSS = `@import url("base.css");\nh1.big { font-weight: bold; color: blue }\nbody { background: url(../images/pic.png) }`;
const BASE_CSS = `.big { font-size: 30px }`;

function epub3(overrides: Record<string, string | Uint8Array | null> = {}): Uint8Array {
  const files: Record<string, string | Uint8Array | null> = {
    mimetype: "application/epub+zip",
    "META-INF/container.xml": CONTAINER(),
    "OEBPS/content.opf": OPF3,
    "OEBPS/nav.xhtml": NAV,
    "OEBPS/text/ch1.xhtml": CH1,
    "OEBPS/text/ch 2.xhtml": xhtml(`<h2 id="s2">Two</h2><p name="legacy">x</p>`),
    "OEBPS/text/broken.xhtml": `<html><body><p>Unclosed <b>bold</p><p>still here</body></html>`,
    "OEBPS/styles/main.css": MAIN_CSS,
    "OEBPS/styles/base.css": BASE_CSS,
    "OEBPS/images/pic.png": png(40, 20),
    "OEBPS/images/front.png": png(3, 4),
    ...overrides,
  };
  const members: FixtureMember[] = Object.entries(files)
    .filter((e): e is [string, string | Uint8Array] => e[1] !== null)
    .map(([name, data]) => ({ name, data, method: name === "mimetype" ? 0 : 8 }));
  return writeZip(members);
}

async function open(bytes: Uint8Array, urls = new TestUrls(), extra: Record<string, unknown> = {}) {
  const book = await new EpubParser().parse(bytes, { domAdapter: adapter, urlFactory: urls, ...extra });
  return { book, urls };
}

describe("EPUB 3 package", () => {
  it("makes one section per spine item that names a manifest item, counting every item in the CFI", async () => {
    const { book } = await open(epub3());
    expect(book.sections.map((s) => [s.id, s.cfi, s.linear, s.format])).toEqual([
      ["OEBPS/text/ch1.xhtml", "/6/2", undefined, "xhtml"],
      ["OEBPS/text/ch 2.xhtml", "/6/6", "no", "xhtml"],
      ["OEBPS/text/broken.xhtml", "/6/8", undefined, "xhtml"],
    ]);
    expect(book.sections[0]!.size).toBe(new TextEncoder().encode(CH1).length);
    expect(book.dir).toBe("rtl");
    expect(await book.sections[0]!.loadText!()).toBe(CH1);
    expect(book.sections[0]!.resolveHref!("../images/pic.png#x")).toBe("OEBPS/images/pic.png#x");
  });

  it("reads the toc, page list and landmarks from the navigation document", async () => {
    const { book } = await open(epub3());
    expect(book.toc).toEqual([
      {
        label: "One",
        href: "OEBPS/text/ch1.xhtml",
        subitems: [{ label: "Two & more", href: "OEBPS/text/ch 2.xhtml#s2" }],
      },
      { label: "Heading only", href: "" },
    ]);
    expect(book.pageList).toEqual([{ label: "1", href: "OEBPS/text/ch1.xhtml#p1" }]);
    expect(book.landmarks).toEqual([{ label: "Start", href: "OEBPS/text/ch1.xhtml", type: ["bodymatter"] }]);
  });

  it("derives metadata from refinements, relators, prefixes and language maps", async () => {
    const { book } = await open(epub3());
    const m = book.metadata!;
    expect(m.identifier).toBe("urn:uuid:1234");
    expect(m.title).toBe("The Main Title");
    expect(m["subtitle"]).toBe("A Subtitle");
    expect(m.language).toBe("fr");
    expect(m.publisher).toBe("House");
    expect(m.published).toBe("2001-01-01");
    expect(m.modified).toBe("2020-05-05T00:00:00Z");
    expect(m.subject).toEqual(["One", "Two"]);
    expect(m.description).toBe("About it");
    expect(m["illustrator"]).toEqual([{ name: "Jane Doe", sortAs: "Doe, Jane", role: ["ill"] }]);
    expect(m.author).toEqual([{ name: "Лев Толстой" }, { name: "Plain Author" }]);
    expect(m.title).toBe("The Main Title");
    expect(m.contributor).toEqual([{ name: "Helper" }]);
    expect(m.rights).toBeUndefined();
    expect(book.rendition).toEqual({ layout: "pre-paginated", spread: "none", flowMode: "paginated" });
  });

  it("finds the cover item and serves its bytes", async () => {
    const { book } = await open(epub3());
    const withSrcs = book as Book & { getCoverImageSrcs(): string[] };
    expect(withSrcs.getCoverImageSrcs()).toEqual(["OEBPS/images/front.png"]);
    const cover = await book.getCover!();
    expect(new Uint8Array(await cover!.arrayBuffer())).toEqual(png(3, 4));
    expect(cover!.type).toBe("image/png");
  });

  it.each([
    [
      "the cover-image property",
      `<item id="x" href="a.png" media-type="image/png" properties="cover-image"/>`,
      "a.png",
    ],
    ["the id cover", `<item id="cover" href="b.png" media-type="image/png"/>`, "b.png"],
    ["an href naming the cover", `<item id="x" href="my-Cover.png" media-type="image/png"/>`, "my-Cover.png"],
    ["the first image", `<item id="x" href="c.jpg" media-type="image/jpeg"/>`, "c.jpg"],
    ["no image at all", `<item id="x" href="c.css" media-type="text/css"/>`, null],
  ])("takes the cover from %s", async (_name, item, expected) => {
    const opf = `<package xmlns="http://www.idpf.org/2007/opf"><manifest>
      <item id="first" href="z.png" media-type="text/plain"/>${item}</manifest><spine/></package>`;
    const { book } = await open(epub3({ "OEBPS/content.opf": opf }));
    const srcs = (book as Book & { getCoverImageSrcs(): string[] }).getCoverImageSrcs();
    expect(srcs).toEqual(expected ? [`OEBPS/${expected}`] : []);
    if (!expected) expect(await book.getCover!()).toBeNull();
  });

  it("resolves links to sections and anchors, and tells external links apart", async () => {
    const { book } = await open(epub3());
    const doc = new DOMParser().parseFromString(`<p id="s2">a</p><a name="legacy">b</a>`, "text/html");
    const resolved = book.resolveHref!("OEBPS/text/ch 2.xhtml#s2");
    expect(resolved?.index).toBe(1);
    expect((resolved!.anchor!(doc) as Element).textContent).toBe("a");
    expect(book.resolveHref!("text/CH1.xhtml")?.index).toBe(0);
    expect(book.resolveHref!("ch1.xhtml")!.anchor!(doc)).toBe(0);
    expect(book.resolveHref!("nowhere.xhtml")).toBeNull();
    const withFragment = book as Book & { getTOCFragment(doc: unknown, id: string): unknown };
    expect((withFragment.getTOCFragment(doc, "legacy") as Element).textContent).toBe("b");
    expect(book.splitTOCHref!("a.xhtml#f")).toEqual(["a.xhtml", "f"]);
    expect(book.splitTOCHref!("a.xhtml")).toEqual(["a.xhtml", null]);
  });
});

describe("section resources", () => {
  it("rewrites internal references to object URLs and leaves the rest as written", async () => {
    const { book, urls } = await open(epub3());
    const markup = await book.sections[0]!.load!();
    const doc = new DOMParser().parseFromString(markup, "application/xhtml+xml");
    const links = [...doc.querySelectorAll("link")];
    expect(links[0]!.getAttribute("href")).toMatch(/^blob:test\//);
    expect(links[1]!.getAttribute("href")).toBe("../styles/main.css");
    const sheet = urls.text(links[0]!.getAttribute("href")!);
    expect(urls.live.get(links[0]!.getAttribute("href")!)?.mimeType).toBe("text/css");
    expect(sheet).toMatch(/@import url\("blob:test\/\d+"\)/);
    expect(sheet).toMatch(/background: url\(blob:test\/\d+\)/);

    const [first, second, third, remote] = [...doc.querySelectorAll("img")];
    expect(first!.getAttribute("src")).toMatch(/^blob:test\//);
    expect(first!.getAttribute("data-narvok-original-src")).toBe("OEBPS/images/pic.png");
    expect([first!.getAttribute("width"), first!.getAttribute("height")]).toEqual(["40", "20"]);
    expect(second!.getAttribute("height")).toBe("25");
    expect(third!.getAttribute("height")).toBeNull();
    expect(remote!.getAttribute("src")).toBe("http://example.com/remote.png");
    // One cached URL per resource, whichever document asks for it.
    expect(first!.getAttribute("src")).toBe(second!.getAttribute("src"));

    const anchors = [...doc.querySelectorAll("a")].map((a) => a.getAttribute("href"));
    expect(anchors).toEqual(["ch%202.xhtml#s2", "http://example.com/"]);
    expect(doc.querySelector("div")!.getAttribute("style")).toMatch(/url\('blob:test\/\d+'\)/);
  });

  it("rewrites SVG links, source sets, posters and object data, and keeps document preloads", async () => {
    const body = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">
        <image xlink:href="../images/pic.png"/></svg>
      <img src="../images/pic.png" srcset="../images/pic.png 1x, ../images/front.png 2x, http://example.com/a.png 3x"/>
      <video poster="../images/front.png"></video><object data="../images/pic.png"></object>`;
    const head = `<link rel="preload" as="document" href="ch%202.xhtml"/><link rel="preload" as="image" href="../images/pic.png"/>`;
    const { book } = await open(epub3({ "OEBPS/text/ch1.xhtml": xhtml(body, head) }));
    const doc = new DOMParser().parseFromString(await book.sections[0]!.load!(), "application/xhtml+xml");
    const image = doc.getElementsByTagNameNS("http://www.w3.org/2000/svg", "image")[0]!;
    expect(image.getAttributeNS("http://www.w3.org/1999/xlink", "href")).toMatch(/^blob:test\//);
    expect(image.getAttribute("data-narvok-original-href")).toBe("OEBPS/images/pic.png");
    expect(doc.querySelector("img")!.getAttribute("srcset")).toMatch(
      /^blob:test\/\d+ 1x, blob:test\/\d+ 2x, http:\/\/example.com\/a.png 3x$/,
    );
    expect(doc.querySelector("video")!.getAttribute("data-narvok-original-poster")).toBe("OEBPS/images/front.png");
    expect(doc.querySelector("object")!.getAttribute("data")).toMatch(/^blob:test\//);
    const links = [...doc.querySelectorAll("link")].map((l) => l.getAttribute("href"));
    expect(links[0]).toBe("ch%202.xhtml");
    expect(links[1]).toMatch(/^blob:test\//);
  });

  it("inlines class-matched rules from linked, imported and inline sheets in front of the element's style", async () => {
    const { book } = await open(epub3());
    const doc = new DOMParser().parseFromString(await book.sections[0]!.load!(), "application/xhtml+xml");
    const style = doc.querySelector("h1")!.getAttribute("style")!;
    expect(style).toContain("font-size: 30px");
    expect(style).toContain("font-weight: bold");
    expect(style).toContain("color: red");
    expect(style).not.toContain("blue");
  });

  it("disables scripts and inline handlers in served markup", async () => {
    const { book } = await open(epub3());
    const doc = new DOMParser().parseFromString(await book.sections[0]!.load!(), "application/xhtml+xml");
    expect(doc.querySelector("script")!.textContent).toBe("");
    expect(doc.querySelector("script")!.getAttribute("type")).toBe("text/plain");
    expect(doc.querySelector("p[onclick]")!.getAttribute("onclick")).toBe("");
  });

  it("revokes a resource's URL when its last user lets go, and every URL on destroy", async () => {
    const { book, urls } = await open(epub3());
    await book.sections[0]!.load!();
    expect(urls.live.size).toBeGreaterThan(0);
    book.sections[0]!.unload!();
    const before = urls.live.size;
    book.destroy!();
    expect(urls.live.size).toBe(0);
    expect(before).toBeGreaterThan(0);
  });

  it("serves a section that is not well-formed XHTML as HTML", async () => {
    const { book } = await open(epub3());
    const markup = await book.sections[2]!.load!();
    expect(markup).toContain("still here");
    const blocks = await book.sections[2]!.getBlocks!();
    expect(blocks.map((b) => b.segments.map((s) => s.text).join(""))).toEqual(["Unclosed bold", "still here"]);
  });

  it("gives blocks with the cover image marked and segments from the raw text", async () => {
    const cover = xhtml(`<img src="../images/front.png" alt="cover"/><p>Words</p>`);
    const { book } = await open(epub3({ "OEBPS/text/ch1.xhtml": cover }));
    const blocks = await book.sections[0]!.getBlocks!();
    const image = blocks.find((b) => b.type === "image")!.image!;
    expect(image.isCover).toBe(true);
    expect(image.originalSrc).toBe("OEBPS/images/front.png");
    const segments = await book.sections[0]!.getSegments!();
    expect(segments.map((s) => s.text).join("")).toBe("Words");
    expect((await book.sections[0]!.getDocument!())?.getText()).toContain("Words");
  });

  it("leaves a cycle of style sheet imports as written instead of waiting on itself", async () => {
    const { book } = await open(
      epub3({
        "OEBPS/styles/main.css": `@import "base.css"; h1 { color: blue }`,
        "OEBPS/styles/base.css": `@import "main.css"; .big { font-size: 30px }`,
      }),
    );
    const markup = await book.sections[0]!.load!();
    expect(markup).toContain("font-size: 30px");
  });
});

const OPF2 = `<?xml version="1.0"?>
<!DOCTYPE package [ <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"> <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"> ]>
<package xmlns="http://www.idpf.org/2007/opf" xmlns:opf="http://www.idpf.org/2007/opf" version="2.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:title>Old Book</dc:title>
    <dc:creator opf:role="trl" opf:file-as="Smith, Ann">Ann Smith</dc:creator>
    <dc:creator opf:role="aut">Writer</dc:creator>
    <dc:date opf:event="modification">2019</dc:date>
    <dc:date opf:event="publication">1901</dc:date>
    <meta name="cover" content="img"/>
  </metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="c1" href="Text/Ch1.html" media-type="application/xhtml+xml"/>
    <item id="c2" href="ch2.html" media-type="text/html"/>
  </manifest>
  <spine toc="ncx"><itemref idref="c1"/><itemref idref="c2"/></spine>
</package>`;

const NCX = `<?xml version="1.0"?>
<!DOCTYPE ncx PUBLIC "-//NISO//DTD ncx 2005-1//EN" "http://www.daisy.org/z3986/2005/ncx-2005-1.dtd">
<ncx:ncx xmlns:ncx="http://www.daisy.org/z3986/2005/ncx/">
  <!-- <navPoint><navLabel><text>commented out</text></navLabel></navPoint> -->
  <ncx:navMap>
    <ncx:navPoint id="n1"><ncx:navLabel><ncx:text><![CDATA[Chapter &amp; One]]></ncx:text></ncx:navLabel>
      <ncx:content src="Text/Ch1.html#top"/>
      <ncx:navPoint id="n2"><ncx:navLabel><ncx:text>Sub &#x41;&#66; &lt;i&gt;</ncx:text></ncx:navLabel>
        <ncx:content src="ch2.html"/></ncx:navPoint>
    </ncx:navPoint>
    <ncx:navPoint id="n3"><ncx:navLabel><ncx:text>Unclosed & broken</ncx:text></ncx:navLabel><ncx:content src="ch2.html#end"/></ncx:navPoint>
  </ncx:navMap>
  <ncx:pageList><ncx:pageTarget type="normal"><ncx:navLabel><ncx:text>i</ncx:text></ncx:navLabel><ncx:content src="ch2.html"/></ncx:pageTarget></ncx:pageList>
</ncx:ncx>`;

function epub2(overrides: Record<string, string | null> = {}): Uint8Array {
  const files: Record<string, string | null> = {
    "META-INF/container.xml": CONTAINER("content.opf"),
    "content.opf": OPF2,
    "toc.ncx": NCX,
    // The archive's folder name differs in case from the manifest's and lies one folder deeper.
    "book/text/ch1.html": `<html><body><p>one</p></body></html>`,
    "ch2.html": `<html><body><p>two</p></body></html>`,
    ...overrides,
  };
  return writeZip(
    Object.entries(files)
      .filter((e): e is [string, string] => e[1] !== null)
      .map(([name, data]) => ({ name, data, method: 8 as const })),
  );
}

describe("EPUB 2 package", () => {
  it("matches manifest hrefs to archive members by case and by suffix", async () => {
    const { book } = await open(epub2());
    expect(book.sections.map((s) => s.id)).toEqual(["book/text/ch1.html", "ch2.html"]);
    expect(await book.sections[0]!.loadText!()).toContain("one");
  });

  it("reads the NCX with the tag scanner, even when it is not well-formed", async () => {
    const { book } = await open(epub2());
    expect(book.toc).toEqual([
      {
        label: "Chapter & One",
        href: "Text/Ch1.html#top",
        subitems: [{ label: "Sub AB <i>", href: "ch2.html" }],
      },
      { label: "Unclosed & broken", href: "ch2.html#end" },
    ]);
    expect(book.pageList).toEqual([{ label: "i", href: "ch2.html" }]);
    expect(book.resolveHref!(book.toc![0]!.href)?.index).toBe(0);
  });

  it("reads the NCX as XML when the scanner finds nothing", async () => {
    const ncx = `<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/"><navMap><navPoint id="a"><navLabel><text>X</text></navLabel><content src="ch2.html"/></navPoint></navMap></ncx>`;
    const { book } = await open(epub2({ "toc.ncx": ncx.replace("<navMap>", "<navMap >") }));
    expect(book.toc).toEqual([{ label: "X", href: "ch2.html" }]);
  });

  it("lists an opf:role translator only as translator, and takes dates by event", async () => {
    const { book } = await open(epub2());
    const m = book.metadata!;
    expect(m.translator).toEqual([{ name: "Ann Smith", sortAs: "Smith, Ann", role: ["trl"] }]);
    expect(m.author).toEqual([{ name: "Writer", role: ["aut"] }]);
    expect(m.published).toBe("1901");
    expect(m.modified).toBe("2019");
    expect(m.title).toBe("Old Book");
  });

  it("warns and leaves the TOC unset when the NCX cannot be read", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { book } = await open(epub2({ "toc.ncx": "<ncx><broken" }));
    expect(book.toc).toBeUndefined();
    expect(warn).toHaveBeenCalledWith("Failed to parse NCX:", expect.anything());
  });
});

describe("damaged and hostile packages", () => {
  it.each([
    ["no container", { "META-INF/container.xml": null }, "CORRUPTED_FILE", "Failed to load container.xml"],
    [
      "a container that is not XML",
      { "META-INF/container.xml": "<container><" },
      "PARSE_ERROR",
      /^XML parsing error in META-INF\/container.xml: /,
    ],
    [
      "a container without a package rootfile",
      { "META-INF/container.xml": CONTAINER().replace("application/oebps-package+xml", "text/plain") },
      "CORRUPTED_FILE",
      "No package document found",
    ],
    ["a missing package document", { "OEBPS/content.opf": null }, "CORRUPTED_FILE", "Failed to load OPF"],
    [
      "a package path that climbs out of the archive",
      { "META-INF/container.xml": CONTAINER("../../../../etc/passwd") },
      "CORRUPTED_FILE",
      "Failed to load OPF",
    ],
  ])("fails on %s", async (_name, overrides, code, message) => {
    await expect(open(epub3(overrides as Record<string, string | null>))).rejects.toMatchObject({
      code,
      message: expect.stringMatching(message instanceof RegExp ? message : `^${message}$`),
    });
  });

  it("never expands the package's own entity declarations", async () => {
    const opf = OPF2.replace("<dc:title>Old Book</dc:title>", "<dc:title>&b;&b;&b;</dc:title>");
    // The book opens; the reference stays literal text instead of growing into the declared expansion.
    expect((await open(epub2({ "content.opf": opf }))).book.metadata?.title).toBe("&b;&b;&b;");
    // The same package without the entity reference opens with its DOCTYPE in place.
    expect((await open(epub2())).book.metadata?.title).toBe("Old Book");
  });

  it("treats members larger than the cap as missing", async () => {
    const big = "x".repeat(5000);
    const bytes = epub3({
      "OEBPS/text/ch1.xhtml": xhtml(`<p>${big}</p><img src="../images/pic.png"/>`),
      "OEBPS/images/pic.png": new Uint8Array(8000),
    });
    const { book } = await open(bytes, new TestUrls(), { maxMemberBytes: 4000 });
    expect(await book.sections[0]!.loadText!()).toBe("");
    expect(await book.sections[0]!.load!()).toBe("");
    const hostileContainer = epub3({ "META-INF/container.xml": CONTAINER() + `<!--${big}-->` });
    await expect(open(hostileContainer, new TestUrls(), { maxMemberBytes: 4000 })).rejects.toMatchObject({
      message: "Failed to load container.xml",
    });
  });

  it("fetches nothing while opening and serving a book that names outside resources", async () => {
    const fetchSpy = vi.fn(() => Promise.reject(new Error("no network")));
    vi.stubGlobal("fetch", fetchSpy);
    try {
      const { book } = await open(epub3());
      await book.sections[0]!.load!();
      await book.sections[0]!.getBlocks!();
      expect(fetchSpy).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("keeps a manifest entry whose href escapes the package inside the archive's namespace", async () => {
    const opf = OPF3.replace('href="text/ch1.xhtml"', 'href="../../../../../etc/passwd"');
    const { book } = await open(epub3({ "OEBPS/content.opf": opf }));
    expect(book.sections[0]!.id).toBe("etc/passwd");
    expect(await book.sections[0]!.loadText!()).toBe("");
  });

  it("warns and leaves the TOC unset when the navigation document is broken", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { book } = await open(epub3({ "OEBPS/nav.xhtml": "<html><nav" }));
    expect(book.toc).toBeUndefined();
    expect(warn).toHaveBeenCalledWith("Failed to parse navigation:", expect.anything());
  });

  it("asks for its adapters and refuses inputs it cannot read", async () => {
    await expect(new EpubParser().parse(epub3(), { domAdapter: adapter })).rejects.toMatchObject({
      code: "ADAPTER_REQUIRED",
      message: expect.stringContaining("domAdapter and urlFactory"),
    });
    await expect(
      new EpubParser().parse(42 as unknown as Uint8Array, { domAdapter: adapter, urlFactory: new TestUrls() }),
    ).rejects.toMatchObject({ code: "UNSUPPORTED_INPUT", message: "Unsupported input type for EPUB parser" });
  });

  it("opens a blob: URL it is given as text, with the fetch stage in its timing records", async () => {
    const direct = (await open(epub3())).book;
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    vi.stubGlobal("__NARVOK_DEBUG__", true);
    // The platform's own blob URL (jsdom has none), read by the platform's fetch.
    const url = NodeURL.createObjectURL(new NodeBlob([epub3()]));
    try {
      const book = await new EpubParser().parse(url, { domAdapter: adapter, urlFactory: new TestUrls() });
      expect(book.sections.map((s) => s.id)).toEqual(direct.sections.map((s) => s.id));
      expect(book.metadata).toEqual(direct.metadata);
      const stages = log.mock.calls
        .filter(([line]) => line === "[narvok:epub] parse timing")
        .map(([, details]) => details as Record<string, unknown>);
      expect(stages.map((d) => d["stage"])).toEqual(["fetch", "zip-loader", "complete"]);
      expect(stages[0]).toMatchObject({ input: "url", bytes: epub3().byteLength });
    } finally {
      NodeURL.revokeObjectURL(url);
      vi.unstubAllGlobals();
    }
  });

  it("refuses a URL of another origin without fetching it", async () => {
    const fetchSpy = vi.fn(() => Promise.resolve(new Response(epub3().slice().buffer as ArrayBuffer)));
    vi.stubGlobal("fetch", fetchSpy);
    try {
      await expect(
        new EpubParser().parse("http://127.0.0.1:9/book.epub", { domAdapter: adapter, urlFactory: new TestUrls() }),
      ).rejects.toMatchObject({
        code: "UNSUPPORTED_INPUT",
        message: "EPUB parser reads only blob: and same-origin URLs",
      });
      expect(fetchSpy).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("detection and paths", () => {
  it.each([
    ["a path ending .EPUB", "books/A.EPUB", true],
    ["another path", "books/a.cbz", false],
    ["a named file", Object.assign(new ArrayBufferBlob(new ArrayBuffer(1)), { name: "x.epub" }), true],
    ["unnamed bytes with a container", epub3(), true],
    ["a ZIP without a container", writeZip([{ name: "META-INF/Container.xml", data: "x" }]), false],
    ["bytes that are no ZIP", new Uint8Array([1, 2, 3, 4, 5]), false],
    ["a number", 7, false],
  ])("canParse %s", async (_name, input, expected) => {
    expect(await new EpubParser().canParse(input as Uint8Array)).toBe(expected);
  });

  it("is reached through the built-in registration", async () => {
    const registry = new ParserRegistry();
    registerBuiltInParsers(registry);
    const book = await registry.open(epub3(), { domAdapter: adapter, urlFactory: new TestUrls() });
    expect(book.sections).toHaveLength(3);
  });

  it.each([
    ["ch2.xhtml", "OEBPS/text/ch1.xhtml", "OEBPS/text/ch2.xhtml"],
    ["../img/a%20b.png?x=1#f", "OEBPS/text/ch1.xhtml", "OEBPS/img/a b.png#f"],
    ["a%2Cb%3ac.xhtml", "OEBPS/ch1.xhtml", "OEBPS/a,b:c.xhtml"],
    ["/root.xhtml", "OEBPS/text/ch1.xhtml", "root.xhtml"],
    ["b.html", "https://host/x/a.html", "https://host/x/b.html"],
  ])("resolves %s against %s", (href, base, expected) => {
    expect(resolveEpubHref(href, base)).toBe(expected);
  });

  it.each([
    ["OEBPS\\Text\\a.xhtml", "OEBPS/Text/a.xhtml"],
    ["file://host//a//./b/../c.xhtml", "a/c.xhtml"],
    ["/a/%20b", "a/ b"],
    ["../../x", "x"],
  ])("normalises %s", (path, expected) => {
    expect(normalizeEpubPath(path)).toBe(expected);
  });

  it.each([
    ["http://x/", true],
    ["//cdn/x.css", true],
    ["mailto:a@b", true],
    ["blob:abc", false],
    ["text/a.xhtml", false],
    ["#f", false],
  ])("isExternal %s", (href, expected) => {
    expect(isExternalHref(href)).toBe(expected);
  });
});
