// The first display's trace: off unless the benchmark's flag is set (a step then only runs), and with it each
// step's synchronous hold and settling, wrapped methods counted once however often they are wrapped.
import { afterEach, describe, expect, it } from "vitest";
import { beginDisplayTrace, DISPLAY_TRACE_KEY, traceMethods, traceStep, type DisplayTrace } from "./displayTrace";

const record = () => (globalThis as { __brelmEpubDisplayTrace?: DisplayTrace }).__brelmEpubDisplayTrace;

afterEach(() => {
  localStorage.removeItem(DISPLAY_TRACE_KEY);
  delete (globalThis as { __brelmEpubDisplayTrace?: DisplayTrace }).__brelmEpubDisplayTrace;
});

describe("the display trace", () => {
  it("records nothing without the flag, and the step still runs", () => {
    expect(beginDisplayTrace()).toBe(false);
    expect(traceStep("layout", () => 7)).toBe(7);
    expect(record()).toBeUndefined();
  });

  it("with the flag, keeps each step's hold and when a promised one settled, a method wrapped twice counted once", async () => {
    localStorage.setItem(DISPLAY_TRACE_KEY, "1");
    expect(beginDisplayTrace()).toBe(true);
    let release: () => void = () => undefined;
    const view = {
      load: () => new Promise<void>((resolve) => (release = resolve)),
      expand: () => "expanded",
    };
    traceMethods(view, "view", ["load", "expand"]);
    traceMethods(view, "view", ["load", "expand"]);
    const loading = view.load();
    expect(view.expand()).toBe("expanded");
    await new Promise((resolve) => setTimeout(resolve, 5));
    release();
    await loading;
    await Promise.resolve();
    const steps = record()!.steps;
    expect(steps.map(([name]) => name)).toEqual(["view.expand", "view.load"]);
    const [, start, held, settled] = steps[1]!;
    expect(held).toBeGreaterThanOrEqual(start);
    expect(settled - start).toBeGreaterThanOrEqual(4);
  });
});
