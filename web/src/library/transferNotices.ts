// The transfers this window started, and the notice it gives when one of them has ended: done, failed with its
// reason, or cancelled, each naming the book and whether it went up or down. Transfers started elsewhere (the
// scheduler's resumptions, another window) are not told, and each ending is told once.
import { describeError } from "../errors/errorMessages";
import type { ReaderTransferTaskDto } from "../services/readerApi";
import type { ToastTone } from "../ui/feedback";

type Translate = (key: string, values?: Record<string, unknown>) => string;

export type TransferDirection = "UPLOAD" | "DOWNLOAD";

export interface TransferEnd {
  taskId: string;
  cloudPublicationId: string;
  direction: TransferDirection;
  title: string;
  state: string;
  errorKey: string | null;
}

// A failure's notice stays a little longer: it carries the reason.
export const TRANSFER_FAILURE_TOAST_MS = 5_600;

const END_STATES = new Set(["COMPLETED", "ERROR", "CANCELLED"]);

export interface TransferNotice {
  message: string;
  tone?: ToastTone;
  duration?: number;
}

export function transferEndNotice(end: Omit<TransferEnd, "taskId">, t: Translate): TransferNotice | undefined {
  const { title } = end;
  const action = t(end.direction === "UPLOAD" ? "app.upload" : "app.download");
  if (end.state === "COMPLETED") return { message: t("app.completedFor", { title, action }) };
  if (end.state === "ERROR") {
    const readerErrorMessage = describeError(end.errorKey, (key) => t(key));
    return {
      message: t("app.failedFor", { title, action, readerErrorMessage }),
      tone: "error",
      duration: TRANSFER_FAILURE_TOAST_MS,
    };
  }
  if (end.state === "CANCELLED") return { message: t("app.cancelledFor", { title, action }), tone: "info" };
  return undefined;
}

interface Started {
  direction: TransferDirection;
  title: string;
  /** The last listing asked for before the start: its answer may still show the task as it was before. */
  askedBefore: number;
}

/**
 * The one store of the transfers this window started. Every listing of the transfer tasks, whoever asked for it
 * (a poll, a reload after an action, a focus), goes through `observe`, so an ending is seen by whichever listing
 * comes first and is told once, however the listings interleave.
 */
export class TransferWatch {
  private started = new Map<string, Started>();
  private asked = 0;

  /** Call before asking the host for the tasks; hand the number to `observe` with the answer. */
  ask(): number {
    this.asked += 1;
    return this.asked;
  }

  /**
   * A transfer this window just started. A failed task that is started again keeps its id, so a listing asked
   * for before the start (which may still show the old failure) is not read for it.
   */
  remember(taskId: string, direction: TransferDirection, title: string): void {
    this.started.set(taskId, { direction, title, askedBefore: this.asked });
  }

  /** The endings this listing shows of the transfers started here, each returned once and then forgotten. */
  observe(listing: number, tasks: readonly ReaderTransferTaskDto[]): TransferEnd[] {
    const ended: TransferEnd[] = [];
    for (const task of tasks) {
      const mine = this.started.get(task.taskId);
      if (!mine || listing <= mine.askedBefore || !END_STATES.has(task.state)) continue;
      this.started.delete(task.taskId);
      ended.push({
        taskId: task.taskId,
        cloudPublicationId: task.cloudPublicationId,
        direction: mine.direction,
        title: mine.title,
        state: task.state,
        errorKey: task.errorKey,
      });
    }
    return ended;
  }

  /** Another account: its transfers are not this one's to tell. */
  forgetAll(): void {
    this.started.clear();
  }
}
