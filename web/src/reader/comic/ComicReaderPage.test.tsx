import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../../test/fakeHost";
import { click, mount, pressKey, selectOption, settle, unmountAll } from "../../../test/renderComponent";
import { clearLocationHistory, peekLocationHistory } from "../../bridge/locationHistory";
import { STORAGE_KEYS } from "../../bridge/windowEvents";
import type { PublicationContent } from "../../services/readerApi/reader";
import { flushReadingProgress } from "../../services/readerApi/saveQueues";
import { DEFAULT_COMIC_PREFERENCES } from "../../preferences/readerPreferences";
import { ComicReaderPage } from "./ComicReaderPage";
import { resetPageTurnMotion } from "../shared/pageTurnMotion";
import { keysFollowBook } from "../keysFollowBook";

let host: FakeHost;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

function comic(
  pageCount: number,
  locator: Record<string, unknown> | null = null,
  volumes: unknown[] = [],
  sizes: Record<number, [number, number]> = {},
): PublicationContent {
  return {
    publication: {
      id: "c-1",
      kind: "comic",
      format: "DIR",
      title: "海贼",
      author: "",
      progress: 0,
      coverPath: null,
      coverSource: "UNKNOWN",
      sourcePath: "/library/c-1",
      sourceFileName: "c-1",
      pageCount,
      createdAt: "2026-01-01T00:00:00Z",
      lastOpenedAt: null,
      shelfIds: [],
    } as unknown as PublicationContent["publication"],
    textContent: null,
    textChapters: [],
    comicPages: Array.from({ length: pageCount }, (_, index) => {
      const [width, height] = sizes[index] ?? [800, 1200];
      return { index, path: `page-${index}`, width, height };
    }),
    comicVolumes: volumes,
    progress: locator ? { locatorJson: JSON.stringify(locator) } : null,
  };
}

const volume = (id: string, title: string, startPageIndex: number, pageCount: number, index = 0) => ({
  id,
  title,
  index,
  startPageIndex,
  pageCount,
});

function storePreferences(change: Record<string, unknown>) {
  window.localStorage.setItem(
    STORAGE_KEYS.comicPreferences,
    JSON.stringify({ ...DEFAULT_COMIC_PREFERENCES, ...change }),
  );
}

async function wait(ms = 40) {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, ms));
  });
  await settle();
}

async function show(content: PublicationContent, onBack = vi.fn(), onReady = vi.fn()) {
  await mount(<ComicReaderPage content={content} onBack={onBack} onReady={onReady} />);
  await wait();
  return { onBack, onReady };
}

const shown = () =>
  [...document.querySelectorAll<HTMLElement>(".comic-stage")].map((stage) => Number(stage.dataset.pageIndex));
const spread = () => document.querySelector<HTMLElement>(".comic-spread");
const calls = (command: string) => host.calls.filter((call) => call.command === command);

async function savedLocators() {
  await act(async () => {
    await flushReadingProgress();
  });
  return calls("save_reading_progress").map((call) => {
    const input = call.args.input as { locatorJson: string; progression: number };
    return { ...JSON.parse(input.locatorJson), progression: input.progression };
  });
}

beforeEach(() => {
  window.localStorage.clear();
  clearLocationHistory();
  resetPageTurnMotion();
  answers = {
    resolve_comic_page: (args) => `/cache/${args.handle as string}.png`,
    resolve_comic_display_page: (args) => ({
      path: `/cache/${args.handle as string}-crop.png`,
      width: 800,
      height: 960,
      topRatio: 0.1,
      heightRatio: 0.8,
    }),
  };
  host = installFakeHost((command, args) => {
    const answer = answers[command];
    return answer ? answer(args) : null;
  }, "reader");
});

