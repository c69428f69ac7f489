// The library window's cloud actions: the card's next cloud step (upload, download, retry or resume), a press on a
// cloud-only book, deleting the cloud copy, and deleting both copies (the cloud copy first; the local one only when
// that worked). Each asks first where something is lost and ends in a toast and a reload; every transfer started
// here is remembered, so that its end is told.
import { WINDOW_EVENTS } from "../bridge/windowEvents";
import { translate } from "../i18n/i18n";
import { hostErrorText } from "../errors/hostErrorText";
import { readerApi } from "../services/readerApi";
import type { ActionContext } from "./libraryActions";
import { confirmAction, notify } from "../ui/feedback";
import { type CloudState, type ShownItem, failedItsHash } from "./libraryView";
import { isCloudOnlyItem } from "./cloudLibrary";

const SEPARATOR = "：";

function failed(key: string, error: unknown, values?: Record<string, unknown>): void {
  notify(`${translate(key, values)}${SEPARATOR}${hostErrorText(error)}`, "error");
}

const TRANSFERABLE_POLICIES = new Set(["BOOK_FILE", "COMIC_PACKAGES"]);
/** Cloud publications with an action still running: a second press waits for nothing and does nothing. */
const running = new Set<string>();

type CloudStep =
  | "upload"
  | "download"
  | "otherEdition"
  | "cancelDownload"
  | "retryUpload"
  | "retryDownload"
  | "mismatch"
  | "none";

/** What the card's cloud action does now, from the item's cloud and transfer state. */
export function cloudStep(cloud: CloudState): CloudStep {
  switch (cloud.transferState) {
    case "downloading":
      return cloud.taskId ? "cancelDownload" : "none";
    case "uploading":
      // A paused upload goes on: the start command finds the open task.
      return cloud.taskPaused ? "upload" : "none";
    case "uploadFailed":
      return "retryUpload";
    case "downloadFailed":
      return failedItsHash(cloud) ? "mismatch" : "retryDownload";
    default: {
      const fewerPackages =
        cloud.localPackageCount !== undefined &&
        cloud.cloudPackageCount !== undefined &&
        cloud.localPackageCount < cloud.cloudPackageCount;
      // Never an upload here: it would put this edition over the one another device sent, unasked.
      if (cloud.localExists && cloud.otherEdition) return "otherEdition";
      if (cloud.localExists && !cloud.cloudExists) return "upload";
      if (cloud.cloudExists && (!cloud.localExists || fewerPackages)) return "download";
      return "none";
    }
  }
}

/** The card's cloud action: upload, download, cancel a running download, or start a failed transfer again. */
export async function cloudAction(context: ActionContext, item: ShownItem): Promise<void> {
  const cloud = item.cloud;
  if (!cloud || !TRANSFERABLE_POLICIES.has(cloud.resourceSyncPolicy)) return;
  const id = cloud.cloudPublicationId;
  if (running.has(id)) return;
  running.add(id);
  try {
    const started = (taskId: string, direction: "UPLOAD" | "DOWNLOAD") =>
      context.rememberTransfer?.(taskId, direction, item.title);
    switch (cloudStep(cloud)) {
      case "upload":
        started(await readerApi.startReaderUpload(id), "UPLOAD");
        notify(translate("library.cloud.uploadStarted", { title: item.title }), "info");
        break;
      case "retryUpload":
        if (cloud.taskId) await readerApi.cancelReaderTransfer(cloud.taskId);
        started(await readerApi.startReaderUpload(id), "UPLOAD");
        notify(translate("library.cloud.uploadStarted", { title: item.title }), "info");
        break;
      case "otherEdition":
        if (!(await confirmAction(translate("library.cloud.confirmDownloadCloudEdition", { title: item.title })))) {
          return;
        }
        started(await readerApi.startReaderDownload(id), "DOWNLOAD");
        notify(translate("library.cloud.downloadStarted", { title: item.title }), "info");
        break;
      case "download":
      case "retryDownload":
        started(await readerApi.startReaderDownload(id), "DOWNLOAD");
        notify(translate("library.cloud.downloadStarted", { title: item.title }), "info");
        break;
      case "cancelDownload":
        await readerApi.cancelReaderTransfer(cloud.taskId as string);
        notify(translate("app.cancellingDownloadFor", { title: item.title }), "info");
        break;
      case "mismatch":
        notify(translate("library.cloud.cloudCopyDoesNotMatch"), "error");
        return;
      case "none":
        return;
    }
    await (context.reloadCloud ?? context.reload)();
  } catch (error) {
    failed("app.cloudFileActionFailed", error);
  } finally {
    running.delete(id);
  }
}

