import { act } from "react";
import { beforeAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { click, mount, settle, unmountAll } from "../../test/renderComponent";
import { HOST_EVENTS } from "../bridge/windowEvents";
import type { CloudPublicationProjectionDto, ReaderTransferTaskDto } from "../services/readerApi";
import { cloudProjection } from "../library/cloudTestSupport";
import { LibraryWindow } from "./LibraryWindow";
import { clearViewStates } from "../library/viewState";
import { loadLibraryPages } from "./libraryPages";

const ACCOUNT = {
  signedIn: true,
  accountId: "5",
  userName: "reader",
  displayName: "Reader",
  email: null,
  avatarUrl: null,
  profileBio: null,
  permissions: [],
  syncEnabled: true,
  canAutoSync: false,
  canTransferBooks: true,
  quotaBytes: 0,
  usedBytes: 0,
  reservedBytes: 0,
  offline: false,
};

function cloudOnly(id: string, title: string): CloudPublicationProjectionDto {
  return cloudProjection(id, { title });
}

function task(taskId: string, cloudPublicationId: string, state: string, errorKey: string | null = null) {
  return {
    taskId,
    cloudPublicationId,
    direction: "DOWNLOAD",
    state,
    bytesTotal: 100,
    bytesCompleted: 10,
    errorKey,
    updatedAt: "2026-01-01T00:00:00Z",
  } satisfies ReaderTransferTaskDto;
}

let host: FakeHost;
let entries: CloudPublicationProjectionDto[];
let tasks: ReaderTransferTaskDto[];
let importTasks: { taskId: string; state: string; warningKey: string | null; remoteDisplayName?: string }[];

beforeEach(() => {
  clearViewStates();
  entries = [cloudOnly("c1", "Snow"), cloudOnly("c2", "Rain")];
  tasks = [];
  importTasks = [];
  host = installFakeHost((command) => {
    switch (command) {
      case "get_reader_account":
      case "get_local_reader_account":
        return ACCOUNT;
      case "list_cloud_publication_projections":
        return entries;
      case "list_reader_transfer_tasks":
        return tasks;
      case "list_online_import_tasks":
        return importTasks;
      case "start_reader_download":
        tasks = [task("t1", "c1", "RUNNING")];
        return "t1";
      case "cache_cloud_publication_covers":
        return 0;
      default:
        return command.startsWith("list_") ? [] : null;
    }
  });
});

afterEach(async () => {
  await unmountAll();
  removeFakeHost();
  document.body.innerHTML = "";
});

const calls = (command: string) => host.calls.filter((call) => call.command === command);
const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((toast) => toast.textContent ?? "");
const openButton = (id: string) =>
  document.querySelector<HTMLElement>(`[data-publication-id="cloud:${id}"] .book-card-open`);

async function openWindow() {
  await mount(<LibraryWindow />);
  await settle();
  await settle();
  expect(openButton("c1")).not.toBeNull();
}

async function focusWindow() {
  await act(async () => void window.dispatchEvent(new Event("focus")));
  await settle();
}

// The pages behind the rail load as code of their own: fetched once up front, a click shows them at once.
beforeAll(() => loadLibraryPages());

describe("transfers of the library window", () => {
  it("tells a download it started once, though a reload saw the end before the poll did, and opens nothing", async () => {
    await openWindow();
    await click(openButton("c1"));
    await settle();
    expect(calls("start_reader_download").map((call) => call.args.cloudPublicationId)).toEqual(["c1"]);

    // The download ends while the window is away; the listings after it (a sync change, then a focus) both see it.
    tasks = [task("t1", "c1", "COMPLETED")];
    await act(async () => host.deliver(HOST_EVENTS.syncChanged, { event: HOST_EVENTS.syncChanged, payload: null }));
    await settle();
    await focusWindow();
    await focusWindow();
    expect(toasts().filter((text) => text === "《Snow》下载成功")).toHaveLength(1);
    expect(calls("open_reader_window")).toHaveLength(0);
  });

  it("gives no notice for a transfer it did not start, though the poll sees it end", async () => {
    tasks = [task("t9", "c2", "RUNNING")];
    await openWindow();
    const loads = calls("list_publications").length;
    tasks = [task("t9", "c2", "ERROR", "NETWORK_ERROR")];
    // While something moves, the poll comes within a second and a half.
    await act(async () => new Promise((resolve) => setTimeout(resolve, 2_000)));
    await settle();
    expect(calls("list_publications").length).toBeGreaterThan(loads); // the poll saw the change and reloaded
    expect(toasts().filter((text) => text.includes("Rain"))).toEqual([]);
  });

  it("asks the account anew when a transfer ends, so that its storage figures follow the upload", async () => {
    tasks = [{ ...task("t9", "c2", "RUNNING"), direction: "UPLOAD" }];
    await openWindow();
    const asked = calls("get_reader_account").length;
    tasks = [{ ...task("t9", "c2", "COMPLETED"), direction: "UPLOAD" }];
    await act(async () => new Promise((resolve) => setTimeout(resolve, 2_000)));
    await settle();
    expect(calls("get_reader_account").length).toBeGreaterThan(asked);
  });

  // A press on a cloud-only card: it brings the book down only when nothing moves it, or its download failed.
  it.each<[string, ReaderTransferTaskDto[], number]>([
    ["with no transfer starts its download", [], 1],
    ["while it downloads does nothing", [task("t1", "c1", "RUNNING")], 0],
    ["while its download is paused does nothing", [task("t1", "c1", "PAUSED")], 0],
    ["after its download failed starts it again", [task("t1", "c1", "ERROR", "NETWORK_ERROR")], 1],
  ])("a press on a cloud-only card %s", async (_, now, starts) => {
    tasks = now;
    await openWindow();
    await click(openButton("c1"));
    await settle();
    expect(calls("start_reader_download")).toHaveLength(starts);
    expect(calls("cancel_reader_transfer")).toHaveLength(0);
    expect(calls("open_reader_window")).toHaveLength(0);
  });

  it("takes the cloud books away when the account loses the right to transfer books", async () => {
    let account = ACCOUNT;
    const base = host.handler;
    host.handler = (command, args) =>
      command === "get_reader_account" || command === "get_local_reader_account" ? account : base(command, args);
    await openWindow();
    // Back online, the account is read afresh.
    const reread = async () => {
      await act(async () => void window.dispatchEvent(new Event("online")));
      await settle();
      await settle();
    };
    account = { ...ACCOUNT, canTransferBooks: false };
    await reread();
    expect(openButton("c1")).toBeNull();
    account = ACCOUNT;
    await reread();
    expect(openButton("c1")).not.toBeNull();
  });
});

describe("online imports finished in the background", () => {
  it("reload the library and are told once per batch, with the cloud-history warning when any carries one", async () => {
    importTasks = [
      { taskId: "a", state: "RUNNING", warningKey: null },
      { taskId: "old", state: "COMPLETED", warningKey: null },
    ];
    await openWindow();
    expect(toasts().filter((text) => text.includes("在线导入"))).toEqual([]); // what was done before is not told

    const loads = calls("list_publications").length;
    importTasks = [
      { taskId: "a", state: "COMPLETED", warningKey: null },
      { taskId: "old", state: "COMPLETED", warningKey: null },
      { taskId: "b", state: "RUNNING", warningKey: null },
    ];
    await act(async () => host.deliver(HOST_EVENTS.onlineImportTaskChanged, { payload: null }));
    await settle();
    expect(calls("list_publications").length).toBe(loads + 1);

    importTasks = [
      ...importTasks.slice(0, 2),
      { taskId: "b", state: "COMPLETED", warningKey: "ONLINE_IMPORT_CLOUD_RECOVERY_DEFERRED" },
    ];
    await act(async () => host.deliver(HOST_EVENTS.onlineImportTaskChanged, { payload: null }));
    await settle();
    expect(toasts().filter((text) => text.includes("在线导入"))).toEqual([
      "1 项在线导入已完成",
      "1 项在线导入已完成，部分云端阅读记录将随后恢复",
    ]);

    // One book that completes alone is named.
    importTasks = [
      ...importTasks,
      { taskId: "c", state: "COMPLETED", warningKey: null, remoteDisplayName: "Dune.epub" },
    ];
    await act(async () => host.deliver(HOST_EVENTS.onlineImportTaskChanged, { payload: null }));
    await settle();
    expect(toasts()).toContain("已导入「Dune.epub」");
  });
});
