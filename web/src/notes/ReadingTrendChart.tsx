// The trend chart of the statistics page: reading time and titles per bucket as lines or bars in one SVG, with a
// pointer- and keyboard-selected point and its tooltip.
import { useState } from "react";
import type { TranslateFunction } from "../i18n/useI18n";
import { type TrendBucket, durationScaleMax, formatClockDuration } from "./statsModel";

const HEIGHT = 280;
const LEFT = 48;
const TOP = 22;
const PLOT_HEIGHT = 216;

/** An axis duration in the reader's language ("2 小时", "2h"): whole hours, minutes or seconds. */
export function axisDuration(seconds: number, t: TranslateFunction): string {
  if (seconds >= 3600) return t("page.readingStatsPage.axisHours", { value: Math.round(seconds / 3600) });
  if (seconds >= 60) return t("page.readingStatsPage.axisMinutes", { value: Math.round(seconds / 60) });
  return t("page.readingStatsPage.axisSeconds", { value: Math.round(seconds) });
}

const GRID_FRACTIONS = [0, 0.25, 0.5, 0.75, 1];

function axisUnit(seconds: number): number {
  return seconds >= 3600 ? 3600 : seconds >= 60 ? 60 : 1;
}

/**
 * The text written at each grid line (0 % to 100 % of the scale), or null where none is written. A small scale
 * rounds several lines to one text (a 1 s scale would read 0s, 0s, 1s, 1s, 1s; one title 0, 0, 1, 1, 1): each
 * text is written once, at the line whose value it states most truly (the higher one on a tie).
 */
function gridTicks(scale: number, write: (value: number) => { text: string; error: number }): (string | null)[] {
  const ticks = GRID_FRACTIONS.map((fraction) => write(fraction * scale));
  return ticks.map(({ text, error }, index) =>
    ticks.some((other, j) => other.text === text && (other.error < error || (other.error === error && j > index)))
      ? null
      : text,
  );
}

export function durationTicks(scale: number, t: TranslateFunction): (string | null)[] {
  return gridTicks(scale, (seconds) => {
    const unit = axisUnit(seconds);
    return { text: axisDuration(seconds, t), error: Math.abs(Math.round(seconds / unit) - seconds / unit) };
  });
}

export function titleTicks(scale: number): (string | null)[] {
  return gridTicks(scale, (count) => ({ text: String(Math.round(count)), error: Math.abs(Math.round(count) - count) }));
}

export function chartWidth(points: number, chartType: "line" | "bar"): number {
  return chartType === "bar" ? Math.max(920, 13 * points + 92) : 920;
}

/** Left of the line near the right edge, right of it near the left edge, centred otherwise. */
function tooltipPlace(x: number, width: number): { left: number; transform: string } {
  const fraction = x / width;
  if (fraction > 0.74) return { left: x - 10, transform: "translateX(-100%)" };
  if (fraction < 0.26) return { left: x + 10, transform: "none" };
  return { left: x, transform: "translateX(-50%)" };
}

