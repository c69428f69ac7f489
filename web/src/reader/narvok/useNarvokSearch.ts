// The engine page's in-book search: the parsed book searched for the drawer, and a chosen result shown through the
// search targeting. The page's view places the match (the continuous book moves its window to it first) and the
// banded content renderer draws the engine's mark layer only while a match is shown.
import { type RefObject, useCallback, useEffect, useRef, useState } from "react";
import type { Book, BrowserRenderer, ReaderView } from "narvok/renderer";
import { useI18n } from "../../i18n/useI18n";
import { markLocationJump } from "../../bridge/locationHistory";
import { useBookSearch } from "../search/useBookSearch";
import { renderedTarget, searchEngineBook, type EngineSearchResult } from "../search/engineSearch";
import { EngineSearchTargeting } from "../search/engineTarget";
import type { BandedContentRenderer } from "./bandedContentRenderer";
import { fractionsOf } from "./continuousUnits";
import { loadRendererModule } from "./engineRuntime";
import type { NarvokView } from "./narvokView";
import type { NavigationControl } from "./navigationControl";
import { txtSectionProbe } from "./txtBook";

export interface NarvokSearchRefs {
  /** The parsed book: what is searched, whatever the view shows. */
  book: RefObject<Book | null>;
  narvok: RefObject<NarvokView | null>;
  view: RefObject<ReaderView | null>;
  renderer: RefObject<BrowserRenderer | null>;
  host: RefObject<HTMLDivElement | null>;
  banded: RefObject<BandedContentRenderer | null>;
  busy: RefObject<boolean>;
}

export function useNarvokSearch(refs: NarvokSearchRefs, nav: NavigationControl, publicationId: string) {
  const { t } = useI18n();
  const backend = useCallback(
    async (query: string, collectLimit: number, signal: AbortSignal) => {
      const book = refs.book.current;
      if (!book) return [];
      const engine = await loadRendererModule();
      // Progressions in the parsed book's terms: the continuous book's one section has fractions of its own.
      const fractions =
        refs.narvok.current?.mode === "continuous"
          ? fractionsOf(book.sections.map((section) => Math.max(1, Number(section.size) || 1)))
          : (refs.renderer.current?.progress?.getFractions() ?? []);
      return searchEngineBook(engine, book, query, collectLimit, signal, {
        fractions,
        untitled: (n) => `${t("page.ebookReaderPage.section")}${n}${t("page.narvokReaderPage.message2")}`,
        probe: txtSectionProbe(book),
      });
    },
    [refs, t],
  );
  const search = useBookSearch<EngineSearchResult>(backend);
  const searchRef = useRef(search);
  searchRef.current = search;
  const [shownResult, setShownResult] = useState<string | undefined>(undefined);

  const targetingRef = useRef<EngineSearchTargeting | null>(null);
  targetingRef.current ??= new EngineSearchTargeting({
    view: () => refs.view.current,
    renderer: () => refs.renderer.current,
    host: () => refs.host.current,
    busy: () => refs.busy.current,
    place: async (target, progression, isLatest) => {
      const narvok = refs.narvok.current;
      return narvok ? narvok.placeSearchTarget(target, progression, isLatest) : undefined;
    },
    setMarkLayer: (enabled) => refs.banded.current?.setMarkLayerEnabled(enabled),
    invalidate: () => refs.banded.current?.invalidate(),
  });
  const targeting = targetingRef.current;
  useEffect(() => () => targeting.dispose(), [targeting]);

  // A search result: the jump is recorded, then the view goes to the match and marks it.
  const showResult = useCallback(
    (result: EngineSearchResult) => {
      markLocationJump(publicationId);
      targeting.clear();
      setShownResult(result.id);
      void nav.locationAction(t("page.narvokReaderPage.couldNotLocateResult"), async (isLatest) => {
        const book = refs.book.current;
        if (!book || !isLatest()) return;
        const target = await renderedTarget(await loadRendererModule(), book, result);
        if (isLatest()) await targeting.show(target, result.progression, isLatest);
      });
    },
    [nav, publicationId, refs, t, targeting],
  );

  return { search, searchRef, targeting, showResult, shownResult };
}
