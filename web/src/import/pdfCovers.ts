// First-page covers for imported PDF files that came without one: page 1 drawn at most 600 × 900 CSS pixels,
// encoded as WebP and stored through the cover command as a generated PDF cover. Publications are done one after
// another so that only one document and one canvas are alive at a time; a failure counts the publication as
// failed and the next one is tried.
import { readerApi } from "../services/readerApi";
import { coverCssWidth } from "../pdf/pdfGeometry";

export interface PdfCoverCandidate {
  id: string;
  format: string;
  coverPath: string | null;
}

export const PDF_COVER_SOURCE = "PDF_GENERATED";
const COVER_TYPE = "image/webp";
const COVER_QUALITY = 0.86;

/** The steps of one cover, replaceable so that the loop can be checked without pdf.js. */
export interface PdfCoverSteps {
  /** Draws page 1 of the publication into the canvas at the cover size; closes the document itself. */
  drawFirstPage(publicationId: string, canvas: HTMLCanvasElement): Promise<void>;
  encode(canvas: HTMLCanvasElement): Promise<Blob>;
  save(publicationId: string, image: Blob): Promise<unknown>;
  createCanvas(): HTMLCanvasElement;
}

export function needsPdfCover(item: PdfCoverCandidate): boolean {
  return item.format.toUpperCase() === "PDF" && !item.coverPath;
}

export function encodeCanvas(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => (blob && blob.size > 0 ? resolve(blob) : reject(new Error("PDF 封面编码失败"))),
      COVER_TYPE,
      COVER_QUALITY,
    );
  });
}

export async function generateCoversWith(
  items: readonly PdfCoverCandidate[],
  steps: PdfCoverSteps,
): Promise<{ failed: number; generated: number }> {
  let failed = 0;
  let generated = 0;
  for (const item of items) {
    if (!needsPdfCover(item)) continue;
    const canvas = steps.createCanvas();
    try {
      await steps.drawFirstPage(item.id, canvas);
      await steps.save(item.id, await steps.encode(canvas));
      generated += 1;
    } catch (failure) {
      failed += 1;
      console.warn("PDF cover not generated", item.id, failure);
    } finally {
      // A large canvas holds its pixels until it is shrunk, whatever happens to the element.
      canvas.width = 1;
      canvas.height = 1;
    }
  }
  return { failed, generated };
}

async function drawFirstPage(publicationId: string, canvas: HTMLCanvasElement): Promise<void> {
  const runtime = await import("../pdf/pdfRuntime");
  const open = await runtime.openPdf(publicationId);
  try {
    const size = await runtime.measurePage(open.document, 0);
    await runtime.renderPdfPage(open.document, 0, canvas, coverCssWidth(size), undefined, 1);
  } finally {
    open.destroy();
  }
}

/** Generates and stores the missing first-page covers of the given publications. */
export function generateImportedPdfCovers(
  items: readonly PdfCoverCandidate[],
): Promise<{ failed: number; generated: number }> {
  return generateCoversWith(items, {
    drawFirstPage,
    encode: encodeCanvas,
    save: (id, image) => readerApi.savePublicationCover(id, image, PDF_COVER_SOURCE),
    createCanvas: () => document.createElement("canvas"),
  });
}
