// Online imports finish in the background, often while the add-publication dialog is closed: the library window
// lists the import tasks at start and whenever one changes, and tells (with a reload) those that have completed
// since the previous listing. The first listing only takes note of what is already done.
import { readerApi } from "../services/readerApi";

type Translate = (key: string, values?: Record<string, unknown>) => string;

export interface OnlineImportTaskState {
  taskId: string;
  state: string;
  warningKey?: string | null;
  remoteDisplayName?: string | null;
}

export class OnlineImportCompletions {
  private completed: Set<string> | undefined;

  /** The tasks this listing shows completed that the previous one did not; none for the first listing. */
  observe(tasks: readonly OnlineImportTaskState[]): OnlineImportTaskState[] {
    const done = tasks.filter((task) => task.state === "COMPLETED");
    const before = this.completed;
    this.completed = new Set(done.map((task) => task.taskId));
    return before ? done.filter((task) => !before.has(task.taskId)) : [];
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
 * one more after it), and hands each batch of fresh completions to `onCompleted`. Returns the stop function.
 */
export function watchOnlineImports(onCompleted: (tasks: OnlineImportTaskState[]) => void): () => void {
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
        const fresh = completions.observe(tasks);
        if (fresh.length > 0) onCompleted(fresh);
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
