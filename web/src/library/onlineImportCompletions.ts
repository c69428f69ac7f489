// Online imports finish in the background, often while the add-publication dialog is closed: the library window
// lists the import tasks at start and whenever one changes, reloads when some have completed since the previous
// listing, and tells them in one toast per batch, with the batch's failures: when no task is going any more. The first listing only takes
// note of what is already done.
import { readerApi } from "../services/readerApi";

type Translate = (key: string, values?: Record<string, unknown>) => string;

export interface OnlineImportTaskState {
  taskId: string;
  state: string;
  warningKey?: string | null;
  remoteDisplayName?: string | null;
}

/** States of a task that is still going; one of these in a listing means its batch has not ended. */
const RUNNING_STATES = new Set(["PENDING", "DOWNLOADING", "VALIDATING", "IMPORTING", "CANCEL_REQUESTED"]);
/** States of a task that ended without its book (a cancel is the user's own doing and is not counted). */
const FAILED_STATES = new Set(["FAILED", "REJECTED"]);

export interface CompletionListing {
  /** Completed since the previous listing: the library reloads to show them. */
  fresh: OnlineImportTaskState[];
  /** Every completion of a batch, once no task is going any more: told in one toast. Empty until then. */
  ended: OnlineImportTaskState[];
  /** Every failure of that batch, counted in the same toast. */
  failed: OnlineImportTaskState[];
}

export class OnlineImportCompletions {
  private completed: Set<string> | undefined;
  private failures = new Set<string>();
  private batch: OnlineImportTaskState[] = [];
  private batchFailed: OnlineImportTaskState[] = [];

  /** What this listing shows completed that the previous one did not (none for the first listing). */
  observe(tasks: readonly OnlineImportTaskState[]): CompletionListing {
    const done = tasks.filter((task) => task.state === "COMPLETED");
    const failed = tasks.filter((task) => FAILED_STATES.has(task.state));
    const before = this.completed;
    const failedBefore = this.failures;
    this.completed = new Set(done.map((task) => task.taskId));
    this.failures = new Set(failed.map((task) => task.taskId));
    const fresh = before ? done.filter((task) => !before.has(task.taskId)) : [];
    this.batch.push(...fresh);
    if (before) this.batchFailed.push(...failed.filter((task) => !failedBefore.has(task.taskId)));
    const told = this.batch.length + this.batchFailed.length;
    if (told === 0 || tasks.some((task) => RUNNING_STATES.has(task.state))) return { fresh, ended: [], failed: [] };
    const ended = this.batch;
    const endedFailed = this.batchFailed;
    this.batch = [];
    this.batchFailed = [];
    return { fresh, ended, failed: endedFailed };
  }
}

/**
 * One toast for the tasks that ended together, naming the book when there is one; a warning on any of them says
 * their cloud history follows; failures among them are counted beside the completions.
 */
export function onlineImportCompletionNotice(
  completed: readonly OnlineImportTaskState[],
  t: Translate,
  failed: readonly OnlineImportTaskState[] = [],
): string | undefined {
  if (failed.length > 0) {
    return t("app.onlineImportsEndedWithFailures", { completed: completed.length, failed: failed.length });
  }
  if (completed.length === 0) return undefined;
  const warned = completed.some((task) => Boolean(task.warningKey));
  const name = completed.length === 1 ? completed[0].remoteDisplayName : undefined;
  if (name && !warned) return t("app.onlineImportOfNameCompleted", { name });
  return t(warned ? "app.onlineImportSCompletedSomeCloudHistoryWillBeRestored" : "app.onlineImportSCompleted", {
    length: completed.length,
  });
}

/**
 * Lists the import tasks now and on every change event, one listing at a time (events during a listing ask for
 * one more after it); hands each listing's fresh completions to `onCompleted` and each ended batch to
 * `onBatchEnded`. Returns the stop function.
 */
export function watchOnlineImports(
  onCompleted: (tasks: OnlineImportTaskState[]) => void,
  onBatchEnded: (tasks: OnlineImportTaskState[], failed: OnlineImportTaskState[]) => void,
): () => void {
  const completions = new OnlineImportCompletions();
  let live = true;
  let listing = false;
  let again = false;
  const list = async () => {
    if (listing) {
      again = true;
      return;
    }
    listing = true;
    try {
      do {
        again = false;
        const tasks = (await readerApi.listOnlineImportTasks().catch(() => undefined)) as
          | OnlineImportTaskState[]
          | undefined;
        if (!live || !tasks) continue;
        const { fresh, ended, failed } = completions.observe(tasks);
        if (fresh.length > 0) onCompleted(fresh);
        if (ended.length > 0 || failed.length > 0) onBatchEnded(ended, failed);
      } while (again && live);
    } finally {
      listing = false;
    }
  };
  let stop: (() => void) | undefined;
  void readerApi
    .listenOnlineImportTaskChanged(() => void list())
    .then((unlisten) => (live ? (stop = unlisten) : unlisten()))
    .catch(() => undefined);
  void list();
  return () => {
    live = false;
    stop?.();
  };
}
