// The library window is created hidden and shown by its page, once. It asks as the window's start-up steps end, just
// before the library frame's first render: that render, its commit and (when the first listing is in) the window's
// ready state run in one task, during which the show's round trip to the shell and WebKit's visibility change
// travel, so the view's first frame, which comes as that task ends, is the ready library under the splash. Asked
// earlier, the view would paint the splash alone first (a full paint on the CPU while the library's work waits);
// later, the page would wait for the round trip before its first frame. A page whose steps never end is shown after
// a bound all the same.
import { SHELL_COMMANDS, currentWindowLabel, invokeHost, isHostAvailable } from "../bridge/hostBridge";

/** How long the entry waits for the start-up steps before it shows the window anyway. */
export const LIBRARY_SHOW_BOUND_MS = 1000;

let shown = false;

/** Asks the shell to show the library window, then to focus it; only the first call asks. */
export function showLibraryWindow(): void {
  if (shown || !isHostAvailable() || currentWindowLabel() !== "main") return;
  shown = true;
  invokeHost(SHELL_COMMANDS.showWindow)
    .then(() => invokeHost(SHELL_COMMANDS.focusWindow))
    .catch(() => undefined);
}
