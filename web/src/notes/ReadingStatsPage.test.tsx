import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import {
  type Mounted,
  buttonByText,
  click,
  mount as mountElement,
  selectOption,
  settle,
} from "../../test/renderComponent";
import {
  type PublicationSummary,
  type ReadingActivity,
  type ReadingStatistic,
  readingActivitiesLoader,
  readingStatisticsLoader,
} from "../services/readerApi";
import { hoverCardPlace } from "./ReadingCalendar";
import { ReadingDetailsPage, pageButtons } from "./ReadingDetailsPage";
import { ReadingStatsPage } from "./ReadingStatsPage";

// Every view is unmounted after its test, so that no listener of an earlier test answers in a later one.
const mounted: Mounted[] = [];
const mount = async (element: Parameters<typeof mountElement>[0]) => {
  const view = await mountElement(element);
  mounted.push(view);
  return view;
};

const statistic = (publicationId: string, extra: Partial<ReadingStatistic> = {}): ReadingStatistic => ({
  publicationId,
  publicationType: "ebook",
  format: "EPUB",
  title: publicationId,
  author: "",
  coverPath: null,
  totalSeconds: 600,
  sessionCount: 2,
  firstReadAt: "2024-01-01T08:00:00Z",
  lastReadAt: "2024-06-01T08:00:00Z",
  inLibrary: true,
  ...extra,
});

const activity = (activityDate: string, totalSeconds: number, publicationId = "dune"): ReadingActivity => ({
  publicationId,
  activityDate,
  totalSeconds,
  sessionCount: 1,
});

let host: FakeHost;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2024, 5, 12, 12, 0, 0));
  readingStatisticsLoader.invalidate();
  readingActivitiesLoader.invalidate();
  answers = {
    list_reading_statistics: () => [
      statistic("dune", { title: "沙丘", totalSeconds: 5400 }),
      statistic("emma", { title: "爱玛" }),
    ],
    list_reading_activities: () => [
      activity("2024-01-10", 1200),
      activity("2024-06-10", 600),
      activity("2024-06-11", 300, "emma"),
      activity("2024-06-12", 900),
      activity("2024-06-30", 5000),
    ],
    list_reader_notes: () => [],
    list_publications: () => [] as PublicationSummary[],
  };
  host = installFakeHost((command, args) => answers[command]?.(args) ?? null);
});

afterEach(async () => {
  for (const view of mounted.splice(0)) await view.unmount();
  removeFakeHost();
  document.body.innerHTML = "";
  vi.useRealTimers();
});

const cardValue = (key: string) => document.querySelector(`[data-card="${key}"] strong`)?.textContent;

