// The EPUB page's search back end and the shown match. Search walks the linear spine sections in order, loading
// each into a parsed (never rendered, never scripted) document and taking epub.js's matches with their CFIs;
// it gives the page a turn every fourth section. Showing a match displays its CFI, finds its range in the shown
// section document and draws it twice: as the CSS highlight "brelm-search-target" of that document and as the
// renderer's own highlight, which stays drawn where the Highlight API is missing.
import type { EpubBook, EpubContents, EpubSection, EpubView } from "../epub/types";
import type { EpubController } from "../epub/page/controller";
import { noteHref, type TocEntry } from "../epub/locations/locators";
import { collapseWhiteSpace, searchAborted, yieldToPage } from "./searchLimits";
import { deleteSearchHighlight, setSearchHighlight } from "./searchHighlight";
import type { SearchHit } from "./useBookSearch";

export const EPUB_SEARCH_HIGHLIGHT = "brelm-search-target";
export const EPUB_SEARCH_CLASS = "brelm-epub-search-target";
const YIELD_EVERY_SECTIONS = 4;
const RANGE_TRIES = 18;
const RANGE_TRY_DELAY_MS = 24;
const SCROLLED_TARGET_TOP = 0.28;

export interface EpubSearchResult extends SearchHit {
  cfi: string;
  href: string;
}

/** The part of an epub.js section that search needs. */
interface SearchableSection extends EpubSection {
  linear?: boolean;
  document?: Document;
  load: (request: (path: string) => Promise<unknown>) => Promise<unknown>;
  unload?: () => void;
  find: (query: string) => { cfi: string; excerpt: string }[];
}

interface LoadingBook {
  load: (path: string) => Promise<unknown>;
}

export interface EpubSearchOptions {
  toc: readonly TocEntry[];
  untitled: (sectionNumber: number) => string;
}

/** The trimmed contents label of the section, else its number in words. */
function sectionTitle(section: EpubSection, position: number, options: EpubSearchOptions): string {
  const href = noteHref(section.href);
  const label = options.toc.find((entry) => entry.label.trim() !== "" && noteHref(entry.href) === href)?.label.trim();
  return label || options.untitled(position + 1);
}

/**
 * The CFI step of a section document's body (2 × its place among the root's elements). epub.js searches the whole
 * document, and a chapter's heading stands in its head's title as well: a match there cannot be shown, and would
 * list the heading twice.
 */
export function bodyStep(document: Document | undefined): number | undefined {
  const root = document?.documentElement;
  const body = root ? Array.from(root.children).findIndex((child) => child.localName === "body") : -1;
  return body >= 0 ? 2 * (body + 1) : undefined;
}

/** The first step inside the content document of a CFI ("/4" of "epubcfi(/6/8!/4/2/1:0)"). */
export function innerFirstStep(cfi: string): number | undefined {
  const match = /!\/(\d+)/.exec(cfi);
  return match ? Number(match[1]) : undefined;
}

export async function searchEpubBook(
  book: EpubBook,
  query: string,
  collectLimit: number,
  signal: AbortSignal,
  options: EpubSearchOptions,
): Promise<EpubSearchResult[]> {
  const out: EpubSearchResult[] = [];
  const sections = (book.spine.spineItems ?? []) as SearchableSection[];
  const request = (book as unknown as LoadingBook).load.bind(book);
  let walked = 0;
  for (const [position, section] of sections.entries()) {
    if (out.length >= collectLimit) break;
    if (signal.aborted) throw searchAborted();
    if (section.linear === false) continue;
    // A section the renderer holds stays loaded; one loaded only for the search is let go again.
    const wasLoaded = section.document !== undefined;
    await section.load(request);
    if (signal.aborted) throw searchAborted();
    try {
      const body = bodyStep(section.document);
      const matches = section
        .find(query)
        .filter((match) => body === undefined || innerFirstStep(match.cfi) === body)
        .slice(0, collectLimit - out.length);
      const title = sectionTitle(section, position, options);
      matches.forEach((match, number) =>
        out.push({
          id: `${section.href}-${number}`,
          title,
          excerpt: collapseWhiteSpace(match.excerpt),
          cfi: match.cfi,
          href: section.href,
        }),
      );
    } finally {
      if (!wasLoaded) section.unload?.();
    }
    walked += 1;
    if (walked % YIELD_EVERY_SECTIONS === 0) await yieldToPage();
  }
  return out;
}

const frames = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const HIGHLIGHT_STYLE = `::highlight(${EPUB_SEARCH_HIGHLIGHT}) { background-color: rgba(255, 207, 56, 0.82); color: #17201b; text-decoration: underline 2px #2e8b72; text-underline-offset: 2px; }`;

