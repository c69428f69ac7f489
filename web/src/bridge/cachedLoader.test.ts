// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { createCachedLoader } from "./cachedLoader";

/** A fetch whose answers the test settles by hand, in any order. */
function controlledFetch() {
  const pending: { resolve: (value: string) => void; reject: (error: unknown) => void }[] = [];
  const fetch = vi.fn(
    () =>
      new Promise<string>((resolve, reject) => {
        pending.push({ resolve, reject });
      }),
  );
  return { fetch, pending };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("createCachedLoader", () => {
  it("shares one request between concurrent loads and reuses the answer for 15 s", async () => {
    vi.useFakeTimers();
    const { fetch, pending } = controlledFetch();
    const loader = createCachedLoader(fetch, () => 0);
    const first = loader.load();
    const second = loader.load();
    expect(fetch).toHaveBeenCalledTimes(1);
    pending[0].resolve("a");
    expect(await first).toBe("a");
    expect(await second).toBe("a");
    vi.advanceTimersByTime(14_999);
    expect(await loader.load()).toBe("a");
    expect(fetch).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    const third = loader.load();
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(loader.peek()).toBe("a");
    pending[1].resolve("b");
    expect(await third).toBe("b");
  });

  it("drops an answer that arrives after an invalidation; every waiter gets the newer answer", async () => {
    const { fetch, pending } = controlledFetch();
    const loader = createCachedLoader(fetch, () => 0);
    const early = loader.load();
    loader.invalidate();
    const late = loader.load();
    expect(fetch).toHaveBeenCalledTimes(2);
    pending[0].resolve("stale");
    pending[1].resolve("fresh");
    expect(await early).toBe("fresh");
    expect(await late).toBe("fresh");
    expect(loader.peek()).toBe("fresh");
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it("keeps serving peek after invalidate, but asks the host again on the next load", async () => {
    const { fetch, pending } = controlledFetch();
    const loader = createCachedLoader(fetch, () => 0);
    const first = loader.load();
    pending[0].resolve("a");
    await first;
    loader.invalidate();
    expect(loader.peek()).toBe("a");
    const next = loader.load();
    expect(fetch).toHaveBeenCalledTimes(2);
    pending[1].resolve("b");
    expect(await next).toBe("b");
  });

  it("asks again for the new session when the session changes mid-request; peek gives nothing meanwhile", async () => {
    vi.useFakeTimers();
    const { fetch, pending } = controlledFetch();
    let session = 1;
    const loader = createCachedLoader(fetch, () => session);
    const warm = loader.load();
    pending[0].resolve("account-1");
    await warm;
    vi.advanceTimersByTime(20_000);
    const during = loader.load();
    session = 2;
    expect(loader.peek()).toBeUndefined();
    pending[1].resolve("old-session");
    await Promise.resolve();
    await Promise.resolve();
    expect(fetch).toHaveBeenCalledTimes(3);
    pending[2].resolve("account-2");
    expect(await during).toBe("account-2");
    expect(loader.peek()).toBe("account-2");
  });

  it("does not cache a failure: all sharers reject, the last good answer stays, the next load asks again", async () => {
    vi.useFakeTimers();
    const { fetch, pending } = controlledFetch();
    const loader = createCachedLoader(fetch, () => 0, 1_000);
    const good = loader.load();
    pending[0].resolve("good");
    await good;
    vi.advanceTimersByTime(1_000);
    const a = loader.load();
    const b = loader.load();
    pending[1].reject(new Error("busy"));
    await expect(a).rejects.toThrow("busy");
    await expect(b).rejects.toThrow("busy");
    expect(loader.peek()).toBe("good");
    loader.load().catch(() => undefined);
    expect(fetch).toHaveBeenCalledTimes(3);
  });
});
