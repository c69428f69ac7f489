// Books the browser tests and benchmarks write for themselves: FB2 and MOBI files opened through the engine's
// registry, and a hand-built book whose headings and contents entries the test controls.
import { BrowserDOMAdapter, BrowserURLFactory, registerBuiltInParsers, registry, type Block, type Book } from "narvok";
import { buildPdb, buildRecord0, compressPalmDocQuickly } from "../../src/parsers/mobi-fixture";
import { writeZip } from "../../src/parsers/zip-fixture";

// The shared registry, as the reader page fills it: the reader view opens files through it.
registerBuiltInParsers();

export function openFile(
  bytes: Uint8Array,
  name: string,
  onStage?: (stage: string, ms: number) => void,
): Promise<Book> {
  const file = new File([bytes as BlobPart], name);
  return registry.open(file, {
    domAdapter: new BrowserDOMAdapter(),
    urlFactory: new BrowserURLFactory(),
    ...(onStage ? { onStage } : {}),
  });
}

const LATIN = "The quick brown fox jumps over the lazy dog, and the reader turns another page of the long evening. ";
const CJK = "春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。读书之乐乐何如，绿满窗前草不除。";
const EMOJI = "Reading 📚 by the window ☕ while it rains 🌧️ outside, 👩‍👩‍👧 asleep. ";

export const paragraphText = (n: number, kind: "latin" | "cjk" | "emoji" | "mixed" = "latin") => {
  const base = { latin: LATIN, cjk: CJK, emoji: EMOJI, mixed: LATIN + CJK }[kind];
  return base.repeat(n).trim();
};

const escapeXml = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;");

/** An FB2 book of `chapters` sections, each of `paragraphs` paragraphs of about `n` sentences. */
export function fb2Bytes(
  chapters: number,
  paragraphs: number,
  n = 3,
  kind: Parameters<typeof paragraphText>[1] = "latin",
) {
  const sections = Array.from({ length: chapters }, (_, c) => {
    const body = Array.from(
      { length: paragraphs },
      (_, p) => `<p>${c + 1}.${p + 1} ${escapeXml(paragraphText(n, kind))}</p>`,
    ).join("");
    return `<section id="ch${c + 1}"><title><p>Chapter ${c + 1}</p></title>${body}</section>`;
  }).join("");
  const xml = `<?xml version="1.0" encoding="UTF-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><book-title>Generated</book-title><lang>en</lang></title-info></description>
<body>${sections}</body></FictionBook>`;
  return new TextEncoder().encode(xml);
}

const WORDS = ("the of and to in was he that it his her with as had for on she at by not be but from they you " +
  "all which were this said one there when an would what their him been so who up more into out no if could " +
  "evening window garden letter morning silence harbour lantern winter quietly remembered answered").split(" ");

/** Seeded words, so that the text compresses as prose does rather than as one sentence repeated. */
function proseText(seed: number, words: number): string {
  let state = seed * 2654435761 + 1;
  const out: string[] = [];
  for (let k = 0; k < words; k++) {
    state = (state * 1103515245 + 12345) >>> 0;
    out.push(WORDS[(state >>> 8) % WORDS.length]!);
  }
  return out.join(" ") + ".";
}

/**
 * A MOBI 6 book of 4 KiB text records, chapters cut by page breaks: uncompressed text, or with `palmDoc` its
 * paragraphs of seeded words PalmDOC-compressed, as books in the wild are.
 */
export function mobiBytes(chapters: number, paragraphs: number, n = 3, palmDoc = false) {
  const html =
    "<html><body>" +
    Array.from({ length: chapters }, (_, c) => {
      const text = (p: number) => (palmDoc ? proseText(c * paragraphs + p, n * 20) : paragraphText(n));
      const body = Array.from({ length: paragraphs }, (_, p) => `<p>${c + 1}.${p + 1} ${text(p)}</p>`).join("");
      return `<h2>Chapter ${c + 1}</h2>${body}<mbp:pagebreak/>`;
    }).join("") +
    "</body></html>";
  const text = new TextEncoder().encode(html);
  const records: Uint8Array[] = [];
  for (let i = 0; i < text.length; i += 4096) {
    const record = text.subarray(i, i + 4096);
    records.push(palmDoc ? compressPalmDocQuickly(record) : record);
  }
  const record0 = buildRecord0({ compression: palmDoc ? 2 : 1, numTextRecords: records.length, title: "Generated" });
  return buildPdb([record0, ...records]);
}

/** An EPUB 3 book of `chapters` XHTML chapters with a navigation document. */
export function epubBytes(chapters: number, paragraphs: number, n = 3): Uint8Array {
  const text = new TextEncoder();
  const ids = Array.from({ length: chapters }, (_, c) => `ch${c + 1}`);
  const chapter = (c: number) =>
    `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter ${c + 1}</title></head><body>` +
    `<h1 id="top">Chapter ${c + 1}</h1>` +
    Array.from({ length: paragraphs }, (_, p) => `<p>${c + 1}.${p + 1} ${paragraphText(n)}</p>`).join("") +
    "</body></html>";
  const nav =
    '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><body><nav epub:type="toc"><ol>' +
    ids.map((id, c) => `<li><a href="${id}.xhtml">Chapter ${c + 1}</a></li>`).join("") +
    "</ol></nav></body></html>";
  const opf =
    '<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">' +
    '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">gen-1</dc:identifier><dc:title>Generated</dc:title><dc:language>en</dc:language></metadata>' +
    '<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>' +
    ids.map((id) => `<item id="${id}" href="${id}.xhtml" media-type="application/xhtml+xml"/>`).join("") +
    "</manifest><spine>" +
    ids.map((id) => `<itemref idref="${id}"/>`).join("") +
    "</spine></package>";
  const container =
    '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>';
  return writeZip([
    { name: "mimetype", data: text.encode("application/epub+zip") },
    { name: "META-INF/container.xml", data: text.encode(container) },
    { name: "OEBPS/content.opf", data: text.encode(opf) },
    { name: "OEBPS/nav.xhtml", data: text.encode(nav) },
    ...ids.map((id, c) => ({ name: `OEBPS/${id}.xhtml`, data: text.encode(chapter(c)) })),
  ]);
}

const block = (id: string, type: Block["type"], text: string, attrs?: Record<string, string>): Block => ({
  id,
  type,
  style: type === "heading" ? { fontSize: 24, fontWeight: "700" } : {},
  blockGapBefore: 0,
  blockGapAfter: 0,
  segments: [{ text, style: {}, source: {} }],
  ...(attrs ? { attrs } : {}),
});

/** Three sections; the first has two headings close together, named by contents entries "s1#h2" and "s1#h3". */
export function headingsBook(): Book {
  const sections = ["s0", "s1", "s2"].map((id, index) => {
    const blocks: Block[] = [];
    if (index === 1) {
      blocks.push(block("intro", "paragraph", paragraphText(1)));
      blocks.push(block("h2", "heading", "Two", { id: "h2" }));
      blocks.push(block("p-a", "paragraph", paragraphText(1)));
      blocks.push(block("h3", "heading", "Three", { id: "h3" }));
    }
    for (let p = 0; p < 30; p++) blocks.push(block(`${id}-p${p}`, "paragraph", paragraphText(3)));
    return { id, size: 30000, getBlocks: async () => blocks };
  });
  return {
    sections,
    toc: [
      { label: "Zero", href: "s0" },
      { label: "Two", href: "s1#h2" },
      { label: "Three", href: "s1#h3" },
      { label: "End", href: "s2" },
    ],
  };
}
