// The page sequence of a fixed-layout book: how many pages there are, which one is current, how a target (a page
// index, a contents href, "page:N" or "scheme:page:N") or a fraction becomes a page, and where the reader is.
//
// Pages are loaded lazily: a comic's page record comes with its decoded image, so loading every page at open would
// hold the whole archive in memory. The sequence loads only the pages it is asked for and, through `retain`, lets
// the document release the pages that are neither shown nor about to be.
//
// Invariants:
// 1. `index` is always within 0..pageCount − 1 (0 for an empty document).
// 2. A page in `pages` has been loaded and not released; `retain` releases every other loaded page.
import { UnsupportedFormatError } from "../core/errors";
import type { Book, FixedDocument, TOCItem } from "../core/model";
import { flattenTOC } from "../core/units";
import type { FixedPage } from "./fixed-geometry";

export interface FixedPageDocument extends FixedDocument {
  getPage(index: number): Promise<FixedPage>;
  getPages?(): Promise<FixedPage[]>;
  /** Lets the document drop what it decoded for a page; the page may be asked for again later. */
  releasePage?(index: number): void;
}

export interface FixedReaderLocation {
  index: number;
  fraction: number;
  totalFraction: number;
  pageItem: TOCItem | null;
  tocItem: TOCItem | null;
  reason: string;
}

const PAGE_TARGET = /^(?:[a-z][a-z0-9+.-]*:)?page:(\d+)$/i;

export const isFixedPageDocument = (doc: unknown): doc is FixedPageDocument =>
  !!doc &&
  typeof doc === "object" &&
  (doc as FixedDocument).kind === "fixed-document" &&
  typeof (doc as FixedDocument).format === "string" &&
  Number.isInteger((doc as FixedDocument).pageCount) &&
  (doc as FixedDocument).pageCount >= 0 &&
  typeof (doc as FixedPageDocument).getPage === "function";

export class FixedPageSequence {
  readonly book: Book;
  readonly document: FixedPageDocument;
  /** The pages loaded and not yet released, by index. */
  readonly pages = new Map<number, FixedPage>();
  index = 0;
  private readonly loading = new Map<number, Promise<FixedPage>>();
  private readonly tocItems: TOCItem[];

  private constructor(book: Book, document: FixedPageDocument, index: number) {
    this.book = book;
    this.document = document;
    this.tocItems = flattenTOC(book.toc ?? []);
    this.index = this.clamp(index);
  }

  static async fromBook(book: Book, startIndex = 0): Promise<FixedPageSequence> {
    const doc = book.fixedDocument;
    if (!isFixedPageDocument(doc)) throw new UnsupportedFormatError("FixedPageSequence requires a fixedDocument book");
    const sequence = new FixedPageSequence(book, doc, startIndex);
    await sequence.loadPage(sequence.index);
    return sequence;
  }

  get pageCount(): number {
    return this.document.pageCount;
  }

  get pageIndex(): number {
    return this.index;
  }

  /** The current page when it is loaded. */
  get currentPage(): FixedPage | null {
    return this.pages.get(this.index) ?? null;
  }

  private clamp(index: number): number {
    const i = Number.isFinite(index) ? Math.trunc(index) : 0;
    return Math.min(Math.max(0, this.pageCount - 1), Math.max(0, i));
  }

  /** The page at an index, loaded when needed; concurrent requests share one load. */
  loadPage(index: number): Promise<FixedPage> {
    const hit = this.pages.get(index);
    if (hit) return Promise.resolve(hit);
    let pending = this.loading.get(index);
    if (!pending) {
      pending = this.document.getPage(index).then(
        (page) => {
          if (this.loading.get(index) === pending) {
            this.loading.delete(index);
            this.pages.set(index, page);
          }
          return page;
        },
        (error) => {
          this.loading.delete(index);
          throw error;
        },
      );
      this.loading.set(index, pending);
    }
    return pending;
  }

  loadPages(indexes: readonly number[]): Promise<FixedPage[]> {
    return Promise.all(indexes.map((i) => this.loadPage(i)));
  }

  /** Releases every loaded page outside the given indexes. */
  retain(keep: Iterable<number>): void {
    const wanted = new Set(keep);
    for (const index of [...this.pages.keys(), ...this.loading.keys()]) {
      if (wanted.has(index)) continue;
      this.pages.delete(index);
      this.loading.delete(index);
      this.document.releasePage?.(index);
    }
  }

  resolveTarget(target: number | string): number | undefined {
    if (typeof target === "number") return Number.isFinite(target) ? target : undefined;
    if (typeof target !== "string") return undefined;
    const resolved = this.book.resolveHref?.(target);
    if (resolved && typeof resolved.index === "number") return resolved.index;
    const match = PAGE_TARGET.exec(target.trim());
    return match ? Number(match[1]) : undefined;
  }

  goTo(target: number | string): boolean {
    const index = this.resolveTarget(target);
    if (index === undefined || this.pageCount === 0) return false;
    this.index = this.clamp(index);
    return true;
  }

  next(): boolean {
    if (this.index >= this.pageCount - 1) return false;
    this.index++;
    return true;
  }

  prev(): boolean {
    if (this.index <= 0) return false;
    this.index--;
    return true;
  }

  goToFraction(f: number): boolean {
    if (this.pageCount === 0) return false;
    const fraction = Math.min(1, Math.max(0, Number.isFinite(f) ? f : 0));
    this.index = this.clamp(Math.round(fraction * (this.pageCount - 1)));
    return true;
  }

  getFraction(): number {
    return this.pageCount >= 2 ? this.index / (this.pageCount - 1) : 0;
  }

  getSectionFractions(): number[] {
    const n = this.pageCount;
    if (n === 0) return [];
    if (n === 1) return [0, 1];
    return Array.from({ length: n }, (_, i) => i / (n - 1));
  }

  getCurrentTOCItem(): TOCItem | null {
    let found: TOCItem | null = null;
    for (const item of this.tocItems) {
      const index = item.href ? this.book.resolveHref?.(item.href)?.index : undefined;
      if (typeof index === "number" && index <= this.index) found = item;
    }
    return found;
  }

  getLocation(reason: string): FixedReaderLocation {
    const fraction = this.getFraction();
    return {
      index: this.index,
      fraction,
      totalFraction: fraction,
      pageItem: this.book.pageList?.[this.index] ?? null,
      tocItem: this.getCurrentTOCItem(),
      reason,
    };
  }
}
