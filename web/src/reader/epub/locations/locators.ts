// The EPUB page's positions as plain data: the reading locator it writes, the note locator of a selection, the
// display target read back from a stored locator, the progression, the page key of a shown page, the table of
// contents flattened for the drawer, and internal links resolved against their section.

export interface EpubProgressLocator {
  format: "epub";
  cfi: string;
  href: string;
  progression: number;
}

export interface EpubNoteLocator {
  kind: "epub";
  cfi: string;
  href: string;
  chapterTitle: string;
  rawQuote: string;
}

export interface TocEntry {
  label: string;
  href: string;
  depth: number;
}

interface NavItem {
  label?: string;
  href?: string;
  subitems?: NavItem[];
}

export const QUOTE_LIMIT = 1_000;

const clamp01 = (value: number) => (Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0);

/** The navigation's entries depth first, each with its depth (0 for the top level). */
export function flattenToc(items: readonly NavItem[] | undefined, depth = 0, out: TocEntry[] = []): TocEntry[] {
  for (const item of items ?? []) {
    out.push({ label: (item.label ?? "").trim(), href: item.href ?? "", depth });
    flattenToc(item.subitems, depth + 1, out);
  }
  return out;
}

function parsedLocator(locatorJson: string | null | undefined): Record<string, unknown> {
  if (!locatorJson) return {};
  try {
    const value: unknown = JSON.parse(locatorJson);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : undefined);

/**
 * Where a stored locator opens: at a chapter start the chapter's href without its fragment (its CFI when it names
 * no href), otherwise its CFI (its href when it has none); nothing for an empty or unreadable locator.
 */
export function storedDisplayTarget(locatorJson: string | null | undefined): string | undefined {
  const locator = parsedLocator(locatorJson);
  const href = text(locator.href);
  const cfi = text(locator.cfi);
  if (locator.chapterStart === true) return href ? href.split("#")[0] : cfi;
  return cfi ?? href;
}

export function progressLocator(cfi: string, href: string, progression: number): EpubProgressLocator {
  return { format: "epub", cfi, href, progression: clamp01(progression) };
}

export interface ProgressionInput {
  atEnd: boolean;
  /** The generated locations' percentage of the start CFI, when locations exist. */
  percentage?: number;
  spineIndex: number;
  spineLength: number;
  /** The displayed page within the section and the section's page count (1-based). */
  page: number;
  total: number;
}

/** 1 at the book's end; else the locations' percentage; else the spine position with the page inside it. */
export function epubProgression(input: ProgressionInput): number {
  if (input.atEnd) return 1;
  if (input.percentage !== undefined && Number.isFinite(input.percentage)) return clamp01(input.percentage);
  if (input.spineLength <= 0) return 0;
  const within = input.total > 0 ? (Math.max(1, input.page) - 1) / input.total : 0;
  return clamp01((input.spineIndex + within) / input.spineLength);
}

/** A section href as notes store it: URI-decoded, without fragment, leading "../" runs and a leading "/". */
export function noteHref(href: string): string {
  let decoded = href.split("#")[0] ?? "";
  try {
    decoded = decodeURI(decoded);
  } catch {
    // A malformed escape is kept as written.
  }
  return decoded.replace(/^(\.\.\/)+/, "").replace(/^\//, "");
}

/** The selected text as the note's raw quote: trimmed and cut to 1,000 characters. */
export function rawQuoteOf(selected: string): string {
  return selected.trim().slice(0, QUOTE_LIMIT);
}

/** The note locator of a selection in a section, filed under `chapterTitle` (see `noteChapterTitle`). */
export function noteLocator(cfi: string, sectionHref: string, chapterTitle: string, selected: string): EpubNoteLocator {
  return {
    kind: "epub",
    cfi,
    href: noteHref(sectionHref),
    chapterTitle: chapterTitle.trim(),
    rawQuote: rawQuoteOf(selected),
  };
}

/** The CFI a note is drawn at, when its locator is an EPUB one. */
export function noteCfi(locatorJson: string): string | undefined {
  const locator = parsedLocator(locatorJson);
  return text(locator.cfi)?.startsWith("epubcfi(") ? (locator.cfi as string) : undefined;
}

export function highlightSignature(
  note: { locatorJson: string; color: string; noteText: string; updatedAt?: string | number | null },
  theme: string,
): string {
  return `${noteCfi(note.locatorJson) ?? ""}|${note.color}|${note.noteText}|${note.updatedAt ?? ""}|${theme}`;
}

/** The key of a shown page: "<href>:<spine index>:<page>", or "<href>:<start CFI>" when no page is shown. */
export function pageKey(href: string, spineIndex: number, page: number | undefined, startCfi: string): string {
  return page !== undefined && page > 0 ? `${href}:${spineIndex}:${page}` : `${href}:${startCfi}`;
}

/**
 * The contents target of an internal link in a section: the link resolved against the section's href, without a
 * leading "/", with its fragment. Links with a URL scheme or starting with "//" are not internal.
 */
export function internalLinkTarget(sectionHref: string, linkHref: string): string | undefined {
  const link = linkHref.trim();
  if (link === "" || link.startsWith("//") || /^[a-z][a-z0-9+.-]*:/i.test(link)) return undefined;
  const base = new URL(sectionHref.replace(/^\/+/, ""), "http://book.invalid/");
  const resolved = new URL(link, base);
  if (resolved.host !== "book.invalid") return undefined;
  let path = resolved.pathname;
  try {
    path = decodeURIComponent(path);
  } catch {
    // Kept encoded when it does not decode.
  }
  return path.replace(/^\/+/, "") + resolved.hash;
}

/** The spine index a seek to percentage p lands on when the book has no locations. */
export function spineIndexAt(p: number, count: number): number {
  if (count <= 1) return 0;
  return Math.min(count - 1, Math.max(0, Math.round(clamp01(p) * (count - 1))));
}

/** The spine step of a CFI ("/6/4" of "epubcfi(/6/4!/4/2/1:0)"), which names the section it points into. */
export function cfiSpineBase(cfi: string): string | undefined {
  const match = /^epubcfi\((\/\d+\/\d+)(?:\[[^\]]*\])?!/.exec(cfi.trim());
  return match ? match[1] : undefined;
}

/** The spine index a CFI points into (its second step is 2 × (index + 1)), or undefined for a malformed CFI. */
export function cfiSpineIndex(cfi: string): number | undefined {
  const base = cfiSpineBase(cfi);
  if (!base) return undefined;
  const step = Number(base.split("/")[2]);
  return Number.isInteger(step) && step >= 2 && step % 2 === 0 ? step / 2 - 1 : undefined;
}