export function ReadingTrendChart(props: { buckets: TrendBucket[]; chartType: "line" | "bar"; t: TranslateFunction }) {
  const { buckets, chartType, t } = props;
  const [selected, setSelected] = useState<number>();
  const width = chartWidth(buckets.length, chartType);
  const plotWidth = width - 92;
  const count = buckets.length;
  const durationMax = durationScaleMax(Math.max(0, ...buckets.map((bucket) => bucket.totalSeconds)));
  const titleMax = Math.max(1, ...buckets.map((bucket) => bucket.titleCount));
  const slot = plotWidth / Math.max(1, count);
  const xOf = (index: number) =>
    chartType === "bar"
      ? LEFT + slot * (index + 0.5)
      : count <= 1
        ? LEFT + plotWidth / 2
        : LEFT + (index * plotWidth) / (count - 1);
  const yOf = (value: number, max: number) => TOP + PLOT_HEIGHT - (value / max) * PLOT_HEIGHT;
  const empty = buckets.every((bucket) => bucket.totalSeconds === 0 && bucket.sessionCount === 0);
  const point = selected === undefined ? undefined : buckets[selected];
  const label = point
    ? `${point.fullLabel}，${t("page.readingStatsPage.readingTime")} ${formatClockDuration(point.totalSeconds)}，${point.titleCount} ${t("page.readingStatsPage.titles", { count: point.titleCount })}`
    : t("page.readingStatsPage.exploreReadingTrend");
  const select = (clientX: number, box: DOMRect) => {
    const u = Math.min(0.999999, Math.max(0, (clientX - box.left) / Math.max(1, box.width)));
    setSelected(chartType === "bar" ? Math.floor(u * count) : Math.round(u * (count - 1)));
  };
  const barWidth = Math.max(2, Math.min(8, (slot - 3) / 2));
  const labelCount = Math.min(8, count);
  const labelIndexes = [
    ...new Set(
      Array.from({ length: labelCount }, (_, k) =>
        labelCount <= 1 ? 0 : Math.round((k * (count - 1)) / (labelCount - 1)),
      ),
    ),
  ];
  const durationLabels = durationTicks(durationMax, t);
  const titleLabels = titleTicks(titleMax);

  return (
    <div className="reading-trend-chart">
      <svg width={width} height={HEIGHT} role="img" aria-hidden="true">
        {GRID_FRACTIONS.map((fraction, index) => {
          const y = TOP + PLOT_HEIGHT - fraction * PLOT_HEIGHT;
          return (
            <g key={fraction}>
              <line x1={LEFT} x2={LEFT + plotWidth} y1={y} y2={y} className="grid" />
              {durationLabels[index] === null ? null : (
                <text x={LEFT - 6} y={y} textAnchor="end" className="trend-duration-tick">
                  {durationLabels[index]}
                </text>
              )}
              {titleLabels[index] === null ? null : (
                <text x={LEFT + plotWidth + 6} y={y} className="trend-title-tick">
                  {titleLabels[index]}
                </text>
              )}
            </g>
          );
        })}
        <text x={4} y={12}>
          {t("component.readingStatsShareDialog.duration")}
        </text>
        <text x={width - 36} y={12}>
          {t("component.readingStatsShareDialog.titles")}
        </text>
        {chartType === "line" ? (
          <>
            <path
              className="trend-area"
              d={`${buckets.map((b, i) => `${i === 0 ? "M" : "L"}${xOf(i)},${yOf(b.totalSeconds, durationMax)}`).join(" ")} L${xOf(count - 1)},${TOP + PLOT_HEIGHT} L${xOf(0)},${TOP + PLOT_HEIGHT} Z`}
            />
            <polyline
              className="trend-duration"
              points={buckets.map((b, i) => `${xOf(i)},${yOf(b.totalSeconds, durationMax)}`).join(" ")}
            />
            <polyline
              className="trend-titles"
              points={buckets.map((b, i) => `${xOf(i)},${yOf(b.titleCount, titleMax)}`).join(" ")}
            />
            {count <= 60
              ? buckets.map((b, i) => <circle key={b.key} cx={xOf(i)} cy={yOf(b.totalSeconds, durationMax)} r={3} />)
              : null}
          </>
        ) : (
          buckets.map((b, i) => (
            <g key={b.key}>
              <rect
                className="trend-duration-bar"
                x={xOf(i) - 1 - barWidth}
                width={barWidth}
                y={yOf(b.totalSeconds, durationMax)}
                height={TOP + PLOT_HEIGHT - yOf(b.totalSeconds, durationMax)}
              />
              <rect
                className="trend-titles-bar"
                x={xOf(i) + 1}
                width={barWidth}
                y={yOf(b.titleCount, titleMax)}
                height={TOP + PLOT_HEIGHT - yOf(b.titleCount, titleMax)}
              />
            </g>
          ))
        )}
        {labelIndexes.map((index, k) => (
          <text
            key={index}
            x={xOf(index)}
            y={HEIGHT - 16}
            textAnchor={
              chartType === "line" && k === 0
                ? "start"
                : chartType === "line" && k === labelIndexes.length - 1
                  ? "end"
                  : "middle"
            }
          >
            {buckets[index]?.label}
          </text>
        ))}
        {point && selected !== undefined ? (
          <line className="trend-cursor" x1={xOf(selected)} x2={xOf(selected)} y1={TOP} y2={TOP + PLOT_HEIGHT} />
        ) : null}
      </svg>
      <button
        type="button"
        className="reading-trend-plot"
        aria-label={label}
        style={{ left: LEFT, top: TOP, width: plotWidth, height: PLOT_HEIGHT }}
        onPointerMove={(event) => select(event.clientX, event.currentTarget.getBoundingClientRect())}
        onPointerLeave={() => setSelected(undefined)}
        onFocus={() => setSelected(count - 1)}
        onBlur={() => setSelected(undefined)}
        onKeyDown={(event) => {
          const from = selected ?? count - 1;
          const moves: Record<string, number> = { ArrowLeft: from - 1, ArrowRight: from + 1, Home: 0, End: count - 1 };
          if (!(event.key in moves)) return;
          event.preventDefault();
          setSelected(Math.min(count - 1, Math.max(0, moves[event.key])));
        }}
      />
      {point && selected !== undefined ? (
        <div className="reading-trend-tooltip" role="presentation" style={tooltipPlace(xOf(selected), width)}>
          <strong>{point.fullLabel}</strong>
          <span>{`${t("page.readingStatsPage.readingTime")} ${formatClockDuration(point.totalSeconds)}`}</span>
          <span>{`${t("page.readingStatsPage.titlesRead")} ${point.titleCount}`}</span>
          <span>{`${t("page.readingStatsPage.sessions")} ${point.sessionCount}`}</span>
        </div>
      ) : null}
      {empty ? (
        <p className="reading-trend-empty">{t("page.readingStatsPage.noDailyReadingActivityInThisRange")}</p>
      ) : null}
    </div>
  );
}
