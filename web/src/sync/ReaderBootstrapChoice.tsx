// The first-sync choice at the top of the signed-in account panel: the two libraries' counts, one block per pair
// of local and cloud books with the same full file name (same book or not, which file to keep), and the two
// buttons that confirm the first sync with the cloud's or this device's reading settings.
import type { TranslateFunction } from "../i18n/useI18n";
import type { PreferenceChoice } from "./confirmFirstSync";
import { type BootstrapSummary, type DecisionMap, type PublicationDecision, decisionsComplete } from "./syncRecords";

export interface ReaderBootstrapChoiceProps {
  t: TranslateFunction;
  summary: BootstrapSummary;
  decisions: DecisionMap;
  busy: boolean;
  onDecide: (localPublicationId: string, change: Partial<PublicationDecision>) => void;
  onConfirm: (choice: PreferenceChoice) => void;
}

function CloudIcon() {
  return (
    <svg
      width="22"
      height="22"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      aria-hidden="true"
    >
      <path d="M17.5 19H9a7 7 0 1 1 6.71-9h1.79a4.5 4.5 0 1 1 0 9Z" />
    </svg>
  );
}

export function ReaderBootstrapChoice({
  t,
  summary,
  decisions,
  busy,
  onDecide,
  onConfirm,
}: ReaderBootstrapChoiceProps) {
  const choice = (active: boolean) => (active ? "active" : undefined);
  const complete = decisionsComplete(summary, decisions);
  return (
    <section className="reader-bootstrap-choice" aria-labelledby="reader-bootstrap-title">
      <span className="reader-bootstrap-choice-icon">
        <CloudIcon />
      </span>
      <div className="reader-bootstrap-choice-content">
        <h3 id="reader-bootstrap-title">{t("component.readerAccountPanel.reviewBooksWithTheSameFileName")}</h3>
        <p>
          {t("component.readerAccountPanel.localAndCloudBooksOnlyIdenticalFullFileNamesIncluding", {
            localPublicationCount: summary.localPublicationCount,
            cloudPublicationCount: summary.cloudPublicationCount,
          })}
        </p>
        {summary.filenameConflicts.map((conflict) => {
          const decision = decisions[conflict.localPublicationId] ?? {};
          const decide = (change: Partial<PublicationDecision>) => onDecide(conflict.localPublicationId, change);
          return (
            <div
              className="reader-bootstrap-conflict"
              key={`${conflict.localPublicationId}\u0000${conflict.cloudPublicationId}`}
              data-local-publication-id={conflict.localPublicationId}
            >
              <strong>{conflict.sourceFileName}</strong>
              <span>
                {t("component.readerAccountPanel.localCloud", {
                  localTitle: conflict.localTitle,
                  cloudTitle: conflict.cloudTitle,
                })}
              </span>
              <div className="reader-bootstrap-decision-row" data-row="relation">
                <span>{t("component.readerAccountPanel.relationship")}</span>
                <button
                  type="button"
                  className={choice(decision.relation === "SAME_BOOK")}
                  aria-pressed={decision.relation === "SAME_BOOK"}
                  onClick={() => decide({ relation: "SAME_BOOK" })}
                >
                  {t("component.filenameConflictDialog.sameBook")}
                </button>
                <button
                  type="button"
                  className={choice(decision.relation === "DIFFERENT_BOOK")}
                  aria-pressed={decision.relation === "DIFFERENT_BOOK"}
                  onClick={() => decide({ relation: "DIFFERENT_BOOK" })}
                >
                  {t("component.readerAccountPanel.differentBooks")}
                </button>
              </div>
              <div className="reader-bootstrap-decision-row" data-row="file">
                <span>{t("component.readerAccountPanel.keepFile")}</span>
                <button
                  type="button"
                  className={choice(decision.fileChoice === "CURRENT")}
                  aria-pressed={decision.fileChoice === "CURRENT"}
                  onClick={() => decide({ fileChoice: "CURRENT" })}
                >
                  {t("component.readerAccountPanel.currentLocalFile")}
                </button>
                <button
                  type="button"
                  className={choice(decision.fileChoice === "CLOUD")}
                  aria-pressed={decision.fileChoice === "CLOUD"}
                  disabled={conflict.cloudFileState !== "READY"}
                  onClick={() => decide({ fileChoice: "CLOUD" })}
                >
                  {t("component.readerAccountPanel.cloudFile")}
                </button>
              </div>
              {decision.relation === "DIFFERENT_BOOK" ? (
                <p className="reader-bootstrap-danger">
                  {t("component.readerAccountPanel.choosingDifferentBooksDeletesTheReplacedBookSProgressNotes")}{" "}
                  {/* Says which side loses what: the local book's history goes either way, and keeping the local
                      file also resets the cloud book's history everywhere. */}
                  {decision.fileChoice === undefined
                    ? null
                    : t(
                        decision.fileChoice === "CURRENT"
                          ? "component.readerAccountPanel.differentBooksKeepingTheLocalFile"
                          : "component.readerAccountPanel.differentBooksTakingTheCloudFile",
                      )}
                </p>
              ) : decision.relation === "SAME_BOOK" ? (
                <p>{t("component.readerAccountPanel.readingHistoryCategoriesAnnotationsAndStatisticsWillBeMerged")}</p>
              ) : null}
            </div>
          );
        })}
        {complete ? null : <p className="reader-bootstrap-pending">{t("sync.chooseForEveryPair")}</p>}
        <div className="reader-bootstrap-choice-actions">
          <span>{t("component.readerAccountPanel.readingSettings")}</span>
          <button type="button" disabled={busy || !complete} onClick={() => onConfirm("CLOUD")}>
            {t("component.readerAccountPanel.useCloudSettings")}
          </button>
          <button type="button" className="primary" disabled={busy || !complete} onClick={() => onConfirm("LOCAL")}>
            {t("component.readerAccountPanel.useLocalSettings")}
          </button>
        </div>
      </div>
    </section>
  );
}
