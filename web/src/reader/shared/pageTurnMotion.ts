// The short motion of a page turn, shared by the reader pages: the page surface slides 10 px in from the side it was
// turned towards and fades from 0.94 to full. Turns in quick succession (under 180 ms apart) skip the motion so that
// holding a key stays responsive, and a document asking for reduced motion gets none. The engine and comic pages
// animate their motion surface for 90 ms and wait for it; the EPUB page animates its render host for 110 ms and
// does not wait.
export const PAGE_TURN_MS = 90;
export const ELEMENT_TURN_MS = 110;
export const PAGE_TURN_QUIET_MS = 180;
const EASING = "cubic-bezier(0.32, 0.72, 0, 1)";

export type TurnDirection = "next" | "previous";

let lastTurnAt = Number.NEGATIVE_INFINITY;
let running: Animation | undefined;

function motionSurface(): HTMLElement | null {
  return document.querySelector<HTMLElement>("[data-reader-motion-surface='true']");
}

/** Whether a turn on this element may move at all, and if so whether it comes too soon after the previous one. */
function beginTurn(element: HTMLElement | null): { quick: boolean } | undefined {
  if (!element || document.documentElement.dataset.reduceMotion === "true" || typeof element.animate !== "function")
    return undefined;
  running?.cancel();
  running = undefined;
  const now = performance.now();
  const quick = now - lastTurnAt < PAGE_TURN_QUIET_MS;
  lastTurnAt = now;
  return { quick };
}

async function slideIn(element: HTMLElement, direction: TurnDirection, duration: number): Promise<void> {
  const offset = direction === "next" ? 10 : -10;
  const animation = element.animate(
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

/** Runs a page turn's action, then animates the motion surface; resolves when the action and the motion end. */
export async function turnPageWithMotion(
  direction: TurnDirection,
  action: () => void | Promise<unknown>,
): Promise<void> {
  const surface = motionSurface();
  const turn = beginTurn(surface);
  await action();
  if (surface && turn && !turn.quick) await slideIn(surface, direction, PAGE_TURN_MS);
}

/** The EPUB page's motion: the given element (else the motion surface), 110 ms, not awaited. */
export function animateElement(
  element: HTMLElement | null | undefined,
  direction: TurnDirection,
  action: () => void,
): void {
  const target = element ?? motionSurface();
  const turn = target && target.isConnected ? beginTurn(target) : undefined;
  action();
  if (target && turn && !turn.quick && target.isConnected) void slideIn(target, direction, ELEMENT_TURN_MS);
}

/** Forgets the time of the last turn (tests). */
export function resetPageTurnMotion(): void {
  lastTurnAt = Number.NEGATIVE_INFINITY;
  running = undefined;
}
