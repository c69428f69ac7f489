// Start-up marks of a window, and the reader page's first content of each open: each step is a performance mark
// ("brelm-" + step) for the profiler, and, when the test build's host asks for a start-up trace, also a line in that
// trace, so a benchmark sees the page's own steps (first render, library listed, library painted) beside the host's.
import { invokeHost, isHostAvailable } from "./hostBridge";

const TRACE_COMMAND = "e2e_startup_mark";

function traceRequested(): boolean {
  return (window as { __BRELM_STARTUP_TRACE__?: unknown }).__BRELM_STARTUP_TRACE__ === true && isHostAvailable();
}

export function markStartup(step: string): void {
  try {
    performance.mark(`brelm-${step.replace(/ /g, "-")}`);
  } catch {
    // No timing interface: nothing to mark.
  }
  if (traceRequested()) invokeHost(TRACE_COMMAND, { step }).catch(() => undefined);
}

/**
 * Marks `step` once the frame that follows has been painted (a task queued from the frame's callback runs after it),
 * then runs `then`.
 */
export function markStartupAfterPaint(step: string, then?: () => void): void {
  requestAnimationFrame(() =>
    setTimeout(() => {
      markStartup(step);
      then?.();
    }, 0),
  );
}
