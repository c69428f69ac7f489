// The yearly reading calendar: one button per day in week columns (Monday first) coloured by reading time, and the
// detail of the selected day with its books.
import { toAssetUrl } from "../bridge/hostBridge";
import type { TranslateFunction } from "../i18n/useI18n";
import { type CalendarDay, formatClockDuration } from "./statsModel";

const MONDAY = new Date(2024, 0, 1);

export function ReadingCalendar(props: {
  days: CalendarDay[];
  selectedKey: string;
  language: string;
  t: TranslateFunction;
  onSelect: (key: string) => void;
  onOpenTitle: (publicationId: string) => void;
}) {
  const { days, t, language } = props;
  const offset = days[0] ? (days[0].date.getDay() + 6) % 7 : 0;
  const weeks = Math.ceil((days.length + offset) / 7);
  const months: { column: number; name: string }[] = [];
  days.forEach((day, index) => {
    if (day.date.getDate() !== 1) return;
    const column = Math.floor((index + offset) / 7);
    if (months.at(-1)?.column === column) return;
    months.push({ column, name: day.date.toLocaleDateString(language, { month: "short" }) });
  });
  const weekdays = Array.from({ length: 7 }, (_, i) =>
    new Date(MONDAY.getFullYear(), 0, 1 + i).toLocaleDateString(language, { weekday: "narrow" }),
  );
  const detail = days.find((day) => day.key === props.selectedKey) ?? days[0];
  const dayName = (day: CalendarDay) =>
    `${day.fullLabel}，${t("page.readingStatsPage.readingTime")} ${formatClockDuration(day.totalSeconds)}，${day.titleCount} ${t("page.readingStatsPage.titlesUnit")}`;

  return (
    <div className="reading-calendar" style={{ ["--calendar-weeks" as string]: weeks }}>
      <div className="reading-calendar-months">
        {months.map((month) => (
          <span key={month.column} style={{ gridColumn: month.column + 1 }}>
            {month.name}
          </span>
        ))}
      </div>
      <div className="reading-calendar-body">
        <div className="reading-calendar-weekdays">
          {weekdays.map((name, index) => (
            <span key={index}>{name}</span>
          ))}
        </div>
        <div className="reading-calendar-grid">
          {Array.from({ length: offset }, (_, index) => (
            <span key={`empty-${index}`} className="reading-calendar-empty" />
          ))}
          {days.map((day) => (
            <button
              type="button"
              key={day.key}
              data-day={day.key}
              data-level={day.intensity}
              aria-pressed={day.key === detail?.key}
              aria-label={dayName(day)}
              title={`${day.fullLabel} · ${t("page.readingStatsPage.readingTime")} ${formatClockDuration(day.totalSeconds)}`}
              onClick={() => props.onSelect(day.key)}
            />
          ))}
        </div>
      </div>
      <div className="reading-calendar-legend">
        <span>{t("page.readingStatsPage.notRead")}</span>
        {[0, 1, 2, 3, 4, 5].map((level) => (
          <i key={level} data-level={level} />
        ))}
        <span>{t("page.readingStatsPage.moreTime")}</span>
      </div>
      {detail ? (
        <div className="reading-calendar-detail" aria-live="polite">
          <h3>{detail.fullLabel}</h3>
          <p>
            {`${t("page.readingStatsPage.readingTime")} ${formatClockDuration(detail.totalSeconds)} · ${detail.titleCount} ${t("page.readingStatsPage.titlesUnit")} · ${detail.sessionCount} ${t("page.readingStatsPage.readingsUnit")}`}
          </p>
          {detail.books.length === 0 ? (
            <p className="reading-calendar-none">{t("page.readingStatsPage.noReadingThatDay")}</p>
          ) : (
            <ul>
              {detail.books.map((book) => (
                <li key={book.publicationId}>
                  {book.coverPath ? (
                    <img src={toAssetUrl(book.coverPath)} alt="" />
                  ) : (
                    <span className="format-box">{book.format.slice(0, 4)}</span>
                  )}
                  <button type="button" onClick={() => props.onOpenTitle(book.publicationId)}>
                    {book.title}
                  </button>
                  <small>{book.author || book.format}</small>
                  <span>{formatClockDuration(book.totalSeconds)}</span>
                  <span>{t("page.readingStatsPage.sessionsCount", { sessions: book.sessionCount })}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
      ) : null}
    </div>
  );
}
