// Toasts and confirmations requested by any module through window events, so that no caller needs a reference to
// the host components that show them (ToastViewport, AppConfirmDialog).
import { WINDOW_EVENTS } from "../bridge/windowEvents";

export type ToastTone = "success" | "info" | "error";

export interface ToastRequest {
  message: string;
  tone: ToastTone;
}

export interface ToastEventDetail {
  duration: number;
  item: ToastRequest;
}

export interface ConfirmRequest {
  id: number;
  message: string;
  resolve: (answer: boolean) => void;
  returnFocus: Element | null;
}

export const DEFAULT_TOAST_MS = 3_600;

export function showToast(message: string, tone: ToastTone = "success", duration = DEFAULT_TOAST_MS): void {
  if (message.trim() === "") return;
  const detail: ToastEventDetail = { duration, item: { message, tone } };
  window.dispatchEvent(new CustomEvent(WINDOW_EVENTS.toast, { detail }));
}

const FAILURE_WORDS = /失败|失敗|failed|could not|error/i;

/** The library window's toast: without an explicit tone, a message that reads as a failure is shown as an error. */
export function notify(message: string, tone?: ToastTone, duration?: number): void {
  showToast(message, tone ?? (FAILURE_WORDS.test(message) ? "error" : "success"), duration);
}

let nextConfirmId = 1;

/** Asks the confirmation host; true to continue, false on cancel, Escape, the backdrop, or the host going away. */
export function confirmAction(message: string): Promise<boolean> {
  return new Promise((resolve) => {
    const request: ConfirmRequest = {
      id: nextConfirmId++,
      message,
      resolve,
      returnFocus: document.activeElement,
    };
    const delivered = !window.dispatchEvent(
      new CustomEvent(WINDOW_EVENTS.confirm, { detail: { request }, cancelable: true }),
    );
    // With no host mounted nobody can answer: a question nobody sees must not count as a yes.
    if (!delivered) resolve(false);
  });
}
