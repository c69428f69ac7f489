// A busy server's refusal says when it asks to be tried again: the host names the time after the key
// ("ONLINE_SOURCE_RETRY_LATER: <time>") for a listing, and a task keeps it in its row ("retryAfter").
import { describeError, errorCodeOf } from "../errors/errorMessages";
import { hostErrorText } from "../errors/hostErrorText";

type Translate = (key: string, values?: Record<string, string | number>) => string;

const RETRY_LATER = "ONLINE_SOURCE_RETRY_LATER";

/** The time a refusal asks to be tried again after: from the host's text, or from `retryAfter` when given. */
export function retryTimeOf(error: unknown, retryAfter?: unknown): Date | null {
  if (errorCodeOf(error) !== RETRY_LATER) return null;
  let text = typeof retryAfter === "string" ? retryAfter : "";
  if (!text) {
    const named = new RegExp(`${RETRY_LATER}: (\\S+)`).exec(hostErrorText(error));
    text = named ? named[1] : "";
  }
  const at = text ? new Date(text) : null;
  return at && !Number.isNaN(at.getTime()) ? at : null;
}

/** The time as a reader of `language` (the document's when none) reads a clock: without its date when it is today. */
export function localTimeText(at: Date, language?: string, today = new Date()): string {
  language ||= (typeof document !== "undefined" && document.documentElement.lang) || undefined;
  return today.toDateString() === at.toDateString()
    ? at.toLocaleTimeString(language, { hour: "2-digit", minute: "2-digit" })
    : at.toLocaleString(language, { dateStyle: "medium", timeStyle: "short" });
}

/** The error's message, followed by the time a busy server asks to be tried again after when it names one. */
export function describeSourceError(error: unknown, t: Translate, retryAfter?: unknown, language?: string): string {
  const text = describeError(error, t);
  const at = retryTimeOf(error, retryAfter);
  return at
    ? `${text} ${t("component.addPublicationDialog.tryAgainAfter", { time: localTimeText(at, language) })}`
    : text;
}
