// Installs the engine's reader page for the reader window; its code and the engine load on first use. PDF files go
// to the pdf.js page instead, and a PDF never loads the engine: each page's module is loaded only for its formats.
import { createElement, lazy, Suspense } from "react";
import { registerReaderPage, type ReaderPageProps } from "../readerPages";

const loadEnginePage = () => import("./NarvokReaderPage");
const loadPdfPage = () => import("../pdf/PdfReaderPage");
const EnginePage = lazy(() => loadEnginePage().then((m) => ({ default: m.NarvokReaderPage })));
const PdfPage = lazy(() => loadPdfPage().then((m) => ({ default: m.PdfReaderPage })));

const isPdf = (format: string) => format.toUpperCase() === "PDF";

function NarvokOrPdfPage(props: ReaderPageProps) {
  return createElement(
    Suspense,
    { fallback: null },
    createElement(isPdf(props.content.publication.format) ? PdfPage : EnginePage, props),
  );
}

registerReaderPage("narvok", async () => ({
  page: NarvokOrPdfPage,
  preload: async (format) => {
    if (isPdf(format)) {
      // pdf.js's worker starts with the page's code, while the book's content is still on its way: its script is
      // large, and the document waits for it either way.
      await Promise.all([
        loadPdfPage(),
        import("../../pdf/pdfRuntime").then((pdf) => void pdf.preloadPdfWorker().catch(() => undefined)),
      ]);
      return;
    }
    const [, runtime] = await Promise.all([loadEnginePage(), import("./engineRuntime")]);
    await runtime.preloadNarvokReaderRuntime(format);
  },
}));
