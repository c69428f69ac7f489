// How publications look to the views: library items with a display title, a last-read text and a palette, and
// the grouping of import results. Texts come from the catalogues in the language of the moment they are made.
import { translate } from "../../i18n/i18n";
import type {
  ImportHistoryCandidate,
  ImportResult,
  PublicationSummary,
  PublicationType,
  ReaderTransferTaskDto,
} from "./records";

export interface Palette {
  background: string;
  foreground: string;
  accent: string;
}

export interface LibraryItem {
  id: string;
  type: PublicationType;
  format: string;
  title: string;
  author: string;
  progress: number;
  detail: string;
  coverPath: string | null;
  sourcePath: string;
  sourceFileName: string;
  pageCount: number | null;
  createdAt: string;
  lastOpenedAt: string | null;
  shelfIds: string[];
  palette: Palette;
  /** The stored file was retired at start: the book shows as unavailable. */
  fileUnavailable?: boolean;
}

const PALETTES: readonly Palette[] = [
  { background: "#2b836b", foreground: "#ffffff", accent: "#bde6d8" },
  { background: "#304c63", foreground: "#f8f4e9", accent: "#e0b56d" },
  { background: "#b45a45", foreground: "#fffaf2", accent: "#f4cdbf" },
  { background: "#716a9b", foreground: "#ffffff", accent: "#d9d1f2" },
  { background: "#3f5675", foreground: "#f7f2db", accent: "#dfcc7c" },
  { background: "#283836", foreground: "#f3eee3", accent: "#7ab3aa" },
];

export function paletteFor(id: string): Palette {
  // The first code unit of each code point (a surrogate pair counts once, by its high half).
  let sum = 0;
  for (let i = 0; i < id.length; i += 1) {
    const unit = id.charCodeAt(i);
    sum += unit;
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < id.length) {
      const next = id.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i += 1;
    }
  }
  return PALETTES[sum % PALETTES.length];
}

/** The title cut before its first bracketed remark ("（" or "("), unless the title begins with it. */
export function displayTitle(title: string): string {
  const wide = title.indexOf("（");
  const narrow = title.indexOf("(");
  let cut = title.length;
  if (wide > 0) cut = wide;
  if (narrow > 0 && narrow < cut) cut = narrow;
  const shown = (cut === title.length ? title : title.slice(0, cut)).trim();
  return shown === "" ? translate("service.readerApi.untitled") : shown;
}

/**
 * A catalogue text kept in `texts` (when given) under `memo`: asking the catalogue reads the language setting each
 * time, which for a listing of 100,000 books costs more than making the items.
 */
function keptText(texts: Map<string, string> | undefined, memo: string, make: () => string): string {
  const known = texts?.get(memo);
  if (known !== undefined) return known;
  const text = make();
  texts?.set(memo, text);
  return text;
}

/** The text of how long ago a book was read: a catalogue key and the number it is filled with. */
function lastReadAge(minutes: number): [key: string, name: string, value: number] {
  if (minutes < 60) return ["service.readerApi.readMinutesAgo", "minutes", minutes];
  if (minutes < 1_440) return ["service.readerApi.readHoursAgo", "hours", Math.round(minutes / 60)];
  const days = Math.round(minutes / 1_440);
  if (days === 1) return ["service.readerApi.readYesterday", "", 0];
  if (days < 14) return ["service.readerApi.readDaysAgo", "days", days];
  return ["service.readerApi.readWeeksAgo", "weeks", Math.round(days / 7)];
}

/**
 * `texts`, when given, keeps each text made (by key and number) for the next item: a listing of 100,000 books
 * has only a few hundred distinct ages, and filling a catalogue text costs more than the rest of the item.
 */
export function describeLastRead(
  lastOpenedAt: string | null | undefined,
  progress: number,
  now = Date.now(),
  texts?: Map<string, string>,
): string {
  if (!lastOpenedAt) {
    const key = progress > 0 ? "service.readerApi.existingProgress" : "service.readerApi.notStarted";
    return keptText(texts, key, () => translate(key));
  }
  const at = Date.parse(lastOpenedAt);
  if (Number.isNaN(at)) return "";
  const [key, name, value] = lastReadAge(Math.max(1, Math.round((now - at) / 60_000)));
  return keptText(texts, `${key}:${value}`, () => (name === "" ? translate(key) : translate(key, { [name]: value })));
}

/**
 * What the items of one listing share: one clock reading, each last-read text made once, and one copy of each
 * text and shelf list many books repeat (kinds, formats, authors, shelf memberships), so that a library of a
 * quarter of a million books keeps each of those once rather than once a book.
 */
export interface ItemListing {
  now: number;
  texts: Map<string, string>;
  shared: Map<string, string>;
  shelfLists: Map<string, readonly string[]>;
}

export function itemListing(now = Date.now()): ItemListing {
  return { now, texts: new Map(), shared: new Map(), shelfLists: new Map() };
}

