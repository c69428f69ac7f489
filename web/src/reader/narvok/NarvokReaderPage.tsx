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
import { queueReadingProgress, type RelocationCause } from "../../services/readerApi/saveQueues";
import { isLayoutRelocation } from "./layoutRelocation";
import { noteTraceCacheState, timeTraceStage } from "../openingTrace";
import type { ReaderPageProps } from "../readerPages";
import { useWindowPreferences } from "../usePreferences";
import {
  BookLocationBar,
  BookPageEdges,
  BookStatus,
  BookToolbar,
  TocDrawer,
  type TocEntry,
  readingModeChange,
  useBookAnnotations,
  useBookChrome,
} from "../bookChrome";
import { markLocationJump } from "../../bridge/locationHistory";
import { normalizeQuoteText } from "../../notes/annotations";
import { dedupe, indexAtProgression } from "../shared/listHelpers";
import { readerTheme } from "../../styles/readerThemes";
import { turnPageWithMotion } from "../shared/pageTurnMotion";
import { NavigationControl } from "./navigationControl";
import { clearHighlights, noteAtPoint, tocEntries } from "./textHighlights";
import { loadRendererModule } from "./engineRuntime";
import { engineStyles, needsSerifFont, stripLineHeight } from "./engineStyles";
import { isAbortError, writeParseCache } from "./parseCache";
import {
  bookTextSize,
  firstNavigation,
  fixedRelocateLocator,
  type FixedRelocation,
  narvokNoteLocator,
  pageEstimate,
  parseStoredLocator,
  relocateLocator,
  settledLocator,
} from "./positions";
import { ScreenMeasure } from "./pageMeasure";
import { fractionsOf } from "./continuousUnits";
import { loadNarvokBook } from "./loadNarvokBook";
import { readTxtChapters, txtChapterIndex, txtTableOfContents, type TxtTocEntry } from "./txtBook";
import { bookTextCharacters } from "./bookTextSize";
import { AfterFirstContent } from "./afterFirstContent";
import { ConfigurationQueue, type ReaderConfiguration } from "./readerConfiguration";
import { SERIF_FAMILY, undestroyable, waitForSerif, whenIdle } from "./openingHelpers";
import { registerReadingSerif } from "../shared/readingFont";
import { NarvokView, viewModeOf, type PageAnchor } from "./narvokView";
import { TextAnchorRenderer } from "./textAnchorRenderer";
import { BandedContentRenderer } from "./bandedContentRenderer";
import { recordDiagnostic } from "./diagnostics";
import { useContinuousScrollShift, usePaginatedWheel } from "./useNarvokScrolling";
import { useNoteHighlights, usePaginatedHostHeight } from "./useNarvokHost";
import { SearchDrawer } from "../search/SearchDrawer";
import { useNarvokSearch } from "./useNarvokSearch";
import "./narvok.css";

const CACHE_WRITE_DELAY_MS = 1_000;
const CACHE_RETRY_MS = 500;
const CACHE_IDLE_TIMEOUT_MS = 4_000;
const TOC_RESTORE_MS = 180;
const FULLSCREEN_RESTORE_MS = 220;
/** The longest the screen measure waits for an idle moment after the first content. */
const MEASURE_RELEASE_TIMEOUT_MS = 1_000;

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

