import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { FakeLockManager } from "../../test/fakeWindows";
import { buttonByText, click, mount, settle } from "../../test/renderComponent";
import type { CacheInfo } from "../services/readerApi";
import { LibraryWindow } from "../app/LibraryWindow";
import type { ConfirmRequest } from "../ui/feedback";
import { SettingsPage } from "./SettingsPage";
import { formatBytes } from "./formatBytes";
import { loadLibraryPages } from "../app/libraryPages";

let host: FakeHost;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

const PATHS = {
  dataDirectory: "/home/ada/.local/share/brelm-reader",
  libraryDirectory: "/home/ada/.local/share/brelm-reader/library",
  databasePath: "/home/ada/.local/share/brelm-reader/reader.sqlite3",
};
const CACHE: CacheInfo = { memoryBytes: 1_536, diskBytes: 8_704, totalBytes: 10_240, fileCount: 3, maxMb: 128 };

beforeAll(() => {
  Object.defineProperty(navigator, "locks", { value: new FakeLockManager(), configurable: true });
});

beforeEach(() => {
  window.localStorage.setItem("brelm-reader:language", "en-US");
  answers = {
    get_close_to_tray: () => true,
    get_data_paths: () => PATHS,
    get_app_platform: () => ({ operatingSystem: "Linux", architecture: "x86_64", displayName: "Linux x86_64" }),
    get_cache_info: () => CACHE,
  };
  host = installFakeHost((command, args) => answers[command]?.(args) ?? null);
});

afterEach(() => {
  removeFakeHost();
  document.body.innerHTML = "";
  window.localStorage.clear();
  vi.useRealTimers();
});

const calls = (command: string) => host.calls.filter((call) => call.command === command).map((call) => call.args);

