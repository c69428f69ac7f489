import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { type Mounted, buttonByText, click, mount as mountElement, settle } from "../../test/renderComponent";
import { translate } from "../i18n/i18n";
import { ToastViewport } from "../ui/ToastViewport";
import type { ReaderNote } from "../services/readerApi";
import { ReaderNotesShareDialog, ReadingStatsShareDialog } from "./ShareDialogs";
import { setShareDrawingHost, wrapText } from "./shareDrawing";
import { type StatsShareData, notesImageHeight, renderStatsShareImage, statsImageHeight } from "./shareImages";

// Every view is unmounted after its test, so that no listener of an earlier test answers in a later one.
const mounted: Mounted[] = [];
const mount = async (element: Parameters<typeof mountElement>[0]) => {
  const view = await mountElement(element);
  mounted.push(view);
  return view;
};

const t = (key: string, values?: Record<string, unknown>) => translate(key, values, "zh-CN");

/** A canvas that records the text drawn on it and measures every character 10 px wide. */
function recordingCanvas(drawn: string[], blob: Blob | null = new Blob(["png"], { type: "image/png" })) {
  const ctx = new Proxy(
    {
      measureText: (text: string) => ({ width: Array.from(text).length * 10 }),
      fillText: (text: string) => drawn.push(text),
    } as Record<string, unknown>,
    { get: (target, name: string) => (name in target ? target[name] : () => undefined), set: () => true },
  );
  return {
    width: 0,
    height: 0,
    getContext: () => ctx,
    toBlob: (callback: (value: Blob | null) => void) => callback(blob),
  } as unknown as HTMLCanvasElement;
}

function note(index: number, extra: Partial<ReaderNote> = {}): ReaderNote {
  return {
    id: `n${index}`,
    publicationId: "p",
    publicationType: "ebook",
    format: "EPUB",
    publicationTitle: `书${index}`,
    publicationAuthor: "",
    coverPath: null,
    annotationKind: "note",
    targetKind: "text",
    locatorJson: "{}",
    quoteText: "quote",
    noteText: "text",
    tags: [],
    imagePath: null,
    color: "green",
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    inLibrary: true,
    ...extra,
  };
}

let host: FakeHost;
let drawn: string[];
let canvases: HTMLCanvasElement[];

beforeEach(() => {
  drawn = [];
  canvases = [];
  setShareDrawingHost({
    createCanvas: () => {
      const canvas = recordingCanvas(drawn);
      canvases.push(canvas);
      return canvas;
    },
    loadImage: () => Promise.reject(new Error("no images here")),
  });
  host = installFakeHost(() => null);
});

afterEach(async () => {
  for (const view of mounted.splice(0)) await view.unmount();
  setShareDrawingHost();
  removeFakeHost();
  document.body.innerHTML = "";
});

const calls = (command: string) => host.calls.filter((call) => call.command === command);
const ticked = () =>
  [...document.querySelectorAll<HTMLInputElement>('.stats-share-dialog input[type="checkbox"]')].filter(
    (box) => box.checked,
  ).length;

