// The details page of the library window: every publication ever read, ten per page, with its first and last
// reading time, total time, sessions and average session; a title opens its statistics dialog.
import { useEffect, useState } from "react";
import { toAssetUrl } from "../bridge/hostBridge";
import { useI18n } from "../i18n/useI18n";
import type { ReadingStatistic } from "../services/readerApi";
import { StatsPageHeader } from "./StatsPageHeader";
import { formatClockDuration } from "./statsModel";
import { TitleStatsDialog } from "./TitleStatsDialog";
import { useStatisticsLists } from "./useStatisticsLists";
import "./notes.css";
// This view's texts are not among the first screen's: they come with its code.
import "../i18n/laterMessages";
import { formatName, shortFormatName } from "../i18n/formatName";

export const DETAILS_PAGE_SIZE = 10;

/** The page buttons: every page up to 7, else 1, a window around the current page with ellipses, and the last. */
export function pageButtons(page: number, count: number): (number | "…")[] {
  if (count <= 7) return Array.from({ length: count }, (_, index) => index + 1);
  const buttons: (number | "…")[] = [1];
  const from = Math.max(2, page - 1);
  const to = Math.min(count - 1, page + 1);
  if (from > 2) buttons.push("…");
  for (let value = from; value <= to; value += 1) buttons.push(value);
  if (to < count - 1) buttons.push("…");
  buttons.push(count);
  return buttons;
}

export function averageSession(statistic: Pick<ReadingStatistic, "totalSeconds" | "sessionCount">): number {
  return Math.round(statistic.totalSeconds / Math.max(1, statistic.sessionCount));
}

export function ReadingDetailsPage() {
  const { t, language } = useI18n();
  const lists = useStatisticsLists("page.readingDetailsPage.couldNotLoadReadingDetails", t);
  const [page, setPage] = useState(1);
  const [open, setOpen] = useState<ReadingStatistic>();
  const records = lists.statistics;
  const count = Math.max(1, Math.ceil(records.length / DETAILS_PAGE_SIZE));

  useEffect(() => {
    if (page > count) setPage(count);
  }, [page, count]);

  const shown = records.slice((page - 1) * DETAILS_PAGE_SIZE, page * DETAILS_PAGE_SIZE);
  const first = Math.min((page - 1) * DETAILS_PAGE_SIZE + 1, records.length);
  const last = Math.min(page * DETAILS_PAGE_SIZE, records.length);
  const when = (text: string) => {
    const date = new Date(text);
    return Number.isNaN(date.getTime())
      ? "—"
      : date.toLocaleString(language, {
          year: "numeric",
          month: "short",
          day: "numeric",
          hour: "2-digit",
          minute: "2-digit",
        });
  };

  return (
    <section className="reading-details-page" data-page="details">
      <StatsPageHeader page="details" lists={lists} />
      <section className="reading-details-records">
        <header>
          <h2>{t("page.readingDetailsPage.titleRecords")}</h2>
          <span>
            {`${records.length} ${t("page.readingDetailsPage.permanentRecords")} · ${t("page.readingDetailsPage.message10PerPage")}`}
          </span>
        </header>
        {!lists.loaded ? (
          <p>{t("page.readingDetailsPage.loadingReadingTime")}</p>
        ) : records.length === 0 ? (
          <div className="notes-empty">
            <h3>{t("page.readingDetailsPage.noReadingTimeYet")}</h3>
            <p>{t("page.readingDetailsPage.openABookOrComicAndItsHistoryWillBe")}</p>
          </div>
        ) : (
          <ol className="reading-details-list">
            {shown.map((record) => (
              <li key={record.publicationId} tabIndex={0} data-publication-id={record.publicationId}>
                {record.coverPath ? (
                  <img src={toAssetUrl(record.coverPath)} alt="" />
                ) : (
                  <span className="format-box" data-type={record.publicationType}>
                    {shortFormatName(record.format, t)}
                  </span>
                )}
                <button type="button" className="reading-details-title" dir="auto" onClick={() => setOpen(record)}>
                  {record.title}
                </button>
                <span>{record.author || t("component.bookCard.unknownAuthor")}</span>
                <dl>
                  <dt>{t("page.readingDetailsPage.totalTime")}</dt>
                  <dd>{formatClockDuration(record.totalSeconds)}</dd>
                  <dt>{t("component.readingStatsShareDialog.lastRead")}</dt>
                  <dd>{when(record.lastReadAt)}</dd>
                  <dt>{t("component.readerAccountPanel.format")}</dt>
                  <dd>
                    {`${formatName(record.format, t)} · ${t(record.publicationType === "comic" ? "page.readingDetailsPage.comic" : "page.readingDetailsPage.book")}`}
                  </dd>
                  <dt>{t("page.readingDetailsPage.firstRead")}</dt>
                  <dd>{when(record.firstReadAt)}</dd>
                  <dt>{t("page.readingDetailsPage.sessions")}</dt>
                  <dd>{record.sessionCount}</dd>
                  <dt>{t("page.readingDetailsPage.average")}</dt>
                  <dd data-average>{formatClockDuration(averageSession(record))}</dd>
                </dl>
              </li>
            ))}
          </ol>
        )}
        <nav className="reading-details-pages">
          <span className="reading-details-range">{`${first}–${last} / ${records.length}`}</span>
          <button type="button" disabled={page <= 1} onClick={() => setPage(page - 1)}>
            {t("component.addPublicationDialog.previousPage")}
          </button>
          {pageButtons(page, count).map((entry, index) =>
            entry === "…" ? (
              <span key={`gap-${index}`}>…</span>
            ) : (
              <button
                type="button"
                key={entry}
                className="reading-details-page-button"
                aria-current={entry === page ? "page" : undefined}
                onClick={() => setPage(entry)}
              >
                {entry}
              </button>
            ),
          )}
          <button type="button" disabled={page >= count} onClick={() => setPage(page + 1)}>
            {t("component.addPublicationDialog.nextPage")}
          </button>
        </nav>
      </section>
      {open ? <TitleStatsDialog statistic={open} onClose={() => setOpen(undefined)} /> : null}
    </section>
  );
}
