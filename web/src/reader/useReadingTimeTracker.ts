// The reading-time tracker every reader page uses: counts whole seconds while the reader is really looking at the
// publication (frame ready and expanded, window focused and visible), attributes them to their local day, keeps the
// session total in a store only its display reads, and hands the seconds to the reading-time save queue in pieces
// of one day each.
// It updates every second while the reader touches the window (the host says so, see HOST_EVENTS.readerInput) and
// for LIVE_AFTER_INPUT_MS after; a window left untouched updates at each whole minute of the session only, so the
// clock shows its minutes and the page sleeps between them. The seconds counted are the same either way: an update
// counts the whole interval since the one before, up to twice its own period (a minute's update that a busy page
// held back a few seconds still counts its minute).
import { useEffect, useRef, useState } from "react";
import { isHostAvailable, listenHostEvent } from "../bridge/hostBridge";
import { HOST_EVENTS, WINDOW_EVENTS } from "../bridge/windowEvents";
import { recordReadingTime } from "../services/readerApi/saveQueues";
import { useReaderFrame } from "./readerFrameContext";
import { MAX_GAP_MS, ReadingTimeCounter, localDayKey } from "./readingTimeCounter";
import { type SessionTime, createSessionTime } from "./sessionTime";
import { windowOps } from "../bridge/windowOps";

export const UPDATE_INTERVAL_MS = 1_000;
export const SUBMIT_THRESHOLD_SECONDS = 30;
/** How long after the reader last touched the window the clock keeps showing every second. */
export const LIVE_AFTER_INPUT_MS = 15_000;
/** Where an update falls past the session's whole minute, so that the display reads that minute. */
const PAST_THE_MINUTE_MS = 50;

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
    // Without a host nothing reports the reader's input: such a page stays live.
    const hosted = isHostAvailable();
    let touchedAt = clock.monotonic();
    let period = UPDATE_INTERVAL_MS;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const addPieces = (active: boolean) => {
      const pieces = counter.update(active, clock.monotonic(), clock.wall(), (period * MAX_GAP_MS) / UPDATE_INTERVAL_MS);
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
    const live = () => !hosted || clock.monotonic() - touchedAt < LIVE_AFTER_INPUT_MS;
    // The next update: a second on, or, untouched, just past the session's next whole minute.
    const schedule = () => {
      if (timer !== undefined) clearTimeout(timer);
      period = live()
        ? UPDATE_INTERVAL_MS
        : (60 - (session % 60)) * 1000 - counter.remainderNow() + PAST_THE_MINUTE_MS;
      timer = setTimeout(tick, period);
    };
    const tick = () => {
      if (evaluate() && pendingSeconds >= SUBMIT_THRESHOLD_SECONDS) submit();
      schedule();
    };
    const flush = () => {
      evaluate();
      submit();
    };
    const onChange = () => {
      evaluate();
    };
    const onInput = () => {
      const wasLive = live();
      touchedAt = clock.monotonic();
      if (wasLive) return;
      // Counted up to now under the slow period, then a second at a time again.
      evaluate();
      schedule();
    };
    // The window taking the focus is the reader's doing as well.
    const onFocus = () => {
      notified = true;
      hostFocused = true;
      evaluate();
      onInput();
    };
    let stopInput: (() => void) | undefined;
    let running = true;
    if (hosted) {
      Promise.all([windowOps.isFocused(), windowOps.isVisible(), windowOps.isMinimized()]).then(
        ([focused, visible, minimized]) => {
          if (!running || notified) return;
          hostFocused = focused !== false && visible !== false && minimized !== true;
          evaluate();
        },
        () => undefined,
      );
      listenHostEvent(HOST_EVENTS.readerInput, onInput).then(
        (unlisten) => {
          if (running) stopInput = unlisten;
          else unlisten();
        },
        () => undefined,
      );
    }
    evaluate();
    schedule();
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onChange);
    document.addEventListener("visibilitychange", onChange);
    window.addEventListener("beforeunload", flush);
    window.addEventListener(WINDOW_EVENTS.flushTime, flush);
    return () => {
      addPieces(false);
      clearTimeout(timer);
      running = false;
      stopInput?.();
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
