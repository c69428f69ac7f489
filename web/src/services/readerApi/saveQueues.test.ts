import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  type CommandHandler,
  type FakeHost,
  FakeHostHub,
  installFakeHost,
  removeFakeHost,
} from "../../../test/fakeHost";

type Api = typeof import("./index");

/** A fresh service layer (its queues are module state) on a fresh fake host. */
async function freshApi(handler: CommandHandler, windowLabel = "main"): Promise<{ api: Api; host: FakeHost }> {
  vi.resetModules();
  const host = installFakeHost(handler, windowLabel);
  const api = await import("./index");
  return { api, host };
}

function callsOf(host: FakeHost, command: string) {
  return host.calls.filter((call) => call.command === command);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse("2026-12-15T10:00:00Z"));
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeHost();
});

describe("reading progress queue", () => {
  it("saves ten positions queued 100 ms apart once, with the last position and its time", async () => {
    const { api, host } = await freshApi(() => null);
    for (let i = 0; i < 10; i += 1) {
      api.queueReadingProgress("p1", { cfi: `/6/${i}` }, i / 10);
      if (i < 9) await vi.advanceTimersByTimeAsync(100);
    }
    const lastQueuedAt = new Date(Date.now()).toISOString();
    await vi.advanceTimersByTimeAsync(2_000);
    const saves = callsOf(host, "save_reading_progress");
    // The first position waits no longer than about 1 s: one save at 1,000 ms, the last one after it.
    expect(saves.map((save) => (save.args.input as { locatorJson: string }).locatorJson)).toEqual(['{"cfi":"/6/9"}']);
    expect(saves[0].args.occurredAt).toBe(lastQueuedAt);
    expect(saves[0].args.input).toEqual({ publicationId: "p1", locatorJson: '{"cfi":"/6/9"}', progression: 0.9 });
  });

  it("saves a position queued 900 ms after the first unsaved one 100 ms later, and clamps the progression", async () => {
    const { api, host } = await freshApi(() => null);
    const start = Date.now();
    api.queueReadingProgress("p1", { page: 1 }, -0.5);
    await vi.advanceTimersByTimeAsync(300);
    api.queueReadingProgress("p1", { page: 2 }, 0.2);
    await vi.advanceTimersByTimeAsync(300);
    api.queueReadingProgress("p1", { page: 3 }, 0.3);
    await vi.advanceTimersByTimeAsync(300);
    api.queueReadingProgress("p1", { page: 4 }, 1.7);
    await vi.advanceTimersByTimeAsync(1_000);
    const saves = callsOf(host, "save_reading_progress");
    expect(saves.map((save) => save.at - start)).toEqual([1_000]);
    expect((saves[0].args.input as { progression: number }).progression).toBe(1);
  });

  it("retries a failing save after 2, 4, 8, 16 and then 30 s, marking the publication failing until it succeeds", async () => {
    let failing = true;
    const { api, host } = await freshApi((command) =>
      command === "save_reading_progress" && failing ? Promise.reject("数据库操作失败：database is locked") : null,
    );
    const states: boolean[] = [];
    window.addEventListener("reader-local-save-state", (event) => states.push((event as CustomEvent).detail.failed));
    api.queueReadingProgress("p1", { page: 1 }, 0.1);
    await vi.advanceTimersByTimeAsync(350);
    const tries = () => callsOf(host, "save_reading_progress").map((call) => call.at);
    for (const wait of [2_000, 4_000, 8_000, 16_000, 30_000, 30_000]) {
      const before = tries().length;
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(tries()).toHaveLength(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(tries()).toHaveLength(before + 1);
    }
    failing = false;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(tries()).toHaveLength(8);
    expect(states.at(-1)).toBe(false);
    expect(states.slice(0, -1).every(Boolean)).toBe(true);
  });

  it("lets a new position replace a failed entry: retries start over and it is saved at once", async () => {
    let failing = true;
    const { api, host } = await freshApi((command) =>
      command === "save_reading_progress" && failing ? Promise.reject("数据库操作失败：database is locked") : null,
    );
    api.queueReadingProgress("p1", { page: 1 }, 0.1);
    await vi.advanceTimersByTimeAsync(350);
    await vi.advanceTimersByTimeAsync(1_500);
    failing = false;
    const queuedAt = Date.now();
    api.queueReadingProgress("p1", { page: 2 }, 0.2);
    await vi.advanceTimersByTimeAsync(0);
    const saves = callsOf(host, "save_reading_progress");
    expect(saves).toHaveLength(2);
    expect(saves[1].at).toBe(queuedAt);
    expect((saves[1].args.input as { locatorJson: string }).locatorJson).toBe('{"page":2}');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(callsOf(host, "save_reading_progress")).toHaveLength(2);
  });

  it("sends the saves of one publication in order even when the first is slow", async () => {
    const order: string[] = [];
    let releaseFirst!: () => void;
    const { api } = await freshApi((command, args) => {
      if (command !== "save_reading_progress") return null;
      const locator = (args.input as { locatorJson: string }).locatorJson;
      if (order.length === 0) {
        order.push(`start ${locator}`);
        return new Promise<null>((resolve) => (releaseFirst = () => resolve(null))).then(() => {
          order.push(`end ${locator}`);
          return null;
        });
      }
      order.push(`start ${locator}`);
      return null;
    });
    api.queueReadingProgress("p1", { page: 1 }, 0.1);
    await vi.advanceTimersByTimeAsync(350);
    api.queueReadingProgress("p1", { page: 2 }, 0.2);
    await vi.advanceTimersByTimeAsync(350);
    expect(order).toEqual(['start {"page":1}']);
    releaseFirst();
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['start {"page":1}', 'end {"page":1}', 'start {"page":2}']);
  });
});

