// The cloud side of the library window: the account's cloud projections and transfer tasks (only while the account
// is signed in and may transfer books), the covers of cloud-only books, the transfers this window started and the
// notice when one of them ends, and the transfer poll that keeps the library current while something moves.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { translate } from "../i18n/i18n";
import {
  type CloudPublicationProjectionDto,
  type ReaderAccountDto,
  type ReaderTransferTaskDto,
  accountSession,
  isCurrentAccountSession,
  readerApi,
} from "../services/readerApi";
import { WINDOW_EVENTS } from "../bridge/windowEvents";
import { CoverRefresh, hasMovingTask, transferSignature } from "./cloudLibrary";
import { notify } from "../ui/feedback";
import { type TransferDirection, TransferWatch, transferEndNotice } from "./transferNotices";

// How often the transfer list is read: often while something moves and the window is seen, else now and then.
export const TASK_POLL_MOVING_MS = 1_500;
export const TASK_POLL_IDLE_MS = 30_000;
// While something moves, the library itself is read again at most this often when no task changed its state.
export const FULL_RELOAD_MS = 30_000;

export interface CloudLibrary {
  /** Signed in with the right to transfer books: only then does the library show anything of the cloud. */
  allowed: boolean;
  entries: CloudPublicationProjectionDto[];
  tasks: ReaderTransferTaskDto[];
  reloadCloud: () => Promise<void>;
  /** Reads the transfer tasks, stores them and tells the endings of the transfers started here. */
  listTasks: () => Promise<ReaderTransferTaskDto[] | undefined>;
  rememberTransfer: (taskId: string, direction: TransferDirection, title: string) => void;
}

const hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

// What a library without cloud copies holds: the same arrays each time, so that clearing what is already empty
// (every reload without an account) leaves the state as it is, and the library's listing of thousands of books is
// not merged, filtered and sorted again for nothing.
const NO_ENTRIES: CloudPublicationProjectionDto[] = [];
const NO_TASKS: ReaderTransferTaskDto[] = [];

export function useCloudLibrary(account: ReaderAccountDto | undefined): CloudLibrary {
  const allowed = Boolean(account?.signedIn && account.canTransferBooks);
  const allowedRef = useRef(allowed);
  allowedRef.current = allowed;
  const [entries, setEntries] = useState<CloudPublicationProjectionDto[]>(NO_ENTRIES);
  const [tasks, setTasks] = useState<ReaderTransferTaskDto[]>(NO_TASKS);
  const live = useRef(true);
  const watch = useRef(new TransferWatch());
  const coverRefresh = useRef(new CoverRefresh(() => readerApi.cacheCloudPublicationCovers()));

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const listTasks = useCallback(async () => {
    const generation = accountSession();
    const listing = watch.current.ask();
    const answer = await readerApi.listReaderTransferTasks();
    if (!live.current || !isCurrentAccountSession(generation) || !allowedRef.current) return undefined;
    setTasks(answer);
    for (const end of watch.current.observe(listing, answer)) {
      const notice = transferEndNotice(end, (key, values) => translate(key, values));
      if (notice) notify(notice.message, notice.tone, notice.duration);
    }
    return answer;
  }, []);

  // Answers asked for under an account that has changed since belong to that account and are dropped.
  const reloadCloud = useCallback(async () => {
    const generation = accountSession();
    if (!allowedRef.current) {
      setEntries(NO_ENTRIES);
      setTasks(NO_TASKS);
      return;
    }
    const [listed] = await Promise.allSettled([
      readerApi.listCloudPublicationProjections(),
      listTasks().catch(() => undefined),
    ]);
    if (!live.current || !isCurrentAccountSession(generation) || listed.status !== "fulfilled") return;
    setEntries(listed.value);
    void coverRefresh.current.offer(listed.value).then(async (asked) => {
      if (!asked || !live.current) return;
      const again = await readerApi.listCloudPublicationProjections().catch(() => undefined);
      if (again && live.current && isCurrentAccountSession(generation) && allowedRef.current) setEntries(again);
    });
  }, [listTasks]);

  // Another account, or the right to transfer lost or gained: the cloud side follows at once, and transfers an
  // earlier account started are not told.
  const accountId = account?.accountId ?? null;
  useEffect(() => {
    watch.current.forgetAll();
  }, [accountId]);
  useEffect(() => {
    void reloadCloud().catch(() => undefined);
  }, [allowed, accountId, reloadCloud]);

  const rememberTransfer = useCallback(
    (taskId: string, direction: TransferDirection, title: string) => watch.current.remember(taskId, direction, title),
    [],
  );

  return useMemo(
    () => ({
      allowed,
      entries: allowed ? entries : [],
      tasks: allowed ? tasks : [],
      reloadCloud,
      listTasks,
      rememberTransfer,
    }),
    [allowed, entries, tasks, reloadCloud, listTasks, rememberTransfer],
  );
}

