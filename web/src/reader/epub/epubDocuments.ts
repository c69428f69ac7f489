// Every book document as it loads, before epub.js serialises it: its resource paths in the form epub.js substitutes
// (epubPaths.ts), the book document policy, and its frames given book URLs (epubFrames.ts). A framed document is
// prepared as a section is (paths, sheets, resources, policy, its own frames) and shown from a blob: URL of its
// XHTML; those URLs live as long as the book.
import { ensureResourceUrls } from "./epubResources";
import { fenceBookDocument, giveFramesBookUrls, MAX_FRAME_DEPTH } from "./epubFrames";
import { rootedCss, rootSectionPaths } from "./epubPaths";
import { parkBookSheets, unparkBookSheets } from "./epubSheets";

interface BookInternals {
  spine: {
    hooks: {
      content: { register: (hook: (doc: Document, section: { url?: string; href?: string }) => unknown) => void };
    };
  };
  archive?: {
    getText: (path: string) => Promise<string> | undefined;
    request: (url: string, type?: string) => Promise<unknown>;
  };
  resources?: { substitute: (content: string, url?: string) => string };
  destroy: () => void;
}

/** A sheet's text as a book document includes it: its root paths rewritten, the resources it names made. */
export async function readBookSheet(book: unknown, path: string): Promise<string | undefined> {
  const internals = book as BookInternals;
  const read = await internals.archive?.getText(path);
  const text = read === undefined ? undefined : rootedCss(read, path);
  // The fonts and images the sheet names get their URLs before the sheet's text is substituted.
  if (text !== undefined) await ensureResourceUrls(internals.resources, text, path);
  return text;
}

/** Installs the preparation of every section document on an opened book (see the file's opening note). */
export function prepareBookDocuments(book: unknown): void {
  const internals = book as BookInternals;
  const made = new Map<string, Promise<string | undefined>>();
  const urls: string[] = [];
  const substitute = (text: string, path: string) => internals.resources?.substitute(text, path) ?? text;

  const framed = (path: string, depth: number): Promise<string | undefined> => {
    if (depth > MAX_FRAME_DEPTH) return Promise.resolve(undefined);
    // By depth as well: a document framing itself must not wait on its own making.
    const key = `${depth}:${path}`;
    let url = made.get(key);
    if (!url) {
      url = makeFramed(path, depth);
      made.set(key, url);
    }
    return url;
  };
  const makeFramed = async (path: string, depth: number): Promise<string | undefined> => {
    const doc = (await internals.archive?.request(path)) as Document | undefined;
    if (!doc || typeof doc.getElementsByTagNameNS !== "function" || !doc.documentElement) return undefined;
    await prepare(doc, path, depth);
    await parkBookSheets(doc, path, (sheet) => readBookSheet(book, sheet), substitute);
    unparkBookSheets(doc);
    const text = new XMLSerializer().serializeToString(doc);
    await ensureResourceUrls(internals.resources, text, path);
    const url = URL.createObjectURL(new Blob([substitute(text, path)], { type: "application/xhtml+xml" }));
    urls.push(url);
    return url;
  };
  const prepare = (doc: Document, path: string, depth: number) => {
    rootSectionPaths(doc, path);
    fenceBookDocument(doc);
    return giveFramesBookUrls(doc, path, (target) => framed(target, depth + 1));
  };

  internals.spine.hooks.content.register((doc, section) => prepare(doc, section.url ?? section.href ?? "/", 0));
  const destroy = internals.destroy.bind(book);
  internals.destroy = () => {
    for (const url of urls.splice(0)) URL.revokeObjectURL(url);
    destroy();
  };
}
