import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { translate } from "../i18n/i18n";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import {
  buttonByText,
  click,
  installDialogStubs,
  mount,
  pressKey,
  selectOption,
  settle,
} from "../../test/renderComponent";
import {
  type ImportHistoryCandidate,
  type ImportResult,
  type PublicationSummary,
  groupImportResults,
} from "../services/readerApi";
import type { FilenameDecision } from "./FilenameConflictDialog";
import type { HistoryChoice } from "./ImportHistoryDialog";
import { LibraryImport } from "./LibraryImport";
import { type DecisionPrompts, type FilenameRequest, importSummary, resolveImportDecisions } from "./importDecisions";

const t = (key: string, values?: Record<string, unknown>) => translate(key, values, "zh-CN");

function summary(id: string, title: string, sourceFileName = `${title}.epub`): PublicationSummary {
  return {
    id,
    kind: "comic",
    format: "DIR",
    title,
    author: "",
    progress: 0,
    coverPath: null,
    coverSource: "UNKNOWN",
    sourcePath: "",
    sourceFileName,
    pageCount: null,
    createdAt: "2026-12-01T08:00:00Z",
    lastOpenedAt: null,
    shelfIds: [],
  };
}

function candidate(publicationId: string, title: string): ImportHistoryCandidate {
  return {
    publicationId,
    title,
    author: "",
    format: "DIR",
    matchKind: "FILE_NAME",
    hasProgress: true,
    noteCount: 1,
    totalReadingSeconds: 600,
  };
}

const result = (path: string, status: ImportResult["status"], extra: Partial<ImportResult> = {}): ImportResult => ({
  path,
  status,
  publication: null,
  historyCandidate: null,
  message: null,
  ...extra,
});

/** One batch of every kind: one imported, two deleted histories, a local and a cloud same-name, one failure. */
const BATCH: ImportResult[] = [
  result("/comics/A", "imported", { publication: summary("a", "A") }),
  result("/comics/H1", "history_conflict", { historyCandidate: candidate("old-1", "H1") }),
  result("/comics/H2", "history_conflict", { historyCandidate: candidate("old-2", "H2") }),
  result("/comics/L", "conflict", { publication: summary("local-l", "L", "L") }),
  result("C:\\comics\\C", "conflict", { publication: summary("cloud:99", "C", "C.cbz") }),
  result("/comics/bad.zip", "failed", { message: "压缩包无法读取" }),
];

const DECISION_COMMANDS = ["resolve_deleted_publication_import", "resolve_import_filename_conflict"];

function decisionHost(failing: Set<string> = new Set()) {
  return installFakeHost((command, args) => {
    const path = args.path as string;
    if (failing.has(path)) throw `无法处理 ${path}`;
    if (command === "resolve_deleted_publication_import") {
      return result(path, "imported", {
        publication: summary(`restored-${args.publicationId}`, path),
        message: path === "/comics/H2" ? "云端副本未能恢复" : null,
      });
    }
    if (command === "resolve_import_filename_conflict") return summary(`replaced-${args.existingPublicationId}`, path);
    return null;
  });
}

function decisionCalls(host: FakeHost) {
  return host.calls.filter((call) => DECISION_COMMANDS.includes(call.command)).map((c) => [c.command, c.args]);
}

/** Dialog answers given in order, as a reader would give them; the busy lines are recorded. */
function scriptedPrompts(history: Record<string, HistoryChoice> | null, filenames: (FilenameDecision | null)[]) {
  const asked: { history: string[][]; filenames: FilenameRequest[]; busy: (string | null)[]; warnings: string[] } = {
    history: [],
    filenames: [],
    busy: [],
    warnings: [],
  };
  const prompts: DecisionPrompts = {
    askHistory: async (conflicts) => {
      asked.history.push(conflicts.map((conflict) => conflict.path));
      return history;
    },
    askFilename: async (request) => {
      asked.filenames.push(request);
      return filenames.shift() ?? null;
    },
    setBusy: (text) => asked.busy.push(text),
    warn: (text) => asked.warnings.push(text),
  };
  return { prompts, asked };
}

afterEach(() => {
  removeFakeHost();
  document.body.innerHTML = "";
});

