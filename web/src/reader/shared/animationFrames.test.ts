import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterFrames, frames } from "./animationFrames";

// The page's frames are handed out by the test; its visibility is what the test sets.
let pending: Map<number, FrameRequestCallback>;
let nextHandle: number;
let visibility: DocumentVisibilityState;

function runFrame() {
  const due = [...pending.values()];
  pending.clear();
  for (const callback of due) callback(0);
}

function turnHidden() {
  visibility = "hidden";
  document.dispatchEvent(new Event("visibilitychange"));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  pending = new Map();
  nextHandle = 1;
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    pending.set(nextHandle, callback);
    return nextHandle++;
  });
  vi.stubGlobal("cancelAnimationFrame", (handle: number) => pending.delete(handle));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (document as { visibilityState?: unknown }).visibilityState;
});

describe("waiting for animation frames", () => {
  it("runs the work after the frames asked for while the page shows, and never once cancelled", () => {
    const work = vi.fn();
    afterFrames(2, work);
    runFrame();
    expect(work).not.toHaveBeenCalled();
    runFrame();
    expect(work).toHaveBeenCalledTimes(1);
    runFrame();
    expect(work).toHaveBeenCalledTimes(1);

    const cancelled = vi.fn();
    afterFrames(2, cancelled)();
    runFrame();
    runFrame();
    turnHidden();
    vi.runAllTimers();
    expect(cancelled).not.toHaveBeenCalled();
  });

  it("ends the wait in a task of its own on a hidden page, which gets no frames", async () => {
    visibility = "hidden";
    const work = vi.fn();
    afterFrames(2, work);
    expect(work).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(work).toHaveBeenCalledTimes(1);
    expect(pending.size).toBe(0);
    const waited = frames();
    vi.runAllTimers();
    await expect(waited).resolves.toBeUndefined();
  });

  it("ends a wait under way as the page turns hidden, once, and leaves no frame asked for", () => {
    const work = vi.fn();
    afterFrames(2, work);
    runFrame();
    turnHidden();
    expect(work).toHaveBeenCalledTimes(1);
    expect(pending.size).toBe(0);
    document.dispatchEvent(new Event("visibilitychange"));
    vi.runAllTimers();
    expect(work).toHaveBeenCalledTimes(1);
  });
});
