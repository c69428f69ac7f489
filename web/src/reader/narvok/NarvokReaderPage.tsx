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
import { SessionDuration } from "../readerChrome";
import { usePagePreferences, useWindowPreferences } from "../usePreferences";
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
  const [prefs] = usePagePreferences(publication.type);
  const [windowPrefs] = useWindowPreferences();
  const hostRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<ReaderView | null>(null);
  const rendererRef = useRef<BrowserRenderer | null>(null);
  const lastUserScroll = useRef(0);
  const [busy, setBusy] = useState(true);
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

  const turn = useCallback((direction: "left" | "right" | "next" | "prev") => {
    const view = viewRef.current;
    if (!view) return;
    const step =
      direction === "left"
        ? view.goLeft()
        : direction === "right"
          ? view.goRight()
          : direction === "next"
            ? view.next()
            : view.prev();
    step.catch(() => undefined);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
      if (event.target instanceof Element && event.target.closest(CONTROLS)) return;
      const action: Record<string, "left" | "right" | "next" | "prev"> = {
        ArrowLeft: "left",
        ArrowRight: "right",
        PageDown: "next",
        PageUp: "prev",
        " ": event.shiftKey ? "prev" : "next",
      };
      const scrolledArrows =
        prefsRef.current.flow === "scrolled" && (event.key === "ArrowUp" || event.key === "ArrowDown");
      const chosen = action[event.key];
      if (!chosen || scrolledArrows) return;
      event.preventDefault();
      turn(chosen);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [turn]);

  return (
    <section
      className="narvok-reader-page"
      data-format={publication.format}
      data-theme={prefs.theme}
      data-busy={busy ? "true" : "false"}
      onScrollCapture={() => (lastUserScroll.current = performance.now())}
      onWheelCapture={() => (lastUserScroll.current = performance.now())}
    >
      <header className="narvok-reader-toolbar">
        <button type="button" className="reader-brand" title={t("app.backToLibrary")} onClick={onBack}>
          Brelm Reader
        </button>
        <span className="narvok-reader-title">{publication.title}</span>
        <SessionDuration seconds={sessionSeconds} />
        <span className="narvok-reader-progress">{Math.round(progress * 100)}%</span>
      </header>
      <div className="narvok-reader-stage">
        <div
          className="narvok-reader-host"
          ref={hostRef}
          style={hostHeight ? { height: `${hostHeight}px` } : undefined}
        />
        {busy ? (
          <div className="narvok-reader-busy" role="status">
            <span className="narvok-reader-spinner" aria-hidden="true" />
            {t("page.narvokReaderPage.preparingReadingContent")}
          </div>
        ) : null}
        {error ? (
          <p className="narvok-reader-error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
    </section>
  );
}