/** Adds the highlight's style rule to a section document once. */
function ensureHighlightStyle(document: Document): void {
  if (document.querySelector("style[data-brelm-search-target]")) return;
  const style = document.createElement("style");
  style.dataset["brelmSearchTarget"] = "true";
  style.textContent = HIGHLIGHT_STYLE;
  (document.head ?? document.documentElement).appendChild(style);
}

function rangeIn(contents: EpubContents | undefined, cfi: string): Range | undefined {
  if (!contents) return undefined;
  try {
    const range = contents.range(cfi);
    return range && range.startContainer.ownerDocument === contents.document ? range : undefined;
  } catch {
    return undefined;
  }
}

/** The place a page key names: the section and the page the reader is on. */
export function epubPageKey(
  location: { start?: { href?: string; displayed?: { page?: number } } } | undefined,
): string {
  return location?.start ? `${location.start.href ?? ""}#${location.start.displayed?.page ?? 0}` : "";
}

export class EpubSearchTargeting {
  private target: { cfi: string; document?: Document; pageKey: string } | null = null;
  private showing = 0;

  constructor(private readonly controller: () => EpubController | null) {}

  /** Whether a jump to a match runs (its relocations are not the reader's own page turns). */
  get jumping(): boolean {
    return this.showing > 0;
  }

  clear(): void {
    const target = this.target;
    if (!target) return;
    this.target = null;
    try {
      this.controller()?.rendition?.annotations.remove(target.cfi, "highlight");
    } catch {
      // The rendition was rendered again; its annotations went with it.
    }
    if (target.document) deleteSearchHighlight(EPUB_SEARCH_HIGHLIGHT, target.document.defaultView);
  }

  /**
   * A relocation to another page than the match's clears the match; one the layout made (a new size or font lays
   * the match out on another page, shown in its place) keeps it, on that page.
   */
  relocated(pageKey: string, byLayout = false): void {
    if (!this.target || this.jumping || this.target.pageKey === pageKey) return;
    if (byLayout) this.target.pageKey = pageKey;
    else this.clear();
  }

  async show(
    result: EpubSearchResult,
    options: { dark: boolean; scrolled: boolean; isLatest: () => boolean },
  ): Promise<void> {
    this.clear();
    const controller = this.controller();
    if (!controller) return;
    this.showing += 1;
    try {
      // Twice: the first display may land before the section's layout settled. A result is a seek as a contents
      // entry is: a long section loads behind the busy line, not behind a blank page that says nothing.
      for (let pass = 0; pass < 2; pass++) {
        await controller.display(result.cfi, true);
        await frames();
        if (!options.isLatest()) return;
      }
      let found: { range: Range; view: EpubView } | undefined;
      for (let attempt = 0; attempt < RANGE_TRIES && !found; attempt++) {
        for (const view of controller.views()) {
          // A CFI read against another section's document would name some other text.
          if (view.section.href !== result.href) continue;
          const range = rangeIn(view.contents, result.cfi);
          if (range) {
            found = { range, view };
            break;
          }
        }
        if (!found) await pause(RANGE_TRY_DELAY_MS);
        if (!options.isLatest()) return;
      }
      const rendition = controller.rendition;
      const location = rendition?.location;
      this.target = {
        cfi: result.cfi,
        document: found?.range.startContainer.ownerDocument ?? undefined,
        pageKey: epubPageKey(location),
      };
      if (found && this.target.document) {
        ensureHighlightStyle(this.target.document);
        setSearchHighlight(EPUB_SEARCH_HIGHLIGHT, found.range);
        if (options.scrolled) this.scrollIntoView(controller, found);
      }
      try {
        rendition?.annotations.highlight(result.cfi, {}, undefined, EPUB_SEARCH_CLASS, {
          fill: "#ffcf38",
          "fill-opacity": options.dark ? "0.62" : "0.78",
          "mix-blend-mode": options.dark ? "screen" : "multiply",
        });
      } catch {
        // Without the renderer's highlight the CSS highlight still shows the match.
      }
      await frames();
      this.target.pageKey = epubPageKey(controller.rendition?.location) || this.target.pageKey;
    } finally {
      this.showing -= 1;
    }
  }

  private scrollIntoView(controller: EpubController, found: { range: Range; view: EpubView }): void {
    const container = controller.rendition?.manager?.container;
    const frame = found.view.iframe?.getBoundingClientRect();
    if (!container || !frame) return;
    const rect = found.range.getBoundingClientRect();
    const box = container.getBoundingClientRect();
    const top = frame.top + rect.top;
    if (top >= box.top && top + rect.height <= box.bottom) return;
    container.scrollTop += top - box.top - container.clientHeight * SCROLLED_TARGET_TOP;
  }
}
