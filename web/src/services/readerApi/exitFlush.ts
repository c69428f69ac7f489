// Before the process quits (tray "quit", or closing the library window with close-to-tray off) the host asks every
// window to save what it still holds: a "reader-flush-request" whose requestId starts with "exit:". Each window
// answers once with "reader-flush-complete" {requestId, success, window}; the host waits a short bounded time.
import { currentWindowLabel, emitHostEvent, isHostAvailable, listenHostEvent } from "../../bridge/hostBridge";
import { HOST_EVENTS } from "../../bridge/windowEvents";
import { flushPendingSaves } from "./saveQueues";

export const EXIT_FLUSH_PREFIX = "exit:";

// What the window adds to its answers: the reader page says whether it refused part of a book by its bounds.
let answerDetail: () => Record<string, unknown> = () => ({});

/** Sets what this window's answers carry beside {requestId, success, window}. */
export function setExitFlushDetail(detail: () => Record<string, unknown>): void {
  answerDetail = detail;
}

interface FlushRequest {
  requestId?: unknown;
}

/** Starts answering the host's exit flush requests in this window; gives the function that stops it. */
export async function answerExitFlushRequests(): Promise<() => void> {
  if (!isHostAvailable()) return () => undefined;
  return listenHostEvent<FlushRequest>(HOST_EVENTS.flushRequest, (event) => {
    const requestId = event.payload?.requestId;
    if (typeof requestId !== "string" || !requestId.startsWith(EXIT_FLUSH_PREFIX)) return;
    void flushPendingSaves()
      .then(
        () => true,
        () => false,
      )
      .then((success) =>
        emitHostEvent(HOST_EVENTS.flushComplete, {
          ...answerDetail(),
          requestId,
          success,
          window: currentWindowLabel(),
        }),
      )
      .catch(() => undefined);
  });
}
