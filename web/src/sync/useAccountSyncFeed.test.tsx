import { act } from "react";
import { beforeAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, removeFakeHost } from "../../test/fakeHost";
import { type Mounted, click, mount as mountView, settle } from "../../test/renderComponent";
import { type Answers, installTableHost, signedIn, signedOut, status } from "../account/accountTestSupport";
import { LibraryWindow } from "../app/LibraryWindow";
import { clearViewStates } from "../library/viewState";
import { readerApi } from "../services/readerApi";
import { type AccountSyncFeed, useAccountSyncFeed } from "./useAccountSyncFeed";
import { loadLibraryPages } from "../app/libraryPages";

let host: FakeHost;
let mounted: Mounted[] = [];

// Every window is unmounted after its test, so that no earlier window keeps answering focus events.
async function mount(element: Parameters<typeof mountView>[0]): Promise<Mounted> {
  const view = await mountView(element);
  mounted.push(view);
  return view;
}
let answers: Answers;

beforeEach(() => {
  clearViewStates();
  answers = {
    list_publications: () => [],
    list_shelves: () => [],
    list_open_publication_ids: () => [],
    take_resource_cleanup_notice: () => 0,
    get_reader_account: () => signedIn(),
    get_reader_sync_status: () => status({ pendingEventCount: 3 }),
    trigger_reader_sync: () => null,
    get_reader_login_security: () => ({ loginSecurityMode: "password_only", tokenValiditySeconds: 1 }),
    current_reader_publication_id: () => null,
    "plugin:window|close": () => null,
    reader_logout: () => null,
  };
  host = installTableHost(answers);
});

afterEach(async () => {
  for (const view of mounted) await view.unmount();
  mounted = [];
  removeFakeHost();
  document.body.innerHTML = "";
  vi.useRealTimers();
});

const count = (command: string) => host.calls.filter((call) => call.command === command).length;
const syncLine = (root: ParentNode) => root.querySelector(".sidebar-sync-line")?.textContent;
const never = () => new Promise<never>(() => undefined);

// The feed alone, with what it holds written out and its handle kept for the test.
function FeedProbe({ feed }: { feed: { current?: AccountSyncFeed } }) {
  const current = useAccountSyncFeed();
  feed.current = current;
  return <span className="probe">{current.account?.displayName ?? "-"}</span>;
}

// The library window, opened on the account page from the rail's account entry.
async function mountOnAccountPage(): Promise<Mounted> {
  const view = await mount(<LibraryWindow />);
  await settle();
  const utilities = view.container.querySelector(".rail-utilities")!;
  await click([...utilities.querySelectorAll("button")].find((button) => button.textContent?.includes("Lin")));
  await settle();
  return view;
}

// The pages behind the rail load as code of their own: fetched once up front, a click shows them at once.
beforeAll(() => loadLibraryPages());

