// Per-window state shared by the save queues and the roaming preference store: which of this window's saves to the
// host are failing (shown by the local-save warning), the delayed sync trigger that merges a burst of changes into
// one "trigger_reader_sync", and the preference store's flush that the save queues' flush of everything runs.
import { isHostAvailable } from "../bridge/hostBridge";
import { WINDOW_EVENTS, dispatchWindowEvent } from "../bridge/windowEvents";
import { hostCommand } from "./readerApi/hostCommand";

const failingSaves = new Set<string>();

/** Adds or removes a failure key and always announces the current state, also when nothing changed. */
export function setLocalSaveFailure(key: string, failing: boolean): void {
  if (failing) failingSaves.add(key);
  else failingSaves.delete(key);
  dispatchWindowEvent(WINDOW_EVENTS.localSaveState, { failed: failingSaves.size > 0 });
}

export function hasLocalSaveFailure(): boolean {
  return failingSaves.size > 0;
}

/** The failing keys, for the warning's diagnostics and for tests. */
export function localSaveFailures(): string[] {
  return [...failingSaves];
}

export const DEFAULT_SYNC_TRIGGER_DELAY_MS = 500;

let triggerTimer: ReturnType<typeof setTimeout> | undefined;
let triggerDeadline = 0;

function cancelTrigger(): void {
  if (triggerTimer !== undefined) clearTimeout(triggerTimer);
  triggerTimer = undefined;
  triggerDeadline = 0;
}

/** Asks for one sync pass no later than the delay from now; the earliest pending deadline wins. */
export function scheduleSyncTrigger(delay: number = DEFAULT_SYNC_TRIGGER_DELAY_MS): void {
  if (!isHostAvailable()) return;
  const now = Date.now();
  const deadline = now + Math.max(0, delay);
  if (triggerTimer !== undefined && triggerDeadline <= deadline) return;
  cancelTrigger();
  triggerDeadline = deadline;
  triggerTimer = setTimeout(() => {
    triggerTimer = undefined;
    triggerDeadline = 0;
    // A failing trigger is ignored: the next change triggers again.
    hostCommand("trigger_reader_sync").catch(() => undefined);
  }, deadline - now);
}

/** Asks for a sync pass at once; its failure goes to the caller. */
export async function triggerSyncNow(): Promise<void> {
  if (!isHostAvailable()) return;
  cancelTrigger();
  await hostCommand("trigger_reader_sync");
}

let preferenceFlush: () => Promise<void> = () => Promise.resolve();

/**
 * The roaming preference store hands in its flush when its module loads (main.tsx loads it in every window), so
 * that the flush of everything pending saves the preferences too while the services stay below the preferences.
 */
export function registerPreferenceFlush(flush: () => Promise<void>): void {
  preferenceFlush = flush;
}

/** Saves the preferences still pending in this window; nothing to do before the store has registered. */
export function flushPreferences(): Promise<void> {
  return preferenceFlush();
}
