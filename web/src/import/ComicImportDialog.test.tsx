import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import {
  buttonByText,
  click,
  installDialogStubs,
  mount,
  requestDialogCancel,
  settle,
} from "../../test/renderComponent";
import type { ComicImportPreview } from "../services/readerApi";
import { ComicImportDialog } from "./ComicImportDialog";

const SERIES: ComicImportPreview = {
  path: "/comics/Series",
  title: "Series",
  volumes: [
    { title: "Vol 1", pageCount: 12 },
    { title: "Vol 2", pageCount: 9 },
  ],
};
const EPUB: ComicImportPreview = { path: "/comics/one.epub", title: "one", volumes: [{ title: "EPUB", pageCount: 0 }] };
const TOO_MANY = "一次最多导入 100 部漫画";

/** A host whose dialog answers and previews the test sets; a preview of more than 100 paths is refused. */
function comicHost() {
  const state = {
    picked: null as string[] | null,
    previews: new Map<string, ComicImportPreview>([
      [SERIES.path, SERIES],
      [EPUB.path, EPUB],
    ]),
    hold: null as Promise<void> | null,
  };
  const host = installFakeHost(async (command, args) => {
    if (command === "plugin:dialog|open") return state.picked;
    if (command === "preview_comic_import") {
      if (state.hold) await state.hold;
      const paths = args.paths as string[];
      // The host rejects with its command error {errorKey, message}.
      if (paths.length > 100) throw { errorKey: "Other", message: TOO_MANY };
      return paths.map((path) => state.previews.get(path));
    }
    return null;
  });
  return { host, state };
}

function commands(host: FakeHost, name: string) {
  return host.calls.filter((call) => call.command === name).map((call) => call.args);
}

async function show(props: { initialPaths?: string[]; onImport?: (paths: string[]) => Promise<void> } = {}) {
  const onClose = vi.fn();
  const onImport = vi.fn(props.onImport ?? (async () => undefined));
  const view = await mount(
    <ComicImportDialog onClose={onClose} onImport={onImport} initialPaths={props.initialPaths} />,
  );
  await settle();
  const dialog = view.container.querySelector("dialog")!;
  const lines = () => [...dialog.querySelectorAll(".comic-import-preview li")].map((li) => li.textContent);
  const confirmButton = () => buttonByText(dialog, "确认结构并导入")!;
  return { ...view, dialog, onClose, onImport, lines, confirmButton };
}

beforeEach(() => installDialogStubs());
afterEach(() => {
  removeFakeHost();
  document.body.innerHTML = "";
});

