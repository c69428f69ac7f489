// The engine page's opening as a hook: one opening run per content (narvokOpening), and the first-content mark
// two frames after the page stopped being busy, after which what was held for it (the contents, the text count,
// the screen measure) starts at the page's first idle moment.
import { useEffect, useRef, useState } from "react";
import { AfterFirstContent } from "./afterFirstContent";
import { afterFrames } from "../shared/animationFrames";
import { noteTraceMilestone } from "../openingTrace";
import { openNarvokContent, type OpeningPage } from "./narvokOpening";
import { whenIdle } from "./openingHelpers";
import type { ScreenMeasure } from "./pageMeasure";

/** The longest the held work waits for an idle moment after the first content. */
const MEASURE_RELEASE_TIMEOUT_MS = 1_000;

/** The queue of work held for after the first content, one per page. */
export function useAfterFirstContent(): AfterFirstContent {
  const [afterFirstContent] = useState(() => new AfterFirstContent());
  return afterFirstContent;
}

export function useNarvokOpening(page: OpeningPage): void {
  // The opening depends on the content alone; preference changes are applied to the open view by the
  // configuration queue.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => openNarvokContent(page), [page.content]);
}

/** Marks the first content once it is on screen: two frames after the page stopped being busy. */
export function useFirstContentMark(
  busy: boolean,
  onReady: () => void,
  screenMeasure: ScreenMeasure,
  afterFirstContent: AfterFirstContent,
  traceId?: string,
): void {
  const readySent = useRef(false);
  const cancelRelease = useRef(() => {});
  useEffect(() => {
    if (busy || readySent.current) return;
    readySent.current = true;
    // The opening's trace sets the page's render and its first frame beside the first-content mark.
    noteTraceMilestone(traceId, "first-screen-rendered");
    afterFrames(1, () => {
      noteTraceMilestone(traceId, "first-screen-frame");
      afterFrames(1, () => {
        onReady();
        // What was held for after the mark waits, as the screen measure does, for the page's first idle moment (a
        // second at most), so that none of it lands in the frames right after the first content.
        const cancelDeferred = whenIdle(() => afterFirstContent.release(), MEASURE_RELEASE_TIMEOUT_MS);
        const cancelMeasure = whenIdle(() => screenMeasure.release(), MEASURE_RELEASE_TIMEOUT_MS);
        cancelRelease.current = () => {
          cancelDeferred();
          cancelMeasure();
        };
      });
    });
  }, [busy, onReady, screenMeasure, afterFirstContent, traceId]);
  useEffect(() => () => cancelRelease.current(), []);
}