describe("library window account and sync feed", () => {
  it("loads the account and status at start, wakes the sync worker, and shows both in the rail and the account page", async () => {
    const view = await mount(<LibraryWindow />);
    await settle();
    expect(count("get_reader_account")).toBe(1);
    expect(count("get_reader_sync_status")).toBe(1);
    expect(count("trigger_reader_sync")).toBe(1);
    const utilities = view.container.querySelector(".rail-utilities")!;
    expect(utilities.firstElementChild?.className).toBe("sidebar-sync-container");
    expect(syncLine(view.container)).toBe("本机修改已保存，等待同步。");
    await click([...utilities.querySelectorAll("button")].find((button) => button.textContent?.includes("Lin")));
    await settle();
    expect(view.container.querySelector(".account-page h1")?.textContent).toBe("账户");
    expect(view.container.querySelector(".account-name")?.textContent).toBe("Lin");
  });

  it("asks the status every 10 s, on the host's status event and on focus, never twice at once", async () => {
    vi.useFakeTimers();
    let hold: ((value: unknown) => void) | undefined;
    await mount(<LibraryWindow />);
    await settle();
    expect(count("get_reader_sync_status")).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(count("get_reader_sync_status")).toBe(2);
    await act(async () => host.deliver("reader-sync-status-changed", null));
    await settle();
    expect(count("get_reader_sync_status")).toBe(3);

    answers.get_reader_sync_status = () => new Promise((resolve) => (hold = resolve));
    await act(async () => window.dispatchEvent(new Event("focus")));
    await act(async () => host.deliver("reader-sync-status-changed", null));
    expect(count("get_reader_sync_status")).toBe(4);
    expect(count("trigger_reader_sync")).toBe(2);
    hold?.(status());
    await settle();
  });

  it("keeps what it holds when a poll brings the same status and account, and takes a changed one", async () => {
    vi.useFakeTimers();
    const feed: { current?: AccountSyncFeed } = {};
    await mount(<FeedProbe feed={feed} />);
    await settle();
    const [heldStatus, heldAccount] = [feed.current?.syncStatus, feed.current?.account];
    expect(heldStatus?.pendingEventCount).toBe(3);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(count("get_reader_sync_status")).toBeGreaterThan(2);
    expect(feed.current?.syncStatus).toBe(heldStatus);
    expect(feed.current?.account).toBe(heldAccount);
    answers.get_reader_sync_status = () => status({ pendingEventCount: 4 });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(feed.current?.syncStatus?.pendingEventCount).toBe(4);
  });

  it("drops a status answer asked for before a sign-out began", async () => {
    let hold: ((value: unknown) => void) | undefined;
    const view = await mount(<LibraryWindow />);
    await settle();
    answers.get_reader_sync_status = () => new Promise((resolve) => (hold = resolve));
    await act(async () => host.deliver("reader-sync-status-changed", null));
    await act(async () => readerApi.readerLogout());
    hold?.(status({ phase: "SYNCING" }));
    await settle();
    expect(syncLine(view.container)).toBe("本机修改已保存，等待同步。");
  });

  it("shows the sign-in card at once when the host learns the session is gone, saying why, changes kept", async () => {
    for (const [key, reason] of [
      ["SESSION_INVALID", "登录已失效，请重新登录。本机修改已保存，登录后继续同步。"],
      ["DEVICE_REVOKED", "此设备已从账号中移除。重新登录即可重新加入，本机修改已保存，登录后继续同步。"],
    ]) {
      answers.get_reader_account = () => signedIn();
      answers.get_reader_sync_status = () => status({ pendingEventCount: 2 });
      // A new generation, so that no account answer of an earlier round is shared.
      await act(async () => readerApi.readerLogout());
      const view = await mountOnAccountPage();
      expect(view.container.querySelector(".account-name")?.textContent).toBe("Lin");

      // The pass met the refusal: the host marked the account, and its account view is the signed-out one now.
      answers.get_reader_account = () => signedOut();
      answers.get_reader_sync_status = () => status({ phase: "AUTH_REQUIRED", lastErrorKey: key, pendingEventCount: 2 });
      await act(async () => host.deliver("reader-sync-status-changed", null));
      await settle();
      expect(view.container.querySelector(".account-sign-in-reason")?.textContent).toBe(reason);
      expect(view.container.querySelector(".account-panel input[type=password]")).not.toBeNull();
      expect(syncLine(view.container)).toBe("同步需要处理");
      await view.unmount();
      mounted = mounted.filter((m) => m !== view);
    }
  });

  it("drops the offline notice once a sync completes, without waiting for the next account refresh", async () => {
    answers.get_reader_account = () => signedIn({ offline: true });
    answers.get_reader_sync_status = () => status({ phase: "OFFLINE", lastErrorKey: "NETWORK_ERROR" });
    await act(async () => readerApi.readerLogout());
    const view = await mountOnAccountPage();
    expect(view.container.querySelector(".account-offline")).not.toBeNull();

    answers.get_reader_account = () => signedIn();
    answers.get_reader_sync_status = () => status({ lastSuccessAt: new Date().toISOString() });
    await act(async () => host.deliver("reader-sync-status-changed", null));
    await settle();
    expect(syncLine(view.container)).toBe("已同步 · 刚刚");
    expect(view.container.querySelector(".account-offline")).toBeNull();
  });

  it("shows the cached account at start while the server never answers", async () => {
    answers.get_reader_account = never;
    answers.get_local_reader_account = () => signedIn({ offline: true, syncEnabled: false, canAutoSync: false });
    const view = await mount(<LibraryWindow />);
    await settle();
    const utilities = view.container.querySelector(".rail-utilities")!;
    expect([...utilities.querySelectorAll("button")].some((button) => button.textContent?.includes("Lin"))).toBe(true);
    expect(count("get_local_reader_account")).toBe(1);
  });

  it("keeps the server's answer over a cached account that comes later", async () => {
    let local: ((value: unknown) => void) | undefined;
    answers.get_local_reader_account = () => new Promise((resolve) => (local = resolve));
    // A new generation, so that no request of an earlier test is shared.
    await act(async () => readerApi.readerLogout());
    const feed: { current?: AccountSyncFeed } = {};
    const view = await mount(<FeedProbe feed={feed} />);
    await settle();
    local?.(signedIn({ displayName: "Old cache", offline: true }));
    await settle();
    expect(view.container.querySelector(".probe")?.textContent).toBe("Lin");
  });

  it("after an account change that moved the generation, shows the cached account of the new one", async () => {
    answers.get_local_reader_account = () => signedIn({ offline: true });
    const feed: { current?: AccountSyncFeed } = {};
    const view = await mount(<FeedProbe feed={feed} />);
    await settle();
    expect(view.container.querySelector(".probe")?.textContent).toBe("Lin");

    await act(async () => readerApi.readerLogout());
    answers.get_reader_account = never;
    answers.get_local_reader_account = () => signedIn({ accountId: "acc-2", displayName: "Mei", offline: true });
    void feed.current?.refresh();
    await settle();
    expect(view.container.querySelector(".probe")?.textContent).toBe("Mei");
    void feed.current?.refresh(); // the same generation: the cached account is not asked again
    await settle();
    expect(count("get_local_reader_account")).toBe(2);
  });
});
