// The roaming preference store of one window: keeps the eight synced preferences in local storage, shares changes
// with the other window, and writes them to the host field by field with their leaf clocks.
//
// Design:
//   A change is stored locally at once (generation record, then plain key), announced "pending" to the other
//   window, and written to the host after 400 ms of quiet but no later than 1,500 ms after the first change the write
//   carries. Host writes run one at a time: within a window on the write chain, across windows under the exclusive
//   Web Lock WRITE_LOCK. A window with pending writes holds INTENT_LOCK shared; the initialization asks for it
//   exclusively, only if available, so it runs only while no window has a write pending.
//   Invariants:
//     1. A field has at most one pending write; a newer change joins it and raises the field's revision.
//     2. The pending write is removed only after a successful send of exactly the generation that is stored now.
//     3. A value the host announces as authoritative replaces the local copy only if the guard snapshot taken before
//        the load is still the newest, the field was clean and confirmed then, and nothing changed since.
//     4. A failing write keeps "preference:<field>" failing and is retried every 3 s until it succeeds.
import type { HostEvent } from "../bridge/hostBridge";
import { HOST_EVENTS, STORAGE_KEYS, WINDOW_EVENTS } from "../bridge/windowEvents";
import { type FieldClocks, advanceFieldClocks } from "./fieldClocks";
import {
  FIELD_STORAGE_KEYS,
  ROAMING_FIELDS,
  type RoamingField,
  isRoamingField,
  preferenceFromText,
  preferenceToText,
} from "./preferenceFields";
import { type GenerationRead, readPreferenceGeneration, writePreferenceGeneration } from "./preferenceGeneration";

export const WRITE_LOCK = "brelm-reader:roaming-preference-write";
export const INTENT_LOCK = "brelm-reader:roaming-preference-intent";

const QUIET_MS = 400;
const MAX_HOLD_MS = 1_500;
const RETRY_MS = 3_000;
const SYNC_DELAY_MS = 500;

/** What the store needs of its window; the default instance passes the real ones, tests a fake window. */
export interface RoamingStoreEnvironment {
  storage: Storage;
  locks: LockManager | undefined;
  /** The window: window events are dispatched and heard here, and so is the storage event. */
  target: EventTarget;
  hostAvailable(): boolean;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (event: HostEvent) => void): Promise<() => void>;
  emit(event: string, payload: unknown): Promise<void>;
  setLocalSaveFailure(key: string, failing: boolean): void;
  scheduleSyncTrigger(delay: number): void;
  now(): number;
  random(): number;
}

export type PreferenceListener = (field: RoamingField, value: unknown) => void;

export interface PreferenceChangePayload {
  field?: string;
  value?: unknown;
  source?: string;
  writeRevision?: number;
  phase?: "pending" | "settled" | "idle";
  cacheToken?: string;
  authoritative?: boolean;
  revision?: string;
}

interface Waiter {
  resolve(): void;
  reject(error: unknown): void;
}

interface PendingWrite {
  revision: number;
  firstQueuedAt: number;
  occurredAt: number;
  queued: boolean;
  waiters: Waiter[];
  timer: ReturnType<typeof setTimeout> | undefined;
  owed: { value: unknown; baseToken: string | undefined } | undefined;
  link: Promise<void> | undefined;
}

interface FieldGuard {
  revision: number;
  text: string | null;
  token: string | undefined;
  dirty: boolean;
  confirmed: boolean;
}

interface GuardSnapshot {
  sequence: number;
  fields: Partial<Record<RoamingField, FieldGuard>>;
  values?: Record<string, unknown>;
}

export interface RoamingPreferenceStore {
  readonly sourceId: string;
  saveRoamingPreference(field: RoamingField, value: unknown, apply?: () => void): Promise<void>;
  listenForRoamingPreferenceChange(callback: PreferenceListener): Promise<() => void>;
  initializeRoamingPreferences(): Promise<void>;
  flushRoamingPreferences(): Promise<void>;
  /** The current value of a field as the readers see it (undefined: no value). */
  readRoamingPreference(field: RoamingField): unknown;
}

