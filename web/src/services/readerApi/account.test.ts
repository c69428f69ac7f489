import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type CommandHandler, type FakeHost, installFakeHost, removeFakeHost } from "../../../test/fakeHost";
import type { ReaderAccountDto } from "./records";

type Api = typeof import("./index");

async function freshApi(handler: CommandHandler): Promise<{ api: Api; host: FakeHost }> {
  vi.resetModules();
  const host = installFakeHost(handler);
  return { api: await import("./index"), host };
}

const online: ReaderAccountDto = {
  signedIn: true,
  accountId: "42",
  userName: "mei",
  displayName: "Mei",
  email: "mei@example.com",
  avatarUrl: "/data/reader-avatars/42/a.png",
  profileBio: "bio",
  permissions: ["reader_login", "reader_sync"],
  syncEnabled: true,
  canAutoSync: true,
  canTransferBooks: true,
  quotaBytes: 100,
  usedBytes: 10,
  reservedBytes: 0,
  offline: false,
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  removeFakeHost();
});

function accountCalls(host: FakeHost) {
  return host.calls.filter((call) => call.command === "get_reader_account").length;
}

describe("account session and cache", () => {
  it("reuses an answer for 60 s, an offline one for 10 s, and shares a request in flight", async () => {
    let answer: ReaderAccountDto = online;
    const { api, host } = await freshApi((command) => (command === "get_reader_account" ? answer : null));
    const [a, b] = await Promise.all([api.getReaderAccount(), api.getReaderAccount()]);
    expect(a).toEqual(online);
    expect(b).toBe(a);
    expect(accountCalls(host)).toBe(1);
    vi.advanceTimersByTime(59_999);
    await api.getReaderAccount();
    expect(accountCalls(host)).toBe(1);
    vi.advanceTimersByTime(1);
    answer = {
      ...online,
      displayName: null,
      email: null,
      profileBio: null,
      permissions: ["reader_login"],
      offline: true,
    };
    const merged = await api.getReaderAccount();
    // Offline, the last online answer stays, with the new permissions and no automatic sync.
    expect(merged).toEqual({ ...online, offline: true, canAutoSync: false, permissions: ["reader_login"] });
    vi.advanceTimersByTime(10_000);
    await api.getReaderAccount();
    expect(accountCalls(host)).toBe(3);
    await api.getReaderAccount(true);
    expect(accountCalls(host)).toBe(4);
  });

  it("does not cache an answer asked for before a sign-out began, but still hands it to its caller", async () => {
    let release!: (value: ReaderAccountDto) => void;
    let calls = 0;
    const { api, host } = await freshApi((command) => {
      if (command === "get_reader_account") {
        calls += 1;
        return calls === 1
          ? new Promise((resolve) => (release = resolve))
          : { ...online, signedIn: false, accountId: null };
      }
      return null;
    });
    const before = api.getReaderAccount();
    const session = api.accountSession();
    await api.readerLogout();
    expect(api.isCurrentAccountSession(session)).toBe(false);
    release(online);
    expect(await before).toEqual(online);
    const after = await api.getReaderAccount();
    expect(after.signedIn).toBe(false);
    expect(accountCalls(host)).toBe(2);
    expect(host.calls.map((call) => call.command)).toContain("reader_logout");
  });

  it("keys the statistics loaders by the account session, so an old account's list is never shown", async () => {
    let release!: (value: unknown) => void;
    const lists = [new Promise((resolve) => (release = resolve)), Promise.resolve([{ publicationId: "new" }])];
    const { api } = await freshApi((command) => (command === "list_reading_statistics" ? lists.shift() : null));
    const first = api.readingStatisticsLoader.load();
    await api.readerLogin({ userName: "u", password: "p" });
    release([{ publicationId: "old" }]);
    expect(await first).toEqual([{ publicationId: "new" }]);
    expect(api.readingStatisticsLoader.peek()).toEqual([{ publicationId: "new" }]);
  });
});