describe("comic import dialog", () => {
  it("opens modal with the hint and a disabled confirm button until something is previewed", async () => {
    comicHost();
    const view = await show();
    expect(view.dialog.open).toBe(true);
    expect(view.dialog.getAttribute("aria-labelledby")).toBe("comic-import-title");
    expect(view.dialog.querySelector(".comic-import-empty")?.textContent).toBe(
      "选择漫画目录或文件，预览分卷后开始导入",
    );
    expect(view.confirmButton().disabled).toBe(true);
  });

  it("picks folders or files through the native dialog and lists the volumes the host will make", async () => {
    const { host, state } = comicHost();
    const view = await show();
    state.picked = [SERIES.path];
    await click(buttonByText(view.dialog, "选择目录"));
    await settle();
    expect(view.lines()).toEqual(["Vol 1 · 12 页", "Vol 2 · 9 页"]);

    // A file choice replaces the earlier previews; an EPUB keeps its own format, so it has no page count.
    state.picked = [EPUB.path];
    await click(buttonByText(view.dialog, "选择漫画文件"));
    await settle();
    expect(view.lines()).toEqual(["EPUB · 保留原格式阅读"]);
    expect(view.dialog.querySelector(".comic-import-preview strong")?.textContent).toBe("one");

    const [folders, files] = commands(host, "plugin:dialog|open");
    expect(folders).toEqual({ title: "导入漫画", multiple: true, directory: true, filters: undefined });
    expect(files).toEqual({
      title: "导入漫画",
      multiple: true,
      directory: false,
      filters: [
        {
          name: "选择漫画文件",
          extensions: ["pdf", "epub", "cbz", "zip", "cbr", "rar", "jpg", "jpeg", "png", "webp", "gif", "bmp", "avif"],
        },
      ],
    });
    expect(commands(host, "preview_comic_import")).toEqual([{ paths: [SERIES.path] }, { paths: [EPUB.path] }]);

    // A cancelled dialog leaves the previews as they were.
    state.picked = null;
    await click(buttonByText(view.dialog, "选择目录"));
    await settle();
    expect(view.lines()).toEqual(["EPUB · 保留原格式阅读"]);
    expect(commands(host, "preview_comic_import")).toHaveLength(2);
  });

  it("shows a refused preview as the host worded it and still imports the earlier choice", async () => {
    const { state } = comicHost();
    const view = await show();
    state.picked = [SERIES.path];
    await click(buttonByText(view.dialog, "选择目录"));
    await settle();
    state.picked = Array.from({ length: 101 }, (_, index) => `/comics/${index}`);
    await click(buttonByText(view.dialog, "选择目录"));
    await settle();
    expect(view.dialog.querySelector('[role="alert"]')?.textContent).toBe(TOO_MANY);
    expect(view.lines()).toEqual(["Vol 1 · 12 页", "Vol 2 · 9 页"]);
    await click(view.confirmButton());
    await settle();
    expect(view.onImport).toHaveBeenCalledWith([SERIES.path]);
    expect(view.onClose).toHaveBeenCalledTimes(1);
  });

  it("refuses Escape while a preview runs and closes on it otherwise", async () => {
    const { state } = comicHost();
    let release!: () => void;
    state.hold = new Promise((resolve) => (release = resolve));
    const view = await show({ initialPaths: [SERIES.path] });
    expect(view.dialog.querySelector(".comic-import-status")?.textContent).toBe("正在整理漫画，请稍候…");
    expect(buttonByText(view.dialog, "选择目录")!.disabled).toBe(true);
    expect(buttonByText(view.dialog, "取消")!.disabled).toBe(true);
    await requestDialogCancel(view.dialog);
    expect(view.dialog.open).toBe(true);
    expect(view.onClose).not.toHaveBeenCalled();

    release();
    await settle();
    expect(view.lines()).toEqual(["Vol 1 · 12 页", "Vol 2 · 9 页"]);
    await requestDialogCancel(view.dialog);
    expect(view.onClose).toHaveBeenCalledTimes(1);
  });

  it("steps aside while importing and comes back with its previews and the failure when the import fails", async () => {
    comicHost();
    let fail!: (reason: unknown) => void;
    const view = await show({
      initialPaths: [SERIES.path, EPUB.path],
      onImport: () => new Promise((_, reject) => (fail = reject)),
    });
    await click(view.confirmButton());
    expect(view.onImport).toHaveBeenCalledWith([SERIES.path, EPUB.path]);
    expect(view.dialog.open).toBe(false);
    await requestDialogCancel(view.dialog);
    expect(view.onClose).not.toHaveBeenCalled();

    fail(new Error("磁盘空间不足"));
    await settle();
    expect(view.dialog.open).toBe(true);
    expect(view.dialog.querySelector('[role="alert"]')?.textContent).toBe("磁盘空间不足");
    expect(view.lines()).toEqual(["Vol 1 · 12 页", "Vol 2 · 9 页", "EPUB · 保留原格式阅读"]);
    expect(view.confirmButton().disabled).toBe(false);
    expect(view.onClose).not.toHaveBeenCalled();
  });

  it("drops a preview answer that arrives after the dropped paths changed", async () => {
    const { state } = comicHost();
    let release!: () => void;
    state.hold = new Promise((resolve) => (release = resolve));
    const view = await show({ initialPaths: [EPUB.path] });
    state.hold = null;
    await view.rerender(
      <ComicImportDialog onClose={view.onClose} onImport={view.onImport} initialPaths={[SERIES.path]} />,
    );
    await settle();
    release();
    await settle();
    expect(view.lines()).toEqual(["Vol 1 · 12 页", "Vol 2 · 9 页"]);
  });
});
