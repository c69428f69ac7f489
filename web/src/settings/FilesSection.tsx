// The settings page's files section: the library folder and database, the file policy and the content cache.
import { useState } from "react";
import { useI18n } from "../i18n/useI18n";
import type { CacheInfo, DataPaths } from "../services/readerApi";
import { readPdfFirstPageCover, setPdfFirstPageCover } from "./appearance";
import { formatBytes } from "./formatBytes";
import { ChoiceRow, SettingRow, SettingsGroup } from "./settingsRows";
import { useRoamingRefresh } from "./useRoamingRefresh";

export const CACHE_LIMIT_CHOICES = [64, 128, 256, 512] as const;

export interface FilesSectionProps {
  paths: DataPaths | undefined;
  folderError: string | undefined;
  onOpenFolder: () => void;
  cache: CacheInfo | undefined;
  busy: boolean;
  cacheError: string | undefined;
  onCacheLimit: (maxMb: number) => void;
  onClearCache: () => void;
}

export function FilesSection(props: FilesSectionProps) {
  const { t } = useI18n();
  const { paths, cache, busy } = props;
  const [pdfCover, setPdfCover] = useState(readPdfFirstPageCover);
  useRoamingRefresh(() => setPdfCover(readPdfFirstPageCover()));
  const cacheHint = cache ? `${formatBytes(cache.totalBytes)} / ${cache.maxMb} MB` : t("page.settingsPage.measuring");
  return (
    <>
      <SettingsGroup
        title={t("page.settingsPage.libraryFolder")}
        hint={t("page.settingsPage.localManagedStorage")}
        error={props.folderError}
      >
        <SettingRow
          title={t("page.settingsPage.openLibraryFolder")}
          description={paths?.libraryDirectory ?? t("page.settingsPage.loadingPath")}
          onClick={props.onOpenFolder}
        />
        <SettingRow
          title={t("page.settingsPage.libraryDatabase")}
          description={paths?.databasePath ?? t("page.settingsPage.loadingPath")}
          value="SQLite"
        />
      </SettingsGroup>
      <SettingsGroup title={t("page.settingsPage.filePolicy")} hint={t("page.settingsPage.automatic")}>
        <SettingRow
          title={t("page.settingsPage.importBehavior")}
          description={t("page.settingsPage.importsAManagedCopyWithoutModifyingOriginals")}
          value={t("page.settingsPage.safeCopy")}
        />
        <SettingRow
          title={t("page.settingsPage.pdfFirstPageCover")}
          description={t("page.settingsPage.rendersTheFirstPdfPageAsItsLibraryCoverAfter")}
          toggle={pdfCover}
          value={t(pdfCover ? "page.settingsPage.automatic2" : "page.settingsPage.off")}
          onClick={() => {
            setPdfCover(!pdfCover);
            setPdfFirstPageCover(!pdfCover).catch(() => undefined);
          }}
        />
        <SettingRow
          title={t("page.settingsPage.loadingPolicy")}
          description={t("page.settingsPage.ebooksLoadByChapterOrSectionCoversAndComicImages")}
          value={t("page.settingsPage.onDemand")}
        />
      </SettingsGroup>
      <SettingsGroup title={t("page.settingsPage.contentCache")} hint={cacheHint} error={props.cacheError}>
        <SettingRow
          title={t("page.settingsPage.currentCache")}
          description={
            cache
              ? t("page.settingsPage.memoryIndexes", {
                  bytes: formatBytes(cache.memoryBytes),
                  bytes2: formatBytes(cache.diskBytes),
                  fileCount: cache.fileCount,
                })
              : t("page.settingsPage.readingSafelyRemovableCache")
          }
          value={cache ? formatBytes(cache.totalBytes) : "—"}
        />
        <ChoiceRow<number>
          title={t("page.settingsPage.maximumCache")}
          description={t("page.settingsPage.olderCachedContentIsRemovedAutomaticallyWithoutAffectingBooksOr")}
          choices={CACHE_LIMIT_CHOICES.map((mb) => ({ value: mb, label: `${mb} MB` }))}
          active={cache ? cache.maxMb : 128}
          disabled={busy}
          onChoose={props.onCacheLimit}
        />
        <SettingRow
          title={t("page.settingsPage.clearCache")}
          description={t("page.settingsPage.removesOnlyRebuildableMemoryContentAndIndexFiles")}
          value={t(busy ? "page.settingsPage.working" : "page.settingsPage.clear")}
          onClick={props.onClearCache}
          disabled={busy}
        />
      </SettingsGroup>
    </>
  );
}
