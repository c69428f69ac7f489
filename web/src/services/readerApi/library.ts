// Wrappers of the library and shelf commands, the import and cover dialogs and file drops. Every change of synced
// data asks for a sync pass afterwards.
import {
  dialogPaths,
  isHostAvailable,
  listenHostEvent,
  openFileDialog,
  SHELL_DRAG_DROP_EVENT,
} from "../../bridge/hostBridge";
import { previewLibrary } from "../../bridge/preview";
import { translate } from "../../i18n/i18n";
import { scheduleSyncTrigger } from "../localSave";
import { hostCommand } from "./hostCommand";
import { noteImportedFormats, noteLibraryFormats } from "./libraryFormats";
import { LIST_ANSWER_MARK, LIST_CALL_MARK, LIST_PARSED_MARK, timingMark } from "./timingMarks";
import {
  type ImportOutcome,
  type LibraryItem,
  groupImportResults,
  describeLastRead,
  itemListing,
  sameLibraryItem,
  toLibraryItem,
  toLibraryItems,
} from "./libraryItems";
import type { ComicImportPreview, ImportResult, PublicationSummary, PublicationType, Shelf } from "./records";

async function changed<T>(work: Promise<T>): Promise<T> {
  const result = await work;
  scheduleSyncTrigger();
  return result;
}

export interface ListingOptions {
  /** The listing before, in the host's order: a book unchanged since keeps its item rather than a new copy. */
  previous?: readonly LibraryItem[];
  /** Hears the first page's items before the rest is asked for (the first screen of a large library). */
  onFirstPage?: (items: readonly LibraryItem[]) => void;
}

export async function listPublications(options: ListingOptions = {}): Promise<LibraryItem[]> {
  if (!isHostAvailable()) {
    return previewLibrary.map((item) => ({
      ...item,
      shelfIds: [...item.shelfIds],
      coverPath: null,
      sourcePath: "",
      sourceFileName: `${item.title}.${item.format.toLowerCase()}`,
      pageCount: null,
      createdAt: "2026-12-01T08:00:00Z",
      lastOpenedAt: null,
    }));
  }
  timingMark(LIST_CALL_MARK);
  const items = await listPublicationPages(options);
  timingMark(LIST_ANSWER_MARK);
  timingMark(LIST_PARSED_MARK);
  noteLibraryFormats(items);
  return items;
}

/**
 * Books asked for at a time. One answer of a quarter of a million books was one long task of parsing that took the
 * page past a gigabyte and a half; a page of this many is parsed in some tens of milliseconds, and made into items
 * before the next is asked for, so that only the items stay.
 */
export const PUBLICATION_PAGE_SIZE = 500;
/** The host's answer to a page of a listing it no longer keeps: the listing starts again. */
const LISTING_PAGE_EXPIRED = "LISTING_PAGE_EXPIRED";
const MOST_LISTING_STARTS = 3;

/** The host's answer to a first page asked since a listing the library still reads as: nothing changed. */
const LISTING_UNCHANGED = "LISTING_UNCHANGED";

let listingCount = 0;
/** The listing each list of items came from, for the next listing to be asked since it. */
const listingOf = new WeakMap<readonly LibraryItem[], string>();

/**
 * The items of a listing that the library still reads as, with the texts of how long ago a book was read made
 * anew (they move with the clock); an item whose text moved is replaced, the list itself only when one was.
 */
function withFreshTimes(items: readonly LibraryItem[]): LibraryItem[] {
  const now = Date.now();
  const texts = new Map<string, string>();
  let fresh: LibraryItem[] | undefined;
  items.forEach((item, i) => {
    if (!item.lastOpenedAt) return;
    const detail = describeLastRead(item.lastOpenedAt, item.progress / 100, now, texts);
    if (detail === item.detail) return;
    fresh ??= items.slice();
    fresh[i] = { ...item, detail };
  });
  if (!fresh) return items as LibraryItem[];
  listingOf.set(fresh, listingOf.get(items)!);
  return fresh;
}

/**
 * The host's answer to a first page asked since an earlier listing that differs from it in a few records: the
 * earlier listing's places of the records that went or changed, and the records that came or changed with their
 * places in the new listing.
 */
interface ListingChanges {
  count: number;
  dropped: number[];
  at: number[];
  records: PublicationSummary[];
}

/**
 * The listing `previous` with `changes` applied: the items kept stay in their order and the records sent go to
 * their places. Nothing when the changes do not fit that listing (the whole listing is then asked for).
 */
function applyListingChanges(
  previous: readonly LibraryItem[],
  changes: ListingChanges,
  made = itemListing(),
): LibraryItem[] | undefined {
  const { count, dropped, at, records } = changes;
  if (at.length !== records.length || count !== previous.length - dropped.length + at.length) return undefined;
  const gone = new Uint8Array(previous.length);
  for (const i of dropped) {
    if (!Number.isInteger(i) || i < 0 || i >= previous.length || gone[i]) return undefined;
    gone[i] = 1;
  }
  const sent = toLibraryItems(records, made);
  const items: LibraryItem[] = new Array(count);
  let kept = 0;
  let next = 0;
  for (let j = 0; j < count; j += 1) {
    if (next < at.length && at[next] === j) {
      items[j] = sent[next]!;
      next += 1;
      continue;
    }
    while (gone[kept]) kept += 1;
    items[j] = previous[kept]!;
    kept += 1;
  }
  return next === at.length ? items : undefined;
}

