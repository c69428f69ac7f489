// A heavy section's layout moving on: each piece put back (sectionPieces.ts) is a step of a layout that may take
// longer than a display's bound on a busy machine while never standing still. A display bound watches these steps,
// so that a legitimate section still being laid out is not called a section that never showed.

const watchers = new Set<() => void>();

/** Tells every watcher that a section's layout took a step. */
export function noteLayoutStep(): void {
  for (const watcher of watchers) watcher();
}

/** Calls `onStep` at each layout step from now on; gives the function that stops it. */
export function watchLayoutSteps(onStep: () => void): () => void {
  watchers.add(onStep);
  return () => watchers.delete(onStep);
}
