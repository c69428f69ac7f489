// A page tree of any size costs the reader a few numbers: describing refuses a count above the limit before
// pdf.js is asked for anything per page, describes the largest allowed count with one page measured, and the
// scroll view holds boxes only for the pages near its viewport.
import { act } from "react";
import { createRoot } from "react-dom/client";
import type { PDFDocumentProxy } from "pdfjs-dist";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("pdfjs-dist", () => ({ GlobalWorkerOptions: {} }));
vi.mock("pdfjs-dist/build/pdf.worker.min.mjs?url", () => ({ default: "" }));

const { describePdf, PdfTooManyPagesError } = await import("../../pdf/pdfRuntime");
const { PDF_PAGE_LIMIT, pdfPageLabel, pdfPageList, pdfPageSize, scrollLayout, withMeasuredSize } = await import(
  "../../pdf/pdfPages"
);
const { PdfScrollView } = await import("./PdfScrollView");

function treeDocument(numPages: number) {
  const calls = { getPage: 0, getPageLabels: 0, getOutline: 0 };
  const document = {
    numPages,
    getPage: async () => {
      calls.getPage += 1;
      // Drawing never finishes here: the tests look at boxes, not pixels.
      return {
        getViewport: () => ({ width: 600, height: 800 }),
        cleanup: () => undefined,
        render: () => ({ promise: new Promise(() => undefined), cancel: () => undefined }),
      };
    },
    getPageLabels: async () => {
      calls.getPageLabels += 1;
      return null;
    },
    getOutline: async () => {
      calls.getOutline += 1;
      return [];
    },
  } as unknown as PDFDocumentProxy;
  return { document, calls };
}

describe("describing a PDF's pages", () => {
  it.each([
    ["10^8 pages", 100_000_000],
    ["one page over the limit", PDF_PAGE_LIMIT + 1],
    ["a count that is not a whole number", Number.POSITIVE_INFINITY],
  ])("refuses %s before asking for labels or pages", async (_, count) => {
    const { document, calls } = treeDocument(count);
    const started = performance.now();
    const failure = await describePdf(document).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(PdfTooManyPagesError);
    expect((failure as InstanceType<typeof PdfTooManyPagesError>).pageCount).toBe(count);
    expect(calls).toEqual({ getPage: 0, getPageLabels: 0, getOutline: 0 });
    expect(performance.now() - started).toBeLessThan(1000);
  });

  it("describes the largest allowed count with page 1 measured and nothing made per page", async () => {
    const { document, calls } = treeDocument(PDF_PAGE_LIMIT);
    const { pages } = await describePdf(document);
    expect(pages.count).toBe(PDF_PAGE_LIMIT);
    expect(pages.measured.size).toBe(1);
    expect(calls.getPage).toBe(1);
    expect(pdfPageSize(pages, PDF_PAGE_LIMIT - 1)).toEqual({ width: 600, height: 800 });
    expect(pdfPageLabel(pages, PDF_PAGE_LIMIT - 1)).toBe(String(PDF_PAGE_LIMIT));
  });

  it("keeps the list's identity for a page as large as the estimate and places a measured page by its own size", () => {
    const list = pdfPageList(5, { width: 600, height: 800 }, ["i", "ii"]);
    expect(withMeasuredSize(list, 3, { width: 600, height: 800 })).toBe(list);
    const wide = withMeasuredSize(list, 1, { width: 1200, height: 800 });
    expect(wide).not.toBe(list);
    expect([pdfPageLabel(wide, 1), pdfPageLabel(wide, 4)]).toEqual(["ii", "5"]);
    // Fit to width in a view 656 wide: 600 px boxes; the wide page is half as tall as the others.
    const layout = scrollLayout(wide, "width", 656, 900, 16, 28);
    expect([...layout.heights]).toEqual([800, 400, 800, 800, 800]);
    expect([...layout.tops]).toEqual([16, 844, 1272, 2100, 2928]);
    expect(layout.total).toBe(3756);
  });
});

describe("the scroll view over many pages", () => {
  let host: HTMLDivElement;
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(656);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(900);
    host = document.createElement("div");
    document.body.append(host);
  });
  afterEach(() => host.remove());

  it("holds boxes only near the viewport, at the start and after a scroll to the middle", async () => {
    const { document: pdf } = treeDocument(PDF_PAGE_LIMIT);
    const { pages } = await describePdf(pdf);
    const root = createRoot(host);
    await act(async () =>
      root.render(
        <PdfScrollView document={pdf} fit="width" pages={pages} initialPage={0} onLocation={() => undefined} />,
      ),
    );
    const boxes = () =>
      [...host.querySelectorAll<HTMLElement>(".pdf-page-box")].map((b) => Number(b.dataset.pageIndex));
    const track = host.querySelector<HTMLElement>(".pdf-scroll-track")!;
    expect(track.style.height).toBe(`${16 + PDF_PAGE_LIMIT * (800 + 28)}px`);
    expect(boxes().length).toBeGreaterThan(0);
    expect(boxes().length).toBeLessThanOrEqual(8);
    expect(Math.max(...boxes())).toBeLessThan(8);

    const view = host.querySelector<HTMLElement>("[data-testid=pdf-scroll-view]")!;
    // The view's own first scroll settles on the next frame; the reader's scroll comes after it.
    await act(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    await act(async () => {
      view.scrollTop = 16 + 10_000 * 828;
      view.dispatchEvent(new Event("scroll"));
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    const middle = boxes();
    expect(middle).toContain(10_000);
    expect(middle.length).toBeLessThanOrEqual(12);
    expect(middle.every((index) => Math.abs(index - 10_000) <= 6)).toBe(true);
    act(() => root.unmount());
  });
});
