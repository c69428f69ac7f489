// The book pages' shared chrome wiring, driven through a bare page: the keys every book page answers before its
// own (Escape's order, full screen first, Ctrl+F, the keys controls keep and give back), the compact window's
// closed panels, the page's hook around the changes that move the text, and the session time that passes without
// rendering the page.
import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, unmountAll } from "../../../test/renderComponent";
import { ReaderFrameContext, NO_FRAME_CONTEXT } from "../readerFrameContext";
import { BookToolbar } from "./BookToolbar";
import { type BookChromeOptions, type PlaceChange, useBookChrome } from "./useBookChrome";
import { keysFollowBook } from "../keysFollowBook";

afterEach(async () => {
  await unmountAll();
  document.body.innerHTML = "";
  localStorage.clear();
});

/** How often the bare page rendered. */
let pageRenders = 0;

type Extra = Partial<Pick<BookChromeOptions, "compact" | "keepPlace" | "suppressFindBarAlways">>;

function Page({ onBack, onPageKey, extra }: { onBack: () => void; onPageKey: (key: string) => void; extra: Extra }) {
  pageRenders += 1;
  const [searchOpen, setSearchOpen] = useState(false);
  const chrome = useBookChrome({
    publication: { id: "p1", type: "book" },
    onBack,
    search: { open: searchOpen, setOpen: setSearchOpen },
    reading: true,
    holdControls: false,
    onPageKey: (event) => onPageKey(event.key),
    ...extra,
  });
  return (
    <main data-search-open={searchOpen ? "true" : "false"} data-toc-open={chrome.tocOpen ? "true" : "false"}>
      <BookToolbar {...chrome.toolbar} />
      {chrome.settingsPanel("book")}
      <input aria-label="field" />
    </main>
  );
}

async function mountPage(extra: Extra = {}, compact = false) {
  const calls = { back: 0, keys: [] as string[] };
  const element = (frameCompact: boolean) => (
    <ReaderFrameContext.Provider value={{ ...NO_FRAME_CONTEXT, compact: frameCompact }}>
      <Page onBack={() => (calls.back += 1)} onPageKey={(key) => calls.keys.push(key)} extra={extra} />
    </ReaderFrameContext.Provider>
  );
  const mounted = await mount(element(compact));
  return { calls, setCompact: (next: boolean) => mounted.rerender(element(next)) };
}

const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = window) =>
  act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  });
const click = (selector: string) => act(async () => document.querySelector<HTMLElement>(selector)!.click());
const shown = (name: "search" | "toc") => document.querySelector("main")!.getAttribute(`data-${name}-open`);
const settingsShown = () => document.querySelector(".reader-settings-toggle")!.getAttribute("aria-pressed");

