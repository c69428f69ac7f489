// Every book document as it loads, before epub.js serialises it: its resource paths in the form epub.js substitutes
// (paths.ts), the book document policy, and its frames given book URLs (frames.ts). A framed document is
// prepared as a section is (paths, sheets, resources, policy, its own frames) and shown from a blob: URL of its
// XHTML; those URLs live as long as the book. Each frame lays its document out anew, however often the same one is
// framed: a section's elements and text are bounded with those of every frame it holds, counted once per frame,
// and a section past the bounds that way is shown as the page's refusal.
import { MAX_SECTION_ELEMENTS, type MarkupBounds } from "../../shared/markupBounds";
import { MAX_SECTION_TEXT_CHARS, SectionLimitError } from "../../shared/sectionLimits";
import { countedSize, REFUSED_SECTION_CLASS } from "./archive";
import { ensureResourceUrls, substituteResources } from "./resources";
import { fenceBookDocument, giveFramesBookUrls, MAX_FRAME_DEPTH } from "../frame/frames";
import { rootedCss, rootSectionPaths } from "./paths";
import { parkBookSheets, unparkBookSheets } from "../frame/sheets";
import { boundInlinePictures, SectionPictures } from "../frame/inlinePictures";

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
  resources?: unknown;
  destroy: () => void;
}

/** A sheet's text as a book document includes it: its root paths rewritten, the resources it names made. */
export async function readBookSheet(book: unknown, path: string): Promise<string | undefined> {
  const internals = book as BookInternals;
  const read = await internals.archive?.getText(path);
  const text = read === undefined ? undefined : rootedCss(read, path);
  // The fonts and images the sheet names get their URLs before the sheet's text is substituted.
  if (text !== undefined) await ensureResourceUrls(internals.resources, text, path, "css");
  return text;
}

/** A framed document's URL, and what it and the frames it holds count to. */
interface Framed {
  url: string;
  size: MarkupBounds;
}

const NONE: MarkupBounds = { elements: 0, textChars: 0 };
const add = (a: MarkupBounds, b: MarkupBounds): MarkupBounds => ({
  elements: a.elements + b.elements,
  textChars: a.textChars + b.textChars,
});

/** What a document counted to as the archive read it; else (never read as a section) what its tree holds. */
function sizeOf(doc: Document): MarkupBounds {
  return (
    countedSize(doc) ?? {
      elements: doc.getElementsByTagName("*").length,
      textChars: doc.documentElement?.textContent?.length ?? 0,
    }
  );
}

const withinSectionBounds = (size: MarkupBounds) =>
  size.elements <= MAX_SECTION_ELEMENTS && size.textChars <= MAX_SECTION_TEXT_CHARS;

const XHTML_NS = "http://www.w3.org/1999/xhtml";

/** Shows a section document as the page's refusal `message` in place of its body. */
export function refuseDocument(doc: Document, message: string): void {
  new SectionLimitError(message);
  const body = Array.from(doc.documentElement.children).find((child) => child.localName === "body");
  const shown = doc.createElementNS(XHTML_NS, "body");
  const line = doc.createElementNS(XHTML_NS, "p");
  line.setAttribute("class", REFUSED_SECTION_CLASS);
  line.textContent = message;
  shown.appendChild(line);
  if (body) body.replaceWith(shown);
  else doc.documentElement.appendChild(shown);
}

/**
 * Installs the preparation of every section document on an opened book (see the file's opening note);
 * `sectionTooLarge` is the page's refusal of a section past its bounds.
 */
export function prepareBookDocuments(book: unknown, sectionTooLarge: string): void {
  const internals = book as BookInternals;
  const made = new Map<string, Promise<Framed | undefined>>();
  const urls: string[] = [];
  const substitute = (css: string, path: string) => substituteResources(internals.resources, css, path, "css");

  const framed = (path: string, depth: number): Promise<Framed | undefined> => {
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
  const makeFramed = async (path: string, depth: number): Promise<Framed | undefined> => {
    const doc = (await internals.archive?.request(path)) as Document | undefined;
    if (!doc || typeof doc.getElementsByTagNameNS !== "function" || !doc.documentElement) return undefined;
    const own = sizeOf(doc);
    const frames = await prepare(doc, path, depth);
    // Past the bounds with its frames, it is past them in every frame that shows it: none does.
    const size = add(own, frames);
    if (!withinSectionBounds(size)) return { url: "", size };
    // Its pictures are bounded as a section's are, its own total apart from the section that frames it.
    const pictures = new SectionPictures();
    await parkBookSheets(
      doc,
      path,
      (sheet) => readBookSheet(book, sheet),
      substitute,
      (css) => pictures.sheet(css),
    );
    await boundInlinePictures(doc, pictures);
    unparkBookSheets(doc);
    const text = new XMLSerializer().serializeToString(doc);
    await ensureResourceUrls(internals.resources, text, path, "markup");
    const markup = substituteResources(internals.resources, text, path, "markup");
    const url = URL.createObjectURL(new Blob([markup], { type: "application/xhtml+xml" }));
    urls.push(url);
    return { url, size };
  };
  /** Prepares a document; answers what the frames it holds count to, together. */
  const prepare = async (doc: Document, path: string, depth: number): Promise<MarkupBounds> => {
    rootSectionPaths(doc, path);
    fenceBookDocument(doc);
    let frames = NONE;
    await giveFramesBookUrls(doc, path, async (target) => {
      const shown = await framed(target, depth + 1);
      if (!shown) return undefined;
      frames = add(frames, shown.size);
      // Once the frames pass the bounds the section is refused: no later frame needs its document.
      return withinSectionBounds(frames) && shown.url ? shown.url : undefined;
    });
    return frames;
  };

  internals.spine.hooks.content.register(async (doc, section) => {
    const frames = await prepare(doc, section.url ?? section.href ?? "/", 0);
    if (frames !== NONE && !withinSectionBounds(add(sizeOf(doc), frames))) refuseDocument(doc, sectionTooLarge);
  });
  const destroy = internals.destroy.bind(book);
  internals.destroy = () => {
    for (const url of urls.splice(0)) URL.revokeObjectURL(url);
    destroy();
  };
}
