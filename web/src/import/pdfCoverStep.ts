// The cover step that ends an import: while the first-page-cover setting is on, imported PDF files that came
// without a cover get page 1 as their cover. pdf.js is loaded only when there is such a file.
import type { TranslateFunction } from "../i18n/useI18n";
import type { ImportOutcome } from "../services/readerApi";
import { generateImportedPdfCovers, needsPdfCover } from "./pdfCovers";
import { readPdfFirstPageCover } from "../preferences/appearanceState";

/** Makes the missing PDF covers of a decided batch; answers how many could not be made. */
export async function makePdfCovers(
  outcome: ImportOutcome,
  setBusy: (text: string | null) => void,
  t: TranslateFunction,
  enabled: () => boolean = readPdfFirstPageCover,
): Promise<number> {
  const candidates = outcome.imported.filter(needsPdfCover);
  if (candidates.length === 0 || !enabled()) return 0;
  setBusy(t("app.generatingPdfCovers"));
  try {
    return (await generateImportedPdfCovers(candidates)).failed;
  } catch (failure) {
    // pdf.js itself did not load: none of the covers was made.
    console.warn("PDF covers not generated", failure);
    return candidates.length;
  } finally {
    setBusy(null);
  }
}
