// Wrappers of the settings, cache and platform commands.
import { isHostAvailable } from "../../bridge/hostBridge";
import { hostCommand } from "./hostCommand";
import { previewCacheInfo, previewDataPaths, previewPlatform } from "./previewData";
import type { AppPlatform, CacheInfo, DataPaths } from "./records";

let previewCache: CacheInfo = { ...previewCacheInfo };

export async function getCloseToTray(): Promise<boolean> {
  if (!isHostAvailable()) return true;
  return hostCommand<boolean>("get_close_to_tray");
}

export async function setCloseToTray(enabled: boolean): Promise<void> {
  if (!isHostAvailable()) return;
  await hostCommand("set_close_to_tray", { enabled });
}

export async function getCacheInfo(): Promise<CacheInfo> {
  if (!isHostAvailable()) return { ...previewCache };
  return hostCommand<CacheInfo>("get_cache_info");
}

export async function clearContentCache(): Promise<CacheInfo> {
  if (!isHostAvailable()) {
    previewCache = { ...previewCache, memoryBytes: 0, diskBytes: 0, totalBytes: 0, fileCount: 0 };
    return { ...previewCache };
  }
  return hostCommand<CacheInfo>("clear_content_cache");
}

export async function setContentCacheMaxMb(maxMb: number): Promise<CacheInfo> {
  if (!isHostAvailable()) {
    previewCache = { ...previewCache, maxMb };
    return { ...previewCache };
  }
  return hostCommand<CacheInfo>("set_content_cache_max_mb", { maxMb });
}

export async function getDataPaths(): Promise<DataPaths> {
  if (!isHostAvailable()) return { ...previewDataPaths };
  return hostCommand<DataPaths>("get_data_paths");
}

export async function getAppPlatform(): Promise<AppPlatform> {
  if (!isHostAvailable()) return { ...previewPlatform };
  return hostCommand<AppPlatform>("get_app_platform");
}

export async function openManagedLibraryDirectory(): Promise<void> {
  if (!isHostAvailable()) return;
  await hostCommand("open_managed_library_directory");
}
