// What the library page shows of the shell's items: the shown list for a kind, shelf and search (in the chosen
// order), each item's shelf label, what its card and context menu may do, the cloud part that counts, and the
// actions the page and its context menu report to the shell.
import { refusedForItsHash } from "../services/readerApi/accountCloud";
import type { LibraryItem, PublicationType, Shelf } from "../services/readerApi";

export type TransferState = "idle" | "uploading" | "downloading" | "uploadFailed" | "downloadFailed";

/** The cloud side of an item, present only for accounts that keep publications in the cloud. */
export interface CloudState {
  cloudPublicationId: string;
  resourceSyncPolicy: string;
  localRecordExists: boolean;
  localExists: boolean;
  cloudExists: boolean;
  transferState: TransferState;
  /** The newest transfer task of this cloud publication, open or failed. */
  taskId?: string;
  transferProgress?: number;
  taskPaused?: boolean;
  errorKey?: string | null;
  localPackageCount?: number;
  cloudPackageCount?: number;
  /** The cloud holds another edition of this book than the file here: the user picks which one stays. */
  otherEdition?: boolean;
}

export type ShownItem = LibraryItem & { cloud?: CloudState };

/** What the library page and its context menu report to the shell, which carries every action out. */
export interface LibraryPageActions {
  onOpen: (item: ShownItem) => void;
  onImport: () => void;
  onAddToShelf: (item: ShownItem, shelfId: string) => void;
  onMoveToShelf: (item: ShownItem, shelfId: string | null) => void;
  onBatchMove: (ids: string[], shelfId: string | null) => void;
  onRemove: (item: ShownItem) => void;
  onBatchRemove: (ids: string[]) => void;
  onChangeCover: (item: ShownItem) => void;
  onCloudAction: (item: ShownItem) => void;
  onReplaceCloudEdition: (item: ShownItem) => void;
  onDeleteCloudCopy: (item: ShownItem) => void;
  onDeleteEverywhere: (item: ShownItem) => void;
  onExportNotes: (item: ShownItem) => void;
  onExportPublication: (item: ShownItem) => void;
}

export type ShelfSelection = "all" | "uncategorized" | string;
export type SortField = "recent" | "name";
export type SortDirection = "asc" | "desc";

export interface ShelfLabel {
  isDefault: boolean;
  color: string;
  icon: string;
  text: string;
}

export const DEFAULT_SHELF_COLOR = "#8A948E";

const TRANSFERABLE_POLICIES = new Set(["BOOK_FILE", "COMIC_PACKAGES"]);

/** The cloud part only counts when the publication can travel to and from the cloud. */
export function transferableCloud(item: ShownItem): CloudState | undefined {
  return item.cloud && TRANSFERABLE_POLICIES.has(item.cloud.resourceSyncPolicy) ? item.cloud : undefined;
}

export interface ItemFlags {
  open: boolean;
  localRecord: boolean;
  localFiles: boolean;
  inCloud: boolean;
  transferable: boolean;
  transferring: boolean;
  cloudOnly: boolean;
}

export function itemFlags(item: ShownItem, openIds: ReadonlySet<string>): ItemFlags {
  const cloud = item.cloud;
  const localRecord = !cloud || cloud.localRecordExists;
  const localFiles = localRecord && !item.fileUnavailable && (!cloud || cloud.localExists);
  const inCloud = Boolean(cloud?.cloudExists);
  const moving = cloud?.transferState === "uploading" || cloud?.transferState === "downloading";
  const counted = transferableCloud(item);
  return {
    open: openIds.has(item.id),
    localRecord,
    localFiles,
    inCloud,
    transferable: localFiles && Boolean(counted) && !inCloud,
    transferring: moving,
    cloudOnly: Boolean(counted && counted.cloudExists && !counted.localExists),
  };
}

export function lowerForLocale(text: string): string {
  try {
    return text.toLocaleLowerCase();
  } catch {
    return text.toLowerCase();
  }
}

function validTime(value: string | null | undefined): number | undefined {
  if (!value) return undefined;
  const at = Date.parse(value);
  return Number.isNaN(at) ? undefined : at;
}

const byId = (a: ShownItem, b: ShownItem) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

const titleCollator = new Intl.Collator("zh-CN", { numeric: true, sensitivity: "base" });

/**
 * Opened items come before never-opened ones whichever way the list runs, since "recent" asks what was read; the
 * direction only reverses the comparison of times. Ties fall back to the id so the order never flickers.
 */
export function compareItems(a: ShownItem, b: ShownItem, field: SortField, direction: SortDirection): number {
  const sign = direction === "asc" ? 1 : -1;
  if (field === "name") {
    return titleCollator.compare(a.title, b.title) * sign || byId(a, b);
  }
  const openedA = validTime(a.lastOpenedAt);
  const openedB = validTime(b.lastOpenedAt);
  if (openedA !== undefined && openedB === undefined) return -1;
  if (openedA === undefined && openedB !== undefined) return 1;
  const timeA = openedA ?? validTime(a.createdAt) ?? 0;
  const timeB = openedB ?? validTime(b.createdAt) ?? 0;
  return (timeA - timeB) * sign || byId(a, b);
}

