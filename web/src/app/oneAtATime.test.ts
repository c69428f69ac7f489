// Reloads one at a time: a call while one runs waits for it, and all the calls made meanwhile share one run after.
import { describe, expect, it } from "vitest";
import { oneAtATime } from "./oneAtATime";

describe("a task run one at a time", () => {
  it("never runs beside itself and runs once more for the calls made meanwhile", async () => {
    let running = 0;
    let most = 0;
    let runs = 0;
    const ends: (() => void)[] = [];
    const task = oneAtATime(async () => {
      running += 1;
      runs += 1;
      most = Math.max(most, running);
      await new Promise<void>((resolve) => ends.push(resolve));
      running -= 1;
    });
    const first = task();
    const second = task();
    const third = task();
    expect(second).toBe(third);
    await Promise.resolve();
    expect(runs).toBe(1);
    ends.shift()!();
    await first;
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(runs).toBe(2);
    ends.shift()!();
    await Promise.all([second, third]);
    expect(most).toBe(1);
    // A failed run leaves the next call free to run.
    const failing = oneAtATime(() => Promise.reject(new Error("no")));
    await expect(failing()).rejects.toThrow("no");
    await expect(failing()).rejects.toThrow("no");
  });
});
