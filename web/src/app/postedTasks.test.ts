import { describe, expect, it } from "vitest";
import { postTask } from "./postedTasks";

describe("posted tasks", () => {
  it("run each in a task of its own, oldest first, unseen by the window's other message listeners", async () => {
    const seen: unknown[] = [];
    const listener = (event: MessageEvent) => seen.push(event.data);
    window.addEventListener("message", listener);
    const ran: string[] = [];
    let microtaskBetween = false;
    postTask(() => {
      ran.push("first");
      queueMicrotask(() => (microtaskBetween = ran.length === 1));
    });
    postTask(() => ran.push("second"));
    expect(ran).toEqual([]);
    await new Promise<void>((resolve) => postTask(resolve));
    // Another page message still reaches the listener.
    window.postMessage("other", "*");
    await new Promise<void>((resolve) => setTimeout(resolve, 20));
    window.removeEventListener("message", listener);
    expect(ran).toEqual(["first", "second"]);
    expect(microtaskBetween).toBe(true);
    expect(seen).toEqual(["other"]);
  });
});
