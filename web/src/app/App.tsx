// The root of the web interface: the start-up splash until the window's start-up work is done, then its frame.
import { useEffect, useState } from "react";
import { LibraryFrame } from "./LibraryFrame";
import { StartupSplash } from "./StartupSplash";

export function App({ ready }: { ready: Promise<unknown> }) {
  const [started, setStarted] = useState(false);
  useEffect(() => {
    let live = true;
    ready.finally(() => {
      if (live) setStarted(true);
    });
    return () => {
      live = false;
    };
  }, [ready]);
  return started ? <LibraryFrame /> : <StartupSplash />;
}
