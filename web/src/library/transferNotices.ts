// The notice the library window gives when a transfer it watched has ended: done, failed with its reason, or
// cancelled, each naming the book and whether it went up or down. Other end states are not told.
import { describeError } from "../errors/errorMessages";
import type { TransferEnd } from "./cloudLibrary";
import type { ToastTone } from "./feedback";

type Translate = (key: string, values?: Record<string, unknown>) => string;

// A failure's notice stays a little longer: it carries the reason.
export const TRANSFER_FAILURE_TOAST_MS = 5_600;

export interface TransferNotice {
  message: string;
  tone?: ToastTone;
  duration?: number;
}

export function transferEndNotice(end: TransferEnd, title: string, t: Translate): TransferNotice | undefined {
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
