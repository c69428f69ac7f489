// Online imports finish in the background, often while the add-publication dialog is closed: the library window
// lists the import tasks at start and whenever one changes, reloads when some have completed since the previous
// listing, and tells them in one toast per batch: when no task is going any more. The first listing only takes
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

export interface CompletionListing {
  /** Completed since the previous listing: the library reloads to show them. */
  fresh: OnlineImportTaskState[];
  /** Every completion of a batch, once no task is going any more: told in one toast. Empty until then. */
  ended: OnlineImportTaskState[];
}

export class OnlineImportCompletions {
  private completed: Set<string> | undefined;
  private batch: OnlineImportTaskState[] = [];

  /** What this listing shows completed that the previous one did not (none for the first listing). */
  observe(tasks: readonly OnlineImportTaskState[]): CompletionListing {
    const done = tasks.filter((task) => task.state === "COMPLETED");
    const before = this.completed;
    this.completed = new Set(done.map((task) => task.taskId));
    const fresh = before ? done.filter((task) => !before.has(task.taskId)) : [];
    this.batch.push(...fresh);
    if (this.batch.length === 0 || tasks.some((task) => RUNNING_STATES.has(task.state))) return { fresh, ended: [] };
    const ended = this.batch;
    this.batch = [];
    return { fresh, ended };
  }
}

/**
 * One toast for the tasks that completed together, naming the book when there is one; a warning on any of them says
 * their cloud history follows.
 */
export function onlineImportCompletionNotice(
  completed: readonly OnlineImportTaskState[],
  t: Translate,
): string | undefined {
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
  onBatchEnded: (tasks: OnlineImportTaskState[]) => void,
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
        const { fresh, ended } = completions.observe(tasks);
        if (fresh.length > 0) onCompleted(fresh);
        if (ended.length > 0) onBatchEnded(ended);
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
