// The contents drawer of the book pages: a heading with the number of entries and the virtualised list, or a line
// saying the book has no contents. Whether it is open is the reader window's `tocOpen` preference. A page that
// renders for something else (its page count arriving, a turn within the same entry) with the same entries, target
// and handler leaves the drawer as it is.
import { memo } from "react";
import { useI18n } from "../../i18n/useI18n";
import { type TocEntry, VirtualTocList } from "./VirtualTocList";

export interface TocDrawerProps {
  entries: readonly TocEntry[];
  activeTarget: string;
  onSelect: (entry: TocEntry) => void;
  /** The count after the heading; by default "<n> " and the word for sections. */
  countText?: string;
  /** The line shown for an empty list; by default "no table of contents found". */
  emptyText?: string;
  /** While the entries are being worked out anew: the spinner with this line takes the list's place. */
  busyText?: string;
}

export const TocDrawer = memo(function TocDrawer({
  entries,
  activeTarget,
  onSelect,
  countText,
  emptyText,
  busyText,
}: TocDrawerProps) {
  const { t } = useI18n();
  return (
    <aside className="toc-drawer reader-toc-drawer" aria-label={t("page.comicReaderPage.contents")}>
      <header className="toc-drawer-heading">
        <h2>{t("page.comicReaderPage.contents")}</h2>
        <span className="toc-drawer-count">
          {countText ?? `${entries.length} ${t("page.narvokReaderPage.sections")}`}
        </span>
      </header>
      {busyText !== undefined ? (
        <p className="toc-drawer-empty toc-drawer-busy" role="status">
          <span className="narvok-reader-spinner" aria-hidden="true" />
          {busyText}
        </p>
      ) : entries.length === 0 ? (
        <p className="toc-drawer-empty">{emptyText ?? t("page.narvokReaderPage.noTableOfContentsFound")}</p>
      ) : (
        <VirtualTocList entries={entries} activeTarget={activeTarget} onSelect={onSelect} />
      )}
    </aside>
  );
});
