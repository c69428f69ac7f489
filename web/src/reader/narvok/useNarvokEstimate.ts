// The engine page's page estimate: one screen's characters (measured once the first content is on screen) against
// the book's text characters (counted after it), and the location bar's texts of it. Unknown until both are known;
// forgotten with the screen it was measured on.
import { useCallback, useRef, useState } from "react";
import type { TranslateFunction } from "../../i18n/useI18n";
import { ScreenMeasure } from "./pageMeasure";
import { pageEstimate } from "./positions";

export interface PageEstimate {
  page: number;
  total: number;
}

export function useNarvokEstimate() {
  // The screen measure (whole-book work) waits until the first content is on screen.
  const [screenMeasure] = useState(() => new ScreenMeasure(true));
  /** The book's text characters for the page estimate; unknown until they are counted. */
  const bookSize = useRef<number | undefined>(undefined);
  const [estimate, setEstimate] = useState<PageEstimate | undefined>(undefined);
  const updateEstimate = useCallback(
    (progression: number) => {
      const chars = screenMeasure.chars;
      const size = bookSize.current;
      if (chars === undefined || size === undefined) return;
      const next = pageEstimate(size, chars, progression);
      setEstimate((current) => (current?.page === next.page && current.total === next.total ? current : next));
    },
    [screenMeasure],
  );
  const forgetEstimate = useCallback(() => {
    screenMeasure.forget();
    setEstimate(undefined);
  }, [screenMeasure]);
  return { screenMeasure, bookSize, estimate, updateEstimate, forgetEstimate };
}

/** The location bar's page label and its slider's preview; a book that failed to open has no pages to count. */
export function estimateTexts(t: TranslateFunction, estimate: PageEstimate | undefined, openFailed: boolean) {
  const pageText = openFailed
    ? undefined
    : estimate
      ? t("page.narvokReaderPage.pageOf", { page: estimate.page, total: estimate.total })
      : t("page.narvokReaderPage.countingPages");
  const previewLabel = estimate
    ? (value: number) =>
        t("page.narvokReaderPage.pageOf", {
          page: Math.round((value / 100) * (estimate.total - 1)) + 1,
          total: estimate.total,
        })
    : undefined;
  return { pageText, previewLabel };
}
