// Wrappers of the sync, sign-in helper, profile and cloud-publication commands (the account changes themselves
// are in account.ts).
import { isHostAvailable } from "../../bridge/hostBridge";
import { isRichPreview } from "../../bridge/preview";
import { triggerSyncNow } from "../localSave";
import { hostCommand } from "./hostCommand";
import {
  initialPreviewTransferTasks,
  previewAccount,
  previewCloudPublications,
  previewSyncStatus,
} from "./previewData";
import type {
  CloudPublicationProjectionDto,
  ReaderAccountDto,
  ReaderSyncConflictDto,
  ReaderSyncStatusDto,
  ReaderTransferTaskDto,
} from "./records";

const HASH_KEYS = new Set(["HASH_MISMATCH", "READER_HASH_MISMATCH"]);

/**
 * A download refused because the cloud's file is not what the account records for the book: another try fetches
 * the same bytes and fails the same way, until a device that holds the right file uploads it (the host then lets
 * the failed task go and the card offers the download again).
 */
export function refusedForItsHash(errorKey: string | null | undefined): boolean {
  return HASH_KEYS.has(errorKey ?? "");
}

export async function startReaderSync(): Promise<void> {
  if (!isHostAvailable()) return;
  await hostCommand("start_reader_sync");
}

/** Asks for a sync pass at once (the delayed trigger is scheduleSyncTrigger of the local-save state). */
export function triggerReaderSync(): Promise<void> {
  return triggerSyncNow();
}

export async function getReaderSyncStatus(): Promise<ReaderSyncStatusDto> {
  if (!isHostAvailable()) return { ...previewSyncStatus };
  return hostCommand<ReaderSyncStatusDto>("get_reader_sync_status");
}

export async function confirmReaderBootstrap(input: {
  localPublicationIds: string[];
  preferenceChoice: string;
  publicationDecisions: unknown[];
}): Promise<void> {
  if (!isHostAvailable()) return;
  await hostCommand("confirm_reader_bootstrap", { input });
}

export async function listReaderSyncConflicts(): Promise<ReaderSyncConflictDto[]> {
  if (!isHostAvailable()) return [];
  return hostCommand<ReaderSyncConflictDto[]>("list_reader_sync_conflicts");
}

const RESOLVED_KINDS = new Set(["PROGRESS", "ANNOTATION", "PUBLICATION", "PREFERENCE"]);

/** Whether a conflict's kind has a resolution command; kinds without one are not offered to the user. */
export function conflictResolutionCommand(entityType: string): boolean {
  return RESOLVED_KINDS.has(entityType);
}

export async function resolveReaderSyncConflict(
  conflict: Pick<ReaderSyncConflictDto, "conflictId" | "entityType">,
  resolution: string,
): Promise<void> {
  if (!isHostAvailable()) return;
  const args = { conflictId: conflict.conflictId, resolution };
  switch (conflict.entityType) {
    case "PROGRESS":
      await hostCommand("resolve_reader_progress_conflict", args);
      return;
    case "ANNOTATION":
      await hostCommand("resolve_reader_annotation_conflict", args);
      return;
    case "PUBLICATION":
      await hostCommand("resolve_reader_publication_conflict", args);
      return;
    case "PREFERENCE":
      await hostCommand("resolve_reader_preference_conflict", args);
      return;
  }
}

export async function getReaderLoginSecurity(): Promise<{ loginSecurityMode: string; tokenValiditySeconds: number }> {
  if (!isHostAvailable()) return { loginSecurityMode: "password_only", tokenValiditySeconds: 2_592_000 };
  return hostCommand("get_reader_login_security");
}

export function getReaderLoginCaptcha(): Promise<unknown> {
  return hostCommand("get_reader_login_captcha");
}

export interface ReaderEmailCodeDto {
  emailCodeId: string;
  maskedEmail: string;
  expiresIn: number;
}

export async function sendReaderLoginEmailCode(userName: string, password: string): Promise<ReaderEmailCodeDto> {
  if (!isHostAvailable()) return { emailCodeId: "preview-login-code", maskedEmail: "r***@example.com", expiresIn: 300 };
  return hostCommand<ReaderEmailCodeDto>("send_reader_login_email_code", { userName, password });
}

