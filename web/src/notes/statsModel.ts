// The reading statistics as the statistics page computes them in the web view: the days considered, the chosen
// range, the trend buckets, the yearly calendar and the overview figures. Dates are local calendar dates written
// "YYYY-MM-DD"; keys compare as text.
import type { ReadingActivity, ReadingStatistic } from "../services/readerApi";

export type Granularity = "day" | "month" | "year";
export type RangeKind = "all" | "30d" | "90d" | "year" | "custom";

const pad = (value: number, width = 2) => String(value).padStart(width, "0");

export function dateKey(date: Date): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The local date of a key (midnight); keys are produced by this module, so they always read. */
export function keyDate(key: string): Date {
  const [year, month, day] = key.split("-").map(Number);
  return new Date(year, month - 1, day);
}

/** Moves a key by whole calendar days; local midnight arithmetic keeps daylight-saving changes out of it. */
export function addDays(key: string, days: number): string {
  const date = keyDate(key);
  return dateKey(new Date(date.getFullYear(), date.getMonth(), date.getDate() + days));
}

/** The day number of a key counted in whole days, whatever the local clock did in between. */
function dayNumber(key: string): number {
  const [year, month, day] = key.split("-").map(Number);
  return Math.round(Date.UTC(year, month - 1, day) / 86_400_000);
}

const minKey = (a: string, b: string) => (a < b ? a : b);
const maxKey = (a: string, b: string) => (a > b ? a : b);

/** Activities dated after today (a wrong clock somewhere) are left out of every figure. */
export function consideredActivities(activities: readonly ReadingActivity[], today: string): ReadingActivity[] {
  return activities.filter((activity) => activity.activityDate <= today);
}

export function firstActivityDate(considered: readonly ReadingActivity[], today: string): string {
  return considered.reduce((first, activity) => minKey(first, activity.activityDate), today);
}

/** Keeps the custom range's two fields inside [first, today] when either bound moves. */
export function saneCustomRange(from: string, to: string, first: string, today: string): { from: string; to: string } {
  return {
    from: from === today || from < first ? first : minKey(from, today),
    to: to < first ? today : minKey(to, today),
  };
}

export function resolveRange(
  kind: RangeKind,
  first: string,
  today: string,
  custom: { from: string; to: string },
): { start: string; end: string } {
  let start = first;
  let end = today;
  if (kind === "30d") start = maxKey(first, addDays(today, -29));
  else if (kind === "90d") start = maxKey(first, addDays(today, -89));
  else if (kind === "year") start = maxKey(first, `${today.slice(0, 4)}-01-01`);
  else if (kind === "custom") {
    start = maxKey(first, minKey(custom.from, custom.to));
    end = minKey(today, maxKey(custom.from, custom.to));
  }
  if (start > end) start = end;
  return { start, end };
}

export interface TrendBucket {
  key: string;
  label: string;
  fullLabel: string;
  totalSeconds: number;
  sessionCount: number;
  titleCount: number;
  publicationIds: Set<string>;
}

const bucketKey = (date: string, granularity: Granularity) =>
  granularity === "day" ? date : granularity === "month" ? date.slice(0, 7) : date.slice(0, 4);

function nextBucket(key: string, granularity: Granularity): string {
  if (granularity === "day") return addDays(key, 1);
  if (granularity === "year") return pad(Number(key) + 1, 4);
  const [year, month] = key.split("-").map(Number);
  return month === 12 ? `${pad(year + 1, 4)}-01` : `${pad(year, 4)}-${pad(month + 1)}`;
}

function bucketLabels(key: string, granularity: Granularity, language: string): { label: string; fullLabel: string } {
  const [year, month = 1, day = 1] = key.split("-").map(Number);
  const date = new Date(year, month - 1, day);
  if (granularity === "day") {
    return {
      label: `${month}/${day}`,
      fullLabel: date.toLocaleDateString(language, {
        year: "numeric",
        month: "long",
        day: "numeric",
        weekday: "short",
      }),
    };
  }
  if (granularity === "month") {
    return {
      label: `${year}/${month}`,
      fullLabel: date.toLocaleDateString(language, { year: "numeric", month: "long" }),
    };
  }
  return { label: String(year), fullLabel: String(year) };
}

