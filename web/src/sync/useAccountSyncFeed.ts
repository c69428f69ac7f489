// The library window's account view and sync status, kept current for the side rail and the account page: the
// status is asked at start, every 10 seconds, on the host's status event and when the window regains focus or the
// network; the account view at start, every 60 seconds and on focus and network changes. At start, and after an
// account change, the cached account is shown until the server answers. Answers asked for before a sign-in,
// registration or sign-out began are dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { isHostAvailable, listenHostEvent } from "../bridge/hostBridge";
import { HOST_EVENTS, WINDOW_EVENTS } from "../bridge/windowEvents";
import {
  type ReaderAccountDto,
  type ReaderSyncStatusDto,
  accountSession,
  isCurrentAccountSession,
  readerApi,
} from "../services/readerApi";

export const STATUS_POLL_MS = 10_000;
export const ACCOUNT_POLL_MS = 60_000;

export interface AccountSyncFeed {
  account: ReaderAccountDto | undefined;
  syncStatus: ReaderSyncStatusDto | undefined;
  /** The failure of the last account request while no account view is known yet. */
  accountError: unknown;
  /** Reloads the account view (forced) and the status, after the account page changed the account. */
  refresh: () => Promise<void>;
}

const hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

/**
 * The answer to keep: the one held when the new one says the same, so that a poll that finds nothing new renders
 * nothing (the window around the feed renders with each new value, every 10 s while the library sits behind a book).
 */
function unlessSame<T>(next: T): (current: T | undefined) => T | undefined {
  return (current) => (current !== undefined && JSON.stringify(current) === JSON.stringify(next) ? current : next);
}

export function useAccountSyncFeed(): AccountSyncFeed {
  const [account, setAccount] = useState<ReaderAccountDto>();
  const [syncStatus, setSyncStatus] = useState<ReaderSyncStatusDto>();
  const [accountError, setAccountError] = useState<unknown>();
  const statusInFlight = useRef(false);
  const live = useRef(true);
  // The account generation the feed saw last, and the one the last server answer was taken under.
  const seenGeneration = useRef(accountSession());
  const answeredGeneration = useRef<number | undefined>(undefined);

  const fetchStatus = useCallback(async () => {
    if (statusInFlight.current || hidden()) return;
    statusInFlight.current = true;
    const generation = accountSession();
    try {
      const status = await readerApi.getReaderSyncStatus();
      if (live.current && isCurrentAccountSession(generation)) setSyncStatus(unlessSame(status));
    } catch {
      // The last record stays on screen.
    } finally {
      statusInFlight.current = false;
    }
  }, []);

  const fetchAccount = useCallback(async (force: boolean) => {
    const generation = accountSession();
    try {
      const answer = await readerApi.getReaderAccount(force);
      if (live.current && isCurrentAccountSession(generation)) {
        answeredGeneration.current = generation;
        setAccount(unlessSame(answer));
        setAccountError(undefined);
      }
    } catch (error) {
      // The last account view stays; without one the account page offers a retry instead of waiting forever.
      if (live.current && isCurrentAccountSession(generation)) setAccountError(error ?? "READER_API_ERROR");
    }
  }, []);

  // The cached account, without the network: a slow or unreachable server must not leave the rail empty. It is
  // taken only while no server answer of the same generation has come, which always knows better.
  const fetchLocalAccount = useCallback(async () => {
    const generation = accountSession();
    try {
      const local = await readerApi.getLocalReaderAccount();
      if (live.current && isCurrentAccountSession(generation) && answeredGeneration.current !== generation)
        setAccount(local);
    } catch {
      // The server's answer, or its failure, follows.
    }
  }, []);

  const wake = () => void readerApi.triggerReaderSync().catch(() => undefined);

  useEffect(() => {
    live.current = true;
    void fetchLocalAccount();
    void fetchAccount(false);
    void fetchStatus();
    const statusTimer = setInterval(() => void fetchStatus(), STATUS_POLL_MS);
    const accountTimer = setInterval(() => {
      if (!hidden()) void fetchAccount(false);
    }, ACCOUNT_POLL_MS);
    const onFocus = () => {
      void fetchAccount(false);
      wake();
      void fetchStatus();
    };
    const onOnline = () => {
      void fetchAccount(true);
      wake();
      void fetchStatus();
    };
    const onOffline = () => setAccount((current) => (current ? { ...current, offline: true } : current));
    const onStorage = () => void fetchAccount(true);
    window.addEventListener(WINDOW_EVENTS.cloudStorageChanged, onStorage);
    window.addEventListener("focus", onFocus);
    window.addEventListener("online", onOnline);
    window.addEventListener("offline", onOffline);
    let stop: (() => void) | undefined;
    if (isHostAvailable()) {
      listenHostEvent(HOST_EVENTS.syncStatusChanged, () => void fetchStatus())
        .then((unlisten) => {
          if (live.current) stop = unlisten;
          else unlisten();
        })
        .catch(() => undefined);
    }
    return () => {
      live.current = false;
      clearInterval(statusTimer);
      clearInterval(accountTimer);
      window.removeEventListener(WINDOW_EVENTS.cloudStorageChanged, onStorage);
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("online", onOnline);
      window.removeEventListener("offline", onOffline);
      stop?.();
    };
  }, [fetchAccount, fetchLocalAccount, fetchStatus]);

  // A new account, a sign-in or out, or newly allowed automatic sync: one pass at once.
  const accountId = account?.accountId ?? null;
  const signedIn = account?.signedIn === true;
  const canAutoSync = account?.canAutoSync === true;
  useEffect(() => {
    if (account && canAutoSync) wake();
  }, [accountId, signedIn, canAutoSync]);

  // The host learnt that the session is gone (or the device was removed): the account view it answers now is the
  // signed-out one, so the account page offers the sign-in at once instead of after the next minute's refresh.
  const phase = syncStatus?.phase;
  useEffect(() => {
    if (phase === "AUTH_REQUIRED" && signedIn) void fetchAccount(true);
  }, [phase, signedIn, fetchAccount]);

  // A sync that completed reached the server: an account view still marked offline is out of date.
  const lastSuccessAt = syncStatus?.lastSuccessAt;
  const accountOffline = account?.offline === true;
  useEffect(() => {
    if (lastSuccessAt && accountOffline && signedIn) void fetchAccount(true);
  }, [lastSuccessAt, accountOffline, signedIn, fetchAccount]);

  const refresh = useCallback(async () => {
    statusInFlight.current = false;
    const generation = accountSession();
    const moved = generation !== seenGeneration.current;
    seenGeneration.current = generation;
    await Promise.all([moved ? fetchLocalAccount() : undefined, fetchAccount(true), fetchStatus()]);
  }, [fetchAccount, fetchLocalAccount, fetchStatus]);

  return { account, syncStatus, accountError, refresh };
}