/**
 * The library in the host's order, a page at a time. The pages of one listing come from one read of the library
 * that the host makes at the first page, so a book changed meanwhile is in the next listing, never twice in this
 * one; a listing the host dropped (it keeps one a minute after its last page) is asked again from the start.
 */
async function listPublicationPages({ previous, onFirstPage }: ListingOptions): Promise<LibraryItem[]> {
  let whole = false;
  listings: for (let start = 1; ; start += 1) {
    const listing = `${Date.now().toString(36)}-${(listingCount += 1)}-${Math.random().toString(36).slice(2)}`;
    const made = itemListing();
    const items: LibraryItem[] = [];
    // A reload of a large library reads it on the host only, and takes in only the books that changed.
    const since = previous && !whole ? listingOf.get(previous) : undefined;
    try {
      for (;;) {
        const page = await hostCommand<PublicationSummary[] | { changes: ListingChanges }>("list_publications", {
          listing,
          offset: items.length,
          limit: PUBLICATION_PAGE_SIZE,
          ...(since && items.length === 0 ? { since, changes: true } : {}),
        });
        if (!Array.isArray(page)) {
          const changed = previous && applyListingChanges(previous, page.changes, made);
          if (!changed) {
            whole = true;
            continue listings;
          }
          listingOf.set(changed, listing);
          return withFreshTimes(changed);
        }
        for (const item of toLibraryItems(page, made)) {
          // The unchanged book's item is kept: the new copy's texts are dropped as soon as they are made.
          const before = previous?.[items.length];
          items.push(before && sameLibraryItem(before, item) ? before : item);
        }
        // A short page is the last; so is a host's whole list at once.
        if (page.length !== PUBLICATION_PAGE_SIZE) {
          listingOf.set(items, listing);
          return items;
        }
        if (items.length === page.length) onFirstPage?.(items.slice());
      }
    } catch (error) {
      if (error === LISTING_UNCHANGED && previous) return withFreshTimes(previous);
      if (start >= MOST_LISTING_STARTS || error !== LISTING_PAGE_EXPIRED) throw error;
    }
  }
}

// An import's outcome, its new formats added to the library's noted ones.
function imported(results: readonly ImportResult[]): ImportOutcome {
  const outcome = groupImportResults(results);
  noteImportedFormats(outcome.imported);
  return outcome;
}

export async function importBooks(paths: string[], overwriteExisting = false): Promise<ImportOutcome> {
  return imported(await changed(hostCommand<ImportResult[]>("import_books", { paths, overwriteExisting })));
}

export async function importComicDirectories(paths: string[], overwriteExisting = false): Promise<ImportOutcome> {
  return imported(await changed(hostCommand<ImportResult[]>("import_comic_directories", { paths, overwriteExisting })));
}

export async function resolveDeletedPublicationImport(
  path: string,
  publicationId: string,
  publicationType: PublicationType,
  relation: string,
): Promise<{ publication: LibraryItem; warning: string | null }> {
  const result = await hostCommand<ImportResult>("resolve_deleted_publication_import", {
    path,
    publicationId,
    publicationType,
    relation,
  });
  if (result.status !== "imported" || !result.publication) {
    throw new Error(result.message || "IMPORT_RESOLUTION_FAILED");
  }
  scheduleSyncTrigger();
  return { publication: toLibraryItem(result.publication), warning: result.message };
}

export async function resolveImportFilenameConflict(
  path: string,
  publicationType: PublicationType,
  existingPublicationId: string,
  relation: string,
  fileChoice: string,
): Promise<LibraryItem> {
  const summary = await changed(
    hostCommand<PublicationSummary>("resolve_import_filename_conflict", {
      path,
      publicationType,
      existingPublicationId,
      relation,
      fileChoice,
    }),
  );
  return toLibraryItem(summary);
}

export async function removePublication(publicationId: string): Promise<void> {
  if (!isHostAvailable()) return;
  await changed(hostCommand("remove_publication", { publicationId }));
}

export async function removePublications(publicationIds: string[]): Promise<void> {
  await changed(hostCommand("remove_publications", { publicationIds }));
}

/** Shelves asked for at a time: the listing runs on the host's interface thread, which one answer must not hold. */
export const SHELF_PAGE_SIZE = 2_000;

export async function listShelves(): Promise<Shelf[]> {
  if (!isHostAvailable()) return [];
  const shelves: Shelf[] = [];
  const seen = new Set<string>();
  for (;;) {
    const page = await hostCommand<Shelf[]>("list_shelves", { offset: shelves.length, limit: SHELF_PAGE_SIZE });
    let added = 0;
    for (const shelf of page) {
      // A shelf that moved between two pages (sync changed the list meanwhile) is taken once.
      if (seen.has(shelf.id)) continue;
      seen.add(shelf.id);
      shelves.push(shelf);
      added += 1;
    }
    // A short page is the last; so is one that brought nothing new, or the whole list at once.
    if (page.length < SHELF_PAGE_SIZE || page.length > SHELF_PAGE_SIZE || added === 0) return shelves;
  }
}

