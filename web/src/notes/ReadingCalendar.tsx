// The yearly reading calendar: one button per day in week columns (Monday first) coloured by reading time, and the
// detail of the selected day with its books.
import { useEffect, useRef, useState } from "react";
import { toAssetUrl } from "../bridge/hostBridge";
import type { TranslateFunction } from "../i18n/useI18n";
import { type CalendarDay, formatClockDuration } from "./statsModel";
import { formatName, shortFormatName } from "../i18n/formatName";

const MONDAY = new Date(2024, 0, 1);
const CARD_GAP = 10;
const WINDOW_INSET = 12;

/** Centred 10 px above the day, kept 12 px inside the window; below the day when there is no room above. */
export function hoverCardPlace(
  day: { left: number; top: number; bottom: number; width: number },
  card: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const centred = day.left + day.width / 2 - card.width / 2;
  const left = Math.max(WINDOW_INSET, Math.min(centred, view.width - card.width - WINDOW_INSET));
  const above = day.top - CARD_GAP - card.height;
  const top = above >= WINDOW_INSET ? above : Math.min(day.bottom + CARD_GAP, view.height - card.height - WINDOW_INSET);
  return { left, top };
}

function DayHoverCard(props: { day: CalendarDay; anchor: HTMLElement; t: TranslateFunction }) {
  const { day, t } = props;
  const card = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: -9999, top: -9999 });
  useEffect(() => {
    const measure = () => {
      const box = props.anchor.getBoundingClientRect();
      const size = card.current?.getBoundingClientRect();
      setPlace(
        hoverCardPlace(
          box,
          { width: size?.width ?? 0, height: size?.height ?? 0 },
          { width: window.innerWidth, height: window.innerHeight },
        ),
      );
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [props.anchor]);
  return (
    <div ref={card} className="reading-calendar-hover" role="tooltip" style={{ position: "fixed", ...place }}>
      <strong>{day.fullLabel}</strong>
      <span>{`${t("page.readingStatsPage.readingTime")} ${formatClockDuration(day.totalSeconds)}`}</span>
      {day.books.length === 0 ? (
        <span>{t("component.readingStatsShareDialog.noReadingActivityOnThisDay")}</span>
      ) : (
        <ul>
          {day.books.slice(0, 3).map((book) => (
            <li key={book.publicationId}>
              {book.coverPath ? (
                <img src={toAssetUrl(book.coverPath)} alt="" />
              ) : (
                <span className="format-box">{shortFormatName(book.format, t)}</span>
              )}
              <span dir="auto">{book.title}</span>
              <span>{formatClockDuration(book.totalSeconds)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function ReadingCalendar(props: {
  days: CalendarDay[];
  selectedKey: string;
  language: string;
  t: TranslateFunction;
  onSelect: (key: string) => void;
  onOpenTitle: (publicationId: string) => void;
}) {
  const { days, t, language } = props;
  const [hover, setHover] = useState<{ day: CalendarDay; anchor: HTMLElement }>();
  useEffect(() => {
    if (!hover) return;
    const hide = () => setHover(undefined);
    window.addEventListener("scroll", hide, true);
    return () => window.removeEventListener("scroll", hide, true);
  }, [hover]);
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
    `${day.fullLabel}，${t("page.readingStatsPage.readingTime")} ${formatClockDuration(day.totalSeconds)}，${day.titleCount} ${t("page.readingStatsPage.titles", { count: day.titleCount })}`;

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
              onMouseEnter={(event) => setHover({ day, anchor: event.currentTarget })}
              onFocus={(event) => setHover({ day, anchor: event.currentTarget })}
              onMouseLeave={() => setHover(undefined)}
              onBlur={() => setHover(undefined)}
            />
          ))}
        </div>
      </div>
      {hover ? <DayHoverCard day={hover.day} anchor={hover.anchor} t={t} /> : null}
      <div className="reading-calendar-legend">
        <span>{t("page.readingStatsPage.none")}</span>
        {[0, 1, 2, 3, 4, 5].map((level) => (
          <i key={level} data-level={level} />
        ))}
        <span>{t("page.readingStatsPage.moreTime")}</span>
      </div>
      {detail ? (
        <div className="reading-calendar-detail" aria-live="polite">
          <h3>{detail.fullLabel}</h3>
          <p>
            {`${t("page.readingStatsPage.readingTime")} ${formatClockDuration(detail.totalSeconds)} · ${detail.titleCount} ${t("page.readingStatsPage.titles", { count: detail.titleCount })} · ${detail.sessionCount} ${t("page.readingStatsPage.sessions2", { count: detail.sessionCount })}`}
          </p>
          {detail.books.length === 0 ? (
            <p className="reading-calendar-none">{t("component.readingStatsShareDialog.noReadingActivityOnThisDay")}</p>
          ) : (
            <ul>
              {detail.books.map((book) => (
                <li key={book.publicationId}>
                  {book.coverPath ? (
                    <img src={toAssetUrl(book.coverPath)} alt="" />
                  ) : (
                    <span className="format-box">{shortFormatName(book.format, t)}</span>
                  )}
                  <button type="button" dir="auto" onClick={() => props.onOpenTitle(book.publicationId)}>
                    {book.title}
                  </button>
                  <small>{book.author || formatName(book.format, t)}</small>
                  <span>{formatClockDuration(book.totalSeconds)}</span>
                  <span>{`${book.sessionCount} ${t("page.readingStatsPage.sessions2", { count: book.sessionCount })}`}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
      ) : null}
    </div>
  );
}
