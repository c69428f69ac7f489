// A page's layout moving on: each step of a layout that may take longer than a bound on a busy machine while never
// standing still (a heavy section put back a piece at a time, sectionPieces.ts). The bounds that stand for "this
// never finishes" (a section's display, a book's opening) count from the last step, so that a legitimate book still
// being laid out is not called one that hangs, and one that stands still is still caught.

const watchers = new Set<() => void>();

/** Tells every watcher that a layout took a step. */
export function noteLayoutStep(): void {
  for (const watcher of watchers) watcher();
}

/** Calls `onStep` at each layout step from now on; gives the function that stops it. */
export function watchLayoutSteps(onStep: () => void): () => void {
  watchers.add(onStep);
  return () => watchers.delete(onStep);
}

/**
 * Calls `onQuiet` once `bound` ms have passed since now and since the last layout step, whichever came later; gives
 * the function that cancels it.
 */
export function afterQuiet(bound: number, onQuiet: () => void): () => void {
  let moved = performance.now();
  const unwatch = watchLayoutSteps(() => (moved = performance.now()));
  const check = () => {
    const quiet = performance.now() - moved;
    if (quiet < bound) {
      timer = setTimeout(check, bound - quiet);
      return;
    }
    unwatch();
    onQuiet();
  };
  let timer = setTimeout(check, bound);
  return () => {
    clearTimeout(timer);
    unwatch();
  };
}
