// What the EPUB page's archive keeps for the book while it is open: a section's count, so a section shown again is
// not counted again (a refused one is refused again), and the rules of a <style> block repeated in every chapter.
import { describe, expect, it, vi } from "vitest";
import { guardBookArchive } from "./archive";
import { zipBook } from "./zipFixture";
import type { EpubBook } from "../types";

const counts = vi.hoisted(() => ({ markup: 0, sheets: 0 }));
vi.mock("../../shared/markupBounds", async (original) => {
  const real = await original<typeof import("../../shared/markupBounds")>();
  return {
    ...real,
    countMarkup: (...args: Parameters<typeof real.countMarkup>) => (counts.markup++, real.countMarkup(...args)),
  };
});
vi.mock("../../shared/whiteSpaceRules", async (original) => {
  const real = await original<typeof import("../../shared/whiteSpaceRules")>();
  return { ...real, sheetRulesOf: (css: string) => (counts.sheets++, real.sheetRulesOf(css)) };
});

const TEXTS = {
  sectionTooLarge: "《Kept》 is too large",
  sectionUnreadable: "section unreadable",
  sectionUnsupported: (type: string) => `cannot show ${type}`,
};

const STYLE = "<style>.verse { white-space: pre-wrap; }</style>";
const chapter = (body: string) =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title>${STYLE}</head><body>${body}</body></html>`;

function book(chapters: Record<string, string>): Uint8Array {
  const names = Object.keys(chapters);
  const opf =
    `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">` +
    `<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">k</dc:identifier><dc:title>Kept</dc:title></metadata>` +
    `<manifest>${names.map((n, i) => `<item id="i${i}" href="${n}" media-type="application/xhtml+xml"/>`).join("")}</manifest>` +
    `<spine>${names.map((_, i) => `<itemref idref="i${i}"/>`).join("")}</spine></package>`;
  return zipBook(opf, (add) => {
    for (const name of names) add(`OPS/${name}`, chapters[name]!);
  });
}

describe("the EPUB page's archive, over one open book", () => {
  it("counts each section once, refuses a refused one again, and parses a repeated <style> once", async () => {
    const module = await import("epubjs");
    const ePub = (module as unknown as { default: (options: object) => EpubBook }).default;
    const opened = ePub({ replacements: "none" }) as EpubBook & { load: (path: string) => Promise<unknown> };
    guardBookArchive(opened, TEXTS);
    const bytes = book({
      "one.xhtml": chapter('<p class="verse">first\nverse</p>'),
      "two.xhtml": chapter("<p>second</p>"),
      // Two million kept line breaks: past the element bound, as the <style> keeps them.
      "flood.xhtml": chapter(`<p class="verse">${"\n".repeat(2_000_000)}</p>`),
    });
    await opened.open(bytes.buffer as ArrayBuffer, "binary");
    await opened.ready;
    const shown = async (name: string) => ((await opened.load(`/OPS/${name}`)) as Document).body.textContent;

    expect(await shown("one.xhtml")).toBe("first\nverse");
    expect(await shown("two.xhtml")).toBe("second");
    expect(await shown("flood.xhtml")).toBe(TEXTS.sectionTooLarge);
    expect(counts).toEqual({ markup: 3, sheets: 1 });

    expect(await shown("one.xhtml")).toBe("first\nverse");
    expect(await shown("flood.xhtml")).toBe(TEXTS.sectionTooLarge);
    expect(counts).toEqual({ markup: 3, sheets: 1 });
    opened.destroy();
  }, 60_000);
});
