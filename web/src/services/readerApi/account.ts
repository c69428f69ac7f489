// The account session counter and everything that depends on it: the cached account answer, sign-in,
// registration, sign-out and sync-now. The counter rises at the start of every account change, so an answer asked
// for under the old account is never stored or applied afterwards.
import { SHELL_COMMANDS, invokeHost, isHostAvailable } from "../../bridge/hostBridge";
import { isRichPreview } from "../../bridge/preview";
import { hostCommand } from "./hostCommand";
import { previewAccount, previewSyncStatus, signedOutAccount } from "./previewData";
import type { ReaderAccountDto, ReaderSyncStatusDto } from "./records";
import { flushLocalSaves } from "./saveQueues";

const ACCOUNT_FRESH_MS = 60_000;
const OFFLINE_ACCOUNT_FRESH_MS = 10_000;

let session = 0;
let cachedAccount: { session: number; at: number; value: ReaderAccountDto } | undefined;
let accountRequest: { session: number; promise: Promise<ReaderAccountDto> } | undefined;

/** The account session counter: 0 at load, raised at the start of every sign-in, registration and sign-out. */
export function accountSession(): number {
  return session;
}

/** True while no account change has begun since the counter had this value. */
export function isCurrentAccountSession(value: number): boolean {
  return value === session;
}

function beginAccountChange(): void {
  session += 1;
}

export async function getReaderAccount(force = false): Promise<ReaderAccountDto> {
  if (!isHostAvailable()) return { ...(isRichPreview() ? previewAccount : signedOutAccount) };
  const asked = session;
  if (!force && cachedAccount && cachedAccount.session === asked) {
    const freshness = cachedAccount.value.offline ? OFFLINE_ACCOUNT_FRESH_MS : ACCOUNT_FRESH_MS;
    if (Date.now() - cachedAccount.at < freshness) return cachedAccount.value;
  }
  if (accountRequest && accountRequest.session === asked) return accountRequest.promise;
  const promise = hostCommand<ReaderAccountDto>("get_reader_account").then((answer) => {
    if (session !== asked) return answer;
    let value = answer;
    const previous = cachedAccount?.session === asked ? cachedAccount.value : undefined;
    if (answer.offline && previous && previous.accountId === answer.accountId) {
      // Offline, the host knows less than the last online answer: keep that, with the new permissions.
      value = {
        ...previous,
        offline: true,
        canAutoSync: false,
        permissions: answer.permissions,
        canTransferBooks: answer.canTransferBooks ?? previous.canTransferBooks,
      };
    }
    cachedAccount = { session: asked, at: Date.now(), value };
    return value;
  });
  const record = { session: asked, promise };
  accountRequest = record;
  const forget = () => {
    if (accountRequest === record) accountRequest = undefined;
  };
  promise.then(forget, forget);
  return promise;
}

export async function getLocalReaderAccount(): Promise<ReaderAccountDto> {
  if (!isHostAvailable()) return getReaderAccount();
  return hostCommand<ReaderAccountDto>("get_local_reader_account");
}

/** Flushes this window and the reader window, then closes the reader window (a failure closes nothing). */
export async function flushAndCloseReaderWindow(): Promise<void> {
  await flushLocalSaves();
  if (isHostAvailable()) await invokeHost(SHELL_COMMANDS.closeWindowByLabel, { label: "reader" });
}

export interface ReaderLoginInput {
  userName: string;
  password: string;
  [member: string]: unknown;
}

export interface ReaderRegisterInput {
  userName: string;
  nickName?: string;
  email?: string;
  [member: string]: unknown;
}

export async function readerLogin(input: ReaderLoginInput): Promise<ReaderAccountDto> {
  beginAccountChange();
  await flushAndCloseReaderWindow();
  if (!isHostAvailable()) return { ...previewAccount, userName: input.userName };
  return hostCommand<ReaderAccountDto>("reader_login", { input });
}

export async function readerRegister(input: ReaderRegisterInput): Promise<ReaderAccountDto> {
  beginAccountChange();
  await flushAndCloseReaderWindow();
  if (!isHostAvailable()) {
    return {
      ...previewAccount,
      userName: input.userName,
      displayName: input.nickName ?? previewAccount.displayName,
      email: input.email ?? previewAccount.email,
    };
  }
  return hostCommand<ReaderAccountDto>("reader_register", { input });
}

export async function readerLogout(): Promise<void> {
  beginAccountChange();
  await flushAndCloseReaderWindow();
  if (!isHostAvailable()) return;
  await hostCommand("reader_logout");
}

let syncNowRunning: Promise<ReaderSyncStatusDto> | undefined;

/** Sync-now: the reader window's saves first, so that the pass carries them. A request made while one runs joins it
 *  and gets its answer: one press more never starts a second sync behind the first. */
export function synchronizeNow(): Promise<ReaderSyncStatusDto> {
  if (syncNowRunning) return syncNowRunning;
  const running = (async () => {
    await flushLocalSaves();
    if (!isHostAvailable()) return { ...previewSyncStatus };
    return hostCommand<ReaderSyncStatusDto>("synchronize_reader_now");
  })();
  syncNowRunning = running;
  const done = () => {
    if (syncNowRunning === running) syncNowRunning = undefined;
  };
  running.then(done, done);
  return running;
}