export function createRoamingPreferenceStore(env: RoamingStoreEnvironment): RoamingPreferenceStore {
  const instanceId = `${env.now().toString(36)}:${env.random().toString(36).slice(2)}`;
  let tokenCounter = 0;
  const makeToken = () => `${instanceId}:${(++tokenCounter).toString(36)}`;
  const sourceId = makeToken();

  const pending = new Map<RoamingField, PendingWrite>();
  const revisions = new Map<RoamingField, number>();
  const confirmed = new Map<RoamingField, { text: string | null; token: string | undefined }>();
  const lastSeenToken = new Map<RoamingField, string | undefined>();
  const remoteStates = new Map<RoamingField, Map<string, { revision: number; pending: boolean }>>();
  const listeners = new Set<PreferenceListener>();
  const authoritativeLoads = new Map<string, Promise<GuardSnapshot>>();
  let guardSequence = 0;
  let writeChain: Promise<void> = Promise.resolve();
  let intent: { admitted: Promise<void>; release: () => void } | undefined;
  let listenersInstalled: Promise<void> | undefined;

  const init = {
    started: undefined as Promise<void> | undefined,
    pending: false,
    running: undefined as Promise<"done" | "not yet"> | undefined,
    rerun: false,
    failed: false,
  };

  const revisionOf = (field: RoamingField) => revisions.get(field) ?? 0;
  const raiseRevision = (field: RoamingField) => {
    const next = revisionOf(field) + 1;
    revisions.set(field, next);
    return next;
  };

  function read(field: RoamingField): GenerationRead {
    const generation = readPreferenceGeneration(env.storage, field);
    lastSeenToken.set(field, generation.token);
    return generation;
  }

  function currentValue(field: RoamingField): unknown {
    return preferenceFromText(field, read(field).text);
  }

  function writeGeneration(field: RoamingField, value: unknown, clocks: FieldClocks | undefined): GenerationRead {
    const token = makeToken();
    writePreferenceGeneration(env.storage, field, token, preferenceToText(field, value), clocks);
    lastSeenToken.set(field, token);
    const write = pending.get(field);
    if (write) write.owed = undefined;
    if (field === "motion") env.storage.removeItem(STORAGE_KEYS.reduceMotion);
    return read(field);
  }

  function emitQuietly(payload: PreferenceChangePayload): void {
    if (!env.hostAvailable()) return;
    env.emit(HOST_EVENTS.roamingPreferenceChanged, payload).catch(() => undefined);
  }

  function announceLocalChange(field: RoamingField, revision: number): void {
    const value = currentValue(field);
    env.target.dispatchEvent(new CustomEvent(WINDOW_EVENTS.roamingPreferenceChanged, { detail: { field, value } }));
    emitQuietly({ field, value, source: sourceId, writeRevision: revision, phase: "pending" });
  }

  function notify(field: RoamingField): void {
    let value: unknown;
    try {
      value = currentValue(field);
    } catch {
      return;
    }
    for (const listener of [...listeners]) {
      try {
        listener(field, value);
      } catch {
        // One listener's fault must not keep the others from hearing the change.
      }
    }
  }

  function settleWaiters(write: PendingWrite, error?: unknown): void {
    const waiters = write.waiters;
    write.waiters = [];
    for (const waiter of waiters) {
      if (error === undefined) waiter.resolve();
      else waiter.reject(error);
    }
  }

  // ---- write intent -------------------------------------------------------------------------------------------

  function takeWriteIntent(): Promise<void> {
    if (intent) return intent.admitted;
    if (!env.locks) return Promise.reject(new Error("Preference write coordination is unavailable"));
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let admit!: () => void;
    const admitted = new Promise<void>((resolve) => (admit = resolve));
    const hold = { admitted, release };
    intent = hold;
    env.locks
      .request(INTENT_LOCK, { mode: "shared" }, () => {
        admit();
        return held;
      })
      .then(
        () => {
          if (intent === hold) intent = undefined;
          announceIdle();
        },
        () => {
          if (intent === hold) intent = undefined;
        },
      );
    return admitted;
  }

  function releaseWriteIntent(): void {
    const hold = intent;
    intent = undefined;
    hold?.release();
  }

  function announceIdle(): void {
    emitQuietly({ source: sourceId, phase: "idle" });
    retryPendingInitialization();
  }

  // ---- host writes ----------------------------------------------------------------------------------------------

  function scheduleWrite(field: RoamingField, write: PendingWrite, delay: number): void {
    if (write.timer !== undefined) clearTimeout(write.timer);
    write.timer = setTimeout(() => {
      write.timer = undefined;
      enqueuePreferenceWrite(field, write);
    }, delay);
  }

  function enqueuePreferenceWrite(field: RoamingField, write: PendingWrite): Promise<void> | undefined {
    if (write.queued) return write.link;
    if (pending.get(field) !== write) return undefined;
    write.queued = true;
    const link = writeChain
      .catch(() => undefined)
      .then(() => sendPreferenceField(field, write))
      .then(
        () => {
          write.queued = false;
          if (pending.get(field) === write && write.timer === undefined) enqueuePreferenceWrite(field, write);
        },
        (error: unknown) => {
          write.queued = false;
          env.setLocalSaveFailure(`preference:${field}`, true);
          settleWaiters(write, error);
          if (pending.get(field) === write) scheduleWrite(field, write, RETRY_MS);
          throw error;
        },
      );
    write.link = link;
    writeChain = link.catch(() => undefined);
    return link;
  }

  function sameGeneration(a: GenerationRead, b: GenerationRead): boolean {
    return a.text === b.text && a.token === b.token;
  }

  async function sendPreferenceField(field: RoamingField, write: PendingWrite): Promise<void> {
    await takeWriteIntent();
    const locks = env.locks;
    if (!locks) throw new Error("Preference write coordination is unavailable");
    await locks.request(WRITE_LOCK, { mode: "exclusive" }, async () => {
      if (write.owed) {
        const owed = write.owed;
        const generation = read(field);
        if (generation.token === owed.baseToken) {
          const clocks = advanceFieldClocks(
            preferenceFromText(field, generation.text),
            owed.value,
            generation.fieldClocks ?? {},
            write.occurredAt,
          );
          writeGeneration(field, owed.value, clocks);
          announceLocalChange(field, write.revision);
        } else {
          // Another window's write came first; its value stands.
          write.owed = undefined;
        }
      }
      const sent = read(field);
      if (sent.text === null) throw new Error("Preference cache is unavailable");
      const revision = revisionOf(field);
      write.firstQueuedAt = env.now();
      const value = preferenceFromText(field, sent.text);
      try {
        await env.invoke("save_roaming_preference_field", { field, value, fieldClocks: sent.fieldClocks ?? {} });
      } catch (error) {
        if (revisionOf(field) === revision && sameGeneration(read(field), sent)) throw error;
        // A newer change exists: the chain sends it at once instead of reporting this failure.
        if (write.timer !== undefined) clearTimeout(write.timer);
        write.timer = undefined;
        return;
      }
      confirmed.set(field, { text: sent.text, token: sent.token });
      emitQuietly({
        field,
        value,
        source: sourceId,
        writeRevision: revision,
        phase: "settled",
        cacheToken: sent.token,
      });
      if (revisionOf(field) === revision && sameGeneration(read(field), sent)) {
        pending.delete(field);
        if (write.timer !== undefined) clearTimeout(write.timer);
        write.timer = undefined;
        if (pending.size === 0) releaseWriteIntent();
        raiseRevision(field);
        env.setLocalSaveFailure(`preference:${field}`, false);
        env.scheduleSyncTrigger(SYNC_DELAY_MS);
        settleWaiters(write);
      }
    });
  }

  // ---- local changes --------------------------------------------------------------------------------------------

  function saveRoamingPreference(field: RoamingField, value: unknown, apply?: () => void): Promise<void> {
    const revision = raiseRevision(field);
    const t = env.now();
    const host = env.hostAvailable();
    const write: PendingWrite = pending.get(field) ?? {
      revision,
      firstQueuedAt: t,
      occurredAt: t,
      queued: false,
      waiters: [],
      timer: undefined,
      owed: undefined,
      link: undefined,
    };
    write.revision = revision;
    write.occurredAt = t;
    if (host) {
      pending.set(field, write);
      takeWriteIntent().catch(() => undefined);
    }
    const result = new Promise<void>((resolve, reject) => write.waiters.push({ resolve, reject }));
    write.owed = { value, baseToken: lastSeenToken.get(field) };
    try {
      const generation = read(field);
      write.owed.baseToken = generation.token;
      const clocks = advanceFieldClocks(
        preferenceFromText(field, generation.text),
        value,
        generation.fieldClocks ?? {},
        t,
      );
      writeGeneration(field, value, clocks);
      apply?.();
      installListeners().catch(() => undefined);
      announceLocalChange(field, revision);
      if (host) {
        scheduleWrite(field, write, Math.max(0, Math.min(t + QUIET_MS, write.firstQueuedAt + MAX_HOLD_MS) - t));
      } else {
        settleWaiters(write);
      }
    } catch (error) {
      env.setLocalSaveFailure(`preference:${field}`, true);
      settleWaiters(write, error);
      if (host) scheduleWrite(field, write, RETRY_MS);
    }
    return result;
  }

  // ---- listening ------------------------------------------------------------------------------------------------

  function installListeners(): Promise<void> {
    if (listenersInstalled) return listenersInstalled;
    const attempt = (async () => {
      const onWindowChange = (event: Event) => {
        const field = (event as CustomEvent<{ field?: unknown }>).detail?.field;
        if (isRoamingField(field)) notify(field);
      };
      const onStorage = (event: Event) => {
        const key = (event as StorageEvent).key;
        for (const field of ROAMING_FIELDS) {
          if (key === null || key === FIELD_STORAGE_KEYS[field]) {
            raiseRevision(field);
            notify(field);
          }
        }
      };
      // These listeners live as long as the window's page.
      if (env.hostAvailable()) {
        await env.listen(HOST_EVENTS.roamingPreferenceChanged, (event) =>
          onHostChange((event.payload ?? {}) as PreferenceChangePayload),
        );
      }
      env.target.addEventListener(WINDOW_EVENTS.roamingPreferenceChanged, onWindowChange);
      env.target.addEventListener("storage", onStorage);
    })();
    listenersInstalled = attempt;
    attempt.catch(() => {
      if (listenersInstalled === attempt) listenersInstalled = undefined;
    });
    return attempt;
  }

  function onHostChange(payload: PreferenceChangePayload): void {
    if (payload.phase === "idle") {
      retryPendingInitialization();
      return;
    }
    const field = payload.field;
    if (!isRoamingField(field)) return;
    if (payload.authoritative === true) {
      authoritativeLoad(String(payload.revision ?? ""))
        .then((snapshot) => applyAuthoritativePreference(field, snapshot))
        .catch(() => undefined);
      return;
    }
    try {
      recordRemoteWriteState(field, payload);
      notify(field);
    } catch {
      env.setLocalSaveFailure(`preference:${field}`, true);
    }
  }

  function recordRemoteWriteState(field: RoamingField, payload: PreferenceChangePayload): void {
    const { source, writeRevision, phase } = payload;
    if (!source || source === sourceId || !Number.isSafeInteger(writeRevision)) return;
    if (phase !== "pending" && phase !== "settled") return;
    const revision = writeRevision as number;
    let states = remoteStates.get(field);
    if (!states) remoteStates.set(field, (states = new Map()));
    const kept = states.get(source);
    if (kept && (kept.revision > revision || (kept.revision === revision && (!kept.pending || phase === "pending")))) {
      return;
    }
    states.set(source, { revision, pending: phase === "pending" });
    raiseRevision(field);
    if (phase === "settled") {
      const generation = read(field);
      if (generation.token === payload.cacheToken && generation.text === preferenceToText(field, payload.value)) {
        confirmed.set(field, { text: generation.text, token: generation.token });
      }
    }
  }

  function remotePending(field: RoamingField): boolean {
    for (const state of remoteStates.get(field)?.values() ?? []) if (state.pending) return true;
    return false;
  }

  // ---- authoritative values -------------------------------------------------------------------------------------

  function takePreferenceGuards(forceConfirmed: boolean): GuardSnapshot {
    guardSequence += 1;
    const snapshot: GuardSnapshot = { sequence: guardSequence, fields: {} };
    for (const field of ROAMING_FIELDS) {
      let generation: GenerationRead;
      try {
        generation = read(field);
      } catch {
        continue; // An unreadable record: authoritative values for it are skipped.
      }
      const known = confirmed.get(field);
      snapshot.fields[field] = {
        revision: revisionOf(field),
        text: generation.text,
        token: generation.token,
        dirty: pending.has(field) || remotePending(field),
        confirmed:
          forceConfirmed ||
          (generation.text === null && generation.token === undefined) ||
          (known !== undefined && known.text === generation.text && known.token === generation.token),
      };
    }
    return snapshot;
  }

  function authoritativeLoad(revision: string): Promise<GuardSnapshot> {
    const running = authoritativeLoads.get(revision);
    if (running) return running;
    const snapshot = takePreferenceGuards(false);
    const load = env.invoke<Record<string, unknown>>("load_roaming_preferences").then((values) => {
      snapshot.values = values ?? {};
      return snapshot;
    });
    authoritativeLoads.set(revision, load);
    const forget = () => {
      if (authoritativeLoads.get(revision) === load) authoritativeLoads.delete(revision);
    };
    load.then(forget, forget);
    return load;
  }

  function applyAuthoritativePreference(field: RoamingField, snapshot: GuardSnapshot): boolean {
    if (snapshot.sequence !== guardSequence) return false;
    const guard = snapshot.fields[field];
    if (!guard || guard.dirty || !guard.confirmed) return false;
    if (pending.has(field) || remotePending(field) || revisionOf(field) !== guard.revision) return false;
    let generation: GenerationRead;
    try {
      generation = read(field);
    } catch {
      return false;
    }
    if (generation.text !== guard.text || generation.token !== guard.token) return false;
    const values = snapshot.values ?? {};
    const value = Object.prototype.hasOwnProperty.call(values, field) ? values[field] : undefined;
    const written = writeGeneration(field, value, undefined);
    confirmed.set(field, { text: written.text, token: written.token });
    const revision = raiseRevision(field);
    notify(field);
    emitQuietly({
      field,
      value: preferenceFromText(field, written.text),
      source: sourceId,
      writeRevision: revision,
      phase: "settled",
      cacheToken: written.token,
    });
    return true;
  }

  // ---- initialization -------------------------------------------------------------------------------------------

  async function initializationAttempt(): Promise<"done" | "not yet"> {
    const locks = env.locks;
    if (!locks) throw new Error("Preference write coordination is unavailable");
    const snapshot = takePreferenceGuards(true);
    const values: Record<string, unknown> = {};
    for (const field of ROAMING_FIELDS) {
      const value = currentValue(field);
      if (value !== undefined) values[field] = value;
    }
    return locks.request(INTENT_LOCK, { mode: "exclusive", ifAvailable: true }, async (lock) => {
      if (!lock) return "not yet" as const;
      snapshot.values = (await env.invoke<Record<string, unknown>>("initialize_roaming_preferences", { values })) ?? {};
      for (const field of ROAMING_FIELDS) applyAuthoritativePreference(field, snapshot);
      return "done" as const;
    });
  }

  function runInitializationAttempt(): Promise<"done" | "not yet"> {
    if (init.running) {
      init.rerun = true;
      return init.running;
    }
    const running = (async () => {
      try {
        let outcome: "done" | "not yet";
        do {
          init.rerun = false;
          outcome = await initializationAttempt();
        } while (outcome !== "done" && init.rerun);
        if (outcome === "done") {
          init.pending = false;
          init.failed = false;
          env.setLocalSaveFailure("preference:initialization", false);
          emitQuietly({ source: sourceId, phase: "idle" });
        }
        return outcome;
      } catch (error) {
        init.started = undefined;
        init.failed = true;
        env.setLocalSaveFailure("preference:initialization", true);
        throw error;
      } finally {
        init.running = undefined;
      }
    })();
    init.running = running;
    return running;
  }

  function retryPendingInitialization(): void {
    if (init.started && init.pending) runInitializationAttempt().catch(() => undefined);
  }

  function initializeRoamingPreferences(): Promise<void> {
    if (!env.hostAvailable()) return Promise.resolve();
    if (init.started) {
      if (init.pending) runInitializationAttempt().catch(() => undefined);
      return init.started;
    }
    init.pending = true;
    const started = (async () => {
      await installListeners();
      await runInitializationAttempt();
    })();
    init.started = started;
    started.catch(() => {
      if (init.started === started) init.started = undefined;
    });
    return started;
  }

  // ---- flush ----------------------------------------------------------------------------------------------------

  async function flushRoamingPreferences(): Promise<void> {
    while (pending.size > 0) {
      const links: Promise<void>[] = [];
      for (const [field, write] of [...pending]) {
        if (write.timer !== undefined) clearTimeout(write.timer);
        write.timer = undefined;
        const link = enqueuePreferenceWrite(field, write);
        if (link) links.push(link);
      }
      const outcomes = await Promise.allSettled(links);
      const failure = outcomes.find((outcome) => outcome.status === "rejected");
      if (failure) throw (failure as PromiseRejectedResult).reason;
      if (links.length === 0) break;
    }
    if (init.failed && env.hostAvailable()) {
      if (init.started && init.pending) await runInitializationAttempt();
      else await initializeRoamingPreferences();
      if (init.pending || init.failed) throw new Error("Preference initialization is waiting for pending writes");
    }
  }

  async function listenForRoamingPreferenceChange(callback: PreferenceListener): Promise<() => void> {
    listeners.add(callback);
    try {
      await installListeners();
    } catch (error) {
      listeners.delete(callback);
      throw error;
    }
    return () => {
      listeners.delete(callback);
    };
  }

  return {
    sourceId,
    saveRoamingPreference,
    listenForRoamingPreferenceChange,
    initializeRoamingPreferences,
    flushRoamingPreferences,
    readRoamingPreference: currentValue,
  };
}
