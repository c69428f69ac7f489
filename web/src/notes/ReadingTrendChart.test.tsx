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

  it("says so over an empty range and writes axis durations in h, m and s", async () => {
    view = await mount(
      <ReadingTrendChart
        buckets={[bucket(0, 0), bucket(1, 0)].map((b) => ({ ...b, sessionCount: 0 }))}
        chartType="line"
        t={t}
      />,
    );
    expect(view.container.querySelector(".reading-trend-empty")?.textContent).toBe("所选范围还没有日级阅读记录");
    expect([axisDuration(7200), axisDuration(90), axisDuration(30)]).toEqual(["2h", "2m", "30s"]);
  });

  // The grid lines from 0 % to 100 %: no text twice, each at the line it states most truly.
  it.each<[string, (string | null)[]]>([
    ["1", ["0s", null, null, null, "1s"]],
    ["2", ["0s", null, "1s", null, "2s"]],
    ["20", ["0s", "5s", "10s", "15s", "20s"]],
    ["5000", ["0s", "21m", "42m", "1h", null]],
  ])("writes each duration once on a scale of %s s", (scale, ticks) => {
    expect(durationTicks(Number(scale))).toEqual(ticks);
  });

  it("writes each title count once, also on the chart", async () => {
    expect(titleTicks(1)).toEqual(["0", null, null, null, "1"]);
    expect(titleTicks(4)).toEqual(["0", "1", "2", "3", "4"]);
    view = await mount(<ReadingTrendChart buckets={[bucket(0, 1)]} chartType="line" t={t} />);
    const texts = (selector: string) => [...view!.container.querySelectorAll(selector)].map((n) => n.textContent);
    expect(texts(".trend-duration-tick")).toEqual(["0s", "1s"]);
    expect(texts(".trend-title-tick")).toEqual(["0", "1"]);
  });
});
