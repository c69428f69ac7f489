// The top of the reader window: turns the host's "reader-open" announcements into tabs, opens the active
// publication behind the opening screen, asks the host to show the window once that screen is painted, loads the
// content and hands it to the page of its format. It answers the library window's flush requests and keeps its
// tabs in step with the library. Overlapping opens are kept apart by the open generation: every asynchronous
// continuation checks that its generation is still current before touching state.
import { type ComponentType, useCallback, useEffect, useRef, useState } from "react";
import { emitHostEvent, isHostAvailable, listenHostEvent } from "../bridge/hostBridge";
import { clearLocationHistory, noteReaderOpenLocation } from "../bridge/locationHistory";
import { markStartup } from "../bridge/startupTrace";
import { HOST_EVENTS } from "../bridge/windowEvents";
import { FALLBACK_ERROR_CODE, describeError, errorCodeOf } from "../errors/errorMessages";
import { translate } from "../i18n/i18n";
import { hostErrorText } from "../errors/hostErrorText";
import { showToast } from "../ui/feedback";
import { readerTabFingerprints } from "../services/readerApi/managedFiles";
import { isUnknownAuthor } from "../services/readerApi/libraryItems";
import {
  type PublicationContent,
  closeCurrentWindow,
  currentReaderPublicationId,
  listenPublicationInvalidated,
  listenReaderOpen,
  listenReaderVisibility,
  loadPublicationContent,
  openReaderWindow,
  showReaderWindow,
} from "../services/readerApi/reader";
import { flushPendingSaves } from "../services/readerApi/saveQueues";
import { EXIT_FLUSH_PREFIX, setExitFlushDetail } from "../services/readerApi/exitFlush";
import { warmReaderPage } from "./readerWarmup";
import { keysFollowBook } from "./keysFollowBook";
import { noteOpenedFormat } from "./likelyFormats";
import { boundRefusalSeen } from "./shared/boundRefusals";
import { OpeningScreen } from "./OpeningScreen";
import {
  finishOpeningTrace,
  noteTraceFormat,
  noteTraceMilestone,
  startOpeningTrace,
  timeTraceStage,
} from "./openingTrace";
import { ReaderWindowFrame } from "./ReaderWindowFrame";
import { type ReaderPageProps, loadReaderPage, pageKindForFormat, preloadReaderPage } from "./readerPages";
import "./comic/register";
import "./epub/page/register";
import { dropEpubBytesAhead, loadEpubJsAhead, readEpubBytesAhead } from "./epub/package/openAhead";
import "./narvok/register";
import { dropBookFileAhead, readBookFileAhead } from "./narvok/bookFileAhead";
import { loadWindowPreferences } from "../preferences/readerPreferences";
import { keepTabs, keptTabs } from "./keptTabs";
import { type TabEntry, upsertTab, withoutTab } from "./tabs";
import { useWindowPreferences } from "./usePreferences";
import { type InterruptedKind, takeInterruptedMark } from "../ui/pageEndMark";

export const OPENING_TIMEOUT_MS = 45_000;
export const OPENING_SCREEN_LEAVE_MS = 220;
export const TAB_CHECK_INTERVAL_MS = 2_000;
const PAINT_FALLBACK_MS = 120;

interface LoadedContent {
  content: PublicationContent;
  page: ComponentType<ReaderPageProps>;
}

const INTERRUPTED_MESSAGES: Record<InterruptedKind, string> = {
  crash: "app.theReaderStoppedWhileShowingThisBookTryAgain",
  memory: "app.thisBookNeedsMoreMemoryThanTheReaderAllows",
  time: "app.thisBookTookLongerThanTheReaderAllows",
};

/** A "reader-open" payload as a tab entry; anything unusable gives nothing. */
export function toTabEntry(payload: unknown): TabEntry | undefined {
  if (!payload || typeof payload !== "object") return undefined;
  const k = payload as Record<string, unknown>;
  if (typeof k.publicationId !== "string" || k.publicationId === "") return undefined;
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  const entry: TabEntry = {
    publicationId: k.publicationId,
    title: text(k.title),
    author: text(k.author),
    format: text(k.format),
  };
  if (typeof k.coverPath === "string") entry.coverPath = k.coverPath;
  if (typeof k.locatorJson === "string") entry.locatorJson = k.locatorJson;
  if (typeof k.fingerprint === "string") entry.fingerprint = k.fingerprint;
  return entry;
}

