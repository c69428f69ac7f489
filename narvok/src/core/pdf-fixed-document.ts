// The fixed document the engine's own PDF parser makes, as the renderers see it (pages, their text and display
// lists), and the guard that tells it from other fixed documents. Its imports of the parser are types only, so a
// renderer can test a document without loading the parser.
import type { PdfDocument } from "../parsers/pdf-document";
import type { PageDisplayList } from "./display-list";
import type { FixedDocument } from "./model";

export interface FixedPage {
  index: number;
  /** Page units, after the page's own rotation. */
  width: number;
  height: number;
  /** Always 0: the page's Rotate is already in its size and display list, so viewers must not turn it again. */
  rotation: 0;
  /** The page's own Rotate (0, 90, 180 or 270), for display only. */
  pageRotation: number;
}

export interface PageTextRun {
  text: string;
  /** [fontSize, 0, 0, fontSize, x, y]: page units, y downward, at the baseline. */
  transform: [number, number, number, number, number, number];
  width: number;
  height: number;
  fontSize: number;
  fontFamily: string;
  fontWeight: string;
  fontStyle: string;
}

export interface PdfPageTextRecord {
  pageIndex: number;
  width: number;
  height: number;
  runs: PageTextRun[];
  text: string;
}

export interface PdfFixedDocument extends FixedDocument {
  format: "pdf";
  pdf: PdfDocument;
  getPage(index: number): Promise<FixedPage>;
  getPages(): Promise<FixedPage[]>;
  getPageText(index: number): Promise<PdfPageTextRecord>;
  getPageDisplayList(index: number): Promise<PageDisplayList>;
  destroy(): void;
}

/** A fixed document that the engine's own PDF parser made: one that can hand out display lists. */
export function isPdfFixedDocument(doc: unknown): doc is PdfFixedDocument {
  return (
    typeof doc === "object" &&
    doc !== null &&
    (doc as { kind?: unknown; format?: unknown }).kind === "fixed-document" &&
    (doc as { kind?: unknown; format?: unknown }).format === "pdf" &&
    typeof (doc as PdfFixedDocument).getPageDisplayList === "function"
  );
}
