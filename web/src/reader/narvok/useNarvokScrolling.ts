// Scrolling on the engine page: in scrolled continuous reading the window shifts once the shown units reach its
// edge (the direction following the reader's own movement), and in paginated flow a wheel gesture turns one page.
// Either way the wheel means the reader took over from any programmatic movement.
import { type RefObject, useEffect } from "react";
import type { BrowserRenderer } from "narvok/renderer";
import type { NavigationControl } from "./navigationControl";
import type { NarvokView } from "./narvokView";
import { WheelGesture } from "./wheelGesture";

const SCROLL_DIRECTION_PX = 24;

export function useContinuousScrollShift(
  hostRef: RefObject<HTMLElement | null>,
  narvokRef: RefObject<NarvokView | null>,
  rendererRef: RefObject<BrowserRenderer | null>,
  nav: NavigationControl,
  onError: (failure: unknown) => void,
): void {
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    let direction: 1 | -1 = 1;
    let decidedAt = 0;
    let framePending = false;
    let shifting = false;
    const onScroll = (event: Event) => {
      const narvok = narvokRef.current;
      const renderer = rendererRef.current;
      if (!narvok || narvok.mode !== "continuous" || !renderer || event.target !== renderer.scroller) return;
      const top = renderer.scroller.scrollTop;
      if (!nav.programmatic && Math.abs(top - decidedAt) >= SCROLL_DIRECTION_PX) {
        direction = top > decidedAt ? 1 : -1;
        decidedAt = top;
      }
      if (framePending) return;
      framePending = true;
      requestAnimationFrame(() => {
        framePending = false;
        if (shifting || nav.programmatic || narvokRef.current !== narvok) return;
        const step = direction;
        void narvok.needsShift(step).then((needed) => {
          if (!needed || shifting || nav.programmatic) return;
          shifting = true;
          const takeOvers = nav.takeOvers;
          nav
            .mutate(
              () =>
                nav.navigate(
                  () => narvok.shiftForScroll(step, () => nav.takeOvers !== takeOvers),
                  "scroll-window-shift",
                ),
              "scroll-window-shift",
            )
            .catch(onError)
            .finally(() => {
              shifting = false;
              decidedAt = rendererRef.current?.scroller.scrollTop ?? 0;
            });
        });
      });
    };
    // Scroll events do not bubble; the engine's scroller is replaced with every book opened, so they are caught
    // on the way down.
    host.addEventListener("scroll", onScroll, true);
    return () => host.removeEventListener("scroll", onScroll, true);
    // The error callback is read when a shift fails; a new one need not reinstall the listener.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [hostRef, narvokRef, rendererRef, nav]);
}

export function usePaginatedWheel(
  areaRef: RefObject<HTMLElement | null>,
  nav: NavigationControl,
  turnRef: RefObject<(direction: "next" | "previous") => void>,
  turnsPages: () => boolean,
  onWheel: () => void,
): void {
  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    const gesture = new WheelGesture((direction) => turnRef.current(direction));
    const listener = (event: WheelEvent) => {
      onWheel();
      nav.takeOver("wheel");
      if (!turnsPages()) return;
      // Caught before the engine's own wheel handling, which would turn a page per event.
      event.preventDefault();
      event.stopPropagation();
      gesture.push(event, performance.now());
    };
    area.addEventListener("wheel", listener, { capture: true, passive: false });
    return () => area.removeEventListener("wheel", listener, { capture: true });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [areaRef, nav, turnRef]);
}
