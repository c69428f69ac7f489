// The PDF back end over a stand-in document whose pages hand their text as a stream in several chunks, as pdf.js
// does: every chunk is read, matches keep their page, and ids, titles and progressions follow the page.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { describe, expect, it, vi } from "vitest";
import { pdfPageList } from "../../pdf/pdfPages";
import { searchPdfBook } from "./pdfSearch";

// pdf.js itself needs a newer Node than the tests run on; the back end reaches it only through the document.
vi.mock("pdfjs-dist", () => ({ GlobalWorkerOptions: {} }));
vi.mock("pdfjs-dist/build/pdf.worker.min.mjs?url", () => ({ default: "" }));

const item = (str: string, hasEOL = false) => ({
  str,
  hasEOL,
  transform: [10, 0, 0, 10, 72, 700],
  width: 50,
  height: 10,
});

function documentOf(pages: unknown[][][]): PDFDocumentProxy {
  return {
    numPages: pages.length,
    getPage: async (n: number) => ({
      getViewport: () => ({ width: 612, height: 792, transform: [1, 0, 0, -1, 0, 792] }),
      cleanup: () => undefined,
      streamTextContent: () =>
        new ReadableStream({
          start(controller) {
            for (const chunk of pages[n - 1]!) controller.enqueue({ items: chunk, styles: {}, lang: null });
            controller.close();
          },
        }),
    }),
  } as unknown as PDFDocumentProxy;
}

const pages = (count: number) =>
  pdfPageList(
    count,
    { width: 612, height: 792 },
    Array.from({ length: count }, (_, i) => `p${i + 1}`),
  );

describe("PDF search back end", () => {
  it("reads every chunk of the text stream and reports matches page by page", async () => {
    const document = documentOf([
      [[item("No word", true)], [item("here.")]],
      [[item("A Lantern")], [item("and a lantern", true)]],
      [[item("last")], [item("LANTERN")]],
    ]);
    const results = await searchPdfBook(
      document,
      pages(3),
      "lantern",
      101,
      new AbortController().signal,
      (l) => `Page ${l}`,
    );
    expect(results.map((r) => [r.id, r.title, r.pageIndex, r.match, r.progression])).toEqual([
      ["pdf-1-2-0", "Page p2", 1, "Lantern", 0.5],
      ["pdf-1-16-1", "Page p2", 1, "lantern", 0.5],
      ["pdf-2-5-2", "Page p3", 2, "LANTERN", 1],
    ]);
  });

  it("stops at the collect limit and on an abort", async () => {
    const document = documentOf([[[item("aa aa aa")]], [[item("aa")]]]);
    const two = await searchPdfBook(document, pages(2), "aa", 2, new AbortController().signal, String);
    expect(two).toHaveLength(2);
    const controller = new AbortController();
    controller.abort();
    await expect(searchPdfBook(document, pages(2), "aa", 2, controller.signal, String)).rejects.toMatchObject({
      name: "AbortError",
    });
  });
});
