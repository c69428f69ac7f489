// The modal dialog that asks, for a whole import batch at once, what to do with each deleted publication whose
// reading history matched a chosen file: restore it, replace it, or skip the file. It only collects the choices;
// the import sequence runs the commands.
import { useState } from "react";
import type { TranslateFunction } from "../i18n/useI18n";
import type { ImportHistoryCandidate } from "../services/readerApi";
import { fileNameOf } from "./fileNames";
import { BookOpenIcon, HistoryIcon, XIcon } from "./icons";
import "./importDialogs.css";

export type HistoryChoice = "MERGE" | "REPLACE" | "SKIP";

export const HISTORY_CHOICES: readonly { value: HistoryChoice; key: string }[] = [
  { value: "MERGE", key: "component.importHistoryDialog.sameBookRestoreDataAndUseCurrentFile" },
  { value: "REPLACE", key: "component.importHistoryDialog.differentBookDeleteOldDataAndUseCurrentFile" },
  { value: "SKIP", key: "component.importHistoryDialog.keepOldRecordAndSkipCurrentFile" },
];

export interface HistoryConflict {
  path: string;
  candidate: ImportHistoryCandidate;
}

/** Whole minutes, halves upwards. */
function readingMinutes(seconds: number): number {
  return Math.floor(seconds / 60 + 0.5);
}

function allMerge(conflicts: readonly HistoryConflict[]): Record<string, HistoryChoice> {
  return Object.fromEntries(conflicts.map(({ path }) => [path, "MERGE" as HistoryChoice]));
}

export function ImportHistoryDialog({
  conflicts,
  onCancel,
  onConfirm,
  t,
}: {
  conflicts: readonly HistoryConflict[];
  onCancel: () => void;
  onConfirm: (choices: Record<string, HistoryChoice>) => void;
  t: TranslateFunction;
}) {
  // Created once with the dialog: a new batch mounts a new dialog with fresh defaults.
  const [choices, setChoices] = useState<Record<string, HistoryChoice>>(() => allMerge(conflicts));
  const choose = (path: string, choice: HistoryChoice) => setChoices((current) => ({ ...current, [path]: choice }));

  return (
    <div className="import-history-backdrop" role="presentation">
      <div className="import-history-dialog" role="dialog" aria-modal="true" aria-labelledby="import-history-title">
        <header className="import-history-header">
          <HistoryIcon size={20} />
          <h2 id="import-history-title">{t("component.importHistoryDialog.readingDataFromDeletedBooksWasFound")}</h2>
          <button type="button" className="dialog-close round" aria-label={t("app.close")} onClick={onCancel}>
            <XIcon size={18} />
          </button>
        </header>
        <p className="import-history-intro">
          {t("component.importHistoryDialog.importSMayMatchPreviouslyDeletedBooksReadingHistoryIs", {
            length: conflicts.length,
          })}
        </p>
        <div className="import-history-batch-actions">
          <button type="button" onClick={() => setChoices(allMerge(conflicts))}>
            <BookOpenIcon size={14} />
            {t("component.importHistoryDialog.restoreAllAsTheSameBooks")}
          </button>
        </div>
        <ul className="import-history-list">
          {conflicts.map(({ path, candidate }, index) => (
            // A path chosen twice shows twice, sharing one choice; the index keeps the keys apart.
            <li key={`${index}:${path}`} className="import-history-entry">
              <div className="import-history-texts">
                <strong>
                  《<bdi>{candidate.title}</bdi>》
                </strong>
                <small>
                  {fileNameOf(path)} · {candidate.format} · {t("component.importHistoryDialog.sameFullFileName")}
                </small>
                <span>
                  {t("component.importHistoryDialog.noteSHighlightSMinRead", {
                    value1: candidate.hasProgress ? "有阅读进度" : "无阅读进度",
                    noteCount: candidate.noteCount,
                    round: readingMinutes(candidate.totalReadingSeconds),
                  })}
                </span>
              </div>
              <select
                aria-label={t("component.importHistoryDialog.resolve", { title: candidate.title })}
                value={choices[path] ?? "SKIP"}
                onChange={(event) => choose(path, event.target.value as HistoryChoice)}
              >
                {HISTORY_CHOICES.map(({ value, key }) => (
                  <option key={value} value={value}>
                    {t(key)}
                  </option>
                ))}
              </select>
            </li>
          ))}
        </ul>
        <footer className="import-dialog-footer">
          <button type="button" className="secondary" onClick={onCancel}>
            {t("component.importHistoryDialog.cancel")}
          </button>
          <button type="button" className="primary" onClick={() => onConfirm(choices)}>
            {t("component.importHistoryDialog.confirmAndContinue")}
          </button>
        </footer>
      </div>
    </div>
  );
}