describe("reading position times", () => {
  const reached = { page: 7 };
  type Step = [locator: unknown, progression: number, details: Parameters<Api["queueReadingProgress"]>[3]];
  // Each case: the reader reaches page 7 at 10:00:00, then 20 s later something relocates the view.
  const cases: {
    name: string;
    later: Step;
    saves: { locatorJson: string; progression: number; occurredAt: string }[];
  }[] = [
    {
      name: "the reader's turn saves the new place with the time of the turn",
      later: [{ page: 8 }, 0.8, { cause: "reader" }],
      saves: [
        { locatorJson: '{"page":7}', progression: 0.7, occurredAt: "2026-12-15T10:00:00.000Z" },
        { locatorJson: '{"page":8}', progression: 0.8, occurredAt: "2026-12-15T10:00:20.000Z" },
      ],
    },
    {
      name: "a re-flow after a style or a pulled preference saves nothing new",
      later: [{ page: 6 }, 0.65, { cause: "layout" }],
      saves: [{ locatorJson: '{"page":7}', progression: 0.7, occurredAt: "2026-12-15T10:00:00.000Z" }],
    },
    {
      name: "the same place saved again is not queued",
      later: [reached, 0.7, {}],
      saves: [{ locatorJson: '{"page":7}', progression: 0.7, occurredAt: "2026-12-15T10:00:00.000Z" }],
    },
    {
      name: "the same place with a recounted progression keeps the time it was reached",
      later: [reached, 0.71, {}],
      saves: [
        { locatorJson: '{"page":7}', progression: 0.7, occurredAt: "2026-12-15T10:00:00.000Z" },
        { locatorJson: '{"page":7}', progression: 0.71, occurredAt: "2026-12-15T10:00:00.000Z" },
      ],
    },
  ];
  it.each(cases)("$name", async ({ later, saves }) => {
    const { api, host } = await freshApi(() => null);
    api.queueReadingProgress("p1", reached, 0.7);
    await vi.advanceTimersByTimeAsync(20_000);
    api.queueReadingProgress("p1", ...later);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(
      callsOf(host, "save_reading_progress").map((call) => ({
        ...(call.args.input as { locatorJson: string; progression: number }),
        occurredAt: call.args.occurredAt,
      })),
    ).toEqual(saves.map((save) => ({ publicationId: "p1", ...save })));
  });

  it("saves nothing for a place the layout put on screen, until the reader moves away from it", async () => {
    const { api, host } = await freshApi(() => null);
    // Placed as the book opens, at the stored place; the page count then sharpens its progression.
    api.queueReadingProgress("p1", { page: 7 }, 0.5, { cause: "layout" });
    await vi.advanceTimersByTimeAsync(2_000);
    api.queueReadingProgress("p1", { page: 7 }, 0.52);
    api.queueReadingProgress("p1", { page: 7 }, 0.53, { cause: "layout" });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(callsOf(host, "save_reading_progress")).toEqual([]);
    api.queueReadingProgress("p1", { page: 8 }, 0.6);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(callsOf(host, "save_reading_progress").map((call) => call.args.occurredAt)).toEqual([
      "2026-12-15T10:00:04.000Z",
    ]);
  });

  it("keeps the time of the reader's last turn through a re-flow, a failed save and its retry", async () => {
    let failing = true;
    const { api, host } = await freshApi((command) =>
      command === "save_reading_progress" && failing ? Promise.reject("数据库操作失败：database is locked") : null,
    );
    api.queueReadingProgress("p1", { page: 2 }, 0.2);
    await vi.advanceTimersByTimeAsync(100);
    api.queueReadingProgress("p1", { page: 1 }, 0.15, { cause: "layout" });
    await vi.advanceTimersByTimeAsync(1_000);
    failing = false;
    await vi.advanceTimersByTimeAsync(5_000);
    const saves = callsOf(host, "save_reading_progress");
    expect(saves.length).toBe(2);
    for (const save of saves) {
      expect(save.args.occurredAt).toBe("2026-12-15T10:00:00.000Z");
      expect((save.args.input as { locatorJson: string }).locatorJson).toBe('{"page":2}');
    }
  });
});