export function NarvokReaderPage({ content, onBack, onReady, performanceTraceId }: ReaderPageProps) {
  const { t } = useI18n();
  const publication = content.publication;
  const format = publication.format.toUpperCase();
  const [toc, setToc] = useState<TocEntry[]>([]);
  const txtChapters = useMemo(
    () => (format === "TXT" ? readTxtChapters(content.textChapters) : []),
    [format, content.textChapters],
  );
  // The detection setting the TXT contents were last built for; another value in the preferences is being applied.
  const [tocMode, setTocMode] = useState<string | undefined>(undefined);
  const [tocTarget, setTocTarget] = useState("");
  const bookRef = useRef<Book | null>(null);
  const hostRef = useRef<HTMLDivElement>(null);
  const gutterRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<ReaderView | null>(null);
  const rendererRef = useRef<BrowserRenderer | null>(null);
  const narvokRef = useRef<NarvokView | null>(null);
  /** The sentence being read, in the parsed book's terms: what restores put back. */
  const lastAnchor = useRef<PageAnchor | undefined>(undefined);
  const progressRef = useRef(0);
  // The screen measure (whole-book work) waits until the first content is on screen.
  const [screenMeasure] = useState(() => new ScreenMeasure(true));
  const [afterFirstContent] = useState(() => new AfterFirstContent());
  /** The book's text characters for the page estimate; unknown until they are counted. */
  const bookSize = useRef<number | undefined>(undefined);
  const lastUserScroll = useRef(0);
  const navRef = useRef<NavigationControl | null>(null);
  if (!navRef.current)
    navRef.current = new NavigationControl({
      scrollTop: () => rendererRef.current?.scroller.scrollTop ?? 0,
      writeSettledPosition: (cause) => writeSettledRef.current(cause),
      record: recordDiagnostic,
      releaseAnchor: () => {
        const renderer = rendererRef.current;
        if (renderer instanceof TextAnchorRenderer) renderer.releaseTextAnchor();
      },
      showError: (message) => setError(message),
    });
  const nav = navRef.current;
  const bandedRef = useRef<BandedContentRenderer | null>(null);
  const configurationRef = useRef<ConfigurationQueue | null>(null);
  configurationRef.current ??= new ConfigurationQueue(nav);
  const configuration = configurationRef.current;
  const wantedConfiguration = (): ReaderConfiguration => ({
    styles: JSON.stringify(currentStyles()),
    flow: prefsRef.current.flow,
    strip: !!prefsRef.current.textStrip,
    layout: prefsRef.current.pageLayout,
  });
  const [windowPrefs] = useWindowPreferences();
  const [busy, setBusy] = useState(true);
  const busyRef = useRef(true);
  busyRef.current = busy;
  const searchRefs = useRef({
    book: bookRef,
    narvok: narvokRef,
    view: viewRef,
    renderer: rendererRef,
    host: hostRef,
    banded: bandedRef,
    busy: busyRef,
  }).current;
  const { search, targeting, showResult, shownResult } = useNarvokSearch(searchRefs, nav, publication.id);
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
  const [estimate, setEstimate] = useState<{ page: number; total: number } | undefined>(undefined);
  const [serifLoaded, setSerifLoaded] = useState(false);
  const readySent = useRef(false);
  const onPageKey = (event: KeyboardEvent) => {
    if (["ArrowDown", "ArrowUp", "PageDown", "PageUp", " "].includes(event.key)) nav.takeOver("keyboard");
    const scrolledArrows =
      prefsRef.current.flow === "scrolled" && (event.key === "ArrowUp" || event.key === "ArrowDown");
    const next = event.key === "ArrowRight" || event.key === "PageDown" || (event.key === " " && !event.shiftKey);
    const previous = event.key === "ArrowLeft" || event.key === "PageUp" || (event.key === " " && event.shiftKey);
    if (scrolledArrows || (!next && !previous)) return;
    event.preventDefault();
    turn(next ? "next" : "previous");
  };
  const chrome = useBookChrome({
    publication,
    onBack,
    search,
    // Reading time counts only while the book is on screen: not while it opens or shows its error.
    reading: !busy && !error,
    holdControls: search.open || annotations.overlayOpen,
    onPageKey,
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
  // Set as soon as the reading serif has loaded, before the render that recomputes the styles with it.
  const serifRef = useRef(serifLoaded);
  serifRef.current ||= serifLoaded;
  const stripLineRef = useRef<number | undefined>(undefined);
  stripLineRef.current = stripHeight ? stripLineHeight(stripHeight, windowPrefs.lines, prefs.fontSize) : undefined;
  /** The styles a configuration change applies now: with the serif when it loaded since the last render. */
  const currentStyles = () =>
    serifRef.current && !serifLoaded ? engineStyles(prefsRef.current, true, stripLineRef.current) : stylesRef.current;
  const prefsRef = useRef(prefs);
  prefsRef.current = prefs;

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

  /** The anchor at the current location, else the last one: what a restore after a layout change puts back. */
  const currentAnchor = useCallback((): PageAnchor | undefined => {
    const narvok = narvokRef.current;
    const anchor = narvok?.anchorAt(rendererRef.current?.getLocation() ?? null);
    if (!anchor) return lastAnchor.current;
    lastAnchor.current = { ...anchor, progression: progressRef.current };
    return lastAnchor.current;
  }, []);

  const requestRestore = useCallback(
    (anchor: PageAnchor | undefined, delay: number, source: string) => {
      if (!anchor || format === "PDF") return;
      const takeOvers = nav.takeOvers;
      nav.requestRestore(
        async () => {
          await narvokRef.current?.restore(anchor, () => nav.takeOvers !== takeOvers);
        },
        delay,
        t("page.narvokReaderPage.couldNotRestoreReadingPosition"),
        source,
      );
    },
    [format, nav, t],
  );

  // Once a programmatic navigation has settled, the position there is written (with the last anchor when none
  // can be captured).
  const writeSettledRef = useRef<(cause: RelocationCause) => void>(() => {});
  writeSettledRef.current = (cause) => {
    const narvok = narvokRef.current;
    const location = rendererRef.current?.getLocation() ?? null;
    if (!narvok || !location) return;
    const anchor = narvok.anchorAt(location) ?? lastAnchor.current;
    if (!anchor) return;
    const progression = narvok.progressionAt(location, narvok.parsed.sections.length);
    lastAnchor.current = { ...anchor, progression };
    const locator = settledLocator(format, anchor, anchor.sectionIndex, progression);
    queueReadingProgress(publication.id, locator, progression, { cause });
  };
  // While the book is placed as it opens, every relocate is the layout's; so is one the engine reports for a
  // re-flow under the reader (see layoutRelocation).
  const placing = useRef(false);
  const relocationCause = (reason: unknown): RelocationCause =>
    placing.current || isLayoutRelocation(reason) ? "layout" : "reader";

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
    setBusy(true);
    setError(null);
    setOpenFailed(false);
    // Another book on the same page: its screen is measured on its own text.
    forgetEstimate();

    // Scrolled continuous reading moves the window before a page turn that would leave it.
    const beforeNavigate = async (direction: "next" | "prev") => {
      const narvok = narvokRef.current;
      if (!narvok || narvok.mode !== "continuous") return true;
      const step = direction === "next" ? 1 : -1;
      if (!(await narvok.needsShift(step))) return true;
      await nav.mutateOrJoin(
        () => nav.navigate(() => narvok.shiftForScroll(step, () => false), "before-navigate"),
        "before-navigate",
      );
      return true;
    };

    const open = async () => {
      const fontWait = waitForSerif(prefsRef.current.fontFamily);
      const rendererModule = loadRendererModule();
      const title = content.publication.title;
      const limitMessage = t("upgrade.reader.sectionTooLarge", { title });
      const loaded = await loadNarvokBook(content, performanceTraceId, signal, limitMessage, {
        "fb2-text": t("page.narvokReaderPage.bookTextTooLarge", { title }),
        "fb2-images": t("page.narvokReaderPage.bookImagesTooLarge", { title }),
        "fb2-document": t("page.narvokReaderPage.bookTooLarge", { title }),
        "fb2-nesting": t("page.narvokReaderPage.bookNestedTooDeep", { title }),
        "section-nesting": t("page.narvokReaderPage.bookNestedTooDeep", { title }),
      }, (n) => `${t("page.ebookReaderPage.section")}${n}${t("page.narvokReaderPage.message2")}`);
      if (!loaded) return;
      const { book, fingerprint } = loaded;
      // Held at once, so that a teardown from now on destroys it; a book whose opening was cancelled while it was
      // parsed is destroyed here.
      parsed = book;
      if (cancelled) {
        book.destroy?.();
        return;
      }
      const [engine, fontLoaded] = await Promise.all([rendererModule, fontWait]);
      if (cancelled) return;
      bookRef.current = book;
      setSerifLoaded(fontLoaded);
      const currentPrefs = prefsRef.current;
      // One content renderer for every engine renderer of this book: its band follows the continuous window.
      const banded = new BandedContentRenderer();
      bandedRef.current = banded;
      view = engine.createReader({
        container: host,
        animated: false,
        layout: currentPrefs.flow,
        maxColumnCount: currentPrefs.pageLayout === "single" ? 1 : 2,
        styles: engineStyles(currentPrefs, fontLoaded),
        reflowableContentRenderer: banded,
        devicePixelRatio: () => Math.min(3, Math.max(1, window.devicePixelRatio || 1)),
        beforeNavigate,
        // A new engine renderer comes with every book opened in the view (a mode switch opens another one).
        createReflowableContentEngine: (hooks) => {
          const latest = prefsRef.current;
          const renderer = new TextAnchorRenderer({
            container: host,
            layout: latest.flow,
            maxColumnCount: latest.pageLayout === "single" ? 1 : 2,
            styles: stylesRef.current,
            beforeNavigate: hooks.beforeNavigate,
            reflowableContentRenderer: banded,
          });
          rendererRef.current = renderer;
          return renderer;
        },
      });
      viewRef.current = view;
      const wrapped = undestroyable(book);
      const narvok = new NarvokView(
        wrapped,
        view,
        () => rendererRef.current,
        (commit) => banded.setWindowEpoch(commit.epoch),
      );
      narvokRef.current = narvok;
      const sectionCount = book.sections.length;
      // A TXT book's sections are measured in text characters already; other formats count their text.
      bookSize.current = format === "TXT" ? bookTextSize(book.sections) : undefined;
      const fixedLayout = !!book.fixedDocument;
      view.on("relocate", (payload) => {
        if (narvokRef.current !== narvok) return;
        // A fixed-layout book is drawn by the engine's fixed renderer, not by a text-anchor renderer: its place is
        // the page, written as every other relocate is.
        if (fixedLayout) {
          nav.noteRelocate();
          const fixed = fixedRelocateLocator(format, payload as FixedRelocation, sectionCount);
          progressRef.current = fixed.progression;
          setProgress(fixed.progression);
          setTocTarget(fixed.tocTarget);
          const cause = relocationCause((payload as { reason?: unknown }).reason);
          if (!nav.programmatic) queueReadingProgress(publication.id, fixed.locator, fixed.progression, { cause });
          return;
        }
        const location = payload as ReflowableLocation;
        if (!rendererRef.current) return;
        nav.noteRelocate();
        const cause = relocationCause(location.reason);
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
        progressRef.current = progression;
        setProgress(progression);
        setTocTarget(narvok.tocTargetAt(location, progression));
        redrawNotes();
        if (screenMeasure.chars !== undefined) updateEstimate(progression);
        else
          screenMeasure.request(
            () => ({ book: bookRef.current, renderer: rendererRef.current }),
            () => updateEstimate(progressRef.current),
          );
        // Nothing is on screen while the viewport has no height yet: no place of the reader's to write.
        if (nav.programmatic || rendererRef.current.scroller.clientHeight <= 0) return;
        if (anchor) lastAnchor.current = { ...anchor, progression };
        queueReadingProgress(publication.id, locator, progression, { cause });
      });
      const mode = viewModeOf(currentPrefs);
      const stored = parseStoredLocator(content.progress?.locatorJson ?? null);
      const recordProgression =
        typeof content.progress?.["progression"] === "number" ? (content.progress["progression"] as number) : undefined;
      const sectionFractions = fractionsOf(book.sections.map((section) => Math.max(1, Number(section.size) || 1)));
      const first = firstNavigation(stored, recordProgression, sectionCount, { getFractions: () => sectionFractions });
      if (mode === "continuous") {
        await timeTraceStage(performanceTraceId, "initial-window-load", () =>
          first.chapterStart
            ? narvok.continuous.setWindowAround(first.sectionIndex, "navigation")
            : narvok.continuous.setWindowAtProgression(first.progression, "navigation"),
        );
        if (cancelled) return;
      }
      await timeTraceStage(performanceTraceId, "reader-open-book", () => narvok.open(mode));
      if (cancelled) return;
      // The contents are not on the first screen: a long book's list renders after the mark.
      const dropContents = afterFirstContent.defer(() => {
        if (cancelled) return;
        if (format === "TXT") {
          const mode = prefsRef.current.txtTocMode;
          setToc(txtTableOfContents(txtChapters, mode, book));
          setTocMode(mode);
        } else setToc(tocEntries(book.toc as never));
      });
      signal.addEventListener("abort", dropContents);
      placing.current = true;
      await timeTraceStage(performanceTraceId, "initial-navigation", async () => {
        try {
          if (first.anchor) {
            const anchor = { ...first.anchor, sectionIndex: first.sectionIndex, progression: first.progression };
            lastAnchor.current = anchor;
            await narvok.restore(anchor);
          } else if (!first.chapterStart) await narvok.goToProgression(first.progression);
          else await narvok.goToSection(first.sectionIndex);
        } finally {
          placing.current = false;
        }
      });
      if (cancelled) return;
      configuration.applied = {
        styles: JSON.stringify(stylesRef.current),
        flow: currentPrefs.flow,
        strip: !!currentPrefs.textStrip,
        layout: currentPrefs.pageLayout,
      };
      setBusy(false);
      // A section a task, but each of them would still stand before the two frames the first content waits for.
      if (bookSize.current === undefined) {
        const dropCount = afterFirstContent.defer(() => {
          if (cancelled) return;
          bookTextCharacters(book.sections, signal).then(
            (size) => {
              if (cancelled) return;
              bookSize.current = size;
              updateEstimate(progressRef.current);
            },
            () => undefined,
          );
        });
        signal.addEventListener("abort", dropCount);
      }
      if (fingerprint) {
        const due = performance.now() + CACHE_WRITE_DELAY_MS;
        const attempt = () => {
          if (cancelled) return;
          const now = performance.now();
          // The write waits for quiet: not while the reader scrolls or the view is moved or reconfigured.
          if (now < due || now - lastUserScroll.current < CACHE_WRITE_DELAY_MS || nav.busy) {
            const timer = setTimeout(
              () => (cancelCacheWrite = whenIdle(attempt, CACHE_IDLE_TIMEOUT_MS)),
              CACHE_RETRY_MS,
            );
            cancelCacheWrite = () => clearTimeout(timer);
            return;
          }
          timeTraceStage(performanceTraceId, "parse-cache-write", () =>
            writeParseCache(book, { id: publication.id, format }, fingerprint, signal),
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
        registerReadingSerif();
        document.fonts
          .load(`400 16px "${SERIF_FAMILY}"`, "阅读")
          .then((faces) => !cancelled && faces.length > 0 && setSerifLoaded(true))
          .catch(() => undefined);
      }
    };

    open().catch((failure: unknown) => {
      if (cancelled || isAbortError(failure)) return;
      setBusy(false);
      setOpenFailed(true);
      setError(`${t("app.couldNotOpen")}：${messageOf(failure)}`);
    });

    return () => {
      cancelled = true;
      controller.abort();
      // A new content in this page starts new navigation revisions: late completions of this one are ignored.
      nav.dispose();
      targeting.clear();
      bookRef.current = null;
      bandedRef.current = null;
      configuration.dispose();
      clearHighlights();
      cancelCacheWrite();
      view?.destroy();
      viewRef.current = null;
      rendererRef.current = null;
      narvokRef.current = null;
      lastAnchor.current = undefined;
      parsed?.destroy?.();
      host.replaceChildren();
    };
    // The opening depends on the content alone; preference changes are applied to the open view below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [content]);

  // Preference changes: one configuration change at a time, the latest winning (see the queue). A flow or strip
  // change opens the mode's book; other changes restyle or re-spread the open one.
  useEffect(() => {
    const narvok = narvokRef.current;
    const view = viewRef.current;
    if (!narvok || !view) return;
    void configuration.request({
      // A family that needs the reading serif gets it loaded first, so the change is laid out once, in it.
      prepare: async () => {
        if (serifRef.current || !needsSerifFont(prefsRef.current.fontFamily)) return;
        if (await waitForSerif(prefsRef.current.fontFamily)) {
          serifRef.current = true;
          setSerifLoaded(true);
        }
      },
      wanted: () => wantedConfiguration(),
      switchMode: async (next, isLatest) => {
        const anchor = lastAnchor.current;
        const progression = progressRef.current || anchor?.progression || 0;
        const mode = viewModeOf({ flow: next.flow, textStrip: next.strip });
        if (mode === "continuous") await narvok.continuous.setWindowAtProgression(progression, "navigation");
        await narvok.open(mode);
        if (!isLatest()) return;
        if (anchor) await narvok.restore(anchor);
        else await narvok.goToProgression(progression);
      },
      respread: (layout) => view.setSpread(layout === "double" ? 2 : 1),
      restyle: async () => {
        await view.setStyles(currentStyles());
      },
      restore: async () => {
        if (lastAnchor.current) await narvok.restore(lastAnchor.current);
      },
      forgetEstimate,
      setBusy,
      showError: (failure) =>
        setError(`${t("page.narvokReaderPage.couldNotChangeReadingMode")}：${messageOf(failure)}`),
    });
  }, [styles, prefs.flow, prefs.pageLayout, prefs.textStrip, modeChoice, configuration, t, forgetEstimate]);

  // A changed chapter-detection setting rebuilds the TXT contents a frame later, so the drawer shows that it is
  // detecting meanwhile.
  useEffect(() => {
    const book = bookRef.current;
    if (format !== "TXT" || !book || tocMode === undefined || tocMode === prefs.txtTocMode) return;
    const mode = prefs.txtTocMode;
    const frame = requestAnimationFrame(() => {
      if (bookRef.current !== book) return;
      setToc(txtTableOfContents(txtChapters, mode, book));
      setTocMode(mode);
    });
    return () => cancelAnimationFrame(frame);
  }, [format, prefs.txtTocMode, tocMode, txtChapters]);

  // A paginated page holds whole lines: the host's height is trimmed to them. A real resize forgets the estimate.
  const hostHeight = usePaginatedHostHeight(hostRef, prefs, busyRef, forgetEstimate);

  // Ready once the first content is on screen: two frames after the page stopped being busy. The screen measure
  // may run from the first idle moment after that.
  const cancelRelease = useRef(() => {});
  useEffect(() => {
    if (busy || readySent.current) return;
    readySent.current = true;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        onReady();
        // What was held for after the mark waits, as the screen measure does, for the page's first idle moment (a
        // second at most), so that none of it lands in the frames right after the first content.
        const cancelDeferred = whenIdle(() => afterFirstContent.release(), MEASURE_RELEASE_TIMEOUT_MS);
        const cancelMeasure = whenIdle(() => screenMeasure.release(), MEASURE_RELEASE_TIMEOUT_MS);
        cancelRelease.current = () => {
          cancelDeferred();
          cancelMeasure();
        };
      }),
    );
  }, [busy, onReady, screenMeasure, afterFirstContent]);
  useEffect(() => () => cancelRelease.current(), []);

  const turn = useCallback(
    (direction: "next" | "previous") => {
      const view = viewRef.current;
      if (!view) return;
      targeting.clear();
      const continuous = narvokRef.current?.mode === "continuous";
      void nav.turn(
        direction,
        async () => {
          await turnPageWithMotion(direction, () => (direction === "next" ? view.next() : view.prev()));
          // The continuous book renders the lines it scrolled to on its scroller's next scroll event.
          if (continuous) rendererRef.current?.scroller.dispatchEvent(new Event("scroll"));
        },
        t("page.narvokReaderPage.couldNotTurnPage"),
        continuous,
      );
    },
    [nav, t, targeting],
  );
  const turnRef = useRef(turn);
  turnRef.current = turn;

  useEffect(() => () => nav.dispose(), [nav]);

  const openTocEntry = useCallback(
    (entry: TocEntry) => {
      markLocationJump(publication.id);
      targeting.clear();
      void nav.locationAction(t("page.narvokReaderPage.couldNotOpenSection"), async (isLatest) => {
        const narvok = narvokRef.current;
        if (narvok && isLatest()) await narvok.openTarget(entry.target, isLatest);
      });
    },
    [nav, publication.id, t, targeting],
  );

  const seek = useCallback(
    (percent: number) => {
      markLocationJump(publication.id);
      targeting.clear();
      void nav.locationAction(t("page.narvokReaderPage.couldNotSeek"), async (isLatest) => {
        const narvok = narvokRef.current;
        if (narvok && isLatest()) await narvok.goToProgression(Math.min(1, Math.max(0, percent / 100)), isLatest);
      });
    },
    [nav, publication.id, t, targeting],
  );

  useContinuousScrollShift(hostRef, narvokRef, rendererRef, nav, (failure) =>
    setError(`${t("page.narvokReaderPage.couldNotContinueScrolling")}：${messageOf(failure)}`),
  );
  usePaginatedWheel(
    gutterRef,
    nav,
    turnRef,
    () => prefsRef.current.flow === "paginated" && format !== "PDF",
    () => {
      lastUserScroll.current = performance.now();
    },
  );

  // Notes: drawn again whenever the notes or the shown text change.
  const { noteRanges, redraw: redrawNotes } = useNoteHighlights(
    hostRef,
    narvokRef,
    rendererRef,
    annotations.notes,
    prefs,
  );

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

  const onContextMenu = (event: React.MouseEvent) => {
    event.preventDefault();
    if (format === "PDF") return;
    const raw = window.getSelection()?.toString() ?? "";
    const selected = raw.trim().slice(0, 1_000);
    const existing = noteAtPoint(noteRanges.current, event.clientX, event.clientY);
    if (!selected && !existing) return;
    const narvok = narvokRef.current;
    const targetSection = tocTarget ? narvok?.sectionOfTarget(tocTarget) : undefined;
    const sectionIndex = targetSection ?? narvok?.sectionAt(rendererRef.current?.getLocation() ?? null) ?? 0;
    annotations.openMenu({
      x: event.clientX,
      y: event.clientY,
      quoteText: existing?.quoteText ?? normalizeQuoteText(selected),
      existingNote: existing,
      locatorJson:
        existing?.locatorJson ??
        narvokNoteLocator({
          sectionIndex,
          progressPercent: Math.round(progress * 100),
          chapterTitle: chapterTitle ?? "",
          selectedText: selected,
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
    chrome.requestToggle(event);
  };

  const colours = readerTheme(prefs.theme);
  const chapterAtProgression =
    format === "TXT"
      ? barToc[txtChapterIndex(toc as TxtTocEntry[], barToc, progress)]
      : barToc[indexAtProgression(progress, barToc.length)];
  const chapterLabel = chapterTitle ?? chapterAtProgression?.label ?? t("page.ebookReaderPage.mainText");
  const detecting = format === "TXT" && tocMode !== undefined && tocMode !== prefs.txtTocMode;
  const tocTexts =
    format !== "TXT"
      ? {}
      : detecting
        ? { countText: t("page.narvokReaderPage.detecting"), busyText: t("page.narvokReaderPage.detectingChapters") }
        : prefs.txtTocMode === "off"
          ? { emptyText: t("page.ebookReaderPage.txtChapterDetectionIsOff") }
          : {};
  const paginated = prefs.flow === "paginated";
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
      onPointerDownCapture={(event) => {
        if (hostRef.current?.contains(event.target as Node)) nav.takeOver("pointer");
      }}
      onTouchStartCapture={(event) => {
        if (hostRef.current?.contains(event.target as Node)) nav.takeOver("touch");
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
        {tocOpen ? <TocDrawer entries={toc} activeTarget={tocTarget} onSelect={openTocEntry} {...tocTexts} /> : null}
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
            ref={gutterRef}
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
          {paginated ? <BookPageEdges onTurn={(step) => turn(step > 0 ? "next" : "previous")} /> : null}
        </div>
      </div>
      <BookLocationBar
        progress={Math.round(progress * 1000) / 10}
        chapterLabel={chapterLabel}
        pageText={pageText}
        previewLabel={previewLabel}
        disabled={toc.length === 0 && !estimate}
        onSeek={seek}
      />
      {annotations.overlays}
    </main>
  );
}
