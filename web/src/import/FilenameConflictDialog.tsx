// The modal dialog that asks what to do about one chosen file whose name a library (or cloud) publication already
// carries: whether it is the same book, and which file stays. Escape and a press on the backdrop cancel it.
import { type ReactNode, useEffect, useRef, useState } from "react";
import type { TranslateFunction } from "../i18n/useI18n";
import type { LibraryItem } from "../services/readerApi";
import { BookCheckIcon, CloudIcon, HardDriveIcon, HistoryIcon, Trash2Icon, XIcon } from "./icons";
import "./importDialogs.css";

export type Relation = "SAME_BOOK" | "DIFFERENT_BOOK";
export type FileChoice = "CURRENT" | "EXISTING";
export type ExistingSource = "LOCAL" | "CLOUD";

export interface FilenameDecision {
  relation: Relation;
  fileChoice: FileChoice;
}

function Segment({
  pressed,
  onPress,
  icon,
  label,
  detail,
}: {
  pressed: boolean;
  onPress: () => void;
  icon: ReactNode;
  label: string;
  detail: string;
}) {
  return (
    <button type="button" className="filename-conflict-segment" aria-pressed={pressed} onClick={onPress}>
      {icon}
      <strong>{label}</strong>
      <small>{detail}</small>
    </button>
  );
}

export function FilenameConflictDialog({
  currentFileName,
  existing,
  existingSource = "LOCAL",
  onCancel,
  onConfirm,
  t,
}: {
  currentFileName: string;
  existing: Pick<LibraryItem, "sourceFileName" | "title">;
  existingSource?: ExistingSource;
  onCancel: () => void;
  onConfirm: (decision: FilenameDecision) => void;
  t: TranslateFunction;
}) {
  const [relation, setRelation] = useState<Relation>("SAME_BOOK");
  const [fileChoice, setFileChoice] = useState<FileChoice>("CURRENT");
  const closeButton = useRef<HTMLButtonElement>(null);
  // The listener reads the latest callback, so a new onCancel from the parent needs no re-subscription.
  const cancel = useRef(onCancel);
  cancel.current = onCancel;

  useEffect(() => {
    closeButton.current?.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") cancel.current();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  const cloud = existingSource === "CLOUD";
  return (
    <div className="filename-conflict-backdrop" role="presentation" onMouseDown={onCancel}>
      <div
        className="filename-conflict-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="filename-conflict-title"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <header className="filename-conflict-header">
          <div>
            <h2 id="filename-conflict-title">{t("component.filenameConflictDialog.aBookWithThisFilenameExists")}</h2>
            <small>{currentFileName}</small>
          </div>
          <button
            ref={closeButton}
            type="button"
            className="dialog-close"
            aria-label={t("app.close")}
            title={t("app.close")}
            onClick={onCancel}
          >
            <XIcon />
          </button>
        </header>
        <div className="filename-conflict-body">
          <section>
            <h3>{t("component.filenameConflictDialog.isThisTheSameBook")}</h3>
            <div className="filename-conflict-segments">
              <Segment
                pressed={relation === "SAME_BOOK"}
                onPress={() => setRelation("SAME_BOOK")}
                icon={<BookCheckIcon />}
                label={t("component.filenameConflictDialog.sameBook")}
                detail={t("component.filenameConflictDialog.mergeProgressNotesHighlightsAndStatistics")}
              />
              <Segment
                pressed={relation === "DIFFERENT_BOOK"}
                onPress={() => setRelation("DIFFERENT_BOOK")}
                icon={<Trash2Icon />}
                label={t("component.filenameConflictDialog.differentBook")}
                detail={t("component.filenameConflictDialog.deleteOldReadingDataIfTheCurrentFileWins")}
              />
            </div>
          </section>
          <section>
            <h3>{t("component.filenameConflictDialog.whichFileShouldBeUsed")}</h3>
            <div className="filename-conflict-segments">
              <Segment
                pressed={fileChoice === "CURRENT"}
                onPress={() => setFileChoice("CURRENT")}
                icon={<HardDriveIcon />}
                label={t("component.filenameConflictDialog.useCurrentFile")}
                detail={currentFileName}
              />
              <Segment
                pressed={fileChoice === "EXISTING"}
                onPress={() => setFileChoice("EXISTING")}
                icon={cloud ? <CloudIcon /> : <HistoryIcon />}
                label={t(
                  cloud
                    ? "component.filenameConflictDialog.useCloudFile"
                    : "component.filenameConflictDialog.keepExistingFile",
                )}
                detail={existing.sourceFileName || existing.title}
              />
            </div>
          </section>
          {relation === "DIFFERENT_BOOK" && fileChoice === "CURRENT" ? (
            <p className="filename-conflict-warning" role="alert">
              <Trash2Icon size={16} />
              {t("component.filenameConflictDialog.thisPermanentlyDeletesTheOldBookSProgressNotesHighlights")}
            </p>
          ) : null}
        </div>
        <footer className="import-dialog-footer">
          <button type="button" className="secondary" onClick={onCancel}>
            {t("app.cancel")}
          </button>
          <button type="button" className="primary" onClick={() => onConfirm({ relation, fileChoice })}>
            {t("component.filenameConflictDialog.confirm")}
          </button>
        </footer>
      </div>
    </div>
  );
}