describe("the book pages' shared keys", () => {
  it("Escape closes the settings, then the search, then leaves; Ctrl+F opens the search", async () => {
    const { calls } = await mountPage();
    await press("f", { ctrlKey: true });
    expect(shown("search")).toBe("true");
    await click(".reader-settings-toggle");
    expect(settingsShown()).toBe("true");
    await press("Escape");
    expect([settingsShown(), shown("search"), calls.back]).toEqual(["false", "true", 0]);
    await press("Escape");
    expect([shown("search"), calls.back]).toEqual(["false", 0]);
    await press("Escape");
    expect(calls.back).toBe(1);
    expect(calls.keys).toEqual([]);
  });

  it("hands the page only the keys no control, modifier or suppressed find bar has", async () => {
    const { calls } = await mountPage({ suppressFindBarAlways: true });
    await press("ArrowRight");
    await press("ArrowRight", { altKey: true });
    await press("ArrowRight", {}, document.querySelector("input")!);
    await press("ArrowRight", {}, document.querySelector(".reader-settings-toggle")!);
    expect(calls.keys).toEqual(["ArrowRight"]);
    // With the find bar kept away before anything else, Ctrl+F is taken already and opens nothing.
    await press("f", { ctrlKey: true });
    expect(shown("search")).toBe("false");
  });

  it("Escape in full screen leaves full screen first; the next one does what it did before", async () => {
    let fullscreen: Element | null = null;
    const exit = vi.fn(async () => void (fullscreen = null));
    Object.defineProperty(document, "fullscreenElement", { configurable: true, get: () => fullscreen });
    Object.defineProperty(document, "exitFullscreen", { configurable: true, value: exit });
    Object.defineProperty(document.documentElement, "requestFullscreen", {
      configurable: true,
      value: async () => void (fullscreen = document.documentElement),
    });
    try {
      const { calls } = await mountPage();
      await click(".ebook-toolbar > :last-child");
      await click(".reader-settings-toggle");
      await press("Escape");
      expect([exit.mock.calls.length, settingsShown(), calls.back]).toEqual([1, "true", 0]);
      await press("Escape");
      await press("Escape");
      expect([settingsShown(), calls.back]).toEqual(["false", 1]);
    } finally {
      for (const [owner, name] of [
        [document, "fullscreenElement"],
        [document, "exitFullscreen"],
        [document.documentElement, "requestFullscreen"],
      ] as const)
        delete (owner as unknown as Record<string, unknown>)[name];
    }
  });

  it("gives the keys back to the page once a reading mode or a font is chosen (the window's focus rule)", async () => {
    const stop = keysFollowBook();
    const { calls } = await mountPage();
    const choose = (control: HTMLInputElement | HTMLSelectElement, value?: string) =>
      act(async () => {
        control.focus();
        if (control instanceof HTMLSelectElement) {
          control.value = value!;
          control.dispatchEvent(new Event("change", { bubbles: true }));
        } else control.click();
      });
    const select = document.querySelector<HTMLSelectElement>(".reader-mode-select select")!;
    const radio = document.querySelectorAll<HTMLInputElement>(".reader-font-families input")[1]!;
    for (const [control, value] of [
      [select, "double"],
      [radio, undefined],
    ] as const) {
      await choose(control, value);
      await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
      expect(document.activeElement).not.toBe(control);
      await press("ArrowRight", {}, document.activeElement ?? window);
    }
    expect(calls.keys).toEqual(["ArrowRight", "ArrowRight"]);
    stop();
  });
});

describe("the compact window", () => {
  it("closes the search and the settings; 'no-search' keeps the search from opening there", async () => {
    const { setCompact } = await mountPage({ compact: "no-search" });
    await press("f", { ctrlKey: true });
    await click(".reader-settings-toggle");
    expect([shown("search"), settingsShown()]).toEqual(["true", "true"]);
    await setCompact(true);
    expect([shown("search"), settingsShown()]).toEqual(["false", "false"]);
    await press("f", { ctrlKey: true });
    expect(shown("search")).toBe("false");
  });
});

describe("the changes that move the text", () => {
  it("go through the page's keepPlace, the search only when it really opens or closes", async () => {
    const sources: PlaceChange[] = [];
    const keepPlace = vi.fn((source: PlaceChange, change: () => void | Promise<unknown>) => {
      sources.push(source);
      void change();
    });
    await mountPage({ keepPlace });
    const tocBefore = shown("toc");
    await click(".reader-brand ~ .icon-button");
    expect(shown("toc")).not.toBe(tocBefore);
    await press("f", { ctrlKey: true });
    await press("f", { ctrlKey: true });
    expect(shown("search")).toBe("true");
    await press("Escape");
    expect(sources).toEqual(["toc-panel", "search-panel", "search-panel"]);
  });
});

describe("the session time", () => {
  it("renders its display every second and never the page, its toolbar or the rest of the chrome", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
    const focus = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    try {
      await mountPage();
      const display = () => document.querySelector("time.reader-session-duration")!;
      const toolbarButton = document.querySelector(".reader-brand");
      const before = pageRenders;
      for (let second = 1; second <= 3; second += 1) {
        await act(async () => {
          vi.advanceTimersByTime(1000);
        });
        expect(display().getAttribute("datetime")).toBe(`PT${second}S`);
      }
      expect(pageRenders).toBe(before);
      // The toolbar's nodes are the same ones: nothing around the display was rebuilt either.
      expect(document.querySelector(".reader-brand")).toBe(toolbarButton);
    } finally {
      focus.mockRestore();
      vi.useRealTimers();
    }
  });
});
