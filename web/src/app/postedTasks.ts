// Tasks of their own for React's scheduler, posted to this window. The scheduler yields to the page between pieces of
// work through a MessageChannel unless the page has a `setImmediate`; WebKit carries every channel message through its
// network process (the message out, a note back that messages wait, a fetch of them), so each render, down to the
// reading clock's passing second, woke that process and cost the page and it two round trips. A message a window
// posts to itself stays in the page's process and is run as a task of its own, without the clamping of nested
// timers. Imported before React, which reads `setImmediate` as it loads.
const TOKEN = "brelm:posted-task";
const waiting: (() => void)[] = [];

let listening = false;

/** Runs `run` in a task of its own, after the tasks already queued; each post runs one callback, oldest first. */
export function postTask(run: () => void): void {
  if (!listening) {
    // Registered first and in the capture phase, so that no other listener of the window sees these messages.
    window.addEventListener(
      "message",
      (event) => {
        // Another frame's message of the same text is left alone (a DOM without sources gives none).
        if (event.data !== TOKEN || (event.source !== null && event.source !== window)) return;
        event.stopImmediatePropagation();
        waiting.shift()?.();
      },
      true,
    );
    listening = true;
  }
  waiting.push(run);
  window.postMessage(TOKEN, "*");
}

type Immediate = (callback: (...args: unknown[]) => void, ...args: unknown[]) => number;

/** Gives the page a `setImmediate` of posted tasks where it has none (a web view's page; Node has its own). */
export function installSetImmediate(): void {
  const scope = globalThis as { setImmediate?: unknown };
  if (typeof scope.setImmediate === "function" || typeof window === "undefined") return;
  const immediate: Immediate = (callback, ...args) => {
    postTask(() => callback(...args));
    return 0;
  };
  scope.setImmediate = immediate;
}

installSetImmediate();
