// Waits for the page's animation frames. The web view gives a hidden page (its window hidden, minimised or on
// another desktop) no frames until it shows again, so whatever waited for them alone waited that long: an open whose
// window was minimised never reported its first content, and the reader window took the book for one that hangs.
// Here a wait for frames ends as soon as the page is hidden, at its start or on the way: nothing is painted then,
// and the layout those frames stood for is read the same way, on demand.

export const pageHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

/**
 * Runs `work` after `count` animation frames, or without them once the page is hidden (in a task of its own when it
 * already is); gives the function that cancels it.
 */
export function afterFrames(count: number, work: () => void): () => void {
  let done = false;
  let frame: number | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    done = true;
    if (frame !== undefined) cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisibility);
  };
  const finish = () => {
    if (done) return;
    stop();
    work();
  };
  function onVisibility() {
    if (pageHidden()) finish();
  }
  if (pageHidden() || typeof requestAnimationFrame !== "function") {
    timer = setTimeout(finish, 0);
    return stop;
  }
  let left = count;
  const step = () => {
    frame = undefined;
    left -= 1;
    if (left <= 0) finish();
    else if (!done) frame = requestAnimationFrame(step);
  };
  document.addEventListener("visibilitychange", onVisibility);
  frame = requestAnimationFrame(step);
  return stop;
}

/** Resolves after `count` animation frames (two by default), or without them once the page is hidden. */
export function frames(count = 2): Promise<void> {
  return new Promise((resolve) => {
    afterFrames(count, resolve);
  });
}

/**
 * A task queue's wait before each task (epub.js's queues wait for an animation frame): the next frame while the
 * page shows, none while it is hidden.
 */
export function frameTick(run: () => void): void {
  afterFrames(1, run);
}
