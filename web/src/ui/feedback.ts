// Toasts and confirmations requested by any module through window events, so that no caller needs a reference to
// the host components that show them (ToastViewport, AppConfirmDialog).
import { WINDOW_EVENTS } from "../bridge/windowEvents";
import { type MessageValues, translate } from "../i18n/i18n";

export type ToastTone = "success" | "info" | "error";

export interface ToastRequest {
  message: string;
  tone: ToastTone;
  /** A catalogue key the toast is drawn from while it shows, so that it follows a language switch made meanwhile. */
  key?: string;
  values?: MessageValues;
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

/**
 * A toast of a catalogue text. A sign-in or sign-out can switch the interface language (the account's preferences,
 * or the device's own after signing out) just after the toast went up; it is then read in the new language.
 */
export function showTranslatedToast(key: string, values?: MessageValues, tone: ToastTone = "success"): void {
  const item: ToastRequest = { message: translate(key, values), tone, key, values };
  const detail: ToastEventDetail = { duration: DEFAULT_TOAST_MS, item };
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