/** The message of a failed reader action: the catalogue's text for a known code, else the host's own words. */
export function readerErrorMessage(error: unknown): string {
  const code = errorCodeOf(error);
  if (code !== FALLBACK_ERROR_CODE) return describeError(error, (key) => translate(key));
  return hostErrorText(error);
}

/**
 * Two animation frames, so that the opening screen is painted before the window is shown. A hidden window gets no
 * animation frames in the web view, so a short timer stands in when the frames do not come.
 */
function openingScreenPainted(): { promise: Promise<void>; cancel: () => void } {
  const handles: number[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  let settled = false;
  let resolveDone: () => void = () => undefined;
  const promise = new Promise<void>((resolve) => {
    resolveDone = resolve;
  });
  const done = () => {
    if (settled) return;
    settled = true;
    if (timer !== undefined) clearTimeout(timer);
    resolveDone();
  };
  if (typeof requestAnimationFrame === "function") {
    handles.push(requestAnimationFrame(() => handles.push(requestAnimationFrame(done))));
  }
  timer = setTimeout(done, PAINT_FALLBACK_MS);
  return {
    promise,
    cancel: () => {
      settled = true;
      if (timer !== undefined) clearTimeout(timer);
      if (typeof cancelAnimationFrame === "function") for (const handle of handles) cancelAnimationFrame(handle);
    },
  };
}

function markOpeningPainted(): void {
  try {
    performance.mark("brelm-reader-opening-painted");
    performance.measure("brelm-open-to-first-paint", "brelm-open-click", "brelm-reader-opening-painted");
  } catch {
    // Without the library window's click mark there is nothing to measure.
  }
}

// When the host's announcement reached this page, for the benchmarks to set beside the open's trace.
function markOpenHeard(): void {
  try {
    performance.mark("brelm-reader-open-heard");
  } catch {
    // Marks are only an aid.
  }
}

function markContentReady(): void {
  try {
    performance.mark("brelm-reader-content-ready");
    performance.measure("brelm-open-to-content", "brelm-open-click", "brelm-reader-content-ready");
  } catch {
    // As above.
  }
}

export interface ReaderWindowRootProps {
  /** In a plain browser preview: the publication the application shell starts with. */
  previewPublicationId?: string;
}

export function ReaderWindowRoot({ previewPublicationId }: ReaderWindowRootProps) {
  const [windowPreferences] = useWindowPreferences();
  const multiTab = windowPreferences.multiTab;
  // Read once, before the first render's state: a page loaded again after its process ended starts with the tabs the
  // dead page kept.
  const [initialMark] = useState(takeInterruptedMark);
  const [tabs, setTabs] = useState<TabEntry[]>(() => (initialMark ? keptTabs() : []));
  const [active, setActive] = useState<TabEntry | null>(null);
  // The announced publication between its "reader-open" and its activation, for the opening screen.
  const [requested, setRequested] = useState<TabEntry | null>(null);
  const [loaded, setLoaded] = useState<LoadedContent | null>(null);
  const [error, setError] = useState("");
  const [openCounter, setOpenCounter] = useState(0);
  const [openingVisible, setOpeningVisible] = useState(true);
  const [contentReady, setContentReady] = useState(false);

  const generation = useRef(0);
  const traceId = useRef<string | undefined>(undefined);
  const activeRef = useRef<TabEntry | null>(null);
  activeRef.current = active;
  const tabsRef = useRef<TabEntry[]>([]);
  tabsRef.current = tabs;
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  // The current open's time-out, until its page reports its first content.
  const openingTimeout = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const openAnnounced = useRef(false);
  // Set when the host loaded this page again because the previous one's web process ended while it showed a book:
  // that book is not opened by itself again (it may be what ended the process); its error, in the words of how the
  // process ended, offers the retry.
  const interrupted = useRef<InterruptedKind | null>(initialMark);

  const later = useCallback((ms: number, work: () => void) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      work();
    }, ms);
    timers.current.add(timer);
  }, []);
  const cancelTimers = useCallback(() => {
    for (const timer of timers.current) clearTimeout(timer);
    timers.current.clear();
  }, []);

  const resetToEmpty = useCallback(() => {
    generation.current += 1;
    cancelTimers();
    setLoaded(null);
    setActive(null);
    setRequested(null);
    setTabs([]);
    setError("");
    setContentReady(false);
    setOpeningVisible(false);
  }, [cancelTimers]);

  // Start: the publication the host already shows (or the preview's), unless an announcement came first.
  useEffect(() => {
    let live = true;
    const start = (id: string | null | undefined) => {
      if (!live || !id || openAnnounced.current) return;
      // A page loaded again after its process ended has the book's tab already, with its title.
      setActive((current) =>
        current?.publicationId === id
          ? current
          : (tabsRef.current.find((tab) => tab.publicationId === id) ?? {
              publicationId: id,
              title: "",
              author: "",
              format: "",
            }),
      );
    };
    if (!isHostAvailable()) start(previewPublicationId);
    else currentReaderPublicationId().then(start, () => undefined);
    return () => {
      live = false;
    };
  }, [previewPublicationId]);

  // The host's announcements and the reader window's own events.
  useEffect(() => {
    let live = true;
    const stops: (() => void)[] = [];
    const keep = (subscription: Promise<() => void>) => {
      subscription.then(
        (stop) => (live ? stops.push(stop) : stop()),
        () => undefined,
      );
    };
    keep(
      listenReaderOpen((payload) => {
        const k = toTabEntry(payload);
        if (!k) return;
        markOpenHeard();
        openAnnounced.current = true;
        interrupted.current = null;
        if (k.locatorJson && activeRef.current?.publicationId === k.publicationId) {
          noteReaderOpenLocation(k.publicationId, k.locatorJson);
        }
        setTabs((current) => (loadWindowPreferences().multiTab ? upsertTab(current, k) : [upsertTab([], k)[0]]));
        flushPendingSaves().catch(() => undefined);
        preloadReaderPage(k.format).catch(() => undefined);
        cancelTimers();
        generation.current += 1;
        setLoaded(null);
        setError("");
        setContentReady(false);
        setOpeningVisible(true);
        setRequested(k);
        // A new open counter makes the same publication open again.
        later(0, () => {
          setRequested(null);
          setActive(k);
          setOpenCounter((count) => count + 1);
        });
      }),
    );
    keep(
      listenReaderVisibility((payload) => {
        if (payload !== undefined) return; // "reader-shown": nothing to do.
        flushPendingSaves().catch(() => undefined);
        clearLocationHistory();
        resetToEmpty();
      }),
    );
    keep(
      listenPublicationInvalidated((payload) => {
        if (typeof payload !== "string") return;
        if (activeRef.current?.publicationId === payload) return;
        setTabs((current) => withoutTab(current, payload));
      }),
    );
    if (isHostAvailable()) {
      keep(
        listenHostEvent<{ requestId?: unknown }>(HOST_EVENTS.flushRequest, (event) => {
          const requestId = event.payload?.requestId;
          // The exit handshake is answered by the window's start-up listener.
          if (typeof requestId !== "string" || requestId.startsWith(EXIT_FLUSH_PREFIX)) return;
          flushPendingSaves()
            .then(
              () => true,
              () => false,
            )
            .then((success) => emitHostEvent(HOST_EVENTS.flushComplete, { requestId, success }))
            .catch(() => undefined);
        }),
      );
    }
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
  }, [cancelTimers, later, resetToEmpty]);

  // The page is loaded ahead of need and waits hidden: while it holds no book it loads the code of the formats likely
  // to be opened next (the engine's, the EPUB page with epub.js, the PDF page with pdf.js; the comic page loads at
  // its first open) and the reading serif for a text format, and its answers to the host's save requests say whether
  // a book was refused by the section bounds (the host then replaces the page once the window closes).
  const waiting = active === null && requested === null;
  useEffect(() => {
    if (!isHostAvailable() || !waiting) return;
    return warmReaderPage();
  }, [waiting]);
  useEffect(() => {
    setExitFlushDetail(() => ({ refusedByBounds: boundRefusalSeen() }));
    return () => setExitFlushDetail(() => ({}));
  }, []);

  useEffect(() => keepTabs(tabs), [tabs]);
  useEffect(() => keysFollowBook(), []);

  // The active entry is always a tab; without tabs it is the only one.
  useEffect(() => {
    if (!active) return;
    setTabs((current) => (multiTab ? upsertTab(current, active) : [upsertTab([], active)[0]]));
  }, [active, multiTab]);

  const activeId = active?.publicationId;
  const activeLocator = active?.locatorJson;

  // The open sequence.
  useEffect(() => {
    const g = ++generation.current;
    const current = () => generation.current === g;
    if (!activeId) {
      setLoaded(null);
      return;
    }
    const interruption = interrupted.current;
    if (interruption) {
      setLoaded(null);
      setContentReady(false);
      setOpeningVisible(true);
      setError(translate(INTERRUPTED_MESSAGES[interruption]));
      // However the page ended (even before its window first showed), the book the user asked for gets its window:
      // here its error with the retry. The test build's trace hears of it, with the tabs that came back.
      const shown = openingScreenPainted();
      shown.promise.then(() => {
        markStartup(`interrupted ${interruption} tabs ${tabsRef.current.length}`);
        return showReaderWindow(activeId).catch(() => undefined);
      });
      return () => shown.cancel();
    }
    const entry = activeRef.current;
    const format = entry?.format ?? "";
    finishOpeningTrace(traceId.current, "cancelled");
    const trace = startOpeningTrace(format);
    traceId.current = trace;
    setLoaded(null);
    setError("");
    setContentReady(false);
    setOpeningVisible(true);

    const frame = openingScreenPainted();
    frame.promise.then(() => {
      markOpeningPainted();
      return showReaderWindow(activeId).catch((failure: unknown) => {
        if (current()) setError(hostErrorText(failure));
      });
    });
    // Covers everything up to the page's first content (its ready call), not only the content's arrival: a page
    // that hangs while it opens is caught too.
    const timeout = setTimeout(() => {
      if (current()) setError(translate("app.openingTimedOutCloseTheReaderAndTryAgain"));
    }, OPENING_TIMEOUT_MS);
    openingTimeout.current = timeout;

    const pagePreload = timeTraceStage(trace, "reader-page-preload", () => preloadReaderPage(format)).catch(
      () => undefined,
    );
    loadEpubJsAhead(format);
    void (async () => {
      try {
        const content = await timeTraceStage(trace, "content-metadata", () => loadPublicationContent(activeId));
        if (!current() || content.publication.id !== activeId) return;
        const contentFormat = content.publication.format;
        // The bytes come while the page's code loads and the page mounts, which they used to wait for.
        if (contentFormat.toUpperCase() === "EPUB") readEpubBytesAhead(activeId, content.epubPackage);
        else readBookFileAhead(content.publication, content.file);
        noteTraceFormat(trace, contentFormat);
        noteOpenedFormat(contentFormat);
        if (contentFormat.toUpperCase() === format.toUpperCase()) await pagePreload;
        else await preloadReaderPage(contentFormat).catch(() => undefined);
        const page = (await loadReaderPage(pageKindForFormat(contentFormat))).page;
        let fingerprint = activeRef.current?.fingerprint;
        if (fingerprint === undefined) {
          const answer = await readerTabFingerprints([activeId]);
          fingerprint = answer[activeId] ?? undefined;
        }
        if (!current()) return;
        const publication = content.publication;
        setActive((previous) => {
          if (!previous || previous.publicationId !== activeId) return previous;
          const next: TabEntry = {
            ...previous,
            title: publication.title,
            // The library's placeholder for an unknown author is a name for a list, not for a sentence.
            author: isUnknownAuthor(publication.author) ? "" : publication.author,
            format: publication.format,
            readBefore: Boolean(publication.lastOpenedAt) || Boolean(content.progress?.locatorJson),
          };
          if (publication.coverPath) next.coverPath = publication.coverPath;
          else delete next.coverPath;
          if (fingerprint !== undefined) next.fingerprint = fingerprint;
          return next;
        });
        setError("");
        // A requested position wins over the stored one, so that the page opens there.
        const opened =
          activeLocator !== undefined
            ? {
                ...content,
                progress: {
                  ...(content.progress ?? {}),
                  publicationId: activeId,
                  locatorJson: activeLocator,
                  progression: (content.progress?.progression as number | undefined) ?? 0,
                  updatedAt: (content.progress?.updatedAt as string | undefined) ?? new Date().toISOString(),
                },
              }
            : content;
        setLoaded({ content: opened, page });
      } catch (failure) {
        dropEpubBytesAhead();
        dropBookFileAhead();
        if (!current()) return;
        clearTimeout(timeout);
        finishOpeningTrace(trace, "error");
        setError(`${translate("app.couldNotOpen")}：${hostErrorText(failure)}`);
      }
    })();

    return () => {
      frame.cancel();
      clearTimeout(timeout);
      if (current()) generation.current += 1;
      finishOpeningTrace(trace, "cancelled");
      // A page that mounted took its book's read; one that never will leaves nothing held.
      dropEpubBytesAhead();
      dropBookFileAhead();
    };
  }, [activeId, activeLocator, openCounter]);

  const loadedId = loaded?.content.publication.id;
  const onReady = useCallback(() => {
    if (!loadedId || loadedId !== activeRef.current?.publicationId) return;
    clearTimeout(openingTimeout.current);
    noteTraceMilestone(traceId.current, "first-content-ready");
    finishOpeningTrace(traceId.current, "success");
    markContentReady();
    // The test build's trace hears of every open's first content (the end-to-end tests and benchmarks wait for it).
    markStartup("first content");
    setContentReady(true);
    later(OPENING_SCREEN_LEAVE_MS, () => setOpeningVisible(false));
  }, [loadedId, later]);

  // Tabs whose publication changed in the library (or went away) leave the strip, unless they are active.
  useEffect(() => {
    if (!isHostAvailable()) return;
    let checking = false;
    let live = true;
    const check = async () => {
      if (checking) return;
      const checked = tabsRef.current.filter(
        (tab) => tab.publicationId !== activeRef.current?.publicationId && tab.fingerprint !== undefined,
      );
      if (checked.length === 0) return;
      checking = true;
      try {
        const answer = await readerTabFingerprints(checked.map((tab) => tab.publicationId));
        if (!live) return;
        const seen = new Map(checked.map((tab) => [tab.publicationId, tab.fingerprint]));
        setTabs((current) => {
          const kept = current.filter((tab) => {
            const id = tab.publicationId;
            if (!(id in answer) || !seen.has(id)) return true;
            if (tab.fingerprint !== seen.get(id)) return true;
            if (id === activeRef.current?.publicationId) return true;
            return answer[id] === tab.fingerprint;
          });
          // A check that drops nothing keeps the same list, so the open page does not render again every two seconds.
          return kept.length === current.length ? current : kept;
        });
      } catch {
        // The next check tries again.
      } finally {
        checking = false;
      }
    };
    const timer = setInterval(() => void check(), TAB_CHECK_INTERVAL_MS);
    const onFocus = () => void check();
    window.addEventListener("focus", onFocus);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, []);

  const activate = useCallback(async (publicationId: string): Promise<boolean> => {
    if (activeRef.current?.publicationId === publicationId) return true;
    try {
      await flushPendingSaves();
      const isTab = tabsRef.current.some((tab) => tab.publicationId === publicationId);
      await openReaderWindow(publicationId, undefined, !isTab);
      return true;
    } catch (failure) {
      showToast(readerErrorMessage(failure), "error");
      return false;
    }
  }, []);

  const closeReader = useCallback(async () => {
    try {
      await flushPendingSaves();
      await closeCurrentWindow();
    } catch (failure) {
      showToast(readerErrorMessage(failure), "error");
      return;
    }
    resetToEmpty();
  }, [resetToEmpty]);

  const closeTab = useCallback(
    async (publicationId: string) => {
      const list = tabsRef.current;
      if (activeRef.current?.publicationId !== publicationId) {
        setTabs((current) => withoutTab(current, publicationId));
        clearLocationHistory(publicationId);
        return;
      }
      const index = list.findIndex((tab) => tab.publicationId === publicationId);
      const neighbour = list[index + 1] ?? list[index - 1];
      if (!neighbour || neighbour.publicationId === publicationId) {
        await closeReader();
        return;
      }
      if (await activate(neighbour.publicationId)) {
        setTabs((current) => withoutTab(current, publicationId));
        clearLocationHistory(publicationId);
      }
    },
    [activate, closeReader],
  );

  const retry = useCallback(() => {
    interrupted.current = null;
    setOpenCounter((count) => count + 1);
  }, []);

  const showsActive = loaded !== null && loaded.content.publication.id === activeId;
  const stageReady = contentReady || !openingVisible;
  const Page = loaded?.page;
  return (
    <ReaderWindowFrame
      active={active}
      tabs={tabs}
      ready={showsActive && error === "" && stageReady}
      onActivate={activate}
      onCloseTab={closeTab}
      onCloseReader={closeReader}
    >
      <div className="reader-window-root" onContextMenu={(event) => event.preventDefault()}>
        {showsActive && Page && loaded ? (
          <div className="reader-content-stage" data-publication-id={activeId} data-ready={String(stageReady)}>
            <Page
              key={activeId}
              content={loaded.content}
              onBack={() => void closeReader()}
              onReady={onReady}
              performanceTraceId={traceId.current}
            />
          </div>
        ) : null}
        {openingVisible || error !== "" ? (
          <OpeningScreen
            entry={requested ?? active}
            error={error}
            leaving={contentReady && error === ""}
            onBack={() => void closeReader()}
            onRetry={retry}
          />
        ) : null}
      </div>
    </ReaderWindowFrame>
  );
}
