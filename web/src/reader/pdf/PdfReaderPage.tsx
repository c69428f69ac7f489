// The reader page of a PDF publication, drawn by pdf.js on the book pages' shared chrome: the document opened from
// the managed file and described, the stored place restored, the scroll view in scrolled flow and the page view
// (one or two pages) in paginated flow, the outline in the contents drawer, the location bar's slider, page turns
// by edge buttons and keys, and the place written back after every jump and every scroll. The text controls of
// the chrome are shown disabled: a PDF's fonts and sizes are its own.
//
// One opening run per content: a new content (or leaving the page) aborts it, and a document that finishes opening
// late is destroyed without being shown.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { PDFDocumentProxy } from "pdfjs-dist";
import { useI18n } from "../../i18n/useI18n";
import { queueReadingProgress } from "../../services/readerApi/saveQueues";
import { noteTraceFormat, noteTraceMilestone, timeTraceStage } from "../openingTrace";
import type { ReaderPageProps } from "../readerPages";
import {
  BookLocationBar,
  BookPageEdges,
  BookStatus,
  BookToolbar,
  TocDrawer,
  type TocEntry,
  useBookChrome,
} from "../bookChrome";
import { dedupe, indexAtProgression } from "../shared/listHelpers";
import { readerTheme } from "../../styles/readerThemes";
import { markLocationJump } from "../../bridge/locationHistory";
import { SearchDrawer } from "../search/SearchDrawer";
import { useBookSearch } from "../search/useBookSearch";
import { searchPdfBook, type PdfSearchResult } from "../search/pdfSearch";
import { PdfPageView } from "./PdfPageView";
import { type PdfScrollRequest, PdfScrollView } from "./PdfScrollView";
import { type PdfLocatedMatch, type PdfViewLocation, pageViewPages, turnedPage } from "../../pdf/pdfGeometry";
import { pdfLocator, pdfStartPlace } from "../../pdf/pdfLocator";
import { outlineTargetFor, pageOfTarget, pdfPageNumbers, pdfTocEntries, seekPageIndex } from "./pdfChrome";
import {
  describePdf,
  readPdfOutline,
  isAbortError,
  locatePdfMatch,
  pdfFailureKind,
  openPdf,
  type PdfOpenDocument,
  type PdfOutlineEntry,
  PdfTooManyPagesError,
} from "../../pdf/pdfRuntime";
import { EMPTY_PAGE_LIST, PDF_PAGE_LIMIT, type PdfPageList } from "../../pdf/pdfPages";
import { usePdfPages } from "./usePdfPages";
import { scrollKeyOf, scrollWhole } from "../shared/scrollKeys";
import { afterFrames } from "../shared/animationFrames";
import "../narvok/narvok.css";
import "./pdf.css";

interface Opened {
  document: PDFDocumentProxy;
  pages: PdfPageList;
  outline: PdfOutlineEntry[];
}