afterEach(async () => {
  await unmountAll();
  // A save the test left queued goes to this test's host, never to the next one's.
  await act(async () => {
    await flushReadingProgress();
  });
  removeFakeHost();
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("pages and spreads", () => {
  it("shows right-to-left spreads with the cover and volume starts alone, turning with the arrow keys", async () => {
    const volumes = [volume("v1", "第一卷", 0, 4), volume("v2", "第二卷", 4, 2, 1)];
    await show(comic(6, null, volumes));
    expect(shown()).toEqual([0]);
    expect(spread()?.dataset.mode).toBe("single");
    // In right-to-left reading the left arrow is the next page.
    await pressKey("ArrowLeft");
    expect(shown()).toEqual([2, 1]);
    expect(spread()?.dataset.mode).toBe("double");
    await pressKey("PageDown");
    expect(shown()).toEqual([3]);
    await pressKey(" ");
    expect(shown()).toEqual([4]);
    await pressKey("ArrowRight");
    expect(shown()).toEqual([3]);
    await pressKey("PageUp");
    await pressKey("PageUp");
    expect(shown()).toEqual([0]);
  });

  it("keeps a wide page alone, and turning next on the last spread does nothing", async () => {
    storePreferences({ direction: "ltr" });
    await show(comic(4, { pageIndex: 1 }, [], { 2: [1440, 1200] }));
    expect(shown()).toEqual([1]);
    await pressKey("ArrowRight");
    expect(shown()).toEqual([2]);
    await pressKey("ArrowRight");
    expect(shown()).toEqual([3]);
    await pressKey("ArrowRight");
    expect(shown()).toEqual([3]);
    const saved = await savedLocators();
    expect(saved.map((locator) => locator.pageIndex)).toEqual([3]);
  });

  it("turns single pages with the edge buttons in the reading direction", async () => {
    storePreferences({ mode: "single", direction: "ltr" });
    await show(comic(3));
    await click(document.querySelector(".comic-edge-right"));
    expect(shown()).toEqual([1]);
    await click(document.querySelector(".comic-edge-left"));
    expect(shown()).toEqual([0]);
    await selectOption(document.querySelector<HTMLSelectElement>(".comic-mode select")!, "double");
    const directions = [...document.querySelectorAll(".comic-direction button")].map((b) => b.textContent);
    expect(directions).toEqual(["从左到右", "从右到左"]);
    await click(document.querySelector(".comic-direction button:nth-child(2)"));
    expect(JSON.parse(window.localStorage.getItem(STORAGE_KEYS.comicPreferences) ?? "{}")).toMatchObject({
      mode: "double",
      direction: "rtl",
    });
    // Right to left: the left edge is the next page.
    await click(document.querySelector(".comic-edge-left"));
    expect(shown()).toEqual([2, 1]);
  });

  it("turns one page per deliberate wheel scroll and zooms with Ctrl", async () => {
    storePreferences({ mode: "single" });
    await show(comic(5));
    const main = document.querySelector("main")!;
    const wheel = async (deltaY: number, ctrlKey = false) =>
      act(async () => {
        main.dispatchEvent(new WheelEvent("wheel", { deltaY, ctrlKey, bubbles: true, cancelable: true }));
      });
    // The wheel's clock is held still so that only the steps below move it.
    let now = 10_000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    await wheel(10);
    expect(shown()).toEqual([0]);
    await wheel(40);
    now += 30;
    await wheel(40);
    expect(shown()).toEqual([1]);
    now += 80;
    await wheel(40);
    expect(shown()).toEqual([2]);
    await wheel(-100, true);
    expect(spread()?.dataset.zoomed).toBe("true");
    expect(document.querySelector(".comic-reset-zoom")?.textContent).toContain("115");
  });
});

describe("keyboard", () => {
  it("zooms with + - 0, leaves on Escape and ignores keys typed in controls", async () => {
    storePreferences({ mode: "single" });
    const { onBack } = await show(comic(3));
    await pressKey("+");
    await pressKey("=");
    expect(document.querySelector(".comic-reset-zoom")?.textContent).toContain("150");
    await pressKey("-");
    expect(document.querySelector(".comic-reset-zoom")?.textContent).toContain("125");
    await pressKey("0");
    expect(document.querySelector(".comic-reset-zoom")).toBeNull();
    await pressKey("ArrowLeft", document.querySelector(".comic-mode select")!);
    expect(shown()).toEqual([0]);
    // A focused button keeps only the keys that press it.
    const edge = document.querySelector<HTMLButtonElement>(".comic-edge-left")!;
    await pressKey(" ", edge);
    expect(shown()).toEqual([0]);
    await pressKey("ArrowLeft", edge);
    expect(shown()).toEqual([1]);
    await pressKey("Escape");
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it("leaves full screen on Escape before it leaves the page, and gives the keys back after a mode is chosen", async () => {
    storePreferences({ mode: "single" });
    let fullscreen = false;
    const answer = host.handler;
    host.handler = (command, args) =>
      command === "plugin:window|is_fullscreen"
        ? fullscreen
        : command === "plugin:window|set_fullscreen"
          ? void (fullscreen = args.value === true)
          : answer(command, args);
    const { onBack } = await show(comic(3));
    await click(document.querySelector('.comic-toolbar button[aria-label="全屏"]'));
    await settle();
    expect(fullscreen).toBe(true);
    await pressKey("Escape");
    await settle();
    expect([fullscreen, onBack.mock.calls.length]).toEqual([false, 0]);
    // The reader window's focus rule hands the keys back once the choice is made.
    const stop = keysFollowBook();
    const mode = document.querySelector<HTMLSelectElement>(".comic-mode select")!;
    mode.focus();
    await selectOption(mode, "double");
    await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
    stop();
    expect(document.activeElement).not.toBe(mode);
    await pressKey("Escape");
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});

describe("positions", () => {
  it("opens at the stored page, reports ready once and saves the page reached", async () => {
    storePreferences({ mode: "single" });
    const { onReady } = await show(comic(5, { format: "comic", pageIndex: 2, pageCount: 5, offsetY: 0 }));
    expect(shown()).toEqual([2]);
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(document.querySelector(".comic-relocation")).toBeNull();
    expect(document.querySelector(".progress-page")?.textContent).toBe("3 / 5");
    await pressKey("ArrowLeft");
    expect(await savedLocators()).toEqual([
      { format: "comic", pageIndex: 3, pageCount: 5, offsetY: 0, progression: 0.75 },
    ]);
  });

  it("reports ready only once the first screen's images, or their offers to load again, have replaced the placeholders", async () => {
    const cases: { mode: string; pages: number; failing: string[]; waitsFor: string[] }[] = [
      { mode: "single", pages: 3, failing: [], waitsFor: ["page-1"] },
      { mode: "double", pages: 4, failing: ["page-2"], waitsFor: ["page-1", "page-2"] },
      { mode: "strip", pages: 6, failing: [], waitsFor: ["page-3"] },
    ];
    for (const { mode, pages, failing, waitsFor } of cases) {
      storePreferences({ mode, coverSolo: true });
      const held = new Map<string, () => void>();
      answers.resolve_comic_page = (args) => {
        const handle = args.handle as string;
        return new Promise((resolve, reject) =>
          held.set(handle, () => (failing.includes(handle) ? reject("unreadable") : resolve(`/cache/${handle}.png`))),
        );
      };
      const locator = { format: "comic", pageIndex: mode === "strip" ? 3 : 1, pageCount: pages, offsetY: 0 };
      const { onReady } = await show(comic(pages, locator));
      expect(document.querySelector(".comic-page-placeholder")).not.toBeNull();
      // Pages off the first screen arriving first do not count.
      for (const [handle, release] of held) if (!waitsFor.includes(handle)) release();
      await wait(120);
      expect(onReady, mode).not.toHaveBeenCalled();
      for (const handle of waitsFor.slice(0, -1)) held.get(handle)?.();
      await wait(120);
      expect(onReady, mode).not.toHaveBeenCalled();
      held.get(waitsFor[waitsFor.length - 1])?.();
      for (let tries = 0; tries < 50 && onReady.mock.calls.length === 0; tries++) await wait(20);
      expect(onReady, mode).toHaveBeenCalledTimes(1);
      await unmountAll();
    }
  });

  it("starts at the first page with a notice when the stored position no longer maps", async () => {
    await show(comic(5, { pageIndex: 4, relocationRequired: true }));
    expect(shown()).toEqual([0]);
    expect(document.querySelector(".comic-relocation")?.getAttribute("role")).toBe("status");
  });

  it("labels the shown pages within their volume in double mode", async () => {
    storePreferences({ direction: "ltr" });
    const volumes = [volume("v1", "第一卷", 0, 3), volume("v2", "第二卷", 3, 4, 1)];
    await show(comic(7, { pageIndex: 4 }, volumes));
    expect(shown()).toEqual([4, 5]);
    expect(document.querySelector(".progress-page")?.textContent).toBe("2–3 / 4");
    expect(document.querySelector(".progress-chapter")?.textContent).toBe("第二卷");
  });
});

describe("volumes and jump history", () => {
  it("goes to a volume's first page from the contents and records where the reader was", async () => {
    storePreferences({ mode: "single" });
    const volumes = [volume("v1", "第一卷", 0, 3), volume("v2", "第二卷", 3, 3, 1)];
    await show(comic(6, null, volumes));
    await pressKey("ArrowLeft");
    const contents = document.querySelector(".comic-contents")!;
    expect(contents.querySelector(".comic-volume-count")?.textContent).toContain("2");
    const entries = [...contents.querySelectorAll<HTMLElement>(".comic-volume")];
    expect(entries.map((entry) => entry.dataset.active)).toEqual(["true", "false"]);
    await click(entries[1]);
    expect(shown()).toEqual([3]);
    expect(entries.map((entry) => entry.dataset.active)).toEqual(["false", "true"]);
    const history = peekLocationHistory("c-1");
    expect(history?.back.map((entry) => JSON.parse(entry).pageIndex)).toEqual([1]);
    // The back button opens the publication at the remembered position.
    const back = document.querySelector<HTMLButtonElement>(".reader-jump-buttons button")!;
    expect(back.disabled).toBe(false);
    await click(back);
    await wait();
    const open = calls("open_reader_window");
    expect(open).toHaveLength(1);
    expect(open[0].args).toMatchObject({ publicationId: "c-1", startSession: false });
    expect(JSON.parse(open[0].args.locatorJson as string).pageIndex).toBe(1);
  });

  it("seeks from the location bar, recording the jump", async () => {
    storePreferences({ mode: "single" });
    await show(comic(11));
    const slider = document.querySelector<HTMLInputElement>(".comic-location input[type='range']")!;
    await act(async () => {
      slider.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    });
    await act(async () => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setValue.call(slider, "50");
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(document.querySelector(".progress-preview")?.textContent).toContain("6");
    await act(async () => {
      slider.dispatchEvent(new PointerEvent("pointerup", { bubbles: true }));
    });
    expect(shown()).toEqual([5]);
    expect(peekLocationHistory("c-1")?.back).toHaveLength(0);
  });
});

describe("page images", () => {
  const image = () => document.querySelector<HTMLImageElement>(".comic-page-image");

  it("loads the cropped display page with cropping on and the plain page with it off", async () => {
    storePreferences({ mode: "single", cropMargins: true });
    await show(comic(2));
    expect(image()?.getAttribute("src")).toBe("asset://localhost/cache/page-0-crop.png");
    expect(calls("resolve_comic_page")).toHaveLength(0);
    const cropped = calls("resolve_comic_display_page").length;
    await unmountAll();
    storePreferences({ mode: "single", cropMargins: false });
    await show(comic(2));
    expect(image()?.getAttribute("src")).toBe("asset://localhost/cache/page-0.png");
    expect(calls("resolve_comic_display_page")).toHaveLength(cropped);
  });

  it("asks once per page and keeps the pages around the current one ready", async () => {
    storePreferences({ mode: "single" });
    await show(comic(20, { pageIndex: 5 }));
    const asked = () => calls("resolve_comic_page").map((call) => Number(String(call.args.handle).slice(5)));
    expect(asked().sort((a, b) => a - b)).toEqual([3, 4, 5, 6, 7, 8, 9, 10, 11]);
    await pressKey("ArrowLeft");
    await wait();
    expect(shown()).toEqual([6]);
    // Pages still in the window are not asked again; the page that came into it is.
    expect(asked().filter((index) => index === 12)).toHaveLength(1);
    expect(asked().filter((index) => index === 6)).toHaveLength(1);
  });

  it("fetches the neighbours only once the first screen is shown, never the shown page again", async () => {
    storePreferences({ mode: "single" });
    let release = () => undefined as void;
    answers.resolve_comic_page = (args) => {
      const path = `/cache/${args.handle as string}.png`;
      return args.handle === "page-5" ? new Promise((resolve) => (release = () => resolve(path))) : path;
    };
    const made = vi.spyOn(window, "Image");
    const { onReady } = await show(comic(20, { pageIndex: 5 }));
    await wait(120);
    expect(calls("resolve_comic_page").map((call) => call.args.handle)).toEqual(["page-5"]);
    release();
    for (let tries = 0; tries < 50 && onReady.mock.calls.length === 0; tries++) await wait(20);
    expect(onReady).toHaveBeenCalledTimes(1);
    await wait();
    const asked = calls("resolve_comic_page").map((call) => Number(String(call.args.handle).slice(5)));
    expect(asked.sort((a, b) => a - b)).toEqual([3, 4, 5, 6, 7, 8, 9, 10, 11]);
    // The preloader's images are for the neighbours; the shown page has only its own element.
    expect(made).toHaveBeenCalledTimes(8);
    // Their pictures come one after the other, the next page first.
    const preloaded = made.mock.results.map((result) => result.value as HTMLImageElement);
    const fetching = () =>
      preloaded.filter((kept) => kept.hasAttribute("src")).map((kept) => kept.src.split("/").pop());
    expect(fetching()).toEqual(["page-6.png"]);
    await act(async () => preloaded[0].dispatchEvent(new Event("load")));
    await wait();
    expect(fetching()).toEqual(["page-6.png", "page-7.png"]);
  });

  it("shows the element that decoded the page, keeping the placeholder until the decode ends", async () => {
    storePreferences({ mode: "single" });
    let decoded = () => undefined as void;
    const decode = vi.fn(() => new Promise<void>((resolve) => (decoded = resolve)));
    Object.defineProperty(HTMLImageElement.prototype, "decode", { configurable: true, value: decode });
    try {
      const { onReady } = await show(comic(1));
      const decoding = image();
      expect(decoding?.getAttribute("src")).toBe("asset://localhost/cache/page-0.png");
      expect(decoding?.style.display).toBe("none");
      expect(document.querySelector(".comic-page-placeholder")).not.toBeNull();
      expect(onReady).not.toHaveBeenCalled();
      await act(async () => decoded());
      for (let tries = 0; tries < 50 && onReady.mock.calls.length === 0; tries++) await wait(20);
      expect(image()).toBe(decoding);
      expect(decoding?.style.display).toBe("");
      expect(document.querySelector(".comic-page-placeholder")).toBeNull();
      expect(onReady).toHaveBeenCalledTimes(1);
    } finally {
      delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
    }
  });

  it("takes over preferences changed in another window and drops cropped images when cropping goes off", async () => {
    storePreferences({ mode: "single", cropMargins: true, theme: "paper" });
    await show(comic(3));
    expect(image()?.getAttribute("src")).toBe("asset://localhost/cache/page-0-crop.png");
    storePreferences({ mode: "double", cropMargins: false, theme: "dark", direction: "ltr" });
    await act(async () => {
      window.dispatchEvent(new StorageEvent("storage", { key: STORAGE_KEYS.comicPreferences }));
    });
    await wait();
    expect(document.querySelector<HTMLElement>("main")?.dataset.readerTheme).toBe("dark");
    expect(document.querySelector<HTMLElement>("main")?.style.getPropertyValue("--reader-background")).toBe("#202321");
    expect(image()?.getAttribute("src")).toBe("asset://localhost/cache/page-0.png");
    await pressKey("ArrowRight");
    expect(shown()).toEqual([1, 2]);
  });

  it("falls back to the plain page when cropping fails", async () => {
    storePreferences({ mode: "single", cropMargins: true });
    answers.resolve_comic_display_page = () => Promise.reject("crop failed");
    await show(comic(1));
    expect(image()?.getAttribute("src")).toBe("asset://localhost/cache/page-0.png");
  });

  it("offers a retry when a page fails to load and loads it again", async () => {
    storePreferences({ mode: "single" });
    let failures = 1;
    answers.resolve_comic_page = (args) => {
      if (failures-- > 0) return Promise.reject("unreadable");
      return `/cache/${args.handle as string}.png`;
    };
    await show(comic(1));
    expect(image()).toBeNull();
    const retry = document.querySelector<HTMLButtonElement>(".comic-retry");
    expect(retry?.textContent).toBeTruthy();
    await click(retry);
    await wait();
    expect(image()?.getAttribute("src")).toBe("asset://localhost/cache/page-0.png");
    expect(calls("resolve_comic_page")).toHaveLength(2);
  });

  it("says so when the comic has no pages", async () => {
    const { onBack } = await show(comic(0));
    expect(document.querySelector(".comic-empty")).not.toBeNull();
    expect(document.querySelector(".comic-toolbar")).toBeNull();
    await click(document.querySelector(".reader-brand"));
    expect(onBack).toHaveBeenCalled();
  });
});

describe("page notes", () => {
  const note = (id: string, pageIndex: number, extra: Record<string, unknown> = {}) => ({
    id,
    publicationId: "c-1",
    publicationType: "comic",
    format: "DIR",
    publicationTitle: "海贼",
    publicationAuthor: "",
    coverPath: null,
    annotationKind: "note",
    targetKind: "page",
    locatorJson: JSON.stringify({ kind: "comic", pageIndex, pagePath: `page-${pageIndex}`, ...extra }),
    quoteText: `第 ${pageIndex + 1} 页`,
    noteText: "好看",
    tags: [],
    imagePath: null,
    color: "green",
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    inLibrary: true,
  });

  it("marks annotated pages, saves a new page note from the context menu and deletes from the popover", async () => {
    storePreferences({ direction: "ltr" });
    // The host's notes, as the page's reloads on every change see them.
    let stored: Record<string, unknown>[] = [
      note("n-lost", 1, { relocationRequired: true }),
      note("n-2", 2),
      { ...note("n-text", 1), targetKind: "text" },
    ];
    answers.list_reader_notes = () => stored;
    const saved: Record<string, unknown>[] = [];
    answers.save_reader_note = (args) => {
      const input = args.input as Record<string, unknown>;
      saved.push(input);
      const created = { ...note("n-new", 1), ...input };
      stored = [created, ...stored];
      return created;
    };
    answers.delete_reader_note = (args) => {
      stored = stored.filter((entry) => entry.id !== args.noteId);
      return null;
    };
    await show(comic(4, { pageIndex: 1 }));
    expect(shown()).toEqual([1, 2]);
    const stage = (index: number) => document.querySelector<HTMLElement>(`.comic-stage[data-page-index='${index}']`)!;
    expect(stage(1).dataset.annotated).toBe("false");
    expect(stage(2).dataset.annotated).toBe("true");

    await act(async () => {
      stage(1).dispatchEvent(
        new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }),
      );
    });
    const items = [...document.querySelectorAll<HTMLButtonElement>("[role='menu'] [role='menuitem']")];
    expect(items).toHaveLength(2);
    await click(items[1]);
    const textarea = document.querySelector<HTMLTextAreaElement>(".reader-note-dialog textarea")!;
    await act(async () => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      setValue.call(textarea, "分镜很妙");
      textarea.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => {
      document.querySelector<HTMLFormElement>(".reader-note-dialog")!.requestSubmit();
    });
    await settle();
    expect(saved).toHaveLength(1);
    expect(saved[0]).toMatchObject({
      publicationId: "c-1",
      targetKind: "page",
      annotationKind: "note",
      noteText: "分镜很妙",
      publicationType: "comic",
    });
    expect(JSON.parse(saved[0].locatorJson as string)).toEqual({
      kind: "comic",
      pageIndex: 1,
      pagePath: "page-1",
      volumeId: "c-1-complete",
    });
    expect(document.querySelector(".reader-note-dialog")).toBeNull();
    expect(stage(1).dataset.annotated).toBe("true");

    await click(stage(2));
    const popover = document.querySelector(".reader-note-popover")!;
    expect(popover.textContent).toContain("好看");
    await click(popover.querySelector(".danger-text"));
    await settle();
    expect(calls("delete_reader_note").map((call) => call.args.noteId)).toEqual(["n-2"]);
    expect(stage(2).dataset.annotated).toBe("false");
  });
});

describe("controls and motion", () => {
  it("toggles the controls on a click in the pages unless a double click follows", async () => {
    storePreferences({ mode: "single" });
    await show(comic(2));
    const main = () => document.querySelector<HTMLElement>("main")!;
    await click(spread());
    await wait(220);
    expect(main().dataset.controlsHidden).toBe("true");
    await click(spread());
    await act(async () => {
      spread()!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    await wait(220);
    expect(main().dataset.controlsHidden).toBe("true");
  });

  it("animates the first of quick page turns only", async () => {
    storePreferences({ mode: "single" });
    await show(comic(5));
    const animate = vi.fn(() => ({ finished: Promise.resolve(), cancel: vi.fn() }) as unknown as Animation);
    spread()!.animate = animate;
    let now = 1_000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    await pressKey("ArrowLeft");
    now += 50;
    await pressKey("ArrowLeft");
    now += 50;
    await pressKey("ArrowLeft");
    expect(shown()).toEqual([3]);
    expect(animate).toHaveBeenCalledTimes(1);
    expect(animate.mock.calls[0]).toEqual([
      [
        { opacity: 0.94, transform: "translateX(10px)" },
        { opacity: 1, transform: "translateX(0)" },
      ],
      { duration: 90, easing: "cubic-bezier(0.32, 0.72, 0, 1)", fill: "both" },
    ]);
    now += 400;
    await pressKey("ArrowRight");
    expect(animate).toHaveBeenCalledTimes(2);
  });

  it("leaves the jump history as it was when going back fails", async () => {
    storePreferences({ mode: "single" });
    answers.open_reader_window = () => Promise.reject("window gone");
    await show(comic(6, null, [volume("v1", "一", 0, 3), volume("v2", "二", 3, 3, 1)]));
    await pressKey("ArrowLeft");
    await click(document.querySelectorAll<HTMLElement>(".comic-volume")[1]);
    const before = peekLocationHistory("c-1");
    expect(before?.back).toHaveLength(1);
    const back = document.querySelector<HTMLButtonElement>(".reader-jump-buttons button")!;
    await click(back);
    await wait();
    expect(peekLocationHistory("c-1")).toEqual(before);
    expect(back.disabled).toBe(false);
    expect(document.querySelector<HTMLButtonElement>(".reader-jump-buttons button:nth-child(2)")?.disabled).toBe(true);
  });
});

describe("image viewer", () => {
  it("opens a page on double click, zooms and rotates it, and takes Escape for itself", async () => {
    storePreferences({ mode: "single" });
    const { onBack } = await show(comic(3, { pageIndex: 1 }));
    await act(async () => {
      document.querySelector(".comic-page-image")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    const viewer = document.querySelector<HTMLElement>(".comic-image-viewer")!;
    expect(viewer.getAttribute("aria-modal")).toBe("true");
    expect(viewer.querySelector("img")?.getAttribute("src")).toBe("asset://localhost/cache/page-1.png");
    const buttons = [...viewer.querySelectorAll<HTMLButtonElement>(".comic-image-viewer-toolbar button")];
    for (let press = 0; press < 40; press += 1) await click(buttons[1]);
    expect(viewer.querySelector("output")?.textContent).toBe("500%");
    await click(buttons[2]);
    expect(viewer.querySelector("img")?.style.transform).toBe("rotate(-90deg) scale(5)");
    await click(buttons[4]);
    expect(viewer.querySelector("img")?.style.transform).toBe("rotate(0deg) scale(1)");
    // Keys do not turn the page under the viewer.
    await pressKey("ArrowLeft");
    expect(shown()).toEqual([1]);
    await pressKey("Escape");
    expect(document.querySelector(".comic-image-viewer")).toBeNull();
    expect(onBack).not.toHaveBeenCalled();
  });
});

describe("panning", () => {
  it("drags a zoomed page no further than the image stands out of its stage", async () => {
    storePreferences({ mode: "single", zoom: 2 });
    vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("comic-page-image") ? 400 : 0;
    });
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("comic-page-image") ? 600 : 0;
    });
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("comic-stage") ? 500 : 0;
    });
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("comic-stage") ? 1000 : 0;
    });
    await show(comic(2));
    const area = spread()!;
    const pointer = (type: string, clientX: number, clientY: number) =>
      act(async () => {
        area.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, pointerId: 1, clientX, clientY }));
      });
    await pointer("pointerdown", 100, 100);
    await pointer("pointermove", 900, 50);
    await pointer("pointerup", 900, 50);
    // (400 × 2 − 500) ÷ 2 = 150 across; (600 × 2 − 1000) ÷ 2 = 100 down.
    expect(document.querySelector<HTMLElement>(".comic-page-image")?.style.transform).toBe(
      "translate(150px, -50px) scale(2)",
    );
    await pressKey("0");
    expect(document.querySelector<HTMLElement>(".comic-page-image")?.style.transform).toBe(
      "translate(0px, 0px) scale(1)",
    );
  });
});

