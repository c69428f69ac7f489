// TypeScript forms of the host's result and argument records that the service layer reads or builds. Only the
// members the web interface relies on are typed strictly; the host writes every key, absent values as null.

export type PublicationType = "ebook" | "comic";

export interface PublicationSummary {
  id: string;
  kind: PublicationType;
  format: string;
  title: string;
  author: string;
  progress: number;
  coverPath: string | null;
  coverSource: string;
  sourcePath: string;
  sourceFileName: string;
  pageCount: number | null;
  createdAt: string;
  lastOpenedAt: string | null;
  shelfIds: string[] | null;
  /** The start-up check retired the stored file: listed, but unreadable until the file is imported again. */
  fileUnavailable?: boolean;
}

/** A deleted publication whose kept reading history matches an import. */
export interface ImportHistoryCandidate {
  publicationId: string;
  title: string;
  author: string;
  format: string;
  matchKind: "CONTENT_HASH" | "FILE_NAME";
  hasProgress: boolean;
  noteCount: number;
  totalReadingSeconds: number;
}

export interface ImportResult {
  path: string;
  status: "imported" | "conflict" | "history_conflict" | "failed";
  publication: PublicationSummary | null;
  historyCandidate: ImportHistoryCandidate | null;
  message: string | null;
}

/** How the host would split one chosen comic source into volumes; pageCount 0 reads the file in its own format. */
export interface ComicImportPreview {
  path: string;
  title: string;
  volumes: { title: string; pageCount: number }[];
}

export interface Shelf {
  id: string;
  name: string;
  color: string;
  icon: string;
  publicationType: PublicationType;
  createdAt: string;
  updatedAt: string;
}

export interface ReaderNote {
  id: string;
  publicationId: string;
  publicationType: PublicationType;
  format: string;
  publicationTitle: string;
  publicationAuthor: string;
  coverPath: string | null;
  annotationKind: "highlight" | "note";
  targetKind: "text" | "page";
  locatorJson: string;
  quoteText: string;
  noteText: string;
  tags: string[];
  imagePath: string | null;
  color: string;
  createdAt: string;
  updatedAt: string;
  inLibrary: boolean;
}

export interface SaveReaderNoteInput {
  id: string;
  publicationId: string;
  publicationType?: PublicationType;
  format?: string;
  publicationTitle?: string;
  publicationAuthor?: string;
  annotationKind?: "highlight" | "note";
  targetKind?: "text" | "page";
  locatorJson?: string;
  quoteText?: string;
  noteText?: string;
  tags?: string[];
  color?: string;
  [member: string]: unknown;
}

export interface ReadingStatistic {
  publicationId: string;
  publicationType: PublicationType;
  format: string;
  title: string;
  author: string;
  coverPath: string | null;
  totalSeconds: number;
  sessionCount: number;
  firstReadAt: string;
  lastReadAt: string;
  inLibrary: boolean;
}

export interface ReadingActivity {
  publicationId: string;
  activityDate: string;
  totalSeconds: number;
  sessionCount: number;
}

export interface CacheInfo {
  memoryBytes: number;
  diskBytes: number;
  totalBytes: number;
  fileCount: number;
  maxMb: number;
}

export interface DataPaths {
  dataDirectory: string;
  libraryDirectory: string;
  databasePath: string;
}

export interface AppPlatform {
  operatingSystem: string;
  architecture: string;
  displayName: string;
}

export interface ReaderAccountDto {
  signedIn: boolean;
  accountId: string | null;
  userName: string | null;
  displayName: string | null;
  email: string | null;
  avatarUrl: string | null;
  profileBio: string | null;
  permissions: string[];
  syncEnabled: boolean;
  canAutoSync: boolean;
  canTransferBooks?: boolean;
  quotaBytes: number;
  usedBytes: number;
  reservedBytes: number;
  offline: boolean;
}

export interface ReaderSyncStatusDto {
  accountId: string | null;
  phase: string;
  pendingEventCount: number;
  pendingConflictCount: number;
  retryCount: number;
  /** Of the pending conflicts, other devices' places for the book open in the reader, held until it closes. */
  openBookConflictCount?: number;
  [member: string]: unknown;
}

/** One pending sync conflict as "list_reader_sync_conflicts" answers it. */
export interface ReaderSyncConflictDto {
  conflictId: string;
  entityType: string;
  entityId: string;
  conflictKind: string;
  resolutionEventId: string | null;
  resolutionStatus: string | null;
  resolutionErrorKey: string | null;
  localJson: string | null;
  remoteJson: string;
  serverSeq: number | null;
  createdAt: string;
}

export interface ReaderTransferTaskDto {
  taskId: string;
  cloudPublicationId: string;
  direction: "UPLOAD" | "DOWNLOAD";
  state: string;
  bytesTotal: number;
  bytesCompleted: number;
  errorKey: string | null;
  updatedAt: string;
}

export interface CloudPublicationProjectionDto {
  cloudPublicationId: string;
  localPublicationId: string | null;
  title: string;
  author: string;
  format: string;
  resourceSyncPolicy: string;
  cloudFileState: string;
  /** The cloud's ready file is another edition than this device's copy of the book. */
  cloudEditionDiffers?: boolean;
  localReady?: boolean;
  packageCount?: number;
  localPackageCount?: number;
  publicationType?: "ebook" | "comic";
  coverBlobId?: string | null;
  coverPath?: string | null;
  shelfNames?: string[];
  progression?: number | null;
  lastReadAt?: string | null;
  sizeBytes?: number;
  fileResolution?: string;
  [member: string]: unknown;
}
