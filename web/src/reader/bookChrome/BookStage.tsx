// The parts of a book page's reading area that every book page draws alike: the error and busy notices over the
// book, and the two edge buttons that turn the page in paginated flow (swapped for a book read right to left).
import { useI18n } from "../../i18n/useI18n";

export function BookStatus({
  error,
  busy,
  variant,
}: {
  error: string | null;
  busy: boolean;
  variant: "engine" | "epub";
}) {
  const { t } = useI18n();
  const engine = variant === "engine";
  return (
    <>
      {error ? (
        <p className={engine ? "reader-error narvok-reader-error" : "reader-error"} role="alert">
          {error}
        </p>
      ) : null}
      {busy ? (
        <div className={engine ? "reader-busy narvok-reader-busy" : "reader-busy"} role="status">
          <span className={engine ? "narvok-reader-spinner" : "reader-spinner"} aria-hidden="true" />
          {engine
            ? t("page.narvokReaderPage.preparingReadingContent")
            : t("page.ebookReaderPage.loadingReadingPosition")}
        </div>
      ) : null}
    </>
  );
}

export interface BookPageEdgesProps {
  /** Turns one page on: 1 forward, -1 back. */
  onTurn: (step: 1 | -1) => void;
  /** The left edge turns forward. */
  rightToLeft?: boolean;
  previousDisabled?: boolean;
  nextDisabled?: boolean;
}

export function BookPageEdges({ onTurn, rightToLeft = false, previousDisabled, nextDisabled }: BookPageEdgesProps) {
  const { t } = useI18n();
  const previous = t("component.addPublicationDialog.previousPage");
  const next = t("component.addPublicationDialog.nextPage");
  return (
    <>
      <button
        type="button"
        className="reader-edge previous ebook-edge"
        aria-label={rightToLeft ? next : previous}
        disabled={previousDisabled}
        onClick={() => onTurn(rightToLeft ? 1 : -1)}
      />
      <button
        type="button"
        className="reader-edge next ebook-edge"
        aria-label={rightToLeft ? previous : next}
        disabled={nextDisabled}
        onClick={() => onTurn(rightToLeft ? -1 : 1)}
      />
    </>
  );
}
