// Entry module of both windows: start-up, then the React root in place of the entry page's static splash. The
// library window asks the shell to show its view, then to focus it, once its library is ready (the shell shows its
// own splash until then).
import { createRoot } from "react-dom/client";
import { currentWindowLabel, isHostAvailable } from "./bridge/hostBridge";
import { App } from "./app/App";
import { showLibraryWindow } from "./app/showLibraryWindow";
import { startWebInterface } from "./app/startWebInterface";
import { prefetchLibraryListing } from "./app/startupListing";
import { markStartup } from "./app/startupTrace";
import { startReaderSync } from "./services/readerApi/accountCloud";
// Registers the roaming preference store: its initialization runs before the first render, and it saves the language.
import "./preferences/roamingPreferences";
import "./styles/app.css";

// The latest the library window waits for its library before it shows the splash alone.
const LIBRARY_SHOW_LATEST_MS = 1500;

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
    // The window shows its view once the library is ready (App), so that the view's first paint is the library
    // under the splash; a library that is not ready by then shows the splash alone. A view still hidden fires no
    // frames: the sync worker starts after the first two frames, so that it never competes with the first paint.
    setTimeout(showLibraryWindow, LIBRARY_SHOW_LATEST_MS);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        markStartup("first frame");
        startReaderSync().catch(() => undefined);
      }),
    );
  }
}
