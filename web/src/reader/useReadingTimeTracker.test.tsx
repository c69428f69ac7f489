import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { mount, settle, unmountAll } from "../../test/renderComponent";
import { flushPendingSaves } from "../services/readerApi/saveQueues";
import { ReaderFrameContext, type ReaderFrameContextValue } from "./readerFrameContext";
import { useSessionSeconds } from "./sessionTime";
import { type TrackerClock, useReadingTimeTracker } from "./useReadingTimeTracker";

let host: FakeHost;
let shown = 0;
const clock: TrackerClock = { monotonic: () => Date.now(), wall: () => Date.now() };

function Probe({ id, enabled = true }: { id: string; enabled?: boolean }) {
  shown = useSessionSeconds(useReadingTimeTracker(id, enabled, clock));
  return null;
}

const frame = (change: Partial<ReaderFrameContextValue> = {}): ReaderFrameContextValue => ({
  compact: false,
  textStrip: false,
  ready: true,
  collapsed: false,
  ...change,
});

function tree(value: ReaderFrameContextValue, id = "p-1", enabled = true) {
  return (
    <ReaderFrameContext.Provider value={value}>
      <Probe id={id} enabled={enabled} />
    </ReaderFrameContext.Provider>
  );
}

const submissions = () =>
  host.calls
    .filter((call) => call.command === "record_reading_time")
    .map(
      (call) =>
        call.args.input as { publicationId: string; seconds: number; activityDate: string; startSession: boolean },
    );

/** Seconds of reading with the window untouched, or touched at the start of each second (`touched`). */
async function read(seconds: number, touched = true) {
  for (let i = 0; i < seconds; i += 1) {
    await act(async () => {
      if (touched) host.deliver("reader-input", null);
      vi.advanceTimersByTime(1000);
    });
  }
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
  host = installFakeHost(() => null, "reader");
  shown = 0;
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  removeFakeHost();
  document.body.innerHTML = "";
});

describe("reading-time tracker", () => {
  it("submits at 30 pending seconds and the rest when the window loses the focus", async () => {
    vi.setSystemTime(new Date("2026-03-09T10:00:00"));
    const view = await mount(tree(frame()));
    await read(45);
    expect(submissions().map((s) => s.seconds)).toEqual([30]);
    expect(shown).toBe(45);
    vi.mocked(document.hasFocus).mockReturnValue(false);
    await act(async () => window.dispatchEvent(new Event("blur")));
    await settle();
    expect(submissions().map((s) => s.seconds)).toEqual([30, 15]);
    expect(submissions().every((s) => s.publicationId === "p-1" && s.startSession === false)).toBe(true);
    await read(5);
    expect(shown).toBe(45);
    await view.unmount();
  });

  it("left untouched, shows the session's whole minutes and still counts every second", async () => {
    vi.setSystemTime(new Date("2026-03-09T10:00:00"));
    const view = await mount(tree(frame()));
    const seen: number[] = [];
    for (const seconds of [10, 35, 16, 13]) {
      await read(seconds, false);
      seen.push(shown);
    }
    // Live for 15 seconds after the opening, then at the minute only: 10 s, 45 s, 61 s and 74 s in.
    expect(seen).toEqual([10, 15, 60, 60]);
    expect(submissions().map((s) => s.seconds)).toEqual([60]);
    // A touch counts the seconds up to it and brings the seconds back.
    await act(async () => host.deliver("reader-input", null));
    await read(1, false);
    expect(shown).toBe(75);
    await read(2, false);
    expect(shown).toBe(77);
    vi.mocked(document.hasFocus).mockReturnValue(false);
    await act(async () => window.dispatchEvent(new Event("blur")));
    await settle();
    expect(submissions().map((s) => s.seconds)).toEqual([60, 17]);
    await view.unmount();
  });

  it("counts the minute of an untouched update that a busy page held back", async () => {
    vi.setSystemTime(new Date("2026-03-09T10:00:00"));
    const view = await mount(tree(frame()));
    await read(20, false);
    expect(shown).toBe(15);
    // The page's thread was held 5 s: the minute's update runs that much late (50 s after the one before, not 45),
    // and every second of it counts.
    vi.setSystemTime(Date.now() + 5_000);
    await read(41, false);
    expect(shown).toBe(65);
    await view.unmount();
  });

  it("submits the first day's seconds with its date before adding the next day's", async () => {
    vi.setSystemTime(new Date("2026-03-09T23:59:50"));
    const view = await mount(tree(frame()));
    await read(20);
    await act(async () => flushPendingSaves());
    await settle();
    expect(submissions().map((s) => [s.activityDate, s.seconds])).toEqual([
      ["2026-03-09", 10],
      ["2026-03-10", 10],
    ]);
    await view.unmount();
  });

  it("counts nothing before the content is ready or while collapsed, and submits on collapsing", async () => {
    vi.setSystemTime(new Date("2026-03-09T10:00:00"));
    const view = await mount(tree(frame({ ready: false })));
    await read(5);
    expect(shown).toBe(0);
    await view.rerender(tree(frame()));
    await read(6);
    await view.rerender(tree(frame({ collapsed: true })));
    await settle();
    // The first second after becoming active only starts the count.
    expect(submissions().map((s) => s.seconds)).toEqual([6]);
    await read(4);
    expect(shown).toBe(6);
    await view.unmount();
  });

  it("submits what is pending when the page goes away", async () => {
    vi.setSystemTime(new Date("2026-03-09T10:00:00"));
    const view = await mount(tree(frame()));
    await read(7);
    await view.unmount();
    await settle();
    expect(submissions().map((s) => s.seconds)).toEqual([7]);
  });

  it("stops counting and submits when the window is minimized, and counts nothing while the host says minimized", async () => {
    vi.setSystemTime(new Date("2026-03-09T10:00:00"));
    const view = await mount(tree(frame()));
    await read(8);
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    await settle();
    expect(submissions().map((s) => s.seconds)).toEqual([8]);
    await read(5);
    expect(shown).toBe(8);
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    await view.unmount();

    host.handler = (command) => (command === "plugin:window|is_minimized" ? true : null);
    const second = await mount(tree(frame(), "p-2"));
    await read(5);
    expect(shown).toBe(0);
    await act(async () => window.dispatchEvent(new Event("focus")));
    await read(3);
    // The focus notification itself starts the count: each of the three seconds after it counts.
    expect(shown).toBe(3);
    await second.unmount();
  });

  it("counts only while the page says a book is shown: nothing while busy, and it submits when an error shows", async () => {
    vi.setSystemTime(new Date("2026-03-09T10:00:00"));
    // A book page passes "not busy and no error"; a page stuck on its opening counts nothing.
    const view = await mount(tree(frame(), "p-1", false));
    await read(6);
    expect(shown).toBe(0);
    await view.rerender(tree(frame(), "p-1", true));
    await read(4);
    await view.rerender(tree(frame(), "p-1", false));
    await settle();
    expect(submissions().map((s) => s.seconds)).toEqual([4]);
    await read(5);
    expect(shown).toBe(4);
    await view.unmount();
  });
});
