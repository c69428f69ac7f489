import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { App } from "./App";

// React's act() needs to know it runs inside a test environment.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Lets React load the window's frame (each window loads its own frame's code on demand). */
async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 10));
    });
  }
}

afterEach(() => {
  removeFakeHost();
  document.body.innerHTML = "";
  window.localStorage.clear();
});

describe("application page", () => {
  it("shows the splash until start-up is done, then the library frame, following a language switch", async () => {
    const container = document.createElement("div");
    document.body.append(container);
    let finish!: () => void;
    const ready = new Promise<void>((resolve) => (finish = resolve));
    const root = createRoot(container);
    await act(async () => root.render(<App ready={ready} />));
    expect(container.querySelector('[data-testid="startup-splash"]')?.textContent).toContain("把阅读，留在本地");

    await act(async () => finish());
    await until(() => container.querySelector('[data-testid="library-frame"]') !== null);
    expect(container.querySelector('[data-testid="library-frame"]')).not.toBeNull();
    expect(container.querySelector("h1")?.textContent).toBe("全部书籍");

    await act(async () => {
      window.localStorage.setItem("brelm-reader:language", "en-US");
      window.dispatchEvent(new CustomEvent("brelm-language-change", { detail: "en-US" }));
    });
    expect(container.querySelector("h1")?.textContent).toBe("All books");

    // The other window's switch arrives as a change of local storage alone.
    await act(async () => {
      window.localStorage.setItem("brelm-reader:language", "zh-TW");
      window.dispatchEvent(new StorageEvent("storage", { key: "brelm-reader:language" }));
    });
    expect(container.querySelector("h1")?.textContent).toBe("全部書籍");
    await act(async () => root.unmount());
  });

  it("gives the reader window the reader frame with its opening screen, and no library splash", async () => {
    installFakeHost(() => null, "reader");
    const container = document.createElement("div");
    document.body.append(container);
    const root = createRoot(container);
    await act(async () => root.render(<App ready={Promise.resolve()} />));
    await until(() => container.querySelector(".reader-window-shell") !== null);
    expect(container.querySelector('[data-testid="startup-splash"]')).toBeNull();
    expect(container.querySelector(".reader-window-shell")).not.toBeNull();
    expect(container.querySelector(".reader-opening")?.textContent).toContain("正在准备阅读器");
    expect(container.querySelector('[data-testid="library-frame"]')).toBeNull();
    await act(async () => root.unmount());
  });
});
