// The EPUB reader page: an EPUB shown with epub.js from the managed file, styled by the reading preferences, its
// position written after every move and read back on opening, its notes drawn as highlights, and the first visible
// character kept on screen when the layout changes. The book's documents live in sandboxed frames without scripts.
import { PanelLeft } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { markLocationJump } from "../../bridge/locationHistory";
import { useI18n } from "../../i18n/useI18n";
import { showToast } from "../../library/feedback";
import { ReaderNotePopover, ReaderSelectionMenu, type SelectionContext } from "../../notes/AnnotationMenus";
import { annotationColorHex, normalizeQuoteText } from "../../notes/annotations";
import { ReaderNoteDialog } from "../../notes/ReaderNoteDialog";
import type { ReaderNote } from "../../services/readerApi/records";
import { queueReadingProgress } from "../../services/readerApi/saveQueues";
import { ProgressSlider } from "../ProgressSlider";
import type { ReaderPageProps } from "../readerPages";
import { IconButton, SessionDuration, suppressFindBar, useAutoHideControls, useClickToggle } from "../readerChrome";
import { READING_THEMES } from "../readerPreferences";
import { usePagePreferences } from "../usePreferences";
import { useReadingTimeTracker } from "../useReadingTimeTracker";
import { animateElement } from "../shared/pageTurnMotion";
import { ReaderJumpButtons } from "../shared/ReaderJumpButtons";
import { usePublicationNotes } from "../shared/usePublicationNotes";
import { EpubController } from "./epubController";
import { isPrePaginated, openEpub } from "./epubBook";
import {
  epubProgression,
  flattenToc,
  highlightSignature,
  internalLinkTarget,
  noteCfi,
  noteHref,
  noteLocator,
  progressLocator,
  spineIndexAt,
  storedDisplayTarget,
  type TocEntry,
} from "./epubLocators";
import { FONT_STACKS, preferencesStylesheet, READER_THEMES } from "./epubStyles";
import type { EpubBook, EpubRelocation } from "./epubTypes";
import { clearFrameSelections, installPointerInput } from "./epubPointer";
import { SearchDrawer } from "../search/SearchDrawer";
import { useBookSearch } from "../search/useBookSearch";
import { EpubSearchTargeting, epubPageKey, searchEpubBook, type EpubSearchResult } from "../search/epubSearch";
import "./epub.css";

const PREFERENCE_DELAY_MS = 90;
const LOCATION_CHARS = 1024;
const CONTROLS = "input, textarea, select, [contenteditable='true'], [role='slider']";

interface Place {
  progression: number;
  chapter: string;
  locationIndex?: number;
  page: number;
  total: number;
}

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const isAbort = (error: unknown) => error instanceof DOMException && error.name === "AbortError";

