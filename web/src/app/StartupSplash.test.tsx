// The start-up splash: it stays long enough not to flicker when the library is quick, and says more only while a
// slow start goes on.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "../../test/renderComponent";
import { StartupSplash } from "./StartupSplash";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

describe("start-up splash", () => {
  it("stays 420 ms when the library is quick and never shows its late text", async () => {
    const { container, rerender, unmount } = await mount(<StartupSplash ready={false} />);
    await advance(100);
    await rerender(<StartupSplash ready />);
    await advance(310);
    expect(container.querySelector('[data-testid="startup-splash"]')?.getAttribute("data-leaving")).toBe("false");
    await advance(10);
    expect(container.querySelector('[data-testid="startup-splash"]')?.getAttribute("data-leaving")).toBe("true");
    expect(container.querySelector(".startup-progress")).toBeNull();
    await advance(220);
    expect(container.querySelector('[data-testid="startup-splash"]')).toBeNull();
    await unmount();
  });

  it("shows the bar after 450 ms and the text after 700 ms while loading", async () => {
    const { container, unmount } = await mount(<StartupSplash ready={false} />);
    await advance(449);
    expect(container.querySelector(".startup-progress")).toBeNull();
    await advance(1);
    expect(container.querySelector(".startup-progress")).not.toBeNull();
    expect(container.querySelector(".startup-status")).toBeNull();
    await advance(250);
    expect(container.querySelector(".startup-status")?.textContent).toBe("正在准备你的书架");
    await unmount();
  });
});
