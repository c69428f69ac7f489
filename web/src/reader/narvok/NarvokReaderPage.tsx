// The engine's reader page: every book that is neither an EPUB nor a folder comic — TXT from the host's decoded text,
// MOBI, AZW and AZW3 from the parse cache or the parser, FB2, FBZ, CBZ and ZIP through the parser — opened in the
// engine's reader view at the stored position, its position written back after every move, and the parse cache
// written once the reader is idle. The page puts its hooks together: the opening (narvokOpening), the preference
// changes, the moves, the contents, the search, the notes and the page estimate each live in a module of their own.
import { useState } from "react";
import { useI18n } from "../../i18n/useI18n";
import type { ReaderPageProps } from "../readerPages";
import { useWindowPreferences } from "../usePreferences";
import {
  BookLocationBar,
  BookPageEdges,
  BookStatus,
  BookToolbar,
  TocDrawer,
  readingModeChange,
  useBookAnnotations,
  useBookChrome,
} from "../bookChrome";
import { readerTheme } from "../../styles/readerThemes";
import { SearchDrawer } from "../search/SearchDrawer";
import { useNarvokPageRefs } from "./narvokPageRefs";
import { narvokNoteGestures } from "./narvokNoteGestures";
import { useNarvokStyles } from "./useNarvokStyles";
import { estimateTexts, useNarvokEstimate } from "./useNarvokEstimate";
import { useNarvokPlace } from "./useNarvokPlace";
import { useNarvokContents } from "./useNarvokContents";
import { useConfigurationQueue, useNarvokConfiguration } from "./useNarvokConfiguration";
import { onNarvokPageKey, useNarvokMoves } from "./useNarvokMoves";
import { useAfterFirstContent, useFirstContentMark, useNarvokOpening } from "./useNarvokOpening";
import { useContinuousScrollShift, usePaginatedWheel } from "./useNarvokScrolling";
import { useNoteHighlights, usePaginatedHostHeight } from "./useNarvokHost";
import { useNarvokSearch } from "./useNarvokSearch";
import "./narvok.css";

const TOC_RESTORE_MS = 180;
const FULLSCREEN_RESTORE_MS = 220;

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

