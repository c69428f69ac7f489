// The zero-delay timer chain the engine-page benchmarks run beside their work: the widest gap between two of its
// ticks is the longest stretch the page's thread stayed busy without yielding.

export interface Watched<T> {
  value: T;
  ms: number;
  /** The widest gap between two ticks. */
  longest: number;
  /** The time from the last tick to the work's end: a stretch no later tick closed. */
  sinceLastTick: number;
}

/** Runs `work` beside the timer chain; `onTick` runs at every tick (a sampler of the process, say). */
export async function watchBusyStretches<T>(work: () => Promise<T>, onTick?: () => void): Promise<Watched<T>> {
  let longest = 0;
  let running = true;
  const t0 = performance.now();
  let last = t0;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    onTick?.();
    if (running) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const value = await work();
  const ms = performance.now() - t0;
  running = false;
  return { value, ms, longest, sinceLastTick: performance.now() - last };
}
