// The library window's view is shown when its page asks, once: the shell shows its own splash until then.
import { SHELL_COMMANDS, invokeHost } from "../bridge/hostBridge";

let asked = false;

/** Asks the shell to show the library window's view and then to focus the window; later calls do nothing. */
export function showLibraryWindow(): void {
  if (asked) return;
  asked = true;
  invokeHost(SHELL_COMMANDS.showWindow)
    .then(() => invokeHost(SHELL_COMMANDS.focusWindow))
    .catch(() => undefined);
}
