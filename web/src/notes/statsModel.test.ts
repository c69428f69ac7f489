// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ReadingActivity, ReadingStatistic } from "../services/readerApi";
import { deriveStats } from "./ReadingStatsPage";
import {
  buildCalendar,
  buildOverview,
  buildTrend,
  durationScaleMax,
  formatClockDuration,
  intensityOf,
  resolveRange,
  saneCustomRange,
} from "./statsModel";

const day = (activityDate: string, totalSeconds: number, publicationId = "p1", sessionCount = 1): ReadingActivity => ({
  publicationId,
  activityDate,
  totalSeconds,
  sessionCount,
});

const statistic = (publicationId: string, totalSeconds: number, title = publicationId): ReadingStatistic => ({
  publicationId,
  publicationType: "ebook",
  format: "EPUB",
  title,
  author: "",
  coverPath: null,
  totalSeconds,
  sessionCount: 1,
  firstReadAt: "2024-01-01T00:00:00Z",
  lastReadAt: "2024-01-01T00:00:00Z",
  inLibrary: true,
});

const view = (activities: ReadingActivity[], extra: Partial<Parameters<typeof deriveStats>[0]> = {}) =>
  deriveStats({
    statistics: [],
    activities,
    today: "2024-06-12",
    range: "all",
    custom: { from: "2024-06-12", to: "2024-06-12" },
    granularity: "day",
    language: "zh-CN",
    ...extra,
  });

describe("reading statistics", () => {
  it("ignores activities dated after today everywhere and starts at today without any", () => {
    const future = view([day("2024-06-20", 500)]);
    expect(future.considered).toEqual([]);
    expect(future.first).toBe("2024-06-12");
    expect(future.range).toEqual({ start: "2024-06-12", end: "2024-06-12" });
    expect(future.trend.buckets.map((bucket) => bucket.key)).toEqual(["2024-06-12"]);
    expect(future.trend.totalSeconds).toBe(0);
    expect(future.overview.activeDays).toBe(0);
    expect(future.overview.averagePerActiveDay).toBe(0);
  });

  it.each([
    ["all", { start: "2024-01-15", end: "2024-06-12" }],
    ["30d", { start: "2024-05-14", end: "2024-06-12" }],
    ["90d", { start: "2024-03-15", end: "2024-06-12" }],
    ["year", { start: "2024-01-15", end: "2024-06-12" }],
  ] as const)("range %s runs from %j", (kind, expected) => {
    expect(resolveRange(kind, "2024-01-15", "2024-06-12", { from: "", to: "" })).toEqual(expected);
  });

  it("uses a custom range in either order and keeps it inside the days that exist", () => {
    expect(resolveRange("custom", "2024-01-15", "2024-06-12", { from: "2024-05-01", to: "2024-02-01" })).toEqual({
      start: "2024-02-01",
      end: "2024-05-01",
    });
    expect(resolveRange("custom", "2024-01-15", "2024-06-12", { from: "2023-01-01", to: "2025-01-01" })).toEqual({
      start: "2024-01-15",
      end: "2024-06-12",
    });
    expect(saneCustomRange("2024-06-12", "2024-06-12", "2024-01-15", "2024-06-12")).toEqual({
      from: "2024-01-15",
      to: "2024-06-12",
    });
    expect(saneCustomRange("2024-03-01", "2023-12-01", "2024-01-15", "2024-06-12")).toEqual({
      from: "2024-03-01",
      to: "2024-06-12",
    });
  });

  it("buckets by month and year and counts a title only where it has time or sessions", () => {
    const activities = [
      day("2024-01-15", 100, "a"),
      day("2024-01-20", 50, "b"),
      day("2024-02-10", 0, "c", 0),
      day("2024-03-02", 30, "a"),
    ];
    const range = { start: "2024-01-15", end: "2024-03-02" };
    const months = buildTrend(activities, range, "month", "zh-CN");
    expect(months.buckets.map((b) => [b.key, b.label, b.totalSeconds, b.titleCount])).toEqual([
      ["2024-01", "2024/1", 150, 2],
      ["2024-02", "2024/2", 0, 0],
      ["2024-03", "2024/3", 30, 1],
    ]);
    expect([months.titleCount, months.activeDays, months.sessionCount]).toEqual([2, 3, 3]);
    expect(buildTrend(activities, range, "year", "zh-CN").buckets.map((b) => b.key)).toEqual(["2024"]);
    expect(buildTrend(activities, range, "day", "zh-CN").buckets).toHaveLength(48);
  });

  it("computes the overview: this week from Monday, a streak across the spring clock change, the rounded average", () => {
    const activities = [
      day("2024-03-30", 100),
      day("2024-03-31", 100),
      day("2024-04-01", 101),
      day("2024-04-03", 0, "p1", 1),
      day("2024-06-10", 60),
      day("2024-06-12", 40),
    ];
    const overview = buildOverview(activities, [statistic("p1", 9000), statistic("p2", 1000)], "2024-06-12");
    expect(overview).toEqual({
      weekSeconds: 100,
      lifetimeSeconds: 10_000,
      titlesRead: 2,
      activeDays: 6,
      longestStreak: 3,
      averagePerActiveDay: Math.round(401 / 6),
    });
  });

  it.each([
    [0, 0],
    [899, 1],
    [900, 2],
    [1799, 2],
    [3600, 4],
    [7200, 5],
  ])("gives %i seconds intensity %i", (seconds, level) => {
    expect(intensityOf(seconds)).toBe(level);
  });

  it.each([
    [0, 1],
    [4000, 5000],
    [1000, 1000],
    [1500, 2000],
    [7, 10],
  ])("ends the duration scale of a largest value %i at %i", (largest, top) => {
    expect(durationScaleMax(largest)).toBe(top);
  });

  it("lists a calendar day's books by time with the statistic's names, an unknown one by its id", () => {
    const calendar = buildCalendar(
      2024,
      [day("2024-02-29", 60, "gone"), day("2024-02-29", 300, "known"), day("2024-02-29", 0, "idle", 0)],
      [statistic("known", 300, "沙丘")],
      "zh-CN",
    );
    expect(calendar).toHaveLength(366);
    const leap = calendar.find((entry) => entry.key === "2024-02-29");
    expect(leap?.books.map((book) => [book.title, book.format, book.totalSeconds])).toEqual([
      ["沙丘", "EPUB", 300],
      ["gone", "BOOK", 60],
    ]);
    expect([leap?.titleCount, leap?.totalSeconds, leap?.intensity]).toEqual([2, 360, 1]);
  });

  it("writes durations as zero-padded clock text with hours that do not wrap", () => {
    expect(formatClockDuration(3725)).toBe("01:02:05");
    expect(formatClockDuration(0)).toBe("00:00:00");
    expect(formatClockDuration(360_000)).toBe("100:00:00");
  });
});
