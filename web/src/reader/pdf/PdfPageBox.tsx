// One page box of the PDF views: the page's label, and while the view wants it drawn, a canvas with a spinner until
// the page has rendered, plus the highlight of a located search match. Leaving the render set (or unmounting)
// aborts the drawing and shrinks the canvas to 1 × 1, which frees its pixels at once.
import { memo, useEffect, useRef, useState } from "react";
import type { PDFDocumentProxy } from "pdfjs-dist";
import type { PdfRect } from "../../pdf/pdfGeometry";
import { isAbortError, renderPdfPage } from "../../pdf/pdfRuntime";

export interface PdfPageBoxProps {
  document: PDFDocumentProxy;
  index: number;
  label: string;
  width: number;
  height: number;
  /** Whether the page holds a canvas now. */
  drawn: boolean;
  highlight?: readonly PdfRect[];
  style?: React.CSSProperties;
  onRendered?: (index: number) => void;
  onError?: (index: number, error: unknown) => void;
}

function PdfPageCanvas({
  document,
  index,
  width,
  onRendered,
  onError,
}: Pick<PdfPageBoxProps, "document" | "index" | "width" | "onRendered" | "onError">) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [rendered, setRendered] = useState(false);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const controller = new AbortController();
    setRendered(false);
    renderPdfPage(document, index, canvas, width, controller.signal).then(
      () => {
        if (controller.signal.aborted) return;
        setRendered(true);
        onRendered?.(index);
      },
      (failure: unknown) => {
        if (controller.signal.aborted || isAbortError(failure)) return;
        canvas.width = 1;
        canvas.height = 1;
        onError?.(index, failure);
      },
    );
    return () => {
      controller.abort();
      canvas.width = 1;
      canvas.height = 1;
    };
    // Callbacks may change identity between renders; a new drawing is needed only for a new page or width.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [document, index, width]);
  return (
    <>
      <canvas ref={canvasRef} className="pdf-page-canvas" aria-label={`PDF page ${index + 1}`} />
      {rendered ? null : <span className="pdf-page-spinner" aria-hidden="true" />}
    </>
  );
}

export const PdfPageBox = memo(function PdfPageBox(props: PdfPageBoxProps) {
  const { index, label, width, height, drawn, highlight, style } = props;
  return (
    <div
      className="pdf-page-box"
      data-page-index={index}
      data-drawn={drawn ? "true" : "false"}
      style={{ ...style, width: `${width}px`, height: `${height}px` }}
    >
      {drawn ? (
        <PdfPageCanvas
          document={props.document}
          index={index}
          width={width}
          onRendered={props.onRendered}
          onError={props.onError}
        />
      ) : null}
      {drawn && highlight && highlight.length > 0 ? (
        <div className="pdf-page-highlights" aria-hidden="true">
          {highlight.map((rect, i) => (
            <span
              key={i}
              className="pdf-page-highlight"
              style={{
                left: `${rect.left * 100}%`,
                top: `${rect.top * 100}%`,
                width: `${rect.width * 100}%`,
                height: `${rect.height * 100}%`,
              }}
            />
          ))}
        </div>
      ) : null}
      <span className="pdf-page-label">{label}</span>
    </div>
  );
});
