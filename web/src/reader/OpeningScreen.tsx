// The screen over the reader while a publication opens: its cover (or a book icon), its title and a line saying
// what happens; after a failure the failure as heading, with the way back to the library and a retry, in the
// reading theme the book would have shown in (a night reader is not woken by a white page).
import { toAssetUrl } from "../bridge/hostBridge";
import { useI18n } from "../i18n/useI18n";
import { loadComicPreferences, loadEbookPreferences } from "../preferences/readerPreferences";
import { readerTheme } from "../styles/readerThemes";
import type { TabEntry } from "./tabs";

const COMIC_FORMATS = new Set(["CBZ", "CBR", "ZIP", "RAR", "DIR"]);

/** The reading theme a publication of `format` is shown in. */
export function readingThemeOf(format: string | undefined): string {
  return COMIC_FORMATS.has((format ?? "").toUpperCase()) ? loadComicPreferences().theme : loadEbookPreferences().theme;
}

/** The colours of a reading theme as the page's reader variables, with the theme named for the chrome's rules. */
export function readingThemeFrame(theme: string) {
  const colours = readerTheme(theme);
  return {
    "data-reader-theme": theme,
    style: { ["--reader-background" as string]: colours.background, ["--reader-text" as string]: colours.text },
  };
}

/** The cover of a publication, or the book icon where it has none. */
export function OpeningCover({ coverPath }: { coverPath?: string }) {
  const cover = toAssetUrl(coverPath);
  return (
    <div className="reader-opening-cover">
      {cover ? (
        <img src={cover} alt="" />
      ) : (
        <svg className="reader-opening-book" viewBox="0 0 24 24" aria-hidden="true">
          <path d="M5 4h10a3 3 0 0 1 3 3v13H8a3 3 0 0 1-3-3z M8 17h10" fill="none" stroke="currentColor" />
        </svg>
      )}
    </div>
  );
}

export interface OpeningActionsProps {
  onBack: () => void;
  /** The label of the way on, the page's primary button. */
  primary: string;
  onPrimary: () => void;
}

/** The two ways out of a page that cannot show what was asked for, apart: back to the library, or on. */
export function OpeningActions({ onBack, primary, onPrimary }: OpeningActionsProps) {
  const { t } = useI18n();
  return (
    <div className="reader-opening-actions">
      <button type="button" onClick={onBack}>
        {t("app.backToLibrary")}
      </button>
      <button type="button" className="primary" onClick={onPrimary}>
        {primary}
      </button>
    </div>
  );
}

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
      {...(failed ? readingThemeFrame(readingThemeOf(entry?.format)) : {})}
    >
      <OpeningCover coverPath={entry?.coverPath} />
      <h1 className="reader-opening-title" dir="auto">
        {heading}
      </h1>
      <p className="reader-opening-line">{line}</p>
      {failed ? (
        <OpeningActions onBack={onBack} primary={t("app.retry")} onPrimary={onRetry} />
      ) : (
        <div className="reader-opening-progress" role="progressbar" aria-label={t("app.preparingReader")} />
      )}
    </section>
  );
}
