import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { mount, settle, unmountAll } from "../../test/renderComponent";
import { setLocalSaveFailure } from "../services/localSave";
import { recordReadingTime } from "../services/readerApi/saveQueues";
import { LocalSaveWarning } from "./LocalSaveWarning";
import { ProgressSlider } from "./ProgressSlider";
import { SessionDuration, formatReadingDuration, useAutoHideControls } from "./readerChrome";
import { createSessionTime } from "./sessionTime";

afterEach(async () => {
  await unmountAll();
  removeFakeHost();
  document.body.innerHTML = "";
});

describe("progress slider", () => {
  function setup(commits: number[]) {
    return mount(
      <ProgressSlider
        value={40}
        label="第 3 章"
        onCommit={(value) => commits.push(value)}
        previewLabel={(v) => `预览 ${v}`}
      />,
    );
  }
  const input = () => document.querySelector<HTMLInputElement>(".progress-control input")!;
  const change = (value: number) =>
    act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
      setter?.call(input(), String(value));
      input().dispatchEvent(new Event("input", { bubbles: true }));
    });
  const fire = (type: string, init: EventInit = {}) =>
    act(async () => {
      input().dispatchEvent(new Event(type, { bubbles: true, ...init }));
    });

  it("shows a draft while dragging and commits on release", async () => {
    const commits: number[] = [];
    await setup(commits);
    await fire("pointerdown");
    await change(72);
    const control = document.querySelector<HTMLElement>(".progress-control");
    expect(control?.querySelector(".progress-label")?.textContent).toBe("72%");
    expect(control?.querySelector(".progress-preview")?.textContent).toBe("预览 72");
    expect(control?.style.getPropertyValue("--range-progress")).toBe("72%");
    expect(commits).toEqual([]);
    await fire("pointerup");
    expect(commits).toEqual([72]);
    expect(control?.querySelector(".progress-label")?.textContent).toBe("第 3 章");
  });

  it("goes back to the book's position when the drag is cancelled or the focus leaves", async () => {
    const commits: number[] = [];
    await setup(commits);
    for (const ending of ["pointercancel", "focusout"]) {
      await fire("pointerdown");
      await change(90);
      await fire(ending);
      expect(input().value).toBe("40");
      expect(document.querySelector(".progress-label")?.textContent).toBe("第 3 章");
    }
    expect(commits).toEqual([]);
  });

  it("commits a keyboard move when the key is released", async () => {
    const commits: number[] = [];
    await setup(commits);
    await change(41);
    await act(async () => {
      input().dispatchEvent(new KeyboardEvent("keyup", { key: "ArrowRight", bubbles: true }));
    });
    expect(commits).toEqual([41]);
  });
});

describe("session duration", () => {
  it.each([
    [0, "00:00:00"],
    [61, "00:01:01"],
    [90_061, "25:01:01"],
  ])("%i seconds read as %s", async (seconds, text) => {
    expect(formatReadingDuration(seconds)).toBe(text);
    const time = createSessionTime();
    time.set(seconds);
    await mount(<SessionDuration time={time} />);
    const shown = document.querySelector("time.reader-session-duration");
    expect(shown?.getAttribute("datetime")).toBe(`PT${seconds}S`);
    expect(shown?.textContent).toBe(`本次 ${text}`);
    await unmountAll();
  });
});

describe("local-save warning", () => {
  it("shows while a save fails, retries with the button disabled meanwhile, and leaves when saving works", async () => {
    let answerSave: (value: null) => void = () => undefined;
    installFakeHost(
      (command) => (command === "record_reading_time" ? new Promise((resolve) => (answerSave = resolve)) : null),
      "reader",
    );
    await mount(<LocalSaveWarning />);
    expect(document.querySelector(".local-save-warning")).toBeNull();
    act(() => setLocalSaveFailure("progress:p-1", true));
    const banner = () => document.querySelector(".local-save-warning");
    expect(banner()?.getAttribute("role")).toBe("alert");
    expect(banner()?.textContent).toContain("本机保存暂时失败");
    // A reading-time save that takes its time keeps the retry running.
    let flushes = 0;
    const onFlush = () => {
      flushes += 1;
      void recordReadingTime("p-1", 5).catch(() => undefined);
    };
    window.addEventListener("reader-flush-time", onFlush);
    await act(async () => banner()?.querySelector("button")?.click());
    expect(flushes).toBe(1);
    await settle();
    expect(banner()?.querySelector("button")?.disabled).toBe(true);
    await act(async () => answerSave(null));
    await settle();
    window.removeEventListener("reader-flush-time", onFlush);
    expect(banner()?.querySelector("button")?.disabled).toBe(false);
    act(() => setLocalSaveFailure("progress:p-1", false));
    expect(banner()).toBeNull();
  });
});

describe("auto-hiding controls", () => {
  let controls: ReturnType<typeof useAutoHideControls> | undefined;
  function Probe({ enabled, suspended = false }: { enabled: boolean; suspended?: boolean }) {
    controls = useAutoHideControls(enabled, suspended);
    return null;
  }
  const wait = (ms: number) =>
    act(async () => {
      vi.advanceTimersByTime(ms);
    });

  it("hides 2.4 s after the last reveal, toggles at once, and a suspension stops the timer without showing", async () => {
    vi.useFakeTimers();
    const view = await mount(<Probe enabled />);
    await wait(2_000);
    act(() => controls?.reveal());
    await wait(2_399);
    expect(controls?.controlsHidden).toBe(false);
    await wait(1);
    expect(controls?.controlsHidden).toBe(true);
    act(() => controls?.toggle());
    expect(controls?.controlsHidden).toBe(false);
    act(() => controls?.toggle());
    expect(controls?.controlsHidden).toBe(true);
    await view.rerender(<Probe enabled suspended />);
    expect(controls?.controlsHidden).toBe(true);
    act(() => controls?.reveal());
    await wait(5_000);
    expect(controls?.controlsHidden).toBe(false);
    vi.useRealTimers();
  });

  it("never hides while disabled", async () => {
    vi.useFakeTimers();
    await mount(<Probe enabled={false} />);
    await wait(10_000);
    expect(controls?.controlsHidden).toBe(false);
    vi.useRealTimers();
  });
});
