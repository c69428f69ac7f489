// The reading-time tracker every reader page uses: counts whole seconds while the reader is really looking at the
// publication (frame ready and expanded, window focused and visible), attributes them to their local day, keeps the
// session total in a store only its display reads, and hands the seconds to the reading-time save queue in pieces
// of one day each.
import { useEffect, useRef, useState } from "react";
import { isHostAvailable } from "../bridge/hostBridge";
import { WINDOW_EVENTS } from "../bridge/windowEvents";
import { recordReadingTime } from "../services/readerApi/saveQueues";
import { useReaderFrame } from "./readerFrameContext";
import { ReadingTimeCounter, localDayKey } from "./readingTimeCounter";
import { type SessionTime, createSessionTime } from "./sessionTime";
import { windowOps } from "../bridge/windowOps";

export const UPDATE_INTERVAL_MS = 1_000;
export const SUBMIT_THRESHOLD_SECONDS = 30;

/** The clocks the tracker reads; tests give their own. */
export interface TrackerClock {
  monotonic(): number;
  wall(): number;
}

const SYSTEM_CLOCK: TrackerClock = {
  monotonic: () => performance.now(),
  wall: () => Date.now(),
};

function documentAttentive(): boolean {
  return document.visibilityState !== "hidden" && document.hasFocus();
}

export function useReadingTimeTracker(
  publicationId: string,
  enabled = true,
  clock: TrackerClock = SYSTEM_CLOCK,
): SessionTime {
  const frame = useReaderFrame();
  // The total goes to the store, never to this hook's state: a second that passes must not render the page.
  const [sessionTime] = useState(createSessionTime);
  const conditions = useRef({ ready: frame.ready, collapsed: frame.collapsed, enabled });
  conditions.current = { ready: frame.ready, collapsed: frame.collapsed, enabled };
  const evaluateRef = useRef<() => void>(() => undefined);

  useEffect(() => {
    const counter = new ReadingTimeCounter(clock.monotonic(), clock.wall());
    let pendingSeconds = 0;
    let pendingDay = clock.wall();
    let session = 0;
    // What the host says of its window: focused, shown and not minimized. The window's own focus event is the
    // notification that wins over a query still on its way.
    let hostFocused = true;
    let notified = false;
    sessionTime.set(0);

    const submit = () => {
      if (pendingSeconds <= 0) return;
      // The queue retries a failing save itself and raises the local-save warning.
      recordReadingTime(publicationId, pendingSeconds, false, new Date(pendingDay)).catch(() => undefined);
      pendingSeconds = 0;
    };
    const addPieces = (active: boolean) => {
      const pieces = counter.update(active, clock.monotonic(), clock.wall());
      for (const piece of pieces) {
        if (pendingSeconds > 0 && localDayKey(piece.at) !== localDayKey(pendingDay)) submit();
        pendingDay = piece.at;
        pendingSeconds += piece.seconds;
        session += piece.seconds;
      }
      if (pieces.length > 0) sessionTime.set(session);
    };
    const isActive = () => {
      const c = conditions.current;
      return c.ready && !c.collapsed && c.enabled && hostFocused && documentAttentive();
    };
    const evaluate = () => {
      const active = isActive();
      addPieces(active);
      if (!active) submit();
      return active;
    };
    evaluateRef.current = () => {
      evaluate();
    };
    const tick = () => {
      if (evaluate() && pendingSeconds >= SUBMIT_THRESHOLD_SECONDS) submit();
    };
    const flush = () => {
      evaluate();
      submit();
    };
    const onChange = () => {
      evaluate();
    };
    const onFocus = () => {
      notified = true;
      hostFocused = true;
      evaluate();
    };
    let live = true;
    if (isHostAvailable()) {
      Promise.all([windowOps.isFocused(), windowOps.isVisible(), windowOps.isMinimized()]).then(
        ([focused, visible, minimized]) => {
          if (!live || notified) return;
          hostFocused = focused !== false && visible !== false && minimized !== true;
          evaluate();
        },
        () => undefined,
      );
    }
    evaluate();
    const timer = setInterval(tick, UPDATE_INTERVAL_MS);
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onChange);
    document.addEventListener("visibilitychange", onChange);
    window.addEventListener("beforeunload", flush);
    window.addEventListener(WINDOW_EVENTS.flushTime, flush);
    return () => {
      addPieces(false);
      clearInterval(timer);
      live = false;
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onChange);
      document.removeEventListener("visibilitychange", onChange);
      window.removeEventListener("beforeunload", flush);
      window.removeEventListener(WINDOW_EVENTS.flushTime, flush);
      evaluateRef.current = () => undefined;
      submit();
    };
  }, [publicationId, clock, sessionTime]);

  useEffect(() => {
    evaluateRef.current();
  }, [frame.ready, frame.collapsed, enabled]);

  return sessionTime;
}