function sharedText<T extends string>(listing: ItemListing | undefined, text: T): T {
  if (!listing) return text;
  const known = listing.shared.get(text);
  if (known !== undefined) return known as T;
  listing.shared.set(text, text);
  return text;
}

// Shelf lists are never changed in place: an item's list is replaced whole.
const NO_SHELVES: readonly string[] = Object.freeze([]);

function sharedShelves(listing: ItemListing | undefined, ids: readonly string[] | null | undefined): string[] {
  if (!ids || ids.length === 0) return NO_SHELVES as string[];
  if (!listing) return ids as string[];
  const key = ids.length === 1 ? ids[0]! : ids.join("\u0000");
  const known = listing.shelfLists.get(key);
  if (known) return known as string[];
  const kept = Object.freeze(ids.map((id) => sharedText(listing, id)));
  listing.shelfLists.set(key, kept);
  return kept as string[];
}

/** The whole listing at once (or one page of it, with the listing's shared texts). */
export function toLibraryItems(
  summaries: readonly PublicationSummary[],
  listing: ItemListing = itemListing(),
): LibraryItem[] {
  return summaries.map((summary) => libraryItemOf(summary, listing.now, listing.texts, listing));
}

/** Whether an item's author is the catalogue's placeholder for a book that names none. */
export function isUnknownAuthor(author: string): boolean {
  return author === "" || author === translate("service.readerApi.unknownAuthor");
}

export function toLibraryItem(summary: PublicationSummary): LibraryItem {
  return libraryItemOf(summary, Date.now());
}

function libraryItemOf(
  summary: PublicationSummary,
  now: number,
  texts?: Map<string, string>,
  listing?: ItemListing,
): LibraryItem {
  return {
    id: summary.id,
    type: sharedText(listing, summary.kind),
    format: sharedText(listing, summary.format),
    title: displayTitle(summary.title),
    author: summary.author
      ? sharedText(listing, summary.author)
      : keptText(texts, "service.readerApi.unknownAuthor", () => translate("service.readerApi.unknownAuthor")),
    progress: Math.round(summary.progress * 100),
    detail: describeLastRead(summary.lastOpenedAt, summary.progress, now, texts),
    coverPath: summary.coverPath,
    sourcePath: summary.sourcePath,
    sourceFileName: summary.sourceFileName,
    pageCount: summary.pageCount,
    createdAt: summary.createdAt,
    lastOpenedAt: summary.lastOpenedAt,
    shelfIds: sharedShelves(listing, summary.shelfIds),
    palette: paletteFor(summary.id),
    // Only on the few retired books, so that every other item keeps the shape it had.
    ...(summary.fileUnavailable === true ? { fileUnavailable: true } : {}),
  };
}

const SCALAR_FIELDS = [
  "id",
  "type",
  "format",
  "title",
  "author",
  "progress",
  "detail",
  "coverPath",
  "sourcePath",
  "sourceFileName",
  "pageCount",
  "createdAt",
  "lastOpenedAt",
  "fileUnavailable",
] as const;

/** Whether two items show and do the same: a reload keeps the item it had for a book that did not change. */
export function sameLibraryItem(a: LibraryItem, b: LibraryItem): boolean {
  for (const key of SCALAR_FIELDS) if (a[key] !== b[key]) return false;
  const x = a.shelfIds;
  const y = b.shelfIds;
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i += 1) if (x[i] !== y[i]) return false;
  return true;
}

export interface ImportOutcome {
  imported: LibraryItem[];
  failures: string[];
  conflicts: { path: string; publication: LibraryItem }[];
  historyConflicts: { path: string; candidate: ImportHistoryCandidate }[];
}

export function groupImportResults(results: readonly ImportResult[]): ImportOutcome {
  const outcome: ImportOutcome = { imported: [], failures: [], conflicts: [], historyConflicts: [] };
  for (const result of results) {
    if (result.status === "imported" && result.publication) outcome.imported.push(toLibraryItem(result.publication));
    else if (result.status === "failed") {
      outcome.failures.push(result.message || translate("service.readerApi.importFailed"));
    } else if (result.status === "conflict" && result.publication) {
      outcome.conflicts.push({ path: result.path, publication: toLibraryItem(result.publication) });
    } else if (result.status === "history_conflict" && result.historyCandidate) {
      outcome.historyConflicts.push({ path: result.path, candidate: result.historyCandidate });
    }
  }
  return outcome;
}

/** The newest task of each cloud publication (the one a new start would reuse). */
export function newestTasks(tasks: readonly ReaderTransferTaskDto[]): Map<string, ReaderTransferTaskDto> {
  const newest = new Map<string, ReaderTransferTaskDto>();
  for (const task of tasks) {
    const known = newest.get(task.cloudPublicationId);
    if (!known || task.updatedAt > known.updatedAt) newest.set(task.cloudPublicationId, task);
  }
  return newest;
}
