import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "../../test/fakeHost";
import {
  hasLocalSaveFailure,
  localSaveFailures,
  scheduleSyncTrigger,
  setLocalSaveFailure,
  triggerSyncNow,
} from "./localSave";

function recordSaveStateEvents() {
  const events: boolean[] = [];
  const listener = (event: Event) => events.push((event as CustomEvent<{ failed: boolean }>).detail.failed);
  window.addEventListener("reader-local-save-state", listener);
  return { events, stop: () => window.removeEventListener("reader-local-save-state", listener) };
}

describe("local-save failure state", () => {
  afterEach(() => {
    for (const key of localSaveFailures()) setLocalSaveFailure(key, false);
  });

  it("announces the state on every change, also when the set did not change", () => {
    const { events, stop } = recordSaveStateEvents();
    setLocalSaveFailure("time", false);
    setLocalSaveFailure("progress:p1", true);
    setLocalSaveFailure("preference:language", true);
    setLocalSaveFailure("progress:p1", false);
    expect(hasLocalSaveFailure()).toBe(true);
    setLocalSaveFailure("preference:language", false);
    stop();
    expect(events).toEqual([false, true, true, true, false]);
    expect(hasLocalSaveFailure()).toBe(false);
  });
});

describe("sync trigger", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    removeFakeHost();
  });

  const triggers = (host: ReturnType<typeof installFakeHost>) =>
    host.calls.filter((call) => call.command === "trigger_reader_sync").length;

  it.each([
    [3_000, 500],
    [500, 3_000],
  ])("merges delays of %i then %i ms into one trigger after 500 ms", async (first, second) => {
    const host = installFakeHost();
    scheduleSyncTrigger(first);
    scheduleSyncTrigger(second);
    await vi.advanceTimersByTimeAsync(499);
    expect(triggers(host)).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(triggers(host)).toBe(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(triggers(host)).toBe(1);
  });

  it("ignores a failing scheduled trigger, and a later change triggers again", async () => {
    const host = installFakeHost(() => Promise.reject("数据库忙"));
    scheduleSyncTrigger();
    await vi.advanceTimersByTimeAsync(500);
    scheduleSyncTrigger(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(triggers(host)).toBe(2);
  });

  it("triggers at once on request, replacing a scheduled one, and passes its failure on", async () => {
    const host = installFakeHost();
    scheduleSyncTrigger(3_000);
    await triggerSyncNow();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(triggers(host)).toBe(1);
    host.handler = () => Promise.reject("同步工作器不可用");
    await expect(triggerSyncNow()).rejects.toBe("同步工作器不可用");
  });

  it("does nothing without the host", async () => {
    scheduleSyncTrigger(0);
    await vi.advanceTimersByTimeAsync(1_000);
    await expect(triggerSyncNow()).resolves.toBeUndefined();
  });
});
