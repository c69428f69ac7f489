// Opening an EPUB with epub.js from the managed file that the asset protocol serves. The archive's reads are the
// bounded ones of archive.ts (counted inflation, DOCTYPE subsets cut out, unreadable sections refused with the
// page's own text, SVG and image spine items shown). The book's own style sheets reach the section frames as
// <style> elements written there (sheets.ts): epub.js would link them as blob: URLs, which the page's style
// policy refuses. epub.js itself is loaded on first use.
import { toAssetUrl } from "../../../bridge/hostBridge";
import { readManagedPublicationFileConsistently } from "../../../services/readerApi/managedFiles";
import {
  countedSize,
  guardBookArchive,
  type ArchiveGuard,
  type EpubArchiveTexts,
  type SpineSection,
} from "../package/archive";
import { deobfuscation, encryptedMembers } from "../package/obfuscation";
import { linkedSheetPath, parkBookSheets } from "../frame/sheets";
import { addInlineStandardProperties } from "../frame/sheetProperties";
import { prepareBookDocuments, readBookSheet, refuseDocument } from "../package/documents";
import { frameBuildWithinBounds } from "../frame/build";
import { boundInlinePictures, SectionPictures, sectionPictures } from "../frame/inlinePictures";
import { SharedPictureTotal } from "narvok/pictures";
import { settleSectionsForFrames } from "../frame/markup";
import { sectionCounterparts, sectionPlace } from "../locations/frameNesting";
import { epubIframeView } from "./sectionView";
import { epubViewManager, type ViewManagerClass, viewManagerClass } from "./viewManager";
import { deferResourceUrls, substituteResources } from "../package/resources";
import type { EpubBook } from "../types";
import { engineFailure, PageTextError } from "../failures";
import type { LocationSource, TextRange } from "../locations/locations";
import { languageDirection } from "../frame/textFlow";
import { takeEpubBytesAhead } from "../package/openAhead";
import { firstSectionUrl, type EpubPackageSummary } from "../package/packageSummary";

interface SpineHooks {
  spine: {
    hooks: {
      content: {
        register: (hook: (doc: Document, section: { url?: string; href?: string; index?: number }) => unknown) => void;
      };
    };
    spineItems?: SpineSection[];
  };
  archive?: { getText: (path: string) => Promise<string> | undefined };
  resources?: unknown;
  resolve: (path: string, absolute?: boolean) => string;
}


// Each opened book's pictures' total, shared by the sections its views hold at once.
const pictureTotals = new WeakMap<EpubBook, SharedPictureTotal>();

function pictureTotalOf(book: EpubBook): SharedPictureTotal {
  let total = pictureTotals.get(book);
  if (!total) pictureTotals.set(book, (total = new SharedPictureTotal()));
  return total;
}

interface HookedSection {
  index?: number;
  /** The section's document and its root, while epub.js keeps them loaded. */
  document?: Document;
  contents?: unknown;
  unload?: () => void;
}

/**
 * A view is about to load a section: the section's pictures take from the total its book's shown sections share
 * until the view is taken down and calls the function answered. A section whose document epub.js kept from before
 * (it keeps it after its view goes) takes what its pictures hold from the new share; where that does not fit, or
 * the document shows a picture as ours for want of room, the section is loaded again, so that its pictures are
 * judged anew against what is left.
 */
export function holdSectionPictures(book: EpubBook, section: HookedSection): (() => void) | undefined {
  if (section.index === undefined) return undefined;
  const total = pictureTotalOf(book);
  const release = total.open(section.index);
  if (section.contents !== undefined) {
    const kept = section.document ? sectionPictures.get(section.document) : undefined;
    if (!kept?.moveTo(total.budget(section.index)!)) section.unload?.();
  }
  return release;
}

function picturesOf(doc: Document, book: EpubBook, section: HookedSection): SectionPictures {
  let pictures = sectionPictures.get(doc);
  if (!pictures) {
    const guard = archiveGuards.get(book);
    // A load for no view (the page count's, a search's) shows nothing: it is bounded on its own.
    const shared = section.index === undefined ? undefined : pictureTotals.get(book)?.budget(section.index);
    pictures = new SectionPictures((url) => guard?.madeUrlPixels(url), shared);
    sectionPictures.set(doc, pictures);
  }
  return pictures;
}

