// Re-reading what a view shows of the roaming preferences whenever one changes: in this window, in the other
// window (storage event) or from the host (sync, sign-in).
import { useEffect, useRef } from "react";
import { listenForRoamingPreferenceChange } from "../preferences/roamingPreferences";

export function useRoamingRefresh(refresh: () => void): void {
  const latest = useRef(refresh);
  latest.current = refresh;
  useEffect(() => {
    let live = true;
    let stop: (() => void) | undefined;
    const onChange = () => latest.current();
    listenForRoamingPreferenceChange(onChange)
      .then((unsubscribe) => {
        if (live) stop = unsubscribe;
        else unsubscribe();
      })
      .catch(() => undefined);
    window.addEventListener("storage", onChange);
    return () => {
      live = false;
      stop?.();
      window.removeEventListener("storage", onChange);
    };
  }, []);
}
