// The screen over the reader while a publication opens: its cover (or a book icon), its title and a line saying
// what happens; after a failure the failure as heading, with the way back to the library and a retry.
import { toAssetUrl } from "../bridge/hostBridge";
import { useI18n } from "../i18n/useI18n";
import type { TabEntry } from "./tabs";

export interface OpeningScreenProps {
  entry: TabEntry | null;
  error: string;
  leaving: boolean;
  onBack: () => void;
  onRetry: () => void;
}

export function OpeningScreen({ entry, error, leaving, onBack, onRetry }: OpeningScreenProps) {
  const { t } = useI18n();
  const failed = error !== "";
  const cover = toAssetUrl(entry?.coverPath);
  const heading = failed ? error : entry?.title || t("app.preparingReader");
  let line: string;
  if (failed) line = t("app.thePublicationIsUnchangedTryAgainOrReturnToThe");
  else if (entry?.readBefore === false) line = t("app.openingTheBook");
  else if (entry?.readBefore && entry.author) line = t("app.restoringYourPlace", { author: entry.author });
  else if (entry?.readBefore) line = t("app.returningToYourPlace");
  else line = t("app.preparingReadingContent");
  return (
    <section
      className="reader-opening"
      role={failed ? "alert" : "status"}
      aria-live="polite"
      data-error={String(failed)}
      data-leaving={String(leaving)}
    >
      <div className="reader-opening-cover">
        {cover ? (
          <img src={cover} alt="" />
        ) : (
          <svg className="reader-opening-book" viewBox="0 0 24 24" aria-hidden="true">
            <path d="M5 4h10a3 3 0 0 1 3 3v13H8a3 3 0 0 1-3-3z M8 17h10" fill="none" stroke="currentColor" />
          </svg>
        )}
      </div>
      <h1 className="reader-opening-title">{heading}</h1>
      <p className="reader-opening-line">{line}</p>
      {failed ? (
        <div className="reader-opening-actions">
          <button type="button" onClick={onBack}>
            {t("app.backToLibrary")}
          </button>
          <button type="button" className="primary" onClick={onRetry}>
            {t("app.retry")}
          </button>
        </div>
      ) : (
        <div className="reader-opening-progress" role="progressbar" aria-label={t("app.preparingReader")} />
      )}
    </section>
  );
}
