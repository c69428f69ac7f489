// The PDF page as a reader meets it, over a stand-in for pdf.js's document: a file pdf.js refuses ends on our own
// words for why, the contents drawer keeps outline entries whose titles repeat, and in scrolled flow the arrow
// keys and the space bar turn one page as in paginated flow.
import { act } from "react";
import type { PDFDocumentProxy } from "pdfjs-dist";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "../../../test/fakeHost";
import { click, mount, pressKey, unmountAll } from "../../../test/renderComponent";
import { previewLibrary } from "../../bridge/preview";
import { STORAGE_KEYS } from "../../bridge/windowEvents";
import type { PdfOutlineEntry } from "../../pdf/pdfRuntime";
import type { PublicationContent } from "../../services/readerApi/reader";

vi.mock("pdfjs-dist", () => ({ GlobalWorkerOptions: {} }));
vi.mock("pdfjs-dist/build/pdf.worker.min.mjs?url", () => ({ default: "" }));

// What the next opening gets from pdf.js: a document of `pages` pages with `outline`, or the failure pdf.js rejects
// with (its errors cross from the worker as objects that carry the class name).
const opening: { failure?: { name: string; message: string }; outline: PdfOutlineEntry[]; pages: number } = {
  outline: [],
  pages: 6,
};

vi.mock("../../pdf/pdfRuntime", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../pdf/pdfRuntime")>();
  const { pdfPageList } = await import("../../pdf/pdfPages");
  return {
    ...actual,
    openPdf: async () => {
      if (opening.failure) throw Object.assign(new Error(opening.failure.message), { name: opening.failure.name });
      const page = {
        getViewport: () => ({ width: 600, height: 800 }),
        cleanup: () => undefined,
        render: () => ({ promise: new Promise(() => undefined), cancel: () => undefined }),
      };
      const document = { numPages: opening.pages, getPage: async () => page } as unknown as PDFDocumentProxy;
      return { document, destroy: () => undefined };
    },
    describePdf: async () => ({
      outline: opening.outline,
      pages: pdfPageList(opening.pages, { width: 600, height: 800 }, null),
    }),
  };
});

const { PdfReaderPage } = await import("./PdfReaderPage");

function contentOf(title: string): PublicationContent {
  return {
    publication: { ...previewLibrary[0]!, id: "p-pdf", type: "ebook", format: "PDF", title, sourcePath: "/b/x.pdf" },
    textContent: null,
    textChapters: [],
    comicPages: null,
    comicVolumes: [],
    progress: null,
  } as unknown as PublicationContent;
}

async function waitFor<T>(read: () => T | undefined | null | false, what: string): Promise<T> {
  for (let i = 0; i < 200; i++) {
    const value = read();
    if (value) return value;
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
  }
  throw new Error(`never: ${what}`);
}

async function openPage(flow: "scrolled" | "paginated" = "scrolled") {
  localStorage.setItem(STORAGE_KEYS.ebookPreferences, JSON.stringify({ schemaVersion: 2, flow, pageLayout: "single" }));
  const page = await mount(<PdfReaderPage content={contentOf("Book")} onBack={() => {}} onReady={() => {}} />);
  const main = () => page.container.querySelector<HTMLElement>(".pdf-reader-page")!;
  return { page, main };
}

beforeEach(() => {
  installFakeHost(() => null);
  opening.failure = undefined;
  opening.outline = [];
  opening.pages = 6;
});

afterEach(async () => {
  await unmountAll();
  removeFakeHost();
  localStorage.clear();
});

describe("the PDF page", () => {
  it.each([
    ["asks for a password", "PasswordException", "No password given", "无法打开：这本书受密码保护，无法在这里打开"],
    ["has a broken trailer", "InvalidPDFException", "Invalid Root reference.", "无法打开：文件已损坏，或者不是 PDF"],
    ["fails in pdf.js's worker", "UnknownErrorException", "Bad XRef entry", "无法打开：文件已损坏，或者不是 PDF"],
    ["cannot be read from the library", "Error", "READ_FAILED: gone", "无法打开：READ_FAILED: gone"],
  ])("tells in its own words that a file that %s cannot be opened", async (_what, name, message, shown) => {
    opening.failure = { name, message };
    const { page } = await openPage();
    const line = await waitFor(() => page.container.querySelector('[role="alert"]')?.textContent, "an error line");
    expect(line).toBe(shown);
  });

  it("lists outline entries whose titles repeat in the drawer and names the page's chapter by its target", async () => {
    opening.outline = [
      { depth: 0, label: "Unit 1", pageIndex: 0 },
      { depth: 1, label: "Exercises", pageIndex: 1 },
      { depth: 0, label: "Unit 2", pageIndex: 2 },
      { depth: 1, label: "Exercises", pageIndex: 3 },
      { depth: 1, label: "Answers", pageIndex: 3 },
    ];
    const { page, main } = await openPage();
    await waitFor(() => main(), "the page");
    const tocButton = page.container.querySelector<HTMLButtonElement>('.ebook-toolbar button[aria-label="目录"]');
    if (!page.container.querySelector(".reader-toc-drawer")) await click(tocButton);
    const rows = () => [...page.container.querySelectorAll<HTMLElement>(".reader-toc-drawer .toc-row")];
    await waitFor(() => rows().length > 0, "the outline in the drawer");
    expect(rows().map((row) => row.textContent?.trim())).toEqual([
      "Unit 1",
      "Exercises",
      "Unit 2",
      "Exercises",
      "Answers",
    ]);
    await click(rows()[3]);
    await waitFor(() => main().dataset.pageIndex === "3", "the second Exercises opens page 4");
    // Two entries lead to page 4: the bar names the first of them.
    const chapter = page.container.querySelector(".reader-location-bar .progress-chapter")?.textContent;
    expect(chapter).toBe("Exercises");
  });

  it.each(["scrolled", "paginated"] as const)(
    "turns one page with the arrow keys and space in %s flow",
    async (flow) => {
      const { main } = await openPage(flow);
      await waitFor(() => main()?.dataset.pageIndex === "0", "the first page");
      expect(main().querySelector(".pdf-reader-stage")?.getAttribute("data-flow")).toBe(flow);
      const at = () => main().dataset.pageIndex;
      await pressKey("ArrowRight");
      await waitFor(() => at() === "1", "ArrowRight goes to page 2");
      await pressKey(" ");
      await waitFor(() => at() === "2", "space goes to page 3");
      await pressKey("ArrowLeft");
      await waitFor(() => at() === "1", "ArrowLeft goes back to page 2");
      await pressKey("PageDown");
      await waitFor(() => at() === "2", "PageDown goes to page 3");
    },
  );
});
