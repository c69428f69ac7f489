// The host's word on how a window's previous page ended, when its web process ended and the page was loaded again:
// the "interrupted" mark in the page's address ("1" a crash, "memory" its memory ceiling, "time" its bound on
// silence). Each window's page takes it once at its start and says so in its own words.

/** How the previous page's web process ended: a crash, or one of the host's two ceilings (its memory, its time
 * without answering). */
export type InterruptedKind = "crash" | "memory" | "time";

const INTERRUPTED_MARKS: Record<string, InterruptedKind> = { "1": "crash", memory: "memory", time: "time" };

/** The host's "interrupted" mark in the page address, if any; the mark is taken off the address, so that a reload of
 * this page opens normally. An unknown value counts as a crash: the page ended, whatever the host called it. */
export function takeInterruptedMark(): InterruptedKind | null {
  if (typeof window === "undefined") return null;
  const url = new URL(window.location.href);
  const mark = url.searchParams.get("interrupted");
  if (mark === null) return null;
  url.searchParams.delete("interrupted");
  window.history.replaceState(window.history.state, "", url.toString());
  return INTERRUPTED_MARKS[mark] ?? "crash";
}
