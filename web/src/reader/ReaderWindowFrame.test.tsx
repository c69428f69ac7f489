import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { buttonByText, click, mount, settle, unmountAll } from "../../test/renderComponent";
import { STORAGE_KEYS, WINDOW_EVENTS } from "../bridge/windowEvents";
import { AppConfirmDialog } from "../ui/AppConfirmDialog";
import { compactWindowHeight, placeCompactWindow } from "./frameGeometry";
import { useClickToggle } from "./readerChrome";
import { ReaderFrameContext, useReaderFrame } from "./readerFrameContext";
import { loadWindowPreferences } from "../preferences/readerPreferences";
import { ReaderWindowSettingsBlock } from "./ReaderFrameDialogs";
import { ReaderWindowFrame } from "./ReaderWindowFrame";
import type { TabEntry } from "./tabs";

describe("compact window height", () => {
  const base = { mode: "strip" as const, collapsed: false, lines: 3, fontSize: 18, lineHeight: 1.9, textCapable: true };
  it.each([
    ["a text strip of 3 lines at 18 px × 1.9", { format: "TXT" }, 143],
    ["the same strip of an EPUB", { format: "EPUB" }, 133],
    ["a strip of one small line (fixed margins)", { format: "TXT", lines: 1, fontSize: 13, lineHeight: 1 }, 37],
    ["a strip of ten big lines (maximum margins)", { format: "TXT", lines: 10, fontSize: 32, lineHeight: 3 }, 1000],
    ["a PDF, which has no strip", { format: "PDF", textCapable: false }, 420],
    ["the small window", { format: "TXT", mode: "compact" as const }, 420],
    ["a collapsed window", { format: "TXT", collapsed: true }, 36],
  ])("%s", (_name, change, height) => {
    expect(compactWindowHeight({ ...base, ...change })).toBe(height);
  });
});

describe("compact window placement", () => {
  const monitor = (x: number, y: number, width: number, height: number, scaleFactor = 1) => ({
    scaleFactor,
    workArea: { position: { x, y }, size: { width, height } },
  });
  it.each([
    ["an unknown monitor keeps the full size and the place", null, { x: 5, y: 5 }, { width: 760, height: 420 }],
    ["inside a large area nothing moves", monitor(0, 0, 1920, 1040), { x: 100, y: 50 },
      { width: 760, height: 420, position: { x: 100, y: 50 } }],
    ["past the right and bottom edges it moves back in", monitor(0, 0, 1920, 1040), { x: 1800, y: 1000 },
      { width: 760, height: 420, position: { x: 1160, y: 620 } }],
    ["left of a second monitor's area it moves right", monitor(1920, 30, 1280, 994), { x: 1700, y: 0 },
      { width: 760, height: 420, position: { x: 1920, y: 30 } }],
    ["a small area shrinks the window to it", monitor(0, 0, 600, 300), { x: 40, y: 40 },
      { width: 600, height: 300, position: { x: 0, y: 0 } }],
    ["a scale of 2 measures the window in device pixels", monitor(0, 0, 2000, 1000, 2), { x: 1500, y: 900 },
      { width: 760, height: 420, position: { x: 480, y: 160 } }],
  ])("%s", (_name, area, position, placement) => {
    expect(placeCompactWindow(420, area, position)).toEqual(placement);
  });
});

let host: FakeHost;
let activated: string[];
let closedTabs: string[];
let closedReader: number;

const TXT: TabEntry = { publicationId: "p-1", title: "沙丘", author: "", format: "TXT", fingerprint: "a" };
const PDF: TabEntry = { publicationId: "p-2", title: "图册", author: "", format: "PDF", fingerprint: "b" };

let frameSeen = { compact: false, textStrip: false, ready: false, collapsed: false };
function FrameProbe() {
  frameSeen = useReaderFrame();
  return null;
}

function frame(active: TabEntry | null, tabs: TabEntry[]) {
  return (
    <ReaderWindowFrame
      active={active}
      tabs={tabs}
      ready
      onActivate={async (id) => {
        activated.push(id);
        return true;
      }}
      onCloseTab={(id) => {
        closedTabs.push(id);
      }}
      onCloseReader={() => {
        closedReader += 1;
      }}
    >
      <FrameProbe />
    </ReaderWindowFrame>
  );
}