export function itemsOfShelf(items: readonly ShownItem[], kind: PublicationType, shelf: ShelfSelection): ShownItem[] {
  return items.filter((item) => {
    if (item.type !== kind) return false;
    if (shelf === "all") return true;
    if (shelf === "uncategorized") return item.shelfIds.length === 0;
    return item.shelfIds.includes(shelf);
  });
}

// The lower-cased "title author" of each item, made once per item object: every keystroke of a search runs over
// the whole library, and items are replaced (not changed) when the library reloads.
const searchTexts = new WeakMap<ShownItem, string>();

function searchTextOf(item: ShownItem): string {
  let text = searchTexts.get(item);
  if (text === undefined) {
    text = lowerForLocale(`${item.title} ${item.author}`);
    searchTexts.set(item, text);
  }
  return text;
}

export function searchItems(items: readonly ShownItem[], query: string): ShownItem[] {
  const needle = lowerForLocale(query.trim());
  if (needle === "") return [...items];
  return items.filter((item) => searchTextOf(item).includes(needle));
}

/**
 * Sorts `items` in place in the order of `compareItems`. For "recent" each item's times are read once before the
 * sort rather than parsed again in each of its n·log n comparisons, and a list already in order (the host lists the
 * library most recent first) is left as it is after one pass.
 */
export function sortItems(items: ShownItem[], field: SortField, direction: SortDirection): ShownItem[] {
  if (field === "name") return items.sort((a, b) => compareItems(a, b, field, direction));
  const sign = direction === "asc" ? 1 : -1;
  const keyed = items.map((item) => {
    const opened = validTime(item.lastOpenedAt);
    return { item, opened: opened !== undefined, time: opened ?? validTime(item.createdAt) ?? 0 };
  });
  const compare = (a: (typeof keyed)[number], b: (typeof keyed)[number]) => {
    if (a.opened !== b.opened) return a.opened ? -1 : 1;
    return (a.time - b.time) * sign || byId(a.item, b.item);
  };
  let ordered = true;
  for (let i = 1; i < keyed.length && ordered; i += 1) ordered = compare(keyed[i - 1], keyed[i]) <= 0;
  if (ordered) return items;
  keyed.sort(compare);
  for (let i = 0; i < keyed.length; i += 1) items[i] = keyed[i].item;
  return items;
}

export function shownItems(
  items: readonly ShownItem[],
  kind: PublicationType,
  shelf: ShelfSelection,
  query: string,
  field: SortField,
  direction: SortDirection,
): ShownItem[] {
  return sortItems(searchItems(itemsOfShelf(items, kind, shelf), query), field, direction);
}

// The ids of a shelf list, kept while the list lives: the counts are taken again whenever the items change.
const shelfIdSets = new WeakMap<readonly Shelf[], ReadonlySet<string>>();

function shelfIdsOf(shelves: readonly Shelf[]): ReadonlySet<string> {
  let ids = shelfIdSets.get(shelves);
  if (!ids) {
    ids = new Set(shelves.map((shelf) => shelf.id));
    shelfIdSets.set(shelves, ids);
  }
  return ids;
}

/**
 * How many of `items` each shelf selection holds: "all", "uncategorized" (no shelf) and each of `shelves` by id,
 * where a shelf that holds none is left out (it reads 0). One pass over the items, whatever the number of shelves:
 * the rail asks for every shelf at once, and a synced library may hold a hundred thousand empty ones.
 */
export function shelfCountsOf(items: readonly ShownItem[], shelves: readonly Shelf[]): Record<string, number> {
  const counts: Record<string, number> = { all: items.length, uncategorized: 0 };
  const known = shelfIdsOf(shelves);
  const byShelf = new Map<string, number>();
  for (const item of items) {
    const ids = item.shelfIds;
    if (ids.length === 0) counts.uncategorized += 1;
    for (let i = 0; i < ids.length; i += 1) {
      // An item counts once for a shelf it names twice.
      if (known.has(ids[i]) && ids.indexOf(ids[i]) === i) byShelf.set(ids[i], (byShelf.get(ids[i]) ?? 0) + 1);
    }
  }
  for (const [id, count] of byShelf) counts[id] = count;
  return counts;
}

export function shelfLabelOf(item: ShownItem, shelves: readonly Shelf[], uncategorized: string): ShelfLabel {
  const found = item.shelfIds
    .map((id) => shelves.find((shelf) => shelf.id === id))
    .filter((shelf): shelf is Shelf => shelf !== undefined);
  if (found.length === 0) return { isDefault: true, color: DEFAULT_SHELF_COLOR, icon: "folder", text: uncategorized };
  return { isDefault: false, color: found[0].color, icon: found[0].icon, text: found.map((s) => s.name).join(" · ") };
}

