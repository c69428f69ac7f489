// Sample answers of the service layer in preview mode (no host): statistics, notes, cache figures, paths, the
// platform, the sample and signed-out accounts, cloud publications and transfer tasks. Lists are handed out as
// copies so that a view cannot change the samples.
import { previewLibrary } from "../../bridge/preview";
import type {
  AppPlatform,
  CacheInfo,
  CloudPublicationProjectionDto,
  DataPaths,
  ReaderAccountDto,
  ReaderNote,
  ReaderSyncStatusDto,
  ReaderTransferTaskDto,
  ReadingActivity,
  ReadingStatistic,
} from "./records";

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

export const previewStatistics: readonly ReadingStatistic[] = [
  {
    publicationId: "quiet-harbour",
    publicationType: "ebook",
    format: "EPUB",
    title: "静水港",
    author: "林见川",
    coverPath: null,
    totalSeconds: 18_240,
    sessionCount: 23,
    firstReadAt: "2026-11-20T12:30:00Z",
    lastReadAt: "2026-12-14T21:05:00Z",
    inLibrary: true,
  },
  {
    publicationId: "sky-courier",
    publicationType: "comic",
    format: "CBZ",
    title: "天空信使",
    author: "第 1 卷",
    coverPath: null,
    totalSeconds: 5_400,
    sessionCount: 9,
    firstReadAt: "2026-12-01T09:10:00Z",
    lastReadAt: "2026-12-12T18:40:00Z",
    inLibrary: true,
  },
];

export const previewActivities: readonly ReadingActivity[] = Array.from({ length: 14 }, (_, index) => ({
  publicationId: index % 2 === 0 ? "quiet-harbour" : "sky-courier",
  activityDate: `2026-12-${String(index + 1).padStart(2, "0")}`,
  totalSeconds: 600 + index * 120,
  sessionCount: 1 + (index % 3),
}));

export const previewCacheInfo: Readonly<CacheInfo> = {
  memoryBytes: 7_864_320,
  diskBytes: 327_680,
  totalBytes: 8_192_000,
  fileCount: 4,
  maxMb: 128,
};

export const previewDataPaths: Readonly<DataPaths> = {
  dataDirectory: "%LOCALAPPDATA%\\Brelm-Reader",
  libraryDirectory: "%LOCALAPPDATA%\\Brelm-Reader\\library",
  databasePath: "%LOCALAPPDATA%\\Brelm-Reader\\reader.sqlite3",
};

export const previewPlatform: Readonly<AppPlatform> = {
  operatingSystem: "Windows",
  architecture: "x64",
  displayName: "Windows x64",
};

export const previewAccount: Readonly<ReaderAccountDto> = {
  signedIn: true,
  accountId: "preview-account",
  userName: "reader_preview",
  displayName: "预览读者",
  email: "reader@example.com",
  avatarUrl: null,
  profileBio: "",
  permissions: ["reader_login"],
  syncEnabled: true,
  canAutoSync: true,
  canTransferBooks: true,
  quotaBytes: 5 * GIB,
  usedBytes: Math.round(1.36 * GIB),
  reservedBytes: 64 * MIB,
  offline: false,
};

export const signedOutAccount: Readonly<ReaderAccountDto> = {
  signedIn: false,
  accountId: null,
  userName: null,
  displayName: null,
  email: null,
  avatarUrl: null,
  profileBio: null,
  permissions: [],
  syncEnabled: false,
  canAutoSync: false,
  canTransferBooks: false,
  quotaBytes: 0,
  usedBytes: 0,
  reservedBytes: 0,
  offline: false,
};

export const previewSyncStatus: Readonly<ReaderSyncStatusDto> = {
  accountId: "preview-account",
  phase: "IDLE",
  pendingEventCount: 0,
  pendingConflictCount: 0,
  retryCount: 0,
};

function cloudSample(
  index: number,
  cloudFileState: string,
  localPublicationId: string | null,
  title: string,
  author: string,
  format = "EPUB",
): CloudPublicationProjectionDto {
  return {
    cloudPublicationId: `preview-cloud-00${index}`,
    localPublicationId,
    title,
    author,
    format,
    resourceSyncPolicy: "BOOK_FILE",
    cloudFileState,
    sizeBytes: 1_200_000 + index * 350_000,
  };
}

export const previewCloudPublications: readonly CloudPublicationProjectionDto[] = [
  cloudSample(1, "NONE", "river-notes", "河流笔记", "沈青"),
  cloudSample(2, "UPLOADING", "quiet-harbour", "静水港", "林见川"),
  cloudSample(3, "ERROR", "northern-lights", "北方的光", "Ada Linden"),
  cloudSample(4, "READY", "paper-garden", "纸上花园", "周予安"),
  cloudSample(5, "READY", "plain-text-journal", "旅途手记", "佚名", "TXT"),
  cloudSample(6, "READY", null, "雾中灯塔", "韩墨"),
  cloudSample(7, "READY", null, "夏日图书馆", "Mira Holt"),
];

export function initialPreviewTransferTasks(): ReaderTransferTaskDto[] {
  return [
    {
      taskId: "preview-upload",
      cloudPublicationId: "preview-cloud-002",
      direction: "UPLOAD",
      state: "PAUSED",
      bytesTotal: 100,
      bytesCompleted: 43,
      errorKey: null,
      updatedAt: "2026-12-14T20:00:00Z",
    },
    {
      taskId: "preview-error",
      cloudPublicationId: "preview-cloud-003",
      direction: "UPLOAD",
      state: "ERROR",
      bytesTotal: 100,
      bytesCompleted: 18,
      errorKey: "NETWORK_ERROR",
      updatedAt: "2026-12-14T19:00:00Z",
    },
    {
      taskId: "preview-download",
      cloudPublicationId: "preview-cloud-006",
      direction: "DOWNLOAD",
      state: "RUNNING",
      bytesTotal: 100,
      bytesCompleted: 61,
      errorKey: null,
      updatedAt: "2026-12-14T21:00:00Z",
    },
  ];
}

/** The notes of preview mode: start empty and live in this window's memory. */
export const previewNotes: ReaderNote[] = [];

export const PREVIEW_TEXT =
  "这是预览模式中的示例文本。桌面应用会在这里显示书籍的正文。\n\n第二段示例文本：真实的书籍内容只有在桌面应用中才能读取。";

export { previewLibrary };
