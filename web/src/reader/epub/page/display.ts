// How the EPUB page's rendition displays: a display bounded in time and failing on epub.js's own error event, and
// the spread a book is shown with, held against epub.js's own reading of the package.
import { isPrePaginated } from "../layout/book";
import { watchLayoutSteps } from "../layout/layoutProgress";
import { DisplayTimeout } from "../failures";
import type { EpubBook, EpubRendition } from "../types";
import { frameTick, pageHidden } from "../../shared/animationFrames";

/**
 * The longest a display may go without its section's layout moving on before it counts as failed: epub.js leaves a
 * display unsettled when its section never finishes (a frame that never loads, a read that never ends), and the page
 * must then say so rather than wait. A heavy section laid out a piece at a time moves on with each piece (see
 * layoutProgress.ts), so on a busy machine it may take longer and still show. It stays well inside the reader
 * window's own opening bound.
 */
export const DISPLAY_BOUND_MS = 30_000;

export { DisplayTimeout };

/** Settles when `step` fulfils; never when it fails. */
const fulfilled = (step: Promise<unknown>) =>
  step.then(
    () => undefined,
    () => new Promise<void>(() => undefined),
  );

/**
 * `step`, failing with DisplayTimeout when it has not settled within DISPLAY_BOUND_MS of its start or of a section's
 * layout step since, whichever came later; `shownLate` gives what tells
 * the timeout that the step's section showed after all (by default, the step fulfilling late).
 */
export function withinBound<T>(step: Promise<T>, shownLate: () => Promise<void> = () => fulfilled(step)): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let moved = performance.now();
  const unwatch = watchLayoutSteps(() => (moved = performance.now()));
  const late = new Promise<never>((_resolve, reject) => {
    const check = () => {
      const quiet = performance.now() - moved;
      if (quiet < DISPLAY_BOUND_MS) timer = setTimeout(check, DISPLAY_BOUND_MS - quiet);
      else reject(new DisplayTimeout(shownLate()));
    };
    timer = setTimeout(check, DISPLAY_BOUND_MS);
  });
  return Promise.race([step, late]).finally(() => {
    clearTimeout(timer);
    unwatch();
  });
}

/**
 * Displays `target`, failing on epub.js's "displayerror" or after DISPLAY_BOUND_MS. epub.js leaves the display
 * of a failed section unsettled, and its queue waits on it: the rendition's pending display is settled here so
 * that later page turns run. Settling it says nothing of the section, so a display past the bound counts as shown
 * late only when the rendition says a display finished ("displayed").
 */
export function displayBounded(rendition: EpubRendition, target: string | undefined): Promise<void> {
  const release = () => (rendition as unknown as { displaying?: { resolve: () => void } }).displaying?.resolve();
  let failed: (error: unknown) => void = () => undefined;
  const onError = (error: unknown) => failed(error);
  rendition.on("displayerror", onError);
  const refused = new Promise<never>((_resolve, reject) => {
    failed = (error) => reject(error instanceof Error ? error : new Error(String(error)));
  });
  const displayedLate = () =>
    new Promise<void>((resolve) => {
      const onDisplayed = () => {
        rendition.off?.("displayed", onDisplayed);
        resolve();
      };
      rendition.on("displayed", onDisplayed);
    });
  return withinBound(Promise.race([rendition.display(target), refused]), displayedLate)
    .catch((error: unknown) => {
      release();
      throw error;
    })
    .finally(() => rendition.off?.("displayerror", onError));
}

/** The part of epub.js's task queue the page changes: how it waits before each task, and its tasks. */
interface TaskQueue {
  tick?: (run: () => void) => unknown;
  /** The tasks waiting, and whether a run is under way (epub.js's own fields). */
  _q?: unknown[];
  running?: unknown;
  run?: () => unknown;
}

/** A task queue's wait that moves on to the next task at once, in the task that queued it. */
const atOnce = (run: () => void) => queueMicrotask(run);

