// The EPUB reader page: an EPUB shown with epub.js from the managed file, styled by the reading preferences, its
// position written after every move and read back on opening, its notes drawn as highlights, and the first visible
// character kept on screen when the layout changes. The book's documents live in sandboxed frames without scripts.
import { RefusedSectionPage } from "../../shared/RefusedSectionPage";
import { shownRefusal } from "../package/archive";
import { setRefusedPictureText } from "narvok/pictures";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { markLocationJump } from "../../../bridge/locationHistory";
import { useI18n } from "../../../i18n/useI18n";
import { annotationColorHex, normalizeQuoteText } from "../../../notes/annotations";
import { queueReadingProgress, type RelocationCause } from "../../../services/readerApi/saveQueues";
import type { ReaderPageProps } from "../../readerPages";
import { animateElement } from "../../shared/pageTurnMotion";
import {
  BookLocationBar,
  BookPageEdges,
  BookStatus,
  BookToolbar,
  TocDrawer,
  type TocEntry as ChromeTocEntry,
  useBookAnnotations,
  useBookChrome,
} from "../../bookChrome/index";
import { EpubController, type ErrorStage, type ShownPlace } from "./controller";
import { DisplayTimeout } from "./display";
import { SectionFailureBanner } from "./sectionFailureBanner";
import { ENGINE_FAILURE_KEYS, EpubEngineFailure, engineFailure } from "../failures";
import { compareCfi, isPrePaginated, openEpub, readsRightToLeft } from "../layout/book";
import { heldLocation } from "../locations/locationHeld";
import type { ChapterPages } from "../locations/chapters";
import {
  epubProgression,
  highlightSignature,
  internalLinkTarget,
  noteCfi,
  noteLocator,
  progressLocator,
  spineIndexAt,
  storedDisplayTarget,
  type TocEntry,
} from "../locations/locators";
import { loadContents, spineCopies, spineHrefsOf } from "../locations/navigation";
import { anchorPrecedes, noteChapterTitle } from "../locations/noteChapter";
import { preferencesStylesheet, usesReadingSerif } from "../frame/styles";
import { bookLocations, readStoredLocations } from "../locations/store";
import { readerTheme } from "../../../styles/readerThemes";
import type { EpubBook, EpubRelocation } from "../types";
import { clearFrameSelections, installPointerInput } from "./pointer";
import { SearchDrawer } from "../../search/SearchDrawer";
import { useBookSearch } from "../../search/useBookSearch";
import { EpubSearchTargeting, epubPageKey, searchEpubBook, type EpubSearchResult } from "../../search/epubSearch";
import { noteTraceFormat, timeTraceStage } from "../../openingTrace";
import { NO_SESSION_TIME } from "../../sessionTime";
import { scrollKeyOf } from "../../shared/scrollKeys";
import { afterFrames } from "../../shared/animationFrames";
import "./epub.css";

const PREFERENCE_DELAY_MS = 90;
const LOCATION_CHARS = 1024;

interface Place {
  progression: number;
  /** Index of the active contents entry, -1 for none. */
  tocIndex: number;
  locationIndex?: number;
  chapterPages?: ChapterPages;
}

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const STAGE_KEYS: Readonly<Record<ErrorStage, string>> = {
  open: "page.ebookReaderPage.couldNotOpenEpub",
  page: "page.ebookReaderPage.couldNotChangeEpubPage",
  layout: "page.ebookReaderPage.couldNotLayOutEpub",
};
const isAbort = (error: unknown) => error instanceof DOMException && error.name === "AbortError";

