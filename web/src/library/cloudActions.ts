// The library window's cloud actions: the card's next cloud step (upload, download, retry or resume), deleting the
// cloud copy, and deleting both copies (the cloud copy first; the local one only when that worked). Each asks first
// where something is lost and ends in a toast and a reload.
import { translate } from "../i18n/i18n";
import { hostErrorText } from "../import/hostErrorText";
import { readerApi } from "../services/readerApi";
import type { ActionContext } from "./libraryActions";
import { confirmAction, notify } from "./feedback";
import type { ShownItem } from "./libraryView";
import { isCloudOnlyItem } from "./cloudLibrary";

const SEPARATOR = "：";

function failed(key: string, error: unknown, values?: Record<string, unknown>): void {
  notify(`${translate(key, values)}${SEPARATOR}${hostErrorText(error)}`, "error");
}

/** Starts (or resumes) the transfer the card offers: up when only this device has the file, else down. */
export async function cloudAction(context: ActionContext, item: ShownItem): Promise<void> {
  const cloud = item.cloud;
  if (!cloud) return;
  const download = cloud.cloudExists && (!cloud.localExists || cloud.transferState === "downloadFailed");
  const upload = cloud.transferState === "uploading" || cloud.transferState === "uploadFailed" || !download;
  try {
    if (upload && cloud.transferState !== "downloading") {
      await readerApi.startReaderUpload(cloud.cloudPublicationId);
      notify(translate("library.cloud.uploadStarted", { title: item.title }), "info");
    } else {
      await readerApi.startReaderDownload(cloud.cloudPublicationId);
      notify(translate("library.cloud.downloadStarted", { title: item.title }), "info");
    }
    await context.reload();
  } catch (error) {
    failed("app.cloudFileActionFailed", error);
  }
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