export function PdfReaderPage({ content, onBack, onReady, performanceTraceId }: ReaderPageProps) {
  const { t } = useI18n();
  const publication = content.publication;
  const [opened, setOpened] = useState<Opened | null>(null);
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [pageIndex, setPageIndex] = useState(0);
  // Reading progress (0..1) of the last place: the location bar's slider follows it.
  const [progression, setProgression] = useState(0);
  // The last place shown, where the scroll view starts when the reader switches to it.
  const place = useRef({ pageIndex: 0, offsetY: 0 });
  const [scrollRequest, setScrollRequest] = useState<PdfScrollRequest | null>(null);
  const requestId = useRef(0);
  const firstPainted = useRef(false);
  const readySent = useRef(false);
  const initialPages = useMemo(() => opened?.pages ?? EMPTY_PAGE_LIST, [opened]);
  const [pages, needPages] = usePdfPages(opened?.document ?? null, initialPages);
  const pageCount = pages.count;
  const searchBackend = useCallback(
    async (query: string, collectLimit: number, signal: AbortSignal) => {
      if (!opened) return [];
      return searchPdfBook(
        opened.document,
        pages,
        query,
        collectLimit,
        signal,
        (label) => `${t("page.narvokReaderPage.page")}${label}${t("page.narvokReaderPage.message")}`,
      );
    },
    [opened, pages, t],
  );
  const search = useBookSearch<PdfSearchResult>(opened ? searchBackend : null);
  // In both flows these keys turn one page; in the scroll view the arrows scroll by a line, Home and End to the
  // document's ends, wherever the focus is.
  const renderHost = useRef<HTMLDivElement>(null);
  const onPageKey = (event: KeyboardEvent) => {
    const scroller = renderHost.current?.querySelector<HTMLElement>(".pdf-scroll-view");
    const scrollKey = scroller ? scrollKeyOf(event) : undefined;
    if (scroller && scrollKey) {
      event.preventDefault();
      scrollWhole(scroller, scrollKey);
      return;
    }
    const keys: Record<string, -1 | 1> = { PageDown: 1, PageUp: -1, ArrowRight: 1, ArrowLeft: -1 };
    let direction = keys[event.key];
    if (event.key === " ") direction = event.shiftKey ? -1 : 1;
    if (!direction) return;
    event.preventDefault();
    turn(direction);
  };
  const chrome = useBookChrome({
    publication,
    onBack,
    search,
    // Reading time counts only while the book is on screen: not while it opens or shows its error.
    reading: !busy && !error,
    holdControls: search.open,
    onPageKey,
    compact: "no-search",
  });
  const { prefs, tocOpen, controlsHidden, clickToggle } = chrome;
  const paginated = prefs.flow === "paginated";
  const spread = paginated && prefs.pageLayout === "double";
  const [searchTarget, setSearchTarget] = useState<PdfLocatedMatch | null>(null);
  const [shownResult, setShownResult] = useState<string | undefined>(undefined);
  // During the two frames after a jump to a match, the views still report the place they come from.
  const jumping = useRef(0);

  // Opening.
  useEffect(() => {
    const controller = new AbortController();
    let open: PdfOpenDocument | null = null;
    let cancelled = false;
    firstPainted.current = false;
    setBusy(true);
    setError(null);
    setOpened(null);
    const run = async () => {
      noteTraceFormat(performanceTraceId, "PDF");
      open = await timeTraceStage(performanceTraceId, "pdf-open", () => openPdf(publication.id, controller.signal));
      if (cancelled) return;
      const described = await timeTraceStage(performanceTraceId, "pdf-describe", () =>
        describePdf(open!.document, controller.signal, false),
      );
      if (cancelled) return;
      if (described.pages.count === 0) throw new Error(t("page.narvokReaderPage.thePdfHasNoDisplayablePages"));
      const recordProgression =
        typeof content.progress?.["progression"] === "number" ? (content.progress["progression"] as number) : undefined;
      const at = pdfStartPlace(content.progress?.locatorJson, recordProgression, described.pages.count);
      place.current = { pageIndex: at.pageIndex, offsetY: at.offsetY };
      setPageIndex(at.pageIndex);
      setProgression(at.progression);
      setScrollRequest({ pageIndex: at.pageIndex, offsetY: at.offsetY, requestId: ++requestId.current });
      setOpened({ document: open.document, pages: described.pages, outline: described.outline });
    };
    run().catch((failure: unknown) => {
      open?.destroy();
      open = null;
      if (cancelled || isAbortError(failure)) return;
      setBusy(false);
      const kind = pdfFailureKind(failure);
      const reason =
        failure instanceof PdfTooManyPagesError
          ? t("page.narvokReaderPage.pdfHasTooManyPages", { count: failure.pageCount, limit: PDF_PAGE_LIMIT })
          : kind === "password"
            ? t("page.narvokReaderPage.pdfIsPasswordProtected")
            : kind === "damaged"
              ? t("page.narvokReaderPage.pdfIsDamaged")
              : failure instanceof Error
                ? failure.message
                : String(failure);
      setError(`${t("app.couldNotOpen")}：${reason}`);
    });
    return () => {
      cancelled = true;
      controller.abort();
      open?.destroy();
    };
    // The opening depends on the content alone.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [content]);

  useEffect(() => {
    if (busy || readySent.current) return;
    readySent.current = true;
    afterFrames(2, () => onReady());
  }, [busy, onReady]);

  const onRendered = useCallback(() => {
    if (firstPainted.current) return;
    firstPainted.current = true;
    noteTraceMilestone(performanceTraceId, "pdf-first-page-painted");
    setBusy(false);
  }, [performanceTraceId]);

  // The outline comes once the first page is drawn: its destinations would hold pdf.js's worker before it.
  const outlineDocument = busy ? null : (opened?.document ?? null);
  useEffect(() => {
    if (!outlineDocument) return;
    const controller = new AbortController();
    readPdfOutline(outlineDocument, controller.signal).then(
      (outline) =>
        outline.length > 0 &&
        setOpened((shown) => (shown && shown.document === outlineDocument ? { ...shown, outline } : shown)),
      () => undefined,
    );
    return () => controller.abort();
  }, [outlineDocument]);
  const onRenderError = useCallback(
    (index: number, failure: unknown) => {
      setBusy(false);
      setError(
        (shown) =>
          shown ??
          `${t("page.narvokReaderPage.couldNotRenderPdfPage")} ${index + 1}：${
            failure instanceof Error ? failure.message : String(failure)
          }`,
      );
    },
    [t],
  );

  const onLocation = useCallback(
    (location: PdfViewLocation) => {
      setPageIndex(location.pageIndex);
      if (jumping.current === 0)
        setSearchTarget((target) => (target && target.pageIndex !== location.pageIndex ? null : target));
      place.current = location;
      const locator = pdfLocator(location.pageIndex, location.offsetY, pageCount, true);
      setProgression(locator.progression);
      queueReadingProgress(publication.id, locator, locator.progression);
    },
    [pageCount, publication.id],
  );

  const jumpTo = useCallback(
    (target: number) => {
      if (pageCount === 0) return;
      const index = Math.min(pageCount - 1, Math.max(0, target));
      setPageIndex(index);
      place.current = { pageIndex: index, offsetY: 0 };
      setScrollRequest({ pageIndex: index, offsetY: 0, requestId: ++requestId.current });
      const locator = pdfLocator(index, 0, pageCount, false);
      setProgression(locator.progression);
      queueReadingProgress(publication.id, locator, locator.progression);
    },
    [pageCount, publication.id],
  );
  const turn = useCallback(
    (direction: -1 | 1) => jumpTo(turnedPage(pageIndex, direction, spread, pageCount)),
    [jumpTo, pageIndex, spread, pageCount],
  );

  // The page view reports no location of its own: a turn away from the match's page clears the match.
  useEffect(() => {
    if (jumping.current > 0) return;
    const shownPages = paginated ? pageViewPages(pageIndex, prefs.pageLayout, pageCount) : [pageIndex];
    setSearchTarget((target) => (target && !shownPages.includes(target.pageIndex) ? null : target));
  }, [pageIndex, paginated, prefs.pageLayout, pageCount]);

  const showResult = useCallback(
    (result: PdfSearchResult) => {
      const document = opened?.document;
      if (!document || pageCount === 0) return;
      markLocationJump(publication.id);
      setSearchTarget(null);
      setShownResult(result.id);
      locatePdfMatch(document, result).then(
        (located) => {
          const index = Math.min(pageCount - 1, Math.max(0, located.pageIndex));
          jumping.current += 1;
          requestAnimationFrame(() =>
            requestAnimationFrame(() => (jumping.current = Math.max(0, jumping.current - 1))),
          );
          setSearchTarget(located);
          setPageIndex(index);
          place.current = { pageIndex: index, offsetY: located.offsetY };
          setScrollRequest({ pageIndex: index, offsetY: located.offsetY, requestId: ++requestId.current });
          const locator = pdfLocator(index, located.offsetY, pageCount, false);
          setProgression(locator.progression);
          queueReadingProgress(publication.id, locator, locator.progression);
        },
        (failure: unknown) =>
          setError(
            `${t("page.narvokReaderPage.couldNotLocateResult")}：${failure instanceof Error ? failure.message : String(failure)}`,
          ),
      );
    },
    [opened, pageCount, publication.id, t],
  );

  // Coming back to the scroll view shows the place the page view was at.
  const wasPaginated = useRef(paginated);
  useEffect(() => {
    if (wasPaginated.current === paginated) return;
    wasPaginated.current = paginated;
    if (!paginated) setScrollRequest({ ...place.current, requestId: ++requestId.current });
  }, [paginated]);

  const openTocEntry = useCallback(
    (entry: TocEntry) => {
      const target = pageOfTarget(entry.target);
      if (target === undefined) return;
      markLocationJump(publication.id);
      setSearchTarget(null);
      jumpTo(target);
    },
    [jumpTo, publication.id],
  );
  const seek = useCallback(
    (percent: number) => {
      markLocationJump(publication.id);
      setSearchTarget(null);
      jumpTo(seekPageIndex(percent, pageCount));
    },
    [jumpTo, pageCount, publication.id],
  );

  const shown = paginated ? pageViewPages(pageIndex, prefs.pageLayout, pageCount) : [pageIndex];
  const outline = opened?.outline ?? [];
  // The drawer lists every outline entry, repeated titles too; the location bar names a page's chapter from the
  // first entry of each target.
  const toc = useMemo(() => pdfTocEntries(outline), [outline]);
  const barToc = useMemo(() => dedupe(toc, (entry) => entry.target), [toc]);
  const tocTarget = opened ? outlineTargetFor(outline, pageIndex) : "";
  const comic = publication.type.toLowerCase() === "comic";
  const numbers = pdfPageNumbers(shown, pageCount, outline, comic);
  const chapterLabel =
    barToc.find((entry) => entry.target === tocTarget)?.label ??
    barToc[indexAtProgression(progression, barToc.length)]?.label ??
    t("page.ebookReaderPage.mainText");
  const colours = readerTheme(prefs.theme);
  const progress = Math.round(progression * 100);

  return (
    <main
      className="ebook-reader narvok-reader page-enter narvok-reader-page pdf-reader-page"
      data-format={publication.format}
      data-theme={prefs.theme}
      data-reader-theme={prefs.theme}
      data-busy={busy ? "true" : "false"}
      data-page-index={pageIndex}
      data-toc-target={tocTarget}
      data-controls-hidden={controlsHidden ? "true" : "false"}
      data-toc-open={tocOpen ? "true" : "false"}
      style={{ "--reader-background": colours.background, "--reader-text": colours.text } as React.CSSProperties}
    >
      <BookToolbar
        {...chrome.toolbar}
        onFontFamily={() => undefined}
        fontFamiliesDisabledReason={t("page.narvokReaderPage.pdfFontsAreFixed")}
        onFontSize={() => undefined}
        fontSizeDisabled
      />
      <div className="reader-page-body">
        {tocOpen ? <TocDrawer entries={toc} activeTarget={tocTarget} onSelect={openTocEntry} /> : null}
        {search.open ? <SearchDrawer search={search} onShow={showResult} shownId={shownResult} /> : null}
        {chrome.settingsPanel("pdf")}
        <div
          className="reading-workspace narvok-reader-stage pdf-reader-stage"
          data-toc-open={tocOpen ? "true" : "false"}
          data-search-open={search.open ? "true" : "false"}
          data-pdf="true"
          data-flow={prefs.flow}
        >
          <BookStatus error={error} busy={busy} variant="engine" />
          <div
            className="narvok-page-gutter"
            data-flow={prefs.flow}
            data-page-layout={prefs.pageLayout}
            data-pdf="true"
            data-reader-motion-surface={paginated ? "true" : undefined}
            onClick={chrome.requestToggle}
            onDoubleClick={clickToggle.cancel}
            onContextMenu={(event) => event.preventDefault()}
          >
            <div className="narvok-render-host narvok-reader-host" data-pdf-parser-host="true" ref={renderHost}>
              {opened && pageCount > 0 ? (
                paginated ? (
                  <PdfPageView
                    document={opened.document}
                    pages={pages}
                    pageIndex={pageIndex}
                    pageLayout={prefs.pageLayout}
                    onRendered={onRendered}
                    onError={onRenderError}
                    onNeedPages={needPages}
                    searchTarget={searchTarget}
                  />
                ) : (
                  <PdfScrollView
                    document={opened.document}
                    fit={prefs.pdfFit}
                    pages={pages}
                    initialPage={place.current.pageIndex}
                    initialOffsetY={place.current.offsetY}
                    onLocation={onLocation}
                    onRendered={onRendered}
                    onError={onRenderError}
                    onNeedPages={needPages}
                    scrollRequest={scrollRequest}
                    searchTarget={searchTarget}
                  />
                )
              ) : null}
            </div>
          </div>
          {paginated ? (
            <BookPageEdges onTurn={turn} previousDisabled={pageIndex <= 0} nextDisabled={pageIndex >= pageCount - 1} />
          ) : null}
        </div>
      </div>
      <BookLocationBar
        progress={progress}
        chapterLabel={chapterLabel}
        pageText={pageCount > 0 ? t("page.narvokReaderPage.pageOf", numbers) : undefined}
        previewLabel={
          pageCount > 0
            ? (value: number) =>
                t("page.narvokReaderPage.pageOf", { page: seekPageIndex(value, pageCount) + 1, total: pageCount })
            : undefined
        }
        disabled={toc.length === 0 && pageCount === 0}
        onSeek={seek}
      />
    </main>
  );
}