export function EbookReaderPage({ content, onBack, onReady, performanceTraceId }: ReaderPageProps) {
  const { t } = useI18n();
  const publication = content.publication;
  const hostRef = useRef<HTMLDivElement>(null);
  const controllerRef = useRef<EpubController | null>(null);
  const bookRef = useRef<EpubBook | null>(null);
  const tocRef = useRef<TocEntry[]>([]);
  const locationsRef = useRef<string[] | null>(null);
  const [busy, setBusy] = useState(true);
  const [navigating, setNavigating] = useState(false);
  const [moving, setMoving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fixedLayout, setFixedLayout] = useState(false);
  const [rightToLeft, setRightToLeft] = useState(false);
  const rightToLeftRef = useRef(false);
  rightToLeftRef.current = rightToLeft;
  const [toc, setToc] = useState<TocEntry[]>([]);
  // Until the navigation is read the drawer says the contents are loading; a list known to be empty says so.
  const [tocLoaded, setTocLoaded] = useState(false);
  const [locationCount, setLocationCount] = useState(0);
  const [place, setPlace] = useState<Place>({ progression: 0, tocIndex: -1 });
  const searchBackend = useCallback(
    async (query: string, collectLimit: number, signal: AbortSignal) => {
      const book = bookRef.current;
      if (!book) return [];
      return searchEpubBook(book, query, collectLimit, signal, {
        toc: tocRef.current,
        untitled: (n) => `${t("page.ebookReaderPage.section")}${n}${t("page.ebookReaderPage.message")}`,
      }).catch((failure: unknown) => {
        // The search loads sections through epub.js, whose own texts are re-worded here too.
        const reworded = engineFailure(failure);
        throw reworded instanceof EpubEngineFailure ? new Error(t(ENGINE_FAILURE_KEYS[reworded.kind])) : reworded;
      });
    },
    [t],
  );
  const search = useBookSearch<EpubSearchResult>(searchBackend);
  const [shownResult, setShownResult] = useState<string | undefined>(undefined);
  const targetingRef = useRef<EpubSearchTargeting | null>(null);
  if (!targetingRef.current) targetingRef.current = new EpubSearchTargeting(() => controllerRef.current);
  const showGeneration = useRef(0);
  const annotations = useBookAnnotations(publication, {
    onError: (message) => setError(message),
    onSearch: (quote) => search.searchFor(quote),
    onSaved: () => clearFrameSelections(controllerRef.current?.views() ?? []),
  });
  const notes = annotations.notes;
  const readySent = useRef(false);
  const opened = useRef(false);
  // Keys: page turns, and in scrolled flow the arrows, Home and End scroll; Escape closes the settings, then the
  // search, then leaves; Ctrl+F never opens the web view's own search.
  const onPageKey = (event: KeyboardEvent) => {
    const scrolled = prefsRef.current.flow === "scrolled";
    // A book read right to left turns forward to the left.
    const [ahead, behind] = rightToLeft ? ["ArrowLeft", "ArrowRight"] : ["ArrowRight", "ArrowLeft"];
    const forward = [ahead, "PageDown", ...(scrolled ? [] : ["ArrowDown"])];
    const backward = [behind, "PageUp", ...(scrolled ? [] : ["ArrowUp"])];
    const scrollKey = scrolled ? scrollKeyOf(event) : undefined;
    if (scrollKey) {
      if (controllerRef.current?.scrollWithKey(scrollKey)) event.preventDefault();
    } else if (event.key === " ") {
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
  const chrome = useBookChrome({
    publication,
    onBack,
    search,
    // Reading time counts only while the book is on screen: not while it opens or shows its error.
    reading: !busy && !error,
    holdControls: annotations.overlayOpen,
    onPageKey,
    suppressFindBarAlways: true,
  });
  const { prefs, tocOpen, controlsHidden, clickToggle } = chrome;
  const clickToggleRef = useRef(clickToggle);
  clickToggleRef.current = clickToggle;
  const notesRef = useRef(notes);
  notesRef.current = notes;
  const annotationsRef = useRef(annotations);
  annotationsRef.current = annotations;

  const stylesheet = useMemo(() => preferencesStylesheet({ prefs, fixedLayout }), [prefs, fixedLayout]);
  const prefsRef = useRef(prefs);
  prefsRef.current = prefs;

  const banner = useMemo(() => new SectionFailureBanner(setError), []);
  const [refusal, setRefusal] = useState<string | null>(null);
  const showFailure = useCallback(
    (key: string, failure: unknown, section?: number) => {
      if (isAbort(failure)) return;
      const why =
        failure instanceof DisplayTimeout
          ? t("page.ebookReaderPage.sectionDidNotShow")
          : failure instanceof EpubEngineFailure
            ? t(ENGINE_FAILURE_KEYS[failure.kind])
            : failureText(failure);
      const text = `${t(key)}：${why}`;
      banner.show(text, section);
      // A section that shows after the bound after all takes its message back: the page never says it failed
      // while it shows it.
      if (failure instanceof DisplayTimeout)
        void failure.shown.then(() => setError((current) => (current === text ? null : current)));
    },
    [t, banner],
  );

  const onRelocated = useCallback(
    (location: EpubRelocation, anchor: { cfi: string } | undefined, shown: ShownPlace, cause: RelocationCause) => {
      const book = bookRef.current;
      if (!book || !location?.start) return;
      targetingRef.current?.relocated(epubPageKey(location), cause === "layout");
      const start = location.start;
      banner.shown(start.index, location.end?.index ?? start.index);
      setRefusal(shownRefusal(controllerRef.current?.views() ?? [], start.index, location.end?.index ?? start.index));
      const locations = locationsRef.current;
      // The locations are counted in the book's own nesting, which a frame may hold less deep.
      const counting = !!locations && locations.length > 0;
      const counted = (counting && controllerRef.current?.bookCfi(start.index, start.cfi)) || start.cfi;
      const percentage = counting ? book.locations.percentageFromCfi(counted) : undefined;
      const spineLength = book.spine.spineItems?.length ?? book.spine.length ?? 0;
      const progression = epubProgression({
        atEnd: location.atEnd === true,
        percentage: percentage ?? undefined,
        spineIndex: start.index,
        spineLength,
        page: start.displayed?.page ?? 1,
        total: start.displayed?.total ?? 1,
      });
      setPlace({
        progression,
        tocIndex: shown.tocIndex,
        // Once the locations are made, a book that yields none counts by its spine items.
        locationIndex: locations
          ? locations.length > 0
            ? heldLocation(locations, counted, compareCfi)
            : start.index
          : undefined,
        chapterPages: shown.chapter,
      });
      queueReadingProgress(
        publication.id,
        progressLocator(anchor?.cfi ?? start.cfi, start.href, progression),
        progression,
        { cause },
      );
      // The publication id does not change for the life of the page.
      // eslint-disable-next-line react-hooks/exhaustive-deps
    },
    [],
  );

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
    setTocLoaded(false);
    setPlace({ progression: 0, tocIndex: -1 });
    (async () => {
      noteTraceFormat(performanceTraceId, "EPUB");
      // The stored locations are asked for while the book opens: a reopened book has its page count at once.
      const stored = readStoredLocations(publication.id, LOCATION_CHARS);
      const texts = {
        sectionTooLarge: t("upgrade.reader.sectionTooLarge", { title: publication.title }),
        sectionUnreadable: t("page.narvokReaderPage.couldNotOpenSection"),
        sectionUnsupported: (mediaType: string) => t("page.ebookReaderPage.sectionCannotBeShown", { mediaType }),
        bookProtected: t("page.ebookReaderPage.bookIsProtected"),
      };
      setRefusedPictureText(t("upgrade.reader.pictureTooLarge"));
      const book = await timeTraceStage(performanceTraceId, "epub-open", () =>
        openEpub(publication.sourcePath ?? "", controller.signal, texts, publication.id, {
          time: (stage, step) => timeTraceStage(performanceTraceId, stage, step),
          firstTarget: storedDisplayTarget(content.progress?.locatorJson ?? null),
        }),
      );
      if (!live) {
        book.destroy();
        return;
      }
      bookRef.current = book;
      const fixed = isPrePaginated(book);
      setFixedLayout(fixed);
      setRightToLeft(readsRightToLeft(book));
      const entries = await timeTraceStage(performanceTraceId, "epub-contents", () => loadContents(book));
      if (!live) return;
      tocRef.current = entries;
      setToc(entries);
      setTocLoaded(true);
      const current = prefsRef.current;
      epub = new EpubController(
        book,
        host,
        { flow: current.flow, pageLayout: current.pageLayout },
        {
          onRelocated,
          onError: (stage, failure, section) => live && showFailure(STAGE_KEYS[stage], failure, section),
          onNavigating: (value) => live && setNavigating(value),
          onBusy: (value) => live && setMoving(value),
        },
        compareCfi,
      );
      epub.setToc(entries);
      const styles = { prefs: current, fixedLayout: fixed };
      epub.initialStyles(preferencesStylesheet(styles), current.theme, usesReadingSerif(styles));
      controllerRef.current = epub;
      shownLayout.current = { flow: current.flow, pageLayout: current.pageLayout };
      await timeTraceStage(performanceTraceId, "epub-first-display", () =>
        epub!.render(
          { flow: current.flow, pageLayout: current.pageLayout },
          storedDisplayTarget(content.progress?.locatorJson ?? null),
        ),
      );
      if (!live) return;
      setBusy(false);
      // Locations come from the book's cache file, or are made in slices that leave the page free; they sharpen
      // the progress and enable the slider. A book for which none are made counts by its spine.
      const useLocations = (generated: string[]) => {
        if (!live) return;
        locationsRef.current = generated;
        setLocationCount(generated.length > 0 ? generated.length : (book.spine.spineItems?.length ?? 0));
        performance.mark("brelm-reader-page-count");
        void epub?.reportLayoutLocation();
      };
      // A fixed-layout book counts its pages, which are its spine items: its text, often a few words a page or
      // none, would give one location for many pages.
      if (fixed) useLocations([]);
      else
        bookLocations(book, publication.id, LOCATION_CHARS, stored, controller.signal).then(useLocations, (failure) => {
          if (!isAbort(failure)) useLocations([]);
        });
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
  const shownStylesheet = useRef<string | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => {
      const epub = controllerRef.current;
      if (!epub || busy) return;
      const layout = { flow: prefs.flow, pageLayout: prefs.pageLayout };
      if (layout.flow !== shownLayout.current.flow || layout.pageLayout !== shownLayout.current.pageLayout) {
        shownLayout.current = layout;
        shownStylesheet.current = stylesheet;
        const anchor = epub.anchor ?? epub.captureAnchor();
        epub.initialStyles(stylesheet, prefs.theme, usesReadingSerif({ prefs, fixedLayout }));
        epub.forgetHighlights();
        void epub.render(layout, anchor?.cfi).then(() => setHighlightsVersion((v) => v + 1));
      } else if (shownStylesheet.current !== null && shownStylesheet.current !== stylesheet) {
        shownStylesheet.current = stylesheet;
        void epub
          .restyle(stylesheet, prefs.theme, usesReadingSerif({ prefs, fixedLayout }))
          .then(() => setHighlightsVersion((v) => v + 1));
      } else {
        shownStylesheet.current = stylesheet;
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
    // A right-to-left book's next page comes in from the left.
    const motion = direction > 0 !== rightToLeftRef.current ? "next" : "previous";
    void step.then(() => animateElement(hostRef.current, motion, () => undefined));
  }, []);

  const openTarget = useCallback((target: string, busy = false) => {
    const epub = controllerRef.current;
    if (!epub) return;
    markLocationJump(publication.id);
    showGeneration.current += 1;
    targetingRef.current?.clear();
    void epub.display(target, busy);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const openTocEntry = useCallback(
    (entry: ChromeTocEntry) => {
      const epub = controllerRef.current;
      const index = Number(entry.target.split(":")[0]);
      const tocEntry = tocRef.current[index];
      if (!epub || !tocEntry) return;
      markLocationJump(publication.id);
      showGeneration.current += 1;
      targetingRef.current?.clear();
      epub.noteTocOpened(index);
      setPlace((current) => ({ ...current, tocIndex: index }));
      // The remembered CFI is of one copy of a document the spine lists more than once: such an entry goes by its
      // href, which lands on the copy after the reader's position.
      const copies = spineCopies(spineHrefsOf(epub.book), tocEntry.href).length;
      void epub.display((copies > 1 ? undefined : epub.tocCfi(index)) ?? tocEntry.href, true);
    },
    [publication.id],
  );

  const seek = useCallback(
    (percent: number) => {
      const book = bookRef.current;
      if (!book) return;
      const p = percent / 100;
      const locations = locationsRef.current;
      if (locations && locations.length > 0) openTarget(book.locations.cfiFromPercentage(p), true);
      else {
        const items = book.spine.spineItems ?? [];
        const section = items[spineIndexAt(p, items.length)];
        if (section) openTarget(section.href, true);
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
        const rects = epub.clientRectsOf(cfi);
        if (rects.some((rect) => x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom))
          return note.id;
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
        if (note) annotationsRef.current.openPopover(note, x, y);
      },
      onToggle: () => clickToggleRef.current.request({ target: null }),
      onCancelToggle: () => clickToggleRef.current.cancel(),
      onContextMenu: (x, y, noteId, selection) => {
        const note = noteId ? notesRef.current.find((entry) => entry.id === noteId) : undefined;
        if (note) {
          annotationsRef.current.openMenu({
            x,
            y,
            quoteText: note.quoteText,
            locatorJson: note.locatorJson,
            existingNote: note,
          });
          return;
        }
        if (!selection || !selection.view.contents) return;
        let cfi: string;
        try {
          cfi = selection.view.contents.cfiFromRange(selection.range);
        } catch {
          return;
        }
        const book = bookRef.current;
        const chapterTitle = noteChapterTitle(
          tocRef.current,
          book ? spineHrefsOf(book) : [],
          selection.view.section.index,
          anchorPrecedes(selection.range),
        );
        const locator = noteLocator(cfi, selection.view.section.href, chapterTitle, selection.text);
        annotationsRef.current.openMenu({
          x,
          y,
          quoteText: normalizeQuoteText(selection.text),
          locatorJson: JSON.stringify(locator),
        });
      },
      onWheelTurn: turn,
      onWheel: () => controllerRef.current?.invalidateRestores(),
    });
  }, [openTarget, turn]);

  // Ready once the opening has started and either an error shows or the book is open and not busy.
  useEffect(() => {
    if (readySent.current || !opened.current || (busy && !error)) return;
    readySent.current = true;
    afterFrames(2, () => onReady());
  }, [busy, error, onReady]);

  const chromeToc = useMemo<ChromeTocEntry[]>(
    () => toc.map((entry, index) => ({ label: entry.label, depth: entry.depth, target: `${index}:${entry.href}` })),
    [toc],
  );
  const activeEntry = place.tocIndex >= 0 ? chromeToc[place.tocIndex] : undefined;
  const colours = readerTheme(prefs.theme);
  const percent = Math.round(place.progression * 1000) / 10;
  const chapter = place.chapterPages;
  // A refused section has no text and so no place among the counted pages: the last counted place before it is
  // the previous chapter's last page, which the bar must not show as this one's.
  const leading =
    refusal !== null
      ? undefined
      : publication.type === "comic" && chapter
        ? `${chapter.page}${chapter.endPage ? `–${chapter.endPage}` : ""} / ${chapter.count}`
        : place.locationIndex !== undefined && locationCount > 0
          ? // The same wording as every other book page's location.
            t("page.narvokReaderPage.pageOf", {
              page: Math.min(locationCount, place.locationIndex + 1),
              total: locationCount,
            })
          : t("page.narvokReaderPage.countingPages");
  const fixedReason = fixedLayout ? t("page.ebookReaderPage.fixedLayoutEpubDoesNotSupportFontReplacement") : undefined;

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
      <BookToolbar
        {...chrome.toolbar}
        fontFamiliesDisabledReason={fixedReason}
        fontSizeDisabled={fixedLayout}
        sessionTime={!busy && !error ? chrome.sessionTime : NO_SESSION_TIME}
      />
      <div className="reader-page-body">
        {search.open ? <SearchDrawer search={search} onShow={showResult} shownId={shownResult} markAll /> : null}
        {tocOpen ? (
          <TocDrawer
            entries={chromeToc}
            activeTarget={activeEntry?.target ?? ""}
            onSelect={openTocEntry}
            countText={`${chromeToc.length} ${t("page.narvokReaderPage.sections")}`}
            emptyText={tocLoaded ? undefined : t("page.ebookReaderPage.loadingContents")}
          />
        ) : null}
        {chrome.settingsPanel("book", "epub")}
        <section className="reading-workspace" data-toc-open={tocOpen ? "true" : "false"}>
          <BookStatus error={error} busy={busy || moving} variant="epub" />
          {refusal !== null ? (
            <RefusedSectionPage
              title={publication.title}
              reason={refusal}
              coverPath={publication.coverPath ?? undefined}
              onBack={onBack}
              onContents={() => {
                if (!tocOpen) chrome.toolbar.onToggleToc();
              }}
            />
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
          {prefs.flow === "paginated" ? <BookPageEdges onTurn={turn} rightToLeft={rightToLeft} /> : null}
        </section>
      </div>
      <BookLocationBar
        progress={percent}
        chapterLabel={activeEntry?.label.trim() || t("component.readerNotesShareDialog.text")}
        pageText={leading}
        pageDescription={publication.type === "comic" ? undefined : t("upgrade.reader.bookPages")}
        previewLabel={(value) =>
          t("page.ebookReaderPage.pageOf", {
            page: Math.max(1, Math.round((value / 100) * Math.max(1, locationCount))),
            fallbackPageCount: Math.max(1, locationCount),
          })
        }
        disabled={locationCount === 0}
        onSeek={(value) => {
          markLocationJump(publication.id);
          seek(value);
        }}
      />
      {annotations.overlays}
    </main>
  );
}
