// The reader's layer over pdf.js: opening a managed PDF, describing it (page labels and sizes, the outline),
// rendering a page into a canvas, and the text of its pages for search and the match highlight.
//
// pdf.js runs in its own module worker, served from the packed interface like its character maps, colour profiles,
// standard fonts and WebAssembly decoders (nothing is fetched from outside the app). No script of a document ever
// runs: this build of pdf.js has no eval path, and the reader creates no annotation layer or scripting sandbox, the
// only places where document scripts could be started.
//
// Describing is lazy: page 1 is measured at once and stands in for the size of every other page until that page
// is fetched for rendering, so a document of thousands of pages opens without walking them all. A page count above
// the limit is refused before pdf.js is asked for anything per page (its page labels make one string per page).
import * as pdfjs from "pdfjs-dist";
import type { PDFDocumentLoadingTask, PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import { readManagedPublicationFileConsistently } from "../services/readerApi/managedFiles";
import { locateInPage, renderCssSize, renderPixelRatio, type PdfLocatedMatch } from "./pdfGeometry";
import { PDF_PAGE_LIMIT, pdfPageList, type PdfPageList } from "./pdfPages";
import { joinPageText, normalizeQuery, PDF_SEARCH_LIMIT, searchPageText } from "./pdfText";
import type { PdfPageText, PdfSearchHit } from "./pdfText";

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

// pdf.js's worker, started ahead of the first document as a PDF's open begins (its script is large) and
// shared by the documents opened after; one that ended is started again with the next document.
let sharedWorker: pdfjs.PDFWorker | undefined;

/** Starts pdf.js's worker before any document needs it. */
export function preloadPdfWorker(): Promise<void> {
  if (!sharedWorker || sharedWorker.destroyed) sharedWorker = new pdfjs.PDFWorker();
  return sharedWorker.promise;
}

export interface PdfOpenDocument {
  document: PDFDocumentProxy;
  /** Ends the document and its loading task; safe to call more than once. */
  destroy: () => void;
}

/** A document whose page tree counts more pages than the reader shows. */
export class PdfTooManyPagesError extends Error {
  constructor(readonly pageCount: number) {
    super(`PDF page count ${pageCount} exceeds ${PDF_PAGE_LIMIT}`);
    this.name = "PdfTooManyPagesError";
  }
}

/**
 * What a pdf.js failure says of the file, told apart by pdf.js's error class names (its errors cross from the
 * worker as plain objects rebuilt by name): "password" for a document that asks for a password, "damaged" for one
 * pdf.js cannot read as a PDF; undefined for every other failure (an abort, a read of the managed file), whose own
 * message stands.
 */
export function pdfFailureKind(error: unknown): "password" | "damaged" | undefined {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === "PasswordException") return "password";
  if (name === "InvalidPDFException" || name === "UnknownErrorException" || name === "FormatError") return "damaged";
  return undefined;
}

export interface PdfOutlineEntry {
  depth: number;
  label: string;
  pageIndex: number;
}

export function abortError(): DOMException {
  return new DOMException("Aborted", "AbortError");
}

export function isAbortError(error: unknown): boolean {
  return error instanceof DOMException ? error.name === "AbortError" : (error as Error)?.name === "AbortError";
}

function checkAbort(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortError();
}

/** The folders pdf.js loads its data from, next to the page. */
function resourceUrl(folder: string): string {
  const base = typeof document !== "undefined" ? document.baseURI : "app://localhost/";
  return new URL(`./pdfjs/${folder}/`, base).href;
}

/** Opens PDF bytes; an abort while loading destroys the task. */
export async function openPdfBytes(data: Uint8Array, signal?: AbortSignal): Promise<PdfOpenDocument> {
  checkAbort(signal);
  const task: PDFDocumentLoadingTask = pdfjs.getDocument({
    data,
    cMapUrl: resourceUrl("cmaps"),
    cMapPacked: true,
    iccUrl: resourceUrl("iccs"),
    standardFontDataUrl: resourceUrl("standard_fonts"),
    wasmUrl: resourceUrl("wasm"),
    useSystemFonts: true,
    useWasm: true,
    useWorkerFetch: true,
    enableHWA: true,
    ...(sharedWorker && !sharedWorker.destroyed ? { worker: sharedWorker } : {}),
  });
  let destroyed = false;
  const destroy = () => {
    if (destroyed) return;
    destroyed = true;
    task.destroy().catch(() => undefined);
  };
  const onAbort = () => destroy();
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    const document = await task.promise;
    checkAbort(signal);
    return { document, destroy };
  } catch (failure) {
    destroy();
    throw signal?.aborted ? abortError() : failure;
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
}

