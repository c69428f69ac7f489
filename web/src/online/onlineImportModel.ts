// The records the add-publication dialog works with (sources, remote entries, import tasks), the source editor's
// form and how it becomes a save input, and the small rules of the views: task states, sizes, the progress bar,
// the shown part of a listing and the rows of the virtualised file list.

export type SourceKind = "OPDS" | "WEBDAV" | "S3" | "ONEDRIVE";
export type DialogMode = "local" | "url" | "opds" | "cloud";

export interface OnlineSource {
  sourceId: string;
  sourceKind: SourceKind;
  displayName: string;
  config: Record<string, unknown>;
  state: string;
  authState: string;
  credentialExpiresAt: string | null;
  allowInsecureHttp: boolean;
  capabilities: { canBrowse: boolean; canSearch: boolean; requiresAuthorization: boolean };
  updatedAt: string;
}

export interface RemoteItem {
  remoteId: string;
  displayName: string;
  itemKind: "directory" | "file";
  format: string | null;
  sizeBytes: number | null;
}

export interface BrowsePage {
  records: RemoteItem[];
  total: number;
  pageNum: number;
  pageSize: number;
  nextCursor: string | null;
  /** The source had more than one listing may read: these are the entries read first. */
  truncated?: boolean;
}

export interface OnlineTask {
  taskId: string;
  sourceKind: string;
  sourceDisplayName: string | null;
  remoteDisplayName: string | null;
  state: string;
  bytesDownloaded: number;
  bytesTotal: number | null;
  detectedFormat: string | null;
  errorKey: string | null;
  warningKey: string | null;
  retryable: boolean;
  attemptCount: number;
  decisionSummary: Record<string, unknown> | null;
  credentialExpiresAt: string | null;
  cancelRequestedAt: string | null;
  updatedAt: string;
  completedAt: string | null;
  recoveryState: string | null;
  recoveryErrorKey: string | null;
  recoveryAttemptCount: number | null;
  nextRecoveryAt: string | null;
}

export interface DeviceAuthorization {
  verificationUri: string;
  userCode: string;
  expiresIn: number;
  interval: number;
}

export const ACTIVE_TASK_STATES = new Set(["PENDING", "DOWNLOADING", "VALIDATING", "IMPORTING", "CANCEL_REQUESTED"]);
/** Tasks that wait for the user's decision: not running, but not done either. */
export const DECISION_TASK_STATES = new Set(["WAITING_CONFLICT", "WAITING_HISTORY_DECISION"]);

export const TASK_STATE_KEYS: Readonly<Record<string, string>> = {
  PENDING: "queued",
  DOWNLOADING: "downloading",
  VALIDATING: "validating",
  IMPORTING: "importing",
  WAITING_CONFLICT: "resolveFilenameConflict",
  WAITING_HISTORY_DECISION: "resolveReadingHistory",
  CANCEL_REQUESTED: "cancelling",
  COMPLETED: "completed",
  FAILED: "failed",
  CANCELED: "cancelled",
  SKIPPED: "skipped",
  REJECTED: "rejected",
};

export const DIALOG_KEY = "component.addPublicationDialog.";

export interface SourceForm {
  sourceId?: string;
  sourceKind: SourceKind;
  displayName: string;
  endpoint: string;
  searchUrl: string;
  username: string;
  password: string;
  region: string;
  bucket: string;
  prefix: string;
  accessKeyId: string;
  secretAccessKey: string;
  sessionCredential: string;
  pathStyle: boolean;
  allowInsecureHttp: boolean;
}

export function newSourceForm(kind: SourceKind): SourceForm {
  return {
    sourceKind: kind,
    displayName: kind === "ONEDRIVE" ? "OneDrive" : "",
    endpoint: "",
    searchUrl: "",
    username: "",
    password: "",
    region: "",
    bucket: "",
    prefix: "",
    accessKeyId: "",
    secretAccessKey: "",
    sessionCredential: "",
    pathStyle: false,
    allowInsecureHttp: false,
  };
}

function text(config: Record<string, unknown>, key: string): string {
  const value = config[key];
  return typeof value === "string" ? value : "";
}

/** The editor's form for an existing source; its secrets always start empty. */
export function sourceFormOf(source: OnlineSource): SourceForm {
  const config = source.config ?? {};
  return {
    ...newSourceForm(source.sourceKind),
    sourceId: source.sourceId,
    displayName: source.displayName,
    endpoint: text(config, "endpoint"),
    searchUrl: text(config, "searchUrl"),
    region: text(config, "region"),
    bucket: text(config, "bucket"),
    prefix: text(config, "prefix"),
    pathStyle: config.pathStyle === true,
    allowInsecureHttp: source.allowInsecureHttp,
  };
}

export function canSaveForm(form: SourceForm): boolean {
  if (!form.displayName.trim()) return false;
  if ((form.sourceKind === "OPDS" || form.sourceKind === "WEBDAV") && !form.endpoint.trim()) return false;
  if (form.sourceKind === "S3") {
    if (!form.region.trim() || !form.bucket.trim()) return false;
    if (!form.sourceId && (!form.accessKeyId || !form.secretAccessKey)) return false;
  }
  return true;
}

