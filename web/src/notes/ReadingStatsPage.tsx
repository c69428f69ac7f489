// The statistics page of the library window: six overview figures, the reading trend over a chosen range, the
// yearly calendar with the books of each day, the title dialog and the share picture. Everything is computed here
// from the lifetime totals and the per-day rows.
import { useEffect, useMemo, useState } from "react";
import { useI18n } from "../i18n/useI18n";
import { type ReadingStatistic, type ReadingActivity } from "../services/readerApi";
import { ReadingCalendar } from "./ReadingCalendar";
import { ReadingTrendChart } from "./ReadingTrendChart";
import { StatsPageHeader } from "./StatsPageHeader";
import { ReadingStatsShareDialog } from "./ShareDialogs";
import type { StatsShareData } from "./shareImages";
import {
  type Granularity,
  type RangeKind,
  buildCalendar,
  buildOverview,
  buildTrend,
  calendarYears,
  consideredActivities,
  dateKey,
  firstActivityDate,
  formatClockDuration,
  formatRangeDate,
  initialDayOfYear,
  resolveRange,
  saneCustomRange,
} from "./statsModel";
import { TitleStatsDialog } from "./TitleStatsDialog";
import { useStatisticsLists } from "./useStatisticsLists";
import "./notes.css";
// This view's texts are not among the first screen's: they come with its code.
import "../i18n/laterMessages";

const RANGES: RangeKind[] = ["all", "30d", "90d", "year", "custom"];
const GRANULARITIES: Granularity[] = ["day", "month", "year"];

// The message key of each choice and summary card.
const RANGE_KEYS: Record<RangeKind, string> = {
  all: "page.readingStatsPage.allHistory",
  "30d": "page.readingStatsPage.last30Days",
  "90d": "page.readingStatsPage.last90Days",
  year: "page.readingStatsPage.thisYear",
  custom: "page.readingStatsPage.custom",
};
const GRANULARITY_KEYS: Record<Granularity, string> = {
  day: "page.readingStatsPage.day",
  month: "page.readingStatsPage.month",
  year: "page.readingStatsPage.year",
};
const GRANULARITY_LABEL_KEYS: Record<Granularity, string> = {
  day: "page.readingStatsPage.daily",
  month: "page.readingStatsPage.monthly",
  year: "page.readingStatsPage.yearly",
};
const CHART_KEYS = { line: "page.readingStatsPage.line", bar: "page.readingStatsPage.bar" } as const;
const CARD_KEYS: Record<string, string> = {
  thisWeek: "page.readingStatsPage.thisWeek",
  lifetime: "page.readingStatsPage.allTimeReading",
  titlesRead: "page.readingStatsPage.titlesRead",
  activeDays: "page.readingStatsPage.activeDays",
  longestStreak: "page.readingStatsPage.longestStreak",
  dailyAverage: "page.readingStatsPage.averageActiveDay",
};

export interface StatsView {
  statistics: readonly ReadingStatistic[];
  activities: readonly ReadingActivity[];
  today: string;
  range: RangeKind;
  custom: { from: string; to: string };
  granularity: Granularity;
  language: string;
}

/** Everything the page shows that follows from the lists and the controls (kept apart so it can be checked). */
export function deriveStats(view: StatsView) {
  const considered = consideredActivities(view.activities, view.today);
  const first = firstActivityDate(considered, view.today);
  const range = resolveRange(view.range, first, view.today, view.custom);
  const trend = buildTrend(considered, range, view.granularity, view.language);
  const overview = buildOverview(considered, view.statistics, view.today);
  const rangeLabel = `${formatRangeDate(range.start, view.language)} - ${formatRangeDate(range.end, view.language)}`;
  return { considered, first, range, trend, overview, rangeLabel };
}

