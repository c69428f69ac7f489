// Entry module of both windows: start-up, then the React root in place of the entry page's static splash. The
// library window asks the shell to show itself once the first frame is rendered (windows are created hidden).
import { createRoot } from "react-dom/client";
import { SHELL_COMMANDS, currentWindowLabel, invokeHost, isHostAvailable } from "./bridge/hostBridge";
import { App } from "./app/App";
import { startWebInterface } from "./app/startWebInterface";
// Registers the roaming preference store: its initialization runs before the first render, and it saves the language.
import "./preferences/roamingPreferences";
import "./styles/app.css";

const ready = startWebInterface();
const root = document.getElementById("root");
if (root) {
  createRoot(root).render(<App ready={ready} />);
  if (isHostAvailable() && currentWindowLabel() === "main") {
    // A hidden window fires no animation frames, so the first paint is awaited by a timer.
    setTimeout(() => {
      invokeHost(SHELL_COMMANDS.showWindow).catch(() => undefined);
    }, 120);
  }
}
