// The reading position of a PDF: the locator written after every page jump and every scroll of the scroll view,
// and the page a reopened PDF comes back to. The host keeps `pageIndex`, `pageCount`, `offsetY` and `progression`.

const clamp01 = (x: number) => Math.min(1, Math.max(0, Number.isFinite(x) ? x : 0));

export interface PdfLocator {
  format: "pdf";
  offsetY: number;
  pageCount: number;
  pageIndex: number;
  progression: number;
}

/** How far through the document a place is: the page (plus the part scrolled past) over the last page. */
export function pdfProgression(pageIndex: number, offsetY: number, pageCount: number): number {
  if (pageCount <= 1) return 0;
  return clamp01((pageIndex + offsetY) / (pageCount - 1));
}

/** The locator of a place, its fields in the order the host keeps them. */
export function pdfLocator(pageIndex: number, offsetY: number, pageCount: number, fromScroll: boolean): PdfLocator {
  const y = clamp01(offsetY);
  // A jump counts whole pages; a scroll report counts the part of the page scrolled past as well.
  const progression = pdfProgression(pageIndex, fromScroll ? y : 0, pageCount);
  return { format: "pdf", offsetY: y, pageCount, pageIndex, progression };
}

export interface PdfStartPlace {
  pageIndex: number;
  offsetY: number;
  progression: number;
}

/** The place a PDF opens at, from the stored locator text and the progress record's progression. */
export function pdfStartPlace(
  locatorJson: string | null | undefined,
  recordProgression: number | undefined,
  pageCount: number,
): PdfStartPlace {
  let stored: Record<string, unknown> = {};
  try {
    const value: unknown = locatorJson ? JSON.parse(locatorJson) : {};
    if (value && typeof value === "object" && !Array.isArray(value)) stored = value as Record<string, unknown>;
  } catch {
    stored = {};
  }
  const number = (key: string) =>
    typeof stored[key] === "number" && Number.isFinite(stored[key]) ? (stored[key] as number) : undefined;
  const progression = clamp01(number("progression") ?? recordProgression ?? 0);
  const last = Math.max(0, pageCount - 1);
  const index = number("pageIndex") ?? Math.round(progression * last);
  return {
    pageIndex: Math.min(last, Math.max(0, Math.floor(index))),
    offsetY: clamp01(number("offsetY") ?? 0),
    progression,
  };
}