export interface Trend {
  buckets: TrendBucket[];
  totalSeconds: number;
  sessionCount: number;
  titleCount: number;
  activeDays: number;
}

export function buildTrend(
  considered: readonly ReadingActivity[],
  range: { start: string; end: string },
  granularity: Granularity,
  language: string,
): Trend {
  const buckets: TrendBucket[] = [];
  const byKey = new Map<string, TrendBucket>();
  const last = bucketKey(range.end, granularity);
  for (let key = bucketKey(range.start, granularity); key <= last; key = nextBucket(key, granularity)) {
    const bucket = {
      key,
      ...bucketLabels(key, granularity, language),
      totalSeconds: 0,
      sessionCount: 0,
      titleCount: 0,
      publicationIds: new Set<string>(),
    };
    buckets.push(bucket);
    byKey.set(key, bucket);
  }
  const titles = new Set<string>();
  const days = new Set<string>();
  let totalSeconds = 0;
  let sessionCount = 0;
  for (const activity of considered) {
    if (activity.activityDate < range.start || activity.activityDate > range.end) continue;
    const bucket = byKey.get(bucketKey(activity.activityDate, granularity));
    if (!bucket) continue;
    bucket.totalSeconds += activity.totalSeconds;
    bucket.sessionCount += activity.sessionCount;
    totalSeconds += activity.totalSeconds;
    sessionCount += activity.sessionCount;
    if (activity.totalSeconds > 0 || activity.sessionCount > 0) {
      bucket.publicationIds.add(activity.publicationId);
      titles.add(activity.publicationId);
      days.add(activity.activityDate);
    }
  }
  for (const bucket of buckets) bucket.titleCount = bucket.publicationIds.size;
  return { buckets, totalSeconds, sessionCount, titleCount: titles.size, activeDays: days.size };
}

export interface CalendarBook {
  publicationId: string;
  title: string;
  author: string;
  format: string;
  coverPath: string | null;
  totalSeconds: number;
  sessionCount: number;
}

export interface CalendarDay {
  key: string;
  date: Date;
  fullLabel: string;
  totalSeconds: number;
  sessionCount: number;
  titleCount: number;
  intensity: number;
  books: CalendarBook[];
}

export function intensityOf(seconds: number): number {
  if (seconds <= 0) return 0;
  if (seconds < 900) return 1;
  if (seconds < 1800) return 2;
  if (seconds < 3600) return 3;
  if (seconds < 7200) return 4;
  return 5;
}

export function calendarYears(first: string, today: string): number[] {
  const years: number[] = [];
  for (let year = Number(today.slice(0, 4)); year >= Number(first.slice(0, 4)); year -= 1) years.push(year);
  return years;
}