/** A later answer the test gives by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function group(root: ParentNode, title: string): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>(".settings-group")].find(
    (element) => element.querySelector("h3")?.textContent === title,
  );
  if (!found) throw new Error(`no group ${title}`);
  return found;
}

function row(root: ParentNode, title: string): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>(".settings-row")].find(
    (element) => element.querySelector(".settings-row-title")?.textContent === title,
  );
  if (!found) throw new Error(`no row ${title}`);
  return found;
}

const valueOf = (root: ParentNode, title: string) => row(root, title).querySelector(".settings-row-value")?.textContent;
const pressed = (root: ParentNode, title: string) =>
  [...row(root, title).querySelectorAll('button[aria-pressed="true"]')].map((button) => button.textContent);
const hint = (root: ParentNode, title: string) => group(root, title).querySelector(".settings-group-hint")?.textContent;
const groupError = (root: ParentNode, title: string) =>
  group(root, title).querySelector(".settings-group-error")?.textContent;

async function openSection(root: ParentNode, title: string) {
  const item = [...root.querySelectorAll(".settings-nav-item")].find(
    (element) => element.querySelector(".settings-nav-title")?.textContent === title,
  );
  await click(item);
}

async function openPage() {
  const mounted = await mount(<SettingsPage />);
  await settle();
  return mounted;
}

// The pages behind the rail load as code of their own: fetched once up front, a click shows them at once.
beforeAll(() => loadLibraryPages());

describe("settings page: host answers", () => {
  it("asks for the four answers at once; each shows when it comes, the cache last", async () => {
    const cache = deferred<CacheInfo>();
    answers.get_cache_info = () => cache.promise;
    answers.get_close_to_tray = () => false;
    const { container } = await openPage();
    expect(host.calls.map((call) => call.command).sort()).toEqual([
      "get_app_platform",
      "get_cache_info",
      "get_close_to_tray",
      "get_data_paths",
    ]);
    expect(container.querySelector(".settings-header")?.textContent).toContain("PREFERENCES");
    expect(container.querySelector("h2")?.textContent).toBe("GENERAL");
    expect(valueOf(container, "When closing the main window")).toContain("Quit the app");

    await openSection(container, "Files & storage");
    expect(row(container, "Open library folder").textContent).toContain(PATHS.libraryDirectory);
    expect(row(container, "Library database").textContent).toContain(PATHS.databasePath);
    expect(valueOf(container, "Library database")).toBe("SQLite");
    expect(hint(container, "Content cache")).toBe("Measuring…");
    expect(valueOf(container, "Current cache")).toBe("—");
    expect(pressed(container, "Maximum cache")).toEqual(["128 MB"]);

    await act(async () => cache.resolve(CACHE));
    await settle();
    expect(hint(container, "Content cache")).toBe("10.0 KB / 128 MB");
    expect(row(container, "Current cache").textContent).toContain("Memory 1.50 KB · disk 8.50 KB · 3 files");

    await openSection(container, "About");
    expect(hint(container, "Brelm Reader")).toBe("Linux x86_64");
    expect(valueOf(container, "Version")).toBe("0.9.3");
    expect(valueOf(container, "Built with")).toBe("x86_64 Linux");
  });

  it("changes the cache limit and clears the cache, busy meanwhile, and shows a refusal under the group", async () => {
    const { container } = await openPage();
    await openSection(container, "Files & storage");
    const setting = deferred<CacheInfo>();
    answers.set_content_cache_max_mb = () => setting.promise;
    await click(buttonByText(row(container, "Maximum cache"), "256 MB"));
    expect(calls("set_content_cache_max_mb")).toEqual([{ maxMb: 256 }]);
    expect(valueOf(container, "Clear cache")).toContain("Working…");
    expect([...row(container, "Maximum cache").querySelectorAll("button")].every((button) => button.disabled)).toBe(
      true,
    );
    await act(async () => setting.resolve({ ...CACHE, maxMb: 256 }));
    await settle();
    expect(hint(container, "Content cache")).toBe("10.0 KB / 256 MB");
    expect(pressed(container, "Maximum cache")).toEqual(["256 MB"]);
    expect(valueOf(container, "Clear cache")).toContain("Clear");

    answers.set_content_cache_max_mb = () => Promise.reject("缓存上限必须在 16 MB 到 2048 MB 之间");
    await click(buttonByText(row(container, "Maximum cache"), "64 MB"));
    await settle();
    expect(groupError(container, "Content cache")).toBe("缓存上限必须在 16 MB 到 2048 MB 之间");
    expect(pressed(container, "Maximum cache")).toEqual(["256 MB"]);
    expect(row(container, "Clear cache").closest("button")?.disabled).toBe(false);

    // A success clears the earlier error.
    answers.clear_content_cache = () => ({ memoryBytes: 0, diskBytes: 0, totalBytes: 0, fileCount: 0, maxMb: 256 });
    await click(row(container, "Clear cache"));
    await settle();
    expect(calls("clear_content_cache")).toHaveLength(1);
    expect(groupError(container, "Content cache")).toBeUndefined();
    expect(hint(container, "Content cache")).toBe("0 B / 256 MB");
    expect(row(container, "Current cache").textContent).toContain("Memory 0 B · disk 0 B · 0 files");
  });

  it("marks no limit choice for a limit set elsewhere, and shows a failed cache read as the group's error", async () => {
    answers.get_cache_info = () => ({ ...CACHE, maxMb: 1024 });
    const first = await openPage();
    await openSection(first.container, "Files & storage");
    expect(pressed(first.container, "Maximum cache")).toEqual([]);
    expect(hint(first.container, "Content cache")).toBe("10.0 KB / 1024 MB");
    await first.unmount();

    answers.get_cache_info = () => Promise.reject("数据库操作失败：disk I/O error");
    answers.get_data_paths = () => Promise.reject("no paths");
    const { container } = await openPage();
    await openSection(container, "Files & storage");
    expect(groupError(container, "Content cache")).toBe("数据库操作失败：disk I/O error");
    expect(valueOf(container, "Current cache")).toBe("—");
    // Only the cache read reports its failure; the paths keep their placeholder.
    expect(groupError(container, "Library folder")).toBeUndefined();
    expect(row(container, "Open library folder").textContent).toContain("Loading path…");
  });

  it("flips close-to-tray at once and tells the host each time", async () => {
    const { container } = await openPage();
    expect(valueOf(container, "When closing the main window")).toContain("Hide to tray");
    await click(row(container, "When closing the main window"));
    expect(valueOf(container, "When closing the main window")).toContain("Quit the app");
    await click(row(container, "When closing the main window"));
    await settle();
    expect(calls("set_close_to_tray")).toEqual([{ enabled: false }, { enabled: true }]);
  });

  it("opens the library folder and shows the host's failure under the group until a later success", async () => {
    const { container } = await openPage();
    await openSection(container, "Files & storage");
    answers.open_managed_library_directory = () => Promise.reject("Permission denied");
    await click(row(container, "Open library folder"));
    await settle();
    expect(groupError(container, "Library folder")).toBe("Permission denied");
    answers.open_managed_library_directory = () => null;
    await click(row(container, "Open library folder"));
    await settle();
    expect(groupError(container, "Library folder")).toBeUndefined();
    expect(calls("open_managed_library_directory")).toHaveLength(2);
  });
});

describe("settings page: window behaviour", () => {
  it("turns reader tabs off only after a yes, keeping the reader window's other preferences", async () => {
    window.localStorage.setItem("brelm-reader:window-preferences", JSON.stringify({ lines: 5, opacity: 80 }));
    const questions: string[] = [];
    let answer = false;
    const onConfirm = (event: Event) => {
      const { request } = (event as CustomEvent<{ request: ConfirmRequest }>).detail;
      event.preventDefault();
      questions.push(request.message);
      request.resolve(answer);
    };
    const changes = vi.fn();
    window.addEventListener("brelm-reader:confirm", onConfirm);
    window.addEventListener("brelm-reader:window-preferences-changed", changes);
    try {
      const { container } = await openPage();
      const tabs = () => row(container, "Tabs in the reader window");
      expect(tabs().getAttribute("aria-checked")).toBe("true");
      await click(tabs());
      await settle();
      expect(questions).toHaveLength(1);
      expect(tabs().getAttribute("aria-checked")).toBe("true");
      expect(changes).not.toHaveBeenCalled();

      answer = true;
      await click(tabs());
      await settle();
      expect(tabs().getAttribute("aria-checked")).toBe("false");
      expect(JSON.parse(window.localStorage.getItem("brelm-reader:window-preferences") ?? "")).toMatchObject({
        lines: 5,
        opacity: 80,
        multiTab: false,
      });
      // Turning tabs back on asks nothing.
      await click(tabs());
      await settle();
      expect(questions).toHaveLength(2);
      expect(tabs().getAttribute("aria-checked")).toBe("true");
      expect(changes).toHaveBeenCalledTimes(2);
    } finally {
      window.removeEventListener("brelm-reader:confirm", onConfirm);
      window.removeEventListener("brelm-reader:window-preferences-changed", changes);
    }
  });

  it("is the page the library window's rail opens as settings", async () => {
    Object.assign(answers, {
      list_publications: () => [],
      list_shelves: () => [],
      list_open_publication_ids: () => [],
      list_reader_notes: () => [],
    });
    const { container } = await mount(<LibraryWindow />);
    await settle();
    expect(container.querySelector(".settings-page")).toBeNull();
    await click(buttonByText(container, "Settings"));
    await settle();
    expect(container.querySelector(".settings-page")?.getAttribute("data-section")).toBe("general");
    expect(calls("get_cache_info")).toHaveLength(1);
  });
});

describe("settings page: language and appearance", () => {
  it("switches the interface language at once and keeps it as the roaming field", async () => {
    vi.useFakeTimers();
    window.localStorage.setItem("brelm-reader:language", "zh-CN");
    const { container } = await openPage();
    expect(container.querySelector("h2")?.textContent).toBe("通用");
    expect(container.querySelector(".settings-eyebrow")).toBeNull();
    await click(buttonByText(row(container, "界面语言"), "English"));
    expect(container.querySelector("h2")?.textContent).toBe("GENERAL");
    expect(document.documentElement.lang).toBe("en-US");
    expect(pressed(container, "Interface language")).toEqual(["English"]);
    await click(buttonByText(row(container, "Interface language"), "繁體中文"));
    expect(container.querySelector("h2")?.textContent).toBe("一般");
    await act(async () => vi.advanceTimersByTimeAsync(400));
    expect(calls("save_roaming_preference_field").map((args) => [args.field, args.value])).toEqual([
      ["language", "zh-TW"],
    ]);
  });

  it("applies theme, accent, motion and material to the document and follows a change from the other window", async () => {
    const { container } = await openPage();
    const root = document.documentElement;
    expect(pressed(container, "App theme")).toEqual(["Warm"]);
    expect(pressed(container, "Accent colour")).toEqual(["Blue"]);
    await click(buttonByText(row(container, "App theme"), "Dark"));
    await click(buttonByText(row(container, "Accent colour"), "Forest"));
    await click(buttonByText(row(container, "Motion"), "Off"));
    await click(buttonByText(row(container, "Interface material"), "Lightweight"));
    await click(row(container, "Reduce transparency"));
    expect([
      root.getAttribute("data-theme"),
      root.getAttribute("data-accent"),
      root.getAttribute("data-reduce-motion"),
      root.getAttribute("data-material"),
      root.getAttribute("data-reduce-transparency"),
    ]).toEqual(["dark", "forest", "true", "lightweight", "true"]);
    expect(pressed(container, "App theme")).toEqual(["Dark"]);
    expect(row(container, "Reduce transparency").getAttribute("aria-checked")).toBe("true");
    expect(window.localStorage.getItem("brelm-reader:accent")).toBe("forest");

    // The reader window's store chose another theme (its record, then the plain copy): this page shows it once
    // the storage event arrives.
    window.localStorage.setItem(
      "brelm-reader:app-theme:generation",
      JSON.stringify({ token: "reader:1", serializedValue: "light" }),
    );
    window.localStorage.setItem("brelm-reader:app-theme", "light");
    await act(async () => {
      window.dispatchEvent(new StorageEvent("storage", { key: "brelm-reader:app-theme" }));
    });
    expect(pressed(container, "App theme")).toEqual(["Light"]);
  });

  it("turns the PDF first-page cover off as the roaming field", async () => {
    vi.useFakeTimers();
    const { container } = await openPage();
    await openSection(container, "Files & storage");
    expect(valueOf(container, "PDF first-page cover")).toContain("Automatic");
    await click(row(container, "PDF first-page cover"));
    expect(valueOf(container, "PDF first-page cover")).toContain("Off");
    expect(window.localStorage.getItem("brelm-reader:pdf-first-page-cover")).toBe("false");
    await act(async () => vi.advanceTimersByTimeAsync(400));
    expect(calls("save_roaming_preference_field").map((args) => [args.field, args.value])).toEqual([
      ["pdfFirstPageCover", false],
    ]);
  });
});

describe("settings page: reading defaults", () => {
  const stored = (key: string) => JSON.parse(window.localStorage.getItem(key) ?? "null");

  it("edits the ebook defaults, saves them as the roaming record and resets them", async () => {
    vi.useFakeTimers();
    window.localStorage.setItem(
      "brelm-reader:ebook-preferences",
      JSON.stringify({ schemaVersion: 2, fontSize: 100, theme: "blue", flow: "paginated", pageLayout: "single" }),
    );
    const { container } = await openPage();
    await openSection(container, "Reading");
    expect(pressed(container, "Reading mode")).toEqual(["Single"]);
    expect(pressed(container, "Page theme")).toEqual(["Paper"]);
    await click(buttonByText(row(container, "Reading mode"), "Scroll"));
    await click(buttonByText(row(container, "Page theme"), "Sepia"));
    await click(buttonByText(row(container, "TXT chapter detection"), "Broad"));
    await click(row(container, "Focus reading"));
    expect(valueOf(container, "Focus reading")).toContain("Auto-hide when idle");
    expect(stored("brelm-reader:ebook-preferences")).toMatchObject({
      schemaVersion: 2,
      flow: "scrolled",
      pageLayout: "single",
      fontSize: 48,
      theme: "sepia",
      txtTocMode: "broad",
      autoHideControls: true,
    });
    await act(async () => vi.advanceTimersByTimeAsync(400));
    const saves = calls("save_roaming_preference_field");
    expect(saves.map((args) => args.field)).toEqual(["ebook"]);
    expect(saves[0].value).toMatchObject({ flow: "scrolled", theme: "sepia", fontSize: 48 });

    await click(row(container, "Reset ebook settings"));
    expect(stored("brelm-reader:ebook-preferences")).toMatchObject({
      flow: "scrolled",
      pageLayout: "double",
      theme: "paper",
      fontSize: 18,
    });
    expect(pressed(container, "Reading mode")).toEqual(["Scroll"]);
  });

  it("edits the comic defaults, its page document following the comic theme", async () => {
    const { container } = await openPage();
    await openSection(container, "Comics");
    expect(pressed(container, "Reading mode")).toEqual(["Double"]);
    expect(pressed(container, "Direction")).toEqual(["Right to left"]);
    await click(buttonByText(row(container, "Reading mode"), "Strip"));
    await click(buttonByText(row(container, "Strip gap"), "24 px"));
    await click(buttonByText(row(container, "Reading theme"), "Dark"));
    await click(row(container, "Crop margins"));
    await click(row(container, "Show the cover alone"));
    expect(stored("brelm-reader:comic-preferences")).toMatchObject({
      mode: "strip",
      stripGap: 24,
      theme: "dark",
      cropMargins: true,
      coverSolo: false,
      document: { theme: "dark" },
    });
    await click(row(container, "Reset comic settings"));
    expect(stored("brelm-reader:comic-preferences")).toMatchObject({ mode: "double", theme: "paper", coverSolo: true });
  });
});

describe("byte sizes", () => {
  it.each([
    [0, "0 B"],
    [1_023, "1023 B"],
    [1_024, "1.00 KB"],
    [1_536, "1.50 KB"],
    [10_240, "10.0 KB"],
    [5 * 1024 * 1024, "5.00 MB"],
    [300 * 1024 * 1024, "300.0 MB"],
    [3 * 1024 ** 4, "3072.0 GB"],
  ])("%d bytes are shown as %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});