/**
 * Runs `display` with the rendition's task queue moving on to its next task at once, then gives the queue its own
 * wait back. epub.js's queue waits for an animation frame before each task, and a render's first display is a
 * chain of them (the rendition's start, its attachment, the display, the continuous view's checks, the report
 * of the location shown): four to seven frames of nothing before the first chapter counts as shown, 60 to 110 ms,
 * where every task reads the layout it needs itself. Later turns and moves keep epub.js's pace.
 */
export async function withQuickQueue<T>(rendition: EpubRendition, display: () => Promise<T>): Promise<T> {
  const queue = (rendition as unknown as { q?: TaskQueue }).q;
  const own = queue?.tick;
  if (!queue || typeof own !== "function") return display();
  queue.tick = atOnce;
  try {
    return await display();
  } finally {
    queue.tick = own;
  }
}

/**
 * Starts `task` (a call that queues one task in the rendition's queue) without the queue's wait for an animation
 * frame when nothing else is queued or running: the task then runs in the caller's own task. With the queue busy,
 * it waits its turn as epub.js has it.
 */
export function startWithoutFrame<T>(rendition: EpubRendition, task: () => T): T {
  const queue = (rendition as unknown as { q?: TaskQueue }).q;
  const own = queue?.tick;
  if (!queue || typeof own !== "function" || queue.running || (queue._q?.length ?? 0) > 0) return task();
  queue.tick = atOnce;
  try {
    return task();
  } finally {
    queue.tick = own;
  }
}

/**
 * Has the rendition's task queue wait for its animation frame before each task only while the page is shown: a
 * hidden page gets none (see animationFrames.ts), and a book opened in a minimised window waited for the window to
 * come back, or for the display's bound to run out. The rendition queued its first tasks as it was made, behind a
 * frame asked for already: in a hidden page they move to a queue of the same kind that does not wait for it (the
 * frame, once it comes, finds its old queue empty).
 */
export function queueWithoutFramesWhenHidden(rendition: EpubRendition): void {
  const owner = rendition as unknown as { q?: TaskQueue };
  const queue = owner.q;
  if (!queue || typeof queue.tick !== "function") return;
  queue.tick = frameTick;
  const waiting = queue._q;
  if (!pageHidden() || !queue.running || !Array.isArray(waiting) || waiting.length === 0) return;
  const Queue = queue.constructor as new (context: unknown) => TaskQueue;
  const moved = new Queue(rendition);
  moved.tick = frameTick;
  moved._q = waiting;
  queue._q = [];
  owner.q = moved;
  moved.run?.();
}

/** The flow and page layout the reader chose. */
export interface RenditionLayout {
  flow: "paginated" | "scrolled";
  pageLayout: "single" | "double";
}

/**
 * The rendition's spread: two pages side by side only in paginated flow. A fixed-layout book that names its spreads
 * ("rendition:spread") is shown as it asks ("landscape": when the reading area is wide enough for two pages); any
 * other book follows the reader's page layout.
 */
export function spreadOf(book: EpubBook, layout: RenditionLayout): "both" | "none" | "auto" {
  if (layout.flow === "scrolled") return "none";
  const asked = isPrePaginated(book) ? book.packaging?.metadata?.spread : undefined;
  if (asked === "none") return "none";
  if (asked === "both" || asked === "portrait") return "both";
  if (asked === "landscape") return "auto";
  return layout.pageLayout === "double" ? "both" : "none";
}

interface SpreadSettings {
  settings?: { spread?: unknown };
  determineLayoutProperties?: (this: unknown, metadata: unknown) => unknown;
}

/**
 * Holds a rendition to the spread the page chose for it (spreadOf). epub.js's start puts the package's own
 * "rendition:spread" in its place when that says "both" or "none", in any flow: a fixed-layout book asking for
 * spreads in both orientations was laid out two pages to a screen in continuous scroll, each page half the size
 * of a spread-none book's. Call it before the rendition starts (in the task that made it).
 */
export function holdSpread(rendition: EpubRendition, spread: string): void {
  const own = rendition as unknown as SpreadSettings;
  const determine = own.determineLayoutProperties;
  if (typeof determine !== "function") return;
  own.determineLayoutProperties = function (this: unknown, metadata: unknown) {
    if (own.settings) own.settings.spread = spread;
    return determine.call(this, metadata);
  };
}
