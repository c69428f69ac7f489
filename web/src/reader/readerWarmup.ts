// What the reader page loads before any book is asked for, while it waits hidden for "reader-open": for the formats
// the reader is likely to open next, the code of each format whose open would pay too much for loading it then (the
// engine's page, renderer and parsers; the EPUB page with epub.js; the PDF page with pdf.js and its worker), the
// reading serif's files for a text format and, for an engine format, its faces decoded in the page's own document. The comic page loads when a comic is first opened in the page, alongside
// its content. Each step runs when the page is idle, one at a time; the plan is read again when the other window
// changes the shared storage (the library's formats noted after an import), the warm-up stops as soon as a book
// opens, and whatever it loaded stays for the life of the page.
import { likelyFormats } from "./likelyFormats";
import { preloadKindForFormat, preloadReaderPage } from "./readerPages";
import { needsSerifFont } from "./narvok/engineStyles";
import { loadEbookPreferences } from "../preferences/readerPreferences";
import { loadReadingSerif, readReadingSerifBytes, registerReadingSerif } from "./shared/readingFont";

export type WarmStepName =
  | "epub page"
  | "epub.js"
  | "engine page"
  | "engine parsers"
  | "pdf page"
  | "pdf worker"
  | "comic page"
  | "reading serif"
  | "serif faces";

const RUN_STEP: Record<WarmStepName, () => Promise<unknown>> = {
  "epub page": () => preloadReaderPage("EPUB"),
  "epub.js": () => import("epubjs"),
  // The page and the renderer, all a TXT book needs.
  "engine page": () => preloadReaderPage("TXT"),
  "engine parsers": () => import("./narvok/engineRuntime").then((runtime) => runtime.loadParserRuntime()),
  "pdf page": () => preloadReaderPage("PDF"),
  "pdf worker": () => import("../pdf/pdfRuntime").then((pdf) => pdf.preloadPdfWorker()),
  "comic page": () => preloadReaderPage("CBZ"),
  "reading serif": () => readReadingSerifBytes(),
  "serif faces": () => decodeSerifFaces(),
};

/**
 * The reading serif's two faces decoded in the page's document, where the engine page lays its text out, when the
 * reading preferences set text in it. WebKit decodes each 1.5 MB face on the page's thread (some 0.1 s a face on a
 * busy core); at the open that decoding stood in the engine page's first screen, which waits for the faces.
 */
function decodeSerifFaces(): Promise<unknown> {
  if (!needsSerifFont(loadEbookPreferences().fontFamily) || !document.fonts) return Promise.resolve();
  registerReadingSerif();
  return loadReadingSerif(document);
}

/**
 * Whether the waiting page loads a format's code ahead: only where the first open would be more than 100 ms slower
 * with its code loaded at the open. That is the engine's formats (TXT, MOBI, AZW3, FB2 and the rest), whose page,
 * renderer and parsers are some 0.5 MB of script; EPUB, whose page and epub.js took 0.2 to 0.3 s of a cold open on
 * two cores; and PDF, whose cold open was 0.17 to 0.35 s slower with pdf.js and its worker started at the open. The
 * comic page loads at its first open, within that bound, where held ahead it would take memory of a page that may
 * never show a comic.
 */
export function keptPreloaded(format: string): boolean {
  const steps = codeStepsForFormat(format);
  return steps.includes("engine page") || steps.includes("epub page") || steps.includes("pdf page");
}

function codeStepsForFormat(format: string): WarmStepName[] {
  const upper = format.toUpperCase();
  const kind = preloadKindForFormat(upper);
  if (kind === "epub") return ["epub page", "epub.js"];
  if (kind === "comic") return ["comic page"];
  if (kind === undefined) return [];
  if (upper === "PDF") return ["pdf page", "pdf worker"];
  if (upper === "TXT") return ["engine page"];
  return ["engine page", "engine parsers"];
}

const TEXT_STEPS: readonly WarmStepName[] = ["epub page", "engine page"];

/**
 * The steps the waiting page takes for the given formats, in their order, each once: the code of those kept
 * preloaded, then the reading serif when any of them is a text format (its 3 MB of bytes spare an EPUB's first
 * section a load of the files), and its faces decoded when one is an engine format.
 */
export function warmPlan(
  formats: readonly string[],
  preloaded: (format: string) => boolean = keptPreloaded,
): WarmStepName[] {
  const code = formats.filter(preloaded);
  const steps = [...new Set(code.flatMap(codeStepsForFormat))];
  if (formats.some((format) => codeStepsForFormat(format).some((step) => TEXT_STEPS.includes(step)))) {
    steps.push("reading serif");
  }
  if (formats.some((format) => codeStepsForFormat(format).includes("engine page"))) steps.push("serif faces");
  return steps;
}

export interface WarmStep {
  name: string;
  run: () => Promise<unknown>;
}

/** The warm-up of the formats the reader is likely to open next, as things stand now. */
export function likelyWarmSteps(): WarmStep[] {
  return warmPlan(likelyFormats()).map((name) => ({ name, run: RUN_STEP[name] }));
}

// Where the web view has no idle callbacks, a short timer stands in.
function whenIdle(work: () => void): () => void {
  if (typeof requestIdleCallback === "function") {
    const handle = requestIdleCallback(work, { timeout: 1000 });
    return () => cancelIdleCallback(handle);
  }
  const timer = setTimeout(work, 50);
  return () => clearTimeout(timer);
}

/**
 * Starts the warm-up; gives the function that stops it before its next step. `plan` is asked for the steps at the
 * start, after each step and at every change of the shared storage; a step runs once. A failing step is skipped.
 */
export function warmReaderPage(plan: () => readonly WarmStep[] = likelyWarmSteps): () => void {
  const started = new Set<string>();
  let stopped = false;
  let busy = false;
  let cancel: () => void = () => undefined;
  const runNext = () => {
    if (stopped || busy) return;
    const step = plan().find((candidate) => !started.has(candidate.name));
    if (!step) return;
    busy = true;
    cancel = whenIdle(() => {
      if (stopped) return;
      started.add(step.name);
      step
        .run()
        .catch(() => undefined)
        .then(() => {
          busy = false;
          runNext();
        });
    });
  };
  window.addEventListener("storage", runNext);
  runNext();
  return () => {
    stopped = true;
    cancel();
    window.removeEventListener("storage", runNext);
  };
}