function parkSheetsOfSections(book: EpubBook): void {
  const internals = book as unknown as SpineHooks;
  internals.spine.hooks.content.register((doc, section) => {
    addInlineStandardProperties(doc);
    const pictures = picturesOf(doc, book, section);
    return parkBookSheets(
      doc,
      section.url ?? section.href ?? "/",
      (path) => readBookSheet(book, path),
      (css, path) => substituteResources(internals.resources, css, path, "css"),
      (css) => pictures.sheet(css),
    );
  });
}

/** Bounds each section as its frame will hold it: its pictures, and its elements as HTML's parser builds them. */
function boundFrameDocuments(book: EpubBook, sectionTooLarge: string): void {
  // A section is loaded again at each layout change; its member never changes while the book is open, so the
  // frame parser's count (the costly one) is kept per section.
  const within = new Map<string, boolean>();
  (book as unknown as SpineHooks).spine.hooks.content.register((doc, section) => {
    const key = section.url ?? section.href ?? "";
    let fits = within.get(key);
    if (fits === undefined) {
      fits = frameBuildWithinBounds(doc, countedSize(doc));
      if (key) within.set(key, fits);
    }
    if (!fits) {
      refuseDocument(doc, sectionTooLarge);
      return undefined;
    }
    const guard = archiveGuards.get(book);
    const base = section.url ?? section.href ?? "/";
    return boundInlinePictures(doc, picturesOf(doc, book, section), async (address) => {
      const path = linkedSheetPath(base, address);
      return path === undefined ? undefined : guard?.picturePixels(path);
    });
  });
}

/** The book's bytes as one buffer, with the host's package summary when the bytes are of the file it describes. */
interface BookBytes {
  buffer: ArrayBuffer;
  summary?: EpubPackageSummary;
}

const wholeBuffer = (bytes: Uint8Array): ArrayBuffer =>
  bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength
    ? (bytes.buffer as ArrayBuffer)
    : (bytes.slice().buffer as ArrayBuffer);

