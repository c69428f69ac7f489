import { afterEach, describe, expect, it } from "vitest";
import { type Mounted, mount } from "../../test/renderComponent";
import { translate } from "../i18n/i18n";
import { ReadingTrendChart, axisDuration, durationTicks, titleTicks } from "./ReadingTrendChart";
import type { TrendBucket } from "./statsModel";

const t = (key: string, values?: Record<string, unknown>) => translate(key, values, "zh-CN");
const bucket = (index: number, totalSeconds = 60): TrendBucket => ({
  key: `k${index}`,
  label: `${index}`,
  fullLabel: `day ${index}`,
  totalSeconds,
  sessionCount: 1,
  titleCount: 1,
  publicationIds: new Set(["p"]),
});

let view: Mounted | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
});

describe("trend chart", () => {
  it("draws a single point in the middle of the plot", async () => {
    view = await mount(<ReadingTrendChart buckets={[bucket(0)]} chartType="line" t={t} />);
    expect(view.container.querySelector("circle")?.getAttribute("cx")).toBe(String(48 + (920 - 92) / 2));
  });

  it("widens a bar chart of 1000 points to 13 px a slot", async () => {
    view = await mount(
      <ReadingTrendChart buckets={Array.from({ length: 1000 }, (_, i) => bucket(i))} chartType="bar" t={t} />,
    );
    expect(view.container.querySelector("svg")?.getAttribute("width")).toBe(String(13 * 1000 + 92));
    expect(view.container.querySelector(".trend-duration-bar")?.getAttribute("width")).toBe("5");
    // At most eight axis labels.
    expect([...view.container.querySelectorAll("svg > text")].length).toBeLessThanOrEqual(8 + 2);
  });

  it("says so over an empty range and writes axis durations in the reader's language", async () => {
    view = await mount(
      <ReadingTrendChart
        buckets={[bucket(0, 0), bucket(1, 0)].map((b) => ({ ...b, sessionCount: 0 }))}
        chartType="line"
        t={t}
      />,
    );
    expect(view.container.querySelector(".reading-trend-empty")?.textContent).toBe("所选范围还没有日级阅读记录");
    expect([axisDuration(7200, t), axisDuration(90, t), axisDuration(30, t)]).toEqual(["2小时", "2分", "30秒"]);
    const en = (key: string, values?: Record<string, unknown>) => translate(key, values, "en-US");
    const tw = (key: string, values?: Record<string, unknown>) => translate(key, values, "zh-TW");
    expect([axisDuration(7200, en), axisDuration(90, tw)]).toEqual(["2h", "2分"]);
  });

  // The grid lines from 0 % to 100 %: no text twice, each at the line it states most truly.
  it.each<[string, (string | null)[]]>([
    ["1", ["0秒", null, null, null, "1秒"]],
    ["2", ["0秒", null, "1秒", null, "2秒"]],
    ["20", ["0秒", "5秒", "10秒", "15秒", "20秒"]],
    ["5000", ["0秒", "21分", "42分", "1小时", null]],
  ])("writes each duration once on a scale of %s s", (scale, ticks) => {
    expect(durationTicks(Number(scale), t)).toEqual(ticks);
  });

  it("writes each title count once, also on the chart", async () => {
    expect(titleTicks(1)).toEqual(["0", null, null, null, "1"]);
    expect(titleTicks(4)).toEqual(["0", "1", "2", "3", "4"]);
    view = await mount(<ReadingTrendChart buckets={[bucket(0, 1)]} chartType="line" t={t} />);
    const texts = (selector: string) => [...view!.container.querySelectorAll(selector)].map((n) => n.textContent);
    expect(texts(".trend-duration-tick")).toEqual(["0秒", "1秒"]);
    expect(texts(".trend-title-tick")).toEqual(["0", "1"]);
  });
});