export function buildCalendar(
  year: number,
  considered: readonly ReadingActivity[],
  statistics: readonly ReadingStatistic[],
  language: string,
): CalendarDay[] {
  const statisticOf = new Map(statistics.map((statistic) => [statistic.publicationId, statistic]));
  const byDate = new Map<string, Map<string, { seconds: number; sessions: number }>>();
  for (const activity of considered) {
    if (!activity.activityDate.startsWith(`${pad(year, 4)}-`)) continue;
    let day = byDate.get(activity.activityDate);
    if (!day) byDate.set(activity.activityDate, (day = new Map()));
    const sum = day.get(activity.publicationId) ?? { seconds: 0, sessions: 0 };
    sum.seconds += activity.totalSeconds;
    sum.sessions += activity.sessionCount;
    day.set(activity.publicationId, sum);
  }
  const days: CalendarDay[] = [];
  for (let key = `${pad(year, 4)}-01-01`; key.startsWith(`${pad(year, 4)}-`); key = addDays(key, 1)) {
    const books: CalendarBook[] = [];
    for (const [publicationId, sum] of byDate.get(key) ?? []) {
      if (sum.seconds <= 0 && sum.sessions <= 0) continue;
      const statistic = statisticOf.get(publicationId);
      books.push({
        publicationId,
        title: statistic?.title ?? publicationId,
        author: statistic?.author ?? "",
        format: statistic?.format ?? "BOOK",
        coverPath: statistic?.coverPath ?? null,
        totalSeconds: sum.seconds,
        sessionCount: sum.sessions,
      });
    }
    books.sort(
      (a, b) =>
        b.totalSeconds - a.totalSeconds ||
        b.sessionCount - a.sessionCount ||
        a.title.localeCompare(b.title) ||
        (a.publicationId < b.publicationId ? -1 : a.publicationId > b.publicationId ? 1 : 0),
    );
    const totalSeconds = books.reduce((sum, book) => sum + book.totalSeconds, 0);
    const date = keyDate(key);
    days.push({
      key,
      date,
      fullLabel: date.toLocaleDateString(language, { year: "numeric", month: "long", day: "numeric", weekday: "long" }),
      totalSeconds,
      sessionCount: books.reduce((sum, book) => sum + book.sessionCount, 0),
      titleCount: books.length,
      intensity: intensityOf(totalSeconds),
      books,
    });
  }
  return days;
}

/** The selected day a newly chosen year starts with: today, else the year's latest reading day, else January 1. */
export function initialDayOfYear(year: number, considered: readonly ReadingActivity[], today: string): string {
  if (today.startsWith(`${pad(year, 4)}-`)) return today;
  const prefix = `${pad(year, 4)}-`;
  const latest = considered
    .filter((activity) => activity.activityDate.startsWith(prefix))
    .reduce((best, activity) => maxKey(best, activity.activityDate), "");
  return latest || `${prefix}01-01`;
}

export interface Overview {
  weekSeconds: number;
  lifetimeSeconds: number;
  titlesRead: number;
  activeDays: number;
  longestStreak: number;
  averagePerActiveDay: number;
}

export function buildOverview(
  considered: readonly ReadingActivity[],
  statistics: readonly ReadingStatistic[],
  today: string,
): Overview {
  const todayDate = keyDate(today);
  const monday = addDays(today, -((todayDate.getDay() + 6) % 7));
  let weekSeconds = 0;
  let allSeconds = 0;
  const active = new Set<string>();
  for (const activity of considered) {
    allSeconds += activity.totalSeconds;
    if (activity.activityDate >= monday) weekSeconds += activity.totalSeconds;
    if (activity.totalSeconds > 0 || activity.sessionCount > 0) active.add(activity.activityDate);
  }
  const numbers = [...active].map(dayNumber).sort((a, b) => a - b);
  let longestStreak = 0;
  let run = 0;
  numbers.forEach((value, index) => {
    run = index > 0 && value === numbers[index - 1] + 1 ? run + 1 : 1;
    longestStreak = Math.max(longestStreak, run);
  });
  return {
    weekSeconds,
    lifetimeSeconds: statistics.reduce((sum, statistic) => sum + statistic.totalSeconds, 0),
    titlesRead: statistics.length,
    activeDays: active.size,
    longestStreak,
    averagePerActiveDay: active.size === 0 ? 0 : Math.round(allSeconds / active.size),
  };
}

/** The top of the duration scale: the smallest of p, 2p, 5p, 10p (p a power of ten) that reaches the largest value. */
export function durationScaleMax(largest: number): number {
  if (largest <= 0) return 1;
  const power = 10 ** Math.floor(Math.log10(largest));
  return [power, 2 * power, 5 * power, 10 * power].find((step) => step >= largest) ?? 10 * power;
}

/** Hours, minutes and seconds, each at least two digits, hours not wrapped: 3725 gives 01:02:05. */
export function formatClockDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return [Math.floor(whole / 3600), Math.floor((whole % 3600) / 60), whole % 60].map((part) => pad(part)).join(":");
}

export function formatRangeDate(key: string, language: string): string {
  return keyDate(key).toLocaleDateString(language, { year: "numeric", month: "short", day: "numeric" });
}
