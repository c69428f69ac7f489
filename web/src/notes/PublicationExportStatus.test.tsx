import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { type Mounted, buttonByText, click, mount as mountElement, settle } from "../../test/renderComponent";
import { type ExportStatus, PublicationExportStatus } from "./PublicationExportStatus";

// Every view is unmounted after its test, so that no listener of an earlier test answers in a later one.
const mounted: Mounted[] = [];
const mount = async (element: Parameters<typeof mountElement>[0]) => {
  const view = await mountElement(element);
  mounted.push(view);
  return view;
};

const status = (extra: Partial<ExportStatus> = {}): ExportStatus => ({
  taskId: "t1",
  phase: "COPYING",
  copiedBytes: 50,
  totalBytes: 200,
  fileCount: 3,
  errorKey: null,
  ...extra,
});

let host: FakeHost;
let current: unknown;

beforeEach(() => {
  current = null;
  host = installFakeHost((command) => (command === "get_publication_export_status" ? current : null));
});

afterEach(async () => {
  for (const view of mounted.splice(0)) await view.unmount();
  removeFakeHost();
  document.body.innerHTML = "";
  vi.useRealTimers();
});

const strip = () => document.querySelector<HTMLElement>(".publication-export-status");
const deliver = (payload: ExportStatus) => act(async () => host.deliver("reader-export-changed", payload));

describe("export status strip", () => {
  it("shows a running export from the status query, its progress and cancels it", async () => {
    current = status();
    await mount(<PublicationExportStatus />);
    await settle();
    expect(strip()?.getAttribute("aria-label")).toBe("导出本地资源");
    expect(strip()?.querySelector("p")?.textContent).toBe("正在导出 · 25%");
    expect(strip()?.querySelector("small")?.textContent).toBe("3 个文件 · 保留原始字节");
    const bar = strip()?.querySelector("progress");
    expect([bar?.getAttribute("value"), bar?.getAttribute("max")]).toEqual(["50", "200"]);
    await click(buttonByText(strip()!, "取消"));
    expect(host.calls.filter((call) => call.command === "cancel_publication_export").map((call) => call.args)).toEqual([
      { taskId: "t1" },
    ]);
  });

  it("prefers an event that arrives before the status answer", async () => {
    let answer: (value: unknown) => void = () => undefined;
    host.handler = (command) =>
      command === "get_publication_export_status" ? new Promise((resolve) => (answer = resolve)) : null;
    await mount(<PublicationExportStatus />);
    await settle();
    expect(strip()).toBeNull();
    await deliver(status({ totalBytes: 0, copiedBytes: 0 }));
    await act(async () => answer(status({ taskId: "old", phase: "FAILED", errorKey: "EXPORT_WRITE_FAILED" })));
    await settle();
    expect(strip()?.querySelector("p")?.textContent).toBe("正在导出 · 0%");
    expect(strip()?.querySelector("progress")?.getAttribute("max")).toBe("1");
  });

  it("lets a finished export go after six seconds, keeps a failed one until closed, and shows the next export", async () => {
    vi.useFakeTimers();
    await mount(<PublicationExportStatus />);
    await settle();
    await deliver(status({ phase: "DONE", copiedBytes: 200 }));
    expect(strip()?.querySelector("p")?.textContent).toBe("导出完成");
    await act(async () => vi.advanceTimersByTime(5_999));
    expect(strip()).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(strip()).toBeNull();

    await deliver(status({ taskId: "t2", phase: "FAILED", errorKey: "EXPORT_WRITE_FAILED" }));
    expect(strip()?.querySelector("p")?.textContent).toBe("写入导出文件失败，请检查目标文件夹。");
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(strip()).not.toBeNull();
    await click(strip()?.querySelector('button[aria-label="关闭"]'));
    expect(strip()).toBeNull();

    await deliver(status({ taskId: "t3", phase: "CANCELLED" }));
    expect(strip()?.querySelector("p")?.textContent).toBe("已取消导出");
    await click(strip()?.querySelector('button[aria-label="关闭"]'));
    await deliver(status({ taskId: "t4" }));
    expect(strip()?.querySelector("p")?.textContent).toBe("正在导出 · 25%");
  });
});