describe("import decision sequence", () => {
  it("asks about histories first, then each same-named file, and sends only what the answers require", async () => {
    const host = decisionHost();
    const { prompts, asked } = scriptedPrompts({ "/comics/H1": "REPLACE", "/comics/H2": "MERGE" }, [
      { relation: "DIFFERENT_BOOK", fileChoice: "CURRENT" },
      { relation: "SAME_BOOK", fileChoice: "EXISTING" },
    ]);
    const decided = await resolveImportDecisions(groupImportResults(BATCH), "comic", prompts, t);

    expect(asked.history).toEqual([["/comics/H1", "/comics/H2"]]);
    expect(asked.filenames.map(({ currentFileName, existingSource }) => [currentFileName, existingSource])).toEqual([
      ["L", "LOCAL"],
      ["C", "CLOUD"],
    ]);
    expect(decisionCalls(host)).toEqual([
      [
        "resolve_deleted_publication_import",
        { path: "/comics/H1", publicationId: "old-1", publicationType: "comic", relation: "DIFFERENT_BOOK" },
      ],
      [
        "resolve_deleted_publication_import",
        { path: "/comics/H2", publicationId: "old-2", publicationType: "comic", relation: "SAME_BOOK" },
      ],
      [
        "resolve_import_filename_conflict",
        {
          path: "/comics/L",
          publicationType: "comic",
          existingPublicationId: "local-l",
          relation: "DIFFERENT_BOOK",
          fileChoice: "CURRENT",
        },
      ],
    ]);
    expect(asked.warnings).toEqual(["云端副本未能恢复"]);
    expect(asked.busy).toEqual([
      null,
      "正在恢复《H1》的阅读资料…",
      "正在恢复《H2》的阅读资料…",
      null,
      "正在清除旧资料并替换《L》…",
      null,
      null,
    ]);
    expect(decided.imported.map((item) => item.id)).toEqual([
      "a",
      "restored-old-1",
      "restored-old-2",
      "replaced-local-l",
    ]);
    // Keeping the cloud file is a decision, so nothing is left to count as skipped.
    expect(decided.conflicts).toEqual([]);
    expect(decided.historyConflicts).toEqual([]);
    expect(importSummary(decided, t)).toBe("已导入 4 项；1 项失败：压缩包无法读取");
  });

  it.each([
    ["a cancelled history dialog", null, ["/comics/H1", "/comics/H2"]],
    [
      "a history choice SKIP",
      { "/comics/H1": "SKIP", "/comics/H2": "SKIP" } as Record<string, HistoryChoice>,
      ["/comics/H1", "/comics/H2"],
    ],
    ["a path missing from the choices", { "/comics/H1": "MERGE" } as Record<string, HistoryChoice>, ["/comics/H2"]],
  ])("keeps the histories of %s undecided and still asks about the same names", async (_, choices, kept) => {
    const host = decisionHost();
    const { prompts, asked } = scriptedPrompts(choices, [null, null]);
    const decided = await resolveImportDecisions(groupImportResults(BATCH), "comic", prompts, t);
    expect(decided.historyConflicts.map((conflict) => conflict.path)).toEqual(kept);
    expect(asked.filenames).toHaveLength(2);
    expect(decided.conflicts).toHaveLength(2);
    const restored = decisionCalls(host).map(([, args]) => (args as { path: string }).path);
    expect(restored).toEqual(["/comics/H1", "/comics/H2"].filter((path) => !kept.includes(path)));
    expect(importSummary(decided, t)).toBe(
      `已导入 ${3 - kept.length} 项；1 项失败：压缩包无法读取；跳过 ${kept.length + 2} 个同名内容`,
    );
  });

  it("lists a failing decision among the failures and carries on with the rest of the batch", async () => {
    const host = decisionHost(new Set(["/comics/H1", "/comics/L"]));
    const { prompts } = scriptedPrompts({}, []);
    const all = { "/comics/H1": "MERGE", "/comics/H2": "MERGE" } as Record<string, HistoryChoice>;
    prompts.askHistory = async () => all;
    prompts.askFilename = async () => ({ relation: "SAME_BOOK", fileChoice: "CURRENT" });
    const decided = await resolveImportDecisions(groupImportResults(BATCH), "comic", prompts, t);
    expect(decisionCalls(host)).toHaveLength(4);
    expect(decided.failures).toEqual(["压缩包无法读取", "无法处理 /comics/H1", "无法处理 /comics/L"]);
    expect(decided.imported.map((item) => item.id)).toEqual(["a", "restored-old-2", "replaced-cloud:99"]);
  });

  it("says plainly how many came in when nothing was left open", () => {
    expect(importSummary(groupImportResults([BATCH[0]]), t)).toBe("已导入 1 项");
  });
});