/** The save input of a form; secrets are sent as typed, a credential only when one was typed. */
export function saveInputOf(form: SourceForm): Record<string, unknown> {
  const input: Record<string, unknown> = {
    displayName: form.displayName.trim(),
    sourceKind: form.sourceKind,
    allowInsecureHttp: form.allowInsecureHttp,
  };
  if (form.sourceId) input.sourceId = form.sourceId;
  if (form.sourceKind === "OPDS" || form.sourceKind === "WEBDAV") {
    const config: Record<string, unknown> = { endpoint: form.endpoint.trim() };
    if (form.sourceKind === "OPDS" && form.searchUrl.trim()) config.searchUrl = form.searchUrl.trim();
    input.config = config;
    if (form.username || form.password) input.credential = { username: form.username, password: form.password };
  } else if (form.sourceKind === "S3") {
    const config: Record<string, unknown> = {
      region: form.region.trim(),
      bucket: form.bucket.trim(),
      prefix: form.prefix.trim(),
      pathStyle: form.pathStyle,
    };
    if (form.endpoint.trim()) config.endpoint = form.endpoint.trim();
    input.config = config;
    if (form.accessKeyId || form.secretAccessKey || form.sessionCredential.trim()) {
      const credential: Record<string, unknown> = {
        accessKeyId: form.accessKeyId,
        secretAccessKey: form.secretAccessKey,
      };
      // An empty box means no session credential: a store refuses a request that signs one without a value.
      if (form.sessionCredential.trim()) credential.sessionCredential = form.sessionCredential.trim();
      input.credential = credential;
    }
  } else {
    input.config = {};
  }
  return input;
}

/** True for an address of plain HTTP, which needs the insecure-HTTP permission. */
export function isPlainHttp(address: string): boolean {
  return /^http:\/\//i.test(address.trim());
}

/** A form whose address is plain HTTP while the insecure-HTTP box is not ticked: the save would be refused. */
export function needsInsecurePermission(form: SourceForm): boolean {
  if (form.allowInsecureHttp || form.sourceKind === "ONEDRIVE") return false;
  return isPlainHttp(form.endpoint);
}

/** Whether a search box fits the source: an OPDS catalogue is searched only through a search template. */
export function canSearchSource(source: OnlineSource | undefined): boolean {
  if (!source?.capabilities.canSearch) return false;
  if (source.sourceKind === "OPDS") return text(source.config ?? {}, "searchUrl").trim() !== "";
  return true;
}

export function withoutSecrets(form: SourceForm): SourceForm {
  return { ...form, username: "", password: "", accessKeyId: "", secretAccessKey: "", sessionCredential: "" };
}

/** B below 1 KiB, then KiB and MiB with one decimal, GiB with two. */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KiB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MiB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GiB`;
}

/** Whole MiB with one decimal; a size that would read "0.0 MiB" (under 0.05 MiB) in B or KiB instead. */
export function sizeInMiB(bytes: number | null): string {
  if (bytes === null || bytes === undefined) return "";
  if (bytes < 0.05 * 1_048_576) return formatBytes(bytes);
  return `${(bytes / 1_048_576).toFixed(1)} MiB`;
}

export function progressPercent(task: OnlineTask): number {
  if (!task.bytesTotal) return 0;
  return Math.min(100, Math.round((task.bytesDownloaded / task.bytesTotal) * 100));
}

export function progressText(task: OnlineTask): string {
  if (!task.bytesTotal) return formatBytes(task.bytesDownloaded);
  return `${progressPercent(task)}% · ${formatBytes(task.bytesDownloaded)} / ${formatBytes(task.bytesTotal)}`;
}

export function sourcesForMode(sources: readonly OnlineSource[], mode: DialogMode): OnlineSource[] {
  if (mode === "opds") return sources.filter((s) => s.sourceKind === "OPDS");
  if (mode === "cloud") return sources.filter((s) => s.sourceKind !== "OPDS");
  return [];
}

/** The name a listing shows for an entry: its own, or for an untitled one (a catalogue may leave its entries
 * without a title) the interface's word for a folder or a publication. */
export function shownName(item: RemoteItem, t: (key: string) => string): string {
  if (item.displayName.trim()) return item.displayName;
  return t(DIALOG_KEY + (item.itemKind === "directory" ? "folder" : "untitledPublication"));
}

/** Folders, and files of a known format; with a filter only names holding it (case-insensitively). */
export function shownRecords(records: readonly RemoteItem[], filter: string, locale?: string): RemoteItem[] {
  const needle = filter.toLocaleLowerCase(locale);
  return records.filter(
    (r) =>
      (r.itemKind === "directory" || !!r.format) &&
      (!needle || r.displayName.toLocaleLowerCase(locale).includes(needle)),
  );
}

export const ROW_HEIGHT = 56;
export const OVERSCAN_ROWS = 6;

/** The rows [start, end) the list renders for a scroll offset and a visible height. */
export function visibleRows(count: number, top: number, height: number): { start: number; end: number } {
  const start = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN_ROWS);
  const end = Math.min(count, Math.ceil((top + height) / ROW_HEIGHT) + OVERSCAN_ROWS);
  return { start, end };
}

export function needsRecoveryAttention(task: OnlineTask): boolean {
  return !!task.warningKey || task.recoveryState === "WAITING_ACCOUNT" || task.recoveryState === "BLOCKED";
}
