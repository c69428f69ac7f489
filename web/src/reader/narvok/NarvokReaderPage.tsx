// The engine's reader page: every book that is neither an EPUB nor a folder comic — TXT from the host's decoded text,
// MOBI, AZW and AZW3 from the parse cache or the parser, FB2, FBZ, CBZ and ZIP through the parser — opened in the
// engine's reader view at the stored position, its position written back after every move, and the parse cache
// written once the reader is idle.
//
// One opening run per content: a new content (or leaving the page) cancels the running one, and every await checks
// that it is still current, so a book that finishes parsing late is destroyed without being shown.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Book, BrowserRenderer, ReaderView, ReflowableLocation } from "narvok/renderer";
import { useI18n } from "../../i18n/useI18n";
import { queueReadingProgress } from "../../services/readerApi/saveQueues";
import { managedPublicationFileAsFile } from "../../services/readerApi/managedFiles";
import { noteTraceCacheState, noteTraceFormat, timeTraceStage } from "../openingTrace";
import type { ReaderPageProps } from "../readerPages";
import { suppressFindBar, useAutoHideControls, useClickToggle, useReaderFullscreen } from "../readerChrome";
import { DEFAULT_EBOOK_PREFERENCES } from "../readerPreferences";
import { usePagePreferences, useTocOpen, useWindowPreferences } from "../usePreferences";
import {
  BookLocationBar,
  BookSettingsPanel,
  BookToolbar,
  TocDrawer,
  type TocEntry,
  readingModeChange,
  readingModeOf,
  useBookAnnotations,
} from "../bookChrome";
import { markLocationJump } from "../../bridge/locationHistory";
import { normalizeQuoteText } from "../../notes/annotations";
import type { ReaderNote } from "../../services/readerApi/records";
import { indexAtProgression } from "../shared/listHelpers";
import { readerTheme } from "../shared/readerThemes";
import { turnPageWithMotion } from "../shared/pageTurnMotion";
import { NavigationControl } from "./navigationControl";
import { clearHighlights, drawHighlights, noteAtPoint, tocEntries } from "./textHighlights";
import { useReadingTimeTracker } from "../useReadingTimeTracker";
import { loadParserRuntime, loadRendererModule } from "./engineRuntime";
import { engineStyles, needsSerifFont, paginatedHostHeight, stripLineHeight } from "./engineStyles";
import {
  CACHEABLE_FORMATS,
  isAbortError,
  readParseCache,
  writeParseCache,
  type ManagedFileFingerprint,
} from "./parseCache";
import { captureAnchor, firstNavigation, parseStoredLocator, relocateLocator, restoreAnchor } from "./positions";
import { buildTxtBook, readTxtChapters } from "./txtBook";
import { SearchDrawer } from "../search/SearchDrawer";
import { useBookSearch } from "../search/useBookSearch";
import { renderedTarget, searchEngineBook, type EngineSearchResult } from "../search/engineSearch";
import { EngineSearchTargeting } from "../search/engineTarget";
import "./narvok.css";

const SERIF_FAMILY = "Brelm Serif SC";
const SERIF_WAIT_MS = 600;
const CACHE_WRITE_DELAY_MS = 1_000;
const CACHE_RETRY_MS = 500;
const CACHE_IDLE_TIMEOUT_MS = 4_000;
const CONTROLS = "input, textarea, select, [contenteditable='true'], [role='slider']";

async function waitForSerif(family: string): Promise<boolean> {
  if (!needsSerifFont(family as never) || typeof document === "undefined" || !document.fonts) return false;
  const load = Promise.all([
    document.fonts.load(`400 16px "${SERIF_FAMILY}"`, "阅读"),
    document.fonts.load(`600 16px "${SERIF_FAMILY}"`, "章节"),
  ]).then(
    ([regular, bold]) => regular.length > 0 && bold.length > 0,
    () => false,
  );
  const timer = new Promise<boolean>((resolve) => setTimeout(() => resolve(false), SERIF_WAIT_MS));
  return Promise.race([load, timer]);
}

/** The parsed book as the reader view sees it: its own `destroy` hidden, so one parse serves every view mode. */
function undestroyable(book: Book): Book {
  return new Proxy(book, {
    get(target, key) {
      if (key === "destroy") return undefined;
      const value = Reflect.get(target, key, target) as unknown;
      return typeof value === "function" ? (value as (...a: unknown[]) => unknown).bind(target) : value;
    },
  });
}

