// The fuzzer's seed corpora: small valid books of every target format, built by code each run (no binary files
// are kept), reaching the main paths of each parser: EPUB 2 and 3 with navigation, NCX, styles and a cover;
// FB2 with notes, images and another encoding, FBZ; comics with ComicInfo and a comment; MOBI 6 with an index,
// KF8 with skeletons and fragments; PDF with each cross-reference form, fonts, filters and an outline.
import { pngHeader } from "../parsers/image-fixture";
import {
  ascii,
  be32,
  buildIndexRecords,
  KF8_FRAGMENT_TAGS,
  KF8_NCX_TAGS,
  KF8_SKELETON_TAGS,
  buildPdb,
  buildRecord0,
  compressPalmDoc,
  concatBytes,
  type IndexFixtureEntry,
} from "../parsers/mobi-fixture";
import { HELVETICA, PdfBuilder, ascii85Encode } from "../parsers/pdf-fixture";
import { writeZip } from "../parsers/zip-fixture";
import type { ZipSeed } from "./mutate";

const enc = new TextEncoder();

// A document that declares entities, nested as in a "billion laughs" file: the guard must keep them unexpanded.
const LAUGHS =
  '<!DOCTYPE d [<!ENTITY a "haha"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;">' +
  '<!ENTITY e SYSTEM "http://127.0.0.1:9/e.xml">]>';

// ---- EPUB --------------------------------------------------------------------------------------------------

const CONTAINER = `<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>`;

const xhtml = (body: string, prolog = "") => `<?xml version="1.0" encoding="utf-8"?>${prolog}
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>t</title>
<link rel="stylesheet" href="../styles/main.css"/></head><body>${body}</body></html>`;

const OPF = (version: "2.0" | "3.0") => `<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="${version}" unique-identifier="uid" xml:lang="en">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
    <dc:identifier id="uid">urn:uuid:1234</dc:identifier>
    <dc:title id="t1">Fuzz Title</dc:title><meta refines="#t1" property="title-type">main</meta>
    <dc:creator id="c1" opf:file-as="Doe, Jane">Jane Doe</dc:creator>
    <meta refines="#c1" property="role" scheme="marc:relators">aut</meta>
    <dc:language>en</dc:language><dc:date>2001-01-01</dc:date><dc:subject>One</dc:subject>
    <meta name="cover" content="img"/><meta property="belongs-to-collection" id="s">Saga</meta>
    <meta refines="#s" property="group-position">2</meta>
    <meta property="rendition:layout">reflowable</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="c1" href="text/ch1.xhtml" media-type="application/xhtml+xml"/>
    <item id="c2" href="text/ch%202.xhtml" media-type="application/xhtml+xml" fallback="c1"/>
    <item id="css" href="styles/main.css" media-type="text/css"/>
    <item id="img" href="images/pic.png" media-type="image/png" properties="cover-image"/>
    <item id="svg" href="images/d.svg" media-type="image/svg+xml"/>
  </manifest>
  <spine toc="ncx" page-progression-direction="ltr">
    <itemref idref="c1"/><itemref idref="c2" linear="no" properties="page-spread-left"/><itemref idref="nav"/>
  </spine>
  <guide><reference type="cover" title="Cover" href="text/ch1.xhtml"/></guide>
</package>`;

const NAV = xhtml(`<nav epub:type="toc"><ol><li><a href="text/ch1.xhtml#a">One</a>
<ol><li><a href="text/ch%202.xhtml">Two</a></li></ol></li><li><span>Heading</span><ol><li><a href="text/ch1.xhtml#b">B</a></li></ol></li></ol></nav>
<nav epub:type="landmarks"><ol><li><a epub:type="bodymatter" href="text/ch1.xhtml">Start</a></li></ol></nav>
<nav epub:type="page-list"><ol><li><a href="text/ch1.xhtml#p1">1</a></li></ol></nav>`);

const NCX = `<?xml version="1.0"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head/><docTitle><text>T</text></docTitle>
<navMap><navPoint id="n1" playOrder="1"><navLabel><text>One</text></navLabel><content src="text/ch1.xhtml#a"/>
<navPoint id="n2" playOrder="2"><navLabel><text>Two</text></navLabel><content src="text/ch%202.xhtml"/></navPoint>
</navPoint></navMap><pageList><pageTarget type="normal" value="1"><navLabel><text>1</text></navLabel>
<content src="text/ch1.xhtml#p1"/></pageTarget></pageList></ncx>`;