describe("reading-time queue", () => {
  it("sends a failed submission again after 3 s with the same id, then the ones recorded later", async () => {
    let refusals = 1;
    const { api, host } = await freshApi((command) =>
      command === "record_reading_time" && refusals-- > 0 ? Promise.reject("数据库操作失败：database is locked") : null,
    );
    const first = api.recordReadingTime("p1", 0.7, true, new Date(2026, 11, 15, 23, 59, 30));
    await expect(first).rejects.toBe("数据库操作失败：database is locked");
    await vi.advanceTimersByTimeAsync(2_999);
    expect(callsOf(host, "record_reading_time")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await api.recordReadingTime("p2", -3);
    const sent = callsOf(host, "record_reading_time").map((call) => call.args);
    expect(sent).toHaveLength(3);
    expect(sent[1].submissionId).toBe(sent[0].submissionId);
    expect(sent[0].input).toEqual({ publicationId: "p1", seconds: 0, startSession: true, activityDate: "2026-12-15" });
    expect(sent[0].occurredAt).toBe(new Date(2026, 11, 15, 23, 59, 30).toISOString());
    expect(sent[2].input).toMatchObject({ publicationId: "p2", seconds: 0, startSession: false });
    expect(sent[2].submissionId).not.toBe(sent[0].submissionId);
    expect(api.pendingReadingTimeSubmissions()).toEqual([]);
  });

  it("sends what is recorded during a failing run once the run is retried, keeping the order", async () => {
    let refusals = 1;
    const { api, host } = await freshApi((command) =>
      command === "record_reading_time" && refusals-- > 0 ? Promise.reject("数据库操作失败：database is locked") : null,
    );
    const first = api.recordReadingTime("p1", 5).catch(() => undefined);
    const second = api.recordReadingTime("p2", 6);
    await first;
    await expect(second).rejects.toBe("数据库操作失败：database is locked");
    expect(api.pendingReadingTimeSubmissions().map((submission) => submission.publicationId)).toEqual(["p1", "p2"]);
    await vi.advanceTimersByTimeAsync(3_000);
    const sent = callsOf(host, "record_reading_time").map(
      (call) => (call.args.input as { publicationId: string }).publicationId,
    );
    expect(sent).toEqual(["p1", "p1", "p2"]);
  });

  it.each([
    "阅读提交标识重复",
    "阅读提交标识无效",
    "阅读活动日期无效",
    "阅读内容不存在",
    "invalid args `input` for command `record_reading_time`: expected a number",
  ])("drops a submission refused with %j instead of retrying it for ever, and sends the rest", async (refusal) => {
    const { api, host } = await freshApi((command, args) =>
      command === "record_reading_time" && (args.input as { publicationId: string }).publicationId === "bad"
        ? Promise.reject(refusal)
        : null,
    );
    const states: boolean[] = [];
    window.addEventListener("reader-local-save-state", (event) => states.push((event as CustomEvent).detail.failed));
    api.recordReadingTime("bad", 30).catch(() => undefined);
    await api.recordReadingTime("good", 40);
    await vi.advanceTimersByTimeAsync(10_000);
    const sent = callsOf(host, "record_reading_time").map(
      (call) => (call.args.input as { publicationId: string }).publicationId,
    );
    expect(sent).toEqual(["bad", "good"]);
    expect(api.droppedReadingTimeSubmissions()).toBe(1);
    expect(states).toEqual([false]);
  });

  it.each([
    "数据库操作失败：database or disk is full",
    "数据库操作失败：disk I/O error",
    "文件操作失败：No space left on device",
    "数据库操作失败：database is locked",
  ])("keeps a submission that failed with %j and sends it again with the same id", async (failure) => {
    let refusals = 2;
    const { api, host } = await freshApi((command) =>
      command === "record_reading_time" && refusals-- > 0 ? Promise.reject(failure) : null,
    );
    await expect(api.recordReadingTime("p1", 42)).rejects.toBe(failure);
    api.recordReadingTime("p2", 7).catch(() => undefined);
    expect(api.pendingReadingTimeSubmissions().map((submission) => submission.seconds)).toEqual([42, 7]);
    await vi.advanceTimersByTimeAsync(6_000);
    const sent = callsOf(host, "record_reading_time").map((call) => call.args);
    expect(sent.map((args) => (args.input as { seconds: number }).seconds)).toEqual([42, 42, 42, 7]);
    expect(new Set(sent.slice(0, 3).map((args) => args.submissionId)).size).toBe(1);
    expect(api.pendingReadingTimeSubmissions()).toEqual([]);
    expect(api.droppedReadingTimeSubmissions()).toBe(0);
  });

  it("keeps retrying while the host is not ready yet", async () => {
    let refusals = 5;
    const { api, host } = await freshApi((command) =>
      command === "record_reading_time" && refusals-- > 0
        ? Promise.reject(
            "state not managed for field `state` on command `record_reading_time`. before using this command",
          )
        : null,
    );
    api.recordReadingTime("p1", 12).catch(() => undefined);
    await vi.advanceTimersByTimeAsync(3_500);
    expect(callsOf(host, "record_reading_time")).toHaveLength(6);
    expect(api.pendingReadingTimeSubmissions()).toEqual([]);
    expect(api.droppedReadingTimeSubmissions()).toBe(0);
  });
});

describe("flush handshake with the reader window", () => {
  /** Main and reader windows on one host; the reader answers flush requests as told. */
  async function twoWindows(readerPublication: string | null, answer: "success" | "failure" | "silent") {
    vi.resetModules();
    const hub = new FakeHostHub();
    hub.handler = (command) => (command === "current_reader_publication_id" ? readerPublication : null);
    const main = hub.windowHost("main");
    const reader = hub.windowHost("reader");
    reader.listen("reader-flush-request", (payload) => {
      const { requestId } = payload as { requestId: string };
      if (answer === "silent") return;
      reader.emit("reader-flush-complete", { requestId: "someone-else", success: false });
      reader.emit("reader-flush-complete", { requestId, success: answer === "success" });
    });
    window.__BRELM_HOST__ = main;
    const api = await import("./index");
    return { api, main, hub };
  }

  it("succeeds without any event when no publication is shown in the reader window", async () => {
    const { api, main } = await twoWindows(null, "silent");
    await api.flushLocalSaves();
    expect(main.emitted).toEqual([]);
  });

  it("matches the answer by request id, and stops listening once it has ended", async () => {
    const { api, main, hub } = await twoWindows("p1", "success");
    await api.flushLocalSaves();
    expect(main.emitted.map((event) => event.event)).toEqual(["reader-flush-request"]);
    expect(hub.listenerCount("reader-flush-complete")).toBe(0);
  });

  it("fails with LOCAL_SAVE_TIMEOUT after 5 s without an answer", async () => {
    const { api, hub } = await twoWindows("p1", "silent");
    const outcome = api.flushLocalSaves().catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(4_999);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("LOCAL_SAVE_TIMEOUT");
    expect(hub.listenerCount("reader-flush-complete")).toBe(0);
  });

  it("stops a sign-in with LOCAL_SAVE_FAILED before the host is asked, leaving the reader window open", async () => {
    const { api, hub } = await twoWindows("p1", "failure");
    const sessionBefore = api.accountSession();
    await expect(api.readerLogin({ userName: "u", password: "p" })).rejects.toThrow("LOCAL_SAVE_FAILED");
    const commands = hub.calls.map((call) => call.command);
    expect(commands).not.toContain("reader_login");
    expect(commands).not.toContain("plugin:window|close");
    expect(api.accountSession()).toBe(sessionBefore + 1);
  });

  it("never starts a handshake from the reader window itself", async () => {
    const { api, host } = await freshApi(() => "p1", "reader");
    await api.flushLocalSaves();
    expect(host.emitted).toEqual([]);
    expect(callsOf(host, "current_reader_publication_id")).toEqual([]);
  });

  it("asks the reading-time tracker to submit its seconds before flushing", async () => {
    const { api, host } = await freshApi(() => null);
    window.addEventListener("reader-flush-time", () => {
      api.recordReadingTime("p1", 9).catch(() => undefined);
    });
    await api.flushPendingSaves();
    expect(callsOf(host, "record_reading_time")).toHaveLength(1);
  });

  it("waits for the preferences' flush and fails with it", async () => {
    const { api } = await freshApi(() => null);
    const { registerPreferenceFlush } = await import("../localSave");
    let settle: { resolve(): void; reject(error: Error): void } | undefined;
    registerPreferenceFlush(() => new Promise<void>((resolve, reject) => (settle = { resolve, reject })));
    let done = false;
    const first = api.flushPendingSaves().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    settle?.resolve();
    await first;
    const second = api.flushPendingSaves().catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(0);
    settle?.reject(new Error("LOCAL_SAVE_FAILED"));
    expect(await second).toBe("LOCAL_SAVE_FAILED");
  });
});