describe("strip", () => {
  const BOX = 1000;
  beforeEach(() => {
    // jsdom lays nothing out: every strip page box is 1000 px high, one below the other.
    const boxIndex = (element: HTMLElement) =>
      element.classList.contains("comic-strip-page") ? Number(element.dataset.pageIndex) : -1;
    vi.spyOn(HTMLElement.prototype, "offsetTop", "get").mockImplementation(function (this: HTMLElement) {
      const index = boxIndex(this);
      return index < 0 ? 0 : index * BOX;
    });
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return boxIndex(this) < 0 ? 0 : BOX;
    });
  });
  const strip = () => document.querySelector<HTMLElement>(".comic-strip")!;

  it("opens a cropped page at the stored offset measured on the uncropped page", async () => {
    storePreferences({ mode: "strip", cropMargins: true });
    await show(comic(4, { pageIndex: 2, offsetY: 0.5 }));
    await wait(80);
    // Offset 0.5 of the page is half the image cropped to 0.1..0.9.
    expect(strip().scrollTop).toBe(2 * BOX + BOX * 0.5);
    expect(document.querySelectorAll(".comic-strip-page")).toHaveLength(4);
  });

  it("saves the location of a scroll and keeps images only near the current page", async () => {
    storePreferences({ mode: "strip" });
    await show(comic(9));
    await wait(80);
    await act(async () => {
      strip().scrollTop = 5 * BOX + 250;
      strip().dispatchEvent(new Event("scroll"));
    });
    const locators = await savedLocators();
    expect(locators.at(-1)).toMatchObject({ pageIndex: 5, offsetY: 0.25 });
    expect(locators.at(-1)?.progression).toBeCloseTo(5.25 / 9);
    await wait();
    const withImage = [...document.querySelectorAll<HTMLElement>(".comic-strip-page")]
      .filter((box) => box.children.length > 0)
      .map((box) => Number(box.dataset.pageIndex));
    expect(withImage).toEqual([2, 3, 4, 5, 6, 7, 8]);
  });

  it("turns to the next page's top with the keyboard and follows a resize", async () => {
    storePreferences({ mode: "strip" });
    await show(comic(5, { pageIndex: 1, offsetY: 0.3 }));
    await wait(80);
    expect(strip().scrollTop).toBe(BOX + 300);
    await pressKey("PageDown");
    await wait(80);
    expect(strip().scrollTop).toBe(2 * BOX);
    expect((await savedLocators()).at(-1)).toMatchObject({ pageIndex: 2, offsetY: 0 });
    // A stray scroll position is put back to the remembered place when the window resizes.
    strip().scrollTop = 7;
    await act(async () => {
      window.dispatchEvent(new Event("resize"));
    });
    await wait(80);
    expect(strip().scrollTop).toBe(2 * BOX);
  });

  it("enters the strip at the current page's top and leaves it on the page reached", async () => {
    storePreferences({ mode: "single" });
    await show(comic(6, { pageIndex: 3 }));
    await selectOption(document.querySelector<HTMLSelectElement>(".comic-mode select")!, "strip");
    await wait(80);
    expect(strip().scrollTop).toBe(3 * BOX);
    await act(async () => {
      strip().scrollTop = 4 * BOX + 10;
      strip().dispatchEvent(new Event("scroll"));
    });
    await selectOption(document.querySelector<HTMLSelectElement>(".comic-mode select")!, "single");
    expect(shown()).toEqual([4]);
    const last = (await savedLocators()).at(-1);
    expect(last).toMatchObject({ pageIndex: 4, offsetY: 0 });
  });
});
