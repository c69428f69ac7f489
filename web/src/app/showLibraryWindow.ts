// The library window is created hidden and shown by its page, once. It asks as the library frame's first screen is
// committed: the view's first frame is then the library under the splash, not the splash alone (a full paint of its
// own on the CPU), and the show's round trip to the shell runs beside the rest of the first load instead of after
// it. A page that never commits its library frame is shown after a bound all the same.
import { SHELL_COMMANDS, currentWindowLabel, invokeHost, isHostAvailable } from "../bridge/hostBridge";

/** How long the entry waits for the library frame's first commit before it shows the window anyway. */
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
