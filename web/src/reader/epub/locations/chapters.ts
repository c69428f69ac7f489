// Which contents entry a shown EPUB page belongs to, and the page numbers within that chapter. Plain functions of
// what the rendition reports, so that they can be checked without a book.

export interface TocPlace {
  /** The entry's section href as notes store it (see `noteHref`). */
  section: string;
  /** The CFI of the entry's target element, once its section has been shown. */
  cfi?: string;
}

export interface ActiveTocInput {
  entries: readonly TocPlace[];
  sectionHref: string;
  startCfi: string;
  /** The entry just opened from the drawer, when still fresh. */
  opened?: number;
  compare: (a: string, b: string) => number;
}

/**
 * The active entry: the one just opened when it belongs to the shown section; else among the section's entries
 * the last whose target is not after the page's start; else the section's first entry; -1 when it has none.
 */
export function activeTocIndex({ entries, sectionHref, startCfi, opened, compare }: ActiveTocInput): number {
  const inSection = entries.flatMap((entry, index) => (entry.section === sectionHref ? [index] : []));
  if (inSection.length === 0) return -1;
  if (opened !== undefined && inSection.includes(opened)) return opened;
  let active = -1;
  for (const index of inSection) {
    const cfi = entries[index]!.cfi;
    if (cfi === undefined) {
      if (active < 0) active = index;
      continue;
    }
    let after: boolean;
    try {
      after = compare(cfi, startCfi) > 0;
    } catch {
      after = false;
    }
    if (!after) active = index;
  }
  return active >= 0 ? active : inSection[0]!;
}

/** Where an entry's anchor element stands in its section (left offset in paginated flow, top otherwise). */
export interface AnchorPosition {
  position: number;
  size: number;
}

export interface ChapterPagesInput {
  page: number;
  endPage?: number;
  total: number;
  /** The chapter's anchor; 1 stands for the section's start. */
  first: AnchorPosition | 1 | undefined;
  /** The next entry's anchor in the same section, when there is one. */
  next: AnchorPosition | 1 | undefined;
}

export interface ChapterPages {
  /** The shown page within the chapter (1-based) and, in a spread, the last shown page. */
  page: number;
  endPage?: number;
  count: number;
}

const pageOfAnchor = (anchor: AnchorPosition | 1, total: number) =>
  anchor === 1 || anchor.size <= 0 ? 1 : Math.floor((anchor.position / anchor.size) * total) + 1;

/** The pages of the chapter: from its anchor's page to the page before the next chapter's (or the section's end). */
export function chapterPages({ page, endPage, total, first, next }: ChapterPagesInput): ChapterPages | undefined {
  if (first === undefined || total < 1) return undefined;
  const start = Math.min(total, pageOfAnchor(first, total));
  const nextStart = next === undefined ? total + 1 : Math.max(start + 1, pageOfAnchor(next, total));
  const count = Math.max(1, nextStart - start);
  const within = (value: number) => Math.min(count, Math.max(1, value - start + 1));
  const shown = within(page);
  const end = endPage !== undefined && endPage > page ? within(endPage) : undefined;
  return end !== undefined && end > shown ? { page: shown, endPage: end, count } : { page: shown, count };
}
