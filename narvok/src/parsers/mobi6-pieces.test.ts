// @vitest-environment jsdom
// A MOBI 6 file without page breaks, one section of the whole book, read as bounded pieces. The bounds are scaled
// down here (20,000 characters a section, 4,000 bytes a piece) so that a book of a few pages shows what a novel
// does, at the speed of a unit test.
import { describe, expect, it, vi } from "vitest";
import { extractBlocks } from "../core/blocks";
import { parseMarkup } from "../core/markup";
import { BrowserDOMAdapter } from "./browser-adapter";
import { createMobiParser } from "./mobi";
import { ascii, buildPdb, buildRecord0, compressPalmDoc } from "./mobi-fixture";
import { cutMobi6Pieces, cutMobi6Ranges } from "./mobi6-pieces";

vi.mock("../core/limits", async (original) => ({
  ...(await original<typeof import("../core/limits")>()),
  MAX_SECTION_MARKUP_BYTES: 80_000,
  MAX_SECTION_TEXT_CHARS: 20_000,
  MAX_SECTION_BLOCKS: 1_000,
  MAX_PIECE_MARKUP_BYTES: 4_000,
  MAX_PIECE_BLOCKS: 100,
}));

const adapter = new BrowserDOMAdapter();
const pad = (n: number) => String(n).padStart(10, "0");
const line = (i: number) => `<p>Paragraph ${String(i).padStart(4, "0")} of the one long chapter.</p>`;

function longStream(): { stream: string; chapterAt: number } {
  const head =
    '<html><head><guide><reference type="toc" title="Contents" filepos=AAAAAAAAAA /></guide></head><body>' +
    "<p><a filepos=BBBBBBBBBB>Late chapter</a></p>";
  const before = Array.from({ length: 500 }, (_, i) => line(i)).join("");
  const after = Array.from({ length: 100 }, (_, i) => line(500 + i)).join("");
  const chapterAt = head.length + before.length;
  const stream = `${head}${before}<h2>Late chapter</h2>${after}</body></html>`
    .replace("AAAAAAAAAA", pad(0))
    .replace("BBBBBBBBBB", pad(chapterAt));
  return { stream, chapterAt };
}

function mobiFile(stream: string): Uint8Array {
  const bytes = ascii(stream);
  const records: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += 4096) records.push(compressPalmDoc(bytes.subarray(at, at + 4096)));
  return buildPdb([buildRecord0({ numTextRecords: records.length, title: "Long" }), ...records]);
}

