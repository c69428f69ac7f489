// The reads of an opened EPUB's archive, taken over from epub.js. A book comes from outside: every member is
// inflated through a running count (a section document up to the section bound, any other member up to the
// engine's member bound), so a chapter that inflates to tens of megabytes from a small archive shows the page's own
// refusal naming the book instead of taking the web view with it; the ZIP's declared sizes are never consulted.
// Markup has the internal subset of its DOCTYPE taken out before it is parsed (only entities that stand for plain
// text are expanded, by us, within bounds), a section whose elements, kept line breaks or text pass the section
// bounds is refused before the parser builds a document of it (its sheets and the sheets they import read first,
// for where they keep white space and what text they generate; an .html section counted by HTML's rules), every
// bound refusing the same way, and a section document the XML parser refuses shows the page's own
// text, never WebKit's raw error box. A spine item that is an SVG document or an image loads as the page that shows
// it (spine.ts); one that cannot be shown fails its load with the page's own text.
import { DEFAULT_MAX_MEMBER_BYTES } from "narvok/limits";
import { boundPicture } from "narvok/pictures";
import { MAX_SECTION_MARKUP_BYTES, SectionLimitError } from "../../shared/sectionLimits";
import { countMarkup, type MarkupBounds } from "../../shared/markupBounds";
import { sectionSheets } from "../../shared/markupTags";
import { GeneratedContent } from "../../shared/generatedContent";
import { KEEPS_ALL, sheetRulesOf, WhiteSpaceRules, type SheetRules } from "../../shared/whiteSpaceRules";
import type { EpubBook } from "../types";
import { PageTextError } from "../failures";
import {
  imageFallbacks,
  imagePage,
  manifestItems,
  shownSpineItem,
  svgPage,
  type ManifestItem,
  type SpineItemShown,
} from "./spine";
import { linkedSheetPath, MAX_IMPORT_DEPTH } from "../frame/sheets";
import { takeImports } from "../frame/sheetText";
import { resolveInternalSubset, stripInternalSubset } from "./xmlSubset";
import { compressedOf, readMember, type ZipMember } from "./members";
import { traceStep } from "../page/displayTrace";
import { tooMuchToParse } from "../frame/build";

const MARKUP_TYPES = new Set(["xml", "opf", "ncx", "xhtml", "html", "htm", "svg"]);
const SECTION_TYPES = new Set(["xhtml", "html", "htm"]);
/** Sections epub.js parses as HTML, whose markup is counted by HTML's rules. */
const HTML_TYPES = new Set(["html", "htm"]);

/** Distinct <style> texts whose rules one book keeps at a time. */
const STYLE_SHEET_CACHE_LIMIT = 256;
/** The longest <style> text kept among them, in UTF-16 code units. */
const STYLE_SHEET_CACHE_CHARS = 64 * 1024;

const KEEPING_EVERYWHERE: SheetRules = { keeping: [{ by: "any", name: "", kept: KEEPS_ALL }], generating: [] };

/** A sheet's own rules and the sheets its leading @import rules name. */
interface OwnSheet {
  rules: SheetRules;
  imports: string[];
}

const readOwnSheet = (css: string): OwnSheet => {
  const { imports, rest } = takeImports(css);
  return { rules: sheetRulesOf(rest), imports: imports.map((rule) => rule.href) };
};

/** The class of the line that shows a section's refusal in its frame. */
export const REFUSED_SECTION_CLASS = "brelm-section-refused";

/**
 * The refusal a shown section of spine items `first` to `last` holds in place of its text, or null where none does
 * (the views of other sections epub.js keeps beside them are not looked at).
 */
export function shownRefusal(
  views: readonly { section: { index: number }; contents?: { document?: Document } }[],
  first: number,
  last: number,
): string | null {
  for (const view of views) {
    if (view.section.index < first || view.section.index > last) continue;
    const line = view.contents?.document?.getElementsByClassName(REFUSED_SECTION_CLASS)[0];
    if (line) return line.textContent ?? "";
  }
  return null;
}