const calls = (command: string) => host.calls.filter((call) => call.command === command);

beforeEach(() => {
  window.localStorage.clear();
  activated = [];
  closedTabs = [];
  closedReader = 0;
  host = installFakeHost((command) => {
    if (command === "plugin:window|inner_size") return { width: 1200, height: 800 };
    if (command === "plugin:window|is_maximized") return true;
    if (command === "plugin:window|is_fullscreen") return false;
    if (command === "list_publications") return [];
    return null;
  }, "reader");
});

afterEach(async () => {
  await unmountAll();
  removeFakeHost();
  document.body.innerHTML = "";
  vi.useRealTimers();
});

async function key(init: KeyboardEventInit) {
  await act(async () => {
    document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  });
  await settle();
}

describe("reader window frame", () => {
  it("keeps the window opaque in the normal mode and uses the preference in the compact one", async () => {
    window.localStorage.setItem(STORAGE_KEYS.windowPreferences, JSON.stringify({ opacity: 60, alwaysOnTop: true }));
    await mount(frame(TXT, [TXT]));
    await settle();
    expect(calls("set_reader_window_opacity").map((call) => call.args.percent)).toEqual([100]);
    await act(async () => window.dispatchEvent(new Event(WINDOW_EVENTS.compactEnter)));
    await settle();
    expect(calls("set_reader_window_opacity").map((call) => call.args.percent)).toEqual([100, 60]);
    expect(frameSeen).toMatchObject({ compact: true, textStrip: false });
    // The normal geometry is saved, then the small window is always on top and 760 × 420.
    expect(calls("plugin:window|set_always_on_top").map((call) => call.args.value)).toEqual([false, true]);
    expect(calls("plugin:window|set_size").map((call) => call.args)).toEqual([{ width: 760, height: 420 }]);
    await click(buttonByText(document, "回到正常窗口"));
    await settle();
    expect(calls("set_reader_window_opacity").map((call) => call.args.percent)).toEqual([100, 60, 100]);
    // Back in the normal window: the saved size and the maximized state come back.
    expect(calls("plugin:window|set_size").map((call) => call.args)).toEqual([
      { width: 760, height: 420 },
      { width: 1200, height: 800 },
    ]);
    expect(calls("plugin:window|maximize")).toHaveLength(1);
  });

  it("keeps the compact window inside the monitor's work area", async () => {
    removeFakeHost();
    host = installFakeHost((command) => {
      if (command === "plugin:window|current_monitor")
        return { scaleFactor: 1, workArea: { position: { x: 0, y: 32 }, size: { width: 1280, height: 360 } } };
      if (command === "plugin:window|outer_position") return { x: 900, y: 500 };
      if (command === "plugin:window|inner_size") return { width: 1200, height: 800 };
      return null;
    }, "reader");
    await mount(frame(TXT, [TXT]));
    await act(async () => window.dispatchEvent(new Event(WINDOW_EVENTS.compactEnter)));
    await settle();
    expect(calls("plugin:window|set_size").map((call) => call.args)).toEqual([{ width: 760, height: 360 }]);
    expect(calls("plugin:window|set_position").map((call) => call.args)).toEqual([{ x: 520, y: 32 }]);
  });

  it("offers no text strip and no compact font size for a PDF", async () => {
    await mount(frame(PDF, [PDF]));
    await act(async () => window.dispatchEvent(new Event(WINDOW_EVENTS.compactEnter)));
    await settle();
    const shape = document.querySelector<HTMLSelectElement>('select[aria-label="窗口形态"]');
    expect(shape?.value).toBe("compact");
    expect(shape?.querySelector<HTMLOptionElement>('option[value="strip"]')?.disabled).toBe(true);
    await click(buttonByText(document, "小窗设置"));
    expect(document.querySelector<HTMLInputElement>('input[aria-label="字号"]')?.disabled).toBe(true);
    expect(document.querySelector<HTMLInputElement>('input[aria-label="行数"]')?.disabled).toBe(false);
  });

  it("switches to the text strip for a text book and collapses to a thin bar", async () => {
    await mount(frame(TXT, [TXT]));
    await act(async () => window.dispatchEvent(new Event(WINDOW_EVENTS.compactEnter)));
    await settle();
    const shape = document.querySelector<HTMLSelectElement>('select[aria-label="窗口形态"]');
    await act(async () => {
      if (!shape) return;
      shape.value = "strip";
      shape.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    expect(frameSeen.textStrip).toBe(true);
    await click(buttonByText(document, "收起"));
    await settle();
    expect(frameSeen.collapsed).toBe(true);
    const heights = calls("plugin:window|set_size").map((call) => call.args.height);
    expect(heights).toEqual([420, 143, 36]);
    await click(buttonByText(document, "还原"));
    await settle();
    expect(calls("plugin:window|set_size").map((call) => call.args.height)).toEqual([420, 143, 36, 143]);
  });

  it("cycles tabs with Ctrl+Tab, closes the active one with Ctrl+W, and does nothing without tabs", async () => {
    const view = await mount(frame(TXT, [TXT]));
    await key({ key: "Tab", ctrlKey: true });
    expect(activated).toEqual([]);
    await view.rerender(frame(TXT, [TXT, PDF]));
    await key({ key: "Tab", ctrlKey: true });
    await key({ key: "Tab", ctrlKey: true, shiftKey: true });
    expect(activated).toEqual(["p-2", "p-2"]);
    await key({ key: "w", ctrlKey: true });
    expect(closedTabs).toEqual(["p-1"]);
    await view.rerender(frame(null, []));
    await key({ key: "w", ctrlKey: true });
    expect(closedTabs).toEqual(["p-1"]);
  });

  it("closes a tab on a middle click and opens the system menu from the drag area", async () => {
    await mount(frame(TXT, [TXT, PDF]));
    const tab = document.querySelector('.reader-tab[data-publication-id="p-2"] [role="tab"]');
    await act(async () => {
      tab?.dispatchEvent(new MouseEvent("auxclick", { bubbles: true, button: 1 }));
    });
    expect(closedTabs).toEqual(["p-2"]);
    await act(async () => {
      document
        .querySelector(".reader-window-drag-area")
        ?.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    });
    await settle();
    expect(calls("show_reader_system_menu")).toHaveLength(1);
    await click(document.querySelector('button[aria-label="关闭"]'));
    expect(closedReader).toBe(1);
  });

  it("shows the window error when the opacity cannot be changed", async () => {
    host.handler = (command) => (command === "set_reader_window_opacity" ? Promise.reject("无法调整窗口透明度") : null);
    await mount(frame(TXT, [TXT]));
    await settle();
    expect(document.querySelector(".reader-window-error")?.textContent).toContain("窗口操作失败");
  });

  it("lists the tabs and the library in the book picker and activates the choice", async () => {
    host.handler = (command) =>
      command === "list_publications"
        ? [
            { id: "p-9", kind: "ebook", format: "EPUB", title: "新书", author: "某人", progress: 0, shelfIds: [] },
            { id: "p-10", kind: "ebook", format: "AZW3", title: "新书", author: "某人", progress: 0, shelfIds: [] },
            { id: "p-11", kind: "comic", format: "DIR", title: "海港", author: "", progress: 0, shelfIds: [] },
          ]
        : null;
    await mount(frame(TXT, [TXT]));
    await click(document.querySelector('button[aria-label="打开另一本书"]'));
    await settle();
    const picker = document.querySelector(".reader-book-picker");
    // Two editions of one title are told apart by their formats, the open tab's as well; a comic kept as images is
    // named as the library names it, never by its stored code.
    const formats = [...(picker?.querySelectorAll(".reader-book-picker-format") ?? [])].map((node) => node.textContent);
    expect(formats).toEqual(["TXT", "EPUB", "AZW3", "图片文件夹"]);
    expect(picker?.textContent).toContain("沙丘TXT当前");
    await click(picker?.querySelector('[data-publication-id="p-9"]'));
    await settle();
    expect(activated).toEqual(["p-9"]);
    expect(document.querySelector(".reader-book-picker")).toBeNull();
  });
});

describe("compact tools", () => {
  const shell = () => document.querySelector<HTMLElement>(".reader-window-shell")!;
  const toolsVisible = () => shell().dataset.toolsVisible;
  async function compactFrame(preferences: Record<string, unknown>, children?: React.ReactNode) {
    window.localStorage.setItem(STORAGE_KEYS.windowPreferences, JSON.stringify(preferences));
    await mount(
      <ReaderWindowFrame
        active={TXT}
        tabs={[TXT]}
        ready
        onActivate={async () => true}
        onCloseTab={() => undefined}
        onCloseReader={() => undefined}
      >
        {children}
      </ReaderWindowFrame>,
    );
    await act(async () => window.dispatchEvent(new Event(WINDOW_EVENTS.compactEnter)));
    await settle();
  }

  it("shows the tools on a context menu and hides them on a click with the context way of revealing", async () => {
    await compactFrame({ reveal: "context" }, <p className="page-text">text</p>);
    expect(toolsVisible()).toBe("false");
    const text = document.querySelector(".page-text")!;
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    await act(async () => text.dispatchEvent(menu));
    expect(menu.defaultPrevented).toBe(true);
    expect(toolsVisible()).toBe("true");
    const pageClick = new MouseEvent("click", { bubbles: true, cancelable: true });
    await act(async () => text.dispatchEvent(pageClick));
    expect(toolsVisible()).toBe("false");
    expect(pageClick.defaultPrevented).toBe(true);
  });

  it("collapses on leaving the window when asked to, and Escape hides the tools", async () => {
    await compactFrame({ reveal: "context", collapseOnBlur: true });
    await key({ key: "F10", shiftKey: true });
    expect(toolsVisible()).toBe("true");
    await key({ key: "Escape" });
    expect(toolsVisible()).toBe("false");
    await act(async () => window.dispatchEvent(new Event("blur")));
    await settle();
    expect(shell().dataset.collapsed).toBe("true");
    expect(document.querySelector(".reader-window-body")?.hasAttribute("inert")).toBe(true);
  });

  it("answers gestures inside an inline frame of the page and lets go of it when it leaves", async () => {
    await compactFrame({ reveal: "context" }, <iframe title="page" />);
    const frameDoc = document.querySelector("iframe")!.contentDocument!;
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    await act(async () => frameDoc.body.dispatchEvent(menu));
    expect(menu.defaultPrevented).toBe(true);
    expect(toolsVisible()).toBe("true");
    await act(async () => frameDoc.body.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(toolsVisible()).toBe("false");
    await click(buttonByText(document, "回到正常窗口"));
    await settle();
    const later = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    frameDoc.body.dispatchEvent(later);
    expect(later.defaultPrevented).toBe(false);
  });
});

describe("reader window settings block", () => {
  it("asks before turning tabs off and changes nothing when declined", async () => {
    await mount(
      <>
        <ReaderWindowSettingsBlock inReader={false} />
        <AppConfirmDialog />
      </>,
    );
    const box = () => document.querySelector<HTMLInputElement>(".reader-window-settings input[type=checkbox]");
    await click(box());
    await settle();
    const choices = () => [...document.querySelectorAll<HTMLButtonElement>(".confirm-actions button")];
    expect(document.querySelector(".confirm-dialog")?.textContent).toContain("关闭多标签后只保留当前书籍");
    await click(choices()[0]);
    await settle();
    expect(loadWindowPreferences().multiTab).toBe(true);
    await click(box());
    await settle();
    await click(choices()[1]);
    await settle();
    expect(loadWindowPreferences().multiTab).toBe(false);
    expect(document.querySelector(".reader-window-settings button")).toBeNull();
  });
});

describe("click toggle", () => {
  let toggled = 0;
  let request: ReturnType<typeof useClickToggle>["request"] = () => undefined;
  function Probe() {
    request = useClickToggle(() => (toggled += 1)).request;
    return (
      <p>
        <a href="#x">link</a>
        <span>text</span>
      </p>
    );
  }

  it.each([
    ["a plain click", { clickCount: 1 }, "span", 1],
    ["a double click", { clickCount: 2 }, "span", 0],
    ["a click with selected text", { selectedText: "沙丘" }, "span", 0],
    ["a click on a link", {}, "a", 0],
  ])("%s", async (_name, extra, selector, expected) => {
    vi.useFakeTimers();
    toggled = 0;
    await mount(
      <ReaderFrameContext.Provider value={{ compact: false, textStrip: false, ready: true, collapsed: false }}>
        <Probe />
      </ReaderFrameContext.Provider>,
    );
    act(() => request({ target: document.querySelector(selector), ...extra }));
    act(() => {
      vi.advanceTimersByTime(179);
    });
    expect(toggled).toBe(0);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(toggled).toBe(expected);
  });
});