describe("a MOBI 6 section past a bound", () => {
  it("reads as bounded pieces holding every paragraph once, in order, with its links leading to the right piece", async () => {
    const { stream, chapterAt } = longStream();
    const book = await createMobiParser().parse(mobiFile(stream).buffer as ArrayBuffer, {
      domAdapter: adapter,
      urlFactory: { createURL: () => "test:", revokeURL: () => {} },
    });
    expect(book.sections.length).toBeGreaterThan(stream.length / 4_000 - 1);
    expect(book.sections.reduce((sum, s) => sum + s.size!, 0)).toBe(stream.length);
    const paragraphs: string[] = [];
    for (const section of book.sections) {
      expect(section.size).toBeLessThanOrEqual(4_000 + line(0).length);
      const blocks = extractBlocks(parseMarkup(await section.createDocument!(), adapter));
      expect(blocks.length).toBeLessThanOrEqual(101);
      for (const block of blocks) {
        const text = block.segments.map((s) => s.text).join("");
        if (text.startsWith("Paragraph")) paragraphs.push(text.slice(10, 14));
      }
    }
    expect(paragraphs).toEqual(Array.from({ length: 600 }, (_, i) => String(i).padStart(4, "0")));
    // The contents entry is a byte offset of the stream: it leads to the piece that holds it, to its anchor.
    expect(book.toc).toEqual([{ label: "Late chapter", href: `filepos:${pad(chapterAt)}` }]);
    const target = book.resolveHref!(`filepos:${pad(chapterAt)}`)!;
    expect(target.index).toBeGreaterThan(2);
    const markup = await book.sections[target.index]!.createDocument!();
    expect(markup).toContain(`<a id="filepos${pad(chapterAt)}"></a><h2>Late chapter</h2>`);
    // Generated block ids restart in every section: a later piece's name the piece.
    const first = (await book.sections[0]!.getBlocks!()).map((b) => b.id);
    const later = (await book.sections[3]!.getBlocks!()).map((b) => b.id);
    expect(first.some((id) => id.startsWith("piece-"))).toBe(false);
    expect(later.length).toBeGreaterThan(0);
    expect(later.every((id) => id.startsWith("piece-3-"))).toBe(true);
  });

  it("is cut only just before a block's opening tag, never inside a list, and the ranges cover it", () => {
    const items = Array.from({ length: 300 }, (_, i) => `<li>item ${i} of a list that must stay whole</li>`).join("");
    const text = `<div>${Array.from({ length: 700 }, (_, i) => line(i)).join("")}<ul>${items}</ul><p>end</p></div>`;
    const ranges = cutMobi6Ranges(text, 0, text.length, true);
    expect(ranges.length).toBeGreaterThan(5);
    expect(ranges[0]![0]).toBe(0);
    expect(ranges.at(-1)![1]).toBe(text.length);
    ranges.forEach(([from, to], i) => {
      if (i > 0) expect(from).toBe(ranges[i - 1]![1]);
      expect(to).toBeGreaterThan(from);
      if (i > 0) expect(text.slice(from, from + 3)).toMatch(/^<(p|ul)/);
    });
    // Text inside every bound stays one range.
    const short = Array.from({ length: 100 }, (_, i) => line(i)).join("");
    expect(cutMobi6Ranges(short, 0, short.length, true)).toEqual([[0, short.length]]);
  });

  it("is cut only between real tags, never inside an attribute value, a comment, a style or a table", () => {
    const unit = (i: number) =>
      `<p>Para ${i} <img alt="<div>" src="x.gif"/><span title='<p class="x">'>t</span></p><!-- <p>hidden ${i}</p> -->`;
    const rows = Array.from({ length: 200 }, (_, i) => `<tr><td><p>cell ${i}</p></td></tr>`).join("");
    const before = `<style>/* <p> */ p { margin: 0 }</style>${Array.from({ length: 150 }, (_, i) => unit(i)).join("")}`;
    const table = `<table>${rows}</table>`;
    const text = `${before}${table}${Array.from({ length: 150 }, (_, i) => unit(150 + i)).join("")}`;
    const ranges = cutMobi6Ranges(text, 0, text.length, true);
    expect(ranges.length).toBeGreaterThan(5);
    const tableAt = before.length;
    ranges.slice(1).forEach(([from], i) => {
      expect(from).toBe(ranges[i]![1]);
      expect(text.slice(from, from + 7)).toMatch(/^<(p>|table>)/);
      expect(from <= tableAt || from >= tableAt + table.length).toBe(true);
    });
    // Each piece parsed alone shows what the whole does.
    const blockTexts = (markup: string) =>
      extractBlocks(parseMarkup(markup, adapter)).map((b) => b.segments.map((s) => s.text).join(""));
    expect(ranges.flatMap(([from, to]) => blockTexts(text.slice(from, to)))).toEqual(blockTexts(text));
  });
});

/** Each line a block shows, in order: a preformatted block's lines one by one, a table's cells row by row. */
function shownLines(markup: string): string[] {
  return extractBlocks(parseMarkup(markup, adapter)).flatMap((block) => [
    ...block.segments
      .map((s) => s.text)
      .join("")
      .split("\n")
      .filter((line) => line.trim() !== ""),
    ...(block.table?.rows ?? []).map((row) => row.cells.map((cell) => cell.text).join("|")),
  ]);
}

const many = (count: number, make: (i: number) => string) => Array.from({ length: count }, (_, i) => make(i)).join("");