describe("share pictures", () => {
  it("wraps a long quote into three lines ending in an ellipsis", () => {
    const lines: string[] = [];
    const canvas = recordingCanvas(lines);
    const ctx = canvas.getContext("2d")!;
    const result = wrapText(ctx, "字".repeat(3000), 0, 0, 100, 22, 3);
    expect(result).toHaveLength(3);
    expect(result[2].endsWith("…")).toBe(true);
    expect(result.every((line) => Array.from(line).length <= 10)).toBe(true);
    expect(wrapText(ctx, " a  b ", 0, 0, 100, 22, 3)).toEqual(["a b"]);
  });

  it("sizes the pictures by their content", () => {
    expect(
      notesImageHeight([note(1), note(2, { imagePath: "/p.png" }), note(3, { locatorJson: '{"pagePath":"/x.jpg"}' })]),
    ).toBe(176 + 236 + 300 + 300 + 64);
    const data = { titles: [{}, {}, {}] } as unknown as StatsShareData;
    expect(statsImageHeight(data, new Set(["overview", "titles"]))).toBe(180 + 250 + 122 + 216 + 70);
  });

  it("draws the trend of a 1000-point bar chart with bars of 2 px", async () => {
    const bars: number[] = [];
    const canvas = recordingCanvas([]);
    const ctx = canvas.getContext("2d") as unknown as Record<string, unknown>;
    const fillRect = (_x: number, _y: number, width: number) => bars.push(width);
    setShareDrawingHost({
      createCanvas: () =>
        ({
          ...canvas,
          getContext: () =>
            new Proxy(ctx, { get: (target, name: string) => (name === "fillRect" ? fillRect : target[name]) }),
        }) as unknown as HTMLCanvasElement,
      loadImage: () => Promise.reject(new Error("none")),
    });
    const trend = Array.from({ length: 1000 }, (_, index) => ({
      key: `${index}`,
      label: `${index}`,
      totalSeconds: 60,
      titleCount: 1,
      sessionCount: 1,
    }));
    const data = {
      language: "zh-CN",
      chartType: "bar",
      trend,
      titles: [],
      calendar: [],
      summary: [],
    } as unknown as StatsShareData;
    const file = await renderStatsShareImage(data, new Set(["trend"]), t);
    expect(file.type).toBe("image/png");
    // The background first, then a duration and a titles bar per point.
    expect(bars.slice(1)).toHaveLength(2000);
    expect(new Set(bars.slice(1))).toEqual(new Set([2]));
  });

  it("draws a single day's trend as dots and titles the overview in the reader's language", async () => {
    const drawnText: string[] = [];
    const arcs: number[][] = [];
    const canvas = recordingCanvas(drawnText);
    const ctx = canvas.getContext("2d") as unknown as Record<string, unknown>;
    const arc = (x: number, y: number) => arcs.push([x, y]);
    setShareDrawingHost({
      createCanvas: () =>
        ({
          ...canvas,
          getContext: () => new Proxy(ctx, { get: (target, name: string) => (name === "arc" ? arc : target[name]) }),
        }) as unknown as HTMLCanvasElement,
      loadImage: () => Promise.reject(new Error("none")),
    });
    const data = {
      language: "zh-CN",
      chartType: "line",
      trend: [{ key: "d", label: "12-19", totalSeconds: 600, titleCount: 2, sessionCount: 1 }],
      titles: [],
      calendar: [],
      summary: [],
    } as unknown as StatsShareData;
    await renderStatsShareImage(data, new Set(["overview", "trend"]), t);
    // The reading time and the titles, each a dot in the middle of the plot.
    expect(arcs.map(([x]) => x)).toEqual([600, 600]);
    expect(drawnText).toContain("累计阅读");
    expect(drawnText).not.toContain("ALL TIME");
  });

  it("chooses six notes at start, refuses a thirteenth, and saves the picture through the save dialog", async () => {
    const notes = Array.from({ length: 14 }, (_, index) => note(index + 1));
    await mount(
      <>
        <ReaderNotesShareDialog notes={notes} open onClose={() => undefined} translate={t} />
        <ToastViewport />
      </>,
    );
    await settle();
    expect(ticked()).toBe(6);
    expect(document.querySelector(".stats-share-preview-head")?.textContent).toContain("6 条");
    expect(drawn).toContain("共 6 条笔记与高亮");

    const boxes = () => [...document.querySelectorAll<HTMLInputElement>('.stats-share-dialog input[type="checkbox"]')];
    for (const box of boxes().slice(6, 12)) await click(box);
    await click(boxes()[12]);
    await settle();
    expect(ticked()).toBe(12);
    expect(document.querySelector(".stats-share-limit")?.textContent).toBe("单张图片最多分享 12 条笔记。");

    host.handler = (command) => (command === "plugin:dialog|save" ? "/home/reader/share" : null);
    await click(buttonByText(document.body, "保存 PNG"));
    await settle();
    const [dialog] = calls("plugin:dialog|save");
    expect(dialog.args.filters).toEqual([{ name: "PNG", extensions: ["png"] }]);
    expect(String(dialog.args.defaultPath)).toMatch(/^Brelm-Reader-阅读笔记-\d{4}-\d{2}-\d{2}\.png$/);
    expect(calls("save_reading_stats_image").map((call) => call.args)).toEqual([
      { path: "/home/reader/share.png", base64Data: btoa("png") },
    ]);
    expect([...document.querySelectorAll(".toast-message")].map((toast) => toast.textContent)).toContain(
      "分享图片已保存",
    );

    host.handler = (command) => (command === "plugin:dialog|save" ? "/home/reader/share.PNG" : null);
    await click(buttonByText(document.body, "保存 PNG"));
    await settle();
    expect(calls("save_reading_stats_image")[1].args.path).toBe("/home/reader/share.PNG");

    // Closing the save dialog without a path saves nothing; a refused save is shown in the dialog.
    host.handler = () => null;
    await click(buttonByText(document.body, "保存 PNG"));
    await settle();
    expect(calls("save_reading_stats_image")).toHaveLength(2);
    host.handler = (command) => (command === "plugin:dialog|save" ? "/x.png" : Promise.reject("写入失败"));
    await click(buttonByText(document.body, "保存 PNG"));
    await settle();
    expect(document.querySelector(".stats-share-error")?.textContent).toBe("保存失败：写入失败");
  });

  it("asks for at least one note or section before anything can be saved", async () => {
    await mount(<ReaderNotesShareDialog notes={[note(1)]} open onClose={() => undefined} translate={t} />);
    await settle();
    await click(document.querySelector('.stats-share-dialog input[type="checkbox"]'));
    await settle();
    expect(document.querySelector(".stats-share-empty")?.textContent).toBe("至少选择一条笔记");
    expect(buttonByText(document.body, "保存 PNG")?.disabled).toBe(true);
    document.body.innerHTML = "";

    const data: StatsShareData = {
      language: "zh-CN",
      rangeLabel: "2026年1月1日 - 2026年1月2日",
      granularityLabel: "按日",
      chartType: "bar",
      calendarYear: 2026,
      summary: [{ label: "本周阅读", value: "00:10:00" }],
      trend: [{ key: "2026-01-01", label: "1/1", totalSeconds: 600, titleCount: 1, sessionCount: 2 }],
      trendTitleCount: 1,
      calendar: [],
      selectedDay: undefined,
      titles: [],
      titlePage: 1,
      titlePageCount: 1,
    };
    await mount(<ReadingStatsShareDialog data={data} open onClose={() => undefined} translate={t} />);
    await settle();
    expect(ticked()).toBe(4);
    expect(drawn).toContain("阅读概览");
    expect(drawn).toContain("趋势范围 2026年1月1日 - 2026年1月2日");
    for (const box of document.querySelectorAll('.stats-share-dialog input[type="checkbox"]')) await click(box);
    await settle();
    expect(document.querySelector(".stats-share-empty")?.textContent).toBe("至少选择一个模块");
    expect(buttonByText(document.body, "保存 PNG")?.disabled).toBe(true);
    expect(document.querySelector(".stats-share-preview-head")?.textContent).toContain("0 / 4");
  });

  it("reports a canvas that gives no picture", async () => {
    setShareDrawingHost({
      createCanvas: () => recordingCanvas([], null),
      loadImage: () => Promise.reject(new Error("none")),
    });
    await mount(<ReaderNotesShareDialog notes={[note(1)]} open onClose={() => undefined} translate={t} />);
    await act(async () => undefined);
    await settle();
    expect(document.querySelector(".stats-share-error")?.textContent).toBe("Could not create PNG");
    expect(buttonByText(document.body, "保存 PNG")?.disabled).toBe(true);
  });
});
