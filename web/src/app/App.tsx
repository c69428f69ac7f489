// The root of the web interface: once the window's start-up work is done, the library frame, with the start-up
// splash over it until the first library load has finished; in the reader window the reader frame, which has its
// own opening screen.
import { lazy, Suspense, useCallback, useEffect, useState } from "react";
import { currentWindowLabel, emitHostEvent, isHostAvailable } from "../bridge/hostBridge";
import { HOST_EVENTS } from "../bridge/windowEvents";
import { useModalFocusTrap } from "../ui/useModalFocusTrap";
import { LibraryFrame } from "./LibraryFrame";
import { loadLibraryPages } from "./libraryPages";
import { StartupSplash } from "./StartupSplash";
import { markStartup, markStartupAfterPaint } from "./startupTrace";
// Makes the window re-apply the look when a theme, accent or motion preference arrives from the host.
import "../settings/appearance";

// The reader window's frame is code of its own, asked for as the reader window's script starts: the library
// window's first screen never waits for the reader's code to be parsed.
const readerFrame = currentWindowLabel() === "reader" ? import("./ReaderFrame") : undefined;
const ReaderFrame = lazy(() => (readerFrame ?? import("./ReaderFrame")).then((m) => ({ default: m.ReaderFrame })));

function whenIdle(run: () => void): void {
  if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 200);
}

export function App({ ready }: { ready: Promise<unknown> }) {
  const [started, setStarted] = useState(false);
  const [libraryReady, setLibraryReady] = useState(false);
  useModalFocusTrap();
  useEffect(() => {
    markStartup("rendered");
    let live = true;
    ready.finally(() => {
      if (live) setStarted(true);
    });
    return () => {
      live = false;
    };
  }, [ready]);
  const onReady = useCallback(() => setLibraryReady(true), []);
  useEffect(() => {
    if (!libraryReady) return;
    markStartup("library ready");
    markStartupAfterPaint("library painted", () => {
      // The host starts the reader window's page now, so that it never competes with the first screen.
      if (isHostAvailable()) emitHostEvent(HOST_EVENTS.libraryPainted).catch(() => undefined);
      // The other pages' code once the window is idle: a first visit to one of them then waits for nothing.
      whenIdle(() => void loadLibraryPages());
    });
  }, [libraryReady]);
  if (currentWindowLabel() === "reader")
    return started ? (
      <Suspense fallback={null}>
        <ReaderFrame />
      </Suspense>
    ) : null;
  return (
    <>
      {started ? <LibraryFrame onReady={onReady} /> : null}
      <StartupSplash ready={libraryReady} />
    </>
  );
}
