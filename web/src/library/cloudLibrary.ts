// The signed-in account's cloud publications merged into the library view: a bound publication gets its cloud and
// transfer facts, a cloud-only publication that is ready in the cloud becomes an item of its own (a press on it
// downloads it) on the local shelves its memberships name. Also what the transfer poll compares, and which cover blobs are worth asking the host to
// cache.
import {
  type CloudPublicationProjectionDto,
  type LibraryItem,
  type ReaderTransferTaskDto,
  type Shelf,
  newestTasks,
  describeLastRead,
  displayTitle,
  paletteFor,
} from "../services/readerApi";
import { translate } from "../i18n/i18n";
import type { CloudState, ShownItem, TransferState } from "./libraryView";

/** Item ids of cloud-only publications, kept apart from local publication ids. */
export const CLOUD_ITEM_PREFIX = "cloud:";

export function isCloudOnlyItem(item: ShownItem): boolean {
  return item.id.startsWith(CLOUD_ITEM_PREFIX);
}

const OPEN_STATES = new Set(["PENDING", "RUNNING", "PAUSED"]);

function transferOf(
  task: ReaderTransferTaskDto | undefined,
): Pick<CloudState, "transferState" | "transferProgress" | "taskPaused" | "errorKey" | "taskId"> {
  if (!task) return { transferState: "idle" };
  const upload = task.direction === "UPLOAD";
  const progress = task.bytesTotal > 0 ? Math.min(100, (task.bytesCompleted / task.bytesTotal) * 100) : 0;
  if (OPEN_STATES.has(task.state)) {
    const state: TransferState = upload ? "uploading" : "downloading";
    return {
      transferState: state,
      transferProgress: progress,
      taskPaused: task.state === "PAUSED",
      taskId: task.taskId,
    };
  }
  if (task.state === "ERROR") {
    return { transferState: upload ? "uploadFailed" : "downloadFailed", errorKey: task.errorKey, taskId: task.taskId };
  }
  return { transferState: "idle" };
}

function cloudStateOf(entry: CloudPublicationProjectionDto, task: ReaderTransferTaskDto | undefined): CloudState {
  const bound = entry.localPublicationId !== null;
  return {
    cloudPublicationId: entry.cloudPublicationId,
    resourceSyncPolicy: entry.resourceSyncPolicy,
    localRecordExists: bound,
    localExists: bound && entry.localReady === true,
    cloudExists: entry.cloudFileState === "READY",
    localPackageCount: entry.localPackageCount,
    cloudPackageCount: entry.packageCount,
    otherEdition: bound && entry.cloudEditionDiffers === true,
    ...transferOf(task),
  };
}

/**
 * The local shelves a cloud-only publication is on. The host names them (its memberships wait for a local copy to
 * bind to), so the card finds them by name among the shelves of its kind; a name two shelves share counts once.
 */
function shelfIdsByName(names: unknown, type: LibraryItem["type"], shelves: readonly Shelf[]): string[] {
  if (!Array.isArray(names) || names.length === 0) return [];
  const ids: string[] = [];
  for (const name of new Set(names.filter((value): value is string => typeof value === "string"))) {
    const shelf = shelves.find((entry) => entry.publicationType === type && entry.name === name);
    if (shelf && !ids.includes(shelf.id)) ids.push(shelf.id);
  }
  return ids;
}

function cloudOnlyItem(entry: CloudPublicationProjectionDto, cloud: CloudState, shelves: readonly Shelf[]): ShownItem {
  const progress = Math.round(Math.max(0, Math.min(1, entry.progression ?? 0)) * 100);
  const id = `${CLOUD_ITEM_PREFIX}${entry.cloudPublicationId}`;
  const type = entry.publicationType === "comic" ? "comic" : "ebook";
  const item: LibraryItem = {
    id,
    type,
    format: entry.format,
    title: displayTitle(entry.title),
    author: entry.author ? entry.author : translate("service.readerApi.unknownAuthor"),
    progress,
    detail: describeLastRead(entry.lastReadAt ?? null, progress / 100),
    coverPath: entry.coverPath ?? null,
    sourcePath: "",
    sourceFileName: "",
    pageCount: null,
    createdAt: entry.lastReadAt ?? "",
    lastOpenedAt: entry.lastReadAt ?? null,
    shelfIds: shelfIdsByName(entry.shelfNames, type, shelves),
    palette: paletteFor(id),
  };
  return { ...item, cloud };
}

/** The library's items with the cloud entries merged in; without entries the local items come back unchanged. */
export function mergeCloudItems(
  local: readonly ShownItem[],
  entries: readonly CloudPublicationProjectionDto[],
  tasks: readonly ReaderTransferTaskDto[],
  shelves: readonly Shelf[] = [],
): ShownItem[] {
  if (entries.length === 0) return [...local];
  const newest = newestTasks(tasks);
  const byLocal = new Map<string, CloudPublicationProjectionDto>();
  for (const entry of entries) if (entry.localPublicationId) byLocal.set(entry.localPublicationId, entry);
  const merged: ShownItem[] = local.map((item) => {
    const entry = byLocal.get(item.id);
    if (!entry) return item;
    const cloud = cloudStateOf(entry, newest.get(entry.cloudPublicationId));
    // A bound book whose own cover is missing shows the cover the cloud copy carries.
    return { ...item, coverPath: item.coverPath ?? entry.coverPath ?? null, cloud };
  });
  for (const entry of entries) {
    if (entry.localPublicationId !== null || entry.cloudFileState !== "READY") continue;
    merged.push(cloudOnlyItem(entry, cloudStateOf(entry, newest.get(entry.cloudPublicationId)), shelves));
  }
  return merged;
}

export function hasMovingTask(tasks: readonly ReaderTransferTaskDto[]): boolean {
  return tasks.some((task) => task.state === "PENDING" || task.state === "RUNNING");
}

/** What the transfer poll compares: every task's id and state. Progress alone changes nothing in it. */
export function transferSignature(tasks: readonly ReaderTransferTaskDto[]): string {
  return tasks.map((task) => `${task.taskId}:${task.state}`).join("|");
}

/**
 * Throttles the host's cover caching: each blob is asked for at most once a minute, and with nothing new to ask
 * the command runs at most once a minute (it also lets this device's cover uploads move on).
 */
export class CoverRefresh {
  private heldUntil = new Map<string, number>();
  private nextCall = 0;
  private running: Promise<boolean> | undefined;

  constructor(
    private readonly cache: () => Promise<number>,
    private readonly now: () => number = Date.now,
  ) {}

  /** Resolves true when the host was asked (the list is then worth fetching again). */
  offer(entries: readonly CloudPublicationProjectionDto[]): Promise<boolean> {
    if (this.running) return this.running;
    const now = this.now();
    for (const entry of entries) if (entry.coverBlobId && entry.coverPath) this.heldUntil.delete(entry.coverBlobId);
    const picked: string[] = [];
    for (const entry of entries) {
      const blob = entry.coverBlobId;
      if (!blob || entry.coverPath || picked.includes(blob)) continue;
      if ((this.heldUntil.get(blob) ?? 0) > now) continue;
      if (picked.length < 8) picked.push(blob);
    }
    if (picked.length === 0 && now < this.nextCall) return Promise.resolve(false);
    this.nextCall = now + 60_000;
    for (const blob of picked) this.heldUntil.set(blob, now + 60_000);
    this.running = this.cache()
      .then(() => true)
      .catch(() => false)
      .finally(() => {
        this.running = undefined;
      });
    return this.running;
  }
}
