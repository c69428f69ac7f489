import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, removeFakeHost } from "../../test/fakeHost";
import { type Mounted, click, mount as mountView, settle } from "../../test/renderComponent";
import { type Answers, installTableHost, signedIn, status } from "../account/accountTestSupport";
import { LibraryWindow } from "../app/LibraryWindow";
import { clearViewStates } from "../library/viewState";
import { readerApi } from "../services/readerApi";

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
});
