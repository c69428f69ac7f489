// The window's save queues, which must never lose the reader's work: reading positions (debounced, retried with
// back-off, saved in order per publication), reading-time submissions (in order, with stable ids), the flush of
// everything pending, and the flush handshake with the reader window before account changes and sync-now.
//
// Invariants:
//   1. A publication has at most one queued position; a newer one replaces it and resets its retries.
//   2. Saves of one publication reach the host in the order they were made, each with the time its position was
//      reached: the time of the relocation that reached it, never the time of the flush or of a retry.
//   3. Only the reader's own movement makes a new reading. A relocation the layout made (a re-flow after a style,
//      a resize, a pulled preference, the placing of a book as it opens) is not queued, and a place equal to the
//      last one queued in this window keeps that place's time: a position's time decides sync conflicts, and a
//      re-stamped old place would beat a later reading on another device. A place the layout put on screen (the
//      book placed as it opens, a re-flow) is no reading either when it is reported again with a new progression.
//   4. Reading-time submissions are sent one at a time, in order; any failure but a refusal of the submission itself
//      (a busy or full database, a disk or file error, the host not ready, a broken channel) keeps the failed
//      submission and those behind it queued with their ids, so a retry is counted once by the host and no reading
//      seconds are lost while the disk is full.
//   5. A submission the host refuses for good (a duplicate or invalid submission id, an invalid date, a publication
//      that no longer exists, arguments it cannot read) is dropped, so that it cannot block the submissions behind it
//      for ever.
import {
  currentWindowLabel,
  emitHostEvent,
  isHostAvailable,
  isStateNotManaged,
  listenHostEvent,
} from "../../bridge/hostBridge";
import { setCurrentLocation } from "../../bridge/locationHistory";
import { HOST_EVENTS, WINDOW_EVENTS, dispatchWindowEvent } from "../../bridge/windowEvents";
import { flushPreferences, scheduleSyncTrigger, setLocalSaveFailure } from "../localSave";
import { hostCommand } from "./hostCommand";

// ---- reading progress ---------------------------------------------------------------------------------------

const PROGRESS_QUIET_MS = 350;
const PROGRESS_MAX_HOLD_MS = 1_000;
const PROGRESS_MAX_RETRY_MS = 30_000;
const PROGRESS_SYNC_DELAY_MS = 3_000;

interface ProgressEntry {
  locator: unknown;
  progression: number;
  timer: ReturnType<typeof setTimeout> | undefined;
  firstQueuedAt: number;
  occurredAt: string;
  retries: number;
}

/** Who moved the view: the reader (a turn, a scroll, a jump), or the layout under an unmoved reader. */
export type RelocationCause = "reader" | "layout";

export interface RelocationDetails {
  /** Who moved the view; "reader" when not given. */
  cause?: RelocationCause;
}

/**
 * The last place shown per publication in this window: its locator text, its progression and, when the reader
 * moved there, the time it was reached (a place the layout made has none).
 */
interface ShownPlace {
  locatorText: string;
  progression: number;
  reachedAt: number | undefined;
}

const progressEntries = new Map<string, ProgressEntry>();
const progressInFlight = new Map<string, Promise<void>>();
const shownPlaces = new Map<string, ShownPlace>();

function flushLater(publicationId: string, delay: number): ReturnType<typeof setTimeout> {
  return setTimeout(() => {
    flushReadingProgress(publicationId).catch(() => undefined);
  }, delay);
}

/**
 * Queues a reading position: saved 350 ms after the last movement, no later than ~1 s after the first. A layout's
 * relocation queues nothing. The place shown last, reported again, is not a new reading: a new progression of it
 * is saved with the time the reader reached it, and not at all when the layout put it there.
 */
export function queueReadingProgress(
  publicationId: string,
  locator: unknown,
  progression: number,
  details: RelocationDetails = {},
): void {
  const locatorText = JSON.stringify(locator);
  setCurrentLocation(publicationId, locatorText);
  const now = Date.now();
  const last = shownPlaces.get(publicationId);
  const samePlace = last !== undefined && last.locatorText === locatorText;
  if (details.cause === "layout") {
    shownPlaces.set(publicationId, { locatorText, progression, reachedAt: samePlace ? last.reachedAt : undefined });
    return;
  }
  if (samePlace && (last.progression === progression || last.reachedAt === undefined)) {
    last.progression = progression;
    return;
  }
  const reachedAt = samePlace ? last.reachedAt! : now;
  shownPlaces.set(publicationId, { locatorText, progression, reachedAt });
  const previous = progressEntries.get(publicationId);
  if (previous?.timer !== undefined) clearTimeout(previous.timer);
  const firstQueuedAt = previous?.firstQueuedAt ?? now;
  const delay = Math.min(PROGRESS_QUIET_MS, Math.max(0, PROGRESS_MAX_HOLD_MS - (now - firstQueuedAt)));
  progressEntries.set(publicationId, {
    locator,
    progression,
    timer: flushLater(publicationId, delay),
    firstQueuedAt,
    occurredAt: new Date(reachedAt).toISOString(),
    retries: 0,
  });
}

