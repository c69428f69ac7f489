// Opening an EPUB with epub.js from the managed file that the asset protocol serves. The archive's reads are the
// bounded ones of epubArchive.ts (counted inflation, DOCTYPE subsets cut out, unreadable sections refused with the
// page's own text). The book's own style sheets are written into the sections as
// <style> elements: epub.js would link them as blob: URLs, which the page's style policy refuses. epub.js itself is
// loaded on first use.
import { toAssetUrl } from "../../bridge/hostBridge";
import { readManagedPublicationFileConsistently } from "../../services/readerApi/managedFiles";
import { guardBookArchive, type EpubArchiveTexts } from "./epubArchive";
import { deferResourceUrls, ensureResourceUrls } from "./epubResources";
import type { EpubBook } from "./epubTypes";

interface SpineHooks {
  spine: { hooks: { content: { register: (hook: (doc: Document, section: { url?: string; href?: string }) => unknown) => void } } };
  archive?: { getText: (path: string) => Promise<string> | undefined };
  resources?: { substitute: (content: string, url?: string) => string };
}

/** The archive path ("/OEBPS/style.css") of a style sheet linked from a section, or undefined for outside links. */
export function linkedSheetPath(sectionUrl: string, href: string): string | undefined {
  const link = href.trim();
  if (link === "" || link.startsWith("//") || /^[a-z][a-z0-9+.-]*:/i.test(link)) return undefined;
  const base = new URL(sectionUrl.startsWith("/") ? sectionUrl : `/${sectionUrl}`, "http://book.invalid/");
  const resolved = new URL(link, base);
  return resolved.host === "book.invalid" ? resolved.pathname : undefined;
}

/**
 * Replaces each linked style sheet of a section document by a <style> element holding the sheet's text, with the
 * sheet's own resource URLs (fonts, images) swapped for the ones epub.js serves. A sheet missing from the archive is
 * dropped, as a browser would skip it.
 */
export async function inlineLinkedSheets(
  doc: Document,
  sectionUrl: string,
  readText: (path: string) => Promise<string | undefined>,
  substitute: (css: string, path: string) => string,
): Promise<void> {
  const links = Array.from(doc.querySelectorAll("link")).filter((link) =>
    (link.getAttribute("rel") ?? "").toLowerCase().split(/\s+/).includes("stylesheet"),
  );
  for (const link of links) {
    const path = linkedSheetPath(sectionUrl, link.getAttribute("href") ?? "");
    if (!path) continue;
    const text = await readText(path).catch(() => undefined);
    if (text === undefined) {
      link.remove();
      continue;
    }
    const style = doc.createElementNS(link.namespaceURI ?? "http://www.w3.org/1999/xhtml", "style");
    const media = link.getAttribute("media");
    if (media) style.setAttribute("media", media);
    style.textContent = substitute(text, path);
    link.replaceWith(style);
  }
}

function inlineBookStylesheets(book: EpubBook): void {
  const internals = book as unknown as SpineHooks;
  internals.spine.hooks.content.register((doc, section) =>
    inlineLinkedSheets(
      doc,
      section.url ?? section.href ?? "/",
      async (path) => {
        const text = await internals.archive?.getText(path);
        // The fonts and images the sheet names get their URLs before the sheet's text is substituted.
        if (text !== undefined) await ensureResourceUrls(internals.resources, text, path);
        return text ?? undefined;
      },
      (css, path) => internals.resources?.substitute(css, path) ?? css,
    ),
  );
}

async function readBookBytes(sourcePath: string, signal: AbortSignal, publicationId?: string): Promise<ArrayBuffer> {
  // Through the host's chunk reads where the publication is known: a large chunk reaches the page in one piece,
  // where the asset scheme's response comes in messages of 8 KiB.
  if (publicationId) {
    const bytes = await readManagedPublicationFileConsistently(publicationId, signal);
    return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength
      ? (bytes.buffer as ArrayBuffer)
      : (bytes.slice().buffer as ArrayBuffer);
  }
  const url = toAssetUrl(sourcePath);
  if (!url) throw new Error("no book file");
  const response = await fetch(url, { signal });
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`.trim());
  return response.arrayBuffer();
}

let cfiComparer: (a: string, b: string) => number = () => 0;

/** epub.js's CFI order (negative when `a` comes first); all CFIs compare equal until epub.js has loaded. */
export function compareCfi(a: string, b: string): number {
  return cfiComparer(a, b);
}

/** The opened book, ready; its layout is "pre-paginated" for fixed-layout books. */
export async function openEpub(
  sourcePath: string,
  signal: AbortSignal,
  texts: EpubArchiveTexts,
  publicationId?: string,
): Promise<EpubBook> {
  const [bytes, module] = await Promise.all([readBookBytes(sourcePath, signal, publicationId), import("epubjs")]);
  if (signal.aborted) throw new DOMException("Aborted", "AbortError");
  const ePub = (module as unknown as { default: (options: object) => EpubBook }).default;
  const EpubCFI = (module as unknown as { EpubCFI?: new () => { compare: (a: string, b: string) => number } }).EpubCFI;
  if (EpubCFI) {
    const cfi = new EpubCFI();
    cfiComparer = (a, b) => cfi.compare(a, b);
  }
  const book = ePub({ replacements: "blobUrl" });
  guardBookArchive(book, texts);
  deferResourceUrls(book);
  try {
    await book.open(bytes, "binary");
    await book.ready;
    inlineBookStylesheets(book);
  } catch (error) {
    book.destroy();
    throw error;
  }
  return book;
}

export function isPrePaginated(book: EpubBook): boolean {
  return book.packaging?.metadata?.layout === "pre-paginated";
}