export function EbookReaderPage({ content, onBack, onReady }: ReaderPageProps) {
  const { t } = useI18n();
  const publication = content.publication;
  const [prefs, updatePrefs] = usePagePreferences(publication.type);
  const hostRef = useRef<HTMLDivElement>(null);
  const controllerRef = useRef<EpubController | null>(null);
  const bookRef = useRef<EpubBook | null>(null);
  const tocRef = useRef<TocEntry[]>([]);
  const locationsRef = useRef<string[] | null>(null);
  const [busy, setBusy] = useState(true);
  const [navigating, setNavigating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fixedLayout, setFixedLayout] = useState(false);
  const [toc, setToc] = useState<TocEntry[]>([]);
  const [tocOpen, setTocOpen] = useState(false);
  const [locationCount, setLocationCount] = useState(0);
  const [place, setPlace] = useState<Place>({ progression: 0, chapter: "", page: 1, total: 1 });
  const [menu, setMenu] = useState<SelectionContext | null>(null);
  const [editor, setEditor] = useState<SelectionContext | null>(null);
  const [popover, setPopover] = useState<{ note: ReaderNote; x: number; y: number } | null>(null);
  const [savingNote, setSavingNote] = useState(false);
  const {
    notes,
    save: saveNote,
    remove: removeNote,
  } = usePublicationNotes(publication, publication.type === "comic" ? "comic" : "ebook", "text");
  const sessionSeconds = useReadingTimeTracker(publication.id);
  const readySent = useRef(false);
  const opened = useRef(false);
  const overlayOpen = menu !== null || editor !== null || popover !== null;
  const { controlsHidden, toggle } = useAutoHideControls(prefs.autoHideControls, overlayOpen);
  const clickToggle = useClickToggle(toggle);
  const clickToggleRef = useRef(clickToggle);
  clickToggleRef.current = clickToggle;
  const notesRef = useRef(notes);
  notesRef.current = notes;
  const searchBackend = useCallback(
    async (query: string, collectLimit: number, signal: AbortSignal) => {
      const book = bookRef.current;
      if (!book) return [];
      return searchEpubBook(book, query, collectLimit, signal, {
        toc: tocRef.current,
        untitled: (n) => `${t("page.ebookReaderPage.section")}${n}${t("page.ebookReaderPage.message")}`,
      });
    },
    [t],
  );
  const search = useBookSearch<EpubSearchResult>(searchBackend);
  const searchRef = useRef(search);
  searchRef.current = search;
  const [shownResult, setShownResult] = useState<string | undefined>(undefined);
  const targetingRef = useRef<EpubSearchTargeting | null>(null);
  if (!targetingRef.current) targetingRef.current = new EpubSearchTargeting(() => controllerRef.current);
  const showGeneration = useRef(0);

  const stylesheet = useMemo(() => preferencesStylesheet({ prefs, fixedLayout }), [prefs, fixedLayout]);
  const stylesheetRef = useRef(stylesheet);
  stylesheetRef.current = stylesheet;
  const prefsRef = useRef(prefs);
  prefsRef.current = prefs;

  const showFailure = useCallback(
    (key: string, failure: unknown) => {
      if (!isAbort(failure)) setError(`${t(key)}：${failureText(failure)}`);
    },
    [t],
  );

  const onRelocated = useCallback((location: EpubRelocation, anchor: { cfi: string } | undefined) => {
    const book = bookRef.current;
    if (!book || !location?.start) return;
    targetingRef.current?.relocated(epubPageKey(location));
    const start = location.start;
    const locations = locationsRef.current;
    const percentage = locations && locations.length > 0 ? book.locations.percentageFromCfi(start.cfi) : undefined;
    const spineLength = book.spine.spineItems?.length ?? book.spine.length ?? 0;
    const progression = epubProgression({
      atEnd: location.atEnd === true,
      percentage: percentage ?? undefined,
      spineIndex: start.index,
      spineLength,
      page: start.displayed?.page ?? 1,
      total: start.displayed?.total ?? 1,
    });
    const href = noteHref(start.href);
    const chapter = tocRef.current.find((entry) => entry.label !== "" && noteHref(entry.href) === href)?.label ?? "";
    setPlace({
      progression,
      chapter,
      locationIndex: locations && locations.length > 0 ? book.locations.locationFromCfi(start.cfi) : undefined,
      page: start.displayed?.page ?? 1,
      total: start.displayed?.total ?? 1,
    });
    queueReadingProgress(
      publication.id,
      progressLocator(anchor?.cfi ?? start.cfi, start.href, progression),
      progression,
    );
    // The publication id does not change for the life of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Opening.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const controller = new AbortController();
    let live = true;
    let epub: EpubController | null = null;
    opened.current = true;
    setBusy(true);
    setError(null);
    setToc([]);
    (async () => {
      const book = await openEpub(publication.sourcePath ?? "", controller.signal);
      if (!live) {
        book.destroy();
        return;
      }
      bookRef.current = book;
      const fixed = isPrePaginated(book);
      setFixedLayout(fixed);
      const navigation = await book.loaded.navigation.catch(() => ({ toc: [] }));
      const entries = flattenToc(navigation.toc);
      tocRef.current = entries;
      setToc(entries);
      const current = prefsRef.current;
      epub = new EpubController(
        book,
        host,
        { flow: current.flow, pageLayout: current.pageLayout },
        {
          onRelocated,
          onError: (stage, failure) =>
            showFailure(
              stage === "page"
                ? "page.ebookReaderPage.couldNotChangeEpubPage"
                : "page.ebookReaderPage.couldNotLayOutEpub",
              failure,
            ),
          onNavigating: (value) => live && setNavigating(value),
        },
      );
      epub.setToc(entries);
      epub.initialStyles(preferencesStylesheet({ prefs: current, fixedLayout: fixed }), current.theme);
      controllerRef.current = epub;
      await epub.render(
        { flow: current.flow, pageLayout: current.pageLayout },
        storedDisplayTarget(content.progress?.locatorJson ?? null),
      );
      if (!live) return;
      setBusy(false);
      // Locations take a while on a long book: they come in the background and sharpen the progress.
      book.locations
        .generate(LOCATION_CHARS)
        .then((generated) => {
          if (!live) return;
          const list: string[] = generated.length > 0 ? generated : [];
          locationsRef.current = list;
          setLocationCount(list.length > 0 ? list.length : (book.spine.spineItems?.length ?? 0));
          void epub?.rendition?.reportLocation();
        })
        .catch(() => undefined);
    })().catch((failure: unknown) => {
      if (!live || isAbort(failure)) return;
      setBusy(false);
      showFailure("page.ebookReaderPage.couldNotOpenEpub", failure);
    });
    return () => {
      live = false;
      controller.abort();
      targetingRef.current?.clear();
      epub?.destroy();
      controllerRef.current = null;
      bookRef.current?.destroy();
      bookRef.current = null;
      locationsRef.current = null;
      host.replaceChildren();
    };
    // The opening depends on the content alone; preferences reach the open book below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [content]);

  // Preferences, 90 ms after the last change: a new flow or page layout renders again at the anchor; anything else
  // restyles the shown documents and restores the anchor.
  const shownLayout = useRef({ flow: prefs.flow, pageLayout: prefs.pageLayout });
  useEffect(() => {
    const timer = setTimeout(() => {
      const epub = controllerRef.current;
      if (!epub || busy) return;
      const layout = { flow: prefs.flow, pageLayout: prefs.pageLayout };
      if (layout.flow !== shownLayout.current.flow || layout.pageLayout !== shownLayout.current.pageLayout) {
        shownLayout.current = layout;
        const anchor = epub.anchor ?? epub.captureAnchor();
        epub.initialStyles(stylesheet, prefs.theme);
        epub.forgetHighlights();
        void epub.render(layout, anchor?.cfi).then(() => setHighlightsVersion((v) => v + 1));
      } else {
        void epub.restyle(stylesheet, prefs.theme).then(() => setHighlightsVersion((v) => v + 1));
      }
    }, PREFERENCE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [stylesheet, prefs.flow, prefs.pageLayout, prefs.theme, busy]);

  // Host resizes keep the anchored character on screen too.
  useEffect(() => {
    const host = hostRef.current;
    if (!host || typeof ResizeObserver === "undefined") return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let first = true;
    const observer = new ResizeObserver(() => {
      if (first) {
        first = false;
        return;
      }
      clearTimeout(timer);
      timer = setTimeout(() => {
        const epub = controllerRef.current;
        if (epub) void epub.restore(epub.anchor ?? epub.captureAnchor());
      }, PREFERENCE_DELAY_MS);
    });
    observer.observe(host);
    return () => {
      clearTimeout(timer);
      observer.disconnect();
    };
  }, []);

  // Highlights of the notes with a CFI, drawn again when a note, the theme or the rendition changes.
  const [highlightsVersion, setHighlightsVersion] = useState(0);
  useEffect(() => {
    const epub = controllerRef.current;
    if (!epub || busy) return;
    const wanted = notes.flatMap((note) => {
      const cfi = noteCfi(note.locatorJson);
      return cfi
        ? [
            {
              id: note.id,
              cfi,
              color: note.color,
              hex: annotationColorHex(note.color),
              signature: highlightSignature(note, prefs.theme),
            },
          ]
        : [];
    });
    epub.setHighlights(wanted, prefs.theme === "dark");
  }, [notes, prefs.theme, busy, highlightsVersion]);

  const turn = useCallback((direction: 1 | -1) => {
    const epub = controllerRef.current;
    if (!epub) return;
    const step = direction > 0 ? epub.next() : epub.prev();
    void step.then(() => animateElement(hostRef.current, direction > 0 ? "next" : "previous", () => undefined));
  }, []);

  const openTarget = useCallback((target: string) => {
    const epub = controllerRef.current;
    if (!epub) return;
    markLocationJump(publication.id);
    showGeneration.current += 1;
    targetingRef.current?.clear();
    void epub.display(target);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const seek = useCallback(
    (percent: number) => {
      const book = bookRef.current;
      if (!book) return;
      const p = percent / 100;
      const locations = locationsRef.current;
      if (locations && locations.length > 0) openTarget(book.locations.cfiFromPercentage(p));
      else {
        const items = book.spine.spineItems ?? [];
        const section = items[spineIndexAt(p, items.length)];
        if (section) openTarget(section.href);
      }
    },
    [openTarget],
  );

  const showResult = useCallback(
    (result: EpubSearchResult) => {
      if (!controllerRef.current) return;
      markLocationJump(publication.id);
      setShownResult(result.id);
      const generation = ++showGeneration.current;
      targetingRef.current
        ?.show(result, {
          dark: prefsRef.current.theme === "dark",
          scrolled: prefsRef.current.flow === "scrolled",
          isLatest: () => generation === showGeneration.current,
        })
        .catch((failure: unknown) => showFailure("page.narvokReaderPage.couldNotLocateResult", failure));
    },
    // The publication id does not change for the life of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [showFailure],
  );

  // Pointer input on the render host (the frames themselves run no listeners).
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const noteAt = (x: number, y: number) => {
      const epub = controllerRef.current;
      if (!epub) return undefined;
      for (const note of notesRef.current) {
        const cfi = noteCfi(note.locatorJson);
        if (!cfi) continue;
        for (const view of epub.views()) {
          if (!view.contents || !view.iframe) continue;
          let range: Range | null = null;
          try {
            range = view.contents.range(cfi);
          } catch {
            range = null;
          }
          if (!range) continue;
          const frame = view.iframe.getBoundingClientRect();
          for (const rect of Array.from(range.getClientRects())) {
            const left = frame.left + rect.left;
            const top = frame.top + rect.top;
            if (x >= left && x <= left + rect.width && y >= top && y <= top + rect.height) return note.id;
          }
        }
      }
      return undefined;
    };
    return installPointerInput(host, {
      views: () => controllerRef.current?.views() ?? [],
      paginated: () => prefsRef.current.flow === "paginated",
      noteAt,
      onLink: (view, href) => {
        const target = internalLinkTarget(view.section.href, href);
        if (target) openTarget(target);
      },
      onNoteClick: (noteId, x, y) => {
        const note = notesRef.current.find((entry) => entry.id === noteId);
        if (note) setPopover({ note, x, y });
      },
      onToggle: () => clickToggleRef.current.request({ target: null }),
      onCancelToggle: () => clickToggleRef.current.cancel(),
      onContextMenu: (x, y, noteId, selection) => {
        setPopover(null);
        const note = noteId ? notesRef.current.find((entry) => entry.id === noteId) : undefined;
        if (note) {
          setMenu({ x, y, quoteText: note.quoteText, locatorJson: note.locatorJson, existingNote: note });
          return;
        }
        if (!selection || !selection.view.contents) return;
        let cfi: string;
        try {
          cfi = selection.view.contents.cfiFromRange(selection.range);
        } catch {
          return;
        }
        const locator = noteLocator(cfi, selection.view.section.href, tocRef.current, selection.text);
        setMenu({ x, y, quoteText: normalizeQuoteText(selection.text), locatorJson: JSON.stringify(locator) });
      },
      onWheelTurn: turn,
      onWheel: () => undefined,
    });
  }, [openTarget, turn]);

  // Keys: page turns; Ctrl+F never opens the web view's own search.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      suppressFindBar(event);
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "f") {
        searchRef.current.setOpen(true);
        return;
      }
      if (event.key === "Escape" && searchRef.current.open && !(event.target instanceof Element && event.target.closest(CONTROLS))) {
        searchRef.current.setOpen(false);
        return;
      }
      if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
      if (event.target instanceof Element && event.target.closest(CONTROLS)) return;
      const scrolled = prefsRef.current.flow === "scrolled";
      const forward = ["ArrowRight", "PageDown", ...(scrolled ? [] : ["ArrowDown"])];
      const backward = ["ArrowLeft", "PageUp", ...(scrolled ? [] : ["ArrowUp"])];
      if (event.key === " ") {
        event.preventDefault();
        turn(event.shiftKey ? -1 : 1);
      } else if (forward.includes(event.key)) {
        event.preventDefault();
        turn(1);
      } else if (backward.includes(event.key)) {
        event.preventDefault();
        turn(-1);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [turn]);

  // Ready once the opening has started and either an error shows or the book is open and not busy.
  useEffect(() => {
    if (readySent.current || !opened.current || (busy && !error)) return;
    readySent.current = true;
    requestAnimationFrame(() => requestAnimationFrame(() => onReady()));
  }, [busy, error, onReady]);

  const storeNote = async (
    context: SelectionContext,
    change: { color: string; noteText?: string; tags?: string[] },
  ) => {
    setSavingNote(true);
    try {
      await saveNote({
        locatorJson: context.locatorJson ?? "{}",
        quoteText: context.quoteText,
        existing: context.existingNote,
        color: change.color,
        noteText: change.noteText,
        tags: change.tags,
      });
      setMenu(null);
      setEditor(null);
      clearFrameSelections(controllerRef.current?.views() ?? []);
      window.getSelection()?.removeAllRanges();
    } catch (failure) {
      showToast(`${t("page.comicReaderPage.couldNotSaveNote")}：${failureText(failure)}`, "error");
    } finally {
      setSavingNote(false);
    }
  };

  const colours = READER_THEMES[prefs.theme];
  const mode = prefs.flow === "scrolled" ? "scrolled" : prefs.pageLayout;
  const percent = Math.round(place.progression * 100);
  const leading =
    place.locationIndex !== undefined && locationCount > 0
      ? `${Math.min(locationCount, place.locationIndex + 1)} / ${locationCount}`
      : t("page.narvokReaderPage.countingPages");

  return (
    <main
      className="ebook-reader epub-reader page-enter"
      data-controls-hidden={controlsHidden ? "true" : "false"}
      data-reader-theme={prefs.theme}
      data-toc-open={tocOpen ? "true" : "false"}
      data-busy={busy ? "true" : "false"}
      data-fixed-layout={fixedLayout ? "true" : "false"}
      style={{ ["--reader-background" as string]: colours.background, ["--reader-text" as string]: colours.text }}
    >
      <header className="ebook-toolbar epub-toolbar">
        <ReaderJumpButtons publicationId={publication.id} />
        <button type="button" className="reader-brand" title={t("app.backToLibrary")} onClick={onBack}>
          Brelm Reader
        </button>
        <IconButton
          label={t("page.comicReaderPage.contents")}
          pressed={tocOpen}
          onClick={() => setTocOpen((open) => !open)}
        >
          <PanelLeft size={18} aria-hidden />
        </IconButton>
        <div className="epub-modes" role="group">
          {(["scrolled", "single", "double"] as const).map((value) => (
            <button
              key={value}
              type="button"
              data-mode={value}
              aria-pressed={mode === value}
              onClick={() =>
                updatePrefs(value === "scrolled" ? { flow: "scrolled" } : { flow: "paginated", pageLayout: value })
              }
            >
              {t(`page.ebookReaderPage.epubFlow${value[0]!.toUpperCase()}${value.slice(1)}`)}
            </button>
          ))}
        </div>
        <div className="epub-themes" role="group" aria-label={t("page.comicReaderPage.readingTheme")}>
          {READING_THEMES.map((value) => (
            <button
              key={value}
              type="button"
              className="theme-swatch"
              data-theme={value}
              aria-label={t(`page.comicReaderPage.${value}`)}
              title={t(`page.comicReaderPage.${value}`)}
              aria-pressed={prefs.theme === value}
              style={{ background: READER_THEMES[value].background, color: READER_THEMES[value].text }}
              onClick={() => updatePrefs({ theme: value })}
            />
          ))}
        </div>
        <div
          className="epub-font-size"
          role="group"
          title={fixedLayout ? t("page.ebookReaderPage.fixedLayoutEpubDoesNotSupportFontReplacement") : undefined}
        >
          <button
            type="button"
            className="epub-font-smaller"
            aria-label={t("page.ebookReaderPage.epubSmallerText")}
            disabled={fixedLayout || prefs.fontSize <= 13}
            onClick={() => updatePrefs((current) => ({ ...current, fontSize: Math.max(13, current.fontSize - 1) }))}
          >
            A−
          </button>
          <span className="epub-font-size-value" style={{ fontFamily: FONT_STACKS[prefs.fontFamily] }}>
            {prefs.fontSize}
          </span>
          <button
            type="button"
            className="epub-font-larger"
            aria-label={t("page.ebookReaderPage.epubLargerText")}
            disabled={fixedLayout || prefs.fontSize >= 32}
            onClick={() => updatePrefs((current) => ({ ...current, fontSize: Math.min(32, current.fontSize + 1) }))}
          >
            A+
          </button>
        </div>
        <span className="epub-toolbar-spacer" />
        {!busy && !error ? <SessionDuration seconds={sessionSeconds} /> : null}
        <IconButton
          label={t("component.addPublicationDialog.search")}
          pressed={search.open}
          onClick={() => search.setOpen(!search.open)}
        >
          ⌕
        </IconButton>
      </header>
      {search.open ? <SearchDrawer search={search} onShow={showResult} shownId={shownResult} markAll /> : null}
      {tocOpen ? (
        <aside className="toc-drawer reader-toc-drawer">
          <h2>
            {t("page.comicReaderPage.contents")}{" "}
            <small>{toc.length > 0 ? `${toc.length} ${t("page.ebookReaderPage.sections")}` : ""}</small>
          </h2>
          {toc.length === 0 ? <p>{t("page.ebookReaderPage.loadingContents")}</p> : null}
          <ol className="epub-toc-list">
            {toc.map((entry, index) => (
              <li key={`${index}-${entry.href}`}>
                <button
                  type="button"
                  style={{ paddingLeft: 18 + 14 * entry.depth }}
                  aria-current={entry.label === place.chapter ? "location" : undefined}
                  onClick={() => openTarget(entry.href)}
                >
                  <strong>{entry.label}</strong>
                </button>
              </li>
            ))}
          </ol>
        </aside>
      ) : null}
      <section className="reading-workspace" data-toc-open={tocOpen ? "true" : "false"}>
        {error ? (
          <p className="reader-error" role="alert">
            {error}
          </p>
        ) : null}
        {busy ? (
          <div className="reader-busy" role="status">
            <span className="reader-spinner" aria-hidden="true" />
            {t("page.ebookReaderPage.loadingReadingPosition")}
          </div>
        ) : null}
        <div
          className="epub-page-gutter"
          data-flow={prefs.flow}
          data-navigating={navigating ? "true" : "false"}
          data-reader-motion-surface={prefs.flow === "paginated" ? "true" : undefined}
          style={prefs.flow === "paginated" ? { maxWidth: Math.min(1520, prefs.contentWidth + 88) } : undefined}
        >
          <div className="epub-render-host" ref={hostRef} />
        </div>
        {prefs.flow === "paginated" ? (
          <>
            <button
              type="button"
              className="reader-edge previous ebook-edge"
              aria-label={t("component.addPublicationDialog.previousPage")}
              onClick={() => turn(-1)}
            />
            <button
              type="button"
              className="reader-edge next ebook-edge"
              aria-label={t("component.addPublicationDialog.nextPage")}
              onClick={() => turn(1)}
            />
          </>
        ) : null}
      </section>
      <footer className="epub-location">
        <ProgressSlider
          value={percent}
          label={`${percent}%`}
          chapterLabel={place.chapter.trim() || t("component.readerNotesShareDialog.text")}
          pageText={leading}
          disabled={locationCount === 0}
          previewLabel={(value) =>
            t("page.ebookReaderPage.pageOf", {
              page: Math.max(1, Math.round((value / 100) * Math.max(1, locationCount))),
              fallbackPageCount: Math.max(1, locationCount),
            })
          }
          onCommit={seek}
        />
      </footer>
      {menu ? (
        <ReaderSelectionMenu
          context={menu}
          onClose={() => setMenu(null)}
          onAddNote={() => {
            setEditor(menu);
            setMenu(null);
          }}
          onHighlight={(color) => void storeNote(menu, { color })}
          onSearch={() => {
            const quote = menu.quoteText;
            setMenu(null);
            search.searchFor(quote);
          }}
        />
      ) : null}
      {editor ? (
        <ReaderNoteDialog
          quoteText={editor.quoteText}
          initialText={editor.existingNote?.noteText}
          initialTags={editor.existingNote?.tags}
          color={editor.existingNote?.color}
          allowColorOnlySave={editor.existingNote !== undefined}
          saving={savingNote}
          onSave={(noteText, color, tags) => void storeNote(editor, { noteText, color, tags })}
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
            setEditor({
              x: popover.x,
              y: popover.y,
              quoteText: popover.note.quoteText,
              locatorJson: popover.note.locatorJson,
              existingNote: popover.note,
            });
            setPopover(null);
          }}
          onDelete={() => {
            const note = popover.note;
            removeNote(note)
              .then(() => setPopover(null))
              .catch((failure: unknown) =>
                showToast(`${t("page.comicReaderPage.couldNotDeleteNote")}：${failureText(failure)}`, "error"),
              );
          }}
        />
      ) : null}
    </main>
  );
}
