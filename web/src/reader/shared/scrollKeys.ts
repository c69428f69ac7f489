// The keys of a scrolling view: Down and Up move by a line's step, Home and End to the shown section's ends. Each
// page handles them itself rather than leave them to the web view, which scrolls only the scroller the focus or the
// last click is in: after a choice in the chrome (a contents row, a picker entry, a select) the focus is on the
// body, and the arrows scrolled nothing.

/** A line's step, the web view's own for an arrow key in a scroller. */
export const LINE_STEP_PX = 40;

export type ScrollKey = "line-down" | "line-up" | "start" | "end";

const KEYS: Record<string, ScrollKey> = { ArrowDown: "line-down", ArrowUp: "line-up", Home: "start", End: "end" };

/** The scrolling key `event` is, none with a modifier held (Shift+arrow extends a selection). */
export function scrollKeyOf(event: KeyboardEvent): ScrollKey | undefined {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return undefined;
  return KEYS[event.key];
}

interface Span {
  top: number;
  bottom: number;
}

/**
 * The scroll `key` makes in a scroller showing `screen`, the shown section spanning `section` (both in one
 * coordinate space, such as the viewport's): a line either way, or the section's start to the top of the screen and
 * its end to the bottom. Home and End move nothing when that end is on screen already (a short section's End does
 * not scroll back to show the section before it).
 */
export function scrollFor(key: ScrollKey, screen: Span, section: Span): number {
  if (key === "line-down") return LINE_STEP_PX;
  if (key === "line-up") return -LINE_STEP_PX;
  if (key === "start") return Math.min(0, section.top - screen.top);
  return Math.max(0, section.bottom - screen.bottom);
}

/** Scrolls `scroller` for `key`, its whole content being the section (a PDF, a comic's strip). */
export function scrollWhole(scroller: HTMLElement, key: ScrollKey): void {
  const screen = { top: scroller.scrollTop, bottom: scroller.scrollTop + scroller.clientHeight };
  scroller.scrollTop += scrollFor(key, screen, { top: 0, bottom: scroller.scrollHeight });
}
