import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, removeFakeHost } from "../../test/fakeHost";
import { click, pressKey, settle } from "../../test/renderComponent";
import {
  type Answers,
  installTableHost,
  mountView,
  unmountAll,
  signedIn,
  signedOut,
  status,
} from "../account/accountTestSupport";
import type { ReaderSyncStatusDto } from "../services/readerApi";
import { SidebarSyncStatus } from "./SidebarSyncStatus";
import { syncLine, syncSentence, syncViewState } from "./syncStatusView";

let host: FakeHost;
let answers: Answers;

beforeEach(() => {
  answers = { current_reader_publication_id: () => null };
  host = installTableHost(answers);
});

afterEach(async () => {
  await unmountAll();
  removeFakeHost();
  document.body.innerHTML = "";
  vi.useRealTimers();
  Object.defineProperty(navigator, "onLine", { configurable: true, get: () => true });
});

const button = (root: ParentNode) => root.querySelector<HTMLButtonElement>(".sidebar-sync-status");
const line = (root: ParentNode) => root.querySelector(".sidebar-sync-line")?.textContent;
const sentence = (root: ParentNode) => root.querySelector(".sync-detail-sentence")?.textContent;
const outcome = (root: ParentNode) => root.querySelector(".sync-detail-outcome")?.textContent;

describe("sync line and sentence", () => {
  const at = (ms: number) => new Date(Date.now() - ms).toISOString();
  it.each<[string, Partial<ReaderSyncStatusDto> | undefined, { failed?: boolean; offline?: boolean }, string, string]>([
    ["no status yet", undefined, {}, "sync.waiting", "sync.complete"],
    ["no status yet, browser offline", undefined, { offline: true }, "sync.offline", "sync.connectionUnavailable"],
    ["syncing while offline", { phase: "SYNCING" }, { offline: true }, "sync.working", "sync.working"],
    [
      "auth required",
      { phase: "AUTH_REQUIRED", lastErrorKey: "SESSION_INVALID" },
      {},
      "sync.attention",
      "sync.signInRequired",
    ],
    ["local error", { lastErrorKey: "LOCAL_DATABASE_ERROR" }, {}, "sync.retry", "sync.localRetry"],
    ["failed request, no key", { lastSuccessAt: at(1000) }, { failed: true }, "sync.retry", "sync.retrySaved"],
    ["conflicts pending", { pendingConflictCount: 2 }, {}, "sync.pendingSaved", "sync.pendingSaved"],
    [
      "only another device's place for the open book waits",
      { phase: "CONFLICT", pendingConflictCount: 1, openBookConflictCount: 1, lastSuccessAt: at(1000) },
      {},
      "sync.openBookWaiting",
      "sync.openBookHeld",
    ],
    [
      "a held place beside another conflict",
      { phase: "CONFLICT", pendingConflictCount: 2, openBookConflictCount: 1 },
      {},
      "sync.pendingSaved",
      "sync.pendingSaved",
    ],
    [
      "a held place beside unsent changes",
      { pendingEventCount: 1, pendingConflictCount: 1, openBookConflictCount: 1 },
      {},
      "sync.pendingSaved",
      "sync.pendingSaved",
    ],
    [
      "a held place while the pass failed",
      { pendingConflictCount: 1, openBookConflictCount: 1, lastErrorKey: "SERVER_UNAVAILABLE" },
      {},
      "sync.retry",
      "sync.retrySaved",
    ],
    ["synced", { lastSuccessAt: at(59_000) }, {}, "sync.checked", "sync.complete"],
    ["unreadable success time", { lastSuccessAt: "yesterday-ish" }, {}, "sync.waiting", "sync.complete"],
    ["other phase", { phase: "PAUSED" }, {}, "sync.waiting", "sync.complete"],
    [
      "the first sync waits for the user's answer",
      { phase: "AWAITING_CONFIRMATION", lastSuccessAt: at(1000) },
      {},
      "sync.awaitingYourChoice",
      "sync.awaitingYourChoice",
    ],
  ])("%s", (_name, record, flags, lineKey, sentenceKey) => {
    const state = syncViewState({
      status: record ? status(record) : undefined,
      requesting: false,
      requestFailed: flags.failed === true,
      browserOnline: flags.offline !== true,
    });
    expect(syncLine(state).key).toBe(lineKey);
    expect(syncSentence(state)).toBe(sentenceKey);
  });
});

