// The library window's main page: the items of one kind in one shelf selection, with search, sorting, a cover grid
// or a list, keyboard navigation, a selection mode with a lasso and a batch bar, and a context menu per item. It
// holds no library data: the shell passes items and shelves and carries out every action the page reports.
import { ArrowDown, ArrowUp, X } from "lucide-react";
import { memo, useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../i18n/useI18n";
import type { PublicationType, Shelf } from "../services/readerApi";
import { BookCard } from "./BookCard";
import { LibraryContextMenu, type MenuTarget } from "./LibraryContextMenu";
import { LibraryGrid } from "./LibraryGrid";
import { ShelfMenuRows } from "./ShelfMenuRows";
import { ClockIcon, GridIcon, ListIcon, NameIcon, PlusIcon, SelectIcon } from "./toolbarIcons";
import { GRID_CARD_WIDTH, useLibraryGridLayout } from "./gridLayout";
import {
  type LibraryPageActions,
  type ShelfSelection,
  type ShownItem,
  itemFlags,
  itemsOfShelf,
  searchItems,
  shelfLabelOf,
  sortItems,
} from "./libraryView";
import { type LibraryViewState, chooseSortField, readViewState, viewStateKey, writeViewState } from "./viewState";

export type { LibraryPageActions } from "./libraryView";

export interface LibraryPageProps {
  kind: PublicationType;
  shelf: ShelfSelection;
  importing: boolean;
  items: readonly ShownItem[];
  shelves: readonly Shelf[];
  openIds: ReadonlySet<string>;
  openingId: string;
  actions: LibraryPageActions;
}

interface Lasso {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

const LASSO_EDGE = 36;
const LASSO_STEP = 18;

// Memoised: the window renders again for changes the page does not show (account, sync, import state).
export const LibraryPage = memo(function LibraryPage(props: LibraryPageProps) {
  const { kind, shelf, items, shelves, openIds, openingId, actions } = props;
  const { t, language } = useI18n();
  const key = viewStateKey(kind, shelf);
  const [viewState, setViewState] = useState<LibraryViewState>(() => readViewState(key));
  const [stateKey, setStateKey] = useState(key);
  const [selectionMode, setSelectionMode] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState<MenuTarget>();
  const [batchMenuOpen, setBatchMenuOpen] = useState(false);
  const [lasso, setLasso] = useState<Lasso>();
  const focusTarget = useRef<string>(undefined);
  const [, rerender] = useState(0);
  const restoredKey = useRef<string>(undefined);

  // A change of kind or shelf loads that selection's own view and leaves selection mode.
  if (stateKey !== key) {
    setStateKey(key);
    setViewState(readViewState(key));
    setSelectionMode(false);
    setSelected(new Set());
    setMenu(undefined);
    setBatchMenuOpen(false);
  }
  const current = stateKey === key ? viewState : readViewState(key);
  const deferredQuery = useDeferredValue(current.query);
  const listView = current.view === "list";
  const contentLabel = t(kind === "comic" ? "page.libraryPage.comics" : "page.libraryPage.books");
  // The label heads the page ("Books"); inside a sentence it is a common noun ("Search books by title").
  const inSentence = { contentLabel: contentLabel.toLocaleLowerCase(language) };

  const ofShelf = useMemo(() => itemsOfShelf(items, kind, shelf), [items, kind, shelf]);
  const shown = useMemo(
    () => sortItems(searchItems(ofShelf, deferredQuery), current.sortField, current.sortDirection),
    [ofShelf, deferredQuery, current.sortField, current.sortDirection],
  );
  const layout = useLibraryGridLayout(shown.length, listView);
  const uncategorizedText = t("component.appRail.uncategorized");

  const update = useCallback(
    (change: Partial<LibraryViewState>) => {
      // The map holds the latest scroll place, which scrolling writes without a render.
      setViewState(() => {
        const next = { ...readViewState(key), ...change };
        writeViewState(key, next);
        return next;
      });
    },
    [key],
  );

  // The selection only ever holds shown items that are not open in the reader.
  useEffect(() => {
    setSelected((current) => {
      if (current.size === 0) return current;
      const allowed = new Set(shown.filter((item) => !openIds.has(item.id)).map((item) => item.id));
      const kept = [...current].filter((id) => allowed.has(id));
      return kept.length === current.size ? current : new Set(kept);
    });
  }, [shown, openIds]);

  // Blur, resize and a press elsewhere close the menus.
  useEffect(() => {
    const close = () => {
      setMenu(undefined);
      setBatchMenuOpen(false);
    };
    const onPointer = (event: Event) => {
      const target = event.target as Element | null;
      if (target?.closest?.(".library-menu, .library-batch-shelf")) return;
      close();
    };
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    window.addEventListener("pointerdown", onPointer);
    window.addEventListener("mousedown", onPointer);
    return () => {
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
      window.removeEventListener("pointerdown", onPointer);
      window.removeEventListener("mousedown", onPointer);
    };
  }, []);

  const gridTopInPage = () => {
    const page = layout.pageRef.current;
    const grid = layout.gridRef.current;
    if (!page || !grid) return 0;
    return grid.getBoundingClientRect().top - page.getBoundingClientRect().top + page.scrollTop;
  };

  // Restores the remembered place once per selection, as soon as the grid has a width.
  useLayoutEffect(() => {
    const page = layout.pageRef.current;
    if (!page || restoredKey.current === key || layout.width === 0) return;
    restoredKey.current = key;
    const state = readViewState(key);
    const anchor = state.anchorId ? shown.findIndex((item) => item.id === state.anchorId) : -1;
    if (anchor >= 0) {
      const row = Math.floor(anchor / layout.columns);
      const offset = Math.min(state.anchorOffset ?? 0, layout.rowHeight - 1);
      page.scrollTop = gridTopInPage() + row * layout.rowHeight + offset;
    } else {
      page.scrollTop = state.scrollTop;
    }
  });

  // A change of view or of the column count keeps the anchor item in view.
  const lastShape = useRef(`${current.view}:${layout.columns}`);
  useLayoutEffect(() => {
    const shape = `${current.view}:${layout.columns}`;
    if (lastShape.current === shape) return;
    lastShape.current = shape;
    const page = layout.pageRef.current;
    const state = readViewState(key);
    const anchor = state.anchorId ? shown.findIndex((item) => item.id === state.anchorId) : -1;
    if (!page || anchor < 0 || restoredKey.current !== key) return;
    const offset = Math.min(state.anchorOffset ?? 0, layout.rowHeight - 1);
    page.scrollTop = gridTopInPage() + Math.floor(anchor / layout.columns) * layout.rowHeight + offset;
  });

  const onScroll = () => {
    const page = layout.pageRef.current;
    if (!page || restoredKey.current !== key) return;
    const within = Math.max(0, page.scrollTop - gridTopInPage());
    const row = Math.floor(within / layout.rowHeight);
    const anchor = shown[row * layout.columns];
    const state = { ...readViewState(key), scrollTop: page.scrollTop };
    state.anchorId = anchor?.id;
    state.anchorOffset = anchor ? within - row * layout.rowHeight : undefined;
    writeViewState(key, state);
  };

  // Keyboard focus follows the target card once the grid has rendered it.
  useEffect(() => {
    const id = focusTarget.current;
    if (!id) return;
    const cards = [...(layout.gridRef.current?.querySelectorAll<HTMLElement>("[data-publication-id]") ?? [])];
    const button = cards
      .find((card) => card.dataset.publicationId === id)
      ?.querySelector<HTMLButtonElement>(".book-card-open");
    if (button) {
      focusTarget.current = undefined;
      button.focus();
    }
  });

  const onKeyNavigate = (item: ShownItem, pressed: string) => {
    const index = shown.findIndex((entry) => entry.id === item.id);
    if (index < 0) return;
    const moves: Record<string, number> = {
      ArrowLeft: index - 1,
      ArrowRight: index + 1,
      ArrowUp: index - layout.columns,
      ArrowDown: index + layout.columns,
      Home: 0,
      End: shown.length - 1,
    };
    const target = Math.max(0, Math.min(shown.length - 1, moves[pressed] ?? index));
    const page = layout.pageRef.current;
    if (page) {
      // The toolbar holds to the page's top, over the rows that pass under it: a row is in view below it.
      const covered = page.querySelector<HTMLElement>(".library-toolbar")?.offsetHeight ?? 0;
      const top = gridTopInPage() + Math.floor(target / layout.columns) * layout.rowHeight;
      const bottom = top + layout.rowHeight;
      if (top < page.scrollTop + covered || bottom > page.scrollTop + page.clientHeight) page.scrollTop = top - covered;
    }
    focusTarget.current = shown[target].id;
    rerender((count) => count + 1);
  };

  const toggleSelected = (item: ShownItem) => {
    if (openIds.has(item.id)) return;
    setSelected((value) => {
      const next = new Set(value);
      if (next.has(item.id)) next.delete(item.id);
      else next.add(item.id);
      return next;
    });
  };

  const onCardOpen = (item: ShownItem) => {
    if (selectionMode) toggleSelected(item);
    else actions.onOpen(item);
  };

  // The cards are memoised: they get handlers that stay the same across renders and call the latest ones.
  const latest = useRef({ onCardOpen, onKeyNavigate, onCloudAction: actions.onCloudAction });
  latest.current = { onCardOpen, onKeyNavigate, onCloudAction: actions.onCloudAction };
  const cardHandlers = useMemo(
    () => ({
      onOpen: (item: ShownItem) => latest.current.onCardOpen(item),
      onKeyNavigate: (item: ShownItem, pressed: string) => latest.current.onKeyNavigate(item, pressed),
      onCloudAction: (item: ShownItem) => latest.current.onCloudAction(item),
      onContextMenu: (item: ShownItem, x: number, y: number) => setMenu({ item, x, y }),
    }),
    [],
  );

  // Lasso: the selection becomes exactly the cells the rectangle touches.
  const lassoStart = useRef<{ x: number; y: number; pointerId: number }>(undefined);
  const gridPoint = (event: { clientX: number; clientY: number }) => {
    const rect = layout.gridRef.current?.getBoundingClientRect();
    const x = event.clientX - (rect?.left ?? 0);
    const y = event.clientY - (rect?.top ?? 0);
    return {
      x: Math.max(0, Math.min(layout.width, x)),
      y: Math.max(0, Math.min(layout.totalHeight, y)),
    };
  };
  const selectInLasso = (box: Lasso) => {
    const top = Math.min(box.y0, box.y1);
    const bottom = Math.max(box.y0, box.y1);
    const left = Math.min(box.x0, box.x1);
    const right = Math.max(box.x0, box.x1);
    const cellHeight = layout.rowHeight - 20;
    const firstRow = Math.max(0, Math.floor(top / layout.rowHeight));
    const lastRow = Math.min(layout.rows - 1, Math.floor(bottom / layout.rowHeight));
    const chosen = new Set<string>();
    for (let row = firstRow; row <= lastRow; row += 1) {
      for (let column = 0; column < layout.columns; column += 1) {
        const index = row * layout.columns + column;
        const item = shown[index];
        if (!item || openIds.has(item.id)) continue;
        const place = layout.place(index);
        const cellLeft = place.left;
        const cellRight = listView ? layout.width : place.left + GRID_CARD_WIDTH;
        const cellTop = place.top;
        const cellBottom = place.top + cellHeight;
        if (cellLeft <= right && cellRight >= left && cellTop <= bottom && cellBottom >= top) chosen.add(item.id);
      }
    }
    setSelected(chosen);
  };
  const onGridPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    if (!selectionMode || event.button !== 0) return;
    if ((event.target as Element).closest(".book-card")) return;
    const point = gridPoint(event);
    lassoStart.current = { ...point, pointerId: event.pointerId };
    layout.gridRef.current?.setPointerCapture?.(event.pointerId);
    setLasso({ x0: point.x, y0: point.y, x1: point.x, y1: point.y });
  };
  const onGridPointerMove = (event: React.PointerEvent<HTMLDivElement>) => {
    const start = lassoStart.current;
    if (!start) return;
    const page = layout.pageRef.current;
    if (page) {
      const rect = page.getBoundingClientRect();
      if (event.clientY > rect.bottom - LASSO_EDGE) page.scrollTop += LASSO_STEP;
      else if (event.clientY < rect.top + LASSO_EDGE) page.scrollTop -= LASSO_STEP;
    }
    const point = gridPoint(event);
    const box = { x0: start.x, y0: start.y, x1: point.x, y1: point.y };
    setLasso(box);
    selectInLasso(box);
  };
  const endLasso = () => {
    if (!lassoStart.current) return;
    lassoStart.current = undefined;
    setTimeout(() => setLasso(undefined), 80);
  };

  // Renders while scrolling come often; the pass over every shown item waits for a selection.
  const acting = useMemo(
    () =>
      selected.size === 0 ? [] : shown.filter((item) => selected.has(item.id) && itemFlags(item, openIds).localFiles),
    [shown, selected, openIds],
  );
  const actingIds = acting.map((item) => item.id);
  const allUncategorized = acting.every((item) => item.shelfIds.length === 0);
  const heading =
    shelf === "all"
      ? t(kind === "comic" ? "component.appRail.allComics" : "component.appRail.allBooks")
      : shelf === "uncategorized"
        ? t("page.libraryPage.uncategorized", { contentLabel })
        : (shelves.find((entry) => entry.id === shelf)?.name ?? t("page.libraryPage.library", { contentLabel }));
  const endSelection = () => {
    setSelectionMode(false);
    setSelected(new Set());
    setBatchMenuOpen(false);
  };

  return (
    <div ref={layout.pageRef} className="library-page" data-testid="library-page" onScroll={onScroll}>
      <header className="library-page-header">
        <h1>{heading}</h1>
        <p>{t("page.libraryPage.manageLocalCategoriesAndReadingProgress", inSentence)}</p>
      </header>
      <div className="library-toolbar" role="toolbar">
        <button
          type="button"
          className="library-select-toggle"
          aria-pressed={selectionMode}
          onClick={() => (selectionMode ? endSelection() : setSelectionMode(true))}
        >
          <SelectIcon />
          <span className="toolbar-label">
            {t(selectionMode ? "page.libraryPage.exitSelection" : "page.libraryPage.select")}
          </span>
        </button>
        <div className="library-search">
          <input
            type="search"
            value={current.query}
            placeholder={t("page.libraryPage.searchByTitleOrAuthor", inSentence)}
            aria-label={t("page.libraryPage.searchByTitleOrAuthor", inSentence)}
            onChange={(event) => update({ query: event.target.value })}
          />
          {current.query ? (
            <button type="button" aria-label={t("page.libraryPage.clearSearch")} onClick={() => update({ query: "" })}>
              <X size={16} aria-hidden />
            </button>
          ) : null}
        </div>
        <button type="button" className="library-add" disabled={props.importing} onClick={actions.onImport}>
          <PlusIcon />
          {props.importing
            ? t("page.libraryPage.importing")
            : t(kind === "comic" ? "page.libraryPage.addComics" : "component.addPublicationDialog.addBooks")}
        </button>
        <div className="library-sort" role="group" aria-label={t("page.libraryPage.sort")}>
          <button type="button" onClick={() => update({ view: listView ? "grid" : "list" })}>
            {listView ? <GridIcon /> : <ListIcon />}
            <span className="toolbar-label">
              {t(listView ? "upgrade.library.showGrid" : "upgrade.library.showList")}
            </span>
          </button>
          <button
            type="button"
            aria-pressed={current.sortField === "recent"}
            onClick={() => update(chooseSortField(current, "recent"))}
          >
            <ClockIcon />
            <span className="toolbar-label">{t("page.libraryPage.recent")}</span>
          </button>
          <button
            type="button"
            aria-pressed={current.sortField === "name"}
            onClick={() => update(chooseSortField(current, "name"))}
          >
            <NameIcon />
            <span className="toolbar-label">{t("component.addPublicationDialog.name")}</span>
          </button>
          <button
            type="button"
            className="library-direction"
            title={t(current.sortDirection === "asc" ? "page.libraryPage.ascending" : "page.libraryPage.descending")}
            aria-label={t(
              current.sortDirection === "asc"
                ? "page.libraryPage.ascendingSwitchToDescending"
                : "page.libraryPage.descendingSwitchToAscending",
            )}
            onClick={() => update({ sortDirection: current.sortDirection === "asc" ? "desc" : "asc" })}
          >
            {current.sortDirection === "asc" ? <ArrowUp size={16} aria-hidden /> : <ArrowDown size={16} aria-hidden />}
          </button>
        </div>
      </div>

      {selectionMode && selected.size > 0 ? (
        <div
          className="library-batch"
          role="region"
          aria-label={t("page.libraryPage.selected", { size: selected.size })}
        >
          <span>{t("page.libraryPage.selected", { size: selected.size })}</span>
          <div className="library-batch-shelf">
            <button type="button" disabled={acting.length === 0} onClick={() => setBatchMenuOpen((open) => !open)}>
              {t(allUncategorized ? "page.libraryPage.addToCategory" : "page.libraryPage.moveToCategory")}
            </button>
            {batchMenuOpen ? (
              <div className="library-menu" role="menu">
                {!allUncategorized ? (
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      endSelection();
                      actions.onBatchMove(actingIds, null);
                    }}
                  >
                    {t("component.appRail.uncategorized")}
                  </button>
                ) : null}
                <ShelfMenuRows
                  shelves={shelves}
                  onChoose={(shelfId) => {
                    endSelection();
                    actions.onBatchMove(actingIds, shelfId);
                  }}
                />
              </div>
            ) : null}
          </div>
          <button
            type="button"
            className="danger"
            disabled={acting.length === 0}
            onClick={() => {
              endSelection();
              actions.onBatchRemove(actingIds);
            }}
          >
            {t("component.readerAnnotations.delete")}
          </button>
        </div>
      ) : null}

      {shown.length === 0 ? (
        <div className="library-empty" data-testid="library-empty">
          <h2>{t(ofShelf.length > 0 ? "page.libraryPage.noMatching" : "page.libraryPage.noYet", { contentLabel })}</h2>
          <p>
            {ofShelf.length > 0
              ? t("page.libraryPage.tryAnotherKeyword")
              : t(
                  kind === "comic"
                    ? "page.libraryPage.chooseAnImageFolderSubfoldersAreDetectedAsVolumes"
                    : "page.libraryPage.importEpubTxtPdfMobiAzwAzw3OrFb2Files",
                )}
          </p>
          {items.every((item) => item.type !== kind) ? (
            <button type="button" disabled={props.importing} onClick={actions.onImport}>
              {t(kind === "comic" ? "page.libraryPage.chooseComicFolder" : "page.libraryPage.importBooks")}
            </button>
          ) : null}
        </div>
      ) : (
        <div onPointerMove={onGridPointerMove} onPointerUp={endLasso} onPointerCancel={endLasso}>
          <LibraryGrid
            items={shown}
            layout={layout}
            listView={listView}
            viewStateKey={key}
            onBackgroundPointerDown={onGridPointerDown}
            renderCard={(item) => (
              <BookCard
                item={item}
                flags={itemFlags(item, openIds)}
                label={shelfLabelOf(item, shelves, uncategorizedText)}
                listView={listView}
                opening={openingId === item.id}
                selected={selected.has(item.id)}
                selectionMode={selectionMode}
                onOpen={cardHandlers.onOpen}
                onContextMenu={cardHandlers.onContextMenu}
                onCloudAction={cardHandlers.onCloudAction}
                onKeyNavigate={cardHandlers.onKeyNavigate}
              />
            )}
          >
            {lasso ? (
              <div
                className="library-lasso"
                style={{
                  left: Math.min(lasso.x0, lasso.x1),
                  top: Math.min(lasso.y0, lasso.y1),
                  width: Math.abs(lasso.x1 - lasso.x0),
                  height: Math.abs(lasso.y1 - lasso.y0),
                }}
              />
            ) : null}
          </LibraryGrid>
        </div>
      )}
      {menu ? (
        <LibraryContextMenu
          target={menu}
          flags={itemFlags(menu.item, openIds)}
          shelves={shelves}
          actions={actions}
          onClose={() => setMenu(undefined)}
        />
      ) : null}
    </div>
  );
});
