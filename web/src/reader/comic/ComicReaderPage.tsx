// The comic reader page: the host's page list shown as single pages, two-page spreads or one vertical strip, read
// left to right or right to left, with zoom, a volume list, a location bar and back/forward jumps. Every page change
// (and every strip scroll) queues the reading position; reading preferences go to the synchronised comic record.
import { Maximize, Minimize, PanelLeft } from "lucide-react";
import { type CSSProperties, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { markLocationJump } from "../../bridge/locationHistory";
import { useI18n } from "../../i18n/useI18n";
import { queueReadingProgress } from "../../services/readerApi/saveQueues";
import { ProgressSlider } from "../ProgressSlider";
import { BackToLibraryButton, IconButton, SessionDuration } from "../readerChrome";
import type { ReaderPageProps } from "../readerPages";
import { type ComicPreferences, READING_THEMES } from "../../preferences/readerPreferences";
import { useComicPreferences } from "../usePreferences";
import { useReaderChrome } from "../shared/useReaderChrome";
import { showToast } from "../../ui/feedback";
import { ReaderNotePopover, ReaderSelectionMenu } from "../../notes/AnnotationMenus";
import { annotationColorHex } from "../../notes/annotations";
import { ReaderNoteDialog } from "../../notes/ReaderNoteDialog";
import type { ReaderNote } from "../../services/readerApi/records";
import { READER_THEME_COLOURS } from "../../styles/readerThemes";
import { ComicImageViewer } from "./ComicImageViewer";
import { type PageNoteDraft, pageNoteOf, useComicNotes } from "./useComicNotes";
import { ComicPageImage, type DisplayInfo } from "./ComicPageImage";
import { createPageResolver, usePreloadedPages } from "./comicImageCache";
import { type Pan, NO_PAN, limitPan } from "./comicPan";
import {
  comicLocator,
  comicProgression,
  normalizeZoom,
  readComicPages,
  readComicVolumes,
  readStoredPosition,
  spreadPages,
  spreadStarts,
  stripFitRatio,
  turnTarget,
  volumeOfPage,
} from "./comicLayout";
import { clampIndex } from "../shared/listHelpers";
import { turnPageWithMotion } from "../shared/pageTurnMotion";
import { noteTraceMilestone } from "../openingTrace";
import "./comic.css";
import { ReaderJumpButtons } from "../shared/ReaderJumpButtons";
import { scrollKeyOf, scrollWhole } from "../shared/scrollKeys";
import { afterFrames } from "../shared/animationFrames";
import { type StripLocation, applyStripLocation, measureStripLocation } from "./stripLocation";

const ZOOM_KEY_STEP = 0.25;
const ZOOM_WHEEL_STEP = 0.15;
const WHEEL_MIN_DELTA = 18;
const WHEEL_TURN_MS = 70;
const STRIP_IMAGE_RADIUS = 3;
const LONG_PAGE_RATIO = 2.2;
// Keys typed into these belong to them; a focused button only keeps the keys that press it.
const CONTROLS = "input, textarea, select, [contenteditable='true'], [role='slider']";
const BUTTON_KEYS = new Set([" ", "Enter"]);

export function ComicReaderPage({ content, onBack, onReady, performanceTraceId }: ReaderPageProps) {
  const { t } = useI18n();
  const publicationId = content.publication.id;
  const pages = useMemo(() => readComicPages(content.comicPages), [content.comicPages]);
  const volumes = useMemo(
    () => readComicVolumes(content.comicVolumes, publicationId, pages.length, t("page.comicReaderPage.complete")),
    [content.comicVolumes, publicationId, pages.length, t],
  );
  const opening = useMemo(
    () => readStoredPosition(content.progress?.locatorJson, pages.length),
    [content.progress?.locatorJson, pages.length],
  );
  const [preferences, updatePreferences] = useComicPreferences();
  const { mode, direction, fit, stripFit, theme, cropMargins, stripGap } = preferences;
  const zoom = normalizeZoom(preferences.zoom);
  const strip = mode === "strip";
  const [current, setCurrent] = useState(opening.pageIndex);
  const currentRef = useRef(current);
  currentRef.current = current;
  const stripRef = useRef<HTMLDivElement | null>(null);
  const stripLocation = useRef<StripLocation>({ pageIndex: opening.pageIndex, offsetY: opening.offsetY });
  const selfScrolling = useRef(false);
  const displayInfo = useRef(new Map<number, DisplayInfo>());
  const [infoVersion, setInfoVersion] = useState(0);
  const [viewer, setViewer] = useState<{ src: string; pageIndex: number } | null>(null);
  const { notes, save: saveNote, remove: removeNote } = useComicNotes(content);
  const [menu, setMenu] = useState<{ x: number; y: number; pageIndex: number } | null>(null);
  const [editor, setEditor] = useState<{ pageIndex: number } | null>(null);
  const [popover, setPopover] = useState<{ note: ReaderNote; x: number; y: number } | null>(null);
  const [savingNote, setSavingNote] = useState(false);
  const overlayOpen = viewer !== null || menu !== null || editor !== null || popover !== null;
  const { tocOpen, setTocOpen, isFullscreen, toggleReaderFullscreen, sessionTime, controlsHidden, clickToggle } =
    useReaderChrome({ publicationId, autoHide: preferences.autoHideControls, holdControls: overlayOpen });
  const resolve = useMemo(() => createPageResolver(), []);
  const [pan, setPan] = useState<Pan>(NO_PAN);
  const drag = useRef<{ pointerId: number; x: number; y: number; from: Pan; moved: boolean } | undefined>(undefined);
  const dragged = useRef(false);

  const starts = useMemo(
    () => spreadStarts(pages, volumes, { coverSolo: preferences.coverSolo, widePageSolo: preferences.widePageSolo }),
    [pages, volumes, preferences.coverSolo, preferences.widePageSolo],
  );
  const shownPages =
    mode === "double" ? spreadPages(starts, current, pages.length, direction) : pages.length > 0 ? [current] : [];

  const save = useCallback((change: Partial<ComicPreferences>) => updatePreferences(change), [updatePreferences]);
  const setZoom = useCallback(
    (value: number) => {
      const next = normalizeZoom(value);
      if (next === 1) setPan(NO_PAN);
      save({ zoom: next });
    },
    [save],
  );

  const writeProgress = useCallback(
    (pageIndex: number, offsetY: number, stripMode: boolean) => {
      if (pages.length === 0) return;
      const locator = comicLocator(pageIndex, pages.length, offsetY);
      queueReadingProgress(publicationId, locator, comicProgression(locator, stripMode));
    },
    [pages.length, publicationId],
  );

  /** Scrolls the strip to the remembered location once the boxes have their new sizes. */
  const reapplyStripLocation = useCallback(() => {
    requestAnimationFrame(() => {
      const container = stripRef.current;
      if (!container) return;
      selfScrolling.current = true;
      applyStripLocation(container, stripLocation.current, displayInfo.current);
      requestAnimationFrame(() => {
        selfScrolling.current = false;
      });
    });
  }, []);

  const goToPage = useCallback(
    (target: number, recordJump = false) => {
      if (pages.length === 0) return;
      if (recordJump) markLocationJump(publicationId);
      const page = clampIndex(target, pages.length);
      currentRef.current = page;
      setCurrent(page);
      setPan(NO_PAN);
      setZoom(1);
      writeProgress(page, 0, strip);
      if (strip) {
        stripLocation.current = { pageIndex: page, offsetY: 0 };
        reapplyStripLocation();
      }
    },
    [pages.length, publicationId, reapplyStripLocation, setZoom, strip, writeProgress],
  );

  const turn = useCallback(
    (step: 1 | -1) => {
      const from = currentRef.current;
      const target = turnTarget(mode, starts, from, step, pages.length);
      if (target === from) return;
      void turnPageWithMotion(step > 0 ? "next" : "previous", () => flushSync(() => goToPage(target)));
    },
    [goToPage, mode, pages.length, starts],
  );

  // Ready once the first screen's pages show their images (or the offer to load one again) and had two frames to be
  // painted: the opening screen must not leave over loading placeholders that the images then replace.
  const readyReported = useRef(false);
  const [firstScreenReported, setFirstScreenReported] = useState(false);
  const [settledPages, setSettledPages] = useState<ReadonlySet<number>>(() => new Set());
  const onSettled = useCallback((pageIndex: number) => {
    if (readyReported.current) return;
    setSettledPages((known) => (known.has(pageIndex) ? known : new Set(known).add(pageIndex)));
  }, []);
  const firstScreen = strip ? [current] : shownPages;
  const firstScreenShown = pages.length === 0 || firstScreen.every((index) => settledPages.has(index));
  // The opening trace tells where a slow first screen spent its time: the page's mount, its images' URLs and decodes.
  const traceRef = useRef(performanceTraceId);
  useEffect(() => noteTraceMilestone(traceRef.current, "comic-page-mounted"), []);
  const onStep = useCallback((_pageIndex: number, step: "resolved" | "decoded") => {
    if (!readyReported.current) noteTraceMilestone(traceRef.current, `first-page-${step}`);
  }, []);
  useEffect(() => {
    if (readyReported.current || !firstScreenShown) return;
    noteTraceMilestone(traceRef.current, "first-screen-settled");
    return afterFrames(2, () => {
      if (readyReported.current) return;
      readyReported.current = true;
      onReady();
      setFirstScreenReported(true);
    });
  }, [firstScreenShown, onReady]);

  usePreloadedPages(pages, current, mode, cropMargins, resolve, firstScreenReported, firstScreen);

  // The strip opens at the stored location, and goes back to it when its boxes change size.
  useEffect(() => {
    if (!strip) return;
    reapplyStripLocation();
    window.addEventListener("resize", reapplyStripLocation);
    return () => window.removeEventListener("resize", reapplyStripLocation);
  }, [strip, stripGap, stripFit, cropMargins, infoVersion, reapplyStripLocation]);

  // Turning cropping off drops what the cropped images covered.
  useEffect(() => {
    if (!cropMargins) {
      displayInfo.current.clear();
      setInfoVersion((value) => value + 1);
    }
  }, [cropMargins]);

  const onStripScroll = () => {
    const container = stripRef.current;
    if (!container || selfScrolling.current) return;
    const location = measureStripLocation(container, displayInfo.current);
    if (!location) return;
    stripLocation.current = location;
    if (location.pageIndex !== currentRef.current) {
      currentRef.current = location.pageIndex;
      setCurrent(location.pageIndex);
    }
    writeProgress(location.pageIndex, location.offsetY, true);
  };

  const onInfo = useCallback((pageIndex: number, info: DisplayInfo) => {
    const known = displayInfo.current.get(pageIndex);
    if (known && known.path === info.path && known.topRatio === info.topRatio) return;
    // The remembered location follows every scroll of the reader's, so it already holds where the reader is;
    // measuring here could read a scroll position not yet restored.
    displayInfo.current.set(pageIndex, info);
    setInfoVersion((value) => value + 1);
  }, []);

  const changeMode = (next: ComicPreferences["mode"]) => {
    if (next === mode) return;
    const page = currentRef.current;
    if (next === "strip") stripLocation.current = { pageIndex: page, offsetY: 0 };
    writeProgress(page, 0, next === "strip");
    save({ mode: next, zoom: 1 });
  };
  const changeDirection = (next: ComicPreferences["direction"]) => {
    writeProgress(currentRef.current, strip ? stripLocation.current.offsetY : 0, strip);
    save({ direction: next });
  };
  const changeFit = (next: "height" | "width") => {
    if (strip) save({ stripFit: next });
    else save({ fit: next, zoom: 1 });
  };

  // Keyboard: turning, zoom and leaving, unless a control, a composition or a dialog has the key; in the strip the
  // arrows scroll by a line and Home and End go to its ends.
  const keyActions = useRef<(event: KeyboardEvent) => void>(() => undefined);
  keyActions.current = (event: KeyboardEvent) => {
    if (event.defaultPrevented || event.isComposing) return;
    if (document.querySelector("dialog[open], [aria-modal='true']")) return;
    if (event.target instanceof Element && event.target.closest(CONTROLS)) return;
    if (BUTTON_KEYS.has(event.key) && event.target instanceof Element && event.target.closest("button")) return;
    const previousArrow = direction === "rtl" ? "ArrowRight" : "ArrowLeft";
    const nextArrow = direction === "rtl" ? "ArrowLeft" : "ArrowRight";
    let handled = true;
    const scroller = strip ? stripRef.current : null;
    const scrollKey = scroller ? scrollKeyOf(event) : undefined;
    // Escape leaves full screen first; only a later one leaves the page.
    if (scroller && scrollKey) scrollWhole(scroller, scrollKey);
    else if (event.key === "Escape") {
      if (isFullscreen) void toggleReaderFullscreen();
      else onBack();
    } else if (event.key === previousArrow || event.key === "PageUp") turn(-1);
    else if (event.key === nextArrow || event.key === "PageDown" || event.key === " ") turn(1);
    else if (event.key === "+" || event.key === "=") setZoom(zoom + ZOOM_KEY_STEP);
    else if (event.key === "-") setZoom(zoom - ZOOM_KEY_STEP);
    else if (event.key === "0") setZoom(1);
    else handled = false;
    if (handled) event.preventDefault();
  };
  useEffect(() => {
    const listener = (event: KeyboardEvent) => keyActions.current(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  // Wheel: zoom with Ctrl, else one page per deliberate scroll; the strip scrolls as usual.
  const mainRef = useRef<HTMLElement | null>(null);
  const lastWheelTurn = useRef(Number.NEGATIVE_INFINITY);
  const wheelActions = useRef<(event: WheelEvent) => void>(() => undefined);
  wheelActions.current = (event: WheelEvent) => {
    if (strip) return;
    if (event.ctrlKey) {
      event.preventDefault();
      setZoom(zoom + (event.deltaY < 0 ? ZOOM_WHEEL_STEP : -ZOOM_WHEEL_STEP));
      return;
    }
    if (Math.abs(event.deltaY) < WHEEL_MIN_DELTA) return;
    event.preventDefault();
    const now = performance.now();
    if (now - lastWheelTurn.current < WHEEL_TURN_MS) return;
    lastWheelTurn.current = now;
    turn(event.deltaY > 0 ? 1 : -1);
  };
  useEffect(() => {
    const element = mainRef.current;
    if (!element) return;
    const listener = (event: WheelEvent) => wheelActions.current(event);
    element.addEventListener("wheel", listener, { passive: false });
    return () => element.removeEventListener("wheel", listener);
  }, [pages.length]);

  const colours = READER_THEME_COLOURS[theme];
  const themeStyle = {
    "--reader-background": colours.background,
    "--reader-text": colours.text,
    "--comic-surface": colours.surface,
  } as CSSProperties;

  if (pages.length === 0) {
    return (
      <main className="comic-reader page-enter" data-reader-theme={theme} style={themeStyle} ref={mainRef}>
        <BackToLibraryButton onBack={onBack} />
        <p className="comic-empty">{t("page.comicReaderPage.thisComicHasNoReadableJpegPngOrWebpImages")}</p>
      </main>
    );
  }

  const volume = volumeOfPage(volumes, current);
  const progression = comicProgression(
    comicLocator(current, pages.length, strip ? stripLocation.current.offsetY : 0),
    strip,
  );
  const percent = Math.round(progression * 100);
  const inVolume = (index: number) => index - (volume?.startPageIndex ?? 0) + 1;
  const ordered = [...shownPages].sort((a, b) => a - b);
  const leading =
    mode === "double" && ordered.length > 1
      ? `${inVolume(ordered[0])}–${inVolume(ordered[ordered.length - 1])}`
      : String(inVolume(current));
  const pageText = `${leading} / ${volume?.pageCount ?? pages.length}`;
  const pageAtPercent = (value: number) => clampIndex((value / 100) * (pages.length - 1), pages.length);

  const onAreaClick = (event: React.MouseEvent) => {
    // The click that ends a drag of the image is no request to toggle the controls.
    if (dragged.current) {
      dragged.current = false;
      return;
    }
    const annotated =
      event.target instanceof Element ? event.target.closest<HTMLElement>("[data-has-note='true']") : null;
    const note = annotated ? pageNoteOf(notes, Number(annotated.dataset.pageIndex)) : undefined;
    if (note) {
      clickToggle.cancel();
      setPopover({ note, x: event.clientX, y: event.clientY });
      return;
    }
    clickToggle.request({ target: event.target, clickCount: event.detail });
  };
  const canPan = zoom > 1 || fit === "width";
  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    if (!canPan || event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { pointerId: event.pointerId, x: event.clientX, y: event.clientY, from: pan, moved: false };
    dragged.current = false;
  };
  const onPointerMove = (event: React.PointerEvent<HTMLDivElement>) => {
    const start = drag.current;
    if (!start || start.pointerId !== event.pointerId) return;
    const wanted = { x: start.from.x + event.clientX - start.x, y: start.from.y + event.clientY - start.y };
    if (wanted.x !== start.from.x || wanted.y !== start.from.y) start.moved = true;
    setPan(limitPan(wanted, event.currentTarget, zoom));
  };
  const onPointerUp = (event: React.PointerEvent<HTMLDivElement>) => {
    const start = drag.current;
    if (!start || start.pointerId !== event.pointerId) return;
    drag.current = undefined;
    dragged.current = start.moved;
    event.currentTarget.releasePointerCapture?.(event.pointerId);
  };
  const fitShown = strip ? stripFit : fit;
  const openViewer = (pageIndex: number) => (info: DisplayInfo) => {
    clickToggle.cancel();
    setViewer({ src: info.path, pageIndex });
  };
  const pageQuote = (pageIndex: number) => t("component.readerNotesShareDialog.page", { value1: pageIndex + 1 });
  const noteLocator = (pageIndex: number) =>
    JSON.stringify({
      kind: "comic",
      pageIndex,
      pagePath: pages[pageIndex].path,
      volumeId: volumeOfPage(volumes, pageIndex)?.id ?? "",
    });
  const noteStyle = (pageIndex: number): CSSProperties | undefined => {
    const note = pageNoteOf(notes, pageIndex);
    return note ? ({ "--annotation-color": annotationColorHex(note.color) } as CSSProperties) : undefined;
  };
  const notePageProps = (pageIndex: number) => {
    const annotated = pageNoteOf(notes, pageIndex) ? "true" : "false";
    return {
      "data-annotated": annotated,
      "data-has-note": annotated,
      onContextMenu: (event: React.MouseEvent) => {
        event.preventDefault();
        clickToggle.cancel();
        setPopover(null);
        setMenu({ x: event.clientX, y: event.clientY, pageIndex });
      },
    };
  };
  const storeNote = async (draft: PageNoteDraft) => {
    setSavingNote(true);
    try {
      await saveNote(draft);
      setMenu(null);
      setEditor(null);
      setPopover(null);
    } catch (error) {
      showToast(`${t("page.comicReaderPage.couldNotSaveNote")}：${String(error)}`, "error");
    } finally {
      setSavingNote(false);
    }
  };
  const draftFor = (pageIndex: number, change: Partial<PageNoteDraft>): PageNoteDraft => {
    const existing = pageNoteOf(notes, pageIndex);
    return {
      locatorJson: noteLocator(pageIndex),
      quoteText: pageQuote(pageIndex),
      existing,
      color: existing?.color ?? "yellow",
      ...change,
    };
  };
  const editorNote = editor ? pageNoteOf(notes, editor.pageIndex) : undefined;

  return (
    <main
      ref={mainRef}
      className="comic-reader page-enter"
      data-controls-hidden={controlsHidden ? "true" : "false"}
      data-reader-theme={theme}
      data-toc-open={tocOpen ? "true" : "false"}
      style={themeStyle}
    >
      <header className="ebook-toolbar comic-toolbar">
        <ReaderJumpButtons publicationId={publicationId} />
        <BackToLibraryButton onBack={onBack} />
        <IconButton
          label={t("page.comicReaderPage.contents")}
          pressed={tocOpen}
          onClick={() => {
            setTocOpen((open) => !open);
            // The drawer changes the strip's width and so its boxes' heights: the location is restored after.
            if (strip) reapplyStripLocation();
          }}
        >
          <PanelLeft size={18} aria-hidden />
        </IconButton>
        <label className="comic-mode">
          <span>{t("page.comicReaderPage.comicMode")}</span>
          <select value={mode} onChange={(event) => changeMode(event.target.value as ComicPreferences["mode"])}>
            <option value="single">{t("page.comicReaderPage.single")}</option>
            <option value="double">{t("page.comicReaderPage.double")}</option>
            <option value="strip">{t("page.comicReaderPage.stripScroll")}</option>
          </select>
        </label>
        <div className="comic-direction" role="group" aria-label={t("page.comicReaderPage.readingDirection")}>
          {(["ltr", "rtl"] as const).map((value) => (
            <button key={value} type="button" aria-pressed={direction === value} onClick={() => changeDirection(value)}>
              {t(value === "ltr" ? "page.settingsPage.leftToRight" : "page.settingsPage.rightToLeft")}
            </button>
          ))}
        </div>
        <label className="comic-fit">
          <span>{t("page.comicReaderPage.imageFit")}</span>
          <select value={fitShown} onChange={(event) => changeFit(event.target.value as "height" | "width")}>
            <option value="height">{t("page.comicReaderPage.fitHeight")}</option>
            <option value="width">{t("page.comicReaderPage.fitWidth")}</option>
          </select>
        </label>
        <div className="comic-themes" role="group" aria-label={t("page.comicReaderPage.readingTheme")}>
          {READING_THEMES.map((value) => (
            <button
              key={value}
              type="button"
              className="theme-swatch"
              data-theme={value}
              aria-label={t(`page.comicReaderPage.${value}`)}
              aria-pressed={theme === value}
              style={{ background: READER_THEME_COLOURS[value].background, color: READER_THEME_COLOURS[value].text }}
              onClick={() => save({ theme: value })}
            />
          ))}
        </div>
        <SessionDuration time={sessionTime} />
        {zoom !== 1 ? (
          <button type="button" className="comic-reset-zoom" onClick={() => setZoom(1)}>
            {t("page.comicReaderPage.resetZoom", { round: Math.round(zoom * 100) })}
          </button>
        ) : null}
        <IconButton
          label={t("component.readerChrome.fullscreen")}
          pressed={isFullscreen}
          onClick={toggleReaderFullscreen}
        >
          {isFullscreen ? <Minimize size={18} aria-hidden /> : <Maximize size={18} aria-hidden />}
        </IconButton>
      </header>

      <div className="reader-page-body">
        {tocOpen ? (
          <nav className="comic-contents">
            <p className="comic-volume-count">
              {volumes.length} {t("page.comicReaderPage.volumes", { count: volumes.length })}
            </p>
            {volumes.map((entry) => (
              <button
                key={entry.id}
                type="button"
                className="comic-volume"
                data-active={entry.id === volume?.id ? "true" : "false"}
                ref={(element) => {
                  if (element && entry.id === volume?.id) element.scrollIntoView?.({ block: "nearest" });
                }}
                onClick={() => goToPage(entry.startPageIndex, true)}
              >
                <span className="comic-volume-title" dir="auto">
                  {entry.title}
                </span>
                <span className="comic-volume-pages">
                  {entry.pageCount} {t("page.comicReaderPage.pages", { count: entry.pageCount })}
                </span>
              </button>
            ))}
          </nav>
        ) : null}

        {strip ? (
          <div
            ref={stripRef}
            className="comic-strip"
            data-fit={stripFit}
            style={{ display: "flex", flexDirection: "column", gap: `${stripGap}px`, overflowY: "auto" }}
            onScroll={onStripScroll}
            onClick={onAreaClick}
            onDoubleClick={clickToggle.cancel}
          >
            {pages.map((page) => {
              const info = displayInfo.current.get(page.index);
              const width = info?.width ?? page.width;
              const height = info?.height ?? page.height;
              const near = Math.abs(page.index - current) <= STRIP_IMAGE_RADIUS;
              return (
                <div
                  key={page.index}
                  className="comic-strip-page"
                  data-page-index={page.index}
                  data-long={height / width > LONG_PAGE_RATIO ? "true" : "false"}
                  {...notePageProps(page.index)}
                  style={
                    {
                      ...noteStyle(page.index),
                      aspectRatio: `${width} / ${height}`,
                      "--strip-fit-ratio": stripFitRatio(pages),
                    } as CSSProperties
                  }
                >
                  {near ? (
                    <ComicPageImage
                      page={page}
                      crop={cropMargins}
                      resolve={resolve}
                      onInfo={onInfo}
                      onSettled={onSettled}
                      onStep={onStep}
                      onDoubleClick={openViewer(page.index)}
                    />
                  ) : null}
                </div>
              );
            })}
          </div>
        ) : (
          <div
            className="comic-spread real-pages"
            data-fit={fit}
            data-mode={shownPages.length === 1 ? "single" : mode}
            data-zoomed={zoom !== 1 ? "true" : "false"}
            data-reader-motion-surface="true"
            onClick={onAreaClick}
            onDoubleClick={clickToggle.cancel}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerCancel={onPointerUp}
          >
            {shownPages.map((index) => (
              <div
                key={index}
                className="comic-stage"
                data-page-index={index}
                style={noteStyle(index)}
                {...notePageProps(index)}
              >
                <ComicPageImage
                  page={pages[index]}
                  crop={cropMargins}
                  resolve={resolve}
                  onInfo={onInfo}
                  onSettled={onSettled}
                  onStep={onStep}
                  onDoubleClick={openViewer(index)}
                  style={{ transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})` }}
                />
              </div>
            ))}
          </div>
        )}
      </div>

      {opening.relocationRequired ? (
        <p className="comic-relocation" role="status">
          {t("comicImport.relocation")}
        </p>
      ) : null}

      {!strip ? (
        <>
          <button
            type="button"
            className="comic-edge comic-edge-left"
            aria-label={t(
              direction === "rtl"
                ? "component.addPublicationDialog.nextPage"
                : "component.addPublicationDialog.previousPage",
            )}
            onClick={() => turn(direction === "rtl" ? 1 : -1)}
          />
          <button
            type="button"
            className="comic-edge comic-edge-right"
            aria-label={t(
              direction === "rtl"
                ? "component.addPublicationDialog.previousPage"
                : "component.addPublicationDialog.nextPage",
            )}
            onClick={() => turn(direction === "rtl" ? -1 : 1)}
          />
        </>
      ) : null}

      <footer className="comic-location">
        <ProgressSlider
          value={percent}
          label={`${percent}%`}
          chapterLabel={volume?.title}
          pageText={pageText}
          previewLabel={(value) =>
            t("page.comicReaderPage.page2", { target: pageAtPercent(value) + 1, pageCount: pages.length })
          }
          onCommit={(value) => goToPage(pageAtPercent(value), true)}
        />
      </footer>
      {menu ? (
        <ReaderSelectionMenu
          context={{
            x: menu.x,
            y: menu.y,
            quoteText: pageQuote(menu.pageIndex),
            locatorJson: noteLocator(menu.pageIndex),
            existingNote: pageNoteOf(notes, menu.pageIndex),
          }}
          onClose={() => setMenu(null)}
          onAddNote={() => {
            setEditor({ pageIndex: menu.pageIndex });
            setMenu(null);
          }}
          onHighlight={(color) => void storeNote(draftFor(menu.pageIndex, { color }))}
          onOpenImage={() => {
            const pageIndex = menu.pageIndex;
            setMenu(null);
            resolve(pages[pageIndex], cropMargins)
              .then((info) => setViewer({ src: info.path, pageIndex }))
              .catch(() => undefined);
          }}
        />
      ) : null}
      {editor ? (
        <ReaderNoteDialog
          title={t("page.comicReaderPage.addComicNote")}
          quoteText={pageQuote(editor.pageIndex)}
          initialText={editorNote?.noteText}
          initialTags={editorNote?.tags}
          color={editorNote?.color}
          allowColorOnlySave={editorNote !== undefined}
          saving={savingNote}
          onSave={(noteText, color, tags) => void storeNote(draftFor(editor.pageIndex, { noteText, color, tags }))}
          onClose={() => setEditor(null)}
        />
      ) : null}
      {popover ? (
        <ReaderNotePopover
          note={popover.note}
          x={popover.x}
          y={popover.y}
          onClose={() => setPopover(null)}
          onEdit={() => {
            const locator = JSON.parse(popover.note.locatorJson) as { pageIndex: number };
            setEditor({ pageIndex: locator.pageIndex });
            setPopover(null);
          }}
          onDelete={() => {
            const note = popover.note;
            removeNote(note)
              .then(() => setPopover(null))
              .catch((error: unknown) =>
                showToast(`${t("page.comicReaderPage.couldNotDeleteNote")}：${String(error)}`, "error"),
              );
          }}
        />
      ) : null}
      {viewer ? (
        <ComicImageViewer src={viewer.src} pageNumber={viewer.pageIndex + 1} onClose={() => setViewer(null)} />
      ) : null}
    </main>
  );
}
