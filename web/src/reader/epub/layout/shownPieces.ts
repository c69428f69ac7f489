// A shown heavy section laid out again in place, one page at a time: a new size of the reading area or new styles
// lay every shown section out again whole, one style resolution and one layout in columns of seconds for a heavy
// one. Its body past the first piece is taken out before the change (sectionPieces.ts) and put back a piece a task
// after it, and its view then takes the width its columns fill again, before the page shows its place in it.
import { heavySection } from "./sectionView";
import { piecesOut, putBackInTasks, takeOutPast } from "./sectionPieces";
import type { EpubRendition } from "../types";

interface ExpandingView {
  contents?: { document: Document };
  expand?: () => void;
}

/** epub.js's hooks that draw a view's annotations from their CFIs, and take them off it. */
interface AnnotationHooks {
  inject?: (view: ExpandingView) => void;
  clear?: (view: ExpandingView) => void;
}

const shownViews = (rendition: EpubRendition) =>
  (rendition.manager?.views?.all?.() ?? []) as unknown as ExpandingView[];

const laidOutInPieces = (doc: Document | undefined): doc is Document => !!doc && (piecesOut(doc) || heavySection(doc));

/** Whether a shown section is heavy: laid out again a piece at a time. */
export function shownHeavy(rendition: EpubRendition): boolean {
  return shownViews(rendition).some((view) => laidOutInPieces(view.contents?.document));
}

/** Takes each shown heavy section past its first piece out, before what lays it out again. */
export function takeOutShown(rendition: EpubRendition): void {
  for (const view of shownViews(rendition)) {
    const doc = view.contents?.document;
    if (laidOutInPieces(doc)) takeOutPast(doc);
  }
}

/** Whether a shown section has pieces out of it: what is on screen then is no place of the reader's. */
export function shownPiecesOut(rendition: EpubRendition): boolean {
  return shownViews(rendition).some((view) => !!view.contents && piecesOut(view.contents.document));
}

/**
 * Puts the shown sections' pieces back, a task each, widens each view to its columns and draws its highlights and
 * notes again from their CFIs (a range into a piece taken out had collapsed); `stop` ends it early.
 */
export async function putBackShown(rendition: EpubRendition, stop: () => boolean): Promise<void> {
  for (const view of shownViews(rendition)) {
    const doc = view.contents?.document;
    if (!doc || !piecesOut(doc)) continue;
    await putBackInTasks(doc, stop);
    if (stop()) return;
    view.expand?.();
    const annotations = rendition.annotations as unknown as AnnotationHooks;
    annotations.clear?.(view);
    annotations.inject?.(view);
  }
}

/** Whether a resize of `rendition` to `width` by `height` gives its stage a new size (epub.js's manager keeps it). */
export function resizes(rendition: EpubRendition, width: number, height: number): boolean {
  const stage = (rendition.manager as { _stageSize?: { width: number; height: number } } | undefined)?._stageSize;
  return !stage || stage.width !== width || stage.height !== height;
}
