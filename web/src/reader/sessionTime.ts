// The session's reading time as a tiny store outside React's state: the reading-time tracker writes it once a
// second and only the display that shows it subscribes, so a passing second renders that display alone and never
// the reader page, its toolbar or its contents list around it.
import { useSyncExternalStore } from "react";

/** What a display reads: the session's whole seconds and a way to hear when they change. */
export interface SessionTime {
  subscribe(listener: () => void): () => void;
  seconds(): number;
}

export interface SessionTimeStore extends SessionTime {
  /** Sets the shown total; listeners hear of a change only. */
  set(seconds: number): void;
}

export function createSessionTime(): SessionTimeStore {
  let current = 0;
  const listeners = new Set<() => void>();
  return {
    // Arrow members keep one identity each, so useSyncExternalStore never subscribes again on a render.
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    seconds: () => current,
    set: (seconds) => {
      if (seconds === current) return;
      current = seconds;
      for (const listener of [...listeners]) listener();
    },
  };
}

/** A session time that stays at zero: what a page shows while its book is not on screen. */
export const NO_SESSION_TIME: SessionTime = { subscribe: () => () => undefined, seconds: () => 0 };

export function useSessionSeconds(time: SessionTime): number {
  return useSyncExternalStore(time.subscribe, time.seconds, time.seconds);
}