async function readBookBytes(sourcePath: string, signal: AbortSignal, publicationId?: string): Promise<BookBytes> {
  // Through the host's chunk reads where the publication is known: a large chunk reaches the page in one piece,
  // where the asset scheme's response comes in messages of 8 KiB. The reader window usually started the read
  // while this page's code loaded.
  if (publicationId) {
    const ahead = takeEpubBytesAhead(publicationId, signal);
    if (ahead) {
      const { bytes, summary } = await ahead;
      return { buffer: wholeBuffer(bytes), summary };
    }
    return { buffer: wholeBuffer(await readManagedPublicationFileConsistently(publicationId, signal)) };
  }
  const url = toAssetUrl(sourcePath);
  if (!url) throw new Error("no book file");
  const response = await fetch(url, { signal });
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`.trim());
  return { buffer: await response.arrayBuffer() };
}

// Each opened book's guarded archive, for the page count's reads off the main thread.
const archiveGuards = new WeakMap<EpubBook, ArchiveGuard>();

let cfiComparer: (a: string, b: string) => number = () => 0;
type CfiClass = new (
  from?: unknown,
  base?: string,
) => { compare: (a: string, b: string) => number; toString(): string };
let cfiClass: CfiClass | undefined;
let iframeView: ReturnType<typeof epubIframeView>;
let viewManagers: { default?: ViewManagerClass; continuous?: ViewManagerClass } | undefined;

/** epub.js's iframe view class, once epub.js has loaded (the page's section view builds on it). */
export function loadedIframeView(): ReturnType<typeof epubIframeView> {
  return iframeView;
}

/** The page's view manager over epub.js's of that name, once epub.js has loaded (see epubViewManager). */
export function loadedViewManager(name: "default" | "continuous"): ViewManagerClass | undefined {
  return viewManagers?.[name];
}

function resizingManagers(module: unknown): NonNullable<typeof viewManagers> {
  const made = (name: "default" | "continuous") => {
    const base = epubViewManager(module, name);
    return base ? viewManagerClass(base) : undefined;
  };
  return { default: made("default"), continuous: made("continuous") };
}

/** epub.js's CFI order (negative when `a` comes first); all CFIs compare equal until epub.js has loaded. */
export function compareCfi(a: string, b: string): number {
  return cfiComparer(a, b);
}

/**
 * The book's CFI (under the section's CFI `base`) of a position a frame wrote, for a frame that nests its section
 * less deep than the book (see frameNesting.ts); the frame's own CFI everywhere else.
 */
export function bookCfiOf(cfi: string, frameDoc: Document, base: string): string {
  const Cfi = cfiClass as unknown as (new (from?: unknown, base?: string) => CfiReader) | undefined;
  const paired = sectionCounterparts(frameDoc);
  if (!Cfi || !paired) return cfi;
  try {
    // epub.js's relocations count the anchors among the nodes: the CFI is read as it was written.
    const range = new Cfi(cfi).toRange(frameDoc);
    const place = range && sectionPlace(paired, range.startContainer, range.startOffset);
    if (!place?.node.ownerDocument) return cfi;
    const at = place.node.ownerDocument.createRange();
    at.setStart(place.node, place.offset);
    at.collapse(true);
    return new Cfi(at, base).toString();
  } catch {
    // A position the frame cannot read back is kept as it wrote it.
    return cfi;
  }
}

interface CfiReader {
  toRange(doc: Document): Range | null;
  toString(): string;
}

/** The page's texts for what the opening refuses, in the user's language. */
export interface EpubOpenTexts extends EpubArchiveTexts {
  /** A book whose content is encrypted (DRM), which this reader does not open. */
  bookProtected: string;
}

/** Undoes the font obfuscation encryption.xml lists; a book truly encrypted is refused with the page's text. */
export async function readEncryption(book: EpubBook, guard: ArchiveGuard, texts: EpubOpenTexts): Promise<void> {
  const internals = book as unknown as SpineHooks;
  const xml = await internals.archive?.getText("/META-INF/encryption.xml");
  if (xml === undefined) return;
  const found = await deobfuscation(encryptedMembers(xml), book.packaging?.metadata?.identifier ?? "");
  if (found.protected) throw new PageTextError(texts.bookProtected);
  guard.decodeMembers(found.decoders);
}

/** Times one step of the opening under a stage name (the opening trace's); by default it only runs the step. */
export type OpenStageTimer = <T>(stage: string, step: () => Promise<T>) => Promise<T>;
const untimed: OpenStageTimer = (_stage, step) => step();

export interface EpubOpenOptions {
  time?: OpenStageTimer;
  /** What the first display will show (a CFI or an href; none for the book's start). */
  firstTarget?: string;
}

/**
 * The opened book, ready; its layout is "pre-paginated" for fixed-layout books. With the host's package summary
 * for these bytes, the first section's document is read and counted while epub.js reads the package.
 */
export async function openEpub(
  sourcePath: string,
  signal: AbortSignal,
  texts: EpubOpenTexts,
  publicationId?: string,
  { time = untimed, firstTarget }: EpubOpenOptions = {},
): Promise<EpubBook> {
  const [{ buffer: bytes, summary }, module] = await Promise.all([
    time("epub-bytes", () => readBookBytes(sourcePath, signal, publicationId)),
    time("epub-module", () => import("epubjs")),
  ]);
  if (signal.aborted) throw new DOMException("Aborted", "AbortError");
  const ePub = (module as unknown as { default: (options: object) => EpubBook }).default;
  const EpubCFI = (module as unknown as { EpubCFI?: CfiClass }).EpubCFI;
  if (EpubCFI) {
    cfiClass = EpubCFI;
    const cfi = new EpubCFI();
    cfiComparer = (a, b) => cfi.compare(a, b);
  }
  iframeView ??= epubIframeView(module);
  viewManagers ??= resizingManagers(module);
  const book = ePub({ replacements: "blobUrl" });
  const firstUrl = summary ? firstSectionUrl(summary, firstTarget) : undefined;
  const guard = guardBookArchive(book, texts, firstUrl ? (opened) => opened.readAhead(firstUrl) : undefined);
  deferResourceUrls(book);
  try {
    await time("epub-package", () => book.open(bytes, "binary"));
    await time("epub-navigation", () => book.ready);
    const internals = book as unknown as SpineHooks;
    await readEncryption(book, guard, texts);
    guard.planSpine(internals.spine.spineItems ?? [], (href) => internals.resolve(href, true));
    // A summary that disagrees with the package read ahead a document no section shows: it is not kept.
    guard.keepReadAheadOf((internals.spine.spineItems ?? []).map((section) => section.url));
    // Paths, policy and frames first: the sheets are parked from the section's paths as rewritten.
    prepareBookDocuments(book, texts.sectionTooLarge);
    parkSheetsOfSections(book);
    settleSectionsForFrames(book);
    boundFrameDocuments(book, texts.sectionTooLarge);
    settleProgression(book);
    archiveGuards.set(book, guard);
  } catch (error) {
    book.destroy();
    throw engineFailure(error);
  }
  return book;
}

/**
 * Whether the book's pages progress right to left: as its spine's page-progression-direction says, else (no
 * direction, or "default") as its primary language is written.
 */
export function readsRightToLeft(book: EpubBook): boolean {
  const metadata = book.packaging?.metadata;
  if (metadata?.direction === "rtl" || metadata?.direction === "ltr") return metadata.direction === "rtl";
  return languageDirection(metadata?.language) === "rtl";
}

/**
 * Settles the book's page progression where epub.js reads it: a spine without a direction, or with "default"
 * (which epub.js's managers take for neither and then turn whole sections), gets its language's.
 */
function settleProgression(book: EpubBook): void {
  const metadata = book.packaging?.metadata;
  if (metadata && metadata.direction !== "rtl" && metadata.direction !== "ltr") {
    metadata.direction = readsRightToLeft(book) ? "rtl" : "ltr";
  }
}

export function isPrePaginated(book: EpubBook): boolean {
  return book.packaging?.metadata?.layout === "pre-paginated";
}

interface LoadableSection {
  linear?: boolean;
  url?: string;
  cfiBase?: string;
  load: (request: (path: string) => Promise<unknown>) => Promise<Element>;
  unload: () => void;
}

const linearSections = (book: EpubBook) =>
  ((book.spine.spineItems ?? []) as unknown as LoadableSection[]).filter((section) => section.linear);

/** A linear section's document as its load reads it from the archive, compressed, with its CFI base as written. */
export interface CompressedSection {
  method: string;
  bytes: Uint8Array<ArrayBuffer>;
  base: string;
}

/**
 * The book's linear sections (in `locationSource`'s order) as compressed members, where a section's load is the
 * plain read of one; undefined for the others, and for all before epub.js has loaded.
 */
export function compressedSections(book: EpubBook): (CompressedSection | undefined)[] {
  const guard = archiveGuards.get(book);
  const internals = book as unknown as { resolve: (path: string) => string | undefined };
  const Cfi = cfiClass as unknown as (new () => CfiWriter) | undefined;
  const writer = Cfi ? new Cfi() : undefined;
  return linearSections(book).map((section) => {
    const url = section.url ? internals.resolve(section.url) : undefined;
    const member = url && guard ? guard.compressedSection(url) : undefined;
    if (!member || !writer) return undefined;
    // The base as epub.js writes it back into each CFI; one it cannot read is left to its own walk.
    const parsed = writer.parseComponent(section.cfiBase ?? "");
    if (!parsed.steps[1]) return undefined;
    return { ...member, base: writer.segmentString(parsed) };
  });
}

interface CfiWriter {
  parseComponent(base: string): { steps: unknown[] };
  segmentString(segment: { steps: unknown[] }): string;
}

/** The book's linear sections as the location walk reads them, with epub.js's CFIs. */
export function locationSource(book: EpubBook): LocationSource {
  const internals = book as unknown as { load: (path: string) => Promise<unknown> };
  const request = internals.load.bind(book);
  const sections = linearSections(book);
  const Cfi = cfiClass;
  return {
    sections: sections.map((section) => ({
      cfiBase: section.cfiBase ?? "",
      load: () => section.load(request),
      unload: () => section.unload(),
    })),
    cfiOfRange: (range: TextRange, base: string) => {
      if (!Cfi) throw new Error("epub.js is not loaded");
      return new Cfi(range, base).toString();
    },
  };
}