interface SectionRules {
  whiteSpace: WhiteSpaceRules;
  generated: GeneratedContent;
}

// What each section document the archive handed out counted to, for the frames that show it many times over.
const countedSizes = new WeakMap<object, MarkupBounds>();

/** The elements and text a document of the archive's section reads counted to; undefined for any other. */
export function countedSize(doc: unknown): MarkupBounds | undefined {
  return doc && typeof doc === "object" ? countedSizes.get(doc) : undefined;
}

/** The page's texts for the two refusals, in the user's language. */
export interface EpubArchiveTexts {
  /** A section past its bound; names the book. */
  sectionTooLarge: string;
  /** A section document that is not well-formed XHTML. */
  sectionUnreadable: string;
  /** A spine item of a media type that cannot be shown, with no fallback that can. */
  sectionUnsupported: (mediaType: string) => string;
}

/** What the guarded archive knows of the book beyond epub.js: its manifest's fallbacks, the spine items' forms. */
export interface ArchiveGuard {
  /** Decides how each spine item is shown; an item shown by another one of its fallback chain loads that one. */
  planSpine(sections: SpineSection[], resolve: (href: string) => string): void;
  /** Makes the reads of the members named (archive paths without a leading "/") pass through their decoders. */
  decodeMembers(decoders: ReadonlyMap<string, (bytes: Uint8Array) => Uint8Array>): void;
  /**
   * The compressed bytes and method of the section document a load of `url` reads, where that read is the plain
   * one: an XHTML member, shown as a document, with no decoder; undefined otherwise.
   */
  compressedSection(url: string): { method: string; bytes: Uint8Array<ArrayBuffer> } | undefined;
  /**
   * Begins the read and count of the section document at `url` (as epub.js resolves a spine href) before epub.js
   * asks for it: its first request takes what this found (the member's own bytes, whoever named it).
   */
  readAhead(url: string): void;
  /** Drops a read begun ahead whose URL is none of these (the spine as epub.js read it does not hold it). */
  keepReadAheadOf(urls: readonly (string | undefined)[]): void;
  /**
   * The pixels the decoder holds of the member at an archive path ("/OEBPS/img/a.png") once shown, read and
   * bounded as its URL is made; undefined for no such member.
   */
  picturePixels(path: string): Promise<number | undefined>;
  /** The same, by a URL this archive made for a member (as a sheet names it once its URLs are swapped). */
  madeUrlPixels(url: string): number | undefined;
}

/** The fields of an epub.js spine section the plan reads and sets. */
export interface SpineSection {
  idref?: string;
  url?: string;
}

interface ArchiveLike {
  zip?: { file(name: string): ZipMember | null };
  urlCache: Record<string, string>;
  handleResponse: (response: unknown, type?: string) => unknown;
  request: (url: string, type?: string) => Promise<unknown>;
  getText: (url: string) => Promise<string> | undefined;
  getBlob: (url: string, mimeType?: string) => Promise<Blob> | undefined;
  getBase64: (url: string, mimeType?: string) => Promise<string> | undefined;
  createUrl: (url: string, options?: { base64?: boolean }) => Promise<string>;
}

interface BookInternals {
  archive?: ArchiveLike;
  unarchive: (input: ArrayBuffer, encoding?: string) => Promise<unknown>;
}

