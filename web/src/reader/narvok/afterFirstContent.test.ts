// The work held back until the first content: nothing of it runs before the mark, then one piece a task in order.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AfterFirstContent } from "./afterFirstContent";

describe("AfterFirstContent", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("holds every piece until the release, then runs them one a task in the order queued", () => {
    const queue = new AfterFirstContent();
    const ran: string[] = [];
    queue.defer(() => ran.push("contents"));
    queue.defer(() => ran.push("count"));
    vi.runAllTimers();
    expect(ran).toEqual([]);
    queue.release();
    expect(ran).toEqual([]);
    vi.advanceTimersToNextTimer();
    expect(ran).toEqual(["contents"]);
    vi.advanceTimersToNextTimer();
    expect(ran).toEqual(["contents", "count"]);
  });

  it("drops a piece whose open was abandoned, and runs one queued after the release in the next task", () => {
    const queue = new AfterFirstContent();
    const ran: string[] = [];
    const drop = queue.defer(() => ran.push("old book"));
    drop();
    queue.release();
    queue.defer(() => ran.push("new book"));
    expect(ran).toEqual([]);
    vi.runAllTimers();
    expect(ran).toEqual(["new book"]);
  });
});
