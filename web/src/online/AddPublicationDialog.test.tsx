import { afterEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { buttonByText, click, mount, pressKey, settle, unmountAll } from "../../test/renderComponent";
import { typeInto } from "../account/accountTestSupport";
import { AddPublicationDialog } from "./AddPublicationDialog";
import type { OnlineSource, OnlineTask, RemoteItem } from "./onlineImportModel";
import {
  canSearchSource,
  formatBytes,
  newSourceForm,
  progressText,
  saveInputOf,
  sizeInMiB,
  visibleRows,
} from "./onlineImportModel";

function source(id: string, kind: OnlineSource["sourceKind"], patch: Partial<OnlineSource> = {}): OnlineSource {
  return {
    sourceId: id,
    sourceKind: kind,
    displayName: `${kind} ${id}`,
    config: kind === "ONEDRIVE" ? {} : { endpoint: `https://${id}.example/` },
    state: "ACTIVE",
    authState: kind === "ONEDRIVE" ? "REAUTH_REQUIRED" : "NOT_REQUIRED",
    credentialExpiresAt: null,
    allowInsecureHttp: false,
    capabilities: { canBrowse: true, canSearch: kind === "OPDS", requiresAuthorization: kind === "ONEDRIVE" },
    updatedAt: "2026-01-01T00:00:00+00:00",
    ...patch,
  };
}

function task(id: string, patch: Partial<OnlineTask> = {}): OnlineTask {
  return {
    taskId: id,
    sourceKind: "WEBDAV",
    sourceDisplayName: "Shelf",
    remoteDisplayName: `${id}.epub`,
    state: "COMPLETED",
    bytesDownloaded: 0,
    bytesTotal: null,
    detectedFormat: null,
    errorKey: null,
    warningKey: null,
    retryable: false,
    attemptCount: 0,
    decisionSummary: null,
    credentialExpiresAt: null,
    cancelRequestedAt: null,
    updatedAt: "2026-01-01T00:00:00+00:00",
    completedAt: null,
    recoveryState: null,
    recoveryErrorKey: null,
    recoveryAttemptCount: null,
    nextRecoveryAt: null,
    ...patch,
  };
}

const file = (name: string, size: number | null = 1_572_864): RemoteItem => ({
  remoteId: JSON.stringify({ href: `/dav/${name}`, name }),
  displayName: name,
  itemKind: "file",
  format: "EPUB",
  sizeBytes: size,
});

interface HostState {
  sources: OnlineSource[];
  tasks: OnlineTask[];
  listing: (request: Record<string, unknown>) => unknown;
  start: (input: Record<string, unknown>) => unknown;
  /** The answer of a source test: nothing, or the error key it fails with. */
  test?: (sourceId: string) => string | null;
}

function onlineHost(state: Partial<HostState> = {}): { host: FakeHost; state: HostState } {
  const s: HostState = {
    sources: [],
    tasks: [],
    listing: () => ({ records: [], total: 0, pageNum: 1, pageSize: 10000, nextCursor: null }),
    start: (input) => task("new", { state: "PENDING", remoteDisplayName: String(input.remoteId ?? input.url) }),
    ...state,
  };
  const host = installFakeHost(async (command, args) => {
    switch (command) {
      case "list_online_import_sources":
        return s.sources;
      case "list_online_import_tasks":
        return s.tasks;
      case "browse_online_import_source":
        return s.listing(args.request as Record<string, unknown>);
      case "start_online_import":
        return s.start(args.input as Record<string, unknown>);
      case "save_online_import_source": {
        const input = args.input as Record<string, unknown>;
        const saved = source(String(input.sourceId ?? "saved"), input.sourceKind as OnlineSource["sourceKind"], {
          config: (input.config as Record<string, unknown>) ?? {},
        });
        s.sources = [...s.sources.filter((x) => x.sourceId !== saved.sourceId), saved];
        return saved;
      }
      case "test_online_import_source": {
        const failure = s.test?.(String(args.sourceId)) ?? null;
        if (failure) throw failure;
        return null;
      }
      case "begin_onedrive_device_authorization":
        return {
          verificationUri: "https://microsoft.com/devicelogin",
          userCode: "ABCD-1234",
          expiresIn: 900,
          interval: 5,
        };
      default:
        return null;
    }
  });
  return { host, state: s };
}

const calls = (host: FakeHost, command: string) => host.calls.filter((c) => c.command === command);

async function open(onClose = vi.fn(), onLocalImport = vi.fn()) {
  const mounted = await mount(<AddPublicationDialog onClose={onClose} onLocalImport={onLocalImport} />);
  await settle();
  return { root: mounted.container, onClose, onLocalImport };
}

async function chooseMode(root: HTMLElement, mode: string) {
  await click(root.querySelector(`[data-mode="${mode}"]`));
  await settle();
}

afterEach(async () => {
  await unmountAll();
  removeFakeHost();
  window.localStorage.clear();
});

describe("AddPublicationDialog", () => {
  it("opens outside the host with empty lists and no error", async () => {
    const { root } = await open();
    expect(root.querySelector(".online-import-message")).toBeNull();
    await chooseMode(root, "cloud");
    expect(root.querySelector(".source-list-empty")?.textContent).toBe("还没有来源");
    expect(root.querySelector(".remote-empty")?.textContent).toBe("新增或选择一个来源");
  });

  it("lists the sources of each mode, selects the first and browses it in one page of 10,000", async () => {
    const { host } = onlineHost({
      sources: [
        source("o1", "OPDS"),
        source("w1", "WEBDAV"),
        source("o2", "OPDS"),
        source("s1", "S3"),
        source("d1", "ONEDRIVE"),
      ],
      listing: () => ({
        records: [file("a.epub"), { ...file("skip.docx"), format: null }],
        total: 2,
        pageNum: 1,
        pageSize: 10000,
        nextCursor: null,
      }),
    });
    const { root } = await open();
    await chooseMode(root, "opds");
    const names = () => [...root.querySelectorAll(".source-list-item span")].map((e) => e.textContent);
    expect(names()).toEqual(["OPDS o1", "OPDS o2"]);
    expect(root.querySelector('.source-list-item[data-active="true"] span')?.textContent).toBe("OPDS o1");
    expect(calls(host, "browse_online_import_source").at(-1)?.args.request).toEqual({
      sourceId: "o1",
      parentId: null,
      query: null,
      pageNum: 1,
      pageSize: 10000,
    });
    // A file without a format is not shown; its size is in MiB with one decimal.
    expect(root.querySelectorAll(".remote-file-row")).toHaveLength(1);
    expect(root.querySelector(".remote-file-size")?.textContent).toBe("1.5 MiB");
    await chooseMode(root, "cloud");
    expect(names()).toEqual(["WEBDAV w1", "S3 s1", "ONEDRIVE d1"]);
  });

  it("starts every selected file at once and shows a start that fails on its own row", async () => {
    const started: string[] = [];
    const answers: (() => void)[] = [];
    const { host } = onlineHost({
      sources: [source("w1", "WEBDAV")],
      listing: () => ({
        records: [file("one.epub"), file("two.epub"), file("three.epub")],
        total: 3,
        pageNum: 1,
        pageSize: 10000,
        nextCursor: null,
      }),
      start: (input) => {
        const name = JSON.parse(String(input.remoteId)).name as string;
        started.push(name);
        // Every start is asked for before any answers.
        return new Promise((resolve, reject) =>
          answers.push(() =>
            name === "two.epub"
              ? reject({ errorKey: "ONLINE_SOURCE_TARGET_UNSUPPORTED", message: "ONLINE_SOURCE_TARGET_UNSUPPORTED" })
              : resolve(task("t-" + name, { state: "PENDING" })),
          ),
        );
      },
    });
    const { root } = await open();
    await chooseMode(root, "cloud");
    // With nothing chosen the button still says its count, and cannot be pressed.
    expect((buttonByText(root, "导入 0 项") as HTMLButtonElement | undefined)?.disabled).toBe(true);
    for (const row of root.querySelectorAll(".remote-file-row")) await click(row);
    expect(root.querySelector(".remote-selection-summary")?.textContent).toBe("已选 3 项 · 共 3 项");
    await click(buttonByText(root, "导入 3 项"));
    await settle();
    expect(started).toEqual(["one.epub", "two.epub", "three.epub"]);
    expect(root.querySelector(".online-task-panel")).not.toBeNull();
    answers[0]();
    await settle();
    // A task joins the panel as soon as its start answers.
    expect(root.querySelector(".online-task-row")?.textContent).toContain("t-one.epub");
    answers[2]();
    answers[1]();
    await settle();
    expect(calls(host, "start_online_import")[0].args.input).toMatchObject({
      targetKind: "ebook",
      sourceId: "w1",
      sourceKind: "WEBDAV",
    });
    const failed = [...root.querySelectorAll('.remote-file-row[data-failed="true"]')];
    expect(failed.map((row) => row.querySelector(".remote-file-name")?.getAttribute("title"))).toEqual(["two.epub"]);
    expect(failed[0].querySelector(".remote-file-error")?.textContent).toBe("在线导入只支持电子书文件");
    expect(root.querySelector(".remote-selection-summary")?.textContent).toBe("已选 1 项 · 共 3 项");
    expect(root.querySelector(".online-import-message")?.textContent).toBe("3 项中有 1 项未能开始导入，原因见各自的行");
  });

  it("drops the answer of an older listing that arrives after a newer one", async () => {
    const answers: ((value: unknown) => void)[] = [];
    onlineHost({
      sources: [source("w1", "WEBDAV"), source("w2", "WEBDAV")],
      listing: () => new Promise((resolve) => answers.push(resolve)),
    });
    const { root } = await open();
    await chooseMode(root, "cloud");
    await click(root.querySelectorAll(".source-list-item")[1]);
    await settle();
    expect(answers).toHaveLength(2);
    answers[1]({ records: [file("new.epub")], total: 1, pageNum: 1, pageSize: 10000, nextCursor: null });
    await settle();
    answers[0]({ records: [file("old.epub")], total: 1, pageNum: 1, pageSize: 10000, nextCursor: null });
    await settle();
    expect([...root.querySelectorAll(".remote-file-name")].map((e) => e.textContent)).toEqual(["new.epub"]);
  });

  it("saves a OneDrive source, shows its device code and cancels the authorization on close", async () => {
    const { host } = onlineHost();
    const { root, onClose } = await open();
    await chooseMode(root, "cloud");
    await click(buttonByText(root, "新增来源"));
    const select = root.querySelector<HTMLSelectElement>('select[name="sourceKind"]')!;
    const { selectOption } = await import("../../test/renderComponent");
    await selectOption(select, "ONEDRIVE");
    expect(root.querySelector<HTMLInputElement>('input[name="displayName"]')?.value).toBe("OneDrive");
    await click(buttonByText(root, "保存"));
    await settle();
    expect(calls(host, "save_online_import_source")[0].args.input).toEqual({
      displayName: "OneDrive",
      sourceKind: "ONEDRIVE",
      allowInsecureHttp: false,
      config: {},
    });
    expect(root.querySelector(".device-code")?.textContent).toBe("ABCD-1234");
    expect(root.querySelector<HTMLAnchorElement>(".onedrive-authorization a")?.href).toBe(
      "https://microsoft.com/devicelogin",
    );
    await pressKey("Escape");
    expect(onClose).toHaveBeenCalled();
    expect(calls(host, "cancel_onedrive_device_authorization")[0].args).toEqual({ sourceId: "saved" });
  });

  it("opens a source saved while another one's folder is open at its own root", async () => {
    const folder: RemoteItem = {
      remoteId: JSON.stringify({ href: "/dav/sub/" }),
      displayName: "sub",
      itemKind: "directory",
      format: null,
      sizeBytes: null,
    };
    const { host } = onlineHost({
      sources: [source("w1", "WEBDAV")],
      listing: () => ({ records: [folder], total: 1, pageNum: 1, pageSize: 10000, nextCursor: null }),
    });
    const { root } = await open();
    await chooseMode(root, "cloud");
    await click(root.querySelector('.remote-file-row[data-kind="directory"]'));
    await settle();
    expect(root.querySelector(".remote-path")?.textContent).toBe("sub");
    await click(buttonByText(root, "新增来源"));
    await typeInto(root.querySelector('input[name="displayName"]'), "Other");
    await typeInto(root.querySelector('input[name="endpoint"]'), "https://other.example/dav/");
    await click(buttonByText(root, "保存"));
    await settle();
    const last = calls(host, "browse_online_import_source").at(-1)?.args.request as Record<string, unknown>;
    expect(last).toMatchObject({ sourceId: "saved", parentId: null });
    expect(root.querySelector(".remote-path")?.textContent).toBe("根目录");
  });

  it("searches with the trimmed text, enters folders with a fresh query and goes back up", async () => {
    const folder: RemoteItem = {
      remoteId: "https://o1.example/sub/",
      displayName: "Fiction",
      itemKind: "directory",
      format: null,
      sizeBytes: null,
    };
    const { host } = onlineHost({
      sources: [
        source("o1", "OPDS", {
          config: { endpoint: "https://o1.example/", searchUrl: "https://o1.example/s?q={searchTerms}" },
        }),
      ],
      listing: () => ({ records: [folder, file("a.epub")], total: 2, pageNum: 1, pageSize: 10000, nextCursor: null }),
    });
    const { root } = await open();
    await chooseMode(root, "opds");
    const last = () => calls(host, "browse_online_import_source").at(-1)?.args.request as Record<string, unknown>;
    const search = root.querySelector<HTMLInputElement>(".remote-search input")!;
    await typeInto(search, "   ");
    await click(root.querySelector('.remote-search button[type="submit"]'));
    await settle();
    expect(last().query).toBeNull();
    await typeInto(search, "  dune ");
    await click(root.querySelector('.remote-search button[type="submit"]'));
    await settle();
    expect(last().query).toBe("dune");
    expect(root.querySelector(".remote-empty")).toBeNull();
    await click(root.querySelector('.remote-file-row[data-kind="directory"]'));
    await settle();
    expect(last()).toMatchObject({ parentId: "https://o1.example/sub/", query: null });
    expect(root.querySelector(".remote-path")?.textContent).toBe("Fiction");
    await click(root.querySelector('[aria-label="返回上级"]'));
    await settle();
    expect(last().parentId).toBeNull();
    expect(root.querySelector(".remote-path")?.textContent).toBe("根目录");
  });

  it("says that a search found nothing with its query, and an empty folder as before", async () => {
    onlineHost({
      sources: [
        source("o1", "OPDS", { config: { endpoint: "https://o1.example/", searchUrl: "https://o1.example/s" } }),
      ],
    });
    const { root } = await open();
    await chooseMode(root, "opds");
    expect(root.querySelector(".remote-empty")?.textContent).toBe("这里没有可导入的电子书");
    await typeInto(root.querySelector<HTMLInputElement>(".remote-search input")!, "dune");
    await click(root.querySelector('.remote-search button[type="submit"]'));
    await settle();
    expect(root.querySelector(".remote-empty")?.textContent).toBe("没有找到与“dune”相关的电子书");
    expect(root.querySelector(".remote-error")).toBeNull();
  });

  it("offers no search box for a catalogue without a search template and says when a listing was cut", async () => {
    const { host } = onlineHost({
      sources: [source("o1", "OPDS")],
      listing: () => ({
        records: [file("a.epub"), file("b.epub", 20_000)],
        total: 2,
        pageNum: 1,
        pageSize: 10000,
        nextCursor: null,
        truncated: true,
      }),
    });
    const { root } = await open();
    await chooseMode(root, "opds");
    expect(root.querySelector(".remote-search")).toBeNull();
    await typeInto(root.querySelector(".remote-filter"), "b.e");
    await settle();
    expect([...root.querySelectorAll(".remote-file-name")].map((e) => e.textContent)).toEqual(["b.epub"]);
    expect(root.querySelector(".remote-file-size")?.textContent).toBe("19.5 KiB");
    expect(calls(host, "browse_online_import_source").every((c) => !(c.args.request as { query: unknown }).query)).toBe(
      true,
    );
    expect(root.querySelector(".remote-listing-cut")?.textContent).toBe(
      "目录未能读完（过长或响应太慢），只列出了先读到的部分",
    );
  });

  it("names untitled catalogue entries in the interface language, and a task a busy server put off with its time", async () => {
    const untitled = { ...file(""), remoteId: "untitled-book" };
    const folder: RemoteItem = {
      remoteId: "https://cat/sub",
      displayName: "",
      itemKind: "directory",
      format: null,
      sizeBytes: null,
    };
    onlineHost({
      sources: [source("o1", "OPDS")],
      listing: () => ({ records: [folder, untitled], total: 2, pageNum: 1, pageSize: 10000, nextCursor: null }),
      tasks: [
        task("busy", {
          state: "FAILED",
          retryable: true,
          errorKey: "ONLINE_SOURCE_RETRY_LATER",
          decisionSummary: { retryAfter: "2100-12-31T23:59:59+00:00" },
        }),
      ],
    });
    const { root } = await open();
    await chooseMode(root, "opds");
    await settle();
    expect([...root.querySelectorAll(".remote-file-name")].map((e) => e.textContent)).toEqual([
      "目录",
      "未命名的电子书",
    ]);
    await click(root.querySelector(".import-task-toggle"));
    const error = root.querySelector(".online-task-error")?.textContent ?? "";
    expect(error).toContain("来源服务器正忙，要求稍后再试");
    expect(error).toContain("2100");
  });

  it("names the new address of a WebDAV folder that moved, and saves it at a click", async () => {
    const { host } = onlineHost({
      sources: [source("w1", "WEBDAV")],
      listing: () => {
        throw "ONLINE_SOURCE_WEBDAV_MOVED: https://w1.example/library/";
      },
    });
    const { root } = await open();
    await chooseMode(root, "cloud");
    await settle();
    expect(root.querySelector(".remote-error")?.textContent).toContain(
      "这个来源的文件夹已移到新地址：https://w1.example/library/",
    );
    await click(buttonByText(root, "保存新地址"));
    await settle();
    expect(calls(host, "save_online_import_source")[0].args.input).toMatchObject({
      sourceId: "w1",
      sourceKind: "WEBDAV",
      config: { endpoint: "https://w1.example/library/" },
    });
  });

  it("says where a storage folder past the listing's bound was cut, and points to the search box", async () => {
    onlineHost({
      sources: [
        source("s1", "S3", { capabilities: { canBrowse: true, canSearch: true, requiresAuthorization: false } }),
      ],
      listing: () => ({
        records: [file("a.epub")],
        total: 1,
        pageNum: 1,
        pageSize: 10000,
        nextCursor: null,
        truncated: true,
      }),
    });
    const { root } = await open();
    await chooseMode(root, "cloud");
    await settle();
    expect(root.querySelector(".remote-listing-cut")?.textContent).toContain("只列出了前 10000 项");
    expect(root.querySelector(".remote-search")).not.toBeNull();
  });

  it("says that a plain-HTTP address needs the insecure-HTTP box instead of sending it", async () => {
    const { host } = onlineHost();
    const { root } = await open();
    await chooseMode(root, "url");
    await typeInto(root.querySelector('input[name="url"]'), "HTTP://files.example/book.epub");
    await click(buttonByText(root, "开始导入"));
    await settle();
    expect(calls(host, "start_online_import")).toHaveLength(0);
    const insecure = "这个地址使用不安全的 HTTP 连接；勾选“允许不安全的 HTTP 连接”后才能使用";
    expect(root.querySelector(".online-import-message")?.textContent).toBe(insecure);

    await chooseMode(root, "opds");
    await click(buttonByText(root, "新增来源"));
    await typeInto(root.querySelector('input[name="displayName"]'), "Calibre");
    await typeInto(root.querySelector('input[name="endpoint"]'), "http://books.example/opds");
    await click(buttonByText(root, "保存"));
    await settle();
    expect(calls(host, "save_online_import_source")).toHaveLength(0);
    expect(root.querySelector(".online-import-message")?.textContent).toBe(insecure);
    await click(root.querySelector('input[name="allowInsecureHttp"]'));
    await click(buttonByText(root, "保存"));
    await settle();
    expect(calls(host, "save_online_import_source")).toHaveLength(1);
  });

  it("ends the shown device code when the authorization event for its source arrives", async () => {
    const { host } = onlineHost({ sources: [source("d1", "ONEDRIVE")] });
    const { root } = await open();
    await chooseMode(root, "cloud");
    await click(buttonByText(root, "开始授权"));
    await settle();
    expect(root.querySelector(".device-code")?.textContent).toBe("ABCD-1234");
    host.deliver("online-import-onedrive-authorization", { sourceId: "other", status: "COMPLETED" });
    await settle();
    expect(root.querySelector(".device-code")).not.toBeNull();
    host.deliver("online-import-onedrive-authorization", {
      sourceId: "d1",
      status: "FAILED",
      errorKey: "ONEDRIVE_DEVICE_CODE_EXPIRED",
    });
    await settle();
    expect(root.querySelector(".device-code")).toBeNull();
    expect(root.querySelector(".online-import-message")?.textContent).toBe("OneDrive 授权码已过期，请重新开始");
  });

  // A search reads a 404 as "nothing found": a saved or tested OPDS source with a search template has the host
  // ask the template, and a template that leads nowhere is named, not left to say "no results" of every search.
  it("has an OPDS source's search template tested on save, on a test and at its first search, and shows its failure beside the search box", async () => {
    const { host } = onlineHost({
      sources: [source("o1", "OPDS"), source("w1", "WEBDAV")],
      test: () => "ONLINE_SOURCE_SEARCH_TEMPLATE_IGNORED",
    });
    const { root } = await open();
    await chooseMode(root, "opds");
    await click(root.querySelector('[aria-label="编辑来源"]'));
    expect(root.querySelector<HTMLInputElement>('input[name="searchUrl"]')?.placeholder).toBe(
      "/opds/search?q={searchTerms}",
    );
    await typeInto(root.querySelector('input[name="searchUrl"]'), "search?q={searchTerms}");
    await click(buttonByText(root, "保存"));
    await settle();
    expect(calls(host, "test_online_import_source").map((c) => c.args)).toEqual([{ sourceId: "o1" }]);
    const message = () => root.querySelector(".online-import-message")?.textContent;
    expect(message()).toContain("搜索模板没有搜索");
    // Where the user searches, the warning stays.
    expect(root.querySelector(".remote-search-warning")?.textContent).toContain("两个不同的搜索词");
    await click(root.querySelector('[aria-label="测试连接"]'));
    await settle();
    expect(calls(host, "test_online_import_source")).toHaveLength(2);
  });

  it("asks the host for the catalogue's own search link when an OPDS source is saved without a template", async () => {
    const { host, state } = onlineHost({ sources: [source("o1", "OPDS")] });
    // The host's test gives the source the link its catalogue names.
    state.test = () => {
      state.sources = [
        source("o1", "OPDS", {
          config: { endpoint: "https://o1.example/", searchUrl: "https://o1.example/s{?query}" },
        }),
      ];
      return null;
    };
    const { root } = await open();
    await chooseMode(root, "opds");
    expect(root.querySelector(".remote-search")).toBeNull();
    await click(root.querySelector('[aria-label="编辑来源"]'));
    await click(buttonByText(root, "保存"));
    await settle();
    expect(calls(host, "test_online_import_source")).toHaveLength(1);
    expect(root.querySelector(".remote-search")).not.toBeNull();
    expect(root.querySelector(".remote-search-warning")).toBeNull();
  });

  it("sends a credential only when one was typed, and clears the typed secrets before saving", async () => {
    const { host } = onlineHost({ sources: [source("w1", "WEBDAV")] });
    const { root } = await open();
    await chooseMode(root, "cloud");
    await click(root.querySelector('[aria-label="编辑来源"]'));
    await typeInto(root.querySelector('input[name="password"]'), "new-secret");
    await click(buttonByText(root, "保存"));
    await settle();
    expect(calls(host, "save_online_import_source")[0].args.input).toMatchObject({
      sourceId: "w1",
      credential: { username: "", password: "new-secret" },
    });
    await click(root.querySelector('[aria-label="编辑来源"]'));
    expect(root.querySelector<HTMLInputElement>('input[name="password"]')?.value).toBe("");
    await click(buttonByText(root, "保存"));
    await settle();
    expect(calls(host, "save_online_import_source")[1].args.input).not.toHaveProperty("credential");
  });

  it("shows each task's progress and only the actions its state allows", async () => {
    const { host } = onlineHost({
      tasks: [
        task("dl", { state: "DOWNLOADING", bytesDownloaded: 524_288, bytesTotal: 2_097_152 }),
        task("gone", { state: "FAILED", retryable: false, errorKey: "ONLINE_SOURCE_NOT_FOUND" }),
        task("again", { state: "FAILED", retryable: true, errorKey: "ONLINE_SOURCE_UNREACHABLE" }),
        task("stopping", { state: "CANCEL_REQUESTED" }),
        task("clash", { state: "WAITING_CONFLICT" }),
        task("cloud", {
          state: "COMPLETED",
          recoveryState: "WAITING_ACCOUNT",
          warningKey: "ONLINE_IMPORT_CLOUD_RECOVERY_DEFERRED",
        }),
      ],
    });
    const { root } = await open();
    // The toggle counts the tasks still going and those waiting for a decision, the panel every listed task, and
    // each says which it counts.
    expect(root.querySelector(".import-task-toggle")?.textContent).toBe("导入任务 · 2 项进行中 · 1 项等待处理");
    await click(root.querySelector(".import-task-toggle"));
    expect(root.querySelector(".online-task-header h3")?.textContent).toBe("导入任务 共 6 项");
    const row = (id: string) =>
      [...root.querySelectorAll(".online-task-row")].find((r) => r.textContent?.includes(`${id}.epub`))!;
    expect((row("dl").querySelector(".online-task-bar") as HTMLElement).style.width).toBe("25%");
    expect(row("dl").querySelector(".online-task-bytes")?.textContent).toBe("25% · 512.0 KiB / 2.0 MiB");
    expect(buttonByText(row("gone"), "重试")).toBeUndefined();
    expect(row("gone").querySelector(".online-task-error")?.textContent).toBe("在线来源已不存在，请刷新后重试");
    expect(buttonByText(row("again"), "重试")).toBeDefined();
    expect(buttonByText(row("stopping"), "取消")).toBeUndefined();
    expect(buttonByText(row("dl"), "取消")).toBeDefined();
    expect(row("cloud").textContent).toContain("本地书籍已导入，云端历史恢复仍需处理。");

    await click(buttonByText(row("clash"), "同书，使用当前文件"));
    await settle();
    expect(calls(host, "resolve_online_import_conflict")[0].args).toEqual({
      taskId: "clash",
      decision: "SAME_CURRENT",
    });
    await click(buttonByText(row("cloud"), "重试恢复"));
    await settle();
    expect(calls(host, "retry_online_import_recovery")[0].args).toEqual({ taskId: "cloud" });
    // Each task event reloads both lists.
    const before = calls(host, "list_online_import_tasks").length;
    host.deliver("online-import-task-changed", null);
    host.deliver("online-import-task-changed", null);
    await settle();
    expect(calls(host, "list_online_import_tasks").length).toBe(before + 2);
  });

  it("imports a direct link with its insecure-HTTP choice and starts the local import from the local pane", async () => {
    const { host } = onlineHost();
    const { root, onClose, onLocalImport } = await open();
    await chooseMode(root, "url");
    await typeInto(root.querySelector('input[name="url"]'), "  http://files.example/book.epub  ");
    await click(root.querySelector('.url-import-pane input[type="checkbox"]'));
    await click(buttonByText(root, "开始导入"));
    await settle();
    expect(calls(host, "start_online_import")[0].args.input).toEqual({
      targetKind: "ebook",
      sourceKind: "URL",
      url: "http://files.example/book.epub",
      allowInsecureHttp: true,
    });
    await chooseMode(root, "local");
    await click(buttonByText(root, "选择文件"));
    expect(onClose).toHaveBeenCalled();
    expect(onLocalImport).toHaveBeenCalled();
  });
});

describe("online import view rules", () => {
  it("renders only the rows around the visible area", () => {
    expect(visibleRows(3000, 0, 400)).toEqual({ start: 0, end: 14 });
    expect(visibleRows(3000, 56 * 1500, 400)).toEqual({ start: 1494, end: 1514 });
    expect(visibleRows(10, 0, 400)).toEqual({ start: 0, end: 10 });
  });

  it("sends an S3 session credential only when one was typed", () => {
    const form = { ...newSourceForm("S3"), displayName: "Store", region: "us-east-1", bucket: "books" };
    const credential = (patch: Partial<typeof form>) => saveInputOf({ ...form, ...patch }).credential;
    expect(credential({ accessKeyId: "AK", secretAccessKey: "SK" })).toEqual({
      accessKeyId: "AK",
      secretAccessKey: "SK",
    });
    expect(credential({ accessKeyId: "AK", secretAccessKey: "SK", sessionCredential: "   " })).toEqual({
      accessKeyId: "AK",
      secretAccessKey: "SK",
    });
    expect(credential({ accessKeyId: "AK", secretAccessKey: "SK", sessionCredential: " tok " })).toEqual({
      accessKeyId: "AK",
      secretAccessKey: "SK",
      sessionCredential: "tok",
    });
    expect(credential({})).toBeUndefined();
  });

  it("searches only sources that can be searched", () => {
    const searchable = source("s", "S3", {
      capabilities: { canBrowse: true, canSearch: true, requiresAuthorization: false },
    });
    const withTemplate = source("o2", "OPDS", {
      config: { endpoint: "https://o2/", searchUrl: "https://o2/?q={searchTerms}" },
    });
    expect([source("o1", "OPDS"), withTemplate, source("w", "WEBDAV"), searchable].map(canSearchSource)).toEqual([
      false,
      true,
      false,
      true,
    ]);
  });

  it("writes file sizes in MiB, and those that would read 0.0 MiB in B or KiB", () => {
    expect([null, 0, 900, 10_000, 52_428, 52_429, 1_572_864].map(sizeInMiB)).toEqual([
      "",
      "0 B",
      "900 B",
      "9.8 KiB",
      "51.2 KiB",
      "0.1 MiB",
      "1.5 MiB",
    ]);
  });

  it("writes sizes in B, KiB, MiB and GiB", () => {
    expect([1023, 1024, 1_572_864, 3 * 1024 ** 3].map(formatBytes)).toEqual([
      "1023 B",
      "1.0 KiB",
      "1.5 MiB",
      "3.00 GiB",
    ]);
    expect(progressText(task("x", { bytesDownloaded: 2048, bytesTotal: null }))).toBe("2.0 KiB");
  });
});