describe("comic import from the library frame", () => {
  it("previews a picked folder, imports it and takes the reader through both decision dialogs", async () => {
    installDialogStubs();
    const host = installFakeHost((command, args) => {
      switch (command) {
        case "plugin:dialog|open":
          return "/comics/Series";
        case "preview_comic_import":
          return [{ path: "/comics/Series", title: "Series", volumes: [{ title: "Series", pageCount: 3 }] }];
        case "import_comic_directories":
          return [
            result("/comics/Series", "history_conflict", { historyCandidate: candidate("old-s", "Series") }),
            result("/comics/Other", "conflict", { publication: summary("local-o", "Other", "Other") }),
          ];
        case "resolve_deleted_publication_import":
          return result(args.path as string, "imported", { publication: summary("old-s", "Series") });
        default:
          return null;
      }
    });
    const view = await mount(<LibraryImport />);
    const body = document.body;
    await click(view.container.querySelector('[data-testid="import-comics"]'));
    const dialog = body.querySelector("dialog")!;
    await click(buttonByText(dialog, "选择目录"));
    await settle();
    await click(buttonByText(dialog, "确认结构并导入"));
    await settle();
    expect(host.calls.find((call) => call.command === "import_comic_directories")?.args).toEqual({
      paths: ["/comics/Series"],
      overwriteExisting: false,
    });

    // The history dialog comes first; the file-name dialog only once it is answered.
    expect(body.querySelector(".filename-conflict-dialog")).toBeNull();
    await selectOption(body.querySelector(".import-history-dialog select")!, "MERGE");
    await click(buttonByText(body, "确认并继续"));
    await settle();
    expect(body.querySelector(".import-history-dialog")).toBeNull();
    expect(body.querySelector("#filename-conflict-title")?.nextElementSibling?.textContent).toBe("Other");
    await click(body.querySelectorAll(".filename-conflict-segment")[3]);
    await click(buttonByText(body, "确认处理"));
    await settle();

    expect(body.querySelector(".filename-conflict-dialog")).toBeNull();
    expect(body.querySelector("dialog")).toBeNull();
    expect(body.querySelector('[data-testid="import-busy"]')).toBeNull();
    expect(body.querySelector('[data-testid="import-summary"]')?.textContent).toBe("已导入 1 项");
    expect(decisionCalls(host).map(([command]) => command)).toEqual(["resolve_deleted_publication_import"]);
    await view.unmount();
  });

  it("imports files dropped on the window as books and keeps a same-name cancelled with Escape as skipped", async () => {
    const host = installFakeHost((command, args) => {
      if (command === "import_books") {
        return (args.paths as string[]).map((path) =>
          result(path, "conflict", { publication: { ...summary("local-b", "B"), kind: "ebook", format: "EPUB" } }),
        );
      }
      return null;
    });
    const view = await mount(<LibraryImport />);
    await settle();
    expect(host.listenerCount("shell-drag-drop")).toBe(1);
    await act(async () => host.deliver("shell-drag-drop", { type: "enter" }));
    expect(view.container.querySelector(".library-import")?.getAttribute("data-drop-hover")).toBe("true");
    await act(async () => host.deliver("shell-drag-drop", { type: "drop", paths: ["/books/B.epub"] }));
    await settle();
    expect(view.container.querySelector(".library-import")?.getAttribute("data-drop-hover")).toBe("false");
    expect(host.calls.find((call) => call.command === "import_books")?.args).toEqual({
      paths: ["/books/B.epub"],
      overwriteExisting: false,
    });
    expect(document.body.querySelector("#filename-conflict-title")?.nextElementSibling?.textContent).toBe("B.epub");
    await pressKey("Escape");
    await settle();
    expect(document.body.querySelector(".filename-conflict-dialog")).toBeNull();
    expect(document.body.querySelector('[data-testid="import-summary"]')?.textContent).toBe(
      "已导入 0 项；跳过 1 个同名内容",
    );
    expect(decisionCalls(host)).toEqual([]);
    await view.unmount();
    expect(host.listenerCount("shell-drag-drop")).toBe(0);
  });

  it("names which import failed before the host's reason", async () => {
    const host = installFakeHost((command) => {
      if (command === "import_books") throw new Error("磁盘已满");
      return null;
    });
    const view = await mount(<LibraryImport />);
    await settle();
    await act(async () => host.deliver("shell-drag-drop", { type: "drop", paths: ["/books/B.epub"] }));
    await settle();
    expect(document.body.querySelector('[data-testid="import-summary"]')?.textContent).toBe("拖放导入失败：磁盘已满");
    await view.unmount();
  });
});