export function NarvokReaderPage({ content, onBack, onReady, performanceTraceId }: ReaderPageProps) {
  const { t } = useI18n();
  const publication = content.publication;
  const format = publication.format.toUpperCase();
  const refs = useNarvokPageRefs();
  const estimate = useNarvokEstimate();
  const afterFirstContent = useAfterFirstContent();
  const { nav, currentAnchor, requestRestore, relocationCause } = useNarvokPlace(refs, format, publication.id, (m) =>
    setError(m),
  );
  const configuration = useConfigurationQueue(nav);
  const [windowPrefs] = useWindowPreferences();
  const [busy, setBusy] = useState(true);
  refs.busy.current = busy;
  const { search, targeting, showResult, shownResult } = useNarvokSearch(refs, nav, publication.id);
  const annotations = useBookAnnotations(publication, {
    onError: (message) => setError(message),
    onSearch: (quote) => {
      const anchor = currentAnchor();
      search.searchFor(quote);
      requestRestore(anchor, TOC_RESTORE_MS, "search-selection");
    },
  });
  const [error, setError] = useState<string | null>(null);
  // A book that failed to open has no pages to count: the location bar leaves the page label out.
  const [openFailed, setOpenFailed] = useState(false);
  // Bumped by every reading-mode choice, the same mode too: a switch that failed is tried again when chosen again.
  const [modeChoice, setModeChoice] = useState(0);
  const [progress, setProgress] = useState(0);
  const chrome = useBookChrome({
    publication,
    onBack,
    search,
    // Reading time counts only while the book is on screen: not while it opens or shows its error.
    reading: !busy && !error,
    holdControls: search.open || annotations.overlayOpen,
    onPageKey: (event) => onNarvokPageKey(event, nav, refs.prefs.current.flow, moves.turn, moves.scrollWithKey),
    compact: "close-panels",
    // The drawers and full screen change the page's size: the sentence being read is put back after them.
    keepPlace: (source, change) => {
      const anchor = currentAnchor();
      const done = change();
      if (done) void done.then(() => requestRestore(anchor, FULLSCREEN_RESTORE_MS, source));
      else requestRestore(anchor, TOC_RESTORE_MS, source);
    },
    // Every preference change first captures the anchor, so the configuration change restores that sentence.
    beforePreferenceChange: () => currentAnchor(),
  });
  const { prefs, tocOpen, controlsHidden, clickToggle } = chrome;
  const styles = useNarvokStyles(refs, prefs, windowPrefs.lines);
  refs.prefs.current = prefs;
  const contents = useNarvokContents(refs, format, content.textChapters, prefs.txtTocMode);

  useNarvokOpening({
    content,
    performanceTraceId,
    t,
    refs,
    nav,
    configuration,
    targeting,
    styles,
    ...estimate,
    afterFirstContent,
    showContents: contents.showContents,
    relocationCause,
    redrawNotes: () => redrawNotes(),
    setBusy,
    setError,
    setOpenFailed,
    setProgress,
    setTocTarget: contents.setTocTarget,
  });
  useNarvokConfiguration({
    refs,
    configuration,
    styles,
    prefs,
    modeChoice,
    forgetEstimate: estimate.forgetEstimate,
    setBusy,
    setError,
    t,
  });

  // A paginated page holds whole lines: the host's height is trimmed to them. A real resize forgets the estimate.
  const hostHeight = usePaginatedHostHeight(refs.host, prefs, refs.busy, estimate.forgetEstimate);
  useFirstContentMark(busy, onReady, estimate.screenMeasure, afterFirstContent, performanceTraceId);
  const moves = useNarvokMoves(refs, nav, targeting, publication.id);

  useContinuousScrollShift(refs.host, refs.narvok, refs.renderer, nav, (failure) =>
    setError(`${t("page.narvokReaderPage.couldNotContinueScrolling")}：${messageOf(failure)}`),
  );
  usePaginatedWheel(
    refs.gutter,
    nav,
    moves.turnRef,
    () => refs.prefs.current.flow === "paginated" && format !== "PDF",
    () => {
      refs.lastUserScroll.current = performance.now();
    },
  );

  // Notes: drawn again whenever the notes or the shown text change.
  const { noteRanges, redraw: redrawNotes } = useNoteHighlights(
    refs.host,
    refs.narvok,
    refs.renderer,
    annotations.notes,
    prefs,
  );
  const gestures = narvokNoteGestures({
    refs,
    format,
    noteRanges,
    annotations,
    tocTarget: contents.tocTarget,
    chapterTitle: contents.chapterTitle,
    progress,
    cancelClickToggle: () => clickToggle.cancel(),
    requestToggle: (event) => chrome.requestToggle(event),
  });

  const colours = readerTheme(prefs.theme);
  const paginated = prefs.flow === "paginated";
  const { pageText, previewLabel } = estimateTexts(t, estimate.estimate, openFailed);

  return (
    <main
      className="ebook-reader narvok-reader page-enter narvok-reader-page"
      data-format={publication.format}
      data-theme={prefs.theme}
      data-reader-theme={prefs.theme}
      data-busy={busy ? "true" : "false"}
      data-controls-hidden={controlsHidden ? "true" : "false"}
      data-toc-open={tocOpen ? "true" : "false"}
      style={{ "--reader-background": colours.background, "--reader-text": colours.text } as React.CSSProperties}
      onScrollCapture={() => {
        refs.lastUserScroll.current = performance.now();
        nav.noteUserScroll();
      }}
      onPointerDownCapture={(event) => {
        if (refs.host.current?.contains(event.target as Node)) nav.takeOver("pointer");
      }}
      onTouchStartCapture={(event) => {
        if (refs.host.current?.contains(event.target as Node)) nav.takeOver("touch");
      }}
    >
      <BookToolbar
        {...chrome.toolbar}
        onReadingMode={(mode) => {
          chrome.changePrefs(readingModeChange(mode));
          setModeChoice((choice) => choice + 1);
        }}
      />
      <div className="reader-page-body">
        {tocOpen ? (
          <TocDrawer
            entries={contents.toc}
            activeTarget={contents.tocTarget}
            onSelect={moves.openTocEntry}
            {...contents.tocTexts(t)}
          />
        ) : null}
        {search.open ? <SearchDrawer search={search} onShow={showResult} shownId={shownResult} /> : null}
        {chrome.settingsPanel(format === "TXT" ? "txt" : "book")}
        <div
          className="reading-workspace narvok-reader-stage"
          data-toc-open={tocOpen ? "true" : "false"}
          data-search-open={search.open ? "true" : "false"}
        >
          <BookStatus error={error} busy={busy} variant="engine" />
          <div
            className="narvok-page-gutter"
            ref={refs.gutter}
            data-flow={prefs.flow}
            data-page-layout={prefs.pageLayout}
            data-reader-motion-surface={paginated ? "true" : undefined}
            onClick={gestures.onAreaClick}
            onDoubleClick={clickToggle.cancel}
            onContextMenu={gestures.onContextMenu}
          >
            <div
              className="narvok-render-host narvok-reader-host"
              ref={refs.host}
              style={hostHeight ? { height: `${hostHeight}px` } : undefined}
            />
          </div>
          {paginated ? <BookPageEdges onTurn={(step) => moves.turn(step > 0 ? "next" : "previous")} /> : null}
        </div>
      </div>
      <BookLocationBar
        progress={Math.round(progress * 1000) / 10}
        chapterLabel={contents.chapterLabel(t, progress)}
        pageText={pageText}
        previewLabel={previewLabel}
        disabled={contents.toc.length === 0 && !estimate.estimate}
        onSeek={moves.seek}
      />
      {annotations.overlays}
    </main>
  );
}
