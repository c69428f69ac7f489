// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NavigationControl } from "./navigationControl";

function control() {
  let top = 0;
  const writes: number[] = [];
  const causes: string[] = [];
  const errors: string[] = [];
  const records: [string, Record<string, unknown> | undefined][] = [];
  const nav = new NavigationControl({
    scrollTop: () => top,
    writeSettledPosition: (cause) => (writes.push(top), causes.push(cause)),
    showError: (message) => errors.push(message),
    record: (name, details) => records.push([name, details]),
    frame: (run) => setTimeout(run, 16),
    now: () => Date.now(),
  });
  const named = (name: string) => records.filter(([n]) => n === name).map(([, details]) => details);
  return { nav, writes, causes, errors, records, named, scrollTo: (value: number) => (top = value) };
}

describe("engine page navigation control", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("says who moved the view once it settles: the reader's jumps and turns, or the layout's restores", async () => {
    const { nav, causes } = control();
    const moves: [string, () => Promise<unknown>][] = [
      ["contents jump", () => nav.locationAction("跳转失败", async () => undefined)],
      ["continuous turn", () => nav.turn("next", async () => undefined, "翻页失败", true)],
      ["configuration change", () => nav.mutate(() => nav.navigate(async () => undefined))],
      ["restore", () => nav.navigate(async () => undefined, "anchor:toc")],
      [
        "restore joined by a seek",
        () =>
          Promise.all([
            nav.navigate(() => new Promise((resolve) => setTimeout(resolve, 50)), "anchor:resize"),
            nav.navigate(async () => undefined, "location:跳转失败"),
          ]),
      ],
    ];
    for (const [, move] of moves) {
      const done = move();
      await vi.advanceTimersByTimeAsync(1_000);
      await done;
    }
    expect(causes).toEqual(["reader", "reader", "layout", "layout", "reader"]);
  });

  it("turns one page, then the last remembered one, for five quick presses", async () => {
    const { nav } = control();
    const turns: number[] = [];
    const turn = (i: number) => () => new Promise<void>((resolve) => setTimeout(() => (turns.push(i), resolve()), 90));
    const first = nav.turn("next", turn(1), "翻页失败");
    for (let i = 2; i <= 5; i++) void nav.turn("next", turn(i), "翻页失败");
    await vi.advanceTimersByTimeAsync(1_000);
    await first;
    expect(turns).toEqual([1, 5]);
  });

  it("shows a failed turn and goes on with the next one", async () => {
    const { nav, errors } = control();
    await Promise.all([
      nav.turn("next", () => Promise.reject(new Error("boom")), "翻页失败"),
      vi.advanceTimersByTimeAsync(100),
    ]);
    expect(errors).toEqual(["翻页失败：boom"]);
    let turned = false;
    await nav.turn("next", async () => void (turned = true), "翻页失败");
    expect(turned).toBe(true);
  });

  it("stops a contents jump's anchor restore when the reader scrolls by hand, writing no stale position", async () => {
    const { nav, writes, scrollTo } = control();
    const restored: string[] = [];
    const jump = nav.locationAction("跳转失败", async () => {
      scrollTo(800);
      // The jump asks for its sentence to be put back once the drawer has changed the layout.
      nav.requestRestore(async () => void restored.push("anchor"), 180);
    });
    await vi.advanceTimersByTimeAsync(10);
    expect(nav.programmatic).toBe(true);
    nav.takeOver("pointer");
    scrollTo(950);
    await vi.advanceTimersByTimeAsync(2_000);
    await jump;
    expect(restored).toEqual([]);
    expect(nav.programmatic).toBe(false);
    // The only write is the settled one after the reader's own scroll came to rest.
    expect(writes).toEqual([950]);
  });

  it("runs only the newest of several restore requests", async () => {
    const { nav } = control();
    const restored: number[] = [];
    nav.requestRestore(async () => void restored.push(1), 120);
    nav.requestRestore(async () => void restored.push(2), 120);
    nav.requestRestore(async () => void restored.push(3), 120);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(restored).toEqual([3]);
  });

  it("ignores completions after teardown", async () => {
    const { nav, writes } = control();
    const done = nav.navigate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    nav.dispose();
    await vi.advanceTimersByTimeAsync(2_000);
    await done;
    expect(writes).toEqual([]);
  });

  it("writes only once the view stopped moving, even when it moves past the settle cap", async () => {
    const { nav, writes, scrollTo } = control();
    let top = 0;
    const mover = setInterval(() => scrollTo((top += 10)), 16);
    const done = nav.navigate(async () => undefined);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(writes).toEqual([]);
    clearInterval(mover);
    await vi.advanceTimersByTimeAsync(500);
    await done;
    expect(writes).toEqual([top]);
  });

  it("records a navigation still running after 5 s, once, and none for a quick one", async () => {
    const { nav, named } = control();
    await Promise.all([nav.navigate(async () => undefined, "quick"), vi.advanceTimersByTimeAsync(200)]);
    let finish = () => {};
    const slow = nav.navigate(() => new Promise<void>((resolve) => (finish = resolve)), "slow");
    await vi.advanceTimersByTimeAsync(4_900);
    expect(named("programmatic-watchdog")).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(named("programmatic-watchdog")).toEqual([{ source: "slow", transactionId: 2 }]);
    finish();
    await Promise.all([slow, vi.advanceTimersByTimeAsync(10_000)]);
    expect(named("programmatic-watchdog")).toHaveLength(1);
    expect(named("programmatic-end").map((d) => d?.source)).toEqual(["quick", "slow"]);
  });

  it("records each mutation's start and end with its source, and the take-over's source", async () => {
    const { nav, named } = control();
    await nav.mutate(async () => undefined, "reader-configuration");
    await nav.turn("next", async () => undefined, "翻页失败");
    nav.takeOver("wheel");
    expect(named("reader-mutation-start")).toEqual([
      { source: "reader-configuration", transactionId: 1 },
      { source: "navigate:next", transactionId: 2 },
    ]);
    expect(named("reader-mutation-end").map((d) => d?.source)).toEqual(["reader-configuration", "navigate:next"]);
    expect(named("user-scroll-takeover")).toEqual([{ source: "wheel" }]);
  });

  it("runs a continuous-book turn as a programmatic navigation, so its passing places are not written", async () => {
    const { nav, writes, scrollTo } = control();
    let during = false;
    const turning = nav.turn(
      "next",
      async () => {
        scrollTo(400);
        during = nav.programmatic;
      },
      "翻页失败",
      true,
    );
    await Promise.all([turning, vi.advanceTimersByTimeAsync(500)]);
    expect(during).toBe(true);
    expect(nav.programmatic).toBe(false);
    expect(writes).toEqual([400]);
  });

  it("waits for the next relocate after a style change, at most 5 s, and ends the wait on teardown", async () => {
    const { nav, named } = control();
    let woken = false;
    void nav.waitForRelocate("preference-style").then(() => (woken = true));
    await vi.advanceTimersByTimeAsync(1_000);
    nav.noteRelocate();
    await vi.advanceTimersByTimeAsync(0);
    expect(woken).toBe(true);
    expect(named("relocate-wait-timeout")).toEqual([]);

    let timedOut = false;
    void nav.waitForRelocate("preference-style").then(() => (timedOut = true));
    await vi.advanceTimersByTimeAsync(4_999);
    expect(timedOut).toBe(false);
    await vi.advanceTimersByTimeAsync(2);
    expect(timedOut).toBe(true);
    expect(named("relocate-wait-timeout")).toEqual([{ source: "preference-style" }]);

    let ended = false;
    void nav.waitForRelocate("preference-style").then(() => (ended = true));
    nav.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(ended).toBe(true);
  });
});