/**
 * Opens a publication's managed PDF file, read from the host in chunks between two fingerprints of the file: a file
 * replaced during the read would otherwise give pdf.js a document spliced from two files.
 */
export async function openPdf(publicationId: string, signal?: AbortSignal): Promise<PdfOpenDocument> {
  const bytes = await readManagedPublicationFileConsistently(publicationId, signal);
  checkAbort(signal);
  return openPdfBytes(bytes, signal);
}

function pageSize(page: PDFPageProxy): { width: number; height: number } {
  const viewport = page.getViewport({ scale: 1 });
  return { width: viewport.width, height: viewport.height };
}

/** The size of one page at scale 1; the page's render resources are released again. */
export async function measurePage(
  document: PDFDocumentProxy,
  index: number,
): Promise<{ width: number; height: number }> {
  const page = await document.getPage(index + 1);
  try {
    return pageSize(page);
  } finally {
    page.cleanup();
  }
}

const cleanTitle = (title: unknown) =>
  String(title ?? "")
    .replace(/\0/g, "")
    .replace(/\s+/g, " ")
    .trim();

type OutlineNode = { title: string; dest: string | unknown[] | null; items?: OutlineNode[] };

async function destinationPage(document: PDFDocumentProxy, dest: OutlineNode["dest"]): Promise<number | null> {
  try {
    const explicit = typeof dest === "string" ? await document.getDestination(dest) : dest;
    if (!Array.isArray(explicit) || explicit.length === 0) return null;
    const target = explicit[0] as unknown;
    if (typeof target === "number") {
      return Math.min(document.numPages - 1, Math.max(0, Math.floor(target)));
    }
    if (target && typeof target === "object") return await document.getPageIndex(target as never);
    return null;
  } catch {
    return null;
  }
}

async function flattenOutline(
  document: PDFDocumentProxy,
  items: readonly OutlineNode[],
  depth: number,
  signal?: AbortSignal,
): Promise<PdfOutlineEntry[]> {
  const out: PdfOutlineEntry[] = [];
  for (const item of items) {
    checkAbort(signal);
    const children = await flattenOutline(document, item.items ?? [], depth + 1, signal);
    const page = (await destinationPage(document, item.dest)) ?? children[0]?.pageIndex ?? null;
    const label = cleanTitle(item.title);
    // An item that cannot be shown still leads to its children.
    if (label && page !== null) out.push({ depth, label, pageIndex: page });
    out.push(...children);
  }
  return out;
}

/** The document's outline, flattened; an outline that cannot be read is none. */
export async function readPdfOutline(document: PDFDocumentProxy, signal?: AbortSignal): Promise<PdfOutlineEntry[]> {
  try {
    const tree = ((await document.getOutline()) ?? []) as OutlineNode[];
    return await flattenOutline(document, tree, 0, signal);
  } catch (failure) {
    if (isAbortError(failure)) throw failure;
    return [];
  }
}

/**
 * The document's pages and, unless `withOutline` is false (the page reads it once page 1 is drawn: each entry's
 * destination is a round trip to pdf.js's worker), its outline. Only page 1 is measured here; the other pages carry
 * page 1's size until the views measure them (`measurePage`) as they come near.
 */
export async function describePdf(
  document: PDFDocumentProxy,
  signal?: AbortSignal,
  withOutline = true,
): Promise<{ outline: PdfOutlineEntry[]; pages: PdfPageList }> {
  checkAbort(signal);
  const count = document.numPages;
  if (!Number.isSafeInteger(count) || count > PDF_PAGE_LIMIT) throw new PdfTooManyPagesError(count);
  if (count <= 0) return { outline: [], pages: pdfPageList(0, { width: 1, height: 1 }, null) };
  const labels = await document.getPageLabels().catch(() => null);
  checkAbort(signal);
  const first = await measurePage(document, 0);
  checkAbort(signal);
  const outline = withOutline ? await readPdfOutline(document, signal) : [];
  checkAbort(signal);
  return { outline, pages: pdfPageList(count, first, labels) };
}

