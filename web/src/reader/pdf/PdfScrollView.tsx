// The continuous scroll view of a PDF: the pages one under the other on a track as tall as all of them, a box (and
// a canvas) only for the pages near the viewport, the location (page and the fraction of it scrolled past) reported
// while the reader scrolls, and the location kept across resizes, fit changes and page sizes learned late.
//
// Positions are computed from the page sizes rather than read from the DOM, so the location and the scroll offset
// of a page agree exactly, and the pages near the viewport are found from the positions too: the view holds a few
// boxes whatever the page count. While the view scrolls itself (a request, a kept location) it reports nothing
// until the next frame, when it measures its location again.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { PDFDocumentProxy } from "pdfjs-dist";
import { PdfPageBox } from "./PdfPageBox";
import {
  type PdfFit,
  type PdfLocatedMatch,
  type PdfViewLocation,
  pagesNearViewport,
  renderSet,
  scrollLocation,
} from "../../pdf/pdfGeometry";
import { type PdfPageList, pdfPageLabel, scrollLayout } from "../../pdf/pdfPages";

const TOP_PADDING = 16;
const PAGE_GAP = 28;
/** How far beyond the viewport, in view heights, pages count as near. */
const NEAR_MARGIN = 1.2;

export interface PdfScrollRequest {
  pageIndex: number;
  offsetY: number;
  requestId: number;
}

export interface PdfScrollViewProps {
  document: PDFDocumentProxy;
  fit: PdfFit;
  pages: PdfPageList;
  initialPage: number;
  initialOffsetY?: number;
  onLocation: (location: PdfViewLocation) => void;
  onRendered?: (index: number) => void;
  onError?: (index: number, error: unknown) => void;
  /** Asked for the real sizes of pages about to be drawn. */
  onNeedPages?: (indices: readonly number[]) => void;
  searchTarget?: PdfLocatedMatch | null;
  scrollRequest?: PdfScrollRequest | null;
}

function useViewSize(element: HTMLElement | null): { width: number; height: number } {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    if (!element) return;
    const measure = () => setSize({ width: element.clientWidth, height: element.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return size;
}

export function PdfScrollView(props: PdfScrollViewProps) {
  const { document, fit, pages, onLocation, onNeedPages, searchTarget, scrollRequest } = props;
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const view = useViewSize(scroller);
  const location = useRef<PdfViewLocation>({ pageIndex: props.initialPage, offsetY: props.initialOffsetY ?? 0 });
  const selfScroll = useRef(false);
  const frame = useRef(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [requested, setRequested] = useState<ReadonlySet<number>>(() =>
    renderSet([props.initialPage], props.initialPage, pages.count),
  );
  const [current, setCurrent] = useState(props.initialPage);
  const onLocationRef = useRef(onLocation);
  onLocationRef.current = onLocation;

  const layout = useMemo(
    () => scrollLayout(pages, fit, view.width || 1, view.height || 1, TOP_PADDING, PAGE_GAP),
    [pages, fit, view.width, view.height],
  );
  const layoutRef = useRef(layout);
  layoutRef.current = layout;

  const scrollToLocation = useCallback(
    (target: PdfViewLocation) => {
      if (!scroller) return;
      const { tops, heights } = layoutRef.current;
      const index = Math.min(tops.length - 1, Math.max(0, target.pageIndex));
      if (index < 0) return;
      selfScroll.current = true;
      scroller.scrollTop = tops[index]! + heights[index]! * target.offsetY;
      setScrollTop(scroller.scrollTop);
      location.current = { pageIndex: index, offsetY: target.offsetY };
      cancelAnimationFrame(frame.current);
      frame.current = requestAnimationFrame(() => {
        selfScroll.current = false;
        const { tops: t, heights: h } = layoutRef.current;
        location.current = scrollLocation(t, h, scroller.scrollTop);
        setScrollTop(scroller.scrollTop);
        setCurrent(location.current.pageIndex);
      });
    },
    [scroller],
  );

  // The kept location: after every change of the layout the same place is brought back under the top.
  useLayoutEffect(() => {
    if (view.width > 0) scrollToLocation(location.current);
  }, [layout, scrollToLocation, view.width]);

  useEffect(() => {
    if (!scrollRequest) return;
    location.current = { pageIndex: scrollRequest.pageIndex, offsetY: scrollRequest.offsetY };
    setRequested(renderSet([scrollRequest.pageIndex], scrollRequest.pageIndex, pages.count));
    setCurrent(scrollRequest.pageIndex);
    scrollToLocation(location.current);
    // A request is acted on once, when its id is new.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scrollRequest?.requestId]);

  const onScroll = () => {
    if (selfScroll.current || !scroller) return;
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      if (selfScroll.current) return;
      const { tops, heights } = layoutRef.current;
      const next = scrollLocation(tops, heights, scroller.scrollTop);
      setScrollTop(scroller.scrollTop);
      location.current = next;
      setCurrent(next.pageIndex);
      setRequested(new Set());
      onLocationRef.current(next);
    });
  };
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  // The pages near the viewport, from the positions alone.
  const near = useMemo(
    () => (view.height > 0 ? pagesNearViewport(layout.tops, layout.heights, scrollTop, view.height, NEAR_MARGIN) : []),
    [layout, scrollTop, view.height],
  );
  const drawn = useMemo(() => {
    const set = renderSet(near, current, pages.count);
    for (const index of requested) set.add(index);
    return set;
  }, [near, current, requested, pages.count]);
  useEffect(() => {
    onNeedPages?.([...drawn]);
  }, [drawn, onNeedPages]);

  return (
    <div className="pdf-scroll-view" ref={setScroller} onScroll={onScroll} data-testid="pdf-scroll-view">
      <div className="pdf-scroll-track" style={{ height: `${layout.total}px` }}>
        {view.width > 0
          ? [...drawn]
              .sort((a, b) => a - b)
              .map((index) => (
                <PdfPageBox
                  key={index}
                  document={document}
                  index={index}
                  label={pdfPageLabel(pages, index)}
                  width={layout.widths[index]!}
                  height={layout.heights[index]!}
                  drawn
                  highlight={searchTarget?.pageIndex === index ? searchTarget.rects : undefined}
                  style={{ top: `${layout.tops[index]}px` }}
                  onRendered={props.onRendered}
                  onError={props.onError}
                />
              ))
          : null}
      </div>
    </div>
  );
}