export function createShelf(
  name: string,
  publicationType: PublicationType,
  icon: string,
  color: string,
): Promise<Shelf> {
  return changed(hostCommand<Shelf>("create_shelf", { name, publicationType, icon, color }));
}

export async function updateShelf(shelfId: string, name: string, icon: string, color: string): Promise<void> {
  await changed(hostCommand("update_shelf", { shelfId, name, icon, color }));
}

export async function deleteShelf(shelfId: string): Promise<void> {
  await changed(hostCommand("delete_shelf", { shelfId }));
}

export async function addPublicationToShelf(publicationId: string, shelfId: string): Promise<void> {
  await changed(hostCommand("add_publication_to_shelf", { publicationId, shelfId }));
}

export async function movePublicationToShelf(publicationId: string, shelfId: string | null): Promise<void> {
  await changed(hostCommand("move_publication_to_shelf", { publicationId, shelfId }));
}

export async function movePublicationsToShelf(publicationIds: string[], shelfId: string | null): Promise<void> {
  await changed(hostCommand("move_publications_to_shelf", { publicationIds, shelfId }));
}

export async function setPublicationCoverFromPath(publicationId: string, path: string): Promise<string | undefined> {
  if (!isHostAvailable()) return undefined;
  return changed(hostCommand<string>("set_publication_cover_from_path", { publicationId, path }));
}

export async function savePublicationCover(
  publicationId: string,
  image: Blob,
  coverSource = "USER_CUSTOM",
): Promise<string> {
  const bytes = Array.from(new Uint8Array(await image.arrayBuffer()));
  return changed(
    hostCommand<string>("save_publication_cover", {
      publicationId,
      bytes,
      mimeType: image.type || "application/octet-stream",
      coverSource,
    }),
  );
}

export function previewComicImport(paths: string[]): Promise<ComicImportPreview[]> {
  return hostCommand<ComicImportPreview[]>("preview_comic_import", { paths });
}

const EBOOK_EXTENSIONS = ["epub", "txt", "pdf", "mobi", "azw", "azw3", "fb2", "fbz", "fb2.zip"];
const COVER_EXTENSIONS = ["jpg", "jpeg", "jfif", "png", "webp", "gif", "bmp", "avif", "ico"];
const COMIC_FILE_EXTENSIONS = [
  "pdf",
  "epub",
  "cbz",
  "zip",
  "cbr",
  "rar",
  "jpg",
  "jpeg",
  "png",
  "webp",
  "gif",
  "bmp",
  "avif",
];

/** The e-book import dialog, then the import; nothing when cancelled or without the host. */
export async function chooseAndImportBooks(): Promise<ImportOutcome | undefined> {
  if (!isHostAvailable()) return undefined;
  const paths = dialogPaths(
    await openFileDialog({
      title: translate("service.readerApi.importEbooks"),
      multiple: true,
      directory: false,
      filters: [{ name: translate("service.readerApi.ebooks"), extensions: EBOOK_EXTENSIONS }],
    }),
  );
  if (paths.length === 0) return undefined;
  return importBooks(paths);
}

/** The cover dialog: one image path, or nothing. */
export async function chooseCustomCoverPath(): Promise<string | undefined> {
  if (!isHostAvailable()) return undefined;
  const paths = dialogPaths(
    await openFileDialog({
      title: translate("service.readerApi.chooseCustomCover"),
      multiple: false,
      filters: [{ name: translate("service.readerApi.coverImages"), extensions: COVER_EXTENSIONS }],
    }),
  );
  return paths[0];
}

/** The comic dialog: folders or files as asked; an empty list when cancelled or without the host. */
export async function chooseComicPaths(directory: boolean): Promise<string[]> {
  if (!isHostAvailable()) return [];
  return dialogPaths(
    await openFileDialog({
      title: translate("comicImport.title"),
      multiple: true,
      directory,
      filters: directory ? undefined : [{ name: translate("comicImport.files"), extensions: COMIC_FILE_EXTENSIONS }],
    }),
  );
}

interface DragDropPayload {
  type?: "enter" | "over" | "leave" | "drop";
  paths?: string[];
}

/** Follows file drags on this window: hovering on and off, and the dropped paths. */
export async function listenForFileDrop(
  onHover: (hovering: boolean) => void,
  onDrop: (paths: string[]) => void,
): Promise<(() => void) | undefined> {
  if (!isHostAvailable()) return undefined;
  return listenHostEvent<DragDropPayload>(SHELL_DRAG_DROP_EVENT, ({ payload }) => {
    if (payload?.type === "enter") onHover(true);
    else if (payload?.type === "leave") onHover(false);
    else if (payload?.type === "drop") {
      onHover(false);
      onDrop(payload.paths ?? []);
    }
  });
}
