// Entry module of both windows: start-up, then the React root in place of the entry page's static splash. The
// library window asks the shell to show itself just before its library frame first renders (windows are created
// hidden; see app/showLibraryWindow.ts), or after a bound.
// First: React's scheduler picks its way of yielding as it loads.
import "./app/postedTasks";
import { createRoot } from "react-dom/client";
import { currentWindowLabel, isHostAvailable } from "./bridge/hostBridge";
import { App } from "./app/App";
import { startWebInterface } from "./app/startWebInterface";
import { LIBRARY_SHOW_BOUND_MS, showLibraryWindow } from "./app/showLibraryWindow";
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
    // The root shows the window as the start-up steps end; should they never end, the bound does. The sync worker
    // starts after the shown window's first two frames, so that it never competes with the first paint.
    setTimeout(showLibraryWindow, LIBRARY_SHOW_BOUND_MS);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        markStartup("first frame");
        startReaderSync().catch(() => undefined);
      }),
    );
  }
}
