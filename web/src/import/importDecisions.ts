// The decisions an import batch leaves open, taken in a fixed order: first the deleted-publication histories of the
// whole batch in one dialog, then each same-named publication in a dialog of its own. Each answer is carried out
// through the decision commands of the service layer; a failing command is listed with the batch's failures and
// the rest of the batch carries on. The dialogs are reached through `DecisionPrompts`, so this runs without React.
import type { TranslateFunction } from "../i18n/useI18n";
import { type ImportOutcome, type LibraryItem, type PublicationType, readerApi } from "../services/readerApi";
import type { ExistingSource, FilenameDecision } from "./FilenameConflictDialog";
import type { HistoryChoice, HistoryConflict } from "./ImportHistoryDialog";
import { fileNameOf } from "./fileNames";
import { hostErrorText } from "../errors/hostErrorText";

export interface FilenameRequest {
  path: string;
  currentFileName: string;
  existing: LibraryItem;
  existingSource: ExistingSource;
}

/** What the sequence needs of the window: its dialogs (null for a cancel), its busy line and its error toast. */
export interface DecisionPrompts {
  askHistory(conflicts: readonly HistoryConflict[]): Promise<Record<string, HistoryChoice> | null>;
  askFilename(request: FilenameRequest): Promise<FilenameDecision | null>;
  setBusy(text: string | null): void;
  warn(text: string): void;
}

/** The cloud catalogue's entries travel with an id of this prefix. */
const CLOUD_ID_PREFIX = "cloud:";

export async function resolveHistoryConflicts(
  outcome: ImportOutcome,
  publicationType: PublicationType,
  prompts: DecisionPrompts,
  t: TranslateFunction,
): Promise<ImportOutcome> {
  if (outcome.historyConflicts.length === 0) return outcome;
  prompts.setBusy(null);
  const choices = await prompts.askHistory(outcome.historyConflicts);
  if (choices === null) return outcome;
  const next: ImportOutcome = { ...outcome, imported: [...outcome.imported], failures: [...outcome.failures] };
  next.historyConflicts = [];
  for (const conflict of outcome.historyConflicts) {
    const choice = Object.prototype.hasOwnProperty.call(choices, conflict.path) ? choices[conflict.path] : "SKIP";
    if (choice === "SKIP") {
      next.historyConflicts.push(conflict);
      continue;
    }
    prompts.setBusy(t("app.restoringReadingDataFor", { title: conflict.candidate.title }));
    try {
      const { publication, warning } = await readerApi.resolveDeletedPublicationImport(
        conflict.path,
        conflict.candidate.publicationId,
        publicationType,
        choice === "REPLACE" ? "DIFFERENT_BOOK" : "SAME_BOOK",
      );
      next.imported.push(publication);
      if (warning) prompts.warn(warning);
    } catch (failure) {
      next.failures.push(hostErrorText(failure));
    }
  }
  return next;
}

export async function resolveFilenameConflicts(
  outcome: ImportOutcome,
  publicationType: PublicationType,
  prompts: DecisionPrompts,
  t: TranslateFunction,
): Promise<ImportOutcome> {
  if (outcome.conflicts.length === 0) return outcome;
  const next: ImportOutcome = { ...outcome, imported: [...outcome.imported], failures: [...outcome.failures] };
  next.conflicts = [];
  for (const conflict of outcome.conflicts) {
    const existing = conflict.publication;
    prompts.setBusy(null);
    const decision = await prompts.askFilename({
      path: conflict.path,
      currentFileName: fileNameOf(conflict.path),
      existing,
      existingSource: existing.id.startsWith(CLOUD_ID_PREFIX) ? "CLOUD" : "LOCAL",
    });
    if (decision === null) {
      next.conflicts.push(conflict);
      continue;
    }
    // Keeping the existing file is decided: nothing to send, and nothing left to count as skipped.
    if (decision.fileChoice === "EXISTING") continue;
    prompts.setBusy(
      t(
        decision.relation === "SAME_BOOK" ? "app.mergingAndReplacingItsFile" : "app.clearingOldReadingDataAndReplacing",
        { title: existing.title },
      ),
    );
    try {
      next.imported.push(
        await readerApi.resolveImportFilenameConflict(
          conflict.path,
          publicationType,
          existing.id,
          decision.relation,
          "CURRENT",
        ),
      );
    } catch (failure) {
      next.failures.push(hostErrorText(failure));
    }
  }
  return next;
}

/** Both steps, history first; the busy line is cleared when the batch is decided. */
export async function resolveImportDecisions(
  outcome: ImportOutcome,
  publicationType: PublicationType,
  prompts: DecisionPrompts,
  t: TranslateFunction,
): Promise<ImportOutcome> {
  try {
    const afterHistory = await resolveHistoryConflicts(outcome, publicationType, prompts, t);
    return await resolveFilenameConflicts(afterHistory, publicationType, prompts, t);
  } finally {
    prompts.setBusy(null);
  }
}

/**
 * The line that ends a batch: how many came in, the first failure, how many same-named items were left undecided
 * and how many PDF first-page covers could not be made. The fragments are written in Chinese in every language, as
 * the library's import toast has them.
 */
export function importSummary(outcome: ImportOutcome, t: TranslateFunction, coverFailures = 0): string {
  const skipped = outcome.conflicts.length + outcome.historyConflicts.length;
  const count = outcome.imported.length;
  if (outcome.failures.length === 0 && skipped === 0) {
    return coverFailures > 0
      ? t("app.importedPdfCoverSWereNotGeneratedUseTheContext", { length: count, pdfCoverFailures: coverFailures })
      : t("app.importedItemS", { length: count });
  }
  return t("app.imported", {
    length: count,
    value2: outcome.failures.length > 0 ? `；${outcome.failures.length} 项失败：${outcome.failures[0]}` : "",
    value3: skipped > 0 ? `；跳过 ${skipped} 个同名内容` : "",
    value4: coverFailures > 0 ? `；${coverFailures} 个 PDF 封面未生成` : "",
  });
}
