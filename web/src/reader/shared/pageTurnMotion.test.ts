import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { animateElement, resetPageTurnMotion, turnPageWithMotion } from "./pageTurnMotion";

function surfaceWithAnimations(motionSurface = true) {
  const element = document.createElement("div");
  if (motionSurface) element.dataset.readerMotionSurface = "true";
  const calls: { duration: number }[] = [];
  element.animate = vi.fn((_frames: Keyframe[], options?: number | KeyframeAnimationOptions) => {
    calls.push({ duration: (options as KeyframeAnimationOptions).duration as number });
    return { finished: Promise.resolve(), cancel: vi.fn() } as unknown as Animation;
  }) as unknown as HTMLElement["animate"];
  document.body.append(element);
  return calls;
}

describe("page-turn motion", () => {
  beforeEach(() => {
    resetPageTurnMotion();
    vi.useFakeTimers({ toFake: ["performance"] });
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
    delete document.documentElement.dataset.reduceMotion;
  });

  it("animates only the first of three turns within 150 ms, and again after a pause", async () => {
    const calls = surfaceWithAnimations();
    const actions: number[] = [];
    for (let i = 0; i < 3; i++) {
      await turnPageWithMotion("next", () => void actions.push(i));
      vi.advanceTimersByTime(50);
    }
    vi.advanceTimersByTime(400);
    await turnPageWithMotion("previous", () => void actions.push(3));
    expect(actions).toEqual([0, 1, 2, 3]);
    expect(calls.map((call) => call.duration)).toEqual([90, 90]);
  });

  it("runs the action without motion under reduced motion; the element motion lasts 110 ms", async () => {
    const calls = surfaceWithAnimations(false);
    const host = document.body.firstElementChild as HTMLElement;
    document.documentElement.dataset.reduceMotion = "true";
    let ran = 0;
    animateElement(host, "next", () => ran++);
    expect(ran).toBe(1);
    expect(calls).toHaveLength(0);
    delete document.documentElement.dataset.reduceMotion;
    vi.advanceTimersByTime(500);
    animateElement(host, "next", () => ran++);
    expect(calls.map((call) => call.duration)).toEqual([110]);
    // A detached element is left alone.
    host.remove();
    vi.advanceTimersByTime(500);
    animateElement(host, "previous", () => ran++);
    expect(ran).toBe(3);
    expect(calls).toHaveLength(1);
  });
});
