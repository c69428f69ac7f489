// The virtual grid's numbers: columns, rows, the window of rendered rows and each cell's place, and the hook that
// measures the page and the grid once per animation frame.
import { type RefObject, useLayoutEffect, useMemo, useRef, useState } from "react";

export const GRID_CARD_WIDTH = 154;
export const GRID_SLOT_WIDTH = 174;
export const GRID_GAP = 20;
/** A card of a two-line title (about 290 px: cover, title, meta line, progress) and the gap: a row any taller
 *  leaves the common one-line card (270 px) floating apart from the next row. */
export const GRID_ROW_HEIGHT = 310;
export const LIST_ROW_HEIGHT = 108;
const ROWS_ABOVE = 2;
const ROWS_BELOW = 3;

export interface GridMeasure {
  width: number;
  top: number;
  height: number;
}

export interface GridLayout {
  columns: number;
  rowHeight: number;
  rows: number;
  totalHeight: number;
  slotWidth: number;
  width: number;
  firstIndex: number;
  endIndex: number;
}

export interface CellPlace {
  top: number;
  left: number;
  width: number | "100%";
}

export function computeGridLayout(count: number, listView: boolean, measure: GridMeasure): GridLayout {
  const columns = listView ? 1 : Math.max(1, Math.floor((measure.width + GRID_GAP) / GRID_SLOT_WIDTH));
  const rowHeight = listView ? LIST_ROW_HEIGHT : GRID_ROW_HEIGHT;
  const rows = Math.ceil(count / columns);
  const firstRow = Math.max(0, Math.min(rows - 1, Math.floor(measure.top / rowHeight) - ROWS_ABOVE));
  const endRow = Math.min(rows, Math.ceil((measure.top + measure.height) / rowHeight) + ROWS_BELOW);
  const firstIndex = Math.min(count, firstRow * columns);
  const endIndex = Math.min(count, Math.max((firstRow + 1) * columns, endRow * columns));
  return {
    columns,
    rowHeight,
    rows,
    totalHeight: rows * rowHeight,
    slotWidth: measure.width / columns,
    width: measure.width,
    firstIndex,
    endIndex,
  };
}

export function cellPlace(layout: GridLayout, index: number, listView: boolean): CellPlace {
  const top = Math.floor(index / layout.columns) * layout.rowHeight;
  if (listView) return { top, left: 0, width: "100%" };
  const left = (index % layout.columns) * layout.slotWidth + Math.max(0, (layout.slotWidth - GRID_CARD_WIDTH) / 2);
  return { top, left, width: GRID_CARD_WIDTH };
}

export interface LibraryGridLayout extends GridLayout {
  pageRef: RefObject<HTMLDivElement | null>;
  gridRef: RefObject<HTMLDivElement | null>;
  place: (index: number) => CellPlace;
}

export function useLibraryGridLayout(count: number, listView: boolean): LibraryGridLayout {
  const pageRef = useRef<HTMLDivElement>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  const [measure, setMeasure] = useState<GridMeasure>({ width: 0, top: 0, height: 720 });
  const rowHeight = listView ? LIST_ROW_HEIGHT : GRID_ROW_HEIGHT;

  // A layout effect measures before the first paint, so the first cards shown already stand in their columns;
  // later changes are measured once per animation frame.
  useLayoutEffect(() => {
    const page = pageRef.current;
    let frame = 0;
    const measureNow = () => {
      frame = 0;
      const grid = gridRef.current;
      if (!page || !grid) return;
      const offset = page.getBoundingClientRect().top - grid.getBoundingClientRect().top;
      const next = {
        width: grid.clientWidth,
        top: Math.max(0, Math.floor(offset / rowHeight) * rowHeight),
        height: page.clientHeight || 720,
      };
      setMeasure((current) =>
        current.width === next.width && current.top === next.top && current.height === next.height ? current : next,
      );
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(measureNow);
    };
    measureNow();
    page?.addEventListener("scroll", schedule, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(schedule) : undefined;
    if (page) observer?.observe(page);
    if (gridRef.current) observer?.observe(gridRef.current);
    window.addEventListener("resize", schedule);
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      page?.removeEventListener("scroll", schedule);
      observer?.disconnect();
      window.removeEventListener("resize", schedule);
    };
  }, [rowHeight, count]);

  const layout = useMemo(() => computeGridLayout(count, listView, measure), [count, listView, measure]);
  return { ...layout, pageRef, gridRef, place: (index) => cellPlace(layout, index, listView) };
}