/** Saves one position, host only, chained after the publication's previous save whatever its outcome. */
export function saveReadingProgress(
  publicationId: string,
  locator: unknown,
  progression: number,
  occurredAt: string = new Date().toISOString(),
): Promise<void> {
  if (!isHostAvailable()) return Promise.resolve();
  const previous = progressInFlight.get(publicationId) ?? Promise.resolve();
  const clamped = Math.min(1, Math.max(0, Number.isFinite(progression) ? progression : 0));
  const save = previous
    .catch(() => undefined)
    .then(() =>
      hostCommand("save_reading_progress", {
        occurredAt,
        input: { publicationId, locatorJson: JSON.stringify(locator), progression: clamped },
      }),
    )
    .then(() => {
      scheduleSyncTrigger(PROGRESS_SYNC_DELAY_MS);
    });
  progressInFlight.set(publicationId, save);
  const forget = () => {
    if (progressInFlight.get(publicationId) === save) progressInFlight.delete(publicationId);
  };
  save.then(forget, forget);
  return save;
}

async function flushOneProgress(publicationId: string): Promise<void> {
  const entry = progressEntries.get(publicationId);
  if (!entry) {
    await progressInFlight.get(publicationId);
    return;
  }
  if (entry.timer !== undefined) clearTimeout(entry.timer);
  progressEntries.delete(publicationId);
  try {
    await saveReadingProgress(publicationId, entry.locator, entry.progression, entry.occurredAt);
    setLocalSaveFailure(`progress:${publicationId}`, false);
  } catch (error) {
    if (!progressEntries.has(publicationId)) {
      const retries = entry.retries + 1;
      const delay = Math.min(PROGRESS_MAX_RETRY_MS, 1_000 * 2 ** Math.min(retries, 5));
      progressEntries.set(publicationId, { ...entry, retries, timer: flushLater(publicationId, delay) });
    }
    setLocalSaveFailure(`progress:${publicationId}`, true);
    throw error;
  }
}

/** Saves the queued position of one publication, or of all; fails when any failed, after all have run. */
export async function flushReadingProgress(publicationId?: string): Promise<void> {
  const ids =
    publicationId !== undefined
      ? [publicationId]
      : [...new Set([...progressEntries.keys(), ...progressInFlight.keys()])];
  const outcomes = await Promise.allSettled(ids.map((id) => flushOneProgress(id)));
  const failure = outcomes.find((outcome) => outcome.status === "rejected");
  if (failure) throw (failure as PromiseRejectedResult).reason;
}

// ---- reading time -------------------------------------------------------------------------------------------

const TIME_RETRY_MS = 3_000;

export interface ReadingTimeSubmission {
  id: string;
  publicationId: string;
  seconds: number;
  startSession: boolean;
  activityDate: string;
  occurredAt: string;
}

const timeQueue: ReadingTimeSubmission[] = [];
let timeRun: Promise<void> | undefined;
let timeRetry: ReturnType<typeof setTimeout> | undefined;
let droppedSubmissions = 0;

function localDate(at: Date): string {
  const year = String(at.getFullYear()).padStart(4, "0");
  const month = String(at.getMonth() + 1).padStart(2, "0");
  const day = String(at.getDate()).padStart(2, "0");
  return `${year}-${month}-${day}`;
}

