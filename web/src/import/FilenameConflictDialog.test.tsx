import { afterEach, describe, expect, it, vi } from "vitest";
import { translate } from "../i18n/i18n";
import { buttonByText, click, mount, mouseDown, pressKey } from "../../test/renderComponent";
import { type ExistingSource, FilenameConflictDialog } from "./FilenameConflictDialog";

const t = (key: string, values?: Record<string, unknown>) => translate(key, values, "zh-CN");

afterEach(() => {
  document.body.innerHTML = "";
});

async function show(existingSource?: ExistingSource, existing = { sourceFileName: "三体.epub", title: "三体" }) {
  const onCancel = vi.fn();
  const onConfirm = vi.fn();
  const view = await mount(
    <FilenameConflictDialog
      currentFileName="三体.epub"
      existing={existing}
      existingSource={existingSource}
      onCancel={onCancel}
      onConfirm={onConfirm}
      t={t}
    />,
  );
  return { ...view, onCancel, onConfirm };
}

describe("file-name conflict dialog", () => {
  it("confirms the defaults, same book and current file, with the close button focused", async () => {
    const view = await show();
    const dialog = view.container.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-labelledby")).toBe("filename-conflict-title");
    expect(document.getElementById("filename-conflict-title")?.textContent).toBe("发现同名书籍");
    expect(document.activeElement).toBe(view.container.querySelector(".dialog-close"));
    const pressed = [...view.container.querySelectorAll('[aria-pressed="true"]')].map((b) => b.textContent);
    expect(pressed).toEqual([expect.stringContaining("同一本书"), expect.stringContaining("使用当前文件")]);
    await click(buttonByText(view.container, "确认处理"));
    expect(view.onConfirm).toHaveBeenCalledWith({ relation: "SAME_BOOK", fileChoice: "CURRENT" });
    expect(view.onCancel).not.toHaveBeenCalled();
  });

  it("warns only when a different book would replace the old one", async () => {
    const view = await show();
    const segments = view.container.querySelectorAll<HTMLButtonElement>(".filename-conflict-segment");
    const warning = () => view.container.querySelector(".filename-conflict-warning")?.textContent ?? null;
    const cases: [relation: number, file: number, warns: boolean][] = [
      [0, 2, false],
      [1, 2, true],
      [1, 3, false],
      [0, 3, false],
    ];
    for (const [relation, file, warns] of cases) {
      await click(segments[relation]);
      await click(segments[file]);
      expect(warning(), `${relation}/${file}`).toBe(
        warns ? "确认后将永久删除旧书的进度、笔记、高亮和阅读统计。" : null,
      );
    }
    await click(segments[1]);
    await click(buttonByText(view.container, "确认处理"));
    expect(view.onConfirm).toHaveBeenLastCalledWith({ relation: "DIFFERENT_BOOK", fileChoice: "EXISTING" });
  });

  it.each([
    ["CLOUD" as const, "cloud", "使用云端文件"],
    ["LOCAL" as const, "history", "保留已有文件"],
    [undefined, "history", "保留已有文件"],
  ])("shows the existing file's source %s", async (source, icon, label) => {
    const view = await show(source);
    const existingButton = view.container.querySelectorAll(".filename-conflict-segment")[3];
    expect(existingButton.querySelector("svg")?.getAttribute("data-icon")).toBe(icon);
    expect(existingButton.querySelector("strong")?.textContent).toBe(label);
    expect(existingButton.querySelector("small")?.textContent).toBe("三体.epub");
  });

  it("names the existing publication by its title when it has no file name", async () => {
    const view = await show("LOCAL", { sourceFileName: "", title: "三体全集" });
    expect(view.container.querySelectorAll(".filename-conflict-segment small")[3].textContent).toBe("三体全集");
  });

  it("cancels on Escape, the close and cancel buttons and a press on the backdrop, not on a press inside", async () => {
    const view = await show();
    await mouseDown(view.container.querySelector(".filename-conflict-dialog h2"));
    await pressKey("Enter");
    expect(view.onCancel).not.toHaveBeenCalled();
    await pressKey("Escape");
    await mouseDown(view.container.querySelector(".filename-conflict-backdrop"));
    await click(view.container.querySelector(".dialog-close"));
    await click(buttonByText(view.container, "取消"));
    expect(view.onCancel).toHaveBeenCalledTimes(4);
    // The window's key listener goes with the dialog.
    await view.unmount();
    await pressKey("Escape");
    expect(view.onCancel).toHaveBeenCalledTimes(4);
  });
});