function whenIdle(run: () => void, timeout: number): () => void {
  if (typeof requestIdleCallback === "function") {
    const id = requestIdleCallback(run, { timeout });
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(run, 1_000);
  return () => clearTimeout(id);
}

export function NarvokReaderPage({ content, onBack, onReady, performanceTraceId }: ReaderPageProps) {
  const { t } = useI18n();
  const publication = content.publication;
  const [prefs, updatePrefs] = usePagePreferences(publication.type);
  const [tocOpen, setTocOpen] = useTocOpen();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [toc, setToc] = useState<TocEntry[]>([]);
  const [tocTarget, setTocTarget] = useState("");
  const [notesVersion, setNotesVersion] = useState(0);
  const noteRanges = useRef(new Map<ReaderNote, Range>());
  const { isFullscreen, toggleReaderFullscreen } = useReaderFullscreen();
  const bookRef = useRef<Book | null>(null);
  const searchBackend = useCallback(
    async (query: string, collectLimit: number, signal: AbortSignal) => {
      const book = bookRef.current;
      if (!book) return [];
      const engine = await loadRendererModule();
      return searchEngineBook(engine, book, query, collectLimit, signal, {
        fractions: rendererRef.current?.progress?.getFractions() ?? [],
        untitled: (n) => `${t("page.ebookReaderPage.section")}${n}${t("page.narvokReaderPage.message2")}`,
      });
    },
    [t],
  );
  const search = useBookSearch<EngineSearchResult>(searchBackend);
  const searchRef = useRef(search);
  searchRef.current = search;
  const [shownResult, setShownResult] = useState<string | undefined>(undefined);
  const annotations = useBookAnnotations(publication, {
    onError: (message) => setError(message),
    onSearch: (quote) => search.searchFor(quote),
  });
  const { controlsHidden, toggle } = useAutoHideControls(
    prefs.autoHideControls,
    settingsOpen || annotations.overlayOpen,
  );
  const clickToggle = useClickToggle(toggle);
  const navRef = useRef<NavigationControl | null>(null);
  if (!navRef.current)
    navRef.current = new NavigationControl({
      scrollTop: () => rendererRef.current?.scroller.scrollTop ?? 0,
      writeSettledPosition: () => rendererRef.current?.emitRelocate("settled"),
      showError: (message) => setError(message),
    });
  const nav = navRef.current;
  const targetingRef = useRef<EngineSearchTargeting | null>(null);
  if (!targetingRef.current)
    targetingRef.current = new EngineSearchTargeting({
      view: () => viewRef.current,
      renderer: () => rendererRef.current,
      host: () => hostRef.current,
      busy: () => busyRef.current,
    });
  const targeting = targetingRef.current;
  const [windowPrefs] = useWindowPreferences();
  const hostRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<ReaderView | null>(null);
  const rendererRef = useRef<BrowserRenderer | null>(null);
  const lastUserScroll = useRef(0);
  const [busy, setBusy] = useState(true);
  const busyRef = useRef(true);
  busyRef.current = busy;
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState(0);
  const [serifLoaded, setSerifLoaded] = useState(false);
  const [hostHeight, setHostHeight] = useState<number | undefined>(undefined);
  const readySent = useRef(false);
  const sessionSeconds = useReadingTimeTracker(publication.id);

  const stripHeight = prefs.textStrip ? hostRef.current?.clientHeight : undefined;
  const styles = useMemo(
    () =>
      engineStyles(
        prefs,
        serifLoaded,
        stripHeight ? stripLineHeight(stripHeight, windowPrefs.lines, prefs.fontSize) : undefined,
      ),
    [prefs, serifLoaded, stripHeight, windowPrefs.lines],
  );
  const stylesRef = useRef(styles);
  stylesRef.current = styles;
  const prefsRef = useRef(prefs);
  prefsRef.current = prefs;

  // Opening.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const controller = new AbortController();
    const signal = controller.signal;
    let cancelled = false;
    let parsed: Book | null = null;
    let view: ReaderView | null = null;
    let cancelCacheWrite = () => {};
    const format = publication.format.toUpperCase();
    setBusy(true);
    setError(null);

    const open = async () => {
      const fontWait = waitForSerif(prefsRef.current.fontFamily);
      const rendererModule = loadRendererModule();
      let fingerprint: ManagedFileFingerprint | undefined;
      let book: Book;
      if (format === "TXT") {
        book = buildTxtBook(content.textContent ?? "", readTxtChapters(content.textChapters), publication);
      } else {
        const cache = await timeTraceStage(performanceTraceId, "parse-cache-read", () =>
          readParseCache({ id: publication.id, format }, signal),
        );
        noteTraceCacheState(performanceTraceId, cache.state);
        if (cache.book) {
          book = cache.book;
        } else {
          fingerprint = CACHEABLE_FORMATS.has(format) ? cache.fingerprint : undefined;
          const [parsers, managed] = await Promise.all([
            timeTraceStage(performanceTraceId, "parser-runtime-load", loadParserRuntime),
            timeTraceStage(performanceTraceId, "reader-chunk-load", () =>
              managedPublicationFileAsFile(publication, signal),
            ),
          ]);
          // A ZIP that reaches this page is a comic archive: the engine's comic parser reads it.
          const file =
            format === "ZIP"
              ? new File([managed], managed.name.replace(/\.[^.]*$/, "") + ".cbz", { type: managed.type })
              : managed;
          if (cancelled) return;
          noteTraceFormat(performanceTraceId, format, file.size);
          book = await timeTraceStage(performanceTraceId, "registry-open", () =>
            parsers.registry.open(file, {
              domAdapter: new parsers.BrowserDOMAdapter(),
              urlFactory: new parsers.BrowserURLFactory(),
            }),
          );
        }
      }
      const [engine, fontLoaded] = await Promise.all([rendererModule, fontWait]);
      parsed = book;
      if (cancelled) return;
      bookRef.current = book;
      setSerifLoaded(fontLoaded);
      const currentPrefs = prefsRef.current;
      view = engine.createReader({
        container: host,
        animated: false,
        layout: currentPrefs.flow,
        maxColumnCount: currentPrefs.pageLayout === "single" ? 1 : 2,
        styles: engineStyles(currentPrefs, fontLoaded),
        reflowableContentRenderer: new engine.BrowserReflowableContentRenderer(),
        devicePixelRatio: () => Math.min(3, Math.max(1, window.devicePixelRatio || 1)),
        createReflowableContentEngine: (hooks) => {
          const renderer = new engine.BrowserRenderer({
            container: host,
            layout: currentPrefs.flow,
            maxColumnCount: currentPrefs.pageLayout === "single" ? 1 : 2,
            styles: stylesRef.current,
            beforeNavigate: hooks.beforeNavigate,
          });
          rendererRef.current = renderer;
          return renderer;
        },
      });
      viewRef.current = view;
      setToc(tocEntries(book.toc as never));
      const sectionCount = book.sections.length;
      view.on("relocate", (payload) => {
        const location = payload as ReflowableLocation;
        const renderer = rendererRef.current;
        if (!renderer) return;
        const { locator, progression } = relocateLocator(
          format,
          location,
          sectionCount,
          captureAnchor(renderer, location),
        );
        setProgress(progression);
        setTocTarget(renderer.getCurrentTOCItem()?.href ?? "");
        setNotesVersion((version) => version + 1);
        if (navRef.current?.programmatic) return;
        queueReadingProgress(publication.id, locator, progression);
      });
      await timeTraceStage(performanceTraceId, "reader-open-book", () => view!.openBook(undestroyable(book)));
      if (cancelled) return;
      const renderer = rendererRef.current;
      const stored = parseStoredLocator(content.progress?.locatorJson ?? null);
      const recordProgression =
        typeof content.progress?.["progression"] === "number" ? (content.progress["progression"] as number) : undefined;
      const first = firstNavigation(
        stored,
        recordProgression,
        sectionCount,
        renderer?.progress ?? { getFractions: () => [] },
      );
      await timeTraceStage(performanceTraceId, "initial-navigation", async () => {
        if (first.chapterStart) await view!.goTo(first.sectionIndex);
        else if (first.anchor && renderer) {
          await view!.goTo(first.sectionIndex);
          if (!restoreAnchor(renderer, first.anchor)) await view!.goToFraction(first.progression);
        } else await view!.goToFraction(first.progression);
      });
      if (cancelled) return;
      setBusy(false);
      if (fingerprint) {
        const due = performance.now() + CACHE_WRITE_DELAY_MS;
        const attempt = () => {
          if (cancelled) return;
          const now = performance.now();
          if (now < due || now - lastUserScroll.current < CACHE_WRITE_DELAY_MS) {
            const timer = setTimeout(
              () => (cancelCacheWrite = whenIdle(attempt, CACHE_IDLE_TIMEOUT_MS)),
              CACHE_RETRY_MS,
            );
            cancelCacheWrite = () => clearTimeout(timer);
            return;
          }
          timeTraceStage(performanceTraceId, "parse-cache-write", () =>
            writeParseCache(book, { id: publication.id, format }, fingerprint!, signal),
          ).then(
            () => noteTraceCacheState(performanceTraceId, "written"),
            (failure) => {
              if (isAbortError(failure)) return;
              noteTraceCacheState(performanceTraceId, "fallback");
              console.warn("Narvok parse cache write skipped", failure);
            },
          );
        };
        cancelCacheWrite = whenIdle(attempt, CACHE_IDLE_TIMEOUT_MS);
      }
      if (!fontLoaded && needsSerifFont(currentPrefs.fontFamily) && document.fonts) {
        document.fonts
          .load(`400 16px "${SERIF_FAMILY}"`, "阅读")
          .then((faces) => !cancelled && faces.length > 0 && setSerifLoaded(true))
          .catch(() => undefined);
      }
    };

    open().catch((failure: unknown) => {
      if (cancelled || isAbortError(failure)) return;
      setBusy(false);
      setError(`${t("app.couldNotOpen")}：${failure instanceof Error ? failure.message : String(failure)}`);
    });

    return () => {
      cancelled = true;
      controller.abort();
      targetingRef.current?.clear();
      bookRef.current = null;
      clearHighlights();
      cancelCacheWrite();
      view?.destroy();
      viewRef.current = null;
      rendererRef.current = null;
      parsed?.destroy?.();
      host.replaceChildren();
    };
    // The opening depends on the content alone; preference changes are applied to the open view below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [content]);

  // Preference changes reach the open book without reopening it.
  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    void Promise.resolve(view.setStyles(styles)).catch(() => undefined);
  }, [styles]);
  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    view.setLayout(prefs.flow);
    view.setSpread(prefs.pageLayout === "single" ? 1 : 2);
  }, [prefs.flow, prefs.pageLayout]);

  // A paginated page holds whole lines: the host's height is trimmed to them.
  useEffect(() => {
    const host = hostRef.current?.parentElement;
    if (!host || typeof ResizeObserver === "undefined") return;
    const measure = () =>
      setHostHeight(
        prefs.flow === "paginated" && !prefs.textStrip
          ? paginatedHostHeight(host.clientHeight, prefs.fontSize, prefs.lineHeight)
          : undefined,
      );
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(host);
    return () => observer.disconnect();
  }, [prefs.flow, prefs.textStrip, prefs.fontSize, prefs.lineHeight]);

  // Ready once the first content is on screen: two frames after the page stopped being busy.
  useEffect(() => {
    if (busy || readySent.current) return;
    readySent.current = true;
    requestAnimationFrame(() => requestAnimationFrame(() => onReady()));
  }, [busy, onReady]);

  const turn = useCallback(
    (direction: "next" | "previous") => {
      const view = viewRef.current;
      if (!view) return;
      targeting.clear();
      void nav.turn(
        direction,
        () => turnPageWithMotion(direction, () => (direction === "next" ? view.next() : view.prev())),
        t("page.narvokReaderPage.couldNotTurnPage"),
      );
    },
    [nav, t, targeting],
  );

  useEffect(() => () => nav.dispose(), [nav]);
  useEffect(() => () => targeting.dispose(), [targeting]);

  // A search result: the jump is recorded, then the view goes to the match and marks it.
  const showResult = useCallback(
    (result: EngineSearchResult) => {
      markLocationJump(publication.id);
      targeting.clear();
      setShownResult(result.id);
      void nav.locationAction(t("page.narvokReaderPage.couldNotLocateResult"), async (isLatest) => {
        const book = bookRef.current;
        if (!book || !isLatest()) return;
        const target = await renderedTarget(await loadRendererModule(), book, result);
        if (isLatest()) await targeting.show(target, result.progression, isLatest);
      });
    },
    [nav, publication.id, t, targeting],
  );

  const openTocEntry = useCallback(
    (entry: TocEntry) => {
      markLocationJump(publication.id);
      targeting.clear();
      void nav.locationAction(t("page.narvokReaderPage.couldNotOpenSection"), async (isLatest) => {
        const view = viewRef.current;
        if (view && isLatest()) await view.goTo(entry.target);
      });
    },
    [nav, publication.id, t, targeting],
  );

  const seek = useCallback(
    (percent: number) => {
      markLocationJump(publication.id);
      targeting.clear();
      void nav.locationAction(t("page.narvokReaderPage.couldNotSeek"), async (isLatest) => {
        const view = viewRef.current;
        if (view && isLatest()) await view.goToFraction(Math.min(1, Math.max(0, percent / 100)));
      });
    },
    [nav, publication.id, t, targeting],
  );

  // A preference change keeps the sentence being read: the renderer's anchor is captured first and restored after.
  const changePrefs = useCallback(
    (change: Parameters<typeof updatePrefs>[0]) => {
      const renderer = rendererRef.current;
      const location = renderer?.getLocation();
      const anchor = renderer && location ? captureAnchor(renderer, location) : undefined;
      updatePrefs(change);
      if (!anchor) return;
      nav.requestRestore(
        async () => {
          const current = rendererRef.current;
          if (current) await Promise.resolve(restoreAnchor(current, anchor));
        },
        180,
        t("page.narvokReaderPage.couldNotRestoreReadingPosition"),
      );
    },
    [nav, t, updatePrefs],
  );

  // Notes: drawn again whenever the notes or the shown text change.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    if (annotations.notes.length === 0) {
      clearHighlights();
      noteRanges.current = new Map();
      return;
    }
    noteRanges.current = drawHighlights(host, annotations.notes);
  }, [annotations.notes, notesVersion, prefs.flow, prefs.pageLayout]);

  const onContextMenu = (event: React.MouseEvent) => {
    event.preventDefault();
    if (publication.format.toUpperCase() === "PDF") return;
    const selected = (window.getSelection()?.toString() ?? "").trim().slice(0, 1_000);
    const existing = noteAtPoint(noteRanges.current, event.clientX, event.clientY);
    if (!selected && !existing) return;
    const renderer = rendererRef.current;
    const location = renderer?.getLocation();
    const anchor = renderer && location ? captureAnchor(renderer, location) : undefined;
    annotations.openMenu({
      x: event.clientX,
      y: event.clientY,
      quoteText: existing?.quoteText ?? normalizeQuoteText(selected),
      existingNote: existing,
      locatorJson:
        existing?.locatorJson ??
        JSON.stringify({
          sectionIndex: location?.index,
          anchorBlockId: anchor?.blockId,
          anchorTextOffset: anchor?.textOffset,
          rawQuote: selected,
          progression: progress,
        }),
    });
  };

  const onAreaClick = (event: React.MouseEvent) => {
    const note = noteAtPoint(noteRanges.current, event.clientX, event.clientY);
    if (note) {
      clickToggle.cancel();
      annotations.openPopover(note, event.clientX, event.clientY);
      return;
    }
    clickToggle.request({
      target: event.target,
      clickCount: event.detail,
      selectedText: window.getSelection()?.toString() ?? "",
    });
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing || document.querySelector("[aria-modal='true']")) return;
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "f") {
        suppressFindBar(event);
        searchRef.current.setOpen(true);
        return;
      }
      if (event.key === "Escape") {
        if (settingsOpen) setSettingsOpen(false);
        else if (searchRef.current.open) searchRef.current.setOpen(false);
        else onBack();
        return;
      }
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      if (event.target instanceof Element && event.target.closest(`${CONTROLS}, button`)) return;
      if (["ArrowDown", "ArrowUp", "PageDown", "PageUp", " "].includes(event.key)) nav.takeOver();
      const scrolledArrows =
        prefsRef.current.flow === "scrolled" && (event.key === "ArrowUp" || event.key === "ArrowDown");
      const next = event.key === "ArrowRight" || event.key === "PageDown" || (event.key === " " && !event.shiftKey);
      const previous = event.key === "ArrowLeft" || event.key === "PageUp" || (event.key === " " && event.shiftKey);
      if (scrolledArrows || (!next && !previous)) return;
      event.preventDefault();
      turn(next ? "next" : "previous");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [nav, onBack, settingsOpen, turn]);

  const colours = readerTheme(prefs.theme);
  const format = publication.format.toUpperCase();
  const chapterLabel =
    toc.find((entry) => entry.target === tocTarget)?.label ??
    toc[indexAtProgression(progress, toc.length)]?.label ??
    t("page.ebookReaderPage.mainText");
  const paginated = prefs.flow === "paginated";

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
        lastUserScroll.current = performance.now();
        nav.noteUserScroll();
      }}
      onWheelCapture={() => {
        lastUserScroll.current = performance.now();
        nav.takeOver();
      }}
      onPointerDownCapture={(event) => {
        if (hostRef.current?.contains(event.target as Node)) nav.takeOver();
      }}
    >
      <BookToolbar
        publicationId={publication.id}
        onBack={onBack}
        tocOpen={tocOpen}
        onToggleToc={() => setTocOpen((open) => !open)}
        readingMode={readingModeOf(prefs)}
        onReadingMode={(mode) => changePrefs(readingModeChange(mode))}
        theme={prefs.theme}
        onTheme={(theme) => changePrefs({ theme })}
        fontFamily={prefs.fontFamily}
        onFontFamily={(fontFamily) => changePrefs({ fontFamily })}
        fontSize={prefs.fontSize}
        onFontSize={(fontSize) => changePrefs({ fontSize })}
        sessionSeconds={sessionSeconds}
        search={{ open: search.open, onToggle: () => search.setOpen(!search.open) }}
        settingsOpen={settingsOpen}
        onToggleSettings={() => setSettingsOpen((open) => !open)}
        isFullscreen={isFullscreen}
        onToggleFullscreen={() => void toggleReaderFullscreen()}
      />
      {tocOpen ? <TocDrawer entries={toc} activeTarget={tocTarget} onSelect={openTocEntry} /> : null}
      {search.open ? <SearchDrawer search={search} onShow={showResult} shownId={shownResult} /> : null}
      {settingsOpen && !prefs.compact ? (
        <BookSettingsPanel
          preferences={prefs}
          onChange={changePrefs}
          onReset={() => changePrefs({ ...DEFAULT_EBOOK_PREFERENCES })}
          onClose={() => setSettingsOpen(false)}
          format={format === "TXT" ? "txt" : "book"}
        />
      ) : null}
      <div className="reading-workspace narvok-reader-stage" data-toc-open={tocOpen ? "true" : "false"}>
        {error ? (
          <p className="reader-error narvok-reader-error" role="alert">
            {error}
          </p>
        ) : null}
        {busy ? (
          <div className="reader-busy narvok-reader-busy" role="status">
            <span className="narvok-reader-spinner" aria-hidden="true" />
            {t("page.narvokReaderPage.preparingReadingContent")}
          </div>
        ) : null}
        <div
          className="narvok-page-gutter"
          data-flow={prefs.flow}
          data-page-layout={prefs.pageLayout}
          data-reader-motion-surface={paginated ? "true" : undefined}
          onClick={onAreaClick}
          onDoubleClick={clickToggle.cancel}
          onContextMenu={onContextMenu}
        >
          <div
            className="narvok-render-host narvok-reader-host"
            ref={hostRef}
            style={hostHeight ? { height: `${hostHeight}px` } : undefined}
          />
        </div>
        {paginated ? (
          <>
            <button
              type="button"
              className="reader-edge previous ebook-edge"
              aria-label={t("component.addPublicationDialog.previousPage")}
              onClick={() => turn("previous")}
            />
            <button
              type="button"
              className="reader-edge next ebook-edge"
              aria-label={t("component.addPublicationDialog.nextPage")}
              onClick={() => turn("next")}
            />
          </>
        ) : null}
      </div>
      <BookLocationBar
        progress={Math.round(progress * 1000) / 10}
        chapterLabel={chapterLabel}
        disabled={toc.length === 0 && busy}
        onSeek={seek}
      />
      {annotations.overlays}
    </main>
  );
}
