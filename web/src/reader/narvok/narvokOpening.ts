// The engine page's opening run of one content: the book loaded (TXT from the host's text, the parse cache, or the
// parser), the engine view made over the page's render host, the book placed at the stored position, and what the
// first screen does not need (the contents, the book's text count, the parse cache write, the late serif) left
// for after the first content.
//
// One run per content: a new content (or leaving the page) cancels the running one, and every await checks that
// it is still current, so a book that finishes parsing late is destroyed without being shown.
import { setRefusedPictureText } from "narvok/pictures";
import type { Book, ReaderView } from "narvok/renderer";
import type { TranslateFunction } from "../../i18n/useI18n";
import { noteTraceMilestone, timeTraceStage } from "../openingTrace";
import type { ReaderPageProps } from "../readerPages";
import type { EngineSearchTargeting } from "../search/engineTarget";
import { registerReadingSerif } from "../shared/readingFont";
import type { AfterFirstContent } from "./afterFirstContent";
import { BandedContentRenderer } from "./bandedContentRenderer";
import { bookTextCharacters } from "./bookTextSize";
import { fractionsOf } from "./continuousUnits";
import { loadRendererModule } from "./engineRuntime";
import { engineStyles, needsSerifFont } from "./engineStyles";
import { warmTextLayout } from "./layoutWarmUp";
import { loadNarvokBook } from "./loadNarvokBook";
import { NarvokView, viewModeOf, type ViewMode } from "./narvokView";
import { relocateListener, type RelocatePage } from "./narvokRelocation";
import { SERIF_FAMILY, undestroyable, waitForSerif } from "./openingHelpers";
import { isAbortError } from "./parseCache";
import { scheduleParseCacheWrite } from "./parseCacheSchedule";
import { bookTextSize, firstNavigation, parseStoredLocator } from "./positions";
import type { ConfigurationQueue } from "./readerConfiguration";
import { clearHighlights } from "./textHighlights";
import { TextAnchorRenderer } from "./textAnchorRenderer";
import type { NarvokStyles } from "./useNarvokStyles";

/** What the opening reads of the page and tells it: its refs, its controls and its state's setters. */
export interface OpeningPage extends RelocatePage {
  performanceTraceId: ReaderPageProps["performanceTraceId"];
  t: TranslateFunction;
  configuration: ConfigurationQueue;
  targeting: EngineSearchTargeting;
  styles: Pick<NarvokStyles, "currentStyles" | "setSerifLoaded">;
  bookSize: { current: number | undefined };
  forgetEstimate: () => void;
  afterFirstContent: AfterFirstContent;
  /** Fills the contents drawer's list for the opened book. */
  showContents: (book: Book) => void;
  setBusy: (busy: boolean) => void;
  setError: (message: string | null) => void;
  setOpenFailed: (failed: boolean) => void;
}

/** One opening run's own state, which its teardown undoes. */
interface OpeningRun {
  readonly signal: AbortSignal;
  cancelled: boolean;
  parsed: Book | null;
  view: ReaderView | null;
  cancelCacheWrite: () => void;
}

/** How far past the screen the opening's first band reaches, in viewports. */
const FIRST_BAND_MARGIN_VIEWPORTS = 0.5;

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

/** Starts opening the page's content; the returned function cancels the run and tears down what it made. */
export function openNarvokContent(page: OpeningPage): (() => void) | undefined {
  const host = page.refs.host.current;
  if (!host) return undefined;
  const controller = new AbortController();
  const run: OpeningRun = {
    signal: controller.signal,
    cancelled: false,
    parsed: null,
    view: null,
    cancelCacheWrite: () => {},
  };
  page.setBusy(true);
  page.setError(null);
  page.setOpenFailed(false);
  // Another book on the same page: its screen is measured on its own text.
  page.forgetEstimate();

  openBook(page, host, run).catch((failure: unknown) => {
    if (run.cancelled || isAbortError(failure)) return;
    page.setBusy(false);
    page.setOpenFailed(true);
    page.setError(`${page.t("app.couldNotOpen")}：${messageOf(failure)}`);
  });

  return () => {
    run.cancelled = true;
    controller.abort();
    teardown(page, host, run);
  };
}

function teardown(page: OpeningPage, host: HTMLDivElement, run: OpeningRun): void {
  const { refs } = page;
  // A new content in this page starts new navigation revisions: late completions of this one are ignored.
  page.nav.dispose();
  page.targeting.clear();
  refs.book.current = null;
  refs.banded.current = null;
  page.configuration.dispose();
  clearHighlights();
  run.cancelCacheWrite();
  run.view?.destroy();
  refs.view.current = null;
  refs.renderer.current = null;
  refs.narvok.current = null;
  refs.lastAnchor.current = undefined;
  run.parsed?.destroy?.();
  host.replaceChildren();
}