export function isRenderCancel(error: unknown): boolean {
  return (error as Error)?.name === "RenderingCancelledException";
}

/** Draws a page at a CSS width on an opaque white canvas; an abort cancels the drawing without an error. */
export async function renderPdfPage(
  document: PDFDocumentProxy,
  pageIndex: number,
  canvas: HTMLCanvasElement,
  cssWidth: number,
  signal?: AbortSignal,
  maxPixelRatio = 2,
): Promise<{ width: number; height: number }> {
  checkAbort(signal);
  const page = await document.getPage(pageIndex + 1);
  try {
    checkAbort(signal);
    const size = pageSize(page);
    const css = renderCssSize(size, cssWidth);
    const ratio = renderPixelRatio(css.width, css.height, globalThis.devicePixelRatio ?? 1, maxPixelRatio);
    const viewport = page.getViewport({ scale: css.scale * ratio });
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    canvas.style.width = `${css.width}px`;
    canvas.style.height = `${css.height}px`;
    const context = canvas.getContext("2d", { alpha: false });
    if (!context) throw new Error("Canvas 2D context is unavailable");
    const task = page.render({ canvas, canvasContext: context, viewport, background: "#ffffff" });
    const onAbort = () => task.cancel();
    signal?.addEventListener("abort", onAbort, { once: true });
    try {
      await task.promise;
    } catch (failure) {
      if (!isRenderCancel(failure)) throw failure;
    } finally {
      signal?.removeEventListener("abort", onAbort);
    }
    return { width: css.width, height: css.height };
  } finally {
    page.cleanup();
  }
}

/**
 * A page's text items, read from pdf.js's text stream chunk by chunk. pdf.js's own `getTextContent` walks that
 * stream with `for await`, and the web view's ReadableStream is not async-iterable, so it fails there.
 */
async function readTextItems(page: PDFPageProxy): Promise<unknown[]> {
  const reader = page.streamTextContent({ includeMarkedContent: false }).getReader();
  const items: unknown[] = [];
  try {
    for (;;) {
      const { done, value } = (await reader.read()) as { done: boolean; value?: { items?: unknown[] } };
      if (done) break;
      if (value?.items) for (const item of value.items) items.push(item);
    }
  } finally {
    reader.releaseLock();
  }
  return items;
}

const pageTexts = new WeakMap<PDFDocumentProxy, Map<number, Promise<PdfPageText>>>();

/** A page's joined text, extracted once per document and page; a failure is forgotten so that it is retried. */
export function pdfPageText(document: PDFDocumentProxy, pageIndex: number): Promise<PdfPageText> {
  let perPage = pageTexts.get(document);
  if (!perPage) pageTexts.set(document, (perPage = new Map()));
  const known = perPage.get(pageIndex);
  if (known) return known;
  const loading = (async () => {
    const page = await document.getPage(pageIndex + 1);
    try {
      const items = await readTextItems(page);
      const viewport = page.getViewport({ scale: 1 });
      return {
        ...joinPageText(items),
        width: viewport.width,
        height: viewport.height,
        viewportTransform: [...viewport.transform],
      };
    } finally {
      page.cleanup();
    }
  })();
  perPage.set(pageIndex, loading);
  loading.catch(() => perPage!.delete(pageIndex));
  return loading;
}

/** The matches of a query through the pages in order, up to `limit`. */
export async function searchPdf(
  document: PDFDocumentProxy,
  query: string,
  signal?: AbortSignal,
  limit = PDF_SEARCH_LIMIT,
): Promise<PdfSearchHit[]> {
  const needle = normalizeQuery(query);
  const hits: PdfSearchHit[] = [];
  if (!needle) return hits;
  for (let index = 0; index < document.numPages && hits.length < limit; index++) {
    checkAbort(signal);
    const { text } = await pdfPageText(document, index);
    checkAbort(signal);
    searchPageText(text, index, needle, hits, limit);
  }
  return hits;
}

/** Where a search hit lies on its page, as boxes in fractions of the page. */
export async function locatePdfMatch(
  document: PDFDocumentProxy,
  hit: { pageIndex: number; start: number; end: number },
): Promise<PdfLocatedMatch> {
  const page = await pdfPageText(document, hit.pageIndex);
  return locateInPage(hit.pageIndex, page.spans, page.viewportTransform, page, hit.start, hit.end);
}