describe("a MOBI 6 section held open past a bound", () => {
  // Each passes the section bounds with no place to cut outside a list, table or <pre>.
  it.each([
    ["a list a converter never closed", `<ul><li>Contents</li>${many(1_500, (i) => line(i))}`],
    ["list items never closed, numbered", `<ol start="3"><li>${many(1_200, (i) => `Item ${i} of the list<li>`)}`],
    ["a table never closed", `<table>${many(1_200, (i) => `<tr><td>cell ${i}</td><td>more</td></tr>`)}`],
    ["a <pre> of many lines", `<pre>${many(3_000, (i) => `line ${i}\n`)}</pre><p>after</p>`],
    ["a <pre> of carriage returns", `<pre>${many(3_000, (i) => `line ${i}\r`)}</pre>`],
    ["a <pre> open inside an open list", `<ul><li>intro<pre>${many(3_000, (i) => `line ${i}\r\n`)}`],
  ])("%s is cut inside it, each piece showing its part of what the whole shows", (_name, body) => {
    const text = `<p>Before</p>${body}`;
    const pieces = cutMobi6Pieces(text, 0, text.length, true);
    expect(pieces.length).toBeGreaterThan(3);
    expect(pieces[0]!.start).toBe(0);
    expect(pieces.at(-1)!.end).toBe(text.length);
    pieces.slice(1).forEach((piece, i) => expect(piece.start).toBe(pieces[i]!.end));
    const parts = pieces.map(({ start, end, open, close }) => `${open}${text.slice(start, end)}${close}`);
    for (const part of parts) {
      expect(part.length).toBeLessThanOrEqual(4_000 + 100);
      expect(shownLines(part).length).toBeLessThanOrEqual(101);
    }
    expect(parts.flatMap(shownLines)).toEqual(shownLines(text));
  });

  it("keeps a <pre> holding paragraphs preformatted in every piece", () => {
    const text = `<pre>${many(3_000, (i) => `<p>line ${i}</p>\n`)}</pre>`;
    const pieces = cutMobi6Pieces(text, 0, text.length, true);
    expect(pieces.length).toBeGreaterThan(3);
    const types = pieces.flatMap(({ start, end, open, close }) =>
      extractBlocks(parseMarkup(`${open}${text.slice(start, end)}${close}`, adapter)).map((b) => b.type),
    );
    expect(new Set(types)).toEqual(new Set(["pre"]));
  });

  it("reopens a <pre> so that a blank line just after the cut stays, and numbers a reopened list on", () => {
    const text = `<pre>${many(600, (i) => `line ${i}\n\n`)}</pre><ol><li>${many(1_200, (i) => `n${i}</li><li>`)}</ol>`;
    const pieces = cutMobi6Pieces(text, 0, text.length, true);
    const inPre = pieces.filter((p) => p.open.startsWith("<pre"));
    expect(inPre.length).toBeGreaterThan(1);
    for (const { start, end, open, close } of inPre) {
      expect(open).toBe("<pre>\n");
      const shown = new DOMParser().parseFromString(`${open}${text.slice(start, end)}${close}`, "text/html");
      expect(shown.querySelector("pre")!.textContent).toBe(text.slice(start, end).replace("</pre>", ""));
    }
    expect(inPre.some(({ start }) => text[start] === "\n")).toBe(true);
    const markers = pieces
      .filter((p) => p.open.startsWith("<ol"))
      .map((p) => extractBlocks(parseMarkup(`${p.open}${text.slice(p.start, p.end)}${p.close}`, adapter))[0]!);
    expect(markers.length).toBeGreaterThan(1);
    for (const block of markers) {
      const [marker, item] = block.segments.map((s) => s.text);
      expect(marker).toBe(`${Number(item!.slice(1)) + 1}. `);
    }
  });

  it("opens as a book whose text past the first cut is reachable by its links", async () => {
    const stream =
      '<html><head><guide><reference type="toc" title="Contents" filepos=AAAAAAAAAA /></guide></head><body>' +
      `<ul><li><a filepos=BBBBBBBBBB>Late item</a></li>${many(1_500, (i) => `<li>${line(i)}</li>`)}` +
      "<li><h2>Late item</h2></li></body></html>";
    const at = stream.indexOf("<li><h2>");
    const filled = stream.replace("AAAAAAAAAA", pad(0)).replace("BBBBBBBBBB", pad(at));
    const book = await createMobiParser().parse(mobiFile(filled).buffer as ArrayBuffer, {
      domAdapter: adapter,
      urlFactory: { createURL: () => "test:", revokeURL: () => {} },
    });
    expect(book.sections.length).toBeGreaterThan(10);
    const target = book.resolveHref!(`filepos:${pad(at)}`)!;
    expect(target.index).toBe(book.sections.length - 1);
    const markup = await book.sections[target.index]!.createDocument!();
    expect(markup).toMatch(/^<ul>/);
    const blocks = await book.sections[target.index]!.getBlocks!();
    expect(blocks.map((b) => b.segments.map((s) => s.text).join("")).at(-1)).toBe("\u2022 Late item");
  });
});
