// A section of the book that the reader refused (past its bounds, or unreadable), shown as the interrupted page is
// (the book's cover and name, the refusal's own words saying what bound it passed) over the reading area, with the way back to the library and the book's contents, from
// which its other sections read. The section's own frame holds only the refusal's line: it is a book frame, where
// no control of ours can act.
import { useI18n } from "../../i18n/useI18n";
import { OpeningActions, OpeningCover } from "../OpeningScreen";

export interface RefusedSectionPageProps {
  title: string;
  /** The refusal's words, as the section's frame holds them. */
  reason: string;
  coverPath?: string;
  onBack: () => void;
  onContents: () => void;
}

export function RefusedSectionPage({ title, reason, coverPath, onBack, onContents }: RefusedSectionPageProps) {
  const { t } = useI18n();
  return (
    <section className="reader-refused-section" role="status" aria-live="polite">
      <OpeningCover coverPath={coverPath} />
      <h1 className="reader-opening-title" dir="auto">
        {title}
      </h1>
      <p className="reader-refused-reason">{reason}</p>
      <p className="reader-opening-line">{t("upgrade.reader.sectionRefusedLine")}</p>
      <OpeningActions onBack={onBack} primary={t("page.comicReaderPage.contents")} onPrimary={onContents} />
    </section>
  );
}
