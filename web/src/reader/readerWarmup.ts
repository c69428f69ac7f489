// What the reader page can do before any book is asked for, done while it waits hidden for "reader-open": the code
// of every reader page (the EPUB page and epub.js, the engine's renderer and parsers, the PDF page and pdf.js with
// its worker, the comic page) and the reading serif's files. Each step runs when the page is idle, one at a time;
// the warm-up stops as soon as a book opens, and whatever it loaded stays for the life of the page.
import { preloadReaderPage } from "./readerPages";
import { READING_SERIF_URLS } from "./shared/readingFont";

type WarmStep = () => Promise<unknown>;

export const WARM_STEPS: readonly WarmStep[] = [
  () => preloadReaderPage("EPUB"),
  () => import("epubjs"),
  () => preloadReaderPage("MOBI"),
  () => import("./narvok/engineRuntime").then((runtime) => runtime.loadParserRuntime()),
  () => preloadReaderPage("PDF"),
  () => import("../pdf/pdfRuntime").then((pdf) => pdf.preloadPdfWorker()),
  () => preloadReaderPage("CBZ"),
  () => Promise.all(READING_SERIF_URLS.map((url) => fetch(url).then((response) => response.arrayBuffer()))),
];

// Where the web view has no idle callbacks, a short timer stands in.
function whenIdle(work: () => void): () => void {
  if (typeof requestIdleCallback === "function") {
    const handle = requestIdleCallback(work, { timeout: 1000 });
    return () => cancelIdleCallback(handle);
  }
  const timer = setTimeout(work, 50);
  return () => clearTimeout(timer);
}

/** Starts the warm-up; gives the function that stops it before its next step. A failing step is skipped. */
export function warmReaderPage(steps: readonly WarmStep[] = WARM_STEPS): () => void {
  let stopped = false;
  let cancel: () => void = () => undefined;
  const run = (index: number) => {
    if (stopped || index >= steps.length) return;
    cancel = whenIdle(() => {
      if (stopped) return;
      steps[index]()
        .catch(() => undefined)
        .then(() => run(index + 1));
    });
  };
  run(0);
  return () => {
    stopped = true;
    cancel();
  };
}
