// The engine page's contents: the drawer's list (a TXT book's detected chapters, every other book's own table of
// contents), filled after the first content; the entry being read; the chapter the location bar names (or the
// cover); and the TXT drawer's state while a changed detection setting is applied.
import { startTransition, useEffect, useMemo, useState } from "react";
import type { Book } from "narvok/renderer";
import type { TranslateFunction } from "../../i18n/useI18n";
import type { ReaderPageProps } from "../readerPages";
import type { PagePreferences } from "../usePreferences";
import type { TocEntry } from "../bookChrome";
import { dedupe, indexAtProgression } from "../shared/listHelpers";
import type { NarvokPageRefs } from "./narvokPageRefs";
import { COVER_TARGET } from "./coverPage";
import { tocEntries } from "./textHighlights";
import { readTxtChapters, txtChapterIndex, txtTableOfContents, type TxtTocEntry } from "./txtBook";

export function useNarvokContents(
  refs: NarvokPageRefs,
  format: string,
  textChapters: ReaderPageProps["content"]["textChapters"],
  txtTocMode: PagePreferences["txtTocMode"],
) {
  const [toc, setToc] = useState<TocEntry[]>([]);
  const txtChapters = useMemo(() => (format === "TXT" ? readTxtChapters(textChapters) : []), [format, textChapters]);
  // The detection setting the TXT contents were last built for; another value in the preferences is being applied.
  const [tocMode, setTocMode] = useState<string | undefined>(undefined);
  const [tocTarget, setTocTarget] = useState("");

  /**
   * Fills the drawer's list for the opened book, after the first content. As a transition: the page's render with
   * a long list (and the open drawer's rows) is cut into pieces that give the page its turn, where in one go it held
   * the page for 80 ms and more right after the first content.
   */
  const showContents = (book: Book) => {
    const mode = refs.prefs.current.txtTocMode;
    const entries = format === "TXT" ? txtTableOfContents(txtChapters, mode, book) : tocEntries(book.toc as never);
    startTransition(() => {
      setToc(entries);
      if (format === "TXT") setTocMode(mode);
    });
  };

  // A changed chapter-detection setting rebuilds the TXT contents a frame later, so the drawer shows that it is
  // detecting meanwhile.
  useEffect(() => {
    const book = refs.book.current;
    if (format !== "TXT" || !book || tocMode === undefined || tocMode === txtTocMode) return;
    const mode = txtTocMode;
    const frame = requestAnimationFrame(() => {
      if (refs.book.current !== book) return;
      setToc(txtTableOfContents(txtChapters, mode, book));
      setTocMode(mode);
    });
    return () => cancelAnimationFrame(frame);
  }, [format, txtTocMode, tocMode, txtChapters, refs]);

  // The location bar's list: entries with a label, the first entry per target only.
  const barToc = useMemo(
    () =>
      dedupe(
        toc.filter((entry) => entry.label.trim() !== ""),
        (entry) => entry.target,
      ),
    [toc],
  );
  const chapterTitle = barToc.find((entry) => entry.target === tocTarget)?.label;
  const detecting = format === "TXT" && tocMode !== undefined && tocMode !== txtTocMode;

  /** The chapter the location bar names: the cover, the entry being read, else the one at the progression. */
  const chapterLabel = (t: TranslateFunction, progress: number) => {
    if (tocTarget === COVER_TARGET) return t("page.narvokReaderPage.cover");
    const atProgression =
      format === "TXT"
        ? barToc[txtChapterIndex(toc as TxtTocEntry[], barToc, progress)]
        : barToc[indexAtProgression(progress, barToc.length)];
    return chapterTitle ?? atProgression?.label ?? t("page.ebookReaderPage.mainText");
  };

  /** The drawer's texts of a TXT book: detecting, or detection off. */
  const tocTexts = (t: TranslateFunction) =>
    format !== "TXT"
      ? {}
      : detecting
        ? { countText: t("page.narvokReaderPage.detecting"), busyText: t("page.narvokReaderPage.detectingChapters") }
        : txtTocMode === "off"
          ? { emptyText: t("page.ebookReaderPage.txtChapterDetectionIsOff") }
          : {};

  return { toc, tocTarget, setTocTarget, chapterTitle, showContents, chapterLabel, tocTexts };
}