export async function sendReaderRegisterEmailCode(email: string): Promise<ReaderEmailCodeDto> {
  if (!isHostAvailable()) return { emailCodeId: "preview-register-code", maskedEmail: email, expiresIn: 300 };
  return hostCommand<ReaderEmailCodeDto>("send_reader_register_email_code", { email });
}

export async function updateReaderProfile(input: {
  nickName?: string;
  profileBio?: string;
}): Promise<ReaderAccountDto> {
  if (!isHostAvailable()) {
    return {
      ...previewAccount,
      displayName: input.nickName ?? previewAccount.displayName,
      profileBio: input.profileBio ?? previewAccount.profileBio,
    };
  }
  return hostCommand<ReaderAccountDto>("update_reader_profile", { input });
}

export async function prepareReaderAvatar(sourcePath: string): Promise<{ bytes: number[]; mimeType: string }> {
  if (!isHostAvailable()) return { bytes: [], mimeType: "image/jpeg" };
  return hostCommand("prepare_reader_avatar", { sourcePath });
}

export async function uploadReaderAvatar(image: Blob): Promise<ReaderAccountDto> {
  if (!isHostAvailable()) return { ...previewAccount };
  const bytes = Array.from(new Uint8Array(await image.arrayBuffer()));
  return hostCommand<ReaderAccountDto>("upload_reader_avatar", { bytes, mimeType: image.type || "image/jpeg" });
}

let previewTasks = initialPreviewTransferTasks();

export async function listCloudPublicationProjections(): Promise<CloudPublicationProjectionDto[]> {
  if (!isHostAvailable()) return isRichPreview() ? previewCloudPublications.map((item) => ({ ...item })) : [];
  return hostCommand<CloudPublicationProjectionDto[]>("list_cloud_publication_projections");
}

function startPreviewTransfer(cloudPublicationId: string, direction: "UPLOAD" | "DOWNLOAD"): string {
  const existing = previewTasks.find(
    (task) => task.cloudPublicationId === cloudPublicationId && task.direction === direction,
  );
  if (existing) {
    existing.state = "RUNNING";
    existing.errorKey = null;
    return existing.taskId;
  }
  const taskId = `preview-${direction.toLowerCase()}-${cloudPublicationId.slice(-3)}`;
  previewTasks.unshift({
    taskId,
    cloudPublicationId,
    direction,
    state: "RUNNING",
    bytesTotal: 100,
    bytesCompleted: 0,
    errorKey: null,
    updatedAt: new Date().toISOString(),
  });
  return taskId;
}

export async function startReaderUpload(cloudPublicationId: string): Promise<string> {
  if (!isHostAvailable()) return startPreviewTransfer(cloudPublicationId, "UPLOAD");
  return hostCommand<string>("start_reader_upload", { cloudPublicationId });
}

export async function startReaderDownload(cloudPublicationId: string): Promise<string> {
  if (!isHostAvailable()) return startPreviewTransfer(cloudPublicationId, "DOWNLOAD");
  return hostCommand<string>("start_reader_download", { cloudPublicationId });
}

export async function cancelReaderTransfer(taskId: string): Promise<void> {
  if (!isHostAvailable()) {
    const task = previewTasks.find((candidate) => candidate.taskId === taskId);
    if (task) task.state = "CANCELLED";
    return;
  }
  await hostCommand("cancel_reader_transfer", { taskId });
}

export async function listReaderTransferTasks(): Promise<ReaderTransferTaskDto[]> {
  if (!isHostAvailable()) return previewTasks.map((task) => ({ ...task }));
  return hostCommand<ReaderTransferTaskDto[]>("list_reader_transfer_tasks");
}

export async function cacheCloudPublicationCovers(): Promise<number> {
  if (!isHostAvailable()) return 0;
  return hostCommand<number>("cache_cloud_publication_covers");
}

export async function deleteReaderCloudPublication(cloudPublicationId: string): Promise<void> {
  if (!isHostAvailable()) return;
  await hostCommand("delete_reader_cloud_publication", { cloudPublicationId });
}

/** For tests: the preview transfer tasks back to their samples. */
export function resetPreviewTransfers(): void {
  previewTasks = initialPreviewTransferTasks();
}
