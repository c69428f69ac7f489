import { afterEach, describe, expect, it, vi } from "vitest";
import { translate } from "../i18n/i18n";
import type { ImportHistoryCandidate } from "../services/readerApi";
import { buttonByText, click, mount, mouseDown, pressKey, selectOption } from "../../test/renderComponent";
import { type HistoryConflict, ImportHistoryDialog } from "./ImportHistoryDialog";

afterEach(() => {
  document.body.innerHTML = "";
});

function candidate(title: string, extra: Partial<ImportHistoryCandidate> = {}): ImportHistoryCandidate {
  return {
    publicationId: `old-${title}`,
    title,
    author: "",
    format: "EPUB",
    matchKind: "FILE_NAME",
    hasProgress: false,
    noteCount: 0,
    totalReadingSeconds: 0,
    ...extra,
  };
}

const CONFLICTS: HistoryConflict[] = [
  {
    path: "/books/三体.epub",
    candidate: candidate("三体", { hasProgress: true, noteCount: 3, totalReadingSeconds: 90 }),
  },
  { path: "C:\\书\\球状闪电.epub", candidate: candidate("球状闪电", { totalReadingSeconds: 89 }) },
];

async function show(conflicts = CONFLICTS, language: "zh-CN" | "en-US" = "zh-CN") {
  const onCancel = vi.fn();
  const onConfirm = vi.fn();
  const t = (key: string, values?: Record<string, unknown>) => translate(key, values, language);
  const view = await mount(
    <ImportHistoryDialog conflicts={conflicts} onCancel={onCancel} onConfirm={onConfirm} t={t} />,
  );
  return { ...view, onCancel, onConfirm };
}

describe("import history dialog", () => {
  it("lists each candidate with its file name, reading data and a choice that starts at restoring", async () => {
    const view = await show();
    const dialog = view.container.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-labelledby")).toBe("import-history-title");
    expect(view.container.querySelector("p")?.textContent).toContain("本次有 2 项可能是以前删除的同一本书");
    const entries = [...view.container.querySelectorAll(".import-history-entry")];
    expect(entries.map((entry) => entry.querySelector("strong")?.textContent)).toEqual(["《三体》", "《球状闪电》"]);
    expect(entries.map((entry) => entry.querySelector("small")?.textContent)).toEqual([
      "三体.epub · EPUB · 完整文件名一致",
      "球状闪电.epub · EPUB · 完整文件名一致",
    ]);
    // 90 s is a minute and a half, rounded up; 89 s rounds down.
    expect(entries.map((entry) => entry.querySelector("span")?.textContent)).toEqual([
      "有阅读进度 · 3 条笔记/高亮 · 累计 2 分钟",
      "无阅读进度 · 0 条笔记/高亮 · 累计 1 分钟",
    ]);
    const select = entries[0].querySelector("select")!;
    expect(select.getAttribute("aria-label")).toBe("处理《三体》");
    expect([...select.options].map((option) => [option.value, option.text])).toEqual([
      ["MERGE", "同一本书：恢复资料并使用当前文件"],
      ["REPLACE", "不同书：删除旧资料并使用当前文件"],
      ["SKIP", "保留旧记录，跳过当前文件"],
    ]);
    await click(buttonByText(view.container, "确认并继续"));
    expect(view.onConfirm).toHaveBeenCalledWith({ "/books/三体.epub": "MERGE", "C:\\书\\球状闪电.epub": "MERGE" });
  });

  it("keeps each path's choice and restores all on the batch button", async () => {
    const view = await show();
    const selects = view.container.querySelectorAll("select");
    await selectOption(selects[0], "SKIP");
    await selectOption(selects[1], "REPLACE");
    await click(buttonByText(view.container, "确认并继续"));
    expect(view.onConfirm).toHaveBeenLastCalledWith({ "/books/三体.epub": "SKIP", "C:\\书\\球状闪电.epub": "REPLACE" });
    await click(buttonByText(view.container, "全部按同一本书恢复"));
    expect([...selects].map((select) => select.value)).toEqual(["MERGE", "MERGE"]);
  });

  it("cancels only through its close and cancel buttons", async () => {
    const view = await show(CONFLICTS, "en-US");
    await pressKey("Escape");
    await mouseDown(view.container.querySelector(".import-history-backdrop"));
    expect(view.onCancel).not.toHaveBeenCalled();
    await click(view.container.querySelector('button[aria-label="Close"]'));
    await click(buttonByText(view.container, "Cancel"));
    expect(view.onCancel).toHaveBeenCalledTimes(2);
    expect(view.onConfirm).not.toHaveBeenCalled();
  });
});