/** This device's edition over the other one the cloud holds, once the user said so: the other devices then take it. */
export async function replaceCloudEdition(context: ActionContext, item: ShownItem): Promise<void> {
  const cloud = item.cloud;
  if (!cloud?.otherEdition || !TRANSFERABLE_POLICIES.has(cloud.resourceSyncPolicy)) return;
  const id = cloud.cloudPublicationId;
  if (running.has(id)) return;
  if (!(await confirmAction(translate("library.cloud.confirmReplaceCloudEdition", { title: item.title })))) return;
  running.add(id);
  try {
    const taskId = await readerApi.startReaderUpload(id);
    context.rememberTransfer?.(taskId, "UPLOAD", item.title);
    notify(translate("library.cloud.uploadStarted", { title: item.title }), "info");
    await (context.reloadCloud ?? context.reload)();
  } catch (error) {
    failed("app.cloudFileActionFailed", error);
  } finally {
    running.delete(id);
  }
}

/**
 * A press on a book that is only in the cloud opens nothing: it brings the book down when nothing is moving it
 * (or its download failed). While it downloads or uploads, the press does nothing; the card's menu cancels.
 */
export async function openCloudOnlyItem(context: ActionContext, item: ShownItem): Promise<void> {
  const cloud = item.cloud;
  if (!cloud?.cloudExists) {
    notify(translate("page.libraryPage.resourceUnavailable"), "info");
    return;
  }
  if (cloud.transferState === "idle" || cloud.transferState === "downloadFailed") await cloudAction(context, item);
}

export async function deleteCloudCopy(context: ActionContext, item: ShownItem): Promise<void> {
  const cloud = item.cloud;
  if (!cloud) return;
  const question = isCloudOnlyItem(item)
    ? translate("library.cloud.confirmDeleteCloudOnly", { title: item.title })
    : translate("app.deleteOnlyTheCloudCopyOfTheLocalFileNotes", { title: item.title });
  if (!(await confirmAction(question))) return;
  try {
    await readerApi.deleteReaderCloudPublication(cloud.cloudPublicationId);
    window.dispatchEvent(new Event(WINDOW_EVENTS.cloudStorageChanged));
    await context.reload();
    notify(translate("app.deletedTheCloudCopyOf", { title: item.title }));
  } catch (error) {
    failed("app.deletionFailedTheBookStateWasNotChanged", error);
  }
}

export async function deleteEverywhere(context: ActionContext, item: ShownItem): Promise<void> {
  const cloud = item.cloud;
  if (!cloud) return;
  if (!(await confirmAction(translate("app.deleteTheLocalAndCloudCopiesOfYouWillNo", { title: item.title })))) return;
  try {
    await readerApi.deleteReaderCloudPublication(cloud.cloudPublicationId);
  } catch (error) {
    failed("app.deletionFailedTheBookStateWasNotChanged", error);
    return;
  }
  try {
    await readerApi.removePublication(item.id);
    notify(translate("app.deletedLocalAndCloudCopiesOf", { title: item.title }));
  } catch (error) {
    failed("app.theCloudCopyWasDeletedButTheLocalCopyCould", error);
  } finally {
    await context.reload();
  }
}
