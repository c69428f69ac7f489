import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { warmReaderPage } from "./readerWarmup";

describe("reader page warm-up", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => vi.useRealTimers());

  it("runs its steps one at a time, skips a failing one, and stops before the next step once stopped", async () => {
    const order: string[] = [];
    let finishFirst: () => void = () => undefined;
    const steps = [
      () =>
        new Promise<void>((resolve) => {
          order.push("a");
          finishFirst = resolve;
        }),
      () => {
        order.push("b");
        return Promise.reject(new Error("no such module"));
      },
      () => {
        order.push("c");
        return Promise.resolve();
      },
      () => {
        order.push("d");
        return Promise.resolve();
      },
    ];
    const stop = warmReaderPage(steps);
    await vi.advanceTimersByTimeAsync(500);
    expect(order).toEqual(["a"]); // the next step waits for the one before it
    finishFirst();
    await vi.advanceTimersByTimeAsync(120);
    expect(order).toEqual(["a", "b", "c"]);
    stop();
    await vi.advanceTimersByTimeAsync(500);
    expect(order).toEqual(["a", "b", "c"]);
  });
});
