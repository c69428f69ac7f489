import { act } from "react";
import { beforeAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { click, mount, settle, unmountAll } from "../../test/renderComponent";
import { HOST_EVENTS, WINDOW_EVENTS } from "../bridge/windowEvents";
import { LibraryWindow } from "./LibraryWindow";
import { useDelayedFlag } from "../ui/useDelayedFlag";
import { loadLibraryPages } from "./libraryPages";

let host: FakeHost;
let maximized: boolean;
const calls = (command: string) => host.calls.filter((call) => call.command === command);
const button = (label: string) =>
  document.querySelector<HTMLButtonElement>(`.library-titlebar button[aria-label="${label}"]`);

beforeEach(() => {
  maximized = false;
  host = installFakeHost((command) => {
    if (command === "plugin:window|is_maximized") return maximized;
    if (command === "plugin:window|toggle_maximize") maximized = !maximized;
    if (command.startsWith("list_")) return [];
    return null;
  });
});

afterEach(async () => {
  await unmountAll();
  removeFakeHost();
  document.body.innerHTML = "";
  vi.useRealTimers();
});

// The pages behind the rail load as code of their own: fetched once up front, a click shows them at once.
beforeAll(() => loadLibraryPages());

describe("library window shell", () => {
  it("minimizes, maximizes, restores and closes through its own title bar", async () => {
    await mount(<LibraryWindow />);
    await settle();
    await click(button("最小化"));
    await click(button("最大化"));
    await settle();
    expect(button("还原")).not.toBeNull(); // the state is read again after the toggle
    await click(button("还原"));
    await settle();
    expect(button("最大化")).not.toBeNull();
    await click(button("关闭"));
    expect(calls("plugin:window|minimize")).toHaveLength(1);
    expect(calls("plugin:window|toggle_maximize")).toHaveLength(2);
    expect(calls("plugin:window|close")).toHaveLength(1);
  });

  it("swallows the browser context menu and Ctrl+F or Cmd+F, and leaves other keys alone", async () => {
    await mount(<LibraryWindow />);
    await settle();
    const send = (event: Event) => {
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(send(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }))).toBe(true);
    expect(send(new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true, cancelable: true }))).toBe(true);
    expect(send(new KeyboardEvent("keydown", { key: "F", metaKey: true, bubbles: true, cancelable: true }))).toBe(true);
    expect(send(new KeyboardEvent("keydown", { key: "f", bubbles: true, cancelable: true }))).toBe(false);
    expect(send(new KeyboardEvent("keydown", { key: "c", ctrlKey: true, bubbles: true, cancelable: true }))).toBe(
      false,
    );
  });

  it("reloads the library and tells the pages when the sync changed data", async () => {
    await mount(<LibraryWindow />);
    await settle();
    const before = calls("list_publications").length;
    const heard = vi.fn();
    window.addEventListener(WINDOW_EVENTS.dataChanged, heard);
    await act(async () => host.deliver(HOST_EVENTS.syncChanged, { event: HOST_EVENTS.syncChanged, payload: null }));
    await settle();
    window.removeEventListener(WINDOW_EVENTS.dataChanged, heard);
    expect(calls("list_publications").length).toBe(before + 1);
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it("reloads the library when the window gains the focus or is shown again, with nobody signed in", async () => {
    await mount(<LibraryWindow />);
    await settle();
    const before = calls("list_publications").length;
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(calls("list_publications").length).toBe(before + 1);
    await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
    await settle();
    expect(calls("list_publications").length).toBe(before + 2);
    expect(calls("list_reader_transfer_tasks")).toHaveLength(0); // no account, no transfers to read
  });

  // The host loads the window's page again with the mark of how the last one ended; the page says so in its own
  // words once, and takes the mark off its address so that a plain reload opens quietly.
  it.each([
    ["memory", "书库页面用到的内存超出了允许的上限"],
    ["time", "书库页面长时间没有响应"],
    ["1", "书库页面意外停止"],
    ["anything else", "书库页面意外停止"],
  ])("after its page ended (interrupted=%s), says why once and forgets the mark", async (mark, words) => {
    window.history.replaceState(null, "", `/index.html?interrupted=${encodeURIComponent(mark)}`);
    await mount(<LibraryWindow />);
    await settle();
    const told = () => [...document.querySelectorAll(".toast")].filter((t) => t.textContent?.includes(words));
    expect(told()).toHaveLength(1);
    expect(window.location.search).toBe("");
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(told()).toHaveLength(1);
    await unmountAll();
    await mount(<LibraryWindow />);
    await settle();
    expect(told()).toHaveLength(0);
  });
});

describe("delayed busy flag", () => {
  function Probe({ on, delay }: { on: boolean; delay: number }) {
    return <span data-testid="flag">{String(useDelayedFlag(on, delay))}</span>;
  }
  const flag = () => document.querySelector('[data-testid="flag"]')?.textContent;

  it("turns on only after the delay, at once with none, and off at once", async () => {
    vi.useFakeTimers();
    const view = await mount(<Probe on delay={180} />);
    expect(flag()).toBe("false");
    await act(async () => vi.advanceTimersByTime(179));
    expect(flag()).toBe("false");
    await act(async () => vi.advanceTimersByTime(1));
    expect(flag()).toBe("true");
    await view.rerender(<Probe on={false} delay={180} />);
    expect(flag()).toBe("false");
    await view.rerender(<Probe on delay={0} />);
    expect(flag()).toBe("true");
  });
});
