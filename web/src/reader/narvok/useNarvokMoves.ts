// The engine page's moves the reader asks for: page turns (keys, wheel, the page edges), seeks on the location bar
// and jumps to a contents entry. Each goes through the navigation control, drops a shown search hit first, and a
// seek or jump marks the place left for the location history.
import { useCallback, useEffect, useRef } from "react";
import { markLocationJump } from "../../bridge/locationHistory";
import { useI18n } from "../../i18n/useI18n";
import type { TocEntry } from "../bookChrome";
import type { EngineSearchTargeting } from "../search/engineTarget";
import { turnPageWithMotion } from "../shared/pageTurnMotion";
import { LINE_STEP_PX, scrollKeyOf, type ScrollKey } from "../shared/scrollKeys";
import type { NarvokPageRefs } from "./narvokPageRefs";
import type { NavigationControl } from "./navigationControl";

export type TurnDirection = "next" | "previous";

export function useNarvokMoves(
  refs: NarvokPageRefs,
  nav: NavigationControl,
  targeting: EngineSearchTargeting,
  publicationId: string,
) {
  const { t } = useI18n();
  const turn = useCallback(
    (direction: TurnDirection) => {
      const view = refs.view.current;
      if (!view) return;
      targeting.clear();
      const continuous = refs.narvok.current?.mode === "continuous";
      void nav.turn(
        direction,
        async () => {
          await turnPageWithMotion(direction, () => (direction === "next" ? view.next() : view.prev()));
          // The continuous book renders the lines it scrolled to on its scroller's next scroll event.
          if (continuous) refs.renderer.current?.scroller.dispatchEvent(new Event("scroll"));
        },
        t("page.narvokReaderPage.couldNotTurnPage"),
        continuous,
      );
    },
    [nav, t, targeting, refs],
  );
  const turnRef = useRef(turn);
  turnRef.current = turn;

  useEffect(() => () => nav.dispose(), [nav]);

  const openTocEntry = useCallback(
    (entry: TocEntry) => {
      markLocationJump(publicationId);
      targeting.clear();
      void nav.locationAction(t("page.narvokReaderPage.couldNotOpenSection"), async (isLatest) => {
        const narvok = refs.narvok.current;
        if (narvok && isLatest()) await narvok.openTarget(entry.target, isLatest);
      });
    },
    [nav, publicationId, t, targeting, refs],
  );

  const seek = useCallback(
    (percent: number) => {
      markLocationJump(publicationId);
      targeting.clear();
      void nav.locationAction(t("page.narvokReaderPage.couldNotSeek"), async (isLatest) => {
        const narvok = refs.narvok.current;
        if (narvok && isLatest()) await narvok.goToProgression(Math.min(1, Math.max(0, percent / 100)), isLatest);
      });
    },
    [nav, publicationId, t, targeting, refs],
  );

  /**
   * Scrolled flow's arrows, Home and End: a line's step, or the shown section's start or end. The continuous book
   * shows only a window of the book, so the ends are its sections' starts: End shows the screen above the next
   * section's start (the book's end after the last section).
   */
  const scrollWithKey = useCallback(
    (key: ScrollKey) => {
      const renderer = refs.renderer.current;
      const narvok = refs.narvok.current;
      if (!renderer || !narvok) return;
      targeting.clear();
      if (key === "line-down" || key === "line-up") {
        renderer.scroller.scrollTop += key === "line-down" ? LINE_STEP_PX : -LINE_STEP_PX;
        return;
      }
      const section = narvok.sectionAt(renderer.getLocation());
      const last = (refs.book.current?.sections.length ?? 1) - 1;
      void nav.locationAction(t("page.narvokReaderPage.couldNotOpenSection"), async (isLatest) => {
        if (key === "start") await narvok.goToSection(section);
        else if (section >= last) await narvok.goToProgression(1, isLatest);
        else {
          await narvok.goToSection(section + 1);
          const scroller = refs.renderer.current?.scroller;
          if (!isLatest() || !scroller) return;
          scroller.scrollTop = Math.max(0, scroller.scrollTop - scroller.clientHeight);
          scroller.dispatchEvent(new Event("scroll"));
        }
      });
    },
    [nav, t, targeting, refs],
  );

  return { turn, turnRef, openTocEntry, seek, scrollWithKey };
}

/**
 * The page keys: the arrows, Page Up and Down and the space bar turn; in scrolled flow the up and down arrows scroll
 * by a line, Home and End to the section's ends.
 */
export function onNarvokPageKey(
  event: KeyboardEvent,
  nav: NavigationControl,
  flow: string,
  turn: (direction: TurnDirection) => void,
  scroll: (key: ScrollKey) => void,
): void {
  if (["ArrowDown", "ArrowUp", "PageDown", "PageUp", " "].includes(event.key)) nav.takeOver("keyboard");
  const scrollKey = flow === "scrolled" ? scrollKeyOf(event) : undefined;
  if (scrollKey) {
    event.preventDefault();
    scroll(scrollKey);
    return;
  }
  const scrolledArrows = flow === "scrolled" && (event.key === "ArrowUp" || event.key === "ArrowDown");
  const next = event.key === "ArrowRight" || event.key === "PageDown" || (event.key === " " && !event.shiftKey);
  const previous = event.key === "ArrowLeft" || event.key === "PageUp" || (event.key === " " && event.shiftKey);
  if (scrolledArrows || (!next && !previous)) return;
  event.preventDefault();
  turn(next ? "next" : "previous");
}
