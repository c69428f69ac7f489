// The contents list of the book pages, virtualised: a book may have thousands of entries, so only the rows in view
// plus eight above and below are in the document, inside a track as tall as the whole list. The row height is
// measured from the first rendered row, and the list keeps the current entry in view when the reader moves on.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

export interface TocEntry {
  label: string;
  depth: number;
  /** What opening the entry navigates to (an href, a "pdf-page:<n>" target, ...); also its identity. */
  target: string;
}

export const TOC_ROW_HEIGHT = 39;
export const TOC_OVERSCAN = 8;
const FALLBACK_ROWS = 12;

/** The first row and the number of rows to render for a scroll position. */
export function tocWindow(
  scrollTop: number,
  viewportHeight: number,
  rowHeight: number,
): { first: number; count: number } {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - TOC_OVERSCAN);
  const height = viewportHeight > 0 ? viewportHeight : FALLBACK_ROWS * rowHeight;
  return { first, count: Math.max(1, Math.ceil(height / rowHeight)) + 2 * TOC_OVERSCAN };
}

export interface VirtualTocListProps {
  entries: readonly TocEntry[];
  activeTarget: string;
  onSelect: (entry: TocEntry) => void;
}

export function VirtualTocList({ entries, activeTarget, onSelect }: VirtualTocListProps) {
  const viewport = useRef<HTMLDivElement>(null);
  const firstRow = useRef<HTMLButtonElement>(null);
  const followed = useRef<string | undefined>(undefined);
  const [rowHeight, setRowHeight] = useState(TOC_ROW_HEIGHT);
  const [viewportHeight, setViewportHeight] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);

  useEffect(() => {
    const element = viewport.current;
    if (!element) return;
    setViewportHeight(element.clientHeight);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setViewportHeight(element.clientHeight));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const { first, count } = tocWindow(scrollTop, viewportHeight, rowHeight);
  const shown = entries.slice(first, first + count);

  useLayoutEffect(() => {
    const measured = firstRow.current?.getBoundingClientRect().height ?? 0;
    if (measured > 0 && Math.abs(measured - rowHeight) > 0.5) setRowHeight(measured);
  });

  // A new current entry that is not fully visible is scrolled to the middle of the list, once per entry.
  useEffect(() => {
    const element = viewport.current;
    if (!element || !activeTarget || followed.current === activeTarget) return;
    const index = entries.findIndex((entry) => entry.target === activeTarget);
    if (index < 0) return;
    followed.current = activeTarget;
    const top = index * rowHeight;
    const visible = top >= element.scrollTop && top + rowHeight <= element.scrollTop + element.clientHeight;
    if (visible && element.clientHeight > 0) return;
    const centred = Math.max(0, top - (element.clientHeight - rowHeight) / 2);
    element.scrollTop = centred;
    setScrollTop(centred);
  }, [activeTarget, entries, rowHeight]);

  return (
    <div
      ref={viewport}
      className="virtual-toc-list"
      role="list"
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
    >
      <div className="virtual-toc-track" style={{ height: `${entries.length * rowHeight}px`, position: "relative" }}>
        <div className="virtual-toc-window" style={{ transform: `translateY(${first * rowHeight}px)` }}>
          {shown.map((entry, offset) => {
            const active = entry.target === activeTarget;
            return (
              <button
                key={`${first + offset}:${entry.target}`}
                ref={offset === 0 ? firstRow : undefined}
                type="button"
                role="listitem"
                className="toc-row"
                aria-current={active ? "location" : undefined}
                data-active={active ? "true" : undefined}
                style={{ paddingInlineStart: `${18 + 14 * entry.depth}px` }}
                onClick={() => onSelect(entry)}
              >
                <strong>{entry.label}</strong>
              </button>
            );
          })}
        </div>
      </div>
    </div>
  );
}
