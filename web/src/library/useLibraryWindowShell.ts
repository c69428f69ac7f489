// What the library window does as a whole, beside its data: no browser context menu anywhere (the cards bring their
// own), no find bar on Ctrl+F or Cmd+F, and a forced refresh when the sync changed data, which the window's pages
// also hear as "reader-data-changed".
import { useEffect, useRef } from "react";
import { listenHostEvent } from "../bridge/hostBridge";
import { HOST_EVENTS, WINDOW_EVENTS, dispatchWindowEvent } from "../bridge/windowEvents";

export function useLibraryWindowShell(refresh: () => void): void {
  const refreshNow = useRef(refresh);
  refreshNow.current = refresh;

  useEffect(() => {
    const onContextMenu = (event: MouseEvent) => event.preventDefault();
    const onKeyDown = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "f") {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    window.addEventListener("contextmenu", onContextMenu);
    window.addEventListener("keydown", onKeyDown, true);
    let live = true;
    let stop: (() => void) | undefined;
    listenHostEvent(HOST_EVENTS.syncChanged, () => {
      refreshNow.current();
      dispatchWindowEvent(WINDOW_EVENTS.dataChanged);
    })
      .then((unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      })
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
      window.removeEventListener("contextmenu", onContextMenu);
      window.removeEventListener("keydown", onKeyDown, true);
    };
  }, []);
}