/** The host's texts for a submission it will never accept, whatever is retried. */
const SUBMISSION_REFUSALS = ["阅读提交标识重复", "阅读提交标识无效", "阅读活动日期无效", "阅读内容不存在"];
const ARGUMENT_REFUSAL = /^(invalid args `|command \S+ missing required key )/;

/**
 * Whether a failed submission is worth sending again: every failure is, except the host refusing the submission
 * itself. A full disk, an I/O error or a busy database passes, so the seconds wait in the queue until they can be
 * written.
 */
export function isTransientSaveFailure(error: unknown): boolean {
  if (typeof error !== "string") return true;
  if (isStateNotManaged(error)) return true;
  return !SUBMISSION_REFUSALS.includes(error) && !ARGUMENT_REFUSAL.test(error);
}

/** Records counted reading time (host only) and submits the queue. */
export function recordReadingTime(
  publicationId: string,
  seconds: number,
  startSession = false,
  at: Date = new Date(),
): Promise<void> {
  if (!isHostAvailable()) return Promise.resolve();
  timeQueue.push({
    id: crypto.randomUUID(),
    publicationId,
    seconds: Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0)),
    startSession,
    activityDate: localDate(at),
    occurredAt: at.toISOString(),
  });
  return submitReadingTime();
}

async function runSubmissions(): Promise<void> {
  try {
    while (timeQueue.length > 0) {
      const submission = timeQueue[0];
      try {
        await hostCommand("record_reading_time", {
          submissionId: submission.id,
          occurredAt: submission.occurredAt,
          input: {
            publicationId: submission.publicationId,
            seconds: submission.seconds,
            startSession: submission.startSession,
            activityDate: submission.activityDate,
          },
        });
      } catch (error) {
        if (isTransientSaveFailure(error)) throw error;
        droppedSubmissions += 1;
      }
      timeQueue.shift();
    }
    setLocalSaveFailure("time", false);
    scheduleSyncTrigger();
  } catch (error) {
    setLocalSaveFailure("time", true);
    timeRetry = setTimeout(() => {
      timeRetry = undefined;
      submitReadingTime().catch(() => undefined);
    }, TIME_RETRY_MS);
    throw error;
  }
}

/** Sends the queued submissions; a run in progress is shared (it sends what is recorded meanwhile too). */
export function submitReadingTime(): Promise<void> {
  if (timeRun) return timeRun;
  if (timeRetry !== undefined) clearTimeout(timeRetry);
  timeRetry = undefined;
  const run = Promise.resolve().then(runSubmissions);
  timeRun = run;
  const forget = () => {
    if (timeRun === run) timeRun = undefined;
  };
  run.then(forget, forget);
  return run;
}

/** Submissions dropped after a final refusal, for diagnostics. */
export function droppedReadingTimeSubmissions(): number {
  return droppedSubmissions;
}

export function pendingReadingTimeSubmissions(): readonly ReadingTimeSubmission[] {
  return [...timeQueue];
}

// ---- flushing -----------------------------------------------------------------------------------------------

const FLUSH_HANDSHAKE_MS = 5_000;

/** Saves everything this window holds: positions, reading time (the tracker adds its seconds first), preferences. */
export async function flushPendingSaves(publicationId?: string): Promise<void> {
  dispatchWindowEvent(WINDOW_EVENTS.flushTime);
  await Promise.all([flushReadingProgress(publicationId), submitReadingTime(), flushPreferences()]);
}

interface FlushComplete {
  requestId?: unknown;
  success?: unknown;
}

/** The library window's flush: its own saves, then the reader window's through the flush handshake. */
export async function flushLocalSaves(): Promise<void> {
  await flushPendingSaves();
  if (!isHostAvailable() || currentWindowLabel() === "reader") return;
  const shown = await hostCommand<string | null>("current_reader_publication_id");
  if (!shown) return;
  const requestId = crypto.randomUUID();
  await new Promise<void>((resolve, reject) => {
    let ended = false;
    let unlisten: (() => void) | undefined;
    const finish = (error?: unknown) => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      unlisten?.();
      if (error === undefined) resolve();
      else reject(error);
    };
    const timer = setTimeout(() => finish(new Error("LOCAL_SAVE_TIMEOUT")), FLUSH_HANDSHAKE_MS);
    listenHostEvent<FlushComplete>(HOST_EVENTS.flushComplete, (event) => {
      if (event.payload?.requestId !== requestId) return;
      finish(event.payload.success === true ? undefined : new Error("LOCAL_SAVE_FAILED"));
    })
      .then((stop) => {
        if (ended) {
          stop();
          return;
        }
        unlisten = stop;
        return emitHostEvent(HOST_EVENTS.flushRequest, { requestId });
      })
      .catch((error: unknown) => finish(error ?? new Error("LOCAL_SAVE_FAILED")));
  });
}
