// What the engine page does with each relocate of its view: the progress and the contents entry shown, the notes
// drawn again, the page estimate kept (its screen measured once), and the reader's position written unless a
// programmatic navigation moved the view or the viewport shows nothing yet.
import type { Book, ReflowableLocation } from "narvok/renderer";
import { queueReadingProgress, type RelocationCause } from "../../services/readerApi/saveQueues";
import type { ReaderPageProps } from "../readerPages";
import type { NarvokPageRefs } from "./narvokPageRefs";
import type { NarvokView } from "./narvokView";
import type { NavigationControl } from "./navigationControl";
import type { ScreenMeasure } from "./pageMeasure";
import { fixedRelocateLocator, type FixedRelocation, relocateLocator } from "./positions";

/** What a relocate reads of the page and tells it. */
export interface RelocatePage {
  content: ReaderPageProps["content"];
  refs: NarvokPageRefs;
  nav: NavigationControl;
  screenMeasure: ScreenMeasure;
  updateEstimate: (progression: number) => void;
  relocationCause: (reason: unknown) => RelocationCause;
  redrawNotes: () => void;
  setProgress: (progression: number) => void;
  setTocTarget: (target: string) => void;
}

export function relocateListener(page: RelocatePage, narvok: NarvokView, book: Book) {
  const { refs, nav } = page;
  const format = page.content.publication.format.toUpperCase();
  const publicationId = page.content.publication.id;
  const sectionCount = book.sections.length;
  const fixedLayout = !!book.fixedDocument;
  return (payload: unknown) => {
    if (refs.narvok.current !== narvok) return;
    // A fixed-layout book is drawn by the engine's fixed renderer, not by a text-anchor renderer: its place is
    // the page, written as every other relocate is.
    if (fixedLayout) {
      nav.noteRelocate();
      const fixed = fixedRelocateLocator(format, payload as FixedRelocation, sectionCount);
      refs.progress.current = fixed.progression;
      page.setProgress(fixed.progression);
      page.setTocTarget(fixed.tocTarget);
      const cause = page.relocationCause((payload as { reason?: unknown }).reason);
      if (!nav.programmatic) queueReadingProgress(publicationId, fixed.locator, fixed.progression, { cause });
      return;
    }
    const location = payload as ReflowableLocation;
    if (!refs.renderer.current) return;
    nav.noteRelocate();
    const cause = page.relocationCause(location.reason);
    const progression = narvok.progressionAt(location, sectionCount);
    const anchor = narvok.anchorAt(location);
    const continuous = narvok.mode === "continuous";
    const { locator } = relocateLocator(
      format,
      location,
      sectionCount,
      anchor,
      continuous ? { progression, sectionIndex: narvok.sectionAt(location) } : undefined,
    );
    refs.progress.current = progression;
    page.setProgress(progression);
    page.setTocTarget(narvok.tocTargetAt(location, progression));
    page.redrawNotes();
    if (page.screenMeasure.chars !== undefined) page.updateEstimate(progression);
    else
      page.screenMeasure.request(
        () => ({ book: refs.book.current, renderer: refs.renderer.current }),
        () => page.updateEstimate(refs.progress.current),
      );
    // Nothing is on screen while the viewport has no height yet: no place of the reader's to write.
    if (nav.programmatic || !refs.renderer.current || refs.renderer.current.scroller.clientHeight <= 0) return;
    if (anchor) refs.lastAnchor.current = { ...anchor, progression };
    queueReadingProgress(publicationId, locator, progression, { cause });
  };
}