export function ReadingStatsPage() {
  const { t, language } = useI18n();
  const today = dateKey(new Date());
  const currentYear = Number(today.slice(0, 4));
  const lists = useStatisticsLists("page.readingStatsPage.couldNotLoadStatistics", t);
  const [granularity, setGranularity] = useState<Granularity>("day");
  const [chartType, setChartType] = useState<"line" | "bar">("line");
  const [range, setRange] = useState<RangeKind>("all");
  const [custom, setCustom] = useState({ from: today, to: today });
  const [year, setYear] = useState(currentYear);
  const [selectedDay, setSelectedDay] = useState(today);
  const [sharing, setSharing] = useState(false);
  const [titleId, setTitleId] = useState<string>();

  const derived = useMemo(
    () =>
      deriveStats({
        statistics: lists.statistics,
        activities: lists.activities,
        today,
        range,
        custom,
        granularity,
        language,
      }),
    [lists.statistics, lists.activities, today, range, custom, granularity, language],
  );
  const { considered, first, trend, overview, rangeLabel } = derived;

  useEffect(() => {
    setCustom((current) => {
      const next = saneCustomRange(current.from, current.to, first, today);
      return next.from === current.from && next.to === current.to ? current : next;
    });
  }, [first, today]);

  const years = useMemo(() => calendarYears(first, today), [first, today]);
  const shownYear = years.includes(year) ? year : currentYear;
  const calendar = useMemo(
    () => buildCalendar(shownYear, considered, lists.statistics, language),
    [shownYear, considered, lists.statistics, language],
  );
  const dayKey = selectedDay.startsWith(`${shownYear}-`)
    ? selectedDay
    : shownYear === currentYear
      ? today
      : `${shownYear}-01-01`;
  const detailDay = calendar.find((day) => day.key === dayKey) ?? calendar[0];

  const summary = [
    { key: "thisWeek", value: formatClockDuration(overview.weekSeconds) },
    { key: "lifetime", value: formatClockDuration(overview.lifetimeSeconds) },
    { key: "titlesRead", value: String(overview.titlesRead) },
    { key: "activeDays", value: String(overview.activeDays) },
    {
      key: "longestStreak",
      value: `${overview.longestStreak} ${t("page.readingStatsPage.days", { count: overview.longestStreak })}`,
    },
    { key: "dailyAverage", value: formatClockDuration(overview.averagePerActiveDay) },
  ];

  const shareData: StatsShareData = {
    language,
    rangeLabel,
    granularityLabel: t(GRANULARITY_LABEL_KEYS[granularity]),
    chartType,
    calendarYear: shownYear,
    summary: summary.map((card) => ({ label: t(CARD_KEYS[card.key]), value: card.value })),
    trend: trend.buckets.map((bucket) => ({
      key: bucket.key,
      label: bucket.label,
      totalSeconds: bucket.totalSeconds,
      titleCount: bucket.titleCount,
      sessionCount: bucket.sessionCount,
    })),
    trendTitleCount: trend.titleCount,
    calendar,
    selectedDay: detailDay,
    titles: lists.statistics.slice(0, 10).map((statistic) => ({
      publicationId: statistic.publicationId,
      title: statistic.title,
      author: statistic.author,
      format: statistic.format,
      coverPath: statistic.coverPath,
      totalSeconds: statistic.totalSeconds,
      sessionCount: statistic.sessionCount,
      lastReadLabel: new Date(statistic.lastReadAt).toLocaleString(language, {
        year: "numeric",
        month: "short",
        day: "numeric",
        hour: "2-digit",
        minute: "2-digit",
      }),
    })),
    titlePage: 1,
    titlePageCount: Math.max(1, Math.ceil(lists.statistics.length / 10)),
  };

  const titleStatistic = titleId
    ? lists.statistics.find((statistic) => statistic.publicationId === titleId)
    : undefined;

  return (
    <section className="reading-stats-page" data-page="statistics">
      <StatsPageHeader page="statistics" lists={lists} />
      <div className="stats-summary">
        {summary.map((card, index) => (
          <div key={card.key} className={index === 0 ? "stats-card featured" : "stats-card"} data-card={card.key}>
            <span>{t(CARD_KEYS[card.key])}</span>
            <strong>{card.value}</strong>
          </div>
        ))}
      </div>
      <section className="stats-trend">
        <header>
          <h2>{t("component.readingStatsShareDialog.readingTrend")}</h2>
          <p className="stats-trend-note">
            {considered.length > 0
              ? t("page.readingStatsPage.dailyHistoryStartsOnShowing", {
                  rangeDate: formatRangeDate(first, language),
                  rangeLabel,
                })
              : t("page.readingStatsPage.lifetimeTotalsAreKeptDailyTrendsBeginWithYourNext")}
          </p>
        </header>
        <div className="stats-trend-controls">
          <div className="segmented" role="group">
            {(["line", "bar"] as const).map((value) => (
              <button type="button" key={value} aria-pressed={chartType === value} onClick={() => setChartType(value)}>
                {t(CHART_KEYS[value])}
              </button>
            ))}
          </div>
          <div className="segmented" role="group">
            {GRANULARITIES.map((value) => (
              <button
                type="button"
                key={value}
                aria-pressed={granularity === value}
                onClick={() => setGranularity(value)}
              >
                {t(GRANULARITY_KEYS[value])}
              </button>
            ))}
          </div>
          <select
            aria-label={t("page.readingStatsPage.timeRange")}
            value={range}
            onChange={(event) => setRange(event.target.value as RangeKind)}
          >
            {RANGES.map((value) => (
              <option key={value} value={value}>
                {t(RANGE_KEYS[value])}
              </option>
            ))}
          </select>
          {range === "custom" ? (
            <>
              <input
                type="date"
                aria-label={t("page.readingStatsPage.from")}
                value={custom.from}
                min={first}
                max={custom.to}
                onChange={(event) => event.target.value && setCustom({ ...custom, from: event.target.value })}
              />
              <input
                type="date"
                aria-label={t("page.readingStatsPage.to")}
                value={custom.to}
                min={custom.from}
                max={today}
                onChange={(event) => event.target.value && setCustom({ ...custom, to: event.target.value })}
              />
            </>
          ) : null}
        </div>
        <p className="stats-trend-result">
          {`${trend.activeDays} ${t("component.readingStatsShareDialog.activeDays", { count: trend.activeDays })} · ${trend.titleCount} ${t("page.readingStatsPage.titles", { count: trend.titleCount })}`}
        </p>
        <p className="stats-trend-legend">
          <span className="legend-duration">{t("page.readingStatsPage.readingTime")}</span>
          <span className="legend-titles">{t("page.readingStatsPage.titleCount")}</span>
          <span className="legend-range">
            {`${rangeLabel} · ${formatClockDuration(trend.totalSeconds)} · ${trend.sessionCount} ${t("page.readingStatsPage.sessions2", { count: trend.sessionCount })}`}
          </span>
        </p>
        <ReadingTrendChart buckets={trend.buckets} chartType={chartType} t={t} />
      </section>
      <section className="stats-calendar">
        <header>
          <h2>{t("page.readingStatsPage.yearlyReadingCalendar")}</h2>
          <p>{t("page.readingStatsPage.eachCellIsOneDayColorDepthReflectsReadingTime")}</p>
          <select
            aria-label={t("page.readingStatsPage.year2")}
            value={shownYear}
            onChange={(event) => {
              const next = Number(event.target.value);
              setYear(next);
              setSelectedDay(initialDayOfYear(next, considered, today));
            }}
          >
            {years.map((value) => (
              <option key={value} value={value}>
                {value}
              </option>
            ))}
          </select>
        </header>
        <ReadingCalendar
          days={calendar}
          selectedKey={detailDay?.key ?? dayKey}
          language={language}
          t={t}
          onSelect={setSelectedDay}
          onOpenTitle={setTitleId}
        />
      </section>
      {!sharing ? (
        <button type="button" className="stats-share-fab" onClick={() => setSharing(true)}>
          {t("page.readingStatsPage.shareReadingStatistics")}
        </button>
      ) : null}
      <ReadingStatsShareDialog data={shareData} open={sharing} onClose={() => setSharing(false)} translate={t} />
      {titleId ? (
        <TitleStatsDialog
          statistic={
            titleStatistic ?? {
              publicationId: titleId,
              publicationType: "ebook",
              format: "BOOK",
              title: titleId,
              author: "",
              coverPath: null,
              totalSeconds: 0,
              sessionCount: 0,
              firstReadAt: "",
              lastReadAt: "",
              inLibrary: false,
            }
          }
          onClose={() => setTitleId(undefined)}
        />
      ) : null}
    </section>
  );
}
