// Entry module of both windows: start-up, then the React root in place of the entry page's static splash. The
// library window asks the shell to show itself, then to focus it, once the first frame is rendered (windows are
// created hidden).
// First: React's scheduler picks its way of yielding as it loads.
import "./app/postedTasks";
import { createRoot } from "react-dom/client";
import { SHELL_COMMANDS, currentWindowLabel, invokeHost, isHostAvailable } from "./bridge/hostBridge";
import { App } from "./app/App";
import { startWebInterface } from "./app/startWebInterface";
import { prefetchLibraryListing } from "./app/startupListing";
import { markStartup } from "./app/startupTrace";
import { startReaderSync } from "./services/readerApi/accountCloud";
// Registers the roaming preference store: its initialization runs before the first render, and it saves the language.
import "./preferences/roamingPreferences";
import "./styles/app.css";

markStartup("script started");
// The library window's first listing travels while the window starts and renders its splash.
if (isHostAvailable() && currentWindowLabel() === "main") prefetchLibraryListing();
const ready = startWebInterface();
const root = document.getElementById("root");
if (root) {
  // The start of the interface proper: the library window measures its first listing from here.
  markStartup("app bootstrap");
  createRoot(root).render(<App ready={ready} />);
  if (isHostAvailable() && currentWindowLabel() === "main") {
    // Shown at the earlier of two animation frames or 120 ms: a hidden window may fire no frames at all. The sync
    // worker starts after the first two frames, so that it never competes with the first paint.
    let shown = false;
    const show = () => {
      if (shown) return;
      shown = true;
      invokeHost(SHELL_COMMANDS.showWindow)
        .then(() => invokeHost(SHELL_COMMANDS.focusWindow))
        .catch(() => undefined);
    };
    setTimeout(show, 120);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        markStartup("first frame");
        show();
        startReaderSync().catch(() => undefined);
      }),
    );
  }
}