/** The book of the content, with the page's texts for every bound a book can meet. */
function loadBook(page: OpeningPage, signal: AbortSignal) {
  const { t, content } = page;
  const title = content.publication.title;
  const limitMessage = t("upgrade.reader.sectionTooLarge", { title });
  setRefusedPictureText(t("upgrade.reader.pictureTooLarge"));
  return loadNarvokBook(
    content,
    page.performanceTraceId,
    signal,
    limitMessage,
    {
      "fb2-text": t("page.narvokReaderPage.bookTextTooLarge", { title }),
      "fb2-images": t("page.narvokReaderPage.bookImagesTooLarge", { title }),
      "fb2-document": t("page.narvokReaderPage.bookTooLarge", { title }),
      "fb2-nesting": t("page.narvokReaderPage.bookNestedTooDeep", { title }),
      "section-nesting": t("page.narvokReaderPage.bookNestedTooDeep", { title }),
    },
    (n) => `${t("page.ebookReaderPage.section")}${n}${t("page.narvokReaderPage.message2")}`,
  );
}

async function openBook(page: OpeningPage, host: HTMLDivElement, run: OpeningRun): Promise<void> {
  const { refs, content } = page;
  const format = content.publication.format.toUpperCase();
  const fontWait = waitForSerif(refs.prefs.current.fontFamily);
  const rendererModule = loadRendererModule();
  // The layout's first run is slow; it is made while the book's bytes come, in the face the book is shown in.
  // A warm-up that fails (no canvas to measure with) only leaves the first screen to pay as before.
  void Promise.all([rendererModule, fontWait])
    .then(([engine, fontLoaded]) =>
      run.cancelled
        ? undefined
        : timeTraceStage(page.performanceTraceId, "layout-warm-up", () =>
            warmTextLayout(engine, engineStyles(refs.prefs.current, fontLoaded)),
          ),
    )
    .catch(() => undefined);
  const loaded = await loadBook(page, run.signal);
  if (!loaded) return;
  const { book, fingerprint } = loaded;
  // Milestones of the open past the book's load, to set beside the first-content mark: the renderer and the serif
  // face waited for, the view made, the first screen placed (the rest is one render and the two frames).
  noteTraceMilestone(page.performanceTraceId, "book-ready");
  // Held at once, so that a teardown from now on destroys it; a book whose opening was cancelled while it was
  // parsed is destroyed here.
  run.parsed = book;
  if (run.cancelled) {
    book.destroy?.();
    return;
  }
  const [engine, fontLoaded] = await Promise.all([rendererModule, fontWait]);
  if (run.cancelled) return;
  noteTraceMilestone(page.performanceTraceId, "engine-ready");
  refs.book.current = book;
  page.styles.setSerifLoaded(fontLoaded);
  const currentPrefs = refs.prefs.current;
  const view = createView(page, host, engine, fontLoaded);
  run.view = view;
  refs.view.current = view;
  const banded = refs.banded.current!;
  const narvok = new NarvokView(
    undestroyable(book),
    view,
    () => refs.renderer.current,
    (commit) => banded.setWindowEpoch(commit.epoch),
  );
  refs.narvok.current = narvok;
  // A TXT book's sections are measured in text characters already; other formats count their text.
  page.bookSize.current = format === "TXT" ? bookTextSize(book.sections) : undefined;
  view.on("relocate", relocateListener(page, narvok, book));
  const placed = await placeFirstScreen(page, run, narvok, book, viewModeOf(currentPrefs));
  if (!placed) return;
  noteTraceMilestone(page.performanceTraceId, "first-screen-placed");
  page.configuration.applied = {
    styles: JSON.stringify(page.styles.currentStyles()),
    flow: currentPrefs.flow,
    strip: !!currentPrefs.textStrip,
    layout: currentPrefs.pageLayout,
  };
  page.setBusy(false);
  if (page.bookSize.current === undefined) deferTextCount(page, run, book);
  if (fingerprint) {
    run.cancelCacheWrite = scheduleParseCacheWrite({
      book,
      publication: { id: content.publication.id, format },
      fingerprint,
      traceId: page.performanceTraceId,
      signal: run.signal,
      isCancelled: () => run.cancelled,
      isBusy: () => page.nav.busy,
      lastUserScroll: refs.lastUserScroll,
      setCancel: (cancel) => (run.cancelCacheWrite = cancel),
    });
  }
  if (!fontLoaded && needsSerifFont(currentPrefs.fontFamily) && document.fonts) {
    registerReadingSerif();
    document.fonts
      .load(`400 16px "${SERIF_FAMILY}"`, "阅读")
      .then((faces) => !run.cancelled && faces.length > 0 && page.styles.setSerifLoaded(true))
      .catch(() => undefined);
  }
}