/**
 * The transfer poll, restarted when the account, its sign-in or its right to sync change. Each poll reads the
 * tasks (which tells the endings); it reloads the library when a poll is forced or a task's state changed, and
 * while something moves also every 30 s. Window focus, becoming visible and `force()` (the sync's change event)
 * force a poll; a poll asked for while one runs follows it. Nothing is read while the window is hidden.
 */
export function useTransferPolling(
  cloud: CloudLibrary,
  account: ReaderAccountDto | undefined,
  reload: () => Promise<void>,
): () => void {
  const cloudRef = useRef(cloud);
  cloudRef.current = cloud;
  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  const forceRef = useRef<() => void>(() => void reloadRef.current());
  const accountId = account?.accountId ?? null;
  const signedIn = account?.signedIn === true;
  const canAutoSync = account?.canAutoSync === true;

  useEffect(() => {
    let stopped = false;
    let running = false;
    let forcedNext = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let previous: string | undefined;
    let lastFull = Date.now();
    let moving = false;

    const schedule = () => {
      if (stopped) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void poll(false), !hidden() && moving ? TASK_POLL_MOVING_MS : TASK_POLL_IDLE_MS);
    };
    const poll = async (forced: boolean) => {
      if (stopped) return;
      if (running) {
        forcedNext ||= forced;
        return;
      }
      if (hidden()) return schedule();
      running = true;
      try {
        // A listing that fails leaves the comparison for the next poll; a forced poll reloads all the same.
        const tasks = cloudRef.current.allowed ? await cloudRef.current.listTasks().catch(() => undefined) : [];
        if (stopped) return;
        const signature = tasks ? transferSignature(tasks) : previous;
        if (tasks) moving = hasMovingTask(tasks);
        const due = moving && Date.now() - lastFull >= FULL_RELOAD_MS;
        if (forced || (tasks && (signature !== previous || due))) {
          if (signature !== previous) window.dispatchEvent(new Event(WINDOW_EVENTS.cloudStorageChanged));
          await reloadRef.current();
          previous = signature;
          lastFull = Date.now();
        }
      } catch {
        // The next poll tries again.
      } finally {
        running = false;
        if (forcedNext && !stopped) {
          forcedNext = false;
          void poll(true);
        } else {
          schedule();
        }
      }
    };
    const force = () => void poll(true);
    forceRef.current = force;
    const onVisibility = () => {
      if (!hidden()) force();
    };
    window.addEventListener("focus", force);
    document.addEventListener("visibilitychange", onVisibility);
    // The library was just loaded: the first poll compares with the tasks as they are now.
    const first = cloudRef.current.allowed ? cloudRef.current.listTasks() : Promise.resolve([]);
    void first
      .then((tasks) => {
        if (!tasks) return;
        previous = transferSignature(tasks);
        moving = hasMovingTask(tasks);
      })
      .catch(() => undefined)
      .finally(schedule);
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      window.removeEventListener("focus", force);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [accountId, signedIn, canAutoSync]);

  return useCallback(() => forceRef.current(), []);
}
