// The page view of a PDF: one page, or a page and the next one side by side, each fitted whole into the view
// whatever the fit setting. Turning a page scrolls the view back to its top.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { PDFDocumentProxy } from "pdfjs-dist";
import { PdfPageBox } from "./PdfPageBox";
import { type PdfLocatedMatch, PAGE_VIEW_GAP, pageViewPages, pageViewSize } from "../../pdf/pdfGeometry";
import { type PdfPageList, pdfPageLabel, pdfPageSize } from "../../pdf/pdfPages";

export interface PdfPageViewProps {
  document: PDFDocumentProxy;
  pages: PdfPageList;
  pageIndex: number;
  pageLayout: "single" | "double";
  onRendered?: (index: number) => void;
  onError?: (index: number, error: unknown) => void;
  onNeedPages?: (indices: readonly number[]) => void;
  searchTarget?: PdfLocatedMatch | null;
}

export function PdfPageView(props: PdfPageViewProps) {
  const { pages, pageIndex, pageLayout, onNeedPages, searchTarget } = props;
  const root = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const element = root.current;
    if (!element) return;
    const measure = () => setView({ width: element.clientWidth, height: element.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const shown = pageViewPages(pageIndex, pageLayout, pages.count);
  const shownKey = shown.join(",");
  useEffect(() => {
    root.current?.scrollTo?.({ top: 0 });
    onNeedPages?.(shown);
    // The shown pages are named by their key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shownKey, pageLayout, onNeedPages]);

  return (
    <div className="pdf-page-view" ref={root} data-testid="pdf-page-view" data-page-layout={pageLayout}>
      <div className="pdf-page-spread" style={{ gap: `${PAGE_VIEW_GAP}px` }}>
        {view.width > 0
          ? shown.map((index) => {
              const size = pageViewSize(pdfPageSize(pages, index), shown.length, view.width, view.height);
              return (
                <PdfPageBox
                  key={index}
                  document={props.document}
                  index={index}
                  label={pdfPageLabel(pages, index)}
                  width={size.width}
                  height={size.height}
                  drawn
                  highlight={searchTarget?.pageIndex === index ? searchTarget.rects : undefined}
                  onRendered={props.onRendered}
                  onError={props.onError}
                />
              );
            })
          : null}
      </div>
    </div>
  );
}