describe("SidebarSyncStatus", () => {
  it("renders nothing signed out, except when the account needs a new sign-in, whose sync-now opens the account page", async () => {
    const openAccount = vi.fn();
    const view = await mountView(
      <SidebarSyncStatus
        account={signedOut()}
        status={status({ accountId: null, phase: "LOGGED_OUT" })}
        onOpenAccount={openAccount}
      />,
    );
    expect(view.container.innerHTML).toBe("");
    await view.rerender(
      <SidebarSyncStatus
        account={signedOut()}
        status={status({ phase: "AUTH_REQUIRED" })}
        onOpenAccount={openAccount}
      />,
    );
    expect(line(view.container)).toBe("同步需要处理");
    expect(button(view.container)?.dataset.attention).toBe("true");
    await click(button(view.container));
    expect(view.container.querySelector("#sync-detail")?.getAttribute("aria-label")).toBe("同步状态");
    expect(sentence(view.container)).toBe("请登录后继续同步。");
    expect(view.container.querySelector("#sync-detail button")?.textContent).toBe("登录");
    await click(view.container.querySelector("#sync-detail button"));
    expect(openAccount).toHaveBeenCalledTimes(1);
    expect(view.container.querySelector("#sync-detail")).toBeNull();
    expect(host.calls.filter((call) => call.command === "synchronize_reader_now")).toHaveLength(0);

    // A device the account removed says so, and what brings it back.
    await view.rerender(
      <SidebarSyncStatus
        account={signedOut()}
        status={status({ phase: "AUTH_REQUIRED", lastErrorKey: "DEVICE_REVOKED", pendingEventCount: 2 })}
        onOpenAccount={openAccount}
      />,
    );
    await click(button(view.container));
    expect(sentence(view.container)).toBe(
      "此设备已从账号中移除。重新登录即可重新加入，本机修改已保存，登录后继续同步。",
    );
    expect(view.container.querySelector("#sync-detail button")?.textContent).toBe("登录");
  });

  it("moves from just now to one minute ago without a new record, and shows the full time in the panel", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-05-01T10:00:00Z"));
    const record = status({ lastSuccessAt: "2026-05-01T09:59:01Z" });
    const view = await mountView(
      <SidebarSyncStatus account={signedIn()} status={record} onOpenAccount={() => undefined} />,
    );
    expect(line(view.container)).toBe("已同步 · 刚刚");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30_000);
    });
    expect(line(view.container)).toBe("已同步 · 1 分钟前");
    await click(button(view.container));
    expect(view.container.querySelector(".sync-detail-last")?.textContent).toMatch(/^最近完整同步：.*2026/);
    expect(button(view.container)?.title).toMatch(/^已同步 · 1 分钟前 · /);

    await view.rerender(
      <SidebarSyncStatus
        account={signedIn()}
        status={status({ lastSuccessAt: "2026-05-01T08:59:00Z" })}
        onOpenAccount={() => undefined}
      />,
    );
    expect(line(view.container)).not.toMatch(/刚刚|分钟前/);
    await view.rerender(
      <SidebarSyncStatus
        account={signedIn()}
        status={status({ lastSuccessAt: "not a time" })}
        onOpenAccount={() => undefined}
      />,
    );
    expect(line(view.container)).toBe("等待云端确认");
    expect(view.container.querySelector(".sync-detail-last")?.textContent).toBe("最近完整同步：等待云端确认");
  });

  it("follows the browser's online flag", async () => {
    const view = await mountView(
      <SidebarSyncStatus account={signedIn()} status={status()} onOpenAccount={() => undefined} />,
    );
    expect(line(view.container)).toBe("等待云端确认");
    Object.defineProperty(navigator, "onLine", { configurable: true, get: () => false });
    await act(async () => window.dispatchEvent(new Event("offline")));
    expect(line(view.container)).toBe("离线 · 本机保存");
    await act(async () => window.dispatchEvent(new Event("online")));
    expect(line(view.container)).toBe("等待云端确认");
  });

  it("runs sync-now after the local saves; a failure reads as retrying until the next request", async () => {
    let release: (value: unknown) => void = () => undefined;
    answers.synchronize_reader_now = () => new Promise((resolve) => (release = resolve));
    const view = await mountView(
      <SidebarSyncStatus account={signedIn()} status={status()} onOpenAccount={() => undefined} />,
    );
    await click(button(view.container));
    await click(view.container.querySelector("#sync-detail button"));
    await settle();
    expect(host.calls.map((call) => call.command)).toEqual(["current_reader_publication_id", "synchronize_reader_now"]);
    expect(line(view.container)).toBe("正在同步…");
    expect(button(view.container)?.dataset.working).toBe("true");
    expect(outcome(view.container)).toBeUndefined();
    // A second press while the request runs joins it: no second sync.
    await click(view.container.querySelector("#sync-detail button"));
    await settle();
    expect(host.calls.filter((call) => call.command === "synchronize_reader_now")).toHaveLength(1);
    release(status());
    await settle();
    expect(line(view.container)).toBe("等待云端确认");
    expect(outcome(view.container)).toBe("已是最新，没有需要同步的修改。");

    answers.synchronize_reader_now = () => {
      throw "NETWORK_ERROR";
    };
    await click(view.container.querySelector("#sync-detail button"));
    await settle();
    expect(line(view.container)).toBe("稍后自动重试");
    expect(sentence(view.container)).toBe("本机修改已保存，将自动重试同步。");
    expect(outcome(view.container)).toBe("网络连接中断，请检查网络后重试");
  });

  it.each<[string, Partial<ReaderSyncStatusDto>, Partial<ReaderSyncStatusDto>, string]>([
    ["changes went up", { pendingEventCount: 3 }, { pendingEventCount: 0 }, "同步完成，本机修改已上传。"],
    ["nothing to send", {}, { lastSuccessAt: "2026-05-01T09:59:01Z" }, "已是最新，没有需要同步的修改。"],
    ["some still wait", { pendingEventCount: 3 }, { pendingEventCount: 1 }, "已同步一部分，其余修改等待下次同步。"],
    [
      "the open book's place still waits",
      { pendingConflictCount: 1, openBookConflictCount: 1 },
      { phase: "CONFLICT", pendingConflictCount: 1, openBookConflictCount: 1 },
      "其余已同步；正在读的书的位置等合上书后处理。",
    ],
    [
      "the pass failed",
      { pendingEventCount: 3 },
      { phase: "RETRYING", lastErrorKey: "SERVER_UNAVAILABLE", pendingEventCount: 3 },
      "Reader 服务暂时不可用",
    ],
    [
      "the pass stopped at its bound",
      { pendingEventCount: 1 },
      { phase: "PENDING", lastErrorKey: "SYNC_ROUND_LIMIT", pendingEventCount: 1 },
      "同步多轮仍未完成，稍后将从已保存的进度继续",
    ],
  ])("says how sync-now ended: %s", async (_name, before, after, said) => {
    answers.synchronize_reader_now = () => status(after);
    const view = await mountView(
      <SidebarSyncStatus account={signedIn()} status={status(before)} onOpenAccount={() => undefined} />,
    );
    await click(button(view.container));
    await click(view.container.querySelector("#sync-detail button"));
    await settle();
    expect(outcome(view.container)).toBe(said);
  });

  it("drops a failed request of the previous account and closes the panel on an account switch", async () => {
    let fail: (reason: unknown) => void = () => undefined;
    answers.synchronize_reader_now = () => new Promise((_resolve, reject) => (fail = reject));
    const view = await mountView(
      <SidebarSyncStatus account={signedIn()} status={status()} onOpenAccount={() => undefined} />,
    );
    await click(button(view.container));
    await click(view.container.querySelector("#sync-detail button"));
    await settle();
    const other = signedIn({ accountId: "acc-2" });
    await view.rerender(
      <SidebarSyncStatus account={other} status={status({ accountId: "acc-2" })} onOpenAccount={() => undefined} />,
    );
    expect(view.container.querySelector("#sync-detail")).toBeNull();
    fail("NETWORK_ERROR");
    await settle();
    expect(line(view.container)).toBe("等待云端确认");
  });

  it("closes the panel on Escape, returning focus to the button, and on a press outside", async () => {
    const view = await mountView(
      <SidebarSyncStatus account={signedIn()} status={status()} onOpenAccount={() => undefined} />,
    );
    await click(button(view.container));
    expect(button(view.container)?.getAttribute("aria-expanded")).toBe("true");
    await pressKey("Escape");
    expect(view.container.querySelector("#sync-detail")).toBeNull();
    expect(document.activeElement).toBe(button(view.container));
    await click(button(view.container));
    await act(async () => document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(view.container.querySelector("#sync-detail")).toBeNull();
  });
});