/** A card's download refused because the cloud's file is not the one the account records (see refusedForItsHash). */
export function failedItsHash(cloud: Pick<CloudState, "transferState" | "errorKey">): boolean {
  return cloud.transferState === "downloadFailed" && refusedForItsHash(cloud.errorKey);
}

/** The next cloud action a card offers, as a message key (and whether the error's message follows). */
export function cloudActionKey(item: ShownItem, flags: ItemFlags): { key: string; withError: boolean } | undefined {
  const cloud = transferableCloud(item);
  if (!cloud) return undefined;
  switch (cloud.transferState) {
    case "uploading":
    case "downloading":
      return undefined;
    case "uploadFailed":
      return cloud.taskPaused
        ? { key: "upgrade.transfer.resume", withError: false }
        : { key: "component.bookCard.theLastUploadFailedAndIsStillPendingClickTo", withError: true };
    case "downloadFailed":
      if (cloud.taskPaused) return { key: "upgrade.transfer.resume", withError: false };
      return failedItsHash(cloud)
        ? { key: "library.cloud.cloudCopyDoesNotMatch", withError: false }
        : { key: "component.bookCard.downloadFailedClickToRetry", withError: true };
    default: {
      if (flags.localFiles && cloud.otherEdition) return { key: "library.cloud.otherEditionInCloud", withError: false };
      if (flags.localFiles && !cloud.cloudExists) return { key: "component.bookCard.uploadToCloud", withError: false };
      const fewerPackages = (cloud.localPackageCount ?? 0) < (cloud.cloudPackageCount ?? 0);
      if (cloud.cloudExists && (!flags.localFiles || fewerPackages)) return { key: "app.download", withError: false };
      return undefined;
    }
  }
}

export type MenuAction =
  | "open"
  | "import"
  | "cloudAction"
  | "replaceCloudEdition"
  | "addToShelf"
  | "moveToShelf"
  | "changeCover"
  | "exportPublication"
  | "exportNotes"
  | "remove"
  | "deleteCloudCopy"
  | "deleteEverywhere";

export type MenuEntry =
  | { kind: "action"; key: string; action: MenuAction; disabled: boolean }
  | { kind: "shelves"; key: string; action: "addToShelf" | "moveToShelf"; disabled: boolean }
  | { kind: "note"; keys: string[] }
  | { kind: "separator" };

/** The context menu of an item, in order, with what is shown and what is disabled. */
export function contextMenuEntries(item: ShownItem, flags: ItemFlags, shelves: readonly Shelf[]): MenuEntry[] {
  const { open, localRecord, localFiles, inCloud, transferable, transferring } = flags;
  const entries: MenuEntry[] = [];
  const action = (key: string, act: MenuAction, disabled = false) =>
    entries.push({ kind: "action", key, action: act, disabled });
  if (localFiles && !open) action("page.libraryPage.open", "open");
  if (localRecord && !localFiles && !inCloud) {
    entries.push({ kind: "note", keys: ["page.libraryPage.resourceUnavailable"] });
    action("page.libraryPage.reimportResource", "import", open || transferring);
  }
  if (!localFiles && inCloud) action("page.libraryPage.downloadToThisDevice", "cloudAction", transferring);
  if (transferable) action("component.bookCard.uploadToCloud", "cloudAction", transferring);
  if (localFiles && item.cloud?.otherEdition && transferableCloud(item)) {
    entries.push({ kind: "note", keys: ["library.cloud.otherEditionInCloud"] });
    action("library.cloud.downloadCloudEdition", "cloudAction", open || transferring);
    action("library.cloud.replaceCloudEdition", "replaceCloudEdition", transferring);
  }
  if (localRecord && item.shelfIds.length === 0) {
    entries.push({
      kind: "shelves",
      key: "page.libraryPage.addToCategory",
      action: "addToShelf",
      disabled: open || shelves.length === 0,
    });
  }
  if (localRecord && item.shelfIds.length > 0) {
    entries.push({ kind: "shelves", key: "page.libraryPage.moveToCategory", action: "moveToShelf", disabled: open });
  }
  if (localRecord) action("page.libraryPage.customCover", "changeCover", open);
  if (localFiles && !transferring) action("export.menu", "exportPublication");
  if (localRecord) action("page.libraryPage.exportAllNotes", "exportNotes");
  if (localRecord || inCloud) entries.push({ kind: "separator" });
  if (localRecord) action("page.libraryPage.deleteLocalCopyOnly", "remove", open || transferring);
  if (inCloud) action("page.libraryPage.deleteCloudCopyOnly", "deleteCloudCopy", open || transferring);
  if (localRecord && inCloud) {
    action("page.libraryPage.deleteLocalAndCloudCopies", "deleteEverywhere", open || transferring);
  }
  if (open) entries.push({ kind: "note", keys: ["page.libraryPage.readingNowCloseTheReaderBeforeManagingIt"] });
  return entries;
}
