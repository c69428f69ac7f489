// Wrappers of the online-source and online-import commands and their events; none has a preview answer except
// the two lists, which are empty without the host.
import { isHostAvailable, listenHostEvent, type HostEvent } from "../../bridge/hostBridge";
import { HOST_EVENTS } from "../../bridge/windowEvents";
import { hostCommand } from "./hostCommand";

export async function listOnlineImportSources(): Promise<unknown[]> {
  if (!isHostAvailable()) return [];
  return hostCommand<unknown[]>("list_online_import_sources");
}

export function saveOnlineImportSource(input: Record<string, unknown>): Promise<unknown> {
  return hostCommand("save_online_import_source", { input });
}

export async function deleteOnlineImportSource(sourceId: string): Promise<void> {
  await hostCommand("delete_online_import_source", { sourceId });
}

/** Reads a source's catalogue and, for an OPDS one with a search template, asks the template once. */
export async function testOnlineImportSource(sourceId: string): Promise<void> {
  await hostCommand("test_online_import_source", { sourceId });
}

export function browseOnlineImportSource(request: {
  sourceId: string;
  parentId?: string | null;
  query?: string | null;
  pageNum?: number;
  pageSize?: number;
}): Promise<unknown> {
  return hostCommand("browse_online_import_source", {
    request: {
      sourceId: request.sourceId,
      parentId: request.parentId ?? null,
      query: request.query ?? null,
      pageNum: request.pageNum ?? 1,
      pageSize: request.pageSize ?? 50,
    },
  });
}

export function startOnlineImport(input: Record<string, unknown>): Promise<unknown> {
  return hostCommand("start_online_import", { input: { targetKind: "ebook", ...input } });
}

export async function listOnlineImportTasks(): Promise<unknown[]> {
  if (!isHostAvailable()) return [];
  return hostCommand<unknown[]>("list_online_import_tasks");
}

export async function cancelOnlineImportTask(taskId: string): Promise<void> {
  await hostCommand("cancel_online_import_task", { taskId });
}

export async function retryOnlineImportTask(taskId: string): Promise<void> {
  await hostCommand("retry_online_import_task", { taskId });
}

export async function retryOnlineImportRecovery(taskId: string): Promise<void> {
  await hostCommand("retry_online_import_recovery", { taskId });
}

export async function abandonOnlineImportRecovery(taskId: string): Promise<void> {
  await hostCommand("abandon_online_import_recovery", { taskId });
}

export async function resolveOnlineImportConflict(taskId: string, decision: string): Promise<void> {
  await hostCommand("resolve_online_import_conflict", { taskId, decision });
}

export async function resolveOnlineImportHistory(taskId: string, decision: string): Promise<void> {
  await hostCommand("resolve_online_import_history", { taskId, decision });
}

export function beginOnedriveDeviceAuthorization(sourceId: string): Promise<unknown> {
  return hostCommand("begin_onedrive_device_authorization", { sourceId });
}

export async function cancelOnedriveDeviceAuthorization(sourceId: string): Promise<void> {
  await hostCommand("cancel_onedrive_device_authorization", { sourceId });
}

/** The whole event: its payload is a task, or null after an authorization, which asks the dialog to reload. */
export async function listenOnlineImportTaskChanged(handler: (event: HostEvent) => void): Promise<() => void> {
  if (!isHostAvailable()) return () => undefined;
  return listenHostEvent(HOST_EVENTS.onlineImportTaskChanged, handler);
}

export async function listenOnedriveAuthorization(handler: (payload: unknown) => void): Promise<() => void> {
  if (!isHostAvailable()) return () => undefined;
  return listenHostEvent(HOST_EVENTS.onedriveAuthorization, (event) => handler(event.payload));
}
