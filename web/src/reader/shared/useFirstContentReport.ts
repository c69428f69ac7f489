// How a book page that draws in the window's own document tells the root about its first content: shown in the
// commit that lays it out, ready two frames later, once it is on screen. The root lets its opening screen go on
// "shown", so that the web view paints the uncovered book once: drawn with the CPU, a page of text takes it 15 to
// 30 ms to paint, and painted first under the opening screen and again as that screen left, it held the page that
// long right after the first content.
import { useEffect, useLayoutEffect, useRef } from "react";

/** Reports the first content once `laidOut` holds: `onShown` before that commit is painted, `onReady` two frames on. */
export function useFirstContentReport(laidOut: boolean, onReady: () => void, onShown?: () => void): void {
  const shownSent = useRef(false);
  const readySent = useRef(false);
  // A layout effect: the root's answer (the opening screen's leave) is rendered before the web view paints.
  useLayoutEffect(() => {
    if (!laidOut || shownSent.current) return;
    shownSent.current = true;
    onShown?.();
  }, [laidOut, onShown]);
  useEffect(() => {
    if (!laidOut || readySent.current) return;
    readySent.current = true;
    requestAnimationFrame(() => requestAnimationFrame(() => onReady()));
  }, [laidOut, onReady]);
}