const CHAPTER1 = xhtml(`<h1 id="a">One</h1><p id="p1">Text <em>em</em> &amp; <a href="ch%202.xhtml#x">link</a>
<a href="https://example.org/">out</a> <img src="../images/pic.png" alt="pic"/></p><section id="b"><p>B</p>
<table><tr><td>cell</td></tr></table><svg xmlns="http://www.w3.org/2000/svg"><image href="../images/d.svg"/></svg></section>`);

const CHAPTER2 = xhtml(`<p id="x">&c; &e; Two</p><p>${"Lorem ipsum. ".repeat(8)}</p>`, LAUGHS);

const CSS = `@import url("base.css"); @font-face { src: url(../fonts/f.woff) } body { background: url('../images/pic.png') }
p::first-line { color: red } @media (min-width: 1px) { h1 { margin: 1em } }`;

const SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>`;

export function epubSeeds(): ZipSeed[] {
  const members = (version: "2.0" | "3.0") => [
    { name: "mimetype", data: "application/epub+zip" },
    { name: "META-INF/container.xml", data: CONTAINER, method: 8 as const },
    { name: "OEBPS/content.opf", data: OPF(version), method: 8 as const },
    ...(version === "3.0" ? [{ name: "OEBPS/nav.xhtml", data: NAV }] : []),
    { name: "OEBPS/toc.ncx", data: NCX },
    { name: "OEBPS/text/ch1.xhtml", data: CHAPTER1, method: 8 as const },
    { name: "OEBPS/text/ch 2.xhtml", data: CHAPTER2, descriptor: "signed" as const, method: 8 as const },
    { name: "OEBPS/styles/main.css", data: CSS },
    { name: "OEBPS/images/pic.png", data: pngHeader(3, 2) },
    { name: "OEBPS/images/d.svg", data: SVG },
  ];
  return [{ members: members("3.0") }, { members: members("2.0") }];
}

// ---- FB2 and FBZ -------------------------------------------------------------------------------------------

const PNG_BASE64 = btoa(String.fromCharCode(...pngHeader(2, 2)));

const fb2 = (encoding: string, prolog = "") => `<?xml version="1.0" encoding="${encoding}"?>${prolog}
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><genre>sf</genre><author><first-name>Ivan</first-name><last-name>Petrov</last-name></author>
<book-title>The Book</book-title><annotation><p>About <emphasis>it</emphasis></p></annotation>
<date value="2001-02-03">2001</date><coverpage><image l:href="#cover.png"/></coverpage><lang>ru</lang>
<sequence name="Saga" number="3"/></title-info><document-info><id>doc-1</id></document-info>
<publish-info><publisher>House</publisher></publish-info></description>
<body><title><p>Book title</p></title><epigraph><p>Said</p><text-author>Who</text-author></epigraph>
<section id="s1"><title><p>Chapter <strong>One</strong></p></title>
<p>Text <emphasis>em</emphasis> more<a l:href="#n1" type="note">1</a> ${prolog ? "&c;" : ""}</p><image l:href="#cover.png"/>
<poem><stanza><v>line</v></stanza></poem><table><tr align="center"><td colspan="2">cell</td></tr></table>
<section><p id="deep">Deep &amp; &lt;here&gt;</p><empty-line/><cite><p>q</p></cite></section></section></body>
<body name="notes"><section id="n1"><title><p>1</p></title><p>Note</p></section></body>
<binary id="cover.png" content-type="image/png">${PNG_BASE64}</binary></FictionBook>`;

export function fb2Seeds(): { bytes: Uint8Array[]; zips: ZipSeed[] } {
  const utf8 = enc.encode(fb2("UTF-8", LAUGHS));
  // The same book in windows-1251, with Cyrillic text as single bytes.
  const cyrillic = fb2("windows-1251").replace("The Book", "Книга");
  const cp1251 = Uint8Array.from(cyrillic, (c) => {
    const code = c.charCodeAt(0);
    return code >= 0x410 && code <= 0x44f ? code - 0x410 + 0xc0 : code & 0xff;
  });
  return {
    bytes: [utf8, cp1251],
    zips: [{ members: [{ name: "book.fb2", data: utf8, method: 8 }] }],
  };
}

// ---- CBZ ---------------------------------------------------------------------------------------------------

const COMIC_INFO = `<?xml version="1.0"?>${LAUGHS}<ComicInfo><Title>&c;</Title><Series>Saga</Series><Number>3</Number>
<Count>9</Count><Writer>W</Writer><LanguageISO>fr</LanguageISO><Manga>YesAndRightToLeft</Manga>
<Pages><Page Image="0" Type="FrontCover" ImageWidth="30" ImageHeight="40"/><Page Image="1" DoublePage="True"/></Pages></ComicInfo>`;

export function cbzSeeds(): ZipSeed[] {
  const jpeg = concatBytes([0xff, 0xd8, 0xff, 0xc0, 0, 17, 8, 0, 12, 0, 10, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]);
  return [
    {
      members: [
        { name: "ComicInfo.xml", data: COMIC_INFO },
        { name: "10.png", data: pngHeader(30, 40) },
        { name: "2.png", data: pngHeader(20, 10), method: 8 },
        { name: "chapter/1.jpg", data: jpeg },
        { name: "3.gif", data: ascii("GIF89a\x05\x00\x06\x00") },
        { name: "4.webp", data: concatBytes(ascii("RIFF"), [30, 0, 0, 0], ascii("WEBPVP8X"), new Uint8Array(14)) },
        { name: "notes.txt", data: "skip" },
      ],
      options: { comment: enc.encode(JSON.stringify({ "ComicBookInfo/1.0": { title: "C", issue: 4 } })) },
    },
  ];
}

// ---- MOBI and KF8 ------------------------------------------------------------------------------------------

function mobi6(): Uint8Array {
  const html =
    '<html><head><guide><reference type="toc" filepos=0000000090 /></guide></head><body><h1>One</h1>' +
    '<p>Text &amp; <a filepos=0000000200>link</a> <img recindex="00001" /></p><mbp:pagebreak/>' +
    `<p>${"Second part. ".repeat(10)}</p><a filepos="0000000010">back</a></body></html>`;
  const bytes = ascii(html);
  const texts = [bytes.subarray(0, 180), bytes.subarray(180)].map(compressPalmDoc);
  const ncx = buildIndexRecords(
    [
      [1, 1],
      [2, 1],
      [3, 1],
      [4, 1],
    ],
    [
      { name: "0", tags: { 1: [0], 2: [100], 3: [0], 4: [0] } },
      { name: "1", tags: { 1: [180], 2: [50], 3: [5], 4: [1] } },
    ],
    ["One", "Two"],
  );
  const indx = 1 + texts.length;
  const resourceStart = indx + ncx.records.length;
  const record0 = buildRecord0({
    numTextRecords: texts.length,
    resourceStart,
    indx,
    title: "Mobi Fuzz",
    exth: [
      [100, "Author"],
      [503, "Long Title"],
      [524, "en"],
      [201, 0],
      [106, "2001"],
    ],
  });
  return buildPdb([record0, ...texts, ...ncx.records, pngHeader(4, 4)]);
}

const flowRef = (flow: number) => `kindle:flow:${String(flow).padStart(4, "0")}?mime=text/css`;

/** A KF8 book with one style sheet per entry of `sheets` (flows 1, 2, …) and one section per entry of `links`,
 * each linking the flow it names. */
export function kf8Book(sheets = ["p { background: url(kindle:embed:0001) }"], links = [1]): Uint8Array {
  const tail = "</body></html>";
  const frag =
    '<p id="c1">One <img src="kindle:embed:0001?mime=image/png"/> <a href="kindle:pos:fid:0000:off:0000000000">x</a></p>';
  let text = "";
  const skeletons: IndexFixtureEntry[] = [];
  const fragments: IndexFixtureEntry[] = [];
  for (const [i, flow] of links.entries()) {
    const head = `<html xmlns="http://www.w3.org/1999/xhtml"><head><link href="${flowRef(flow)}"/></head><body>`;
    skeletons.push({ name: `SKEL${i}`, tags: { 1: [1], 6: [text.length, head.length + tail.length] } });
    fragments.push({ name: String(text.length + head.length), tags: { 2: [0], 4: [i], 6: [0, frag.length] } });
    text += head + tail + frag;
  }
  const bounds = [0, text.length];
  let raw = text;
  for (const sheet of sheets) {
    raw += sheet;
    bounds.push(raw.length);
  }
  const bytes = ascii(raw);
  const texts = [compressPalmDoc(bytes)];
  const skel = buildIndexRecords(KF8_SKELETON_TAGS, skeletons);
  const frags = buildIndexRecords(KF8_FRAGMENT_TAGS, fragments, ["P-//*[@aid='0']"]);
  const ncx = buildIndexRecords(KF8_NCX_TAGS, [{ name: "0", tags: { 1: [0], 3: [0], 4: [0], 6: [0, 0] } }], ["One"]);
  const fdst = concatBytes(
    ascii("FDST"),
    be32(12),
    be32(bounds.length - 1),
    ...bounds.slice(1).flatMap((end, i) => [be32(bounds[i]!), be32(end)]),
  );
  let next = 2;
  const place = (n: number) => {
    const first = next;
    next += n;
    return first;
  };
  const fdstIndex = place(1);
  const skelIndex = place(skel.records.length);
  const fragIndex = place(frags.records.length);
  const ncxIndex = place(ncx.records.length);
  const record0 = buildRecord0({
    version: 8,
    numTextRecords: 1,
    resourceStart: next,
    fdst: fdstIndex,
    skel: skelIndex,
    frag: fragIndex,
    indx: ncxIndex,
    exth: [
      [100, "K Author"],
      [524, "fr"],
      [527, "rtl"],
    ],
  });
  return buildPdb([record0, ...texts, fdst, ...skel.records, ...frags.records, ...ncx.records, pngHeader(5, 5)]);
}

export function mobiSeeds(): Uint8Array[] {
  return [mobi6(), kf8Book()];
}

// ---- PDF ---------------------------------------------------------------------------------------------------

function pdf(xref: "classic" | "stream" | "none"): Uint8Array {
  const b = new PdfBuilder();
  const content =
    "q 1 0 0 1 10 10 cm 0.5 g 0 0 50 50 re f Q BT /F1 12 Tf 72 700 Td (Hello \\(world\\)) Tj [(A) -120 (B)] TJ " +
    "T* <00410042> Tj ET /Im1 Do 1 0 0 RG 0 0 m 10 10 l 20 0 30 10 40 0 c S";
  const image = b.add(
    "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /ASCII85Decode >>",
    ascii85Encode(new Uint8Array(12).fill(200)),
  );
  const [first, second] = b.document(
    [
      {
        body: `/MediaBox [0 0 612 792] /Rotate 90 /Resources << /Font << /F1 ${HELVETICA} >> /XObject << /Im1 ${image} 0 R >> >>`,
        content,
      },
      { body: "/MediaBox [0 0 200 100] /CropBox [10 10 190 90]", content: "BT /F1 9 Tf (two) Tj ET" },
    ],
    "/Outlines 40 0 R /PageLabels << /Nums [0 << /S /r >> 1 << /S /D /P (p) >>] >> /Names << /Dests 44 0 R >>",
  );
  b.set(40, "<< /First 41 0 R /Count 2 >>");
  b.set(41, `<< /Title (One) /Dest [${first} 0 R /Fit] /Next 42 0 R /First 43 0 R >>`);
  b.set(42, "<< /Title <FEFF00540077006F> /Dest /named /Prev 41 0 R >>");
  b.set(43, "<< /Title (Child) /A << /S /URI /URI (https://example.org/) >> >>");
  b.set(44, `<< /Names [(named) [${second} 0 R /XYZ 0 0 0]] >>`);
  return b.build({ xref, version: "1.6", trailer: "/Info << /Title (Fuzz) /Author (Me) >>" });
}

export function pdfSeeds(): Uint8Array[] {
  return [pdf("classic"), pdf("stream"), pdf("none")];
}

export { writeZip };