describe("statistics page", () => {
  it("shows the overview and the trend of the chosen range, leaving out days after today", async () => {
    const { container } = await mount(<ReadingStatsPage />);
    await settle();
    expect(cardValue("thisWeek")).toBe("00:30:00");
    expect(cardValue("lifetime")).toBe("01:40:00");
    expect(cardValue("titlesRead")).toBe("2");
    expect(cardValue("activeDays")).toBe("4");
    expect(cardValue("longestStreak")).toBe("3 天");
    expect(cardValue("dailyAverage")).toBe("00:12:30");
    expect(container.querySelector(".stats-trend-result")?.textContent).toBe("4 个活跃日 · 2 本作品");

    await selectOption(container.querySelector<HTMLSelectElement>(".stats-trend-controls select")!, "30d");
    expect(container.querySelector(".stats-trend-result")?.textContent).toBe("3 个活跃日 · 2 本作品");
    await click(buttonByText(container, "月"));
    await selectOption(container.querySelector<HTMLSelectElement>(".stats-trend-controls select")!, "all");
    expect(container.querySelectorAll(".reading-trend-chart circle")).toHaveLength(6);
    await click(buttonByText(container, "柱状"));
    expect(container.querySelectorAll(".trend-duration-bar")).toHaveLength(6);
  });

  it("shows a calendar day's books and opens a title's dialog from there", async () => {
    const { container } = await mount(<ReadingStatsPage />);
    await settle();
    const day = container.querySelector<HTMLButtonElement>('[data-day="2024-06-10"]')!;
    expect(day.dataset.level).toBe("1");
    expect(container.querySelector('[data-day="2024-06-30"]')?.getAttribute("data-level")).toBe("0");
    await click(day);
    const detail = container.querySelector(".reading-calendar-detail")!;
    expect(detail.querySelector("p")?.textContent).toBe("阅读时长 00:10:00 · 1 本作品 · 1 次阅读");
    await click(buttonByText(detail, "沙丘"));
    await settle();
    const dialog = document.querySelector(".title-stats-dialog")!;
    expect(dialog.querySelector("h2")?.textContent).toBe("沙丘");
    expect(dialog.querySelectorAll(".title-stats-days tr")).toHaveLength(4);
    expect(buttonByText(dialog, "继续阅读")?.disabled).toBe(true);
    expect(dialog.querySelector(".title-stats-missing")?.textContent).toContain("该作品文件不在本机");
  });

  it("places a day's hover card above the day, inside the window, and below it at the top edge", () => {
    const view = { width: 800, height: 600 };
    const card = { width: 200, height: 100 };
    expect(hoverCardPlace({ left: 400, top: 300, bottom: 312, width: 12 }, card, view)).toEqual({
      left: 306,
      top: 190,
    });
    expect(hoverCardPlace({ left: 790, top: 300, bottom: 312, width: 12 }, card, view)).toEqual({
      left: 588,
      top: 190,
    });
    expect(hoverCardPlace({ left: 5, top: 40, bottom: 52, width: 12 }, card, view)).toEqual({ left: 12, top: 62 });
  });

  it("shows a day's books in a card while the pointer is over it", async () => {
    const { container } = await mount(<ReadingStatsPage />);
    await settle();
    const day = container.querySelector('[data-day="2024-06-11"]')!;
    await act(async () => day.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    expect(document.querySelector(".reading-calendar-hover")?.textContent).toContain("爱玛");
    await act(async () => day.dispatchEvent(new MouseEvent("mouseout", { bubbles: true })));
    expect(document.querySelector(".reading-calendar-hover")).toBeNull();
  });

  it("reloads on the data-changed event and shows a failed load", async () => {
    const { container } = await mount(<ReadingStatsPage />);
    await settle();
    answers.list_reading_statistics = () => Promise.reject("数据库操作失败：locked");
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    await act(async () => window.dispatchEvent(new Event("reader-data-changed")));
    await settle();
    expect(container.querySelector(".stats-error")?.textContent).toBe("读取统计失败：数据库操作失败：locked");
  });
});

describe("details page", () => {
  it.each([
    [6, 12, [1, "…", 5, 6, 7, "…", 12]],
    [2, 12, [1, 2, 3, "…", 12]],
    [1, 7, [1, 2, 3, 4, 5, 6, 7]],
    [12, 12, [1, "…", 11, 12]],
  ] as const)("on page %i of %i shows the buttons %j", (page, count, buttons) => {
    expect(pageButtons(page, count)).toEqual(buttons);
  });

  it("pages 21 records ten at a time and shows a zero-session average as the whole time", async () => {
    answers.list_reading_statistics = () =>
      Array.from({ length: 21 }, (_, index) =>
        statistic(
          `p${index + 1}`,
          index === 20 ? { sessionCount: 0, totalSeconds: 125, publicationType: "comic" } : {},
        ),
      );
    const { container } = await mount(<ReadingDetailsPage />);
    await settle();
    expect(container.querySelectorAll(".reading-details-list li")).toHaveLength(10);
    expect(container.querySelector(".reading-details-range")?.textContent).toBe("1–10 / 21");
    await click(buttonByText(container, "3"));
    expect(container.querySelector(".reading-details-range")?.textContent).toBe("21–21 / 21");
    expect(buttonByText(container, "下一页")?.disabled).toBe(true);
    const last = container.querySelector(".reading-details-list li")!;
    expect(last.querySelector("[data-average]")?.textContent).toBe("00:02:05");
    expect(last.textContent).toContain("EPUB · 漫画");
  });

  it("shows thirty days of a title and the rest on request, and opens the reader when it is in the library", async () => {
    answers.list_reading_statistics = () => [statistic("dune", { title: "沙丘" })];
    answers.list_reading_activities = () =>
      Array.from({ length: 45 }, (_, index) =>
        activity(`2024-04-${String((index % 30) + 1).padStart(2, "0")}`, 60 + index),
      ).map((entry, index) =>
        index >= 30 ? { ...entry, activityDate: `2024-05-${String(index - 29).padStart(2, "0")}` } : entry,
      );
    answers.list_publications = () => [{ id: "dune", kind: "ebook", title: "沙丘" } as PublicationSummary];
    const { container } = await mount(<ReadingDetailsPage />);
    await settle();
    await click(buttonByText(container, "沙丘"));
    await settle();
    const dialog = document.querySelector(".title-stats-dialog")!;
    const rows = () =>
      [...dialog.querySelectorAll(".title-stats-days tr td:first-child")].map((cell) => cell.textContent);
    expect(rows()).toHaveLength(30);
    expect(rows()[0]).toBe("2024-05-15");
    await click(buttonByText(dialog, "加载更多结果"));
    expect(rows()).toHaveLength(45);
    expect(buttonByText(dialog, "加载更多结果")).toBeUndefined();
    await click(buttonByText(dialog, "继续阅读"));
    await settle();
    expect(host.calls.filter((call) => call.command === "open_reader_window")[0]?.args).toMatchObject({
      publicationId: "dune",
      locatorJson: null,
    });
  });
});