/** The engine's reader view over the render host, with one content renderer for every engine renderer of it. */
function createView(
  page: OpeningPage,
  host: HTMLDivElement,
  engine: Awaited<ReturnType<typeof loadRendererModule>>,
  fontLoaded: boolean,
): ReaderView {
  const { refs, nav } = page;
  const currentPrefs = refs.prefs.current;
  // Its band follows the continuous window. The first reaches half a viewport past the screen (the rest of a band
  // would be drawn and laid out before the first content), and the bands after the first content the whole way.
  const banded = new BandedContentRenderer({ firstBandMargin: FIRST_BAND_MARGIN_VIEWPORTS });
  refs.banded.current = banded;
  page.afterFirstContent.defer(() => banded.widen());
  // Scrolled continuous reading moves the window before a page turn that would leave it.
  const beforeNavigate = async (direction: "next" | "prev") => {
    const narvok = refs.narvok.current;
    if (!narvok || narvok.mode !== "continuous") return true;
    const step = direction === "next" ? 1 : -1;
    if (!(await narvok.needsShift(step))) return true;
    await nav.mutateOrJoin(
      () => nav.navigate(() => narvok.shiftForScroll(step, () => false), "before-navigate"),
      "before-navigate",
    );
    return true;
  };
  return engine.createReader({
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
      const latest = refs.prefs.current;
      const renderer = new TextAnchorRenderer({
        container: host,
        layout: latest.flow,
        maxColumnCount: latest.pageLayout === "single" ? 1 : 2,
        styles: page.styles.currentStyles(),
        beforeNavigate: hooks.beforeNavigate,
        reflowableContentRenderer: banded,
      });
      refs.renderer.current = renderer;
      return renderer;
    },
  });
}

/**
 * Opens the mode's book and moves it to the stored position (the record's progression where no locator is
 * stored); false when the run was cancelled meanwhile. The contents wait for the first content.
 */
async function placeFirstScreen(
  page: OpeningPage,
  run: OpeningRun,
  narvok: NarvokView,
  book: Book,
  mode: ViewMode,
): Promise<boolean> {
  const { refs, content, performanceTraceId } = page;
  const sectionCount = book.sections.length;
  const stored = parseStoredLocator(content.progress?.locatorJson ?? null);
  const recordProgression =
    typeof content.progress?.["progression"] === "number" ? (content.progress["progression"] as number) : undefined;
  const sectionFractions = fractionsOf(book.sections.map((section) => Math.max(1, Number(section.size) || 1)));
  const first = firstNavigation(stored, recordProgression, sectionCount, { getFractions: () => sectionFractions });
  // Looked for beside the first window's load, and known before the first place is named. A section that cannot
  // be read is no cover; its own error shows where the reader meets it.
  const cover = narvok.findCover().catch(() => undefined);
  if (mode === "continuous") {
    await timeTraceStage(performanceTraceId, "initial-window-load", () =>
      first.chapterStart
        ? narvok.continuous.setWindowAround(first.sectionIndex, "navigation")
        : narvok.continuous.setWindowAtProgression(first.progression, "navigation"),
    );
    if (run.cancelled) return false;
  }
  await cover;
  if (run.cancelled) return false;
  await timeTraceStage(performanceTraceId, "reader-open-book", () => narvok.open(mode));
  if (run.cancelled) return false;
  // The contents are not on the first screen: a long book's list renders after the mark.
  const dropContents = page.afterFirstContent.defer(() => {
    if (!run.cancelled) page.showContents(book);
  });
  run.signal.addEventListener("abort", dropContents);
  refs.placing.current = true;
  await timeTraceStage(performanceTraceId, "initial-navigation", async () => {
    try {
      if (first.anchor) {
        const anchor = { ...first.anchor, sectionIndex: first.sectionIndex, progression: first.progression };
        refs.lastAnchor.current = anchor;
        await narvok.restore(anchor);
      } else if (!first.chapterStart) await narvok.goToProgression(first.progression);
      else await narvok.goToSection(first.sectionIndex);
    } finally {
      refs.placing.current = false;
    }
  });
  return !run.cancelled;
}

/** The book's text count for the page estimate, after the first content: each section would still stand before
 * the two frames the first content waits for. */
function deferTextCount(page: OpeningPage, run: OpeningRun, book: Book): void {
  const dropCount = page.afterFirstContent.defer(() => {
    if (run.cancelled) return;
    bookTextCharacters(book.sections, run.signal).then(
      (size) => {
        if (run.cancelled) return;
        page.bookSize.current = size;
        page.updateEstimate(page.refs.progress.current);
      },
      () => undefined,
    );
  });
  run.signal.addEventListener("abort", dropCount);
}
