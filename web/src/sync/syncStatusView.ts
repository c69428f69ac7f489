// What the side rail's sync control says for a status record: the one-line state, the detail sentence, the icon,
// and the relative time of the last complete sync.
import type { ReaderSyncStatusDto } from "../services/readerApi";

export interface SyncViewInput {
  status: ReaderSyncStatusDto | undefined;
  requesting: boolean;
  requestFailed: boolean;
  browserOnline: boolean;
}

export interface SyncViewState {
  working: boolean;
  offline: boolean;
  signInNeeded: boolean;
  retrying: boolean;
  pending: boolean;
  /** Another device's place for the book open in the reader, held until the reader closes it. */
  heldForOpenBook: boolean;
  /** The first sync's snapshot waits for the user's answer on the account page: nothing is synced yet. */
  awaitingChoice: boolean;
  lastSuccess: Date | undefined;
  lastErrorKey: string;
}

export type SyncIcon = "working" | "offline" | "alert" | "pending" | "done";

const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function syncViewState({ status, requesting, requestFailed, browserOnline }: SyncViewInput): SyncViewState {
  const phase = status?.phase;
  const lastErrorKey = typeof status?.lastErrorKey === "string" ? status.lastErrorKey : "";
  const at = typeof status?.lastSuccessAt === "string" ? new Date(status.lastSuccessAt) : undefined;
  return {
    working: requesting || phase === "SYNCING",
    offline: !browserOnline || phase === "OFFLINE",
    signInNeeded: phase === "AUTH_REQUIRED",
    retrying: requestFailed || lastErrorKey !== "",
    // A held place is no change of this device's: it counts as pending only beside other conflicts or changes.
    pending:
      count(status?.pendingEventCount) !== 0 ||
      count(status?.pendingConflictCount) > count(status?.openBookConflictCount),
    heldForOpenBook: count(status?.openBookConflictCount) !== 0,
    awaitingChoice: phase === "AWAITING_CONFIRMATION",
    lastSuccess: at && Number.isFinite(at.getTime()) ? at : undefined,
    lastErrorKey,
  };
}

/** The message key of the button's line and its icon, by the first rule that holds. */
export function syncLine(state: SyncViewState): { key: string; icon: SyncIcon } {
  if (state.working) return { key: "sync.working", icon: "working" };
  if (state.offline) return { key: "sync.offline", icon: "offline" };
  if (state.signInNeeded) return { key: "sync.attention", icon: "alert" };
  if (state.retrying) return { key: "sync.retry", icon: "alert" };
  if (state.pending) return { key: "sync.pendingSaved", icon: "pending" };
  if (state.heldForOpenBook) return { key: "sync.openBookWaiting", icon: "pending" };
  if (state.awaitingChoice) return { key: "sync.awaitingYourChoice", icon: "pending" };
  if (state.lastSuccess) return { key: "sync.checked", icon: "done" };
  return { key: "sync.waiting", icon: "pending" };
}

/** Why a new sign-in is needed, for the account page's sign-in card: a device the account removed, or a session
 *  that ended; nothing while no sign-in is asked for. Both say that this device's changes wait for it. */
export function signInReason(status: ReaderSyncStatusDto | undefined): string | undefined {
  if (status?.phase !== "AUTH_REQUIRED") return undefined;
  return status.lastErrorKey === "DEVICE_REVOKED" ? "sync.deviceRemoved" : "sync.sessionEnded";
}

/** The detail panel's sentence; sign-in needed comes first here, unlike the line. */
export function syncSentence(state: SyncViewState): string {
  if (state.signInNeeded)
    return state.lastErrorKey === "DEVICE_REVOKED" ? "sync.deviceRemoved" : "sync.signInRequired";
  if (state.working) return "sync.working";
  if (state.offline) return "sync.connectionUnavailable";
  if (state.lastErrorKey.startsWith("LOCAL_")) return "sync.localRetry";
  if (state.retrying) return "sync.retrySaved";
  if (state.pending) return "sync.pendingSaved";
  if (state.heldForOpenBook) return "sync.openBookHeld";
  if (state.awaitingChoice) return "sync.awaitingYourChoice";
  return "sync.complete";
}

/** How a sync-now request ended: a message key, or the error code whose message the panel shows. */
export type SyncNowOutcome = { key: string } | { errorCode: string };

/** The end of a sync-now request from the status at the press and the status it answered: the error it ended with,
 *  changes still waiting, a place held for the open book, the changes it sent, or nothing that needed sending. */
export function syncNowOutcome(before: ReaderSyncStatusDto | undefined, after: ReaderSyncStatusDto): SyncNowOutcome {
  const errorKey = typeof after.lastErrorKey === "string" ? after.lastErrorKey : "";
  if (errorKey !== "") return { errorCode: errorKey };
  if (count(after.pendingEventCount) !== 0) return { key: "sync.nowLeft" };
  // "Up to date" would be untrue while another device's place waits for the open book.
  if (count(after.openBookConflictCount) !== 0) return { key: "sync.nowHeld" };
  if (count(before?.pendingEventCount) !== 0) return { key: "sync.nowDone" };
  return { key: "sync.nowNothing" };
}

type Translate = (key: string, values?: Readonly<Record<string, unknown>>) => string;

/** "just now" under a minute, whole minutes under an hour, else month, day, hour and minute. */
export function relativeSyncTime(at: Date, now: number, language: string, t: Translate): string {
  const age = Math.max(0, now - at.getTime());
  if (age < MINUTE_MS) return t("sync.justNow");
  if (age < HOUR_MS) return t("sync.minutesAgo", { count: Math.floor(age / MINUTE_MS) });
  return at.toLocaleString(language, { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

/** The full date and time of the last success, in the interface language. */
export function fullSyncTime(at: Date, language: string): string {
  return at.toLocaleString(language, { dateStyle: "medium", timeStyle: "short" });
}
