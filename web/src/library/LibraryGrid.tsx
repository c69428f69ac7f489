// The virtual grid of the library page: only the rows near the visible part are rendered, each item in an
// absolutely placed cell; cells that move because the order changed glide to their new place.
import { type ReactNode, type RefObject, useEffect, useLayoutEffect, useRef } from "react";
import { CARDS_PAINTED_MARK, timingMark } from "../services/readerApi/timingMarks";
import type { CellPlace, LibraryGridLayout } from "./gridLayout";
import type { ShownItem } from "./libraryView";

/** A card keeps its identity when a cloud-only item becomes local. */
export function cellKey(item: ShownItem): string {
  return item.cloud?.cloudPublicationId || item.id;
}

function motionReduced(): boolean {
  if (document.documentElement.dataset.reduceMotion === "true") return true;
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/**
 * After each layout, remembers where every rendered cell stands; when only the order changed (same viewport key),
 * cells that moved animate from their old offset to the new one.
 */
export function useShelfMotion(grid: RefObject<HTMLDivElement | null>, orderKey: string, viewportKey: string) {
  const offsets = useRef(new Map<string, { top: number; left: number }>());
  const lastViewport = useRef<string>("");
  const running = useRef<Animation[]>([]);
  useLayoutEffect(() => {
    for (const animation of running.current) animation.cancel();
    running.current = [];
    const element = grid.current;
    if (!element) return;
    const animate = lastViewport.current === viewportKey && !motionReduced();
    const next = new Map<string, { top: number; left: number }>();
    for (const cell of element.querySelectorAll<HTMLElement>("[data-cell-key]")) {
      const key = cell.dataset.cellKey ?? "";
      const place = { top: cell.offsetTop, left: cell.offsetLeft };
      next.set(key, place);
      const before = offsets.current.get(key);
      const card = cell.firstElementChild as HTMLElement | null;
      if (animate && before && card && typeof card.animate === "function") {
        const dx = before.left - place.left;
        const dy = before.top - place.top;
        if (dx !== 0 || dy !== 0) {
          running.current.push(
            card.animate([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: "none" }], {
              duration: 220,
              easing: "cubic-bezier(.2, .8, .2, 1)",
            }),
          );
        }
      }
    }
    offsets.current = next;
    lastViewport.current = viewportKey;
  }, [grid, orderKey, viewportKey]);
}

/**
 * Marks the timeline once the grid first shows cards at its measured width: the callback of the next animation
 * frame runs just before that frame is painted, and a task queued from it runs just after.
 */
function useFirstPaintMark(shown: boolean) {
  const marked = useRef(false);
  useEffect(() => {
    if (marked.current || !shown || typeof requestAnimationFrame !== "function") return;
    marked.current = true;
    requestAnimationFrame(() => setTimeout(() => timingMark(CARDS_PAINTED_MARK), 0));
  }, [shown]);
}

export interface LibraryGridProps {
  items: readonly ShownItem[];
  layout: LibraryGridLayout;
  listView: boolean;
  viewStateKey: string;
  renderCard: (item: ShownItem, index: number) => ReactNode;
  onBackgroundPointerDown?: (event: React.PointerEvent<HTMLDivElement>) => void;
  children?: ReactNode;
}

export function LibraryGrid({ items, layout, listView, viewStateKey, renderCard, ...rest }: LibraryGridProps) {
  const rendered = items.slice(layout.firstIndex, layout.endIndex);
  const orderKey = rendered.map(cellKey).join("|");
  const viewportKey = [viewStateKey, listView ? "list" : "grid", layout.firstIndex, layout.columns].join(":");
  useShelfMotion(layout.gridRef, orderKey, viewportKey);
  useFirstPaintMark(layout.width > 0 && rendered.length > 0);
  const style = (place: CellPlace) => ({ top: place.top, left: place.left, width: place.width });
  return (
    <div
      ref={layout.gridRef}
      className={`library-grid${listView ? " is-list" : ""}`}
      data-testid="library-grid"
      data-columns={layout.columns}
      style={{ height: layout.totalHeight }}
      onPointerDown={rest.onBackgroundPointerDown}
    >
      {rendered.map((item, offset) => {
        const index = layout.firstIndex + offset;
        return (
          <div
            key={cellKey(item)}
            className="library-cell"
            data-cell-key={cellKey(item)}
            style={style(layout.place(index))}
          >
            {renderCard(item, index)}
          </div>
        );
      })}
      {rest.children}
    </div>
  );
}
