// The pages of an open PDF, completed lazily: pages start with page 1's size, and a page's own size is fetched (at
// most 6 at a time) once a view is about to draw it. The list changes identity only when a measured size differs,
// so a document of equal pages never makes the views lay out again.
import { useCallback, useEffect, useRef, useState } from "react";
import type { PDFDocumentProxy } from "pdfjs-dist";
import { measurePage } from "../../pdf/pdfRuntime";
import { type PdfPageList, withMeasuredSize } from "../../pdf/pdfPages";

const IN_FLIGHT = 6;

export function usePdfPages(
  document: PDFDocumentProxy | null,
  initial: PdfPageList,
): [PdfPageList, (indices: readonly number[]) => void] {
  const [pages, setPages] = useState<PdfPageList>(initial);
  const measured = useRef(new Set<number>([0]));
  const queue = useRef<number[]>([]);
  const running = useRef(0);
  const live = useRef(true);

  useEffect(() => {
    setPages(initial);
    measured.current = new Set([0]);
    queue.current = [];
    live.current = true;
    return () => {
      live.current = false;
    };
  }, [document, initial]);

  const pump = useCallback(() => {
    if (!document) return;
    while (running.current < IN_FLIGHT && queue.current.length > 0) {
      const index = queue.current.shift()!;
      running.current += 1;
      measurePage(document, index)
        .then((size) => {
          if (live.current) setPages((current) => withMeasuredSize(current, index, size));
        })
        // An unreadable page keeps the stand-in size; drawing it reports the failure.
        .catch(() => undefined)
        .finally(() => {
          running.current -= 1;
          pump();
        });
    }
  }, [document]);

  const need = useCallback(
    (indices: readonly number[]) => {
      for (const index of indices) {
        if (measured.current.has(index)) continue;
        measured.current.add(index);
        queue.current.push(index);
      }
      pump();
    },
    [pump],
  );
  return [pages, need];
}
