// Opening an EPUB with epub.js from the managed file that the asset protocol serves. Every markup document of the
// book (container, package, navigation, sections) is parsed only after the internal subset of its DOCTYPE is cut
// out, so no entity a book declares is ever expanded. epub.js itself is loaded on first use.
import { toAssetUrl } from "../../bridge/hostBridge";
import { stripInternalSubset } from "./xmlSubset";
import type { EpubBook } from "./epubTypes";

const MARKUP_TYPES = new Set(["xml", "opf", "ncx", "xhtml", "html", "htm", "svg"]);

interface ArchiveLike {
  handleResponse: (response: unknown, type?: string) => unknown;
}

interface BookInternals {
  archive?: ArchiveLike;
  unarchive: (input: ArrayBuffer, encoding?: string) => Promise<unknown>;
}

/** Makes a book's archive strip the internal subset of every markup text before epub.js parses it. */
export function guardMarkupParsing(book: EpubBook): void {
  const internals = book as unknown as BookInternals;
  const unarchive = internals.unarchive.bind(book);
  internals.unarchive = (input, encoding) => {
    const opened = unarchive(input, encoding);
    const archive = internals.archive;
    if (archive) {
      const handle = archive.handleResponse.bind(archive);
      archive.handleResponse = (response, type) =>
        handle(
          typeof response === "string" && (type === undefined || MARKUP_TYPES.has(type.toLowerCase()))
            ? stripInternalSubset(response)
            : response,
          type,
        );
    }
    return opened;
  };
}

async function readBookBytes(sourcePath: string, signal: AbortSignal): Promise<ArrayBuffer> {
  const url = toAssetUrl(sourcePath);
  if (!url) throw new Error("no book file");
  const response = await fetch(url, { signal });
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`.trim());
  return response.arrayBuffer();
}

/** The opened book, ready; its layout is "pre-paginated" for fixed-layout books. */
export async function openEpub(sourcePath: string, signal: AbortSignal): Promise<EpubBook> {
  const [bytes, module] = await Promise.all([readBookBytes(sourcePath, signal), import("epubjs")]);
  if (signal.aborted) throw new DOMException("Aborted", "AbortError");
  const ePub = (module as unknown as { default: (options: object) => EpubBook }).default;
  const book = ePub({ replacements: "blobUrl" });
  guardMarkupParsing(book);
  try {
    await book.open(bytes, "binary");
    await book.ready;
  } catch (error) {
    book.destroy();
    throw error;
  }
  return book;
}

export function isPrePaginated(book: EpubBook): boolean {
  return book.packaging?.metadata?.layout === "pre-paginated";
}
