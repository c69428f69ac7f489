// The short motion of a page turn: the page surface slides 10 px in from the side it was turned towards and fades
// from 0.94 to full. Turns in quick succession (under 180 ms apart) skip the motion so that holding a key stays
// responsive, and a document asking for reduced motion gets none.
export const PAGE_TURN_MS = 90;
export const PAGE_TURN_QUIET_MS = 180;
const EASING = "cubic-bezier(0.32, 0.72, 0, 1)";

let lastTurnAt = Number.NEGATIVE_INFINITY;
let running: Animation | undefined;

export const EPUB_PAGE_TURN_MS = 110;

const reducedMotion = () => document.documentElement.dataset.reduceMotion === "true";

// Runs the action, then slides the surface in unless the previous turn was moments ago; resolves with the motion.
async function animateTurn(
  surface: HTMLElement,
  direction: "next" | "previous",
  duration: number,
  action: () => void,
): Promise<void> {
  running?.cancel();
  running = undefined;
  const now = performance.now();
  const quick = now - lastTurnAt < PAGE_TURN_QUIET_MS;
  lastTurnAt = now;
  action();
  if (quick) return;
  const offset = direction === "next" ? 10 : -10;
  const animation = surface.animate(
    [
      { opacity: 0.94, transform: `translateX(${offset}px)` },
      { opacity: 1, transform: "translateX(0)" },
    ],
    { duration, easing: EASING, fill: "both" },
  );
  running = animation;
  try {
    await animation.finished;
  } catch {
    // A cancelled motion is no failure of the turn.
  } finally {
    animation.cancel();
    if (running === animation) running = undefined;
  }
}

/** Runs a page turn's action, then animates the motion surface; resolves when the motion ends. */
export async function turnPageWithMotion(direction: "next" | "previous", action: () => void): Promise<void> {
  const surface = document.querySelector<HTMLElement>("[data-reader-motion-surface='true']");
  if (!surface || reducedMotion() || typeof surface.animate !== "function") {
    action();
    return;
  }
  await animateTurn(surface, direction, PAGE_TURN_MS, action);
}

/** The EPUB page's motion: its render host slides in after a turn (110 ms, not awaited). */
export function animateElement(element: HTMLElement | null, direction: "next" | "previous"): void {
  if (!element || !element.isConnected || reducedMotion() || typeof element.animate !== "function") return;
  void animateTurn(element, direction, EPUB_PAGE_TURN_MS, () => undefined);
}

/** Forgets the time of the last turn (tests). */
export function resetPageTurnMotion(): void {
  lastTurnAt = Number.NEGATIVE_INFINITY;
  running = undefined;
}
