// The engine page's place: the navigation control every move of the view goes through, the position written once
// a programmatic navigation has settled, the anchor captured before a layout change and the restore of it after.
// A relocate is the layout's while the book is placed as it opens, or when the engine reports a re-flow.
import { useCallback, useRef } from "react";
import { useI18n } from "../../i18n/useI18n";
import { queueReadingProgress, type RelocationCause } from "../../services/readerApi/saveQueues";
import { recordDiagnostic } from "./diagnostics";
import { isLayoutRelocation } from "./layoutRelocation";
import type { NarvokPageRefs } from "./narvokPageRefs";
import type { PageAnchor } from "./narvokView";
import { NavigationControl } from "./navigationControl";
import { settledLocator } from "./positions";
import { TextAnchorRenderer } from "./textAnchorRenderer";

export function useNarvokPlace(
  refs: NarvokPageRefs,
  format: string,
  publicationId: string,
  showError: (message: string) => void,
) {
  const { t } = useI18n();
  const writeSettledRef = useRef<(cause: RelocationCause) => void>(() => {});
  const navRef = useRef<NavigationControl | null>(null);
  navRef.current ??= new NavigationControl({
    scrollTop: () => refs.renderer.current?.scroller.scrollTop ?? 0,
    writeSettledPosition: (cause) => writeSettledRef.current(cause),
    record: recordDiagnostic,
    releaseAnchor: () => {
      const renderer = refs.renderer.current;
      if (renderer instanceof TextAnchorRenderer) renderer.releaseTextAnchor();
    },
    showError,
  });
  const nav = navRef.current;

  // Once a programmatic navigation has settled, the position there is written (with the last anchor when none
  // can be captured).
  writeSettledRef.current = (cause) => {
    const narvok = refs.narvok.current;
    const location = refs.renderer.current?.getLocation() ?? null;
    if (!narvok || !location) return;
    const anchor = narvok.anchorAt(location) ?? refs.lastAnchor.current;
    if (!anchor) return;
    const progression = narvok.progressionAt(location, narvok.parsed.sections.length);
    refs.lastAnchor.current = { ...anchor, progression };
    const locator = settledLocator(format, anchor, anchor.sectionIndex, progression);
    queueReadingProgress(publicationId, locator, progression, { cause });
  };

  /** The anchor at the current location, else the last one: what a restore after a layout change puts back. */
  const currentAnchor = useCallback((): PageAnchor | undefined => {
    const narvok = refs.narvok.current;
    const anchor = narvok?.anchorAt(refs.renderer.current?.getLocation() ?? null);
    if (!anchor) return refs.lastAnchor.current;
    refs.lastAnchor.current = { ...anchor, progression: refs.progress.current };
    return refs.lastAnchor.current;
  }, [refs]);

  const requestRestore = useCallback(
    (anchor: PageAnchor | undefined, delay: number, source: string) => {
      if (!anchor || format === "PDF") return;
      const takeOvers = nav.takeOvers;
      nav.requestRestore(
        async () => {
          await refs.narvok.current?.restore(anchor, () => nav.takeOvers !== takeOvers);
        },
        delay,
        t("page.narvokReaderPage.couldNotRestoreReadingPosition"),
        source,
      );
    },
    [format, nav, t, refs],
  );

  const relocationCause = (reason: unknown): RelocationCause =>
    refs.placing.current || isLayoutRelocation(reason) ? "layout" : "reader";

  return { nav, currentAnchor, requestRestore, relocationCause };
}