const extensionOf = (url: string) => /\.([a-z0-9]+)$/i.exec(url.split(/[?#]/)[0] ?? "")?.[1]?.toLowerCase() ?? "";

function memberName(url: string): string {
  return decodeURIComponent(url.startsWith("/") ? url.slice(1) : url);
}

function hasParserError(doc: unknown): boolean {
  const found = (doc as Document | null)?.getElementsByTagName?.("parsererror");
  return !!found && found.length > 0;
}

const escapeText = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

const fileNotFound = (url: string) => new Error(`File not found in the epub: ${url}`);

function mediaTypeOf(name: string): string {
  const types: Record<string, string> = {
    png: "image/png",
    jpg: "image/jpeg",
    jpeg: "image/jpeg",
    gif: "image/gif",
    webp: "image/webp",
    svg: "image/svg+xml",
    css: "text/css",
    woff: "font/woff",
    woff2: "font/woff2",
    otf: "font/otf",
    ttf: "font/ttf",
    xhtml: "application/xhtml+xml",
    html: "text/html",
    htm: "text/html",
    xml: "application/xml",
  };
  return types[extensionOf(name)] ?? "application/octet-stream";
}

function base64Of(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** Replaces an opened archive's reads by bounded ones (see the file's opening note). */
export function guardArchive(archive: ArchiveLike, texts: EpubArchiveTexts): ArchiveGuard {
  const refuse = () => new SectionLimitError(texts.sectionTooLarge);
  const utf8 = new TextDecoder("utf-8");
  let decoders: ReadonlyMap<string, (bytes: Uint8Array) => Uint8Array> = new Map();
  const readBytes = (url: string): Promise<Uint8Array> | undefined => {
    const name = memberName(url);
    const entry = archive.zip?.file(name);
    if (!entry) return undefined;
    const limit = MARKUP_TYPES.has(extensionOf(url)) ? MAX_SECTION_MARKUP_BYTES : DEFAULT_MAX_MEMBER_BYTES;
    const read = readMember(entry, limit, refuse);
    const decode = decoders.get(name);
    return decode ? read.then(decode) : read;
  };
  const handle = archive.handleResponse.bind(archive);

  archive.getText = (url) => readBytes(url)?.then((bytes) => utf8.decode(bytes));
  // Every member handed out as a URL (pictures, sheets' backgrounds, an SVG's <image>) passes the picture bound.
  // What each picture member costs its decoder once bounded, by member name and by each URL made of it.
  const memberPixels = new Map<string, number>();
  const madePixels = new Map<string, number>();
  const readPicture = (url: string, mimeType: string | undefined) =>
    readBytes(url)?.then((bytes) => {
      const bounded = boundPicture(bytes, mimeType ?? mediaTypeOf(url));
      memberPixels.set(memberName(url), bounded.pixels);
      return bounded;
    });
  archive.getBlob = (url, mimeType) =>
    readPicture(url, mimeType)?.then(({ bytes, type }) => new Blob([bytes as BlobPart], { type }));
  archive.getBase64 = (url, mimeType) =>
    readPicture(url, mimeType)?.then(({ bytes, type }) => `data:${type};base64,${base64Of(bytes)}`);
  let manifest: Map<string, ManifestItem> | undefined;
  const shownAs = new Map<string, SpineItemShown>();
  /** The member an <img> of a picture no page draws shows instead (its manifest fallback), by member name. */
  const pictureFallbacks = new Map<string, string>();
  archive.handleResponse = (response, type) => {
    const parsed = handle(
      typeof response === "string" && (type === undefined || MARKUP_TYPES.has(type.toLowerCase()))
        ? (resolveInternalSubset(response, MAX_SECTION_MARKUP_BYTES) ?? stripInternalSubset(response))
        : response,
      type,
    );
    // epub.js keeps no fallback of the manifest: it is read here, as the package document passes.
    if (type === "opf" && parsed && typeof (parsed as Document).getElementsByTagNameNS === "function") {
      manifest = manifestItems(parsed as Document);
    }
    return parsed;
  };
  // A refused section is shown as a small document of the page's own text: epub.js's views do not carry a failed
  // section load back to the display that asked for it, so a thrown refusal would leave the page waiting.
  const refusal = (text: string) =>
    archive.handleResponse(
      `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title></title></head>` +
        `<body><p class="${REFUSED_SECTION_CLASS}">${escapeText(text)}</p></body></html>`,
      "xhtml",
    );
  // Which of a section's elements keep white space and what text its sheets generate, by the rules of its sheets
  // and of the sheets they import (as the frame gets them, sheets.ts): each linked sheet read once, up to the
  // markup bound (one past it is taken to keep white space everywhere).
  const sheetTexts = new Map<string, Promise<OwnSheet>>();
  const ownSheet = (path: string): Promise<OwnSheet> => {
    let own = sheetTexts.get(path);
    if (!own) {
      const entry = archive.zip?.file(memberName(path));
      const everywhere = (): OwnSheet => ({ rules: KEEPING_EVERYWHERE, imports: [] });
      own = entry
        ? readMember(entry, MAX_SECTION_MARKUP_BYTES, () => new Error("past")).then(
            (bytes) => readOwnSheet(utf8.decode(bytes)),
            everywhere,
          )
        : Promise.resolve({ rules: { keeping: [], generating: [] }, imports: [] });
      sheetTexts.set(path, own);
    }
    return own;
  };
  // A sheet's rules and those of the sheets it imports, an import loop or one past the frame's depth left out.
  const wholeRules = async (own: OwnSheet, base: string, chain: readonly string[]): Promise<SheetRules[]> => {
    const out = [own.rules];
    for (const href of own.imports) {
      const path = linkedSheetPath(base, href);
      if (path === undefined || chain.includes(path) || chain.length > MAX_IMPORT_DEPTH) continue;
      out.push(...(await wholeRules(await ownSheet(path), path, [...chain, path])));
    }
    return out;
  };
  // Books repeat the same <style> block in every chapter: each distinct text is parsed once for the book.
  const styleSheets = new Map<string, OwnSheet>();
  const styleSheet = (css: string): OwnSheet => {
    // A long one is parsed each time rather than held: the cache must not keep a hostile book's megabytes.
    if (css.length > STYLE_SHEET_CACHE_CHARS) return readOwnSheet(css);
    let own = styleSheets.get(css);
    if (!own) {
      own = readOwnSheet(css);
      if (styleSheets.size >= STYLE_SHEET_CACHE_LIMIT) styleSheets.clear();
      styleSheets.set(css, own);
    }
    return own;
  };
  const sectionRules = async (markup: string, url: string): Promise<SectionRules> => {
    const sheets = sectionSheets(markup);
    const linked = sheets.linked.flatMap((href) => linkedSheetPath(url, href) ?? []);
    const found = await Promise.all([
      ...linked.map(async (path) => wholeRules(await ownSheet(path), path, [path])),
      ...sheets.styles.map((css) => wholeRules(styleSheet(css), url, [])),
    ]);
    const all = found.flat();
    return {
      whiteSpace: new WhiteSpaceRules(all.flatMap((rules) => rules.keeping)),
      generated: new GeneratedContent(all.flatMap((rules) => rules.generating)),
    };
  };
  // Every bound a section meets (its bytes as they inflate, its entities as they expand, its elements, kept line
  // breaks and text) refuses it the one way: a SectionLimitError, which notes the refusal for the host (the page
  // is then replaced once its window closes), shown as a small document of the page's own text.
  // A section is shown again and again (each turn back into it, each layout change loads it anew); its member and
  // sheets never change while the book is open, so what it counted to the first time holds: kept per member, a
  // refusal as one, and the section's sheets and markup are not read for the count again.
  const sectionCounts = new Map<string, MarkupBounds | null>();
  const boundedMarkup = async (
    url: string,
    read: Promise<string>,
  ): Promise<{ markup: string; counted: MarkupBounds }> => {
    // Counted on the markup with its entities expanded, before a document is built: a section's cost in the web
    // view lies in its elements and text, which its bytes alone do not bound.
    const text = await read;
    const markup = traceStep("archive.subset", () => resolveInternalSubset(text, MAX_SECTION_MARKUP_BYTES));
    if (markup === undefined) throw refuse();
    const key = memberName(url);
    const known = sectionCounts.get(key);
    if (known === null) throw refuse();
    if (known) return { markup, counted: known };
    const rules = await traceStep("archive.sheetRules", () => sectionRules(markup, url));
    const html = HTML_TYPES.has(extensionOf(url));
    const counted = traceStep("archive.count", () =>
      countMarkup(markup, undefined, rules.whiteSpace, { html, generated: rules.generated }),
    );
    // One whose re-created formatting elements could build far past the bound is refused before any parse.
    const within = counted && !tooMuchToParse(counted) ? counted : undefined;
    sectionCounts.set(key, within ?? null);
    if (!within) throw refuse();
    return { markup, counted: within };
  };
  const counted = <T>(parsed: T, size: MarkupBounds): T => {
    if (parsed && typeof parsed === "object") countedSizes.set(parsed, size);
    return parsed;
  };
  const refusedAsPage = (error: unknown) => {
    if (error instanceof SectionLimitError) return refusal(error.message);
    throw error;
  };
  const showItem = async (url: string, shown: SpineItemShown): Promise<unknown> => {
    if (shown.kind === "unsupported") throw new PageTextError(texts.sectionUnsupported(shown.mediaType));
    if (shown.kind === "image") return imagePage(await archive.createUrl(url));
    const read = archive.getText(url);
    if (!read) throw fileNotFound(url);
    // An SVG page costs the web view what a section does: the same bounds hold for it.
    return boundedMarkup(url, read).then(({ markup }) => {
      const parsed = archive.handleResponse(markup, "xml") as Document;
      return (!hasParserError(parsed) && svgPage(parsed)) || refusal(texts.sectionUnreadable);
    }, refusedAsPage);
  };
  // One section's read and count begun ahead of its request, by member name; taken once, as it stands.
  const readsAhead = new Map<string, Promise<{ markup: string; counted: MarkupBounds }>>();
  const takeReadAhead = (url: string) => {
    const name = memberName(url);
    const ahead = readsAhead.get(name);
    readsAhead.delete(name);
    // A member with a decoder is read through it, which a read begun before the decoders were known was not.
    return decoders.has(name) ? undefined : ahead;
  };
  // epub.js's own request and createUrl never settle when a read fails; these pass every failure on.
  archive.request = async (url, type) => {
    const shown = type === undefined ? shownAs.get(memberName(url)) : undefined;
    if (shown && shown.kind !== "document") return showItem(url, shown);
    const kind = type ?? extensionOf(url);
    const ahead = SECTION_TYPES.has(kind) && readsAhead.size > 0 ? takeReadAhead(url) : undefined;
    const read = ahead ? undefined : kind === "blob" ? archive.getBlob(url) : archive.getText(url);
    if (!ahead && !read) throw fileNotFound(url);
    if (!SECTION_TYPES.has(kind)) return archive.handleResponse(await read, kind);
    return (ahead ?? boundedMarkup(url, read as Promise<string>)).then(({ markup, counted: size }) => {
      const parsed = traceStep("archive.parse", () => handle(markup, kind));
      return hasParserError(parsed) ? refusal(texts.sectionUnreadable) : counted(parsed, size);
    }, refusedAsPage);
  };
  archive.createUrl = async (url, options) => {
    const cached = archive.urlCache[url];
    if (cached) return cached;
    const fallback = pictureFallbacks.get(memberName(url));
    const read = fallback === undefined ? url : `/${fallback}`;
    const made = options?.base64
      ? await archive.getBase64(read)
      : await archive.getBlob(read)?.then((blob) => URL.createObjectURL(blob));
    if (made === undefined) throw fileNotFound(url);
    archive.urlCache[url] = made;
    const pixels = memberPixels.get(memberName(read));
    if (pixels !== undefined) madePixels.set(made, pixels);
    return made;
  };
  return {
    async picturePixels(path) {
      let name: string;
      try {
        name = memberName(path);
      } catch {
        return undefined;
      }
      const fallback = pictureFallbacks.get(name);
      const read = fallback === undefined ? name : fallback;
      const known = memberPixels.get(read);
      if (known !== undefined) return known;
      return (await readPicture(`/${read}`, undefined))?.pixels;
    },
    madeUrlPixels(url) {
      return madePixels.get(url);
    },
    decodeMembers(given) {
      decoders = given;
    },
    readAhead(url) {
      let name: string;
      try {
        name = memberName(url);
      } catch {
        return;
      }
      if (readsAhead.has(name) || !SECTION_TYPES.has(extensionOf(url))) return;
      const read = archive.getText(url);
      if (!read) return;
      const counting = boundedMarkup(url, read);
      // Its failure is the request's to report, if the request comes.
      counting.catch(() => undefined);
      readsAhead.set(name, counting);
    },
    keepReadAheadOf(urls) {
      const kept = new Set<string>();
      for (const url of urls) {
        try {
          if (url) kept.add(memberName(url));
        } catch {
          // A URL that does not decode names no member read ahead.
        }
      }
      for (const name of [...readsAhead.keys()]) if (!kept.has(name)) readsAhead.delete(name);
    },
    compressedSection(url) {
      let name: string;
      try {
        name = memberName(url);
      } catch {
        return undefined;
      }
      const shown = shownAs.get(name);
      if ((shown && shown.kind !== "document") || extensionOf(url) !== "xhtml" || decoders.has(name)) return undefined;
      const entry = archive.zip?.file(name);
      return entry ? compressedOf(entry) : undefined;
    },
    planSpine(sections, resolve) {
      if (!manifest) return;
      for (const [from, to] of imageFallbacks(manifest))
        pictureFallbacks.set(memberName(resolve(from)), memberName(resolve(to)));
      for (const section of sections) {
        if (!section.idref || !section.url) continue;
        const shown = shownSpineItem(section.idref, manifest);
        const href = shown.kind === "unsupported" ? undefined : shown.href;
        if (href && href !== manifest.get(section.idref)?.href) section.url = resolve(href);
        if (shown.kind !== "document") shownAs.set(memberName(section.url), shown);
      }
    },
  };
}

/**
 * Makes a book guard its archive as soon as epub.js opens it; the guard's plan is for after the book is ready.
 * `opened` runs once the archive's directory is read, before epub.js reads the container.
 */
export function guardBookArchive(
  book: EpubBook,
  texts: EpubArchiveTexts,
  opened?: (guard: ArchiveGuard) => void,
): ArchiveGuard {
  const internals = book as unknown as BookInternals;
  const unarchive = internals.unarchive.bind(book);
  let guard: ArchiveGuard | undefined;
  internals.unarchive = (input, encoding) => {
    const opening = unarchive(input, encoding);
    if (internals.archive) guard = guardArchive(internals.archive, texts);
    if (!opened) return opening;
    return opening.then((zip) => {
      if (guard) opened(guard);
      return zip;
    });
  };
  return {
    planSpine: (sections, resolve) => guard?.planSpine(sections, resolve),
    decodeMembers: (given) => guard?.decodeMembers(given),
    compressedSection: (url) => guard?.compressedSection(url),
    readAhead: (url) => guard?.readAhead(url),
    keepReadAheadOf: (urls) => guard?.keepReadAheadOf(urls),
    picturePixels: async (path) => guard?.picturePixels(path),
    madeUrlPixels: (url) => guard?.madeUrlPixels(url),
  };
}

/**
 * Whether a member of an opened book inflates past `limit` bytes, found by inflating at most that much of it;
 * undefined when the book has no such member.
 */
export async function memberExceeds(book: EpubBook, url: string, limit: number): Promise<boolean | undefined> {
  const entry = (book as unknown as BookInternals).archive?.zip?.file(memberName(url));
  if (!entry) return undefined;
  const past = new Error("past");
  return readMember(entry, limit, () => past).then(
    () => false,
    (error: unknown) => {
      if (error === past) return true;
      throw error;
    },
  );
}
