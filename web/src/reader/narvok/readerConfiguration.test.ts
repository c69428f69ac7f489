// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NavigationControl } from "./navigationControl";
import { ConfigurationQueue, type ConfigurationTarget, type ReaderConfiguration } from "./readerConfiguration";

const paged = (styles: string): ReaderConfiguration => ({ styles, flow: "paginated", strip: false, layout: "single" });

function setUp() {
  const nav = new NavigationControl({
    scrollTop: () => 0,
    writeSettledPosition: () => {},
    showError: () => {},
    frame: (run) => setTimeout(run, 16),
    now: () => Date.now(),
  });
  const queue = new ConfigurationQueue(nav);
  queue.applied = paged('{"fontSize":"18px"}');
  let wanted = queue.applied;
  const calls: string[] = [];
  const target: ConfigurationTarget = {
    wanted: () => wanted,
    switchMode: async (next) => void calls.push(`mode ${next.flow}`),
    respread: (layout) => void calls.push(`spread ${layout}`),
    // The engine reports the restyled layout with a relocate, which the change waits for.
    restyle: async () => {
      calls.push(`style ${wanted.styles}`);
      setTimeout(() => nav.noteRelocate(), 30);
    },
    restore: async () => void calls.push("restore"),
    forgetEstimate: () => void calls.push("forget"),
    setBusy: (busy) => void calls.push(`busy ${busy}`),
    showError: (failure) => void calls.push(`error ${String(failure)}`),
  };
  return { nav, queue, target, calls, want: (next: ReaderConfiguration) => (wanted = next) };
}

describe("preference changes of the engine page", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("applies only the last of two font changes asked in one frame, then puts the sentence back", async () => {
    const { queue, target, calls, want } = setUp();
    want(paged('{"fontSize":"19px"}'));
    const first = queue.request(target);
    want(paged('{"fontSize":"20px"}'));
    const second = queue.request(target);
    await vi.advanceTimersByTimeAsync(2_000);
    await Promise.all([first, second]);
    expect(calls).toEqual(["forget", 'style {"fontSize":"20px"}', "restore", "busy false"]);
    expect(queue.applied?.styles).toBe('{"fontSize":"20px"}');
  });

  it("switches the mode for a flow change and does nothing for an unchanged configuration", async () => {
    const { queue, target, calls, want } = setUp();
    const same = queue.request(target);
    await vi.advanceTimersByTimeAsync(500);
    await same;
    expect(calls).toEqual(["busy false"]);
    calls.length = 0;
    want({ ...paged('{"fontSize":"18px"}'), flow: "scrolled" });
    const scrolled = queue.request(target);
    await vi.advanceTimersByTimeAsync(2_000);
    await scrolled;
    expect(calls).toEqual(["forget", "busy true", "mode scrolled", "busy false"]);
    calls.length = 0;
    want({ ...paged('{"fontSize":"18px"}'), layout: "double" });
    const doubled = queue.request(target);
    await vi.advanceTimersByTimeAsync(2_000);
    await doubled;
    expect(calls).toEqual(["forget", "busy true", "mode paginated", "busy false"]);
  });

  it("shows a failure of the latest change, and ignores every request after teardown", async () => {
    const { queue, target, calls, want } = setUp();
    want({ ...paged("{}"), layout: "double" });
    target.respread = () => {
      throw new Error("no spread");
    };
    const failing = queue.request(target);
    await vi.advanceTimersByTimeAsync(2_000);
    await failing;
    expect(calls).toContain("error Error: no spread");
    queue.dispose();
    calls.length = 0;
    await queue.request(target);
    expect(calls).toEqual([]);
  });

  it("keeps the old mode recorded when a switch fails, so asking for the same mode again switches again", async () => {
    const { queue, target, calls, want } = setUp();
    let failures = 1;
    target.switchMode = async (next) => {
      calls.push(`mode ${next.flow}`);
      if (failures-- > 0) throw new Error("no engine");
    };
    want({ ...paged('{"fontSize":"18px"}'), flow: "scrolled" });
    const failing = queue.request(target);
    await vi.advanceTimersByTimeAsync(2_000);
    await failing;
    expect(calls).toEqual(["forget", "busy true", "mode scrolled", "error Error: no engine", "busy false"]);
    expect(queue.applied?.flow).toBe("paginated");
    calls.length = 0;
    const again = queue.request(target);
    await vi.advanceTimersByTimeAsync(2_000);
    await again;
    expect(calls).toEqual(["forget", "busy true", "mode scrolled", "busy false"]);
    expect(queue.applied?.flow).toBe("scrolled");
  });

  it("lets a newer change run at once when the engine reports no relocate for the restyle before it", async () => {
    const { queue, target, calls, want } = setUp();
    // A restyle that keeps every page where it was: no relocate comes.
    target.restyle = async () => void calls.push(`style ${target.wanted().styles}`);
    want(paged('{"fontFamily":"kaiti"}'));
    const face = queue.request(target);
    await vi.advanceTimersByTimeAsync(100);
    want(paged('{"fontFamily":"kaiti","fontSize":"20px"}'));
    const size = queue.request(target);
    await vi.advanceTimersByTimeAsync(100);
    want(paged('{"fontFamily":"kaiti","fontSize":"20px","background":"night"}'));
    const night = queue.request(target);
    // Well before one relocate wait's bound (5 s), the night theme is drawn.
    await vi.advanceTimersByTimeAsync(300);
    expect(calls.filter((call) => call.startsWith("style"))).toEqual([
      'style {"fontFamily":"kaiti"}',
      'style {"fontFamily":"kaiti","fontSize":"20px"}',
      'style {"fontFamily":"kaiti","fontSize":"20px","background":"night"}',
    ]);
    await vi.advanceTimersByTimeAsync(6_000);
    await Promise.all([face, size, night]);
    expect(queue.applied?.styles).toBe('{"fontFamily":"kaiti","fontSize":"20px","background":"night"}');
  });

  it("loads what the change needs first, then reads the wanted configuration", async () => {
    const { queue, target, calls, want } = setUp();
    target.prepare = async () => {
      calls.push("prepare");
      want(paged('{"fontFamily":"serif loaded"}'));
    };
    const change = queue.request(target);
    await vi.advanceTimersByTimeAsync(2_000);
    await change;
    expect(calls).toEqual(["prepare", "forget", 'style {"fontFamily":"serif loaded"}', "restore", "busy false"]);
  });
});
