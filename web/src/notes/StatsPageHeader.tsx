// The opening both reading-statistics pages share: the title with its line (and an English eyebrow), the refresh
// button that is off while a load runs, and the load's failure under them.
import { useI18n } from "../i18n/useI18n";
import type { useStatisticsLists } from "./useStatisticsLists";

// The eyebrow is shown in the English interface only, where the capitals read as a label.
const HEADINGS = {
  statistics: {
    eyebrow: "READING INSIGHTS",
    title: "component.appRail.readingStats",
    description: "page.readingStatsPage.lifetimeTotalsCoverAllHistoryFilterTheTrendToInspect",
    refresh: "page.readingStatsPage.refreshStatistics",
  },
  details: {
    eyebrow: "READING HISTORY",
    title: "page.readingDetailsPage.title",
    description: "page.readingDetailsPage.reviewFirstReadTotalTimeSessionsAndLatestActivityBy",
    refresh: "page.readingDetailsPage.refreshDetails",
  },
} as const;

interface StatsPageHeaderProps {
  page: keyof typeof HEADINGS;
  lists: Pick<ReturnType<typeof useStatisticsLists>, "loading" | "error" | "refresh">;
}

export function StatsPageHeader({ page, lists }: StatsPageHeaderProps) {
  const { t, language } = useI18n();
  const heading = HEADINGS[page];
  return (
    <>
      <header className="stats-header">
        <div>
          {language === "en-US" ? <span className="eyebrow">{heading.eyebrow}</span> : null}
          <h1>{t(heading.title)}</h1>
          <p>{t(heading.description)}</p>
        </div>
        <button type="button" disabled={lists.loading} onClick={lists.refresh}>
          {t(heading.refresh)}
        </button>
      </header>
      {lists.error ? (
        <p className="stats-error" role="alert">
          {lists.error}
        </p>
      ) : null}
    </>
  );
}
