// A scrolled list of rows of one fixed height of which only those near the visible part are in the document: the
// shelves of the rail and the shelf menus, which a synced library may fill with many thousands of shelves.
import { type ReactNode, useLayoutEffect, useRef, useState } from "react";

/** The height of one shelf entry of the shelf menus (library.css draws the entry to it). */
export const MENU_SHELF_ROW_HEIGHT = 34;
/** Rows drawn beyond each edge of the visible part, so that a short scroll shows no gap. */
const OVERSCAN_ROWS = 6;
/** The height assumed until the box has been measured (and where nothing is laid out, as in tests). */
const UNMEASURED_HEIGHT = 720;

/** The rows to draw, [first, end), for a box scrolled to `scrollTop` that shows `height` pixels. */
export function visibleRowRange(
  count: number,
  rowHeight: number,
  scrollTop: number,
  height: number,
): { first: number; end: number } {
  const shown = height > 0 ? height : UNMEASURED_HEIGHT;
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN_ROWS);
  const end = Math.min(count, Math.ceil((scrollTop + shown) / rowHeight) + OVERSCAN_ROWS);
  return { first, end: Math.max(first, end) };
}

export interface VirtualRowsProps<T> {
  items: readonly T[];
  rowHeight: number;
  className: string;
  keyOf: (item: T) => string;
  renderRow: (item: T, index: number) => ReactNode;
  role?: string;
  /** Rows the box keeps room for however little space its container leaves (fewer when there are fewer). */
  minRows?: number;
}

export function VirtualRows<T>({ items, rowHeight, className, keyOf, renderRow, role, minRows }: VirtualRowsProps<T>) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ scrollTop: 0, height: 0 });

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () =>
      setView((current) =>
        current.height === element.clientHeight && current.scrollTop === element.scrollTop
          ? current
          : { scrollTop: element.scrollTop, height: element.clientHeight },
      );
    measure();
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const { first, end } = visibleRowRange(items.length, rowHeight, view.scrollTop, view.height);
  return (
    <div
      ref={box}
      className={className}
      role={role}
      style={minRows ? { minHeight: Math.min(items.length, minRows) * rowHeight } : undefined}
      onScroll={(event) => {
        const element = event.currentTarget;
        setView({ scrollTop: element.scrollTop, height: element.clientHeight });
      }}
    >
      <div className="virtual-rows" style={{ position: "relative", height: items.length * rowHeight }}>
        {items.slice(first, end).map((item, offset) => (
          <div
            key={keyOf(item)}
            className="virtual-row"
            style={{ position: "absolute", top: (first + offset) * rowHeight, left: 0, right: 0, height: rowHeight }}
          >
            {renderRow(item, first + offset)}
          </div>
        ))}
      </div>
    </div>
  );
}
