// The host's word on how a window's previous page ended, when its web process ended and the page was loaded again:
// the "interrupted" mark in the page's address ("1" a crash, "memory" its memory ceiling, "time" its bound on
// silence). Each window's page reads it at its start and says so in its own words.
import { useEffect, useState } from "react";

/** How the previous page's web process ended: a crash, or one of the host's two ceilings (its memory, its time
 * without answering). */
export type InterruptedKind = "crash" | "memory" | "time";

const INTERRUPTED_MARKS: Record<string, InterruptedKind> = { "1": "crash", memory: "memory", time: "time" };
const MARK = "interrupted";

/** The host's "interrupted" mark in the page address, if any, left where it stands. An unknown value counts as a
 * crash: the page ended, whatever the host called it. */
export function readInterruptedMark(): InterruptedKind | null {
  if (typeof window === "undefined") return null;
  const mark = new URL(window.location.href).searchParams.get(MARK);
  return mark === null ? null : (INTERRUPTED_MARKS[mark] ?? "crash");
}

/** Takes the mark off the address, so that a reload of this page opens normally. */
export function clearInterruptedMark(): void {
  if (typeof window === "undefined") return;
  const url = new URL(window.location.href);
  if (!url.searchParams.has(MARK)) return;
  url.searchParams.delete(MARK);
  window.history.replaceState(window.history.state, "", url.toString());
}

/**
 * The mark this window's page started with. It is read while rendering and taken off the address only once the
 * first render is committed: React may render a component's first time more than once before it commits (a render
 * interrupted by an update or by a sibling that suspends starts again from nothing), and each such start must read
 * the same mark.
 */
export function useInterruptedMark(): InterruptedKind | null {
  const [mark] = useState(readInterruptedMark);
  useEffect(() => {
    if (mark) clearInterruptedMark();
  }, [mark]);
  return mark;
}
